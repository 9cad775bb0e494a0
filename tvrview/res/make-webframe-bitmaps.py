#!/usr/bin/env python3
"""Makes the post-print window's toolbar images and advert banners as 24-bit
BMP files: python3 make-webframe-bitmaps.py (in this folder).

Each toolbar image is 32 by 32 pixels on magenta (the toolbar's mask colour)
with a plain shape in its button's colour: normal images full colour, hot
images lighter, disabled images grey. Each banner is 160 by 32 pixels, a
horizontal gradient with a numbered bar pattern so that entries differ.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from bmp24 import write_bmp as bmp  # noqa: E402

MAGENTA = (255, 0, 255)

def icon(shape, colour):
    def pixel(x, y):
        return colour if shape(x, y) else MAGENTA
    return pixel

shapes = {
    "open": lambda x, y: 4 <= x < 28 and 10 <= y < 26 or 4 <= x < 14 and 7 <= y < 10,
    "saveas": lambda x, y: 5 <= x < 27 and 5 <= y < 27 and not (10 <= x < 22 and 5 <= y < 13),
    "send": lambda x, y: 3 <= x < 29 and 8 <= y < 24 and abs(y - 8 - (x - 3) * 8 // 13) > 1,
    "archive": lambda x, y: 4 <= x < 28 and (6 <= y < 11 or 12 <= y < 27 and (x < 7 or x >= 25 or y >= 24)),
    "vaultry": lambda x, y: (x - 16) ** 2 + (y - 16) ** 2 < 144 and not (x - 16) ** 2 + (y - 16) ** 2 < 36,
    "edit": lambda x, y: abs((x - 4) - (27 - y)) < 4 and 4 <= x < 28,
    "options": lambda x, y: (x - 16) ** 2 + (y - 16) ** 2 < 121 and (x - 16) ** 2 + (y - 16) ** 2 >= 16,
    "toggle": lambda x, y: 4 <= x < 28 and (4 <= y < 10 or 12 <= y < 28 and (x < 6 or x >= 26 or y >= 26)),
    "help": lambda x, y: (x - 16) ** 2 + (y - 12) ** 2 < 64 and (x - 16) ** 2 + (y - 12) ** 2 >= 16 or 14 <= x < 18 and 22 <= y < 27,
}
colours = {
    "open": (214, 160, 40), "saveas": (40, 90, 200), "send": (40, 150, 70), "archive": (140, 90, 40),
    "vaultry": (20, 130, 160), "edit": (200, 60, 40), "options": (90, 90, 110), "toggle": (60, 60, 160),
    "help": (30, 110, 210),
}

def lighter(c):
    return tuple(min(255, v + (255 - v) // 2) for v in c)

GREY = (150, 150, 150)

# name, normal id, hot id, disabled id (0: none)
images = [
    ("open", 257, 255, 0), ("saveas", 226, 239, 262), ("send", 234, 233, 261), ("archive", 240, 0, 0),
    ("vaultry", 2173, 0, 2174), ("edit", 232, 231, 260), ("options", 237, 238, 0),
    ("toggle", 243, 244, 259), ("help", 236, 235, 0),
]
for name, normal, hot, off in images:
    shape, colour = shapes[name], colours[name]
    bmp("tb%d.bmp" % normal, 32, 32, icon(shape, colour))
    if hot:
        bmp("tb%d.bmp" % hot, 32, 32, icon(shape, lighter(colour)))
    if off:
        bmp("tb%d.bmp" % off, 32, 32, icon(shape, GREY))

# 13 banners in English (2147-2159) and 13 in German (2160-2172).
for n in range(26):
    first = (30 + n * 17 % 200, 80, 160 - n * 5)
    second = (240, 200 - n * 6, 60 + n * 7)
    def pixel(x, y, n=n, first=first, second=second):
        t = x / 159.0
        c = tuple(int(a + (b - a) * t) for a, b in zip(first, second))
        if 8 <= y < 24 and 8 <= x < 8 + 6 * (n % 13 + 1) and (x - 8) % 6 < 4:
            return (255, 255, 255)
        return c
    bmp("banner%d.bmp" % (2147 + n), 160, 32, pixel)
