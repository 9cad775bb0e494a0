#!/usr/bin/env python3
"""Draws the program's art: the icon (tvrscan.ico, 32 x 32, 24-bit, with
its mask) and the options dialog's picture (scanner.bmp, 96 x 128, 24-bit: a
scanner lid over white paper; the white shows as the dialog's face colour).
Usage: make-art.py OUTPUT_FOLDER"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from bmp24 import dib, write_bmp  # noqa: E402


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
    write_bmp(os.path.join(out, "scanner.bmp"), 96, 128, lambda x, y: scanner(x, y, 96, 128))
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
