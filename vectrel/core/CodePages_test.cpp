#include "CodePages.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <set>
#include <string>
#include <tuple>

namespace qm::vectrel {

namespace {

// What the C library's iconv makes of one byte of a code page: the UTF-16
// unit, or -1 when the code page has no character there.
int iconvByte(int codePage, unsigned char byte) {
    iconv_t cd = iconv_open("UTF-16LE", ("CP" + std::to_string(codePage)).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    // 1255 and 1258 hold a letter back for a combining mark that may follow.
    if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || sizeof out - ol != 2) return -1;
    return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
}

const int kCodePages[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

TEST(CodePages, TheTableIsWhatTheCLibrarysIconvSaysOfEveryByte) {
    size_t n;
    const CodePageEntry* table = codePageTable(&n);
    EXPECT_EQ(n, 1170u);
    std::set<std::tuple<int, int, int>> inTable;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) EXPECT_LE(table[i - 1].unicode, table[i].unicode) << "sorted by character at " << i;
        inTable.insert({table[i].codePage, table[i].byte, table[i].unicode});
    }
    EXPECT_EQ(inTable.size(), n) << "no entry twice";
    size_t mapped = 0;
    for (int cp : kCodePages)
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            int u = iconvByte(cp, static_cast<unsigned char>(byte));
            ASSERT_NE(u, -2) << "iconv knows no CP" << cp;
            if (u < 0) continue;
            ++mapped;
            EXPECT_TRUE(inTable.count({cp, byte, u})) << "CP" << cp << " byte " << byte << " U+" << std::hex << u;
        }
    EXPECT_EQ(mapped, n) << "every byte iconv maps is in the table, and nothing else";
}

TEST(CodePages, LookupPrefersTheAnsiCodePage) {
    const struct {
        uint16_t unicode;
        bool found;
        int byte, codePage;
    } cases[] = {
        {0x20AC, true, 0x80, 1252},  // the euro is in every code page; 1252 wins
        {0x2026, true, 0x85, 1252},
        {0x03B1, true, 0xE1, 1253},  // Greek alpha only in 1253
        {0x0391, true, 0xC1, 1253},
        {0x0416, true, 0xC6, 1251},  // Cyrillic Zhe
        {0x05D0, true, 0xE0, 1255},  // Hebrew alef
        {0x0E01, true, 0xA1, 874},   // Thai ko kai
        {0x0152, true, 0x8C, 1252},  // OE: 1252 among others
        {0x0102, true, 0xC3, 1250},  // A breve: 1250 before 1258
        {0x4E00, false, 0, 0},       // CJK: in none of them
        {0x00E9, true, 0xE9, 1252},  // below 256 the table still knows it
    };
    for (const auto& c : cases) {
        uint8_t byte = 0;
        int cp = 0;
        EXPECT_EQ(codePageFor(c.unicode, &byte, &cp), c.found) << std::hex << c.unicode;
        if (!c.found) continue;
        EXPECT_EQ(byte, c.byte) << std::hex << c.unicode;
        EXPECT_EQ(cp, c.codePage) << std::hex << c.unicode;
    }
}

}  // namespace

}  // namespace qm::vectrel
