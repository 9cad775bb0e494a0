#!/usr/bin/env python3
# Makes setup's bitmaps, 24-bit, pure white where the background shows:
#   agreement.bmp (resource 114): 96x96, a page with text lines, a red band
#     and a quill across it; the agreement dialog's picture.
#   folder-tree.bmp (resource 134): 19 images of 17x16 in one row, the folder
#     tree's image list: 0 folder, 1 open folder, 2-6 the drive types
#     (removable, fixed, remote, CD-ROM, RAM disk), 7 the network and 8-18 the
#     network's resources by display type (7 + type).
# Run from this folder: python3 make-art.py
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from bmp24 import write_bmp  # noqa: E402

WHITE = (255, 255, 255)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy)), t


# --- the agreement picture ----------------------------------------------------

def agreement(x, y):
    # The quill lies over the page: from its tip (42, 62) up to (88, 6).
    d, t = segment_distance(x, y, 42, 62, 88, 6)
    half = 1.0 if t < 0.15 else 1.0 + 7.0 * math.sin(math.pi * min(1.0, (t - 0.15) / 0.85))
    if d <= 1.0 and t >= 0.0:
        return (40, 30, 20)  # the shaft
    if d <= half and t > 0.15:
        return (30, 105, 125) if (int(t * 40) % 3) else (20, 80, 100)  # the vane and its barbs
    # The page with its folded corner.
    if 14 <= x <= 66 and 8 <= y <= 86:
        fold = x - 52 > y - 8
        if fold:
            return WHITE
        if x == 14 or x == 66 or y == 8 or y == 86 or x - 52 == y - 8:
            return (70, 70, 70)
        if 52 <= x and y <= 22 and x - 52 < y - 8 and (x == 52 or y == 22):
            return (70, 70, 70)
        if 20 <= x <= 60 and 66 <= y <= 78:
            return (185, 30, 40)  # the band
        if 20 <= x <= 58 and 18 <= y <= 58 and (y - 18) % 6 < 2 and not (x > 46 and y < 24):
            return (150, 150, 160)  # text lines
        return (250, 248, 238)
    return WHITE


# --- the folder tree's images ----------------------------------------------------

def in_rect(x, y, l, t, r, b):
    return l <= x <= r and t <= y <= b


def folder(x, y, open_=False, bar=None):
    if in_rect(x, y, 1, 3, 7, 5):
        return (150, 110, 20) if y == 3 or x in (1, 7) else (230, 190, 60)
    if open_ and in_rect(x, y, 1, 6, 15, 13):
        # The front flap, slanted.
        if 8 <= y and x >= 3 + (13 - y) // 3 and x <= 15:
            return (150, 110, 20) if y in (8, 13) else (245, 215, 110)
    if in_rect(x, y, 1, 5, 14, 13):
        if bar and y >= 11:
            return bar
        return (150, 110, 20) if y in (5, 13) or x in (1, 14) else (230, 190, 60)
    return WHITE


def box(x, y, fill, led=None):
    if in_rect(x, y, 1, 5, 15, 11):
        if led and in_rect(x, y, 12, 8, 13, 9):
            return led
        return (60, 60, 60) if y in (5, 11) or x in (1, 15) else fill
    return WHITE


def disc(x, y):
    d = math.hypot(x - 8, y - 8)
    if d <= 1.5:
        return WHITE
    if d <= 6.5:
        return (90, 90, 100) if d > 5.6 else (200, 205, 220) if (x + y) % 4 else (170, 190, 230)
    return WHITE


def globe(x, y, ring=False):
    d = math.hypot(x - 8, y - 8)
    if ring and abs(d - 7.2) < 0.6:
        return (200, 150, 30)
    if d <= 6.3:
        if d > 5.5:
            return (20, 50, 120)
        land = (x - 5) ** 2 + (y - 6) ** 2 < 6 or (x - 10) ** 2 + (y - 11) ** 2 < 5
        return (40, 150, 60) if land else (60, 120, 220)
    return WHITE


def computer(x, y, ox, oy):
    if in_rect(x, y, ox, oy, ox + 6, oy + 4):
        return (40, 40, 40) if y in (oy, oy + 4) or x in (ox, ox + 6) else (90, 170, 220)
    if in_rect(x, y, ox + 2, oy + 5, ox + 4, oy + 5) or in_rect(x, y, ox, oy + 6, ox + 6, oy + 6):
        return (80, 80, 80)
    return None


def tree_image(index, x, y):
    if index == 0:
        return folder(x, y)
    if index == 1:
        return folder(x, y, open_=True)
    if index == 2:  # removable
        if in_rect(x, y, 3, 2, 13, 14):
            if in_rect(x, y, 6, 2, 10, 6):
                return (190, 190, 200)
            return (20, 20, 90) if x in (3, 13) or y in (2, 14) else (50, 60, 160)
        return WHITE
    if index == 3:  # fixed
        return box(x, y, (180, 180, 180), (40, 200, 40))
    if index == 4:  # remote
        if in_rect(x, y, 7, 12, 8, 15) or in_rect(x, y, 3, 15, 12, 15):
            return (40, 40, 40)
        return box(x, y, (180, 180, 180), (40, 120, 230))
    if index == 5:  # CD-ROM
        return disc(x, y)
    if index == 6:  # RAM disk
        if in_rect(x, y, 3, 4, 13, 11):
            return (20, 90, 40) if x in (3, 13) or y in (4, 11) else (40, 140, 70)
        if (in_rect(x, y, 4, 2, 12, 3) or in_rect(x, y, 4, 12, 12, 13)) and x % 2 == 0:
            return (200, 170, 40)
        return WHITE
    if index in (7, 13):  # the network
        return globe(x, y)
    if index == 14:  # root
        return globe(x, y, ring=True)
    if index == 8:  # domain: two computers
        c = computer(x, y, 1, 2) or computer(x, y, 9, 8)
        return c or WHITE
    if index == 9:  # server
        if in_rect(x, y, 4, 1, 12, 15):
            if in_rect(x, y, 6, 4, 10, 4) or in_rect(x, y, 6, 7, 10, 7):
                return (30, 30, 30)
            if in_rect(x, y, 9, 12, 10, 13):
                return (40, 200, 40)
            return (50, 50, 50) if x in (4, 12) or y in (1, 15) else (170, 170, 180)
        return WHITE
    if index == 10:  # share
        return folder(x, y, bar=(60, 120, 220))
    if index == 15:  # administrative share
        return folder(x, y, bar=(200, 40, 40))
    if index == 16:  # directory
        return folder(x, y, open_=True, bar=(120, 120, 120))
    if index == 11:  # file
        if in_rect(x, y, 3, 1, 12, 14):
            if x - 9 > y - 1:
                return WHITE
            if x in (3, 12) or y in (1, 14) or x - 9 == y - 1:
                return (70, 70, 70)
            return (150, 150, 160) if y % 3 == 0 and 5 <= x <= 10 else (250, 250, 245)
        return WHITE
    if index == 12:  # group: three people
        for cx in (3, 8, 13):
            if math.hypot(x - cx, y - 5) <= 1.8:
                return (200, 140, 100)
            if in_rect(x, y, cx - 2, 8, cx + 2, 13):
                return (60, 90, 170)
        return WHITE
    if index == 17:  # tree
        if in_rect(x, y, 7, 11, 9, 15):
            return (110, 70, 30)
        if abs(x - 8) <= (y - 1) * 0.6 and 1 <= y <= 11:
            return (30, 130, 50)
        return WHITE
    if index == 18:  # container
        if in_rect(x, y, 2, 4, 14, 14):
            if y == 7:
                return (110, 70, 30)
            return (110, 70, 30) if x in (2, 14) or y in (4, 14) else (200, 160, 100)
        return WHITE
    return WHITE


def strip(x, y):
    return tree_image(x // 17, x % 17, y)


write_bmp('agreement.bmp', 96, 96, agreement)
write_bmp('folder-tree.bmp', 17 * 19, 16, strip)
