// The program's copy of a scanner's bitmap: what it takes and what it refuses.
#include "Dib.h"
#include "testing/ScanImages.h"

#include <gtest/gtest.h>

using qm::scan::testing::makeScanDib;

namespace {

// The expected strides are the row bytes rounded up to 4: 33 pixels of 1 bit need 5 bytes and take
// 8, 7 pixels of 4 bits fill 4 exactly, 5 pixels of 24 bits need 15 and take 16.
TEST(ScanDib, TakesTheFourDepthsWithTheirTablesAndPaddedRows) {
    struct Case {
        int w, h, bits;
        size_t stride;
        DWORD entries;
    } cases[] = {{33, 5, 1, 8, 2}, {7, 3, 4, 4, 16}, {5, 2, 8, 8, 256}, {5, 2, 24, 16, 0}};
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = makeScanDib(c.w, c.h, c.bits);
        CDIB dib;
        std::string problem;
        ASSERT_TRUE(dib.createFromBytes(bytes.data(), bytes.size(), &problem)) << c.bits << ": " << problem;
        EXPECT_EQ(dib.width(), c.w);
        EXPECT_EQ(dib.height(), c.h);
        EXPECT_EQ(dib.stride(), c.stride) << c.bits << " bits";
        EXPECT_EQ(dib.info()->bmiHeader.biClrUsed, c.entries);
        // The rows are the last bytes of the block, so their start is counted back from its end,
        // whatever the size of the table.
        size_t pixelsAt = bytes.size() - c.stride * c.h;
        EXPECT_EQ(0, std::memcmp(dib.bits(), bytes.data() + pixelsAt, c.stride * c.h));
    }
}

TEST(ScanDib, AShortColourTableIsCompletedWithBlack) {
    std::vector<unsigned char> bytes = makeScanDib(4, 4, 8);
    // Only the four used colours given: the rows follow at once.
    auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(bytes.data());
    bih->biClrUsed = 4;
    // This keeps 40 bytes of header and 4 table entries of 4 bytes; the 16 bytes added next are
    // the 4 rows of 4 one-byte pixels.
    std::vector<unsigned char> shortTable(bytes.begin(), bytes.begin() + 40 + 16);
    shortTable.insert(shortTable.end(), bytes.end() - 16, bytes.end());
    CDIB dib;
    ASSERT_TRUE(dib.createFromBytes(shortTable.data(), shortTable.size()));
    EXPECT_EQ(dib.info()->bmiHeader.biClrUsed, 256u);
    EXPECT_EQ(dib.info()->bmiColors[255].rgbRed, 0);
    EXPECT_EQ(dib.info()->bmiColors[1].rgbRed, qm::scan::testing::quadrantColour(8, 1).r);
}

// The exact reason is compared, so the order of the checks counts too. The 32-bit block also has
// rows that are too short, 24 bytes where 32 are needed, yet the depth is named because it is
// checked before the length.
TEST(ScanDib, RefusesWhatItCannotDraw) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* problem;
    };
    std::vector<unsigned char> rle = makeScanDib(8, 8, 8, BI_RLE8);
    std::vector<unsigned char> deep = makeScanDib(8, 8, 24);
    reinterpret_cast<BITMAPINFOHEADER*>(deep.data())->biBitCount = 32;
    std::vector<unsigned char> cut = makeScanDib(100, 100, 24);
    // One missing byte is enough, as the length must cover the header, the table and every row in
    // full.
    cut.resize(cut.size() - 1);
    std::vector<unsigned char> topDown = makeScanDib(8, 8, 24);
    reinterpret_cast<BITMAPINFOHEADER*>(topDown.data())->biHeight = -8;
    std::vector<unsigned char> none(10, 0);
    Case cases[] = {
        {"run-length", rle, "a compressed image"},
        {"32 bits", deep, "an image of other than 1, 4, 8 or 24 bits a pixel"},
        {"rows cut short", cut, "the image's rows are cut short"},
        {"top-down", topDown, "a top-down image"},
        {"no header", none, "not a device-independent bitmap"},
    };
    for (const Case& c : cases) {
        CDIB dib;
        std::string problem;
        EXPECT_FALSE(dib.createFromBytes(c.bytes.data(), c.bytes.size(), &problem)) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
    }
}

}  // namespace
