// The built-in font tables, generated at build time by tools/make-font-tables.py
// from Debian's font metrics and encodings (never typed by hand).
#pragma once

#include <string>

namespace qm::render {

// A base font name the system draws with a Windows font file, and the
// standard metrics of that face by character code (thousandths of the font
// size). The faces of one file share one width table.
struct StandardFontRow {
    const char* name;
    const char* file;
    const unsigned short* widths;  // 256 entries
};
extern const int standardFontCount;
extern const StandardFontRow standardFonts[];

// A glyph name of the Latin character set with its codes in the standard,
// Mac Roman, Windows ANSI and PDF document encodings (0 where the encoding
// lacks it), and its Unicode value (the text a /Differences name stands
// for). Sorted by name, byte-wise.
struct GlyphNameRow {
    const char* name;
    unsigned char standard;
    unsigned char macRoman;
    unsigned char winAnsi;
    unsigned char pdfDoc;
    unsigned short unicode;
};
extern const int glyphNameCount;
extern const GlyphNameRow glyphNames[];

// Windows code page 1252 to Unicode; 0 for the codes it leaves undefined.
extern const unsigned short winAnsiToUnicode[256];

// The standard font row whose name equals `name` without regard to case
// (the first in table order), or null.
const StandardFontRow* findStandardFont(const char* name);
// The glyph-name row of `name` (found by halving), or null.
const GlyphNameRow* findGlyphName(const char* name);
// The Unicode value a "uniXXXX" glyph name spells (upper-case hexadecimal),
// else 0.
unsigned short glyphNameUnicode(const std::string& name);

}  // namespace qm::render
