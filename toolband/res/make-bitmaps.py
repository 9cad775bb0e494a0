#!/usr/bin/env python3
# Makes the band's toolbar bitmap toolbar.bmp (resource 201): one 16x16
# 24-bit image, a red page with a white fold on the button face grey.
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

bmp('toolbar.bmp', face)
