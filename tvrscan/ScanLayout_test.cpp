// The placement table and the page-size list of the scanning program.
#include "ScanLayout.h"

#include <gtest/gtest.h>

using qm::scan::Placement;
using qm::scan::placeImage;

namespace {

// One row of the table: an image of w x h on a page of W x H, the two options, and the expected x,
// y, width and height in that order.
struct Case {
    const char* what;
    int w, h, W, H;
    bool fit, center;
    Placement expected;
};

// The expected values follow from scaling first and centring afterwards. In the first row 2000 x
// 1000 is halved to 1000 x 500, which leaves (1400 - 500) / 2 = 450 above it.
TEST(ScanPlacement, TableOfFitAndCentreRules) {
    const Case cases[] = {
        {"wider than the page, fit and centre", 2000, 1000, 1000, 1400, true, true, {0, 450, 1000, 500}},
        {"smaller in both, width reaches the edge", 500, 400, 1000, 1400, true, true, {0, 300, 1000, 800}},
        {"smaller in both, not centred", 500, 400, 1000, 1400, true, false, {0, 0, 1000, 800}},
        {"the page's own size is unchanged", 1000, 1400, 1000, 1400, true, true, {0, 0, 1000, 1400}},
        {"fit off, centre on: own size", 300, 200, 1000, 1400, false, true, {350, 600, 300, 200}},
        {"fit off, centre off", 300, 200, 1000, 1400, false, false, {0, 0, 300, 200}},
        {"fit off, larger than the page: cut at the right and bottom", 3000, 2000, 1000, 1400, false, true,
         {0, 0, 3000, 2000}},
        // The margin rule alone would make this 1000 x 1429, taller than the page.
        {"smaller, narrow margin on the short side", 700, 1000, 1000, 1400, true, true, {10, 0, 980, 1400}},
        {"taller than the page only", 800, 2800, 1000, 1400, true, true, {300, 0, 400, 1400}},
        {"larger in both, height decides", 2000, 5600, 1000, 1400, true, true, {250, 0, 500, 1400}},
        {"fits in width, equals the page in height: not enlarged", 600, 1400, 1000, 1400, true, true, {200, 0, 600, 1400}},
        {"one pixel", 1, 1, 1000, 1400, true, true, {0, 200, 1000, 1000}},
    };
    for (const Case& c : cases) {
        Placement p = placeImage(c.w, c.h, c.W, c.H, c.fit, c.center);
        EXPECT_EQ(p.x, c.expected.x) << c.what;
        EXPECT_EQ(p.y, c.expected.y) << c.what;
        EXPECT_EQ(p.width, c.expected.width) << c.what;
        EXPECT_EQ(p.height, c.expected.height) << c.what;
        // With fit on, a result may not be larger than the page. With fit off it may, as the 3000
        // x 2000 row shows, so the limit is not tested there.
        if (c.fit) {
            EXPECT_LE(p.width, c.W) << c.what;
            EXPECT_LE(p.height, c.H) << c.what;
        }
    }
}

TEST(ScanPlacement, ScalingRoundsToTheNearestLikeMulDiv) {
    EXPECT_EQ(qm::scan::mulDiv(333, 1000, 999), 333);
    EXPECT_EQ(qm::scan::mulDiv(1, 3, 2), 2);    // 1.5 rounds up
    EXPECT_EQ(qm::scan::mulDiv(-1, 3, 2), -2);  // and away from zero
    EXPECT_EQ(qm::scan::mulDiv(5, 5, 0), -1);
    // The product is 2 to the power of 33, which 32 bits cannot hold.
    EXPECT_EQ(qm::scan::mulDiv(0x40000000, 8, 1), -1);
    // 1240 x 1754 on A4 at 96 dpi (794 x 1123): the width reaches the edge.
    Placement p = placeImage(1240, 1754, 794, 1123, true, true);
    EXPECT_EQ(p.width, 794);
    // 1754 * 794 / 1240 is 1123.1 and rounds to 1123, exactly the height of the page, so the image
    // still fits at full width.
    EXPECT_EQ(p.height, qm::scan::mulDiv(1754, 794, 1240));
}

TEST(ScanPageSizes, FiftyOneNamesInTheDialogOrder) {
    const auto& names = qm::scan::pageSizeNames();
    ASSERT_EQ(names.size(), 51u);
    EXPECT_EQ(names.front(), "4A");
    EXPECT_EQ(names[6], "A4");
    // The order of these two matters to the options dialog, whose prefix search for "C7" stops at
    // the first name that begins with it.
    EXPECT_EQ(names[41], "C7/6");
    EXPECT_EQ(names[42], "C7");
    EXPECT_EQ(names[44], "A3 extra");
    EXPECT_EQ(names.back(), "Tabloid");
}

}  // namespace
