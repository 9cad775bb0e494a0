#!/usr/bin/env python3
"""Draws the progress window's animation and writes it as cogs.avi.

ImageMagick's convert draws each frame (a cog turning beside a page, dots
running from one to the other); this script maps the pixels to a fixed
palette and writes them as an uncompressed 8-bit AVI clip, the form the
animation control plays without a codec.

    dispatcher/testdata/make-clip.py [OUT.avi]
"""
import math
import struct
import subprocess
import sys

WIDTH, HEIGHT = 96, 40
FRAMES = 8
MICROSECONDS_PER_FRAME = 100000

# The first colour fills the background; the control's transparent mode
# replaces it (the top-left pixel's colour) with the dialog's background.
PALETTE = [
    (0xFF, 0x00, 0xFF),  # background
    (0x2F, 0x6F, 0xBF),  # cog
    (0x1F, 0x3F, 0x7F),  # hub
    (0xFF, 0xFF, 0xFF),  # page
    (0x80, 0x80, 0x80),  # page outline
    (0xC0, 0x30, 0x30),  # band on the page
    (0xC0, 0xC0, 0xC0),  # dot, off
    (0x00, 0x00, 0x00),
]


def hexcolour(i):
    return "#%02X%02X%02X" % PALETTE[i]


def cog_points(cx, cy, angle, teeth=8, outer=15.0, inner=11.0):
    points = []
    step = 2 * math.pi / teeth
    for t in range(teeth):
        base = angle + t * step
        # Each tooth: up the flank, across the top, down, along the root.
        for frac, radius in ((0.0, inner), (0.15, outer), (0.45, outer), (0.6, inner)):
            a = base + frac * step
            points.append("%.2f,%.2f" % (cx + radius * math.cos(a), cy + radius * math.sin(a)))
    return " ".join(points)


def draw_frame(index):
    angle = index * (2 * math.pi / 8) / FRAMES  # one tooth per loop: seamless
    draw = [
        "fill %s polygon %s" % (hexcolour(1), cog_points(20, 20, angle)),
        "fill %s circle 20,20 24,20" % hexcolour(2),
        "fill %s stroke %s rectangle 64,5 84,35" % (hexcolour(3), hexcolour(4)),
        "fill %s stroke %s rectangle 64,26 84,31" % (hexcolour(5), hexcolour(5)),
    ]
    for y in (10, 14, 18):
        draw.append("stroke %s line 68,%d 80,%d" % (hexcolour(4), y, y))
    for d in range(4):
        colour = 1 if d == index % 4 else 6
        draw.append("fill %s stroke %s rectangle %d,19 %d,21" % (hexcolour(colour), hexcolour(colour),
                                                                40 + d * 6, 42 + d * 6))
    cmd = ["convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:" + hexcolour(0), "+antialias"]
    for d in draw:
        cmd += ["-draw", d]
    cmd += ["-depth", "8", "rgb:-"]
    rgb = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    if len(rgb) != WIDTH * HEIGHT * 3:
        sys.exit("convert gave %d bytes" % len(rgb))
    return [nearest(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]


def nearest(px):
    return min(range(len(PALETTE)), key=lambda i: sum((a - b) ** 2 for a, b in zip(PALETTE[i], px)))


def dib_bits(indexes):
    """Bottom-up rows, each padded to four bytes."""
    stride = (WIDTH + 3) & ~3
    out = bytearray()
    for y in range(HEIGHT - 1, -1, -1):
        row = bytes(indexes[y * WIDTH:(y + 1) * WIDTH])
        out += row + b"\0" * (stride - WIDTH)
    return bytes(out)


def chunk(fourcc, data):
    pad = b"\0" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def lst(kind, body):
    return chunk(b"LIST", kind + body)


def write_avi(path, frames):
    frame_size = len(frames[0])
    avih = struct.pack("<10I4I", MICROSECONDS_PER_FRAME, frame_size * 10, 0, 0x10, len(frames), 0, 1,
                       frame_size, WIDTH, HEIGHT, 0, 0, 0, 0)
    strh = b"vids" + b"DIB " + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, 1000000 // MICROSECONDS_PER_FRAME,
                                           0, len(frames), frame_size, 0xFFFFFFFF, 0, 0, 0, WIDTH, HEIGHT)
    bih = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, frame_size, 0, 0, len(PALETTE), len(PALETTE))
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", bih + palette)))

    movi_body = b""
    index = b""
    for f in frames:
        # idx1 offsets count from the "movi" word of the list.
        index += b"00db" + struct.pack("<III", 0x10, 4 + len(movi_body), len(f))
        movi_body += chunk(b"00db", f)
    movi = lst(b"movi", movi_body)
    riff = chunk(b"RIFF", b"AVI " + hdrl + movi + chunk(b"idx1", index))
    with open(path, "wb") as out:
        out.write(riff)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "cogs.avi"
    write_avi(path, [dib_bits(draw_frame(i)) for i in range(FRAMES)])


if __name__ == "__main__":
    main()
