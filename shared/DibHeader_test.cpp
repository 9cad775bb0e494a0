/*
 * Builds headers byte by byte in vectors and runs them through readDibHeader. One test takes a
 * table of mostly broken headers and compares the problem reported; the other reads well-formed
 * ones, and one with too many colours, and compares the fields derived from them. The limit on the
 * sides is 65535 throughout.
 */
#include "DibHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Stores the low 16 bits, low byte first, whatever the machine's own byte order. The caller must
// leave two bytes of room at `at`, since the index is not checked.
void put16(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A BITMAPINFOHEADER (header bytes long, the rest of the buffer zero).
std::vector<unsigned char> info(int32_t width, int32_t height, int bits, uint32_t compression = 0, uint32_t used = 0,
                                uint32_t header = 40, size_t size = 0) {
    // A size of 0 makes the buffer as long as the header. Headers under 36 bytes need a size of
    // their own, because the colour count is written at bytes 32 to 35 in any case.
    std::vector<unsigned char> b(size ? size : header, 0);
    put32(b, 0, header);
    // The cast keeps the bit pattern of a negative side, which the reader turns back into a signed
    // number.
    put32(b, 4, static_cast<uint32_t>(width));
    put32(b, 8, static_cast<uint32_t>(height));
    put16(b, 12, 1);
    put16(b, 14, static_cast<uint32_t>(bits));
    put32(b, 16, compression);
    put32(b, 32, used);
    return b;
}

using P = qm::DibProblem;

// Some cases sit right at a boundary: 51 bytes are one short of a 40-byte header with its three
// 4-byte masks, and 17 colours are one more than 4 bits can index. The case with no width and 2
// bits has two faults and must report the earlier check, and -70000 shows that the limit applies
// to the height without its sign.
TEST(DibHeader, MalformedHeadersAreNamedInTheOrderChecked) {
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        P problem;
    } cases[] = {
        {"plain 24-bit", info(3, 2, 24), P::kNone},
        {"eleven bytes", std::vector<unsigned char>(11, 0), P::kShort},
        {"header of 20 bytes", info(3, 2, 24, 0, 0, 20, 40), P::kHeaderSize},
        {"header of 0 bytes", info(3, 2, 24, 0, 0, 0, 40), P::kHeaderSize},
        {"header longer than the bytes", info(3, 2, 24, 0, 0, 40, 39), P::kShort},
        {"no width", info(0, 2, 24), P::kSize},
        {"negative width", info(-3, 2, 24), P::kSize},
        {"no height", info(3, 0, 24), P::kSize},
        {"height that cannot be negated", info(3, INT32_MIN, 24), P::kSize},
        {"width beyond the limit", info(0x7FFFFFFF, 2, 24), P::kSize},
        {"height beyond the limit", info(3, -70000, 24), P::kSize},
        {"size before bit count", info(0, 2, 2), P::kSize},
        {"2 bits", info(3, 2, 2), P::kBitCount},
        {"0 bits", info(3, 2, 0), P::kBitCount},
        {"64 bits", info(3, 2, 64), P::kBitCount},
        {"RLE8", info(3, 2, 8, 1), P::kCompression},
        {"bit fields on 8 bits", info(3, 2, 8, 3), P::kCompression},
        {"bit fields without their masks", info(3, 2, 16, 3, 0, 40, 51), P::kCompression},
        {"JPEG", info(3, 2, 24, 4), P::kCompression},
        {"17 colours on 4 bits", info(3, 2, 4, 0, 17), P::kPalette},
        {"257 colours on 24 bits", info(3, 2, 24, 0, 257), P::kPalette},
        {"2 colours on 1 bit", info(3, 2, 1, 0, 2), P::kNone},
        {"256 colours on 32 bits", info(3, 2, 32, 0, 256), P::kNone},
    };
    for (const auto& c : cases) {
        qm::DibHeader h;
        EXPECT_EQ(qm::readDibHeader(c.bytes.data(), c.bytes.size(), &h, 65535), c.problem) << c.name;
    }
    // The length alone would pass, so it is the null pointer that gives kShort.
    qm::DibHeader h;
    EXPECT_EQ(qm::readDibHeader(nullptr, 40, &h, 65535), P::kShort);
}

TEST(DibHeader, FieldsLayoutAndTable) {
    qm::DibHeader h;
    // Bottom-up and top-down; rows padded to four bytes.
    std::vector<unsigned char> b = info(3, -2, 24);
    // The same h serves every read in this test; readDibHeader resets it first, so no field
    // carries over from the header before.
    ASSERT_EQ(qm::readDibHeader(b.data(), b.size(), &h, 65535), P::kNone);
    EXPECT_EQ(h.width, 3);
    EXPECT_EQ(h.height, 2);
    EXPECT_TRUE(h.topDown);
    EXPECT_EQ(h.planes, 1);
    // 3 pixels of 24 bits fill 9 bytes, padded to 12.
    EXPECT_EQ(h.stride, 12u);
    EXPECT_EQ(h.colorTable, 40u);
    // Above 8 bits a colour count of 0 means no table, not a full one.
    EXPECT_EQ(h.tableEntries, 0u);

    // Palettes: 2^bits when the header says 0, else its count; a count
    // beyond the depth is reported with every field read.
    b = info(33, 1, 1);
    ASSERT_EQ(qm::readDibHeader(b.data(), b.size(), &h, 65535), P::kNone);
    EXPECT_EQ(h.tableEntries, 2u);
    // 33 one-bit pixels need one bit more than a 4-byte unit holds, so the row takes two units.
    EXPECT_EQ(h.stride, 8u);
    b = info(5, 1, 8, 0, 3);
    ASSERT_EQ(qm::readDibHeader(b.data(), b.size(), &h, 65535), P::kNone);
    EXPECT_EQ(h.tableEntries, 3u);
    b = info(5, 1, 4, 0, 17);
    // The stride is computed before the palette is judged, so it can be checked here too: 5 pixels
    // of 4 bits are 20 bits, one 4-byte unit.
    ASSERT_EQ(qm::readDibHeader(b.data(), b.size(), &h, 65535), P::kPalette);
    EXPECT_EQ(h.tableEntries, 17u);
    EXPECT_EQ(h.colorsUsed, 17u);
    EXPECT_EQ(h.stride, 4u);

    // 16 bits without compression: 5-5-5 masks.
    b = info(2, 2, 16);
    ASSERT_EQ(qm::readDibHeader(b.data(), b.size(), &h, 65535), P::kNone);
    EXPECT_EQ(h.masks[0], 0x7C00u);
    EXPECT_EQ(h.masks[1], 0x03E0u);
    EXPECT_EQ(h.masks[2], 0x001Fu);

    // Bit fields after a plain header: the table begins after the masks.
    b = info(2, 2, 16, 3, 0, 40, 52);
    // The 52 bytes end right after the third mask. These 5-6-5 masks differ from the 5-5-5 ones
    // above, so falling back to those would show.
    put32(b, 40, 0xF800);
    put32(b, 44, 0x07E0);
    put32(b, 48, 0x001F);
    ASSERT_EQ(qm::readDibHeader(b.data(), b.size(), &h, 65535), P::kNone);
    EXPECT_EQ(h.masks[0], 0xF800u);
    EXPECT_EQ(h.colorTable, 52u);
    // In a V5 header the masks are its own fields.
    b = info(2, 2, 32, 3, 0, 124);
    put32(b, 40, 0xFF0000);
    put32(b, 44, 0xFF00);
    put32(b, 48, 0xFF);
    ASSERT_EQ(qm::readDibHeader(b.data(), b.size(), &h, 65535), P::kNone);
    EXPECT_EQ(h.masks[2], 0xFFu);
    // Not 136: masks inside the header do not push the table back.
    EXPECT_EQ(h.colorTable, 124u);

    // A core header: 16-bit sides, the height signed.
    std::vector<unsigned char> core(12, 0);
    // Built by hand because the sides are 16 bits wide here, which moves every field after the
    // first size.
    put32(core, 0, 12);
    put16(core, 4, 7);
    put16(core, 6, 0xFFFD);  // -3
    put16(core, 8, 1);
    put16(core, 10, 8);
    ASSERT_EQ(qm::readDibHeader(core.data(), core.size(), &h, 65535), P::kNone);
    EXPECT_TRUE(h.core);
    EXPECT_EQ(h.width, 7);
    EXPECT_EQ(h.height, 3);
    EXPECT_TRUE(h.topDown);
    EXPECT_EQ(h.colorTable, 12u);
    // A core header has no colour count, so it stays 0 and the table takes the full 2^8 entries.
    EXPECT_EQ(h.tableEntries, 256u);
    // 7 pixels of 8 bits, padded from 7 bytes to 8.
    EXPECT_EQ(h.stride, 8u);
}

}  // namespace
