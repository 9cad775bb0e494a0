#!/usr/bin/env python3
"""Writes strike.ttf: Liberation Sans (fonts-liberation) cut to the glyphs of
"ABab" with an embedded bitmap strike at 16 pixels per em (EBLC/EBDT, one-bit
bitmaps of a 2 x 2 dot) beside its outlines, as fonts with hand-tuned screen
sizes have. At 16 pixels FreeType hands out the dot instead of the outline.

Usage: make-strike-font.py [OUT] (needs python3-fonttools; run with Debian's
/usr/bin/python3)."""
import io
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
PPEM = 16


def line_metrics(direction):
    values = dict(ascender=14, descender=-3, widthMax=16, caretSlopeNumerator=0, caretSlopeDenominator=0,
                  caretOffset=0, minOriginSB=0, minAdvanceSB=0, maxBeforeBL=14, minAfterBL=-3, pad1=0, pad2=0)
    rows = "".join('<%s value="%d"/>' % (k, v) for k, v in values.items())
    return '<sbitLineMetrics direction="%s">%s</sbitLineMetrics>' % (direction, rows)


def main(out):
    options = subset.Options()
    options.glyph_names = True
    options.notdef_outline = True
    font = TTFont(SOURCE)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="ABab")
    subsetter.subset(font)
    order = font.getGlyphOrder()
    first, last = 1, len(order) - 1
    bitmaps = "".join(
        '<ebdt_bitmap_format_1 name="%s"><SmallGlyphMetrics><height value="2"/><width value="2"/>'
        '<BearingX value="0"/><BearingY value="2"/><Advance value="9"/></SmallGlyphMetrics>'
        "<rawimagedata>c0 c0</rawimagedata></ebdt_bitmap_format_1>" % name
        for name in order[first:last + 1])
    locations = "".join('<glyphLoc name="%s"/>' % name for name in order[first:last + 1])
    xml = (
        '<?xml version="1.0" encoding="UTF-8"?><ttFont sfntVersion="\\x00\\x01\\x00\\x00" ttLibVersion="4.38">'
        '<EBDT><header version="2.0"/><strikedata index="0">%s</strikedata></EBDT>'
        '<EBLC><header version="2.0"/><strike index="0"><bitmapSizeTable>%s%s<colorRef value="0"/>'
        '<startGlyphIndex value="%d"/><endGlyphIndex value="%d"/><ppemX value="%d"/><ppemY value="%d"/>'
        '<bitDepth value="1"/><flags value="1"/></bitmapSizeTable>'
        '<eblc_index_sub_table_1 imageFormat="1" firstGlyphIndex="%d" lastGlyphIndex="%d">%s'
        "</eblc_index_sub_table_1></strike></EBLC></ttFont>"
        % (bitmaps, line_metrics("hori"), line_metrics("vert"), first, last, PPEM, PPEM, first, last, locations))
    font.importXML(io.StringIO(xml))
    font.save(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "strike.ttf")
