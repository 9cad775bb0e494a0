// The record replay, driven by ordinary GDI calls on the engine's page
// context (and by metafiles built record by record where GDI would not write
// the record), read back from the PDF content the engine wrote.
#include "EmfFuncs.h"
#include "emf2pdf.h"

#include "Handles.h"
#include "testing/EngineTesting.h"
#include "core/testing/PdfTools.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qm::vectrel {

namespace {

// Counts matches that do not overlap, resuming after each one. The search text must not be empty,
// or the position would stop moving. Patterns that begin and end with a newline share it on
// adjacent lines, so "\nS\nS\n" counts as one; the counts work because a painting operator follows
// a path line, not another operator.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Painting operators at the ends of lines.
size_t fills(const std::string& c) { return count(c, "\nf*\n") + count(c, "\nf\n"); }
// The newlines on both sides make the operator the whole line, so an S inside other text does not
// count.
size_t strokes(const std::string& c) { return count(c, "\nS\n"); }
// Even-odd (B*) and winding (B) forms of filling and stroking in one operator. A figure painted
// this way is not counted by fills() or strokes(), so a test can tell one combined operation from
// two separate ones.
size_t both(const std::string& c) { return count(c, "\nB*\n") + count(c, "\nB\n"); }

// Draws one page, has the PDF tools check the file, and returns the page's content for text
// searches. The checks are EXPECTs because a function that returns a value cannot use ASSERT.
// Without a page the result is empty, so callers may search it but must not take its length for
// granted.
std::string onePage(const std::string& name, const std::function<void(HDC)>& draw) {
    std::string pdf = drawToPdf(name, draw);
    EXPECT_EQ(toolsRefuse(testFolder() + name), "") << name;
    std::vector<std::string> pages = pageContents(pdf);
    EXPECT_EQ(pages.size(), 1u) << name;
    return pages.empty() ? std::string() : pages[0];
}

// Writes a GDI comment record whose data is the single marker byte. In the cases below 24 ends a
// page and 23 begins one.
void comment(HDC dc, BYTE marker) { GdiComment(dc, 1, &marker); }

// Walks both tables in step. The strictly rising type, starting from 0, rules out duplicates as
// well as a wrong order, and the equal types at each step tie the two tables together.
TEST(EmfReplay, TableHasEveryRowOnceInTypeOrder) {
    // The PDF side's rows and the GDI side's reference rows: the same types
    // in the same order, every row with both handlers.
    int rows = 0;
    uint32_t last = 0;
    const EmfReferenceRow* g = emfReferences();
    // The two tables end differently: this one at a row without a name, the reference one at a row
    // without a handler. The loop follows the first, so the end of the second is checked
    // separately inside and after it.
    for (const RecordRow* f = recordRows(); f->name; ++f, ++g, ++rows) {
        EXPECT_GT(f->type, last) << f->name;
        last = f->type;
        EXPECT_NE(f->pdf, nullptr);
        // An ASSERT, because a null handler here means the reference table has ended early, and
        // going on would step g past its last row.
        ASSERT_NE(g->reference, nullptr) << f->name;
        EXPECT_EQ(g->type, f->type) << f->name;
        // Compares addresses: the lookup must return the table's own row, not an equal one
        // elsewhere.
        EXPECT_EQ(findEmfReference(f->type), g) << f->name;
    }
    EXPECT_EQ(g->reference, nullptr) << "a reference row the PDF side does not have";
    // Types run from 1 to 122, and eleven of them in that range are skipped (69, 105 to 110, 117,
    // 119 to 121), which leaves 111. The 0 and 123 in the list below lie just outside the range.
    // Adding a row means changing this number and that list together.
    EXPECT_EQ(rows, 111);
    for (uint32_t skipped : {69u, 105u, 106u, 107u, 108u, 109u, 110u, 117u, 119u, 120u, 121u, 0u, 123u}) {
        EXPECT_EQ(findRecordRow(skipped), nullptr) << skipped;
        EXPECT_EQ(findEmfReference(skipped), nullptr) << skipped;
    }
    // Types 1, 14 and 70 are the metafile's header, end and comment records. The names are
    // compared as they are stored, so renaming a row breaks this test.
    EXPECT_STREQ(findRecordRow(1)->name, ">-----");
    EXPECT_STREQ(findRecordRow(14)->name, "<-----");
    EXPECT_STREQ(findRecordRow(70)->name, "###");
    EXPECT_STREQ(findRecordRow(122)->name, "CreateColorSpaceW");
}

// In the first case a rectangle, an end, a begin and two rectangles give pages with 1 and 2
// rectangles. An end marker as the last step adds no blank page, while drawing after an end opens
// a new page without a begin. A begin on a page that is still open does not split it, so both
// rectangles stay together. Markers alone still give pages: end, begin, end, begin makes three
// empty ones.
TEST(EmfReplay, PageMarkersSplitOneMetafileIntoPdfPages) {
    const struct {
        const char* name;
        std::vector<int> steps;  // >0 a rectangle, 23/24 a marker (as negative numbers)
        std::vector<size_t> rectsPerPage;
    } cases[] = {
        {"vectrel-markers-split.pdf", {1, -24, -23, 1, 1}, {1, 2}},
        {"vectrel-markers-final.pdf", {1, -24}, {1}},
        {"vectrel-markers-after-end.pdf", {1, -24, 1}, {1, 1}},
        {"vectrel-markers-double-begin.pdf", {-23, 1, -23, 1}, {2}},
        {"vectrel-markers-empty.pdf", {-24, -23, -24, -23}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::string pdf = drawToPdf(c.name, [&](HDC dc) {
            for (int step : c.steps) {
                // The sign tells the steps apart: a positive one draws, and a negative one is
                // negated back into the marker byte, so -24 is sent as 24.
                if (step > 0)
                    Rectangle(dc, 10, 10, 100, 100);
                else
                    comment(dc, static_cast<BYTE>(-step));
            }
        });
        std::vector<std::string> pages = pageContents(pdf);
        // The loop below indexes the expected counts by page number, so a page too many has to
        // stop the test here.
        ASSERT_EQ(pages.size(), c.rectsPerPage.size()) << c.name;
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(count(pages[i], " re\n"), c.rectsPerPage[i]) << c.name;
        EXPECT_EQ(toolsRefuse(testFolder() + c.name), "") << c.name;
    }
}

// Each figure is recorded between BeginPath and EndPath and painted by the case's function. The
// counts show that the shape calls inside the bracket paint nothing themselves: one operator
// appears for the whole path, and the number of "m" operators gives the number of figures in it.
TEST(EmfReplay, PathBracketsPaintGdisPathOnce) {
    auto rectangle = [](HDC dc) { Rectangle(dc, 10, 10, 20, 20); };
    const struct {
        const char* name;
        std::function<void(HDC)> figure;
        BOOL(WINAPI* paint)(HDC);
        size_t fills, strokes, both, moves;
    } cases[] = {
        // A rectangle filled through a path: one fill, no outline.
        {"fill", rectangle, FillPath, 1, 0, 0, 1},
        {"stroke", rectangle, StrokePath, 0, 1, 0, 1},
        {"stroke and fill", rectangle, StrokeAndFillPath, 0, 0, 1, 1},
        // Lines make one figure that is filled as a whole, not stroked piece by piece.
        {"lines",
         [](HDC dc) {
             MoveToEx(dc, 100, 100, nullptr);
             LineTo(dc, 200, 100);
             LineTo(dc, 200, 200);
             LineTo(dc, 100, 200);
             CloseFigure(dc);
         },
         FillPath, 1, 0, 0, 1},
        {"two figures",
         [](HDC dc) {
             Rectangle(dc, 10, 10, 20, 20);
             POINT line[] = {{30, 30}, {60, 40}};
             Polyline(dc, line, 2);
         },
         StrokePath, 0, 1, 0, 2},
    };
    for (const auto& c : cases) {
        std::string content = onePage("vectrel-path.pdf", [&](HDC dc) {
            // The order matters to GDI: the paint functions work on a finished path, so EndPath
            // has to come before them, and painting uses the path up.
            BeginPath(dc);
            c.figure(dc);
            EndPath(dc);
            c.paint(dc);
        });
        EXPECT_EQ(fills(content), c.fills) << c.name << ": " << content;
        EXPECT_EQ(strokes(content), c.strokes) << c.name << ": " << content;
        EXPECT_EQ(both(content), c.both) << c.name << ": " << content;
        EXPECT_EQ(count(content, " m\n"), c.moves) << c.name << ": " << content;
        // One close in each case: the rectangle closes itself and the lines are closed by
        // CloseFigure. The case with two figures has two moves but still one close, as its
        // polyline stays open.
        EXPECT_EQ(count(content, "h\n"), 1u) << c.name << ": " << content;
    }
    std::string c;

    // An aborted path draws nothing; drawing after it draws as usual.
    c = onePage("vectrel-path-abort.pdf", [](HDC dc) {
        BeginPath(dc);
        Rectangle(dc, 10, 10, 20, 20);
        LineTo(dc, 300, 300);
        AbortPath(dc);
        Rectangle(dc, 50, 50, 60, 60);
    });
    // The rectangle after AbortPath is the only one written. The line to 300, 300 belongs to the
    // aborted path too, so no lone stroke may appear.
    EXPECT_EQ(count(c, " re\n"), 1u) << c;
    EXPECT_EQ(both(c), 1u) << c;
    EXPECT_EQ(strokes(c), 0u) << c;

    // A clip path becomes the clip (through GDI's region), and paints nothing itself.
    c = onePage("vectrel-path-clip.pdf", [](HDC dc) {
        BeginPath(dc);
        Rectangle(dc, 10, 10, 50, 50);
        EndPath(dc);
        SelectClipPath(dc, RGN_COPY);
        Rectangle(dc, 0, 0, 100, 100);
    });
    EXPECT_EQ(count(c, "W* n\n"), 1u) << c;
    EXPECT_EQ(both(c), 1u) << c;
    // A PDF clip affects only what follows it, so the clip has to be written before the rectangle
    // is painted. A missing clip fails as well, since npos is not less than a found position.
    EXPECT_LT(c.find("W* n\n"), c.find("B*\n")) << c;
}

// Builds two metafiles that differ only in records to be skipped and expects identical page
// content. A skipped record must therefore leave no trace, not even a repeated pen or matrix. The
// length claimed inside a record has to be checked against the record's size before its points are
// read.
TEST(EmfReplay, RecordsWithoutRowsAndRecordsThatOverrunAreSkipped) {
    auto rectangle = [](EmfBuilder& b, uint32_t left) { b.add(EMR_RECTANGLE, {left, 10, left + 50, 60}); };
    EmfBuilder plain;
    rectangle(plain, 10);
    rectangle(plain, 100);
    EmfBuilder skipped;
    rectangle(skipped, 10);
    skipped.add(105, {4, 0x12345678});              // an escape record
    skipped.add(108, {1, 2, 3, 4, 5, 6, 7, 8});     // small text output
    skipped.add(EMR_POLYLINE, {0, 0, 9, 9, 1000, 5, 5});  // 1000 points in a 36-byte record
    // Two polygons with 2 and 1 points agree with the total of 3, but the record ends right after
    // the counts. Checking the counts against each other is not enough to refuse it; they must be
    // checked against the record's size.
    skipped.add(EMR_POLYPOLYGON, {0, 0, 9, 9, 2, 3, 2, 1});  // counts beyond the points
    rectangle(skipped, 100);

    ScopedEnhMetaFile a(plain.metafile()), b(skipped.metafile());
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    std::string withoutThem = replayToPdf(a.get(), "vectrel-skip-plain.pdf");
    std::string withThem = replayToPdf(b.get(), "vectrel-skip-escapes.pdf");
    ASSERT_EQ(pageContents(withThem).size(), 1u);
    EXPECT_EQ(pageContents(withThem), pageContents(withoutThem));
    EXPECT_EQ(count(pageContents(withThem)[0], " re\n"), 2u);
    EXPECT_EQ(toolsRefuse(testFolder() + "vectrel-skip-escapes.pdf"), "");

    // A record that runs past the end of the metafile ends the walk; the page is still finished.
    EmfBuilder broken;
    rectangle(broken, 10);
    // 0x2B is 43, the type of a rectangle, and F0 FF 00 00 read in little-endian order is 0xFFF0,
    // or 65520. The size is a multiple of four as record sizes must be, so what is wrong with it
    // is its reach beyond the file.
    broken.addRaw({0x2B, 0, 0, 0, 0xF0, 0xFF, 0, 0});  // Rectangle claiming 65520 bytes
    ScopedEnhMetaFile mf(broken.metafile());
    ASSERT_TRUE(mf);
    std::string pdf = replayToPdf(mf.get(), "vectrel-skip-broken.pdf");
    ASSERT_EQ(pageContents(pdf).size(), 1u);
    EXPECT_EQ(count(pageContents(pdf)[0], " re\n"), 1u);
    EXPECT_EQ(toolsRefuse(testFolder() + "vectrel-skip-broken.pdf"), "");
}

// Each case selects objects, draws the same rectangle and looks for text that must or must not
// appear. Strings of several lines also fix the order of the operators. The box from 10,10 to
// 20,20 is written as "10 20 10 -10 re": it starts at the bottom edge and has a negative height,
// because y grows downwards in the page's units.
TEST(EmfReplay, StockAndCreatedPensAndBrushes) {
    const struct {
        const char* name;
        std::function<void(HDC)> select;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {"default", [](HDC) {}, {"0 G\n0 w\n[]0 d\n1 g\n10 20 10 -10 re\nB*\n"}, {}},
        {"null pen", [](HDC dc) { SelectObject(dc, GetStockObject(NULL_PEN)); }, {"f*\n"}, {"B*", "\nS\n", " w\n"}},
        {"null brush", [](HDC dc) { SelectObject(dc, GetStockObject(NULL_BRUSH)); }, {"re\nS\n"}, {"B*", "f*", "1 g\n"}},
        {"both null",
         [](HDC dc) {
             // With neither outline nor fill there is nothing to paint, so not even the
             // rectangle's path is written.
             SelectObject(dc, GetStockObject(NULL_PEN));
             SelectObject(dc, GetStockObject(NULL_BRUSH));
         },
         {},
         {" re\n"}},
        {"white pen, gray brushes",
         [](HDC dc) {
             // Equal red, green and blue are written with the gray operators G and g instead of RG
             // and rg. Light gray is 192 in each channel, and 192 / 255 gives 0.75294.
             SelectObject(dc, GetStockObject(WHITE_PEN));
             SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
         },
         {"1 G\n", "0.75294 g\n"},
         {}},
        {"red pen",
         [](HDC dc) { SelectObject(dc, CreatePen(PS_SOLID, 1, RGB(255, 0, 0))); },
         {"1 0 0 RG\n1 w\n[]0 d\n1 J\n1 j\n"},
         {}},
        {"dashed pen", [](HDC dc) { SelectObject(dc, CreatePen(PS_DASH, 1, 0)); }, {"[13 4]0 d\n"}, {}},
        {"wide dashed pen", [](HDC dc) { SelectObject(dc, CreatePen(PS_DASH, 3, 0)); }, {"3 w\n[]0 d\n"}, {}},
        {"null style pen", [](HDC dc) { SelectObject(dc, CreatePen(PS_NULL, 1, 0)); }, {"f*\n"}, {"B*"}},
        {"blue brush", [](HDC dc) { SelectObject(dc, CreateSolidBrush(RGB(0, 0, 255))); }, {"0 0 1 rg\n"}, {}},
        {"geometric pen",
         [](HDC dc) {
             // An extended pen takes its colour from the brush description: green 128 / 255 is
             // 0.50196. The flat end becomes cap 0 and the bevel becomes join 2, whereas the plain
             // red pen above gets round ones (1 and 1).
             LOGBRUSH lb = {BS_SOLID, RGB(0, 128, 0), 0};
             SelectObject(dc, ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 4, &lb, 0, nullptr));
         },
         {"0 0.50196 0 RG\n4 w\n[]0 d\n0 J\n2 j\n"},
         {}},
        {"dotted pen", [](HDC dc) { SelectObject(dc, CreatePen(PS_DOT, 0, RGB(0, 0, 0))); }, {"0 w\n[4]0 d\n"}, {}},
        {"winding fill", [](HDC dc) { SetPolyFillMode(dc, WINDING); }, {"re\nB\n"}, {"B*"}},
    };
    for (const auto& c : cases) {
        std::string content = onePage("vectrel-objects.pdf", [&](HDC dc) {
            c.select(dc);
            Rectangle(dc, 10, 10, 20, 20);
        });
        for (const char* p : c.present) EXPECT_NE(content.find(p), std::string::npos) << c.name << ": " << content;
        for (const char* a : c.absent) EXPECT_EQ(content.find(a), std::string::npos) << c.name << ": " << content;
    }

    // Objects by index: a deleted one is forgotten; a second creation under a
    // taken index keeps the first record.
    EmfBuilder b;
    // The first value is the object's index. Selecting index 1 after its deletion leaves the
    // default white brush in place, so red must not appear in the content.
    b.add(EMR_CREATEBRUSHINDIRECT, {1, BS_SOLID, RGB(255, 0, 0), 0});
    b.add(EMR_DELETEOBJECT, {1});
    b.add(EMR_SELECTOBJECT, {1});
    b.add(EMR_RECTANGLE, {10, 10, 20, 20});
    b.add(EMR_CREATEBRUSHINDIRECT, {2, BS_SOLID, RGB(0, 255, 0), 0});
    b.add(EMR_CREATEBRUSHINDIRECT, {2, BS_SOLID, RGB(0, 0, 255), 0});
    b.add(EMR_SELECTOBJECT, {2});
    b.add(EMR_RECTANGLE, {30, 10, 40, 20});
    // The high bit marks a stock object, so the rest is GDI's stock number and not an index into
    // the metafile's handles. Dark gray is 64 in each channel, written as 64 / 255 = 0.25098.
    b.add(EMR_SELECTOBJECT, {0x80000000u | DKGRAY_BRUSH});
    b.add(EMR_RECTANGLE, {50, 10, 60, 20});
    b.add(EMR_CREATEPEN, {4000, PS_SOLID, 1, 0, 0xFF});  // beyond the handle count
    b.add(EMR_SELECTOBJECT, {4000});
    b.add(EMR_RECTANGLE, {70, 10, 80, 20});
    ScopedEnhMetaFile mf(b.metafile());
    std::string content = pageContents(replayToPdf(mf.get(), "vectrel-objects-index.pdf"))[0];
    EXPECT_EQ(content.find("1 0 0 rg"), std::string::npos) << content;
    // The box in a rectangle record includes its right and bottom edges, so 30 to 40 gives a width
    // of 11 and a bottom of 21. Rectangles drawn through GDI calls come out as 10 wide because GDI
    // stores their edges one less.
    EXPECT_NE(content.find("0 1 0 rg\n30 21 11 -11 re"), std::string::npos) << content;
    EXPECT_NE(content.find("0.25098 g\n50 21"), std::string::npos) << content;
    // The pen with index 4000 is red, so it would show as RG. The default black pen is written
    // with G, which proves that selecting the refused index changed nothing.
    EXPECT_EQ(content.find("RG"), std::string::npos) << content;

    // Extended pens as records: geometric with its ends and joins, cosmetic one pixel wide.
    EmfBuilder pens;
    // After the index come four zeros for a bitmap the pen does not have, then style, width, brush
    // style, colour, hatch and the number of custom dashes. The square end becomes cap 2 and the
    // miter becomes join 0. The dash pattern is kept at width 3, unlike that of the wide dashed
    // pen made by CreatePen above.
    pens.add(EMR_EXTCREATEPEN, {1, 0, 0, 0, 0, PS_GEOMETRIC | PS_DASH | PS_ENDCAP_SQUARE | PS_JOIN_MITER, 3,
                                BS_SOLID, RGB(0, 0, 255), 0, 0});
    pens.add(EMR_SELECTOBJECT, {1});
    pens.add(EMR_RECTANGLE, {10, 10, 20, 20});
    pens.add(EMR_EXTCREATEPEN, {2, 0, 0, 0, 0, PS_COSMETIC | PS_DOT, 1, BS_SOLID, 0, 0, 0});
    pens.add(EMR_SELECTOBJECT, {2});
    pens.add(EMR_RECTANGLE, {30, 10, 40, 20});
    mf.reset(pens.metafile());
    content = pageContents(replayToPdf(mf.get(), "vectrel-objects-extpen.pdf"))[0];
    EXPECT_NE(content.find("0 0 1 RG\n3 w\n[13 4]0 d\n2 J\n0 j\n"), std::string::npos) << content;
    // The second rectangle follows the pen's operators directly: the white brush has not changed
    // since the first one, so it is not written again.
    EXPECT_NE(content.find("0 G\n0 w\n[]0 d\n30 21"), std::string::npos) << content;
}

// A pixel at 96 dpi is 72 / 96 = 0.75 points, and 842 is the height of A4 in points. The fixed
// modes follow from their units: a tenth of a millimetre is 72 / 254 = 0.28346 and a twip is 72 /
// 1440 = 0.05, with y upwards and so a positive fourth number. A window origin of 100, 50 shifts
// by -75 and +37.5 points; a viewport origin of 40, 20 by +30 and -15.
TEST(EmfReplay, PageMatrixPerMappingMode) {
    const struct {
        const char* name;
        std::function<void(HDC)> map;
        const char* cm;
    } cases[] = {
        {"MM_TEXT", [](HDC) {}, "0.75 0 0 -0.75 0 842 cm\n"},
        {"MM_LOMETRIC", [](HDC dc) { SetMapMode(dc, MM_LOMETRIC); }, "0.28346 0 0 0.28346 0 842 cm\n"},
        {"MM_HIMETRIC", [](HDC dc) { SetMapMode(dc, MM_HIMETRIC); }, "0.02835 0 0 0.02835 0 842 cm\n"},
        {"MM_LOENGLISH", [](HDC dc) { SetMapMode(dc, MM_LOENGLISH); }, "0.72 0 0 0.72 0 842 cm\n"},
        {"MM_HIENGLISH", [](HDC dc) { SetMapMode(dc, MM_HIENGLISH); }, "0.072 0 0 0.072 0 842 cm\n"},
        {"MM_TWIPS", [](HDC dc) { SetMapMode(dc, MM_TWIPS); }, "0.05 0 0 0.05 0 842 cm\n"},
        {"MM_ANISOTROPIC",
         [](HDC dc) {
             // Each axis scales by itself: 500 / 1000 * 0.75 = 0.375 across and 250 / 1000 * 0.75
             // = 0.1875 down. The extents come after the mode because the other modes ignore them.
             SetMapMode(dc, MM_ANISOTROPIC);
             SetWindowExtEx(dc, 1000, 1000, nullptr);
             SetViewportExtEx(dc, 500, 250, nullptr);
         },
         "0.375 0 0 -0.1875 0 842 cm\n"},
        {"MM_ISOTROPIC",
         [](HDC dc) {
             // The same extents as before, but this mode keeps both axes equal by shrinking the
             // viewport to the smaller ratio, 0.25, so both become 0.1875. GDI adjusts when the
             // viewport is set, so the window extents have to be set first.
             SetMapMode(dc, MM_ISOTROPIC);
             SetWindowExtEx(dc, 1000, 1000, nullptr);
             SetViewportExtEx(dc, 500, 250, nullptr);
         },
         "0.1875 0 0 -0.1875 0 842 cm\n"},
        {"extents outside the scaling modes",
         [](HDC dc) {
             // Still in MM_TEXT, where GDI ignores both calls, so the matrix is that of an
             // untouched page.
             SetWindowExtEx(dc, 1000, 1000, nullptr);
             SetViewportExtEx(dc, 500, 250, nullptr);
         },
         "0.75 0 0 -0.75 0 842 cm\n"},
        {"window origin", [](HDC dc) { SetWindowOrgEx(dc, 100, 50, nullptr); }, "0.75 0 0 -0.75 -75 879.5 cm\n"},
        {"viewport origin", [](HDC dc) { SetViewportOrgEx(dc, 40, 20, nullptr); }, "0.75 0 0 -0.75 30 827 cm\n"},
        {"scaled viewport",
         [](HDC dc) {
             // Starts from a ratio of one to one and multiplies the viewport by 2 across and 3
             // down: 0.75 becomes 1.5 and 2.25.
             SetMapMode(dc, MM_ANISOTROPIC);
             ScaleViewportExtEx(dc, 2, 1, 3, 1, nullptr);
         },
         "1.5 0 0 -2.25 0 842 cm\n"},
        {"world rotation",
         [](HDC dc) {
             // World transformations need the advanced graphics mode. This one sends a point x, y
             // to -y, x; scaled to points and turned over on the page that is -0.75y and 842 -
             // 0.75x, the matrix expected here.
             SetGraphicsMode(dc, GM_ADVANCED);
             XFORM x = {0, 1, -1, 0, 0, 0};
             SetWorldTransform(dc, &x);
         },
         "0 -0.75 -0.75 0 0 842 cm\n"},
    };
    for (const auto& c : cases) {
        std::string content = onePage("vectrel-mapping.pdf", [&](HDC dc) {
            c.map(dc);
            Rectangle(dc, 10, 10, 20, 20);
        });
        // The page opens with six characters that save the state and set black, so the matrix must
        // start at offset 6. Exactly one "cm" shows that page scale, mapping and world
        // transformation are multiplied into a single matrix.
        EXPECT_EQ(content.compare(0, 6, "q\n0 g\n"), 0) << c.name;
        EXPECT_EQ(content.substr(6, std::string(c.cm).size()), c.cm) << c.name << ": " << content;
        EXPECT_EQ(count(content, " cm\n"), 1u) << c.name << ": " << content;
    }
}

TEST(EmfReplay, TransformationsAreComparedByValue) {
    // A mirror has the identity's magnitudes; it still needs its own "cm".
    std::string c = onePage("vectrel-mirror.pdf", [](HDC dc) {
        SetGraphicsMode(dc, GM_ADVANCED);
        Rectangle(dc, 10, 10, 20, 20);
        XFORM mirror = {-1, 0, 0, 1, 0, 0};
        SetWorldTransform(dc, &mirror);
        Rectangle(dc, -20, 10, -10, 20);
        ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
        Rectangle(dc, 30, 10, 40, 20);
    });
    // The operator multiplies onto the matrix in force, so only the mirror itself is written and
    // not the page matrix again. The three in total are the page matrix, the mirror and the way
    // back to the identity.
    EXPECT_NE(c.find("B*\n-1 0 0 1 0 0 cm\n"), std::string::npos) << c;
    EXPECT_EQ(count(c, " cm\n"), 3u) << c;

    // A singular transformation is refused as GDI refuses it: nothing changes.
    EmfBuilder b;
    b.add(EMR_RECTANGLE, {10, 10, 20, 20});
    // The determinant is 1 * 4 - 2 * 2 = 0, so the matrix has no inverse. The next record
    // multiplies by a matrix of zeros, which is singular too.
    b.add(EMR_SETWORLDTRANSFORM, {floatBits(1), floatBits(2), floatBits(2), floatBits(4), 0, 0});
    b.add(EMR_MODIFYWORLDTRANSFORM, {0, 0, 0, 0, 0, 0, MWT_LEFTMULTIPLY});
    b.add(EMR_RECTANGLE, {30, 10, 40, 20});
    ScopedEnhMetaFile mf(b.metafile());
    std::string content = pageContents(replayToPdf(mf.get(), "vectrel-singular.pdf"))[0];
    EXPECT_EQ(count(content, " cm\n"), 1u) << content;
    EXPECT_EQ(count(content, " re\n"), 2u) << content;
}

TEST(EmfReplay, ClipsOpenAndCloseTheirOwnGraphicsStates) {
    std::string c = onePage("vectrel-clips.pdf", [](HDC dc) {
        IntersectClipRect(dc, 10, 10, 20, 20);
        Rectangle(dc, 0, 0, 30, 30);
        IntersectClipRect(dc, 12, 12, 18, 40);
        Rectangle(dc, 0, 0, 30, 30);
        SelectClipRgn(dc, nullptr);  // removed: everything is drawn again
        Rectangle(dc, 0, 0, 30, 30);
    });
    // A PDF clip can only shrink within a graphics state, so each change of clip closes the old
    // state with Q. That also drops the matrix, pen and brush, which are written anew. The second
    // clip is the intersection of both boxes: 12 to 18 across and 12 to 20 down, or "12 20 6 -8
    // re". After the clip is removed a Q comes without a new q, and the last Q ends the page's own
    // state.
    const char* expected =
        "q\n0 g\n"
        "q\n0.75 0 0 -0.75 0 842 cm\n10 20 10 -10 re\nW* n\n"
        "0 G\n0 w\n[]0 d\n1 g\n0 30 30 -30 re\nB*\n"
        "Q\nq\n0.75 0 0 -0.75 0 842 cm\n12 20 6 -8 re\nW* n\n"
        "0 G\n0 w\n[]0 d\n1 g\n0 30 30 -30 re\nB*\n"
        "Q\n0.75 0 0 -0.75 0 842 cm\n0 G\n0 w\n[]0 d\n1 g\n0 30 30 -30 re\nB*\n"
        "Q\n";
    EXPECT_EQ(c, expected);

    // A clip that shows nothing clips everything; a region of several rectangles is one clip.
    c = onePage("vectrel-clip-empty.pdf", [](HDC dc) {
        // A box without area is still a clip, not the absence of one. It is written as an empty
        // rectangle so that the drawing under it stays hidden.
        IntersectClipRect(dc, 50, 50, 50, 50);
        Rectangle(dc, 0, 0, 30, 30);
        HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(20, 20, 30, 30);
        CombineRgn(a, a, b, RGN_OR);
        SelectClipRgn(dc, a);
        Rectangle(dc, 0, 0, 30, 30);
    });
    EXPECT_NE(c.find("q\n0.75 0 0 -0.75 0 842 cm\n0 0 0 0 re\nW* n\n"), std::string::npos) << c;
    EXPECT_NE(c.find("Q\nq\n0.75 0 0 -0.75 0 842 cm\n0 10 10 -10 re\n20 30 10 -10 re\nW* n\n"), std::string::npos)
        << c;

    // Under a world transformation the region is written in device space.
    c = onePage("vectrel-clip-world.pdf", [](HDC dc) {
        SetGraphicsMode(dc, GM_ADVANCED);
        // The box from 10 to 20 becomes 120 to 140 across (2x + 100) and 20 to 40 down (2y). The
        // clip is written under the page matrix alone, and the world transformation follows in a
        // "cm" of its own for the drawing.
        XFORM x = {2, 0, 0, 2, 100, 0};
        SetWorldTransform(dc, &x);
        IntersectClipRect(dc, 10, 10, 20, 20);
        Rectangle(dc, 0, 0, 30, 30);
    });
    EXPECT_NE(c.find("q\n0.75 0 0 -0.75 0 842 cm\n120 40 20 -20 re\nW* n\n2 0 0 2 100 0 cm\n"), std::string::npos)
        << c;

    // A clip record inside a path bracket takes effect when the bracket ends.
    c = onePage("vectrel-clip-in-path.pdf", [](HDC dc) {
        BeginPath(dc);
        Rectangle(dc, 0, 0, 30, 30);
        IntersectClipRect(dc, 10, 10, 20, 20);
        EndPath(dc);
        FillPath(dc);
    });
    EXPECT_LT(c.find("10 20 10 -10 re\nW* n\n"), c.find("f*\n")) << c;
}

TEST(EmfReplay, SaveAndRestoreTheDrawingState) {
    std::string c = onePage("vectrel-restore-brush.pdf", [](HDC dc) {
        SaveDC(dc);
        SelectObject(dc, CreateSolidBrush(RGB(255, 0, 0)));
        Rectangle(dc, 10, 10, 20, 20);
        RestoreDC(dc, -1);
        Rectangle(dc, 30, 10, 40, 20);
    });
    // The restored white brush is written again: what was written is forgotten.
    EXPECT_NE(c.find("1 0 0 rg\n10 20"), std::string::npos) << c;
    EXPECT_NE(c.find("1 g\n30 20"), std::string::npos) << c;

    // A positive level names the state SaveDC returned it for.
    c = onePage("vectrel-restore-level.pdf", [](HDC dc) {
        EXPECT_EQ(SaveDC(dc), 1);
        SelectObject(dc, CreateSolidBrush(RGB(255, 0, 0)));
        EXPECT_EQ(SaveDC(dc), 2);
        SelectObject(dc, CreateSolidBrush(RGB(0, 0, 255)));
        // Going back to level 1 also discards level 2, which was saved later. Nothing is left on
        // the stack, so the RestoreDC(dc, -1) further down has nothing to restore and the brush
        // stays white.
        RestoreDC(dc, 1);
        Rectangle(dc, 10, 10, 20, 20);
        RestoreDC(dc, 5);  // no such level: ignored
        RestoreDC(dc, -1);
        Rectangle(dc, 30, 10, 40, 20);
    });
    EXPECT_NE(c.find("1 g\n10 20"), std::string::npos) << c;
    // Neither coloured brush was in force when something was painted, so neither may be written:
    // selecting an object alone produces no output.
    EXPECT_EQ(c.find(" rg\n"), std::string::npos) << c;

    // Clip and mapping come back with the state.
    c = onePage("vectrel-restore-clip.pdf", [](HDC dc) {
        IntersectClipRect(dc, 0, 0, 50, 50);
        SaveDC(dc);
        IntersectClipRect(dc, 10, 10, 20, 20);
        SetMapMode(dc, MM_LOMETRIC);
        // The bottom is negative because y grows upwards in this mode. The clip set before the
        // change of mode keeps its place on the device and is still written as 10 to 20.
        Rectangle(dc, 0, 0, 30, -30);
        RestoreDC(dc, -1);
        Rectangle(dc, 0, 0, 30, 30);
    });
    EXPECT_NE(c.find("Q\nq\n0.75 0 0 -0.75 0 842 cm\n0 50 50 -50 re\nW* n\n"), std::string::npos) << c;
    // The search starts at the inner clip, so an earlier writing of the 50 by 50 clip cannot
    // satisfy it. If the inner clip is missing, the search starts at npos and fails too.
    size_t restored = c.find("0 50 50 -50 re\nW* n\n", c.find("10 20 10 -10 re"));
    ASSERT_NE(restored, std::string::npos) << c;
    EXPECT_NE(c.find("0 30 30 -30 re\nB*\n", restored), std::string::npos) << c;
}

TEST(EmfReplay, NothingAPageLeavesInTheDrawingStateReachesTheNext) {
    // SelectObject returns the object selected before, which is then deleted, so the many pages do
    // not pile up GDI handles. The first call returns a stock object, which GDI allows to be
    // passed to DeleteObject.
    auto select = [](HDC dc, HGDIOBJ object) { DeleteObject(SelectObject(dc, object)); };
    // Each page leaves a clip, a mapping, a world transformation, saved
    // states, a current position and an unfinished path behind; every
    // following page must still come out as the same drawing on a fresh
    // document does (also past the point where the replay renews its
    // reference context).
    auto draw = [&select](HDC dc) {
        select(dc, CreateSolidBrush(RGB(0, 120, 200)));
        Rectangle(dc, 10, 10, 60, 40);
        BeginPath(dc);
        MoveToEx(dc, 100, 100, nullptr);
        LineTo(dc, 200, 120);
        LineTo(dc, 150, 200);
        CloseFigure(dc);
        EndPath(dc);
        FillPath(dc);
        MoveToEx(dc, 300, 300, nullptr);
        LineTo(dc, 400, 350);
        // With this alignment the text starts at the current position, ignores the 0, 0 given and
        // moves the position on. The line after it therefore starts wherever the text ended, which
        // shows up a position carried over from the page before.
        SetTextAlign(dc, TA_UPDATECP);
        TextOutA(dc, 0, 0, "cp", 2);
        LineTo(dc, 500, 500);
        Chord(dc, 100, 600, 400, 800, 400, 700, 100, 650);  // through GDI's path
        IntersectClipRect(dc, 20, 20, 700, 1000);           // read back from GDI
        Rectangle(dc, 0, 0, 300, 300);
    };
    auto litter = [&select](HDC dc) {
        // The two saved states are never restored and the path begun at the end is never ended, so
        // the next page has to clear both. Nothing here is painted, so the page's own drawing
        // stays comparable.
        SaveDC(dc);
        SaveDC(dc);
        IntersectClipRect(dc, 5, 5, 50, 50);
        SetMapMode(dc, MM_LOMETRIC);
        SetGraphicsMode(dc, GM_ADVANCED);
        XFORM turn = {0.8f, 0.6f, -0.6f, 0.8f, 30, 40};
        SetWorldTransform(dc, &turn);
        select(dc, CreatePen(PS_DASH, 1, RGB(200, 0, 0)));
        MoveToEx(dc, 77, 88, nullptr);
        BeginPath(dc);
        LineTo(dc, 120, -300);
    };
    std::string fresh = onePage("vectrel-pages-fresh.pdf", draw);
    // The comparison below subtracts 2 from this length, which would wrap around for an empty
    // string.
    ASSERT_FALSE(fresh.empty());
    EngineDoc doc("vectrel-pages-littered.pdf");
    const int kPages = 70;
    for (int i = 0; i < kPages; ++i) {
        HDC dc = doc.page("A4");
        ASSERT_TRUE(dc);
        draw(dc);
        litter(dc);
    }
    std::string pdf = doc.close();
    EXPECT_EQ(toolsRefuse(doc.unixPath), "");
    std::vector<std::string> pages = pageContents(pdf);
    ASSERT_EQ(pages.size(), static_cast<size_t>(kPages));
    // The last two characters of the fresh page are its closing "Q\n". They are left out because
    // the littered page may go on at that point; everything before them must match exactly.
    for (int i = 0; i < kPages; ++i) {
        // The page's own litter comes after the drawing: its start is the drawing.
        EXPECT_EQ(pages[i].compare(0, fresh.size() - 2, fresh, 0, fresh.size() - 2), 0)
            << "page " << i + 1 << ":\n" << pages[i] << "\nfresh:\n" << fresh;
    }
}

}  // namespace

namespace {

// The curve counts are minimums, since GDI decides how many pieces its path has: a half circle
// needs at least two, a quarter one, and 270 degrees three. Open arcs are only stroked (S), while
// closed shapes are filled and stroked (B*). The ellipse is filled but written without a closing
// "h".
TEST(EmfReplay, CurvedShapesFromTheirBoxesAndFromGdisPaths) {
    const struct {
        const char* name;
        std::function<void(HDC)> draw;
        size_t curves;   // at least
        const char* op;  // the painting operator
        bool closed;
    } cases[] = {
        {"ellipse", [](HDC dc) { Ellipse(dc, 10, 10, 110, 60); }, 4, "B*", false},
        {"round rectangle", [](HDC dc) { RoundRect(dc, 10, 10, 110, 60, 20, 20); }, 4, "B*", true},
        {"chord", [](HDC dc) { Chord(dc, 10, 10, 110, 110, 110, 60, 10, 60); }, 2, "B*", true},
        {"pie", [](HDC dc) { Pie(dc, 10, 10, 110, 110, 110, 60, 60, 10); }, 1, "B*", true},
        {"arc", [](HDC dc) { Arc(dc, 10, 10, 110, 110, 110, 60, 10, 60); }, 2, "S", false},
        {"arc to",
         [](HDC dc) {
             MoveToEx(dc, 0, 0, nullptr);
             ArcTo(dc, 10, 10, 110, 110, 110, 60, 10, 60);
         },
         2, "S", false},
        {"angle arc",
         [](HDC dc) {
             MoveToEx(dc, 0, 0, nullptr);
             AngleArc(dc, 60, 60, 40, 0, 270);
         },
         3, "S", false},
    };
    for (const auto& c : cases) {
        std::string content = onePage("vectrel-curves.pdf", c.draw);
        EXPECT_GE(count(content, " c\n"), c.curves) << c.name << ": " << content;
        EXPECT_NE(content.find(std::string("\n") + c.op + "\n"), std::string::npos) << c.name << ": " << content;
        EXPECT_EQ(content.find("h\n") != std::string::npos, c.closed) << c.name << ": " << content;
    }
    // ArcTo and AngleArc start from the current position and leave it at their end.
    std::string content = onePage("vectrel-arcto.pdf", [](HDC dc) {
        MoveToEx(dc, 5, 7, nullptr);
        ArcTo(dc, 10, 10, 110, 110, 110, 60, 10, 60);
        LineTo(dc, 200, 200);
    });
    EXPECT_NE(content.find("5 7 m\n"), std::string::npos) << content;
    size_t line = content.find(" m\n200 200 l\nS\n");
    ASSERT_NE(line, std::string::npos) << content;
    // Cuts out the start point of the last line: the text between the previous newline and " m".
    // It must differ from 5 7, where the arc's own figure began.
    std::string from = content.substr(content.rfind('\n', line) + 1, line - content.rfind('\n', line) - 1);
    EXPECT_NE(from, "5 7") << "the line starts where the arc ended: " << content;
    // With the null pen an arc draws nothing at all; a chord still fills.
    content = onePage("vectrel-arc-nullpen.pdf", [](HDC dc) {
        SelectObject(dc, GetStockObject(NULL_PEN));
        Arc(dc, 10, 10, 110, 110, 110, 60, 10, 60);
        Chord(dc, 10, 10, 110, 110, 110, 60, 10, 60);
    });
    EXPECT_EQ(count(content, "\nS\n"), 0u) << content;
    EXPECT_EQ(count(content, "f*\n"), 1u) << content;
}

TEST(EmfReplay, PolyDrawByPointTypes) {
    std::string content = onePage("vectrel-polydraw.pdf", [](HDC dc) {
        MoveToEx(dc, 5, 5, nullptr);
        POINT p[] = {{10, 10}, {20, 10}, {30, 30}, {40, 40}, {50, 30}, {60, 40}, {70, 50}};
        // One type for each point. The first two lines start from the current position 5, 5, and
        // the move begins a second figure. Three Bezier points make one "c", and the close flag on
        // the last of them adds the "h". Both figures share a single stroke.
        BYTE t[] = {PT_LINETO, PT_LINETO, PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO | PT_CLOSEFIGURE};
        PolyDraw(dc, p, t, 7);
    });
    EXPECT_NE(content.find("5 5 m\n10 10 l\n20 10 l\n30 30 m\n40 40 l\n50 30 60 40 70 50 c\nh\nS\n"), std::string::npos)
        << content;
}

// Fill and frame are written as outlines, one closed figure for each rectangle of the region. The
// 5 wide frame of the box 100 to 200 by 100 to 150 has its inner edge from 105 to 195 across.
// Inversion depends on what is already on the page, so it comes as an inline image, 100 wide and
// 50 high, placed from the bottom edge at 150.
TEST(EmfReplay, RegionsAreFilledFramedOrTakenFromThePageRaster) {
    std::string content = onePage("vectrel-regions.pdf", [](HDC dc) {
        HRGN two = CreateRectRgn(10, 10, 20, 20);
        HRGN other = CreateRectRgn(30, 10, 40, 20);
        CombineRgn(two, two, other, RGN_OR);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRgn(dc, two, red);
        HRGN one = CreateRectRgn(100, 100, 200, 150);
        FrameRgn(dc, one, red, 5, 5);
        InvertRgn(dc, one);
        DeleteObject(two);
        DeleteObject(other);
        DeleteObject(one);
        DeleteObject(red);
    });
    EXPECT_NE(content.find("1 0 0 rg\n10 10 m\n20 10 l\n20 20 l\n10 20 l\nh\n30 10 m\n"), std::string::npos) << content;
    EXPECT_NE(content.find("100 100 m\n200 100 l\n200 150 l\n100 150 l\nh\n105 105 m\n195 105 l\n"), std::string::npos)
        << "the frame as a rectangle with a hole: " << content;
    EXPECT_NE(content.find("q 100 0 0 -50 100 150 cm\nBI\n"), std::string::npos) << "the inversion from the raster: "
                                                                                 << content;
}

}  // namespace

}  // namespace qm::vectrel
