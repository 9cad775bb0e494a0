#!/usr/bin/env python3
"""The test fonts folder's symbol.ttf: URW's Standard Symbols PS (the free
metric-compatible Symbol face) with the character maps Windows' Symbol font
has: a symbol map (3,0) with each code of the Symbol encoding at U+F000 plus
the code, and a Mac map (1,0) with the codes themselves.

Usage: make-symbol-font.py StandardSymbolsPS.otf StandardSymbolsPS.t1 OUT
(the .t1 gives the Symbol encoding; needs python3-fonttools)."""
import sys

from fontTools import t1Lib
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable


def main(otf, t1, out):
    font = TTFont(otf)
    program = t1Lib.T1Font(t1)
    program.parse()
    encoding = program.font["Encoding"]
    glyphs = set(font.getGlyphOrder())
    codes = {c: name for c, name in enumerate(encoding) if name and name != ".notdef" and name in glyphs}

    symbol = CmapSubtable.newSubtable(4)
    symbol.platformID, symbol.platEncID, symbol.language = 3, 0, 0
    symbol.cmap = {0xF000 + c: name for c, name in codes.items()}
    mac = CmapSubtable.newSubtable(6)
    mac.platformID, mac.platEncID, mac.language = 1, 0, 0
    mac.cmap = {c: name for c, name in codes.items()}

    cmap = newTable("cmap")
    cmap.tableVersion = 0
    cmap.tables = [mac, symbol]
    font["cmap"] = cmap
    # A symbol font by its OS/2 code pages, as Windows' is.
    os2 = font["OS/2"]
    os2.ulCodePageRange1 = 1 << 31
    os2.ulCodePageRange2 = 0
    os2.usFirstCharIndex = min(symbol.cmap)
    os2.usLastCharIndex = max(symbol.cmap)
    font.save(out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
