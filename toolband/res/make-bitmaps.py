#!/usr/bin/env python3
# Makes the band's toolbar bitmap toolbar.bmp (resource 201): one 16x16
# 24-bit image, a red page with a white fold on the button face grey.
# Run from this folder: python3 make-bitmaps.py
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from bmp24 import write_bmp  # noqa: E402


def bmp(name, pixel):
    write_bmp(name, 16, 16, pixel)

def face(x, y):
    if 3 <= x <= 12 and 1 <= y <= 14:
        if x >= 9 and y <= 4 and (x - 9) >= (y - 1):
            return (255, 255, 255)
        return (200, 30, 30)
    return (192, 192, 192)

bmp('toolbar.bmp', face)
