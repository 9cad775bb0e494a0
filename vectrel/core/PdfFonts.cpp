/*
 * Writes every font of the document as a PDF font object, once the characters it was used for are
 * known. A font is either named as one of the standard fonts or embedded as a TrueType subset with
 * its descriptor, widths and, where needed, a map back to Unicode. Embedding can fail, and the
 * standard font of the same family then takes over under the same object number, so references to
 * that number hold either way.
 */
#include "PdfFonts.h"

#include "DebugOutput.h"
#include "PdfText.h"
#include "TrueType.h"

#include <cstdio>
#include <cstring>

namespace qm::vectrel {

namespace {

// Whether `part` is in `text`, ASCII letters of either case alike.
bool contains(const char* text, const char* part) {
    // Only A to Z are folded, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *text; ++text) {
        size_t i = 0;
        while (part[i] && text[i] && lower(text[i]) == lower(part[i])) ++i;
        if (!part[i]) return true;
    }
    // Reached with an empty text too, where only an empty part counts as found.
    return !*part;
}

void writeStandardFont(PdfWriter* w, const std::string& base, long index, long number) {
    pdfStartObject(w, number);
    pdfPrint(w, "<<\n/Type /Font\n/Subtype /Type1\n");
    pdfPrint(w, "/Encoding /WinAnsiEncoding\n");
    pdfPrintf(w, "/Name /F%ld\n", index);
    pdfPrintf(w, "/BaseFont /%s\n>>\nendobj\n", base.c_str());
}

// Multiplies first to keep the precision, then cuts towards zero: 1491 of 2048 units gives 728,
// and -431 gives -210. unitsPerEm must not be 0.
long scaled(long v, uint16_t unitsPerEm) { return v * 1000 / unitsPerEm; }

// A map from the font's codes to the characters they stand for.
long writeToUnicode(PdfWriter* w, const PdfFont& font, const std::vector<std::pair<int, uint16_t>>& codes) {
    long number = pdfNewObject(w);
    pdfBeginStream(w, 0);
    const char* name = font.subsetName.c_str();
    pdfPrint(w, "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo\n");
    pdfPrintf(w, "<</Registry (/%s) /Ordering (/%s) /Supplement 0 >>def\n", name, name);
    pdfPrintf(w, "/CMapName /%s def\n", name);
    pdfPrint(w, "/CMapType 2 def\n");
    // The code range is the full byte, except with a negative encoding, where it runs from 33 to
    // the largest code in the list. A character U+0416 at code 33 is then listed as <21> <0416>.
    int first = 0, last = 255;
    if (font.encoding < 0) {
        first = 33;
        last = 33;
        for (const auto& c : codes) last = c.first > last ? c.first : last;
    }
    pdfPrintf(w, "1 begincodespacerange <%x> <%x> endcodespacerange\n", first, last);
    pdfPrintf(w, "%d beginbfchar\n", static_cast<int>(codes.size()));
    for (const auto& c : codes) pdfPrintf(w, "<%02x> <%04x>\n", c.first, c.second);
    pdfPrint(w, "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
    pdfEndStream(w);
    return number;
}

// Returns false only before the first object is written, so the caller can still use
// font.objectNumber for a standard font. Keep any new check that can fail above the font file
// stream.
bool writeTrueTypeFont(PdfWriter* w, PdfFont& font, long index) {
    if (!w->fontSource) return false;
    font.subsetName = subsetName(font);
    std::vector<unsigned char> file = w->fontSource->fontFile(font.logFont);
    if (file.empty()) return false;
    TrueTypeFont tt;
    std::vector<unsigned char> subset;
    // The characters in the order they were used, each with its code and glyph.
    std::vector<std::pair<int, uint16_t>> glyphs, chars;
    bool ok = tt.open(file.data(), file.size(), font.logFont.face) && tt.init();
    if (ok) {
        for (uint16_t ch : font.used) {
            int code = pdfCharCode(w, font, ch);
            // Text shown with this font uses one byte per character, and codeToGlyph below has 256
            // places. A character without such a code is left out of both lists, which stay in
            // step.
            if (code < 0 || code > 255) continue;
            glyphs.push_back({code, tt.glyphOf(ch, font.glyphIndex, font.win9x)});
            chars.push_back({code, ch});
        }
        ok = tt.subset(glyphs, font.subsetName, font.logFont.weight > 600, font.logFont.italic != 0, &subset);
    }
    if (!ok) {
        debugOut(("vectrel: font " + std::string(font.logFont.face) + " is not embedded: " + tt.error + "\n").c_str());
        return false;
    }

    long fileObject = pdfNewStreamObject(w, static_cast<long>(subset.size()));
    pdfWrite(w, subset.data(), subset.size());
    pdfEndStream(w);
    pdfStreamFlush(w);

    // Metrics in the PDF's thousandths of the em.
    long flags = 4;
    if (tt.italicAngle != 0) flags += 64;
    if (tt.fixedPitch) flags += 1;
    long descriptor = pdfNewObject(w);
    pdfPrint(w, "<<\n/Type /FontDescriptor\n");
    pdfPrintf(w, "/Ascent %ld\n", scaled(tt.typoAscender, tt.unitsPerEm));
    pdfPrintf(w, "/CapHeight %ld\n", scaled(tt.winAscent, tt.unitsPerEm));
    pdfPrintf(w, "/Descent %ld\n", scaled(tt.typoDescender, tt.unitsPerEm));
    pdfPrintf(w, "/Flags  %ld\n", flags);
    pdfPrintf(w, "/FontBBox [%ld %ld %ld %ld]\n", scaled(tt.xMin, tt.unitsPerEm), scaled(tt.yMin, tt.unitsPerEm),
              scaled(tt.xMax, tt.unitsPerEm), scaled(tt.yMax, tt.unitsPerEm));
    pdfPrintf(w, "/FontName /%s\n", font.subsetName.c_str());
    pdfPrintf(w, "/FontFile2 %ld 0 R\n", fileObject);
    pdfPrint(w, "/ItalicAngle 0\n");
    pdfPrintf(w, "/StemV %ld\n", 80L);
    pdfPrint(w, ">>\nendobj\n");

    // Codes that are not their own characters need a map back to them.
    long toUnicode = font.encoding != 0 ? writeToUnicode(w, font, chars) : 0;

    uint16_t codeToGlyph[256] = {};
    // The widths are listed by code but the font file keeps them by glyph, so this table links the
    // two. Codes not in use stay at glyph 0.
    for (const auto& g : glyphs) codeToGlyph[g.first] = g.second;
    // The font object comes last because it refers to the descriptor and the map by number, and
    // each of those has to be a finished object of its own.
    pdfStartObject(w, font.objectNumber);
    pdfPrint(w, "<<\n/Type /Font\n/Subtype /TrueType\n");
    pdfPrintf(w, "/FontDescriptor %ld 0 R\n", descriptor);
    pdfPrintf(w, "/Name /F%ld\n", index);
    pdfPrintf(w, "/BaseFont /%s\n", font.subsetName.c_str());
    if (toUnicode) pdfPrintf(w, "/ToUnicode %ld 0 R\n", toUnicode);
    pdfPrint(w, "\n/FirstChar 32\n/LastChar 255\n/Widths [");
    // One entry for each code from FirstChar to LastChar, 224 in all; a viewer finds a width by
    // its position, so unused codes need an entry too. An advance of 1139 in a 2048 unit em is
    // written as 556.
    for (int code = 32; code < 256; ++code)
        pdfPrintf(w, "%ld\n", static_cast<long>(tt.advance(codeToGlyph[code])) * 1000 / tt.unitsPerEm);
    pdfPrint(w, "]\n>>\nendobj\n");
    pdfStreamFlush(w);
    return true;
}

}  // namespace

// Picks family and style from the face name first and the pitch and family bits as hints. A weight
// of 700 is bold, 600 is not, unless the name says so.
std::string standardFontName(const PdfLogFont& font) {
    const char* face = font.face;
    bool bold = font.weight > 600 || contains(face, "Bold");
    bool italic = font.italic != 0 || contains(face, "Italic") || contains(face, "Oblique");
    int family = font.pitchAndFamily & 0xF0;
    bool fixed = (font.pitchAndFamily & 3) == 1;
    // The order decides when name and bits disagree: the roman family is tested before Courier and
    // fixed pitch. A face with "Arial" in its name ignores the bits and falls through to
    // Helvetica, unless it also names Times or Courier.
    if (contains(face, "Times") || (family == 0x10 && !contains(face, "Arial")))
        return bold && italic ? "Times-BoldItalic" : bold ? "Times-Bold" : italic ? "Times-Italic" : "Times-Roman";
    if (contains(face, "Courier") || ((fixed || family == 0x30) && !contains(face, "Arial")))
        return bold && italic ? "Courier-BoldOblique" : bold ? "Courier-Bold" : italic ? "Courier-Oblique" : "Courier";
    return bold && italic ? "Helvetica-BoldOblique" : bold ? "Helvetica-Bold" : italic ? "Helvetica-Oblique" : "Helvetica";
}

void pdfWriteFonts(PdfWriter* w) {
    for (size_t i = 0; i < w->fonts.size(); ++i) {
        // This reference points into the vector, so nothing called in the loop may add a font. The
        // position is also the number in the /F name, which ties the order of the vector to the
        // names written.
        PdfFont& font = w->fonts[i];
        long index = static_cast<long>(i);
        if (font.objectNumber < 0) font.objectNumber = pdfReserveObject(w);
        bool beyondAnsi = false;
        for (uint16_t ch : font.used) beyondAnsi = beyondAnsi || ch > 128;
        // A font never used has nothing to subset. Otherwise the standard font serves only a
        // standard face whose text is characters, not glyph numbers, with none above 128.
        bool standard = font.used.empty() || (!font.glyphIndex && isStandardFace(font.logFont.face) && !beyondAnsi);
        if (!standard && writeTrueTypeFont(w, font, index)) continue;
        // A font that cannot be embedded is shown in the standard font of its family.
        writeStandardFont(w, standardFontName(font.logFont), index, font.objectNumber);
        pdfStreamFlush(w);
    }
}

}  // namespace qm::vectrel
