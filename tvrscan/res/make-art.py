#!/usr/bin/env python3
"""Draws the program's art: the icon (tvrscan.ico, 32 x 32, 24-bit, with
its mask) and the options dialog's picture (scanner.bmp, 96 x 128, 24-bit: a
scanner lid over white paper; the white shows as the dialog's face colour).
Usage: make-art.py OUTPUT_FOLDER"""
import os
import struct
import sys


def dib(width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        rows += row
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header, bytes(rows)


def scanner(x, y, w, h):
    if y < h // 3:
        return (255, 255, 255)  # the page being scanned
    if y < h // 3 + 4:
        return (40, 40, 48)  # the lid's edge
    if abs(y - (2 * h) // 3) < 2:
        return (90, 200, 90)  # the light
    return (120, 124, 140)  # the body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    header, rows = dib(96, 128, lambda x, y: scanner(x, y, 96, 128))
    with open(os.path.join(out, "scanner.bmp"), "wb") as f:
        size = 14 + len(header) + len(rows)
        f.write(struct.pack("<2sIHHI", b"BM", size, 0, 0, 14 + len(header)))
        f.write(header + rows)
    # An icon image is a DIB of twice the height (colour rows, then the AND mask).
    header, rows = dib(32, 32, lambda x, y: scanner(x, y, 32, 32))
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 24, 0, 0, 0, 0, 0, 0)
    mask = b"\0" * (4 * 32)
    image = header + rows + mask
    with open(os.path.join(out, "tvrscan.ico"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 24, len(image), 6 + 16))
        f.write(image)


if __name__ == "__main__":
    main()
