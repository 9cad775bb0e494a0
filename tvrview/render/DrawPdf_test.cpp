// The drawing target and its device on small pages: golden pixels for fill
// rules, line widths, dashes, nested clips, images, text, forms and page
// rotation, with pdftoppm as the judge where it draws the same.
#include "DrawPdf.h"
#include "testing/FakeFonts.h"
#include "testing/Render.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace qm::render;

namespace {

const Rgb white{255, 255, 255}, black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};

// The 200 x 200 page of `content` at `dpi` (72: one pixel per unit, y down
// from the page's top).
Bitmap draw(const std::string& content, const std::string& resources = "<< >>",
            const std::vector<std::string>& extra = {}, double dpi = 72) {
    TestDoc doc(contentDoc({content}, resources, extra));
    return drawPage(doc.get(), 0, dpi);
}

// Ink summed across column x (1 for a fully covered pixel).
double columnInk(const Bitmap& b, int x) {
    double ink = 0;
    for (int y = 0; y < b.height; ++y) ink += (255 - b.at(x, y).g) / 255.0;
    return ink;
}

const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
const std::string fontResources = "<< /Font << /F1 5 0 R >> >>";

// --- paths --------------------------------------------------------------------------

TEST(DrawPdf, FillRules) {
    const std::string square = "50 50 m 150 50 l 150 150 l 50 150 l h ";
    EXPECT_EQ(draw(square + "f").rgb, draw(square + "f*").rgb) << "one square fills alike under both rules";
    const std::string nested = square + "80 80 m 120 80 l 120 120 l 80 120 l h ";
    Bitmap nonZero = draw(nested + "f"), evenOdd = draw(nested + "f*");
    EXPECT_EQ(nonZero.at(100, 100), black);
    EXPECT_EQ(evenOdd.at(100, 100), white) << "even-odd leaves the inner square empty";
    EXPECT_EQ(evenOdd.at(60, 60), black);
    EXPECT_EQ(draw(nested + "B*").at(100, 100), white);
    // Two vertices are no area; a stray l starts its path at its own point.
    EXPECT_EQ(draw("10 10 m 190 190 l f").inked(), 0);
    EXPECT_EQ(draw("100 100 l 150 100 l 150 150 l f").inked(0, 0, 100, 200), 0);
}

TEST(DrawPdf, LineWidthsScaleWithTheMatrixAndZeroIsOnePixel) {
    struct Case {
        std::string content;
        double dpi;
        double ink;  // across one column
    };
    const Case cases[] = {
        {"0 w 0 100.5 m 200 100.5 l S", 72, 1},
        {"0 w 0 100.5 m 200 100.5 l S", 288, 1},
        {"0 w 10 0 0 10 0 0 cm 0 10.05 m 20 10.05 l S", 144, 1},
        {"10 w 0 100 m 200 100 l S", 72, 10},
        {"10 w 0 100 m 200 100 l S", 144, 20},
        {"2 0 0 2 0 0 cm 3 w 0 50 m 100 50 l S", 72, 6},
        // Dashed lines are one device pixel wide whatever their width.
        {"5 w [20 10] 0 d 0 100.5 m 200 100.5 l S", 72, 1},
        {"5 w [20 10] 0 d 0 100.5 m 200 100.5 l S", 144, 1},
    };
    for (const Case& c : cases) {
        Bitmap b = draw(c.content, "<< >>", {}, c.dpi);
        EXPECT_NEAR(columnInk(b, b.width / 20), c.ink, 0.15) << c.content << " at " << c.dpi << " dpi";
    }
}

TEST(DrawPdf, DashesFollowTheArrayAndThePhase) {
    // Along a horizontal line: which units are inked.
    auto pattern = [](const std::string& dash) {
        Bitmap b = draw(dash + " d 0 100.5 m 60 100.5 l S");
        std::string p;
        for (int x = 0; x < 60; ++x) p += b.at(x, 99).g < 128 ? '#' : '.';
        return p;
    };
    EXPECT_EQ(pattern("[10 5] 0"), "##########.....##########.....##########.....##########.....");
    EXPECT_EQ(pattern("[10 5] 5"), "#####.....##########.....##########.....##########.....#####");
    EXPECT_EQ(pattern("[6] 0"), "######......######......######......######......######......");
    EXPECT_EQ(pattern("[] 0"), std::string(60, '#'));
    // Patterns that cannot be cut draw the line whole rather than hang.
    EXPECT_EQ(pattern("[0 0] 0"), std::string(60, '#'));
    EXPECT_EQ(pattern("[-4 2] 0"), std::string(60, '#'));
}

// --- clips ---------------------------------------------------------------------------

TEST(DrawPdf, ClipsIntersectAndQRestoresTheOneBefore) {
    // Clip A: x 0..100; clip B: y 0..100 (the page's lower half, device rows
    // 100..199). Each test fills the whole page.
    const std::string fillAll = "0 0 200 200 re f ";
    Bitmap inner = draw("q 0 0 100 200 re W n q 0 0 200 100 re W n " + fillAll + "Q Q");
    EXPECT_EQ(inner.at(50, 150), black) << "inside A and B";
    EXPECT_EQ(inner.at(150, 150), white) << "inside B, outside A: a nested clip stays within the outer one";
    EXPECT_EQ(inner.at(50, 50), white) << "inside A, outside B";
    Bitmap back = draw("q 0 0 100 200 re W n q 0 0 200 100 re W n Q " + fillAll + "Q");
    EXPECT_EQ(back.at(50, 50), black) << "after the inner Q, clip A again";
    EXPECT_EQ(back.at(150, 150), white);
    Bitmap none = draw("q 0 0 100 200 re W n Q " + fillAll);
    EXPECT_EQ(none.at(150, 150), black) << "after the outer Q, no clip";
    Bitmap twice = draw("q 0 0 100 200 re W n 0 0 200 100 re W n " + fillAll + "Q");
    EXPECT_EQ(twice.at(50, 150), black) << "a second clip at one level intersects the first";
    EXPECT_EQ(twice.at(150, 150), white);
    EXPECT_EQ(twice.at(50, 50), white);
    Bitmap afterPaint = draw("q 0 0 100 200 re W f 0 0 200 100 re W n 1 0 0 rg " + fillAll + "Q");
    EXPECT_EQ(afterPaint.at(50, 150), red) << "W with a fill clips too";
    EXPECT_EQ(afterPaint.at(150, 150), white);
    // A mask clip within a rectangle and a rectangle within a mask: both
    // are cut to each other, in either order.
    const std::string triangle = "0 200 m 200 200 l 0 0 l h W n ";
    for (const std::string& order : {"q " + triangle + "q 0 0 100 200 re W n ", "q 0 0 100 200 re W n q " + triangle}) {
        Bitmap b = draw(order + fillAll + "Q Q");
        EXPECT_EQ(b.at(20, 20), black) << order;
        EXPECT_EQ(b.at(150, 20), white) << order << ": in the triangle, outside the rectangle";
        EXPECT_EQ(b.at(80, 180), white) << order << ": in the rectangle, outside the triangle";
    }
    Bitmap masks = draw("q " + triangle + "q 200 200 m 200 0 l 0 200 l h W n " + fillAll + "Q Q");
    EXPECT_EQ(masks.at(100, 20), black) << "both triangles";
    EXPECT_EQ(masks.at(20, 100), white);
    EXPECT_EQ(masks.at(180, 100), white);
}

TEST(DrawPdf, MaskClipsFollowTheirPathAndRule) {
    // A triangle: its right angle at the top left of the page.
    Bitmap triangle = draw("0 200 m 200 200 l 0 0 l h W n 0 0 200 200 re f");
    EXPECT_EQ(triangle.at(20, 20), black);
    EXPECT_EQ(triangle.at(180, 180), white);
    const std::string rings = "20 20 m 180 20 l 180 180 l 20 180 l h 60 60 m 140 60 l 140 140 l 60 140 l h ";
    EXPECT_EQ(draw(rings + "W* n 0 0 200 200 re f").at(100, 100), white);
    EXPECT_EQ(draw(rings + "W n 0 0 200 200 re f").at(100, 100), black);
    // A rectangle turned on the device is no rectangle layer.
    Bitmap turned = draw("q 0.7071 0.7071 -0.7071 0.7071 100 0 cm 0 0 100 100 re W n Q 0 0 0 rg 0 0 200 200 re f");
    EXPECT_EQ(turned.at(100, 195), black);
    Bitmap turnedInside = draw("q 0.7071 0.7071 -0.7071 0.7071 100 0 cm 0 0 100 100 re W n 0 0 200 200 re f Q");
    EXPECT_EQ(turnedInside.at(100, 150), black);
    EXPECT_EQ(turnedInside.at(10, 190), white) << "outside the turned square, inside its bounding box";
}

// --- state -----------------------------------------------------------------------------

TEST(DrawPdf, UnbalancedQNeverPopsTheDeviceTransform) {
    Bitmap b = draw("Q Q Q 1 0 0 rg 0 0 20 20 re f q 2 0 0 2 0 0 cm Q 0 0 1 rg 180 180 20 20 re f");
    EXPECT_EQ(b.at(10, 190), red) << "the page's lower left";
    EXPECT_EQ(b.at(190, 10), blue) << "the scale went with its Q";
}

TEST(DrawPdf, HitProbeAndTheViewsOwnMarks) {
    TestDoc doc(contentDoc({"50 50 100 100 re f"}));
    Canvas canvas(200, 200);
    DrawPdf target(doc.get(), &canvas.gfx);
    target.drawPage(0, 1, 0, 0);
    canvas.gfx.setHitProbe(100, 100);
    const double grey[4] = {0.5, 0.5, 0.5, 1};
    canvas.gfx.strokeRect(10.5, 10.5, 189.5, 189.5, grey, 1);
    EXPECT_FALSE(canvas.gfx.hit()) << "a frame misses the page's middle";
    target.saveState();
    target.setFillRgb(1, 0, 0);
    target.moveTo(90, 90);
    target.lineTo(110, 90);
    target.lineTo(110, 110);
    target.fillPath(false);
    target.restoreState();
    EXPECT_TRUE(canvas.gfx.hit());
    canvas.gfx.drawLabel("12", 20, 20, 30);
    const Bitmap& b = canvas.take();
    EXPECT_EQ(b.at(10, 100).r, 128) << "the frame, one pixel wide";
    EXPECT_EQ(b.at(11, 100), white);
    EXPECT_GT(b.inked(15, 150, 60, 185), 20) << "the label";
    EXPECT_EQ(b.at(105, 108), red);
    canvas.gfx.reset();
    EXPECT_FALSE(canvas.gfx.hit());
}

// --- images --------------------------------------------------------------------------------

TEST(DrawPdf, ImagesComeOutTheRightWayUp) {
    // 2 x 2: red green / blue white, drawn over the square 50..150.
    const std::string image = streamObject("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                           "/BitsPerComponent 8",
                                           std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12));
    const std::string content = "q 100 0 0 100 50 50 cm /Im1 Do Q";
    TestDoc doc(contentDoc({content}, "<< /XObject << /Im1 5 0 R >> >>", {image}));
    Bitmap ours = drawPage(doc.get(), 0, 72);
    Bitmap theirs = pdftoppmBytes(doc.bytes, 72)[0];
    const struct {
        int x, y;
        Rgb colour;
    } points[] = {{55, 55, red}, {145, 55, green}, {55, 145, blue}, {145, 145, white}, {20, 20, white}};
    for (const auto& p : points) {
        EXPECT_EQ(ours.at(p.x, p.y), p.colour) << p.x << "," << p.y;
        EXPECT_EQ(theirs.at(p.x, p.y), p.colour) << "pdftoppm at " << p.x << "," << p.y;
    }
    // Turned by 90 degrees, mirrored and skewed, the image stands where its
    // whole matrix puts it, as pdftoppm draws it.
    for (const char* cm : {"0 100 -100 0 150 50", "-100 0 0 100 150 50", "100 0 0 -100 50 150", "100 0 50 100 20 50"}) {
        TestDoc turned(contentDoc({std::string("q ") + cm + " cm /Im1 Do Q"}, "<< /XObject << /Im1 5 0 R >> >>",
                                  {image}));
        Bitmap t = drawPage(turned.get(), 0, 72);
        Bitmap ref = pdftoppmBytes(turned.bytes, 72)[0];
        // Which of the four colours a pixel is nearest (ours is smoothed
        // between the pixels, pdftoppm's is not).
        auto nearest = [&](Rgb c) {
            const Rgb colours[] = {red, green, blue, white};
            int best = 0, bestDistance = 1 << 30;
            for (int i = 0; i < 4; ++i) {
                int d = std::abs(c.r - colours[i].r) + std::abs(c.g - colours[i].g) + std::abs(c.b - colours[i].b);
                if (d < bestDistance) best = i, bestDistance = d;
            }
            return best;
        };
        int compared = 0;
        for (int y = 5; y < 200; y += 10)
            for (int x = 5; x < 200; x += 10)
                if (ref.at(x, y) == red || ref.at(x, y) == green || ref.at(x, y) == blue) {
                    EXPECT_EQ(nearest(t.at(x, y)), nearest(ref.at(x, y))) << cm << " at " << x << "," << y;
                    ++compared;
                }
        EXPECT_GT(compared, 40) << cm;
    }
}

// --- text ---------------------------------------------------------------------------------

TEST(DrawPdf, TextIsDrawnInTheFillColour) {
    FakeFonts fonts;
    Bitmap b = draw("BT /F1 40 Tf 1 0 0 rg 10 120 Td (Hello) Tj 0 0 1 rg 0 -80 Td (Hello) Tj ET", fontResources,
                    {helvetica});
    int redInk = 0, blueInk = 0, other = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            Rgb c = b.at(x, y);
            if (c == white) continue;
            bool reddish = c.r == 255 && c.g == c.b, bluish = c.b == 255 && c.r == c.g;
            if (reddish && y < 100) ++redInk;
            else if (bluish && y >= 100) ++blueInk;
            else ++other;
        }
    EXPECT_GT(redInk, 300);
    EXPECT_GT(blueInk, 300);
    EXPECT_EQ(other, 0);
    // Against pdftoppm: the same words in the same places.
    TestDoc doc(contentDoc({"BT /F1 40 Tf 10 120 Td (Hello) Tj 0 -80 Td (Hello) Tj ET"}, fontResources, {helvetica}));
    Bitmap ours = drawPage(doc.get(), 0, 72), theirs = pdftoppmBytes(doc.bytes, 72)[0];
    for (int x0 : {10, 35, 60, 85}) {
        double a = ours.inked(x0, 0, x0 + 25, 200), b = theirs.inked(x0, 0, x0 + 25, 200);
        EXPECT_GT(b, 100);
        EXPECT_NEAR(a / b, 1, 0.25) << "columns from " << x0;
    }
}

TEST(DrawPdf, TextSpacingAdjustmentZeroBytesAndRotation) {
    FakeFonts fonts;
    auto ink = [&](const std::string& text) { return draw("BT /F1 20 Tf 10 100 Td " + text + " ET", fontResources, {helvetica}); };
    // The rightmost inked column.
    auto right = [](const Bitmap& b) {
        for (int x = b.width - 1; x >= 0; --x)
            if (b.inked(x, 0, x + 1, b.height)) return x;
        return -1;
    };
    int plain = right(ink("(A A) Tj"));
    EXPECT_NEAR(right(ink("30 Tw (A A) Tj")), plain + 30, 1) << "word spacing after the blank";
    EXPECT_NEAR(right(ink("30 Tw [(A) (A)] TJ")), right(ink("(AA) Tj")), 1) << "no word spacing at a string's end";
    EXPECT_NEAR(right(ink("5 Tc (A A) Tj")), plain + 10, 1) << "character spacing after each byte";
    EXPECT_NEAR(right(ink("[(A A) -1000 (A)] TJ")) - right(ink("[(A A) (A)] TJ")), 20, 1) << "one em";
    EXPECT_EQ(ink("(A\\000A) Tj").rgb, ink("(AA) Tj").rgb) << "a zero byte is skipped without advance";
    // Turned text stands upright on its side.
    Bitmap up = draw("BT /F1 30 Tf 0 1 -1 0 100 40 Tm (HHHH) Tj ET", fontResources, {helvetica});
    int rows = 0, columns = 0;
    for (int y = 0; y < 200; ++y) rows += up.inked(0, y, 200, y + 1) > 0;
    for (int x = 0; x < 200; ++x) columns += up.inked(x, 0, x + 1, 200) > 0;
    EXPECT_GT(rows, 2 * columns);
    // Unknown fonts and strings before any Tf draw nothing.
    EXPECT_EQ(draw("BT 10 100 Td (A) Tj /F9 12 Tf (A) Tj ET", fontResources, {helvetica}).inked(), 0);
}

// Fonts switched back and forth within one page, on one face and on two, at
// sizes that come and go: each line is drawn as it is alone on a page (the
// device sets a face's size and character map only where the face does not
// hold them already).
TEST(DrawPdf, FontsSwitchedWithinAPageDrawAsEachAlone) {
    FakeFonts fonts;
    const std::string resources = "<< /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R >> >>";
    const std::vector<std::string> dictionaries = {
        helvetica, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding >>"};
    // Byte 0xC4 is A-dieresis in WinAnsi and the florin in Mac Roman.
    // A face comes back at the size it last had while the engine holds
    // another's, and with the map it last had while the engine holds
    // another's; the glyphs drawn then must not be kept under the wrong size
    // or map for the lines after.
    const std::pair<const char*, int> lines[] = {{"F1", 16}, {"F3", 10}, {"F1", 16}, {"F1", 10},
                                                 {"F2", 14}, {"F3", 14}, {"F2", 14}, {"F1", 14}, {"F4", 14}};
    std::string all;
    Bitmap together(200, 200);
    std::vector<Bitmap> alone;
    int y = 188;
    for (const auto& line : lines) {
        std::string text = std::string("BT /") + line.first + " " + std::to_string(line.second) + " Tf 10 " +
                           std::to_string(y) + " Td (Ag\\304) Tj ET ";
        all += text;
        alone.push_back(draw(text, resources, dictionaries));
        y -= 21;
    }
    together = draw(all, resources, dictionaries);
    Bitmap expected(200, 200);
    for (const Bitmap& b : alone) {
        EXPECT_GT(b.inked(), 20);
        for (size_t i = 0; i < expected.rgb.size(); ++i) expected.rgb[i] = std::min(expected.rgb[i], b.rgb[i]);
    }
    EXPECT_EQ(together.rgb, expected.rgb);
    // Not one glyph for both encodings.
    EXPECT_NE(draw("BT /F1 20 Tf 10 100 Td (\\304) Tj ET", resources, dictionaries).rgb,
              draw("BT /F2 20 Tf 10 100 Td (\\304) Tj ET", resources, dictionaries).rgb);
}

// --- forms and pages ------------------------------------------------------------------------

TEST(DrawPdf, FormsActOnTheStateLikeThePage) {
    const std::string form = streamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200]", "0 0 1 rg 0 0 50 50 re f");
    Bitmap b = draw("/Fm1 Do 100 100 50 50 re f", "<< /XObject << /Fm1 5 0 R >> >>", {form});
    EXPECT_EQ(b.at(25, 175), blue) << "the form's square";
    EXPECT_EQ(b.at(125, 75), black) << "the state the form set ends with its Do";
    // /Matrix places the form (as N-up sheets and stationery do) and /BBox
    // clips it, in the form's own space.
    const std::string placed = streamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0.5 0 0 0.5 100 0]",
                                            "1 0 0 rg -50 -50 300 300 re f");
    Bitmap m = draw("/Fm1 Do", "<< /XObject << /Fm1 5 0 R >> >>", {placed});
    EXPECT_EQ(m.at(125, 175), red) << "inside the placed box";
    EXPECT_EQ(m.at(75, 175), white) << "left of it: clipped by /BBox";
    EXPECT_EQ(m.at(125, 125), white) << "above it";
    EXPECT_EQ(draw("/Nope Do 0 0 10 10 re f").at(5, 195), black) << "an unknown name draws nothing";
}

TEST(DrawPdf, RotatedPagesTurnClockwise) {
    // A 200 x 100 page with a red mark at its top left corner.
    const std::string content = "1 0 0 rg 0 80 20 20 re f 0 0 1 rg 180 0 20 20 re f";
    for (int rotate : {0, 90, 180, 270, -90}) {
        TestDoc doc(pagesDoc({"/MediaBox [0 0 200 100] /Rotate " + std::to_string(rotate) + " /Contents 4 0 R"},
                             {streamObject("", content)}));
        Bitmap ours = drawPage(doc.get(), 0, 72);
        Bitmap theirs = pdftoppmBytes(doc.bytes, 72)[0];
        ASSERT_EQ(ours.width, theirs.width) << rotate;
        ASSERT_EQ(ours.height, theirs.height) << rotate;
        for (int y = 5; y < ours.height; y += 10)
            for (int x = 5; x < ours.width; x += 10) ASSERT_EQ(ours.at(x, y), theirs.at(x, y)) << rotate << ": " << x << "," << y;
    }
}

TEST(DrawPdf, PageSizeFromTheMediaBox) {
    TestDoc doc(pagesDoc({"/MediaBox [10 20 310 420] /Rotate 90", "/MediaBox 6 0 R", "/Rotate 45"},
                         {"[0 0 100 50]"}));
    DrawPdf target(doc.get(), nullptr);
    EXPECT_EQ(target.getPageCount(), 3);
    int w, h, x, y;
    ASSERT_TRUE(target.getPageSize(0, &w, &h, &x, &y));
    EXPECT_EQ(std::vector<int>({w, h, x, y}), std::vector<int>({400, 300, 10, 20}));
    EXPECT_EQ(doc->pages[0]->rotation, 90);
    ASSERT_TRUE(target.getPageSize(1, &w, &h, &x, &y));
    EXPECT_EQ(std::vector<int>({w, h}), std::vector<int>({100, 50}));
    ASSERT_TRUE(target.getPageSize(2, &w, &h, &x, &y));
    EXPECT_EQ(std::vector<int>({w, h}), std::vector<int>({200, 200})) << "inherited";
    EXPECT_FALSE(target.getPageSize(3, &w, &h, &x, &y));
}

}  // namespace
