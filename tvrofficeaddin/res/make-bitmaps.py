#!/usr/bin/env python3
# Makes the add-in's two 16x16 24-bit bitmaps:
#   buttonface.bmp (resource 208): a red page with a white fold, the one-click face;
#   printlink.bmp (resource 124): the link marker's toolbox picture, a black square on white.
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

def link(x, y):
    return (0, 0, 0) if 4 <= x <= 11 and 4 <= y <= 11 else (255, 255, 255)

bmp('buttonface.bmp', face)
bmp('printlink.bmp', link)
