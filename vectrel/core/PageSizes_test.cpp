/*
 * Checks the page size table, the rounding and the device answers as one chain: a name gives a
 * row, the row's micrometres give points, and the points give millimetres or pixels. Expected
 * values are whole numbers, so each check covers the conversion and its rounding together. The
 * lookups for A4 and Letter in the last test are used without a null check and rely on those rows
 * being in the table.
 */
#include "PageSizes.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::vectrel {

namespace {

TEST(PageSizes, NamesMatchWithoutRegardToCaseAndTheFirstRowWins) {
    const struct {
        const char* name;
        long width, height;  // whole points, as a page gets them
    } cases[] = {
        {"A4", 595, 842},     {"a4", 595, 842},      {"Letter", 612, 791},   {"LETTER", 612, 791},
        {"4A", 4768, 6741},   {"A10", 74, 105},      {"C7/6", 230, 459},     {"a3 EXTRA", 914, 1262},
        {"Ledger", 791, 1225}, {"Tabloid", 791, 1225}, {"DL", 312, 624},      {"SRA4", 638, 907},
    };
    for (const auto& c : cases) {
        const PageSize* size = findPageSize(c.name);
        ASSERT_NE(size, nullptr) << c.name;
        // Letter is stored as 279 mm high, which comes to 790.87 points; hence 791 in the cases.
        EXPECT_EQ(nearestInt(micrometresToPoints(size->width)), c.width) << c.name;
        EXPECT_EQ(nearestInt(micrometresToPoints(size->height)), c.height) << c.name;
    }
    // Near misses: a trailing space, a longer name, a bare prefix and the empty string must each
    // fail, since a match needs both names to end at the same place.
    for (const char* name : {"A11", "", "A4 ", "Letter2", "B"}) EXPECT_EQ(findPageSize(name), nullptr) << name;
    EXPECT_EQ(findPageSize(nullptr), nullptr);
    int count = 0;
    const PageSize* all = pageSizes(&count);
    EXPECT_EQ(count, 51);
    EXPECT_EQ(std::string(all[49].name), "Ledger");
    EXPECT_EQ(std::string(all[50].name), "Tabloid");
}

TEST(PageSizes, NearestGoesAwayFromZeroAtHalves) {
    EXPECT_EQ(nearestInt(2.5), 3);
    EXPECT_EQ(nearestInt(-2.5), -3);
    EXPECT_EQ(nearestInt(595.28), 595);
    EXPECT_EQ(nearestInt(841.89), 842);
    // -0.4 becomes -0.9 before the cast, which cuts it to 0.
    EXPECT_EQ(nearestInt(-0.4), 0);
}

TEST(PageSizes, DeviceCapsOfAPage) {
    const PageSize* a4 = findPageSize("A4");
    const PageSize* letter = findPageSize("Letter");
    double a4w = micrometresToPoints(a4->width), a4h = micrometresToPoints(a4->height);
    double lw = micrometresToPoints(letter->width), lh = micrometresToPoints(letter->height);
    // Rows with 96 by 120 dpi show which axis an index uses: the height of 297 mm gives 1403
    // pixels at 120.
    const struct {
        int index;
        double w, h;
        int dpiX, dpiY;
        int answer;
    } cases[] = {
        {6, a4w, a4h, 96, 96, 297},   {4, lw, lh, 96, 96, 216},     {4, a4w, a4h, 96, 96, 210},
        {8, a4w, a4h, 96, 96, 794},   {110, a4w, a4h, 96, 96, 794}, {10, a4w, a4h, 96, 120, 1403},
        {111, a4w, a4h, 96, 96, 1123}, {88, a4w, a4h, 96, 120, 96},  {90, a4w, a4h, 96, 120, 120},
        {112, a4w, a4h, 96, 96, 0},   {113, a4w, a4h, 96, 96, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1 so that an expected 0 proves the answer was written.
        int answer = -1;
        EXPECT_TRUE(deviceCapsForPage(c.index, c.w, c.h, c.dpiX, c.dpiY, &answer)) << c.index;
        EXPECT_EQ(answer, c.answer) << c.index;
    }
    int answer = 7;
    EXPECT_FALSE(deviceCapsForPage(12, a4w, a4h, 96, 96, &answer));  // BITSPIXEL
    EXPECT_EQ(answer, 7);
}

}  // namespace

}  // namespace qm::vectrel
