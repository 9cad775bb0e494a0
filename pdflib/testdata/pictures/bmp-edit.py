#!/usr/bin/env python3
# Small edits of BMP files that ImageMagick does not write by itself.
#   few-colours in out n: a palette bitmap whose colour table lists only n
#     colours (biClrUsed n); its pixels must use no other.
#   white-first in out: a one-bit bitmap with its two colours swapped in
#     the table and every bit inverted: the same picture, white at index 0.
import struct
import sys


def parts(data):
    offset = struct.unpack_from("<I", data, 10)[0]
    header = struct.unpack_from("<I", data, 14)[0]
    return data[:14], data[14:14 + header], data[14 + header:offset], data[offset:]


def join(head, header, table, rows):
    header = bytearray(header)
    data = bytearray(head) + header + table + rows
    struct.pack_into("<I", data, 2, len(data))
    struct.pack_into("<I", data, 10, 14 + len(header) + len(table))
    return bytes(data)


action, source, target = sys.argv[1:4]
head, header, table, rows = parts(open(source, "rb").read())
header = bytearray(header)
if action == "few-colours":
    n = int(sys.argv[4])
    struct.pack_into("<I", header, 32, n)
    table = table[:4 * n]
elif action == "white-first":
    table = table[4:8] + table[0:4]
    rows = bytes(b ^ 0xFF for b in rows)
open(target, "wb").write(join(head, bytes(header), table, rows))
