/*
 * Draws shapes, hatches, pattern brushes and regions through the emitter and checks them in two
 * ways: by the exact operators in the page content and, where tiling or geometry matters, by
 * pixels rendered at 96 dots per inch. A test sets the drawing state by hand, draws, then calls
 * finish, which returns the content of the pages; rendering and the checks on the writer's output
 * come after that. At 0.75 points per unit a default logical unit is one rendered pixel, so pixel
 * checks can use the drawing's own numbers. Colours are numbers with red in the lowest byte.
 */
#include "GfxPdf.h"

#include "testing/DibBytes.h"
#include "testing/EmitterDoc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

using testing_dib::Bytes;
using testing_dib::Dib;
using testing_dib::Rgb;
using testing_dib::makeDib;
using testing_dib::record;

// Turns y downwards from the page's top-left into PDF's y upwards from the bottom: y = 0 lands at
// 842 points, y = 96 at 842 - 72 = 770.
const char kCm[] = "0.75 0 0 -0.75 0 842 cm\n";

// The brush keeps a pointer into `r`, not a copy, so the bytes must outlive its use; the tests
// hold them in named locals. stockKind must be set to -1 because its default, 0, names a stock
// brush.
Brush recordBrush(const Bytes& r) {
    Brush b;
    b.stockKind = -1;
    b.record = r.data();
    b.recordType = emrType(r.data());
    return b;
}

Bytes hatchBrush(uint32_t hatch, uint32_t color) { return record(kEmrCreateBrushIndirect, {1, 2, color, hatch}); }

// Right and bottom edges belong to the shape: a box from 0 to 99 gives a path from 0 to 100.
// Corner sizes are whole diameters, so 20 by 10 means radii of 10 and 5, and the left side starts
// at 50 - 5 = 45. A corner of 400 is cut to the box's 10, radius 5, which leaves straight sides of
// no length.
TEST(GfxShapes, EllipseAndRoundRectFollowTheirBox) {
    const struct {
        const char* name;
        std::function<void(GfxPdf&)> draw;
        const char* path;
    } cases[] = {
        {"ellipse", [](GfxPdf& g) { g.drawEllipse(0, 0, 99, 99); },
         "50 0 m\n77.6 0 100 22 100 50 c\n100 78 77.6 100 50 100 c\n22.4 100 0 78 0 50 c\n0 22 22.4 0 50 0 c\nB*\n"},
        {"round rectangle", [](GfxPdf& g) { g.drawRoundRect(0, 0, 99, 49, 20, 10); },
         "0 45 m\n0 47.5 5 50 10 50 c\n90 50 l\n95 50 100 47.5 100 45 c\n100 5 l\n100 2.5 95 0 90 0 c\n10 0 l\n"
         "5 0 0 2.5 0 5 c\nh\nB*\n"},
        {"corners larger than the box", [](GfxPdf& g) { g.drawRoundRect(0, 0, 9, 9, 400, 400); },
         "0 5 m\n0 7.5 2.5 10 5 10 c\n5 10 l\n7.5 10 10 7.5 10 5 c\n10 5 l\n10 2.5 7.5 0 5 0 c\n5 0 l\n"
         "2.5 0 0 2.5 0 5 c\nh\nB*\n"},
    };
    // Each case needs a fresh document: the expected text has the pen and brush settings right
    // after the matrix, and the emitter does not repeat settings already written.
    for (const auto& c : cases) {
        EmitterDoc d;
        c.draw(d.g);
        std::vector<std::string> pages = d.finish("vectrel-shapes.pdf");
        ASSERT_EQ(pages.size(), 1u);
        std::string expected = std::string(kCm) + "0 G\n0 w\n[]0 d\n1 g\n" + c.path;
        EXPECT_NE(pages[0].find(expected), std::string::npos) << c.name << ": " << pages[0];
    }
}

TEST(GfxShapes, FiguresByPointTypesStartAtTheCurrentPosition) {
    EmitterDoc d;
    d.g.state.curX = 5;
    d.g.state.curY = 5;
    std::vector<EmfPoint> p = {{10, 10}, {20, 10}, {30, 30}, {40, 40}, {50, 30}, {60, 40}, {70, 50}, {80, 80}};
    // Line, line, a move (no line back), a line that closes, then a move and
    // a Bezier closed on its last point.
    std::vector<unsigned char> t = {kPtLineTo, kPtLineTo, kPtMoveTo, kPtLineTo | kPtCloseFigure,
                                    kPtMoveTo, kPtBezierTo, kPtBezierTo, kPtBezierTo | kPtCloseFigure};
    d.g.strokeTypedPoints(p.data(), t.data(), p.size(), true);
    // Closing a figure does not take the position back to where the figure began: it stays on the
    // last point given, 80, 80, not 50, 30.
    EXPECT_EQ(d.g.state.curX, 80);
    EXPECT_EQ(d.g.state.curY, 80);
    std::vector<std::string> pages = d.finish("vectrel-polydraw.pdf");
    EXPECT_NE(pages[0].find("5 5 m\n10 10 l\n20 10 l\n30 30 m\n40 40 l\nh\n50 30 m\n60 40 70 50 80 80 c\nh\nS\n"),
              std::string::npos)
        << pages[0];
}

// A hatch pattern holds only the shape of its lines. The colour is given with scn at each use, so
// red and blue both name P0, while another hatch style adds P1.
TEST(GfxShapes, HatchesPaintTheBackgroundOnlyWhenOpaqueAndShareOnePatternPerStyle) {
    Bytes red = hatchBrush(4, 0x0000FF), blue = hatchBrush(4, 0xFF0000), vertical = hatchBrush(1, 0xFF0000);
    EmitterDoc d;
    d.g.state.brush = recordBrush(red);
    d.g.drawRectangle(10, 10, 20, 20);
    d.g.state.brush = recordBrush(blue);  // the same style in another colour: the same pattern
    d.g.state.bkMode = 1;                  // transparent: no background under the lines
    d.g.drawRectangle(30, 10, 40, 20);
    d.g.finishPdfPage();
    d.g.ensurePage();
    d.g.state.brush = recordBrush(vertical);
    d.g.drawRectangle(50, 10, 60, 20);
    std::vector<std::string> pages = d.finish("vectrel-hatch.pdf");
    ASSERT_EQ(pages.size(), 2u);
    // bkMode starts as 2, opaque, so the white background is filled first and the pattern is
    // painted over the same box, 11 units wide for 10 to 20.
    EXPECT_NE(pages[0].find(std::string(kCm) +
                            "1 g\n10 21 11 -11 re\nf*\n0 G\n0 w\n[]0 d\n/CsP cs\n1 0 0 /P0 scn\n10 21 11 -11 re\nB*\n"),
              std::string::npos)
        << pages[0];
    // Nothing may stand between the first rectangle's B* and the new colour: no background fill,
    // and no pen settings, since those have not changed.
    EXPECT_NE(pages[0].find("B*\n/CsP cs\n0 0 1 /P0 scn\n30 21 11 -11 re\nB*\n"), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("/P1 scn\n"), std::string::npos) << pages[1];
    ASSERT_EQ(d.w->patterns.size(), 2u);
    EXPECT_EQ(d.w->patterns[0].content, "0 w 1 J 1 j\n0 3 m\n6 3 l\n3 0 m\n3 6 l\nS\n");
    std::string pdf = d.out.bytes;
    // Each page lists the patterns it uses, and only those.
    size_t first = pdf.find("/Pattern <<\n/P0 "), second = pdf.find("/Pattern <<\n/P1 ");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    // The text "/Pattern <<" with its line end is 12 characters, so this P1 is the entry opening
    // the second page's list. Had the first page listed P1 too, the search would have stopped
    // earlier.
    EXPECT_EQ(pdf.find("/P1 ", first), second + 12);
    // The tiling starts at the page's top-left corner, as GDI's brushes do.
    EXPECT_NE(pdf.find("/XStep 6 /YStep 6 /Matrix [1 0 0 1 0 2 ]\n"), std::string::npos);
}

TEST(GfxShapes, HatchLinesLieOnGdisEightPixelGrid) {
    // At 96 dots per inch one hatch cell is GDI's 8 by 8 pixels, its lines on
    // the 4th row and the 5th column of every cell from the page's top-left
    // (where GDI draws them, as its own playback shows).
    Bytes cross = hatchBrush(4, 0x0000FF);
    EmitterDoc d;
    d.g.state.brush = recordBrush(cross);
    d.g.state.stockPen = 8;  // no outline
    d.g.drawRectangle(96, 96, 479, 479);
    d.finish("vectrel-hatch-grid.pdf");
    Picture p = d.render(96);
    int bad = 0;
    // The checked square stays 8 pixels, one cell, inside the rectangle, so the shape's edges
    // cannot count as bad pixels.
    for (int y = 104; y < 472; ++y)
        for (int x = 104; x < 472; ++x) {
            bool line = x % 8 == 4 || y % 8 == 3;
            if (pixelAt(p, x, y) != (line ? 0x0000FFu : 0xFFFFFFu)) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

TEST(GfxShapes, PatternBrushesTileTheirBitmap) {
    // A monochrome brush: zeros in the text colour, ones in the background
    // colour; its top-left quarter zeros, so that a turned or mirrored tile shows.
    Dib quarter = makeDib(8, 8, 1, false, [](long x, long y) { return Rgb{x < 4 && y < 4 ? 0 : 1, 0, 0}; },
                          {{0, 0, 0}, {255, 255, 255}});
    Bytes mono = testing_dib::patternBrush(kEmrCreateMonoBrush, 1, quarter, 2);
    // The top half has one colour and the lower half two, so a tile mirrored either way would
    // show.
    Dib stripes = makeDib(8, 8, 24, false, [](long x, long y) {
        return y < 4 ? Rgb{200, 0, 200} : x < 4 ? Rgb{0, 200, 0} : Rgb{250, 250, 0};
    });
    Bytes dibBrush = testing_dib::patternBrush(kEmrCreateDIBPatternBrushPt, 2, stripes);
    EmitterDoc d;
    d.g.state.textColor = 0x0000FF;
    d.g.state.bkColor = 0xFF0000;
    d.g.state.stockPen = 8;
    d.g.state.brush = recordBrush(mono);
    d.g.drawRectangle(96, 96, 191, 191);
    d.g.drawRectangle(200, 96, 295, 191);  // the same brush and colours: one pattern
    d.g.state.brush = recordBrush(dibBrush);
    d.g.drawRectangle(96, 200, 191, 295);
    d.finish("vectrel-patternbrush.pdf");
    ASSERT_EQ(d.w->patterns.size(), 2u);
    EXPECT_EQ(d.w->patterns[0].paintType, 1);
    EXPECT_NE(d.w->patterns[0].content.find("/im1 Do"), std::string::npos);
    EXPECT_NE(d.out.bytes.find("/XObject <</im1 "), std::string::npos);
    EXPECT_NE(d.out.bytes.find("/ImageMask true"), std::string::npos);
    Picture p = d.render(96);
    // Every pixel as GDI would set it, or so within one pixel and 48 of 255
    // (poppler resamples pattern cells).
    auto mismatches = [&](int x0, int y0, int x1, int y1, const std::function<uint32_t(int, int)>& want) {
        int bad = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dx = -1; dx <= 1 && !found; ++dx) {
                        uint32_t got = pixelAt(p, x + dx, y + dy), w = want(x, y);
                        // Each neighbour starts as a match that any channel can spoil, so all
                        // three channels must fit in the same pixel. A wanted 200 accepts 152 to
                        // 248.
                        found = true;
                        for (int c = 0; c < 3; ++c)
                            found = found && std::abs(static_cast<int>((got >> (8 * c)) & 255) -
                                                      static_cast<int>((w >> (8 * c)) & 255)) <= 48;
                    }
                bad += !found;
            }
        return bad;
    };
    EXPECT_EQ(mismatches(100, 100, 180, 180, [](int x, int y) { return x % 8 < 4 && y % 8 < 4 ? 0x0000FFu : 0xFF0000u; }), 0);
    EXPECT_EQ(mismatches(100, 204, 180, 290, [](int x, int y) {
                  return y % 8 < 4 ? 0xC800C8u : x % 8 < 4 ? 0x00C800u : 0x00FAFAu;
              }),
              0);
}

TEST(GfxShapes, RegionsFillTheirDeviceRectanglesUnderAnyTransformation) {
    Bytes solid = record(kEmrCreateBrushIndirect, {1, 0, 0x0000FF, 0});
    EmitterDoc d;
    d.g.fillRegion({{10, 10, 20, 20}, {30, 10, 40, 20}}, recordBrush(solid));
    std::vector<std::string> pages = d.finish("vectrel-region.pdf");
    // Region rectangles leave out their right and bottom edges, unlike drawRectangle's: 10 to 20
    // stays 10 wide. Both rectangles go into one path with a single fill.
    EXPECT_NE(pages[0].find("1 0 0 rg\n10 10 m\n20 10 l\n20 20 l\n10 20 l\nh\n30 10 m\n40 10 l\n40 20 l\n30 20 l\nh\nf*\n"),
              std::string::npos)
        << pages[0];

    // Rotated and scaled logical units: the fill still covers the device rectangle.
    EmitterDoc r;
    // Maps (x, y) to (400 - 2y, 100 + 2x). Taken as logical units, the rectangle below would land
    // at x 100 to 200 and y 300 to 500, and the pixel checked at 150, 125 would stay white.
    r.g.setWorldTransform(Matrix{0, 2, -2, 0, 400, 100});
    r.g.fillRegion({{100, 100, 200, 150}}, recordBrush(solid));
    // The box is in device units but the thickness is logical: 5 units times the scale of 2. The
    // left side therefore covers 300 to 310, with 305 painted and 315 not.
    r.g.frameRegion({300, 300, 400, 400}, recordBrush(solid), 5, 5);  // 10 device pixels thick
    r.finish("vectrel-region-rotated.pdf");
    Picture p = r.render(96);
    EXPECT_EQ(pixelAt(p, 150, 125), 0x0000FFu);
    EXPECT_EQ(pixelAt(p, 102, 102), 0x0000FFu);
    EXPECT_EQ(pixelAt(p, 205, 125), 0xFFFFFFu);
    EXPECT_EQ(pixelAt(p, 150, 155), 0xFFFFFFu);
    EXPECT_EQ(pixelAt(p, 305, 350), 0x0000FFu) << "the frame";
    EXPECT_EQ(pixelAt(p, 350, 395), 0x0000FFu);
    EXPECT_EQ(pixelAt(p, 350, 350), 0xFFFFFFu) << "inside the frame";
    EXPECT_EQ(pixelAt(p, 315, 350), 0xFFFFFFu);
}

}  // namespace

namespace {

TEST(GfxShapes, LinesWithANullPenOrNoPointsDrawNothing) {
    Bytes nullStyle = record(kEmrCreatePen, {1, 5, 1, 0, 0});  // PS_NULL
    std::vector<EmfPoint> p = {{10, 10}, {20, 20}, {30, 10}};
    EmitterDoc d;
    d.g.state.pen = nullStyle.data();
    d.g.drawPolyline(p.data(), p.size(), false);
    d.g.drawBezier(p.data(), p.size(), false);
    d.g.drawLineTo(50, 50);
    // With the record gone and stockPen still at its default of 7, the point count of 0 is the
    // only reason left to draw nothing.
    d.g.state.pen = nullptr;
    d.g.drawPolyline(p.data(), 0, false);
    d.g.state.stockPen = 8;  // the stock null pen
    std::vector<unsigned char> types = {kPtLineTo, kPtLineTo, kPtLineTo};
    d.g.strokeTypedPoints(p.data(), types.data(), p.size(), true);
    std::vector<std::string> pages = d.finish("vectrel-nullpen-lines.pdf");
    // Compares the whole page rather than a part, so a leftover matrix, pen setting or empty path
    // would fail too.
    EXPECT_EQ(pages[0], "q\n0 g\nQ\n");
}

}  // namespace

}  // namespace qm::vectrel
