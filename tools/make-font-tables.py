#!/usr/bin/env python3
"""Writes the page renderer's font tables as C++ source.

Usage: make-font-tables.py AFM_DIR GS OUT_CPP

- The standard font table: every base font name with its Windows font file
  and a 256-entry width table. The widths come from the metric-compatible
  URW faces' AFM files (fonts-urw-base35): for the text faces by the
  WinAnsiEncoding glyph names, for Symbol and ZapfDingbats by the AFM's own
  codes; a code whose glyph the face lacks gets the .notdef width.
- The glyph-name table: every glyph name of StandardEncoding,
  MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding (the Latin character
  set), with its lowest code in each (0 where the encoding lacks it; the
  WinAnsi column counts only the codes that code page 1252 defines, so the
  bullets that fill its unused codes do not stand for the bullet). The
  vectors are the ones Ghostscript (GS) prints. Sorted by name, byte-wise.
  Each row also carries the glyph's Unicode value from Ghostscript's Adobe
  Glyph List (the first one for names with several; 0 where it has none).
- The Windows ANSI table: code page 1252 to Unicode, 0 where it defines
  nothing.
"""
import os
import subprocess
import sys
import unicodedata

# The rows in table order: Windows file, the AFM of its metric-compatible
# face, the base font names it serves.
FILES = [
    ("arial.ttf", "NimbusSans-Regular", ["Arial", "ArialMT", "Helvetica"]),
    ("arialbd.ttf", "NimbusSans-Bold",
     ["Arial-Bold", "Arial-BoldMT", "Arial,Bold", "Helvetica,Bold", "Helvetica-Bold"]),
    ("ariali.ttf", "NimbusSans-Italic",
     ["Arial-Italic", "Arial-ItalicMT", "Arial,Italic", "Helvetica-Italic", "Helvetica-Oblique",
      "Helvetica,Italic"]),
    ("arialbi.ttf", "NimbusSans-BoldItalic",
     ["Arial-BoldItalic", "Helvetica,BoldItalic", "Arial-BoldItalicMT", "Arial,BoldItalic",
      "Helvetica-BoldItalic", "Helvetica-BoldOblique"]),
    ("cour.ttf", "NimbusMonoPS-Regular", ["Courier", "CourierNew", "CourierNewPSMT"]),
    ("courbd.ttf", "NimbusMonoPS-Bold",
     ["Courier-Bold", "Courier,Bold", "CourierNew-Bold", "CourierNew,Bold", "CourierNewPS-BoldMT"]),
    ("courbi.ttf", "NimbusMonoPS-BoldItalic",
     ["Courier-BoldOblique", "Courier,BoldItalic", "CourierNew-BoldItalic", "CourierNew,BoldItalic",
      "CourierNewPS-BoldItalicMT"]),
    ("couri.ttf", "NimbusMonoPS-Italic",
     ["Courier-Oblique", "Courier,Italic", "CourierNew-Italic", "CourierNew,Italic",
      "CourierNewPS-ItalicMT"]),
    ("times.ttf", "NimbusRoman-Regular",
     ["Times-Roman", "TimesNewRoman", "TimesNewRomanPS", "TimesNewRomanPSMT"]),
    ("timesbd.ttf", "NimbusRoman-Bold",
     ["Times-Bold", "TimesNewRoman-Bold", "TimesNewRoman,Bold", "TimesNewRomanPS-Bold",
      "TimesNewRomanPS-BoldMT"]),
    ("timesi.ttf", "NimbusRoman-Italic",
     ["Times-Italic", "TimesNewRoman-Italic", "TimesNewRoman,Italic", "TimesNewRomanPS-Italic",
      "TimesNewRomanPS-ItalicMT"]),
    ("timesbi.ttf", "NimbusRoman-BoldItalic",
     ["Times-BoldItalic", "TimesNewRoman-BoldItalic", "TimesNewRoman,BoldItalic",
      "TimesNewRomanPS-BoldItalic", "TimesNewRomanPS-BoldItalicMT"]),
    ("symbol.ttf", "StandardSymbolsPS", ["Symbol"]),
    ("wingding.ttf", "D050000L", ["ZapfDingbats"]),
]
BUILT_IN_ENCODING = {"StandardSymbolsPS", "D050000L"}
ENCODINGS = ["StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding", "PDFDocEncoding"]


def encoding(gs, name):
    out = subprocess.run([gs, "-q", "-dNODISPLAY", "-dNOSAFER", "-dBATCH", "-c",
                          "/%s findencoding { == } forall quit" % name],
                         check=True, capture_output=True, text=True).stdout.split()
    names = [n.lstrip("/") for n in out]
    if len(names) != 256:
        sys.exit("make-font-tables: %s has %d entries" % (name, len(names)))
    return names


def glyph_unicodes(gs, names):
    """name -> Unicode value of the Adobe Glyph List Ghostscript carries."""
    program = "/AdobeGlyphList where { pop } { (gs_agl.ps) runlibfile } ifelse "
    program += "[ %s ] { dup AdobeGlyphList exch .knownget not { 0 } if " % " ".join("/" + n for n in names)
    program += "dup type /arraytype eq { 0 get } if == pop } forall quit"
    out = subprocess.run([gs, "-q", "-dNODISPLAY", "-dNOSAFER", "-dBATCH", "-c", program],
                         check=True, capture_output=True, text=True).stdout.split()
    if len(out) != len(names):
        sys.exit("make-font-tables: the glyph list gave %d of %d values" % (len(out), len(names)))
    return {n: int(v) for n, v in zip(names, out)}


def read_afm(path):
    """(code -> width, name -> width, .notdef width)"""
    by_code, by_name, notdef = {}, {}, None
    with open(path, encoding="latin-1") as f:
        for line in f:
            if not line.startswith("C "):
                continue
            fields = dict(p.strip().split(" ", 1) for p in line.split(";") if p.strip())
            code, width, name = int(fields["C"]), int(fields["WX"]), fields["N"]
            if name == ".notdef":
                notdef = width
                continue
            by_name.setdefault(name, width)
            if 0 <= code < 256:
                by_code[code] = width
    if notdef is None:
        sys.exit("make-font-tables: %s has no .notdef" % path)
    return by_code, by_name, notdef


def cp1252(code):
    """The Unicode value of a code page 1252 byte, 0 where it defines none."""
    try:
        return ord(bytes([code]).decode("cp1252"))
    except UnicodeDecodeError:
        return 0


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    afm_dir, gs, out_path = sys.argv[1:]
    vectors = {e: encoding(gs, e) for e in ENCODINGS}

    widths = []
    for _, afm, _ in FILES:
        by_code, by_name, notdef = read_afm(os.path.join(afm_dir, afm + ".afm"))
        if afm in BUILT_IN_ENCODING:
            table = [by_code.get(c, notdef) for c in range(256)]
        else:
            table = [by_name.get(n, notdef) for n in vectors["WinAnsiEncoding"]]
        widths.append(table)

    def lowest(enc, name):
        for c, n in enumerate(vectors[enc]):
            if n != name:
                continue
            if enc == "WinAnsiEncoding" and (cp1252(c) == 0 or unicodedata.category(chr(cp1252(c))) == "Cc"):
                continue
            return c
        return 0

    names = sorted({n for e in ENCODINGS for n in vectors[e] if n != ".notdef"}, key=lambda s: s.encode())
    unicodes = glyph_unicodes(gs, names)
    glyphs = [(n, [lowest(e, n) for e in ENCODINGS] + [unicodes[n]]) for n in names]

    rows = sum(len(f[2]) for f in FILES)
    out = []
    out.append("// Generated by tools/make-font-tables.py from the URW AFM files and")
    out.append("// Ghostscript's encodings; do not edit.")
    out.append('#include "FontTables.h"')
    out.append("")
    out.append("namespace qm::render {")
    out.append("")
    out.append("namespace {")
    for i, table in enumerate(widths):
        out.append("const unsigned short widths%d[256] = {  // %s" % (i, FILES[i][0]))
        for r in range(0, 256, 16):
            out.append("    " + ", ".join(str(w) for w in table[r:r + 16]) + ",")
        out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append("const int standardFontCount = %d;" % rows)
    out.append("const StandardFontRow standardFonts[%d] = {" % rows)
    for i, (file, _, bases) in enumerate(FILES):
        for b in bases:
            out.append('    {"%s", "%s", widths%d},' % (b, file, i))
    out.append("};")
    out.append("")
    out.append("const int glyphNameCount = %d;" % len(glyphs))
    out.append("const GlyphNameRow glyphNames[%d] = {" % len(glyphs))
    for n, codes in glyphs:
        out.append('    {"%s", %d, %d, %d, %d, 0x%04X},' % (n, *codes))
    out.append("};")
    out.append("")
    out.append("const unsigned short winAnsiToUnicode[256] = {")
    for r in range(0, 256, 16):
        out.append("    " + ", ".join("0x%04X" % cp1252(c) for c in range(r, r + 16)) + ",")
    out.append("};")
    out.append("")
    out.append("}  // namespace qm::render")
    text = "\n".join(out) + "\n"
    # Written only when it changes, so that a rebuild compiles nothing new.
    try:
        with open(out_path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out_path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
