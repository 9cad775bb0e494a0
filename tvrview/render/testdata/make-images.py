# The pictures behind images-*.pdf: 23 x 17 pixels, so that rows are not
# whole bytes at one bit per pixel, with a seeded pseudo-random channel.
import random

random.seed(7)
w, h = 23, 17
rgb = bytearray()
for y in range(h):
    for x in range(w):
        rgb += bytes([(x * 11) % 256, (y * 15) % 256, random.randrange(256)])
open("rgb.ppm", "wb").write(b"P6 %d %d 255\n" % (w, h) + rgb)
gray = bytearray((x * 7 + y * 13) % 256 for y in range(h) for x in range(w))
open("gray.pgm", "wb").write(b"P5 %d %d 255\n" % (w, h) + gray)
rows = bytearray()
for y in range(h):
    bits = [(x * y + x) % 3 == 0 for x in range(w)] + [False] * 8
    for i in range((w + 7) // 8):
        v = 0
        for k in range(8):
            v = (v << 1) | (1 if bits[i * 8 + k] else 0)
        rows.append(v)
open("bilevel.pbm", "wb").write(b"P4 %d %d\n" % (w, h) + rows)
