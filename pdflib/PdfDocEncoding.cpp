/*
 * Converts between the bytes of PDF text and UTF-16 units, with two tables for the ranges that
 * differ from Latin-1 and the same number for the rest. Both directions search the same tables, so
 * a changed entry alters reading and writing together.
 */
#include "PdfDocEncoding.h"

namespace qm::pdf {

namespace {

// 0x18 to 0x1F: spacing diacritics.
const char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};

// 0x80 to 0xA0; 0 marks the undefined 0x9F.
const char16_t high[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000,
    0x20AC,
};

bool undefinedByte(unsigned char b) { return b == 0x7F || b == 0x9F || b == 0xAD; }

}  // namespace

char16_t pdfDocToWide(unsigned char byte) {
    if (byte >= 0x18 && byte <= 0x1F) return low[byte - 0x18];
    // Byte 0x80 takes entry 0 and gives 0x2022; the zero entry of 0x9F falls through and returns
    // 0x9F itself.
    if (byte >= 0x80 && byte <= 0xA0 && high[byte - 0x80]) return high[byte - 0x80];
    return byte;
}

bool wideToPdfDoc(char16_t c, unsigned char* byte) {
    // The range tests keep the cast from cutting a larger character down to a byte. Characters
    // 0x18 to 0x1F and 0x80 to 0xA0 are left to the tables, since their bytes mean something else.
    if ((c < 0x18 || (c > 0x1F && c < 0x80) || (c > 0xA0 && c <= 0xFF)) && !undefinedByte((unsigned char)c)) {
        *byte = static_cast<unsigned char>(c);
        return true;
    }
    for (int i = 0; i < 8; ++i)
        if (low[i] == c) {
            *byte = static_cast<unsigned char>(0x18 + i);
            return true;
        }
    for (int i = 0; i < 33; ++i)
        if (high[i] && high[i] == c) {
            *byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    // The caller's byte is left untouched here.
    return false;
}

std::u16string pdfDocToWide(const char* bytes, int length) {
    std::u16string out;
    if (!bytes || length <= 0) return out;
    out.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) out += pdfDocToWide(static_cast<unsigned char>(bytes[i]));
    return out;
}

}  // namespace qm::pdf
