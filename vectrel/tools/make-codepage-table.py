#!/usr/bin/env python3
"""Writes CodePageTable.inc: for the Windows code pages 874 and 1250 to 1258,
every byte from 0x80 to 0xFF that the code page maps to a character, as
{unicode, byte, code page}, sorted by the character and then by the code page.
The mappings are Python's own codecs (Debian's python3); the host test checks
every entry against the C library's iconv."""
import os

CODE_PAGES = [874] + list(range(1250, 1259))

entries = []
for cp in CODE_PAGES:
    for byte in range(0x80, 0x100):
        try:
            text = bytes([byte]).decode("cp%d" % cp)
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            entries.append((ord(text), byte, cp))
entries.sort()

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "CodePageTable.inc")
with open(out, "w") as f:
    f.write("// Made by tools/make-codepage-table.py from Python's codecs; do not edit.\n")
    f.write("// %d entries: {unicode, byte, code page}, sorted by unicode.\n" % len(entries))
    for i in range(0, len(entries), 4):
        f.write("".join("{0x%04X, 0x%02X, %d}, " % e for e in entries[i:i + 4]).rstrip() + "\n")
print("%d entries" % len(entries))
