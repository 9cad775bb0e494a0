/*
 * Turns UTF-16 text into PDF text operators on a shared PdfWriter, which carries the font, matrix,
 * open text object and pending word from call to call. pdfBeginText, pdfSetTextFont, pdfShowText
 * and pdfEndText are used in that order. Each character gets a one-byte code, and this may change
 * the encoding of w->textFont; when that no longer matches the current resource, pdfSelectFont
 * finds or adds another and the string is split there. The same text feeds the link tracker, whose
 * finished words go into w->links when they look like addresses.
 */
#include "PdfText.h"

#include "CodePages.h"
#include "DebugOutput.h"
#include "PageSizes.h"
#include "TrueType.h"

#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qm::vectrel {

namespace {

const char* const kStandardFaces[] = {
    "Arial",           "Arial Bold",           "Arial Bold Italic",           "Arial Italic",
    "Times New Roman", "Times New Roman Bold", "Times New Roman Bold Italic", "Times New Roman Italic",
};

const char* const kUrlPrefixes[] = {"http://", "ftp://", "www.", "mailto:", "https://",
                                    "HTTP://", "FTP://", "WWW.", "MAILTO:", "HTTPS://"};

// The slant of an upright font shown as italic.
const double kSlant = 0.309;

bool sameFace(const char* a, const char* b) { return strncasecmp(a, b, sizeof(PdfLogFont::face)) == 0; }

void countError(PdfWriter* w, const char* text) {
    ++w->errors;
    debugOut(text);
}

// Tables are found by id, the negative number a font keeps as its encoding, not by their place in
// the list.
const PdfCodeTable* findTable(const PdfWriter* w, int id) {
    for (const PdfCodeTable& t : w->codeTables)
        if (t.id == id) return &t;
    return nullptr;
}

// A slot of the table holding `ch`, or 0.
int slotOf(const PdfCodeTable& t, uint16_t ch) {
    // Slots fill from 33 upward without gaps, so the first 0 ends the search.
    for (int i = 33; i < 256; ++i) {
        if (t.slots[i] == ch) return i;
        if (t.slots[i] == 0) break;
    }
    return 0;
}

// Gives the character a code in the description of the text being shown,
// changing its encoding as the character needs.
int giveCode(PdfWriter* w, uint16_t ch) {
    PdfFont& f = w->textFont;
    // Glyph indexes are not characters, so they skip the Latin range and the code pages and take a
    // slot of a private table.
    if (!f.glyphIndex) {
        if (ch < 256) {
            f.encoding = 0;
            return ch;
        }
        uint8_t byte;
        int codePage;
        // The euro sign U+20AC gives byte 0x80 and code page 1252. Changing the encoding here is
        // what makes pdfShowText look for another font resource.
        if (codePageFor(ch, &byte, &codePage)) {
            f.encoding = codePage;
            return byte;
        }
    }
    return pdfTextTj(w, ch);
}

// A parenthesis or backslash could end or alter the PDF string, and a raw carriage return would be
// read back as a line feed. Other codes go out as the single byte they are.
void writeEscaped(PdfWriter* w, int code) {
    char out[3] = {'\\', 0, 0};
    switch (code) {
    case 10:
        out[1] = 'n';
        pdfWrite(w, out, 2);
        return;
    case 13:
        out[1] = 'r';
        pdfWrite(w, out, 2);
        return;
    case '(':
    case ')':
    case '\\':
        out[1] = static_cast<char>(code);
        pdfWrite(w, out, 2);
        return;
    default:
        out[0] = static_cast<char>(code);
        pdfWrite(w, out, 1);
        return;
    }
}

// The first four numbers scale and turn, the last two shift: with 1 0 0 -1 0 842 the point (100,
// 100) becomes (100, 742).
void transform(const double* m, double x, double y, double* ox, double* oy) {
    *ox = m[0] * x + m[2] * y + m[4];
    *oy = m[1] * x + m[3] * y + m[5];
}

// Link tracking: words of the shown text, a word ending at a blank.
void trackLinks(PdfWriter* w, long x, long y, const uint16_t* text, size_t n) {
    const size_t kLongestWord = 254;
    if (w->wordPending && y != w->wordY) pdfFinishWord(w);
    for (size_t i = 0; i < n; ++i) {
        uint16_t ch = text[i];
        if (ch <= ' ') {
            if (w->wordPending) pdfFinishWord(w);
            continue;
        }
        if (!w->wordPending) {
            w->wordPending = true;
            w->word.clear();
            w->wordX = x;
            w->wordY = y;
        }
        // Characters past the limit are dropped while the word stays pending, so its tail does not
        // start a word of its own.
        if (w->word.size() < kLongestWord) w->word.push_back(static_cast<char16_t>(ch));
    }
}

bool startsWith(const std::u16string& word, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (word.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (word[i] != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

// Needs c >= 0x80, as there is no one-byte form here; linkAddress copies ASCII itself. U+00FC
// gives the bytes C3 BC and so "%C3%BC".
void appendUtf8Escaped(std::string* out, uint32_t c) {
    unsigned char bytes[4];
    int n;
    if (c < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        *out += '%';
        *out += kHex[bytes[i] >> 4];
        *out += kHex[bytes[i] & 15];
    }
}

}  // namespace

bool isStandardFace(const char* face) {
    for (const char* s : kStandardFaces)
        if (strcasecmp(face, s) == 0) return true;
    return false;
}

// Size is not part of the identity, so one resource serves text of several sizes. Italic is
// compared as yes or no because the flag may hold any nonzero value.
bool sameFontResource(const PdfFont& a, const PdfFont& b) {
    return sameFace(a.logFont.face, b.logFont.face) && a.encoding == b.encoding &&
           a.logFont.weight == b.logFont.weight && a.glyphIndex == b.glyphIndex && a.standard == b.standard &&
           (a.logFont.italic != 0) == (b.logFont.italic != 0);
}

std::string subsetName(const PdfFont& font) {
    // One zeroed byte more than the field, so the copy is terminated even when the face fills its
    // array.
    char face[sizeof font.logFont.face + 1] = {};
    std::memcpy(face, font.logFont.face, sizeof font.logFont.face);
    size_t n = std::strlen(face);
    // The tag in front of "+" is six upper-case letters, or viewers do not
    // take the font for a subset: the face's letters in upper case, any
    // other byte as a letter of its own.
    auto letter = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
        if (u >= 'A' && u <= 'Z') return c;
        return static_cast<char>('A' + u % 26);
    };
    std::string name = "AA";
    // Arial in encoding 0 gives 'A' and 'L' from its end, 'A' from its start and 'A' for the
    // encoding: "AAALAA".
    name += n > 2 ? letter(face[n - 2]) : 'A';
    name += n > 0 ? letter(face[n - 1]) : 'A';
    name += n > 0 ? letter(face[0]) : 'A';
    // Private table ids are negative, so the remainder is too: -4 % 26 is -4, and abs turns it
    // into 'E'.
    name += static_cast<char>('A' + std::abs(font.encoding % 26));
    name += '+';
    for (size_t i = 0; i < n; ++i)
        if (face[i] != ' ') name += face[i];
    bool bold = font.logFont.weight > 600, italic = font.logFont.italic != 0;
    if (bold && italic)
        name += ",BoldItalic";
    else if (bold)
        name += ",Bold";
    else if (italic)
        name += ",Italic";
    // A PDF name holds regular characters only; the others as #hh.
    std::string out;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        // The comma of the style and the plus sign of the tag are regular and stay; '(' becomes
        // #28.
        bool regular = c > 0x20 && c < 0x7F && !std::strchr("()<>[]{}/%#", c);
        if (regular) {
            out += static_cast<char>(c);
        } else {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int pdfCharCode(const PdfWriter* w, const PdfFont& font, uint16_t ch) {
    if (font.encoding < 0) {
        const PdfCodeTable* t = findTable(w, font.encoding);
        return t ? slotOf(*t, ch) : -1;
    }
    // Glyph indexes get codes from private tables alone, which were handled above.
    if (font.glyphIndex) return -1;
    if (font.encoding == 0) return ch < 256 ? ch : -1;
    uint8_t byte;
    int codePage;
    if (codePageFor(ch, &byte, &codePage) && codePage == font.encoding) return byte;
    // Another code page may be preferred for the character; look in this one.
    size_t count;
    const CodePageEntry* table = codePageTable(&count);
    for (size_t i = 0; i < count; ++i)
        if (table[i].unicode == ch && table[i].codePage == font.encoding) return table[i].byte;
    return -1;
}

int pdfTextTj(PdfWriter* w, uint16_t ch) {
    PdfFont& f = w->textFont;
    // Cleared before the search because sameKind compares it: a font with a private table is not a
    // standard one.
    f.standard = false;
    auto sameKind = [&f](const PdfFont& o) {
        return o.encoding < 0 && sameFace(o.logFont.face, f.logFont.face) && o.logFont.weight == f.logFont.weight &&
               o.glyphIndex == f.glyphIndex && o.standard == f.standard &&
               (o.logFont.italic != 0) == (f.logFont.italic != 0);
    };
    PdfCodeTable* table = nullptr;
    // The table that holds the character already, else one with room.
    for (int pass = 0; pass < 2 && !table; ++pass)
        for (const PdfFont& o : w->fonts) {
            if (!sameKind(o)) continue;
            PdfCodeTable* t = const_cast<PdfCodeTable*>(findTable(w, o.encoding));
            // The first pass goes through all tables of this face before the second accepts a free
            // slot, so a character already coded in a later table does not get a second code.
            if (t && (pass == 0 ? slotOf(*t, ch) != 0 : !t->full())) {
                table = t;
                break;
            }
        }
    // The table of the text's own font, when it was made for this text and
    // is not in the font list yet.
    if (!table && f.encoding < 0) {
        PdfCodeTable* t = const_cast<PdfCodeTable*>(findTable(w, f.encoding));
        if (t && (slotOf(*t, ch) || !t->full())) table = t;
    }
    if (!table) {
        // Ids count down: with no fonts ~0 is -1, with one font ~1 is -2. Being negative they
        // cannot meet 0 or a code page number, and the loop steps past ids already taken.
        int id = ~static_cast<int>(w->fonts.size());
        while (findTable(w, id)) --id;
        try {
            w->codeTables.emplace_back();
        } catch (...) {
            countError(w, "pdfTextTj - alloc failed\n");
            return 0;
        }
        table = &w->codeTables.back();
        table->id = id;
    }
    f.encoding = table->id;
    // The chosen table holds the character or has room, so this finds its slot or fills the first
    // free one. Filling in order keeps out the gaps that would stop slotOf too early.
    for (int i = 33; i < 256; ++i) {
        if (table->slots[i] == ch) return i;
        if (table->slots[i] == 0) {
            table->slots[i] = ch;
            return i;
        }
    }
    return 0;
}

// Only records the choice; nothing is written until text is shown. Starting from a new PdfFont
// also drops the encoding and standard flag the previous text left behind.
void pdfSetTextFont(PdfWriter* w, const PdfLogFont& font, bool glyphIndex, double size) {
    PdfFont f;
    f.logFont = font;
    f.logFont.face[sizeof f.logFont.face - 1] = 0;
    f.glyphIndex = glyphIndex && strcasecmp(f.logFont.face, "system") != 0;
    f.standard = isStandardFace(f.logFont.face);
    f.win9x = w->win9x;
    w->textFont = f;
    w->textSize = size;
}

namespace {

// Whether the installed font slants by itself (its italic angle is not 0).
int slantOf(PdfWriter* w, const PdfFont& font);

}  // namespace

void pdfSelectFont(PdfWriter* w, const PdfFont& font, double size) {
    if (!w->pageOpen) pdfPageBegin(w, w->pageWidth, w->pageHeight);
    long index = -1;
    for (size_t i = 0; i < w->fonts.size(); ++i)
        if (sameFontResource(w->fonts[i], font)) {
            index = static_cast<long>(i);
            break;
        }
    if (index < 0) {
        // The entry starts its own list of used characters and has no object number yet. Its
        // encoding is settled by now, so the subset name can be made.
        PdfFont added = font;
        added.used.clear();
        added.objectNumber = -1;
        added.subsetName = subsetName(font);
        w->fonts.push_back(added);
        index = static_cast<long>(w->fonts.size()) - 1;
    }
    PdfFont& entry = w->fonts[index];
    entry.usedOnPage = true;
    // A slant of 0 means not asked yet; slantOf answers 1 or 2, so the font file is read once per
    // entry. The slant must be in w->tm before pdfTextMove writes the matrix.
    if (entry.logFont.italic) {
        if (entry.slant == 0) entry.slant = slantOf(w, entry);
        if (entry.slant == 1) w->tm[2] = kSlant;
    }
    // The same 0.1 as in pdfShowText, so that both agree on whether a font is already selected.
    if (w->fontIndex == index && std::fabs(w->fontSize - size) < 0.1) return;
    pdfPrintf(w, "/F%ld ", index);
    pdfNumber(w, size);
    pdfPrint(w, "Tf\n");
    w->fontIndex = static_cast<int>(index);
    w->fontSize = size;
    w->lastTmValid = false;
}

void pdfTextMove(PdfWriter* w, double x, double y) {
    double* tm = w->tm;
    double* last = w->lastTm;
    const double kSame = 0.00001;
    bool sameMatrix = w->lastTmValid && std::fabs(tm[0] - last[0]) < kSame && std::fabs(tm[1] - last[1]) < kSame &&
                      std::fabs(tm[2] - last[2]) < kSame && std::fabs(tm[3] - last[3]) < kSame;
    bool symbol = w->fontIndex >= 0 && strcasecmp(w->fonts[w->fontIndex].logFont.face, "Symbol") == 0;
    // TD needs the inverse of the matrix, so a determinant of 0 leads to Tm, as do the Symbol face
    // and jumps of 2000 units or more.
    double det = tm[0] * tm[3] - tm[1] * tm[2];
    if (sameMatrix && !symbol && det != 0 && std::fabs(x - w->lastX) < 2000 && std::fabs(y - w->lastY) < 2000) {
        // "TD" moves in text space: turn the move in user space into it, and
        // aim from where the written numbers put the text, so that rounding
        // does not add up over many moves.
        double dx = x - last[4], dy = y - last[5];
        // Solves dx = tx*tm[0] + ty*tm[2] and dy = tx*tm[1] + ty*tm[3]. With 1 0 0 -1 the
        // determinant is -1, and a move by (7.3, 4.1) becomes tx = 7.3, ty = -4.1.
        double tx = roundedPdfNumber((dx * tm[3] - dy * tm[2]) / det);
        double ty = roundedPdfNumber((dy * tm[0] - dx * tm[1]) / det);
        pdfNumber(w, tx);
        pdfNumber(w, ty);
        pdfPrint(w, "TD");
        last[4] += tx * tm[0] + ty * tm[2];
        last[5] += tx * tm[1] + ty * tm[3];
    } else {
        tm[4] = x;
        tm[5] = y;
        for (int i = 0; i < 6; ++i) {
            pdfNumber(w, tm[i]);
            last[i] = roundedPdfNumber(tm[i]);
        }
        pdfPrint(w, "Tm");
        w->lastTmValid = true;
    }
    w->lastX = x;
    w->lastY = y;
}

void pdfShowText(PdfWriter* w, double x, double y, const uint16_t* text, size_t n) {
    if (!w->pageOpen) pdfPageBegin(w, w->pageWidth, w->pageHeight);
    if (w->btOwed) {
        pdfPrint(w, "BT\n");
        w->btOwed = false;
    }
    trackLinks(w, nearestInt(x), nearestInt(y), text, n);
    // Done before the loop, so that "Caf" and the accented e after it share one resource. The flag
    // stays off until pdfSetTextFont sets it anew.
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 0x80) w->textFont.standard = false;
    bool open = false;
    for (size_t i = 0; i < n; ++i) {
        // Comes before the comparison because it may change the encoding in w->textFont.
        int code = giveCode(w, text[i]);
        bool selected = w->fontIndex >= 0 && sameFontResource(w->fonts[w->fontIndex], w->textFont) &&
                        std::fabs(w->fontSize - w->textSize) < 0.1;
        if (!selected) {
            if (open) pdfPrint(w, ")Tj\n");
            open = false;
            pdfSelectFont(w, w->textFont, w->textSize);
        }
        if (!open) {
            // Only the first character is positioned; after a font change the text goes on where
            // the last string ended.
            if (i == 0) pdfTextMove(w, x, y);
            pdfPrint(w, "(");
            open = true;
        }
        writeEscaped(w, code);
        std::vector<uint16_t>& used = w->fonts[w->fontIndex].used;
        bool known = false;
        // Keeps the characters themselves, not their codes, once each. Codes are one byte, so 256
        // entries are enough.
        for (uint16_t u : used) known = known || u == text[i];
        if (!known && used.size() < 256) used.push_back(text[i]);
    }
    if (open) pdfPrint(w, ")Tj\n");
}

bool linkAddress(const std::u16string& word, std::string* uri) {
    bool url = false;
    if (word.size() >= 7)
        for (const char* p : kUrlPrefixes) url = url || startsWith(word, p);
    bool mail = false;
    if (!url) {
        int at = 0, dots = 0;
        for (char16_t c : word) {
            at += c == u'@';
            dots += c == u'.';
        }
        mail = at == 1 && dots >= 1 && dots <= 3;
    }
    if (!url && !mail) return false;
    std::string text;
    // Among the prefixes only the www ones begin with a w, and they lack a scheme.
    if (url && (word[0] == u'W' || word[0] == u'w')) text = "http://";
    if (mail) text = "mailto:";
    for (char16_t c : word) {
        if (c == u'(' || c == u')') continue;
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            uint32_t code = c;
            appendUtf8Escaped(&text, code);
        }
    }
    *uri = text;
    return true;
}

void pdfFinishWord(PdfWriter* w) {
    if (!w->wordPending) return;
    // Cleared before the address test, so the word is done with either way and a second call does
    // nothing.
    w->wordPending = false;
    std::string uri;
    if (!linkAddress(w->word, &uri)) return;
    double px, py, qx, qy;
    transform(w->userToPage, static_cast<double>(w->wordX), static_cast<double>(w->wordY), &px, &py);
    // A second point one text size further along y gives the height in page units: with y flipped
    // at 842 and size 12, 100 and 112 become 742 and 730, a height of 12.
    transform(w->userToPage, static_cast<double>(w->wordX), w->wordY + w->textSize, &qx, &qy);
    PdfLink link;
    link.text = uri;
    link.x = nearestInt(px);
    link.y = nearestInt(py);
    link.height = nearestInt(std::fabs(qy - link.y));
    link.drawnLength = static_cast<long>(w->word.size());
    link.fontIndex = w->fontIndex;
    w->links.push_back(link);
}

namespace {

// Answers 1 only when the file gives an angle of 0. Without a font source or a readable angle it
// answers 2, and the text stays unslanted.
int slantOf(PdfWriter* w, const PdfFont& font) {
    if (!w->fontSource) return 2;
    std::vector<unsigned char> file = w->fontSource->fontFile(font.logFont);
    double angle = 0;
    if (!trueTypeItalicAngle(file, font.logFont.face, &angle)) return 2;
    return angle == 0 ? 1 : 2;
}

}  // namespace

void pdfBeginText(PdfWriter* w) {
    if (w->pathMark) {
        pdfPrint(w, "n\n");
        w->pathMark = false;
    }
    if (w->inText) return;
    // With no current font, the first text of the object goes through pdfSelectFont again, which
    // writes Tf and puts back the slant that the matrix reset removes.
    w->fontIndex = -1;
    w->lastFontSize = -1;
    w->btOwed = true;
    w->inText = true;
    static const double kReset[6] = {1, 0, 0, -1, 0, 0};
    std::memcpy(w->tm, kReset, sizeof kReset);
    w->lastTmValid = false;
}

void pdfEndText(PdfWriter* w) {
    // A text object that showed nothing has no BT in the file, so it gets no ET either.
    if (w->inText && !w->btOwed) pdfPrint(w, "ET\n");
    w->inText = false;
    w->btOwed = false;
    pdfFinishWord(w);
}

void pdfPathMark(PdfWriter* w) {
    // Path operators may not stand between BT and ET, so the text object ends first.
    if (w->inText) pdfEndText(w);
    w->pathMark = true;
}

}  // namespace qm::vectrel
