#!/usr/bin/env python3
# Writes the bitmaps of the CCITT fixtures as PBM (P4, 1 = black); see
# make-ccitt.sh, which compresses them with libtiff's encoder.
import random, sys

def pbm(name, w, h, pixel):
    row_bytes = (w + 7) // 8
    out = bytearray()
    for y in range(h):
        row = bytearray(row_bytes)
        for x in range(w):
            if pixel(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    with open(name, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h))
        f.write(out)

def shapes(x, y):
    # Edges that move by -3..3 pixels per row, blobs that end above white
    # (pass mode), and a frame.
    for k, base in zip((-3, -2, -1, 1, 2, 3), (300, 500, 700, 900, 1100, 1300)):
        e = base + k * y
        if e <= x < e + 40:
            return True
    if (y // 6) % 2 == 0 and 40 <= x % 97 < 44 and x < 260:
        return True
    return x < 2 or x >= 1698 or y == 0

def wide(x, y):
    # Runs of 1792 and more of both colours, 3000 pixels wide.
    rows = [(2000, 2900), (100, 2700), (0, 2560), (1800, 1810), (0, 0), (2600, 3000)]
    a, b = rows[y % len(rows)]
    return a <= x < b

rnd = random.Random(7)
noise_bits = {(x, y) for y in range(40) for x in range(203) if rnd.random() < 0.3}

pbm("ccitt-shapes.pbm", 1700, 64, shapes)
pbm("ccitt-wide.pbm", 3000, 12, wide)
pbm("ccitt-noise.pbm", 203, 40, lambda x, y: (x, y) in noise_bits)
