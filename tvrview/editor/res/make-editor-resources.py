#!/usr/bin/env python3
"""Makes the editor's images: python3 make-editor-resources.py (in this folder).

tab241.bmp, tab242.bmp: the 16 x 16 tab images (bookmarks, thumbnails) on
magenta, the tabs' mask colour. note270.bmp: the note window's close box,
white ground (takes the note colour) with a black cross (takes the caption
colour). note271.bmp: the note icon, white (takes the note colour) with a
grey outline. place201.cur: the 32 x 32 cursor of note placing and page
dragging, a black cross with a white edge, hot spot in its centre.
"""
import struct

def bmp(path, width, height, pixel):
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)

MAGENTA = (255, 0, 255)

def bookmark(x, y):
    if 4 <= x <= 11 and 1 <= y <= 14 and not (y > 10 and abs(x - 7.5) < (y - 10)):
        return (200, 40, 40)
    return MAGENTA

def thumbnails(x, y):
    for ox, oy in ((1, 1), (9, 1), (1, 9), (9, 9)):
        if ox <= x < ox + 6 and oy <= y < oy + 6:
            edge = x in (ox, ox + 5) or y in (oy, oy + 5)
            return (0, 0, 160) if edge else (255, 255, 255)
    return MAGENTA

def close_box(x, y):
    if 3 <= x <= 12 and 3 <= y <= 12 and (x == y or x + y == 15):
        return (0, 0, 0)
    return (255, 255, 255)

def note_icon(x, y):
    if 2 <= x <= 13 and 2 <= y <= 13:
        if x in (2, 13) or y in (2, 13):
            return (96, 96, 96)
        if y in (5, 8, 11) and 4 <= x <= 11:
            return (96, 96, 96)
        return (255, 255, 255)
    return (255, 255, 255)

def cursor(path):
    w = h = 32
    # AND mask: 1 = transparent; XOR image: the colour.
    xor = bytearray()
    andmask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        bits = 0
        mrow = bytearray()
        for x in range(w):
            cross = (x == 15 and 4 <= y <= 26) or (y == 15 and 4 <= x <= 26)
            edge = (abs(x - 15) <= 1 and 3 <= y <= 27) or (abs(y - 15) <= 1 and 3 <= x <= 27)
            if cross:
                colour, transparent = (0, 0, 0), 0
            elif edge:
                colour, transparent = (255, 255, 255), 0
            else:
                colour, transparent = (0, 0, 0), 1
            row += bytes((colour[2], colour[1], colour[0], 0))
            bits = (bits << 1) | transparent
            if x % 8 == 7:
                mrow.append(bits)
                bits = 0
        xor += row
        andmask += mrow
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    image = info + xor + andmask
    header = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", w, h, 0, 0, 15, 15, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(header + entry + image)

bmp("tab241.bmp", 16, 16, bookmark)
bmp("tab242.bmp", 16, 16, thumbnails)
bmp("note270.bmp", 16, 16, close_box)
bmp("note271.bmp", 16, 16, note_icon)
cursor("place201.cur")
