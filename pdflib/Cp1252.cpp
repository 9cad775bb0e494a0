/*
 * Converts between Windows-1252 bytes and UTF-16 units, where only 0x80 to 0x9F need the table and
 * other bytes equal their character. The string functions apply the single-character ones in turn.
 */
#include "Cp1252.h"

namespace qm::pdf {

namespace {

// 0x80 to 0x9F; the five unassigned bytes map to themselves, as Windows does.
const char16_t high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char16_t cp1252ToWide(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return high[byte - 0x80];
    return byte;
}

unsigned char wideToCp1252(char16_t c, bool* mapped) {
    if (mapped) *mapped = true;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    // 0x20AC sits at index 0 and gives 0x80. U+0081 is found too, but U+0080 is not in the table
    // and ends as '?'.
    for (int i = 0; i < 32; ++i)
        if (high[i] == c) return static_cast<unsigned char>(0x80 + i);
    if (mapped) *mapped = false;
    return '?';
}

std::u16string ansiToWide(const char* text, int length) {
    std::u16string out;
    if (!text || length <= 0) return out;
    out.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) out += cp1252ToWide(static_cast<unsigned char>(text[i]));
    return out;
}

std::string wideToAnsi(const char16_t* text, bool* lossless) {
    std::string out;
    bool all = true;
    // Null text gives an empty, lossless result; otherwise the first zero ends it.
    for (const char16_t* p = text; p && *p; ++p) {
        bool ok;
        out += static_cast<char>(wideToCp1252(*p, &ok));
        all = all && ok;
    }
    if (lossless) *lossless = all;
    return out;
}

}  // namespace qm::pdf
