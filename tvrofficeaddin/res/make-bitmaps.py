#!/usr/bin/env python3
# Makes the add-in's two 16x16 24-bit bitmaps:
#   buttonface.bmp (resource 208): a red page with a white fold, the one-click face;
#   printlink.bmp (resource 124): the link marker's toolbox picture, a black square on white.
# Run from this folder: python3 make-bitmaps.py
import struct

def bmp(name, pixel):
    w = h = 16
    rows = b''
    for y in range(h - 1, -1, -1):  # bottom-up
        row = b''.join(bytes(reversed(pixel(x, y))) for x in range(w))  # BGR
        rows += row + b'\0' * ((4 - len(row) % 4) % 4)
    header = struct.pack('<2sIHHI', b'BM', 54 + len(rows), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(name, 'wb').write(header + info + rows)

def face(x, y):
    if 3 <= x <= 12 and 1 <= y <= 14:
        if x >= 9 and y <= 4 and (x - 9) >= (y - 1):
            return (255, 255, 255)
        return (200, 30, 30)
    return (192, 192, 192)

def link(x, y):
    return (0, 0, 0) if 4 <= x <= 11 and 4 <= y <= 11 else (255, 255, 255)

bmp('buttonface.bmp', face)
bmp('printlink.bmp', link)
