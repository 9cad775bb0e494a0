/*
 * Turns text into the operands and line breaks of a PDF content stream, for Helvetica or for a
 * TrueType font read from its raw bytes. Both measures give a width and a matching show string, so
 * wrapText can break lines without knowing the font. A TrueTypeFont must come from parse, which
 * finds the table offsets that glyph and advance use later.
 */
#include "SignatureText.h"

#include "Cp1252.h"
#include "PdfString.h"

#include <cstdio>

namespace qm::pdf {

// --- Helvetica ------------------------------------------------------------------------

double HelveticaMeasure::width(const std::u16string& text) const {
    long units = 0;
    for (char16_t c : text) {
        unsigned char b = wideToCp1252(c);
        // The width table starts at the space, so byte 65 uses entry 33. Control bytes have no
        // entry and add no width. Units are thousandths of the font size: 1500 units at size 12
        // are 18.
        if (b >= 32) units += helveticaWidths[b - 32];
    }
    return units * size_ / 1000.0;
}

std::string HelveticaMeasure::showString(const std::u16string& text) const {
    std::string bytes = wideToAnsi(text.c_str());
    int n = 0;
    std::unique_ptr<char[]> literal(pdfLiteralString(bytes.data(), int(bytes.size()), &n));
    return std::string(literal.get(), size_t(n));
}

// --- TrueType -------------------------------------------------------------------------

namespace {

// Reads big-endian numbers with a bounds check. A read outside the data gives 0 and clears ok,
// which is not set again, so callers can read several values and check once. It holds only a
// reference, so the bytes must outlive it.
struct Reader {
    const std::string& b;
    bool ok = true;
    unsigned u16(long at) {
        if (at < 0 || at + 2 > long(b.size())) return ok = false, 0;
        return unsigned((unsigned char)b[size_t(at)]) << 8 | (unsigned char)b[size_t(at) + 1];
    }
    int s16(long at) { return short(u16(at)); }
    unsigned long u32(long at) { return (unsigned long)u16(at) << 16 | u16(at + 2); }
};

}  // namespace

std::unique_ptr<TrueTypeFont> TrueTypeFont::parse(const std::string& bytes) {
    std::unique_ptr<TrueTypeFont> font(new TrueTypeFont);
    // Copied before the reader is made, so that the reader refers to the font's own bytes.
    font->bytes_ = bytes;
    Reader r{font->bytes_};
    unsigned long version = r.u32(0);
    if (!r.ok || (version != 0x00010000ul && version != 0x74727565ul)) return nullptr;
    long head = -1, hhea = -1, maxp = -1, cmap = -1, hmtx = -1;
    unsigned tables = r.u16(4);
    for (unsigned i = 0; i < tables && r.ok; ++i) {
        // The directory has a 12-byte header and 16-byte entries with the offset at +8. Each tag
        // is the table's name in ASCII: 0x68656164 is "head".
        long entry = 12 + 16 * long(i);
        unsigned long tag = r.u32(entry), offset = r.u32(entry + 8);
        if (tag == 0x68656164ul) head = long(offset);
        if (tag == 0x68686561ul) hhea = long(offset);
        if (tag == 0x6d617870ul) maxp = long(offset);
        if (tag == 0x636d6170ul) cmap = long(offset);
        if (tag == 0x686d7478ul) hmtx = long(offset);
    }
    if (!r.ok || head < 0 || hhea < 0 || maxp < 0 || cmap < 0 || hmtx < 0) return nullptr;
    font->unitsPerEm_ = int(r.u16(head + 18));
    // Zero must be refused here because scaled and advance divide by this value.
    if (font->unitsPerEm_ <= 0) return nullptr;
    auto scaled = [&](int v) { return int(long(v) * 1000 / font->unitsPerEm_); };
    for (int i = 0; i < 4; ++i) font->box[i] = scaled(r.s16(head + 36 + 2 * i));
    font->ascent = scaled(r.s16(hhea + 4));
    font->descent = scaled(r.s16(hhea + 6));
    font->hmetrics_ = int(r.u16(hhea + 34));
    font->glyphs_ = int(r.u16(maxp + 4));
    font->hmtx_ = hmtx;
    unsigned subtables = r.u16(cmap + 2);
    for (unsigned i = 0; i < subtables && r.ok; ++i) {
        unsigned platform = r.u16(cmap + 4 + 8 * long(i)), encoding = r.u16(cmap + 6 + 8 * long(i));
        long at = cmap + long(r.u32(cmap + 8 + 8 * long(i)));
        bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode) continue;
        unsigned format = r.u16(at);
        if (format == 4 && font->cmap4_ < 0) font->cmap4_ = at;
        if (format == 12 && font->cmap12_ < 0) font->cmap12_ = at;
    }
    // At least one advance is required because advance falls back on index hmetrics_ - 1.
    if (!r.ok || font->hmetrics_ <= 0 || (font->cmap4_ < 0 && font->cmap12_ < 0)) return nullptr;
    return font;
}

int TrueTypeFont::glyph(char16_t c) const {
    Reader r{bytes_};
    if (cmap12_ >= 0) {
        unsigned long groups = r.u32(cmap12_ + 12);
        for (unsigned long g = 0; g < groups && r.ok; ++g) {
            long at = cmap12_ + 16 + 12 * long(g);
            unsigned long first = r.u32(at), last = r.u32(at + 4);
            if (c >= first && c <= last) return int(r.u32(at + 8) + (c - first));
        }
        return 0;
    }
    unsigned segments = r.u16(cmap4_ + 6) / 2;
    // The four arrays follow each other, with 2 spare bytes after the first. With 3 segments they
    // start at +14, +22, +28 and +34.
    long ends = cmap4_ + 14, starts = ends + 2 * long(segments) + 2;
    long deltas = starts + 2 * long(segments), ranges = deltas + 2 * long(segments);
    for (unsigned s = 0; s < segments && r.ok; ++s) {
        // Segments are sorted by end, so the first one that reaches c is the only candidate; if c
        // lies before its start, the font has no glyph for it.
        if (c > r.u16(ends + 2 * long(s))) continue;
        unsigned start = r.u16(starts + 2 * long(s));
        if (c < start) return 0;
        unsigned delta = r.u16(deltas + 2 * long(s)), range = r.u16(ranges + 2 * long(s));
        // The sum wraps at 16 bits, which makes negative deltas work: 65 + 0xFFE3 gives 36.
        if (range == 0) return int((c + delta) & 0xFFFF);
        unsigned g = r.u16(ranges + 2 * long(s) + range + 2 * long(c - start));
        return r.ok && g ? int((g + delta) & 0xFFFF) : 0;
    }
    return 0;
}

int TrueTypeFont::advance(int glyph) const {
    Reader r{bytes_};
    // Glyphs beyond the stored advances share the last one: with 3 advances, glyph 10 uses index
    // 2.
    int index = glyph < hmetrics_ ? glyph : hmetrics_ - 1;
    unsigned units = r.u16(hmtx_ + 4 * long(index));
    return r.ok ? int(long(units) * 1000 / unitsPerEm_) : 0;
}

double TrueTypeMeasure::width(const std::u16string& text) const {
    long units = 0;
    for (char16_t c : text)
        if (c >= 32) units += font_.advance(font_.glyph(c));
    return units * size_ / 1000.0;
}

std::string TrueTypeMeasure::showString(const std::u16string& text) const {
    std::string hex = "<";
    char four[8];
    for (char16_t c : text) {
        std::snprintf(four, sizeof four, "%04x", unsigned(font_.glyph(c)) & 0xFFFF);
        hex += four;
    }
    return hex + ">";
}

// --- wrapping -------------------------------------------------------------------------

std::u16string nextWord(const std::u16string& text, size_t* at) {
    // An empty result means the end of the text, since a newline comes back as a word of its own.
    // "ab \ncd" gives "ab", a newline, "cd" and then the empty string.
    size_t i = *at;
    while (i < text.size() && text[i] == u' ') ++i;
    if (i < text.size() && text[i] == u'\n') {
        *at = i + 1;
        return u"\n";
    }
    size_t start = i;
    while (i < text.size() && text[i] != u' ' && text[i] != u'\n') ++i;
    *at = i;
    return text.substr(start, i - start);
}

std::string wrapText(const TextMeasure& measure, double maxWidth, const std::u16string& text) {
    std::string out;
    auto emit = [&](const std::u16string& line) { out += " " + measure.showString(line) + " Tj T*"; };
    std::u16string line;
    size_t at = 0;
    for (;;) {
        std::u16string word = nextWord(text, &at);
        if (word.empty()) break;
        if (word == u"\n") {
            if (!line.empty())
                emit(line);
            else
                out += " T*";
            line.clear();
            continue;
        }
        std::u16string candidate = line.empty() ? word : line + u" " + word;
        // The limit itself does not fit: a line exactly maxWidth wide is broken.
        if (measure.width(candidate) < maxWidth) {
            line = candidate;
            continue;
        }
        if (measure.width(word) < maxWidth) {
            if (!line.empty()) emit(line);
            line = word;
            continue;
        }
        // Too wide even alone: break it where it reaches the width.
        std::u16string rest = candidate;
        // The pending line is part of the rest, so its free space is filled first. With characters
        // 5 wide and a limit of 30, n stops at 6 and 5 are kept. At least one character is taken
        // each time, or a very narrow limit would loop forever.
        while (!rest.empty() && measure.width(rest) >= maxWidth) {
            size_t n = 1;
            while (n < rest.size() && measure.width(rest.substr(0, n)) < maxWidth) ++n;
            size_t keep = n > 1 ? n - 1 : 1;
            emit(rest.substr(0, keep));
            rest.erase(0, keep);
        }
        line = rest;
    }
    if (!line.empty()) emit(line);
    return out;
}

}  // namespace qm::pdf
