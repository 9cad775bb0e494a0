/*
 * Tests the record checks and point readers on small records built in memory from 32-bit words.
 * Most tests are tables: each row has a name, a record and the expected answer, and a loop at the
 * end runs the function and prints the row's name on a mismatch. Rows often come in pairs that
 * differ in one word, so a failure points at the field concerned. Nothing is drawn, and no
 * metafile is opened.
 */
#include "EmfRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace qm::vectrel {

namespace {

// The one clip mode with which recordIsSafeToPlay accepts an empty region.
const uint32_t kRgnCopy = 5;

// Builds a record from its type and the words that follow the size field, so the first word lands
// at offset 8. The size is normally worked out: four words give 8 + 16 = 24. A given `size`
// changes only what the field says, not the bytes produced, which is how a record can state a
// false length.
std::vector<unsigned char> record(uint32_t type, std::initializer_list<uint32_t> words, long size = -1) {
    std::vector<unsigned char> r;
    // Writes the low byte first whatever the host's byte order, matching what emrU32 reads.
    auto put = [&r](uint32_t v) {
        for (int i = 0; i < 4; ++i) r.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(type);
    put(size < 0 ? static_cast<uint32_t>(8 + 4 * words.size()) : static_cast<uint32_t>(size));
    for (uint32_t w : words) put(w);
    return r;
}

// Gives a float's bit pattern as a word for the record, the reverse of emrF32. Passing the float
// directly would convert its value instead.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Several rows sit right at a boundary. The polyline record is 44 bytes long and holds two points
// exactly, so a count of 3 asks for 52. The overflow rows use counts whose product or sum would
// look small in 32 bits. An unknown type is expected to pass, since only its size field can be
// judged.
TEST(EmfRecords, CountsPastTheRecordSizeAreRefused) {
    const struct {
        const char* name;
        std::vector<unsigned char> r;
        size_t available;  // 0: the record's own size
        bool wellFormed;
    } cases[] = {
        {"shorter than a record", record(kEmrRectangle, {}, 4), 0, false},
        {"size past the metafile", record(kEmrRectangle, {1, 2, 3, 4}), 20, false},
        {"rectangle", record(kEmrRectangle, {1, 2, 3, 4}), 0, true},
        {"rectangle short", record(kEmrRectangle, {1, 2, 3}), 0, false},
        {"polyline fits", record(kEmrPolyline, {0, 0, 0, 0, 2, 1, 1, 2, 2}), 0, true},
        {"polyline counts too many", record(kEmrPolyline, {0, 0, 0, 0, 3, 1, 1, 2, 2}), 0, false},
        {"polyline count overflows", record(kEmrPolyline, {0, 0, 0, 0, 0x20000000, 1, 1}), 0, false},
        {"polyline16 fits", record(kEmrPolyline16, {0, 0, 0, 0, 2, 0x00010001, 0x00020002}), 0, true},
        {"polypolygon fits", record(kEmrPolyPolygon, {0, 0, 0, 0, 1, 2, 2, 1, 1, 2, 2}), 0, true},
        {"polypolygon counts beyond points", record(kEmrPolyPolygon, {0, 0, 0, 0, 2, 2, 2, 1, 1, 1, 2, 2}), 0, false},
        {"polypolygon counts overflow", record(kEmrPolyPolygon, {0, 0, 0, 0, 2, 2, 0xFFFFFFFF, 3, 1, 1, 2, 2}), 0,
         false},
        {"polydraw types past the end", record(kEmrPolyDraw, {0, 0, 0, 0, 2, 1, 1, 2, 2}), 0, false},
        {"comment fits", record(kEmrGdiComment, {1, 23}), 0, true},
        {"comment data past the end", record(kEmrGdiComment, {9, 23}), 0, false},
        {"header too short", record(kEmrHeader, {0, 0, 0, 0}), 0, false},
        {"region count past its data",
         record(kEmrExtSelectClipRgn, {48, kRgnCopy, 32, 1, 2, 32, 0, 0, 9, 9, 0, 0, 9, 9}), 0, false},
        {"region", record(kEmrExtSelectClipRgn, {48, kRgnCopy, 32, 1, 1, 16, 0, 0, 9, 9, 0, 0, 9, 9}), 0, true},
        {"no region", record(kEmrExtSelectClipRgn, {0, kRgnCopy}), 0, true},
        {"text string past the end",
         record(kEmrExtTextOutW, {0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 76, 0, 0, 0, 0, 0, 0, 0x00410041}), 0, false},
        {"text",
         record(kEmrExtTextOutW, {0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 76, 0, 0, 0, 0, 0, 0, 0x00410041}), 0, true},
        {"text advances past the end",
         record(kEmrExtTextOutW, {0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 76, 0, 0, 0, 0, 0, 80, 0x00410041}), 0, false},
        {"bitmap bits past the end", record(kEmrStretchDIBits, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80, 40, 0, 0}), 0,
         false},
        {"pen style entries past the end", record(kEmrExtCreatePen, {1, 0, 0, 0, 0, 7, 1, 0, 0, 0, 2, 1}), 0, false},
        {"unknown type", record(200, {1, 2, 3}), 0, true},
    };
    for (const auto& c : cases) {
        // Only the row that cuts the metafile short gives a number here: 20 bytes available for a
        // record that states 24.
        size_t available = c.available ? c.available : c.r.size();
        EXPECT_EQ(recordIsWellFormed(c.r.data(), available), c.wellFormed) << c.name;
    }
    // With seven bytes the size field is incomplete, so the answer has to come before it is read.
    EXPECT_FALSE(recordIsWellFormed(record(kEmrRectangle, {1, 2, 3, 4}).data(), 7));
}

TEST(EmfRecords, PointListsAreWidenedWithTheirSigns) {
    // The low half of each word is x and the high half is y. 0xFFFF0005 is therefore (5, -1), and
    // 0x8000FFFF is (-1, -32768), the lowest 16-bit value.
    std::vector<unsigned char> r = record(kEmrPolyline16, {0, 0, 0, 0, 2, 0xFFFF0005, 0x8000FFFF});
    std::vector<EmfPoint> p = recordPoints(r.data());
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].x, 5);
    EXPECT_EQ(p[0].y, -1);
    EXPECT_EQ(p[1].x, -1);
    EXPECT_EQ(p[1].y, -32768);
    // Two polygons share three points, split 1 and 2. The points start at offset 40, after both
    // counts; reading them from 32 would return the counts as coordinates.
    r = record(kEmrPolyPolygon16, {0, 0, 0, 0, 2, 3, 1, 2, 0x00010001, 0x00020002, 0xFFFDFFFD});
    std::vector<uint32_t> counts;
    // `p` still holds the two polyline points, so the size of 3 expected below also shows that the
    // outputs are cleared first.
    recordPolyPoints(r.data(), &counts, &p);
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].x, -3);
    // A rectangle's type lies in neither range of point records, so its fields are not taken for a
    // count.
    EXPECT_TRUE(recordPoints(record(kEmrRectangle, {1, 2, 3, 4}).data()).empty());
}

// Each row pairs a record with the matrix it is drawn through, because the same record can pass
// under one and fail under another: the 10 by 10 ellipse passes unscaled and fails when shrunk.
// The text colour row has every bit set and still passes, as it holds no coordinate.
TEST(EmfRecords, OnlyWhatGdiCanDrawReachesIt) {
    // The limit is 2^27 - 1, so one value lies a factor of two above it and the other a factor of
    // two below.
    const uint32_t big = 1u << 28, fits = 1u << 26;
    // The negative value is stored as an unsigned word, and emrI32 turns it back into -2^28.
    const uint32_t minus = static_cast<uint32_t>(-static_cast<int32_t>(big));
    // Growing by 16 takes 2^26 to 2^30, past the limit. Shrinking takes a side of 10 to 1 pixel,
    // under the two an arc needs.
    Matrix identity, grow{16, 0, 0, 16, 0, 0}, shrink{0.1, 0, 0, 0.1, 0, 0};
    const struct {
        const char* name;
        std::vector<unsigned char> r;
        Matrix m;
        bool fits;
    } cases[] = {
        {"rectangle", record(kEmrRectangle, {0, 0, fits, fits}), identity, true},
        {"rectangle past 28 bits", record(kEmrRectangle, {0, minus, 10, 10}), identity, false},
        {"rectangle grown past them", record(kEmrRectangle, {0, 0, fits, 10}), grow, false},
        {"polyline", record(kEmrPolyline, {0, 0, 0, 0, 2, 0, 0, fits, 1}), identity, true},
        {"polyline far point", record(kEmrPolyline, {0, 0, 0, 0, 2, 0, 0, big, 1}), identity, false},
        {"ellipse", record(kEmrEllipse, {0, 0, 10, 10}), identity, true},
        {"ellipse under two pixels", record(kEmrEllipse, {0, 0, 10, 10}), shrink, false},
        {"arc without width", record(kEmrArc, {5, 0, 5, 10, 0, 0, 9, 9}), identity, false},
        {"angle arc", record(kEmrAngleArc, {100, 100, 50, bits(10), bits(90)}), identity, true},
        {"angle arc sweeping forever", record(kEmrAngleArc, {100, 100, 50, bits(10), bits(1e9f)}), identity, false},
        {"angle arc not a number", record(kEmrAngleArc, {100, 100, 50, bits(NAN), bits(90)}), identity, false},
        {"transformation", record(kEmrSetWorldTransform, {bits(2), 0, 0, bits(2), bits(5), 0}), identity, true},
        {"transformation infinite",
         record(kEmrModifyWorldTransform, {bits(INFINITY), 0, 0, bits(1), 0, 0, 2}), identity, false},
        {"window origin far away", record(kEmrSetWindowOrgEx, {big, 0}), identity, false},
        {"pen too wide", record(kEmrExtCreatePen, {1, 0, 0, 0, 0, 0x10000, big, 0, 0, 0, 0}), identity, false},
        {"region rectangle far away",
         record(kEmrExtSelectClipRgn, {48, kRgnCopy, 32, 1, 1, 16, 0, 0, 9, big, 0, 0, 9, big}), identity, false},
        {"round rectangle with tiny corners", record(kEmrRoundRect, {0, 0, 100, 100, 1, 1}), identity, false},
        {"round rectangle with square corners", record(kEmrRoundRect, {0, 0, 100, 100, 0, 0}), identity, true},
        {"state record", record(kEmrSetTextColor, {0xFFFFFFFF}), grow, true},
    };
    for (const auto& c : cases) {
        // A fatal assertion, because recordFitsDevice follows the counts without measuring them; a
        // badly built row must stop the test before that call could read past its vector.
        ASSERT_TRUE(recordIsWellFormed(c.r.data(), c.r.size())) << c.name;
        EXPECT_EQ(recordFitsDevice(c.r.data(), c.m), c.fits) << c.name;
    }
}

// Covers table indices, regions, restore levels, bitmaps and gradients, mostly as an accepted
// record beside a refused one. The restore rows hold -1, which is accepted, and the lowest 32-bit
// integer, which is not.
TEST(EmfRecords, OnlyRecordsGdisOwnPlaybackCanTakeGoToIt) {
    // A 2 by 2 24-bit DIB after a StretchDIBits head, its header at 80, bits at 120.
    auto stretch = [](uint32_t width, uint32_t bitsSize) {
        // The first 18 words end at byte 80, and ten header words bring the bits to 120. A row of
        // two 24-bit pixels is 6 bytes padded to 8, so two rows fill the 16 bytes present. At a
        // width of 2000 they would need 12000, and the bitmap is refused.
        return record(kEmrStretchDIBits, {0, 0, 9, 9, 0, 0, 0, 0, 2, 2, 80, 40, 120, bitsSize, 0, 0xCC0020, 9, 9,
                                          40, width, 2, 0x180001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    };
    const uint32_t kStock = 0x80000000u;
    // With five handles, indices 1 to 4 are usable, so the rows with 4 and 5 stand on either side
    // of the upper end.
    const uint32_t handles = 5;
    const struct {
        const char* name;
        std::vector<unsigned char> r;
        bool safe;
    } cases[] = {
        {"select an object of the table", record(kEmrSelectObject, {4}), true},
        {"select past the table", record(kEmrSelectObject, {5}), false},
        {"select the metafile's own index", record(kEmrSelectObject, {0}), false},
        {"select a stock object", record(kEmrSelectObject, {kStock | 4}), true},
        {"create past the table", record(kEmrCreateBrushIndirect, {9, 0, 0, 0}), false},
        {"create in the table", record(kEmrCreateBrushIndirect, {1, 0, 0, 0}), true},
        {"delete index 0", record(kEmrDeleteObject, {0}), false},
        {"fill a region with a stock brush", record(kEmrFillRgn, {0, 0, 9, 9, 48, kStock | 1, 32, 1, 1, 16, 0, 0, 9, 9, 0, 0, 9, 9}), false},
        {"fill a region", record(kEmrFillRgn, {0, 0, 9, 9, 48, 1, 32, 1, 1, 16, 0, 0, 9, 9, 0, 0, 9, 9}), true},
        {"region counting past its data", record(kEmrFillRgn, {0, 0, 9, 9, 48, 1, 32, 1, 2, 16, 0, 0, 9, 9, 0, 0, 9, 9}), false},
        {"invert no region", record(kEmrInvertRgn, {0, 0, 9, 9, 0}), false},
        {"remove the clip", record(kEmrExtSelectClipRgn, {0, 5}), true},
        {"intersect with no region", record(kEmrExtSelectClipRgn, {0, 1}), false},
        {"clip mode unknown", record(kEmrExtSelectClipRgn, {0, 1359}), false},
        {"restore the last state", record(kEmrRestoreDC, {0xFFFFFFFFu}), true},
        {"restore far below", record(kEmrRestoreDC, {0x80000000u}), false},
        {"a whole DIB", stretch(2, 16), true},
        {"a DIB wider than its bits", stretch(2000, 16), false},
        {"colour space", record(kEmrCreateColorSpace, {1, 0, 0}), false},
        {"gradient", record(kEmrGradientFill, {0, 0, 9, 9, 2, 1, 0, 0, 0, 0, 0, 9, 9, 0, 0, 0, 1}), true},
        {"gradient past its vertices", record(kEmrGradientFill, {0, 0, 9, 9, 2, 1, 0, 0, 0, 0, 0, 9, 9, 0, 0, 0, 2}), false},
        {"gradient shorter than it says", record(kEmrGradientFill, {0, 0, 9, 9, 20, 1, 0}), false},
        {"drawing record", record(kEmrRectangle, {0, 0, 9, 9}), true},
    };
    // A mismatch is not fatal here, so the remaining rows still run.
    for (const auto& c : cases) EXPECT_EQ(recordIsSafeToPlay(c.r.data(), handles), c.safe) << c.name;
}

}  // namespace

}  // namespace qm::vectrel
