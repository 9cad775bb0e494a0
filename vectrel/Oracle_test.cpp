// The independent oracle: each page is drawn once with ordinary GDI calls on
// the engine's page context; the very metafile the engine replayed (its debug
// copy) is played by GDI itself into a 150 dpi DIB, and poppler's pdftoppm
// renders the engine's PDF at the same size. The two pictures must agree.
#include "emf2pdf.h"
#include "vectrel.h"

#include "testing/DibCanvas.h"
#include "Handles.h"
#include "testing/EngineTesting.h"
#include "core/testing/PdfTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

// The default resolution of both pictures. An A4 page comes to about 1240 by 1754 pixels at it.
const int kDpi = 150;
// A pixel agrees when a pixel of the other picture at most one away has
// every channel within this distance.
const int kChannelTolerance = 48;
// At most this share of the page's pixels may disagree.
const double kMismatchLimit = 0.002;

// One row of the table below. The name becomes part of the file names judge writes, so two rows
// must not share one. Rows are filled by position: a row that wants its own limit has to spell out
// the dpi before it.
struct Page {
    const char* name;
    std::function<void(HDC)> draw;
    // GDI keeps hatches and pattern brushes at 8 device pixels whatever the
    // scale it plays at: those pages are compared at the screen's 96 dpi.
    int dpi = kDpi;
    // Text is hinted by GDI and not by poppler, so glyph edges differ; the
    // page raster's parts are 96-dpi JPEG images, soft at sharp edges.
    double limit = kMismatchLimit;
};

// The defaults are a failure on purpose: judge returns them untouched when a step breaks off, and
// a mismatch of 1 with no ink fails both checks in the test.
struct Result {
    double mismatch = 1;
    double ink = 0;  // share of non-white pixels in GDI's picture
};

// GDI's own picture of the metafile, with one logical unit covering exactly
// as many pixels as in the PDF rendering (the header's device size in whole
// millimetres would otherwise shift far points by a pixel or two).
bool playIntoPicture(HENHMETAFILE mf, int width, int height, double unitX, double unitY, Picture* out) {
    ENHMETAHEADER h;
    if (!GetEnhMetaFileHeader(mf, sizeof h, &h)) return false;
    // The frame is in hundredths of a millimetre, so this turns it into device pixels, which are
    // the logical units of the page. A frame 21000 wide on a device of 1920 pixels over 508 mm
    // gives 210 * 1920 / 508 = 793.7 units.
    double frameX = (h.rclFrame.right - h.rclFrame.left) / 100.0 * h.szlDevice.cx / h.szlMillimeters.cx;
    double frameY = (h.rclFrame.bottom - h.rclFrame.top) / 100.0 * h.szlDevice.cy / h.szlMillimeters.cy;
    // The target follows from the frame and the scale, not from the bitmap's size, so the two may
    // differ by a pixel without stretching the drawing. With 1.5625 pixels to a unit, 793.7 units
    // become 1240 pixels.
    RECT target = {0, 0, static_cast<LONG>(std::lround(frameX * unitX)), static_cast<LONG>(std::lround(frameY * unitY))};

    DibCanvas canvas(width, height);
    if (!canvas.ok()) return false;
    canvas.clear();
    // The outcome is kept until the end, so a failed playback still hands back whatever was drawn.
    // GDI may batch its calls, hence the flush before any pixel is read.
    bool played = PlayEnhMetaFile(canvas.dc, mf, &target) != 0;
    GdiFlush();
    out->width = width;
    out->height = height;
    out->rgb.resize(static_cast<size_t>(width) * height * 3);
    // The canvas holds its channels blue first and the picture wants red first, so channel c is
    // read from byte 2 - c.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out->rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = canvas.pixel(x, y)[2 - c];
    return played;
}

// Binary PPM: a text header with the size and the highest channel value, one newline, then the raw
// bytes, three to a pixel. It is the format pdftoppm's picture is read from too.
bool writePicture(const std::string& path, const Picture& p) {
    std::string bytes = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    bytes.append(p.rgb.begin(), p.rgb.end());
    return writeFileBytes(path, bytes);
}

// The indexes count pixels, not bytes. One channel beyond the tolerance is enough to refuse; a
// difference of exactly 48 still passes.
bool closeEnough(const Picture& a, size_t i, const Picture& b, size_t j) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a.rgb[i * 3 + c] - b.rgb[j * 3 + c]) > kChannelTolerance) return false;
    return true;
}

// Pixels of `a` that no pixel of `b` within one pixel matches.
size_t unmatched(const Picture& a, const Picture& b, Picture* marks) {
    // The search runs one way, from a to b, so judge calls it twice with the pictures swapped. The
    // marks must have the size of a, because they are written at a's index.
    size_t bad = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            size_t i = static_cast<size_t>(y) * a.width + x;
            bool found = false;
            // Both loops also test the flag, so the search ends at the first neighbour that
            // matches.
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    int xx = x + dx, yy = y + dy;
                    // Neighbours off the edge are skipped: a corner pixel has four candidates
                    // instead of nine.
                    if (xx < 0 || yy < 0 || xx >= b.width || yy >= b.height) continue;
                    found = closeEnough(a, i, b, static_cast<size_t>(yy) * b.width + xx);
                }
            if (!found) {
                ++bad;
                marks->rgb[i * 3] = 255;
                marks->rgb[i * 3 + 1] = marks->rgb[i * 3 + 2] = 0;
            }
        }
    return bad;
}

// Draws one page through the engine, renders its PDF with poppler, plays its metafile with GDI and
// compares the two. The EXPECT lines record a failure and carry on; where going on makes no sense,
// the failing default result is returned.
Result judge(const Page& page) {
    Result result;
    std::string base = std::string("vectrel-oracle-") + page.name;
    std::string folder = testFolder();
    std::string copy = windowsPath(folder + base + ".emf");
    std::string ini = windowsPath(folder + base + ".ini");
    // The ini file asks the engine for a copy of the metafile under a name of this page's own. It
    // must be written and set before the document is constructed, and it is unset right after, so
    // that later documents don't inherit it.
    WritePrivateProfileStringA("Vectrel", "debugEmf", copy.c_str(), ini.c_str());
    setVectrelIniFile(ini.c_str());
    EngineDoc doc(base + ".pdf");
    setVectrelIniFile(nullptr);
    HDC dc = doc.page("A4");
    if (!dc) return result;
    page.draw(dc);
    // The document has to be closed before its PDF and the metafile copy are read below. An empty
    // answer counts as failure.
    if (doc.close().empty()) return result;
    EXPECT_EQ(toolsRefuse(doc.unixPath), "") << page.name;

    // poppler at the page's resolution; GDI plays into a picture of the same
    // size with the same scale (a scale poppler is asked to fit drifts its
    // pattern tiles).
    std::string rendered = folder + base + "-poppler";
    // Smoothing is off for text and shapes, since blended edge pixels would count as differences.
    // With -singlefile the output gets no page number, which is why the picture is looked for
    // under the plain name plus .ppm.
    std::string said;
    EXPECT_EQ(runCommand("pdftoppm -aa no -aaVector no -singlefile -r " + std::to_string(page.dpi) + " '" +
                             doc.unixPath + "' '" + rendered + "'",
                         &said),
              0)
        << said;
    Picture pdf;
    EXPECT_TRUE(pdf.read(rendered + ".ppm")) << page.name;
    // Poppler's picture sets the size and GDI's is made to fit it, so a rounding of the page size
    // can't make the two differ.
    int width = pdf.width, height = pdf.height;

    ScopedEnhMetaFile mf(GetEnhMetaFileA(copy.c_str()));
    EXPECT_TRUE(mf) << page.name;
    if (!mf) return result;
    // The screen's resolution stands for both directions, as unit is passed for x and y alike.
    int dpiY = GetDeviceCaps(ScopedWindowDC().get(), LOGPIXELSY);
    double points = 72.0 / dpiY;  // of one logical unit, as the engine maps them
    Picture gdi;
    // On a 96 dpi screen a unit is 0.75 points, which gives 0.75 * 150 / 72 = 1.5625 pixels. For a
    // page compared at 96 dpi it gives exactly one pixel, so hatches are not rescaled.
    double unit = points * page.dpi / 72;  // pixels of the picture per logical unit
    EXPECT_TRUE(playIntoPicture(mf.get(), width, height, unit, unit, &gdi));
    mf.reset();
    // Written before the sizes are compared, so the picture is there to look at even when the
    // comparison is given up.
    writePicture(folder + base + "-gdi.ppm", gdi);
    // If the playback gave up before making a picture, gdi still has its initial size and the
    // function leaves here. Past this line one index means the same place in both pictures, which
    // unmatched relies on for the marks.
    if (pdf.width != gdi.width || pdf.height != gdi.height) return result;

    size_t inked = 0;
    // Steps over whole pixels. A pixel counts as ink when a channel is below 250, so nearly white
    // ones pass as paper.
    for (size_t i = 0; i < gdi.rgb.size(); i += 3)
        if (gdi.rgb[i] < 250 || gdi.rgb[i + 1] < 250 || gdi.rgb[i + 2] < 250) ++inked;
    // The marks begin as GDI's picture, and both passes paint their misses red over it.
    Picture marks = gdi;
    // Both directions are needed. A stray speck in the PDF is missed by the first call, because
    // the white GDI pixels around it still find white neighbours; the second call starts from the
    // speck itself and finds no match. Either order of the calls gives the same marks.
    size_t bad = unmatched(gdi, pdf, &marks) + unmatched(pdf, gdi, &marks);
    writePicture(folder + base + "-diff.ppm", marks);
    // Each pass can count every pixel once, hence the 2. For 1240 by 1754 pixels the divisor is
    // 4349920, so a limit of 0.002 allows 8699 misses over both passes.
    result.mismatch = static_cast<double>(bad) / (2.0 * width * height);
    result.ink = static_cast<double>(inked) / (static_cast<double>(width) * height);
    return result;
}

POINT pt(int x, int y) { return POINT{x, y}; }

// Takes the corners 144 degrees apart, so the edges cross and the middle is wound twice: the fill
// mode decides whether it is painted. For centre (200, 600) and radius 160 the first corners are
// (200, 440) and (294, 729). Where y grows upwards the star stands on its head.
void star(HDC dc, int cx, int cy, int r) {
    POINT p[5];
    for (int i = 0; i < 5; ++i) {
        double a = -M_PI / 2 + i * 4 * M_PI / 5;
        p[i] = pt(cx + static_cast<int>(r * std::cos(a)), cy + static_cast<int>(r * std::sin(a)));
    }
    Polygon(dc, p, 5);
}

// Puts the new object in and deletes the one it replaces, which GDI allows only once that is out
// of the context. Don't use it when the old object is still needed, for instance by a saved state;
// deleting a stock object does no harm.
void select(HDC dc, HGDIOBJ object) { DeleteObject(SelectObject(dc, object)); }

// Each row is drawn into a document of its own, so modes, clips and objects left behind by one
// page don't reach the next. Coordinates are meant for an A4 page of about 794 by 1123 units, as
// on a 96 dpi screen.
const Page kPages[] = {
    {"rectangles",
     [](HDC dc) {
         Rectangle(dc, 40, 40, 300, 200);
         select(dc, CreatePen(PS_SOLID, 1, RGB(200, 0, 0)));
         select(dc, CreateSolidBrush(RGB(0, 0, 220)));
         Rectangle(dc, 350, 40, 700, 260);
         select(dc, CreatePen(PS_SOLID, 6, RGB(0, 120, 0)));
         select(dc, CreateSolidBrush(RGB(250, 220, 0)));
         Rectangle(dc, 60, 320, 400, 600);
         SelectObject(dc, GetStockObject(NULL_PEN));
         SelectObject(dc, GetStockObject(GRAY_BRUSH));
         Rectangle(dc, 450, 320, 740, 700);
         SelectObject(dc, GetStockObject(BLACK_PEN));
         SelectObject(dc, GetStockObject(NULL_BRUSH));
         Rectangle(dc, 30, 750, 760, 1100);
         SelectObject(dc, GetStockObject(DKGRAY_BRUSH));
         // GDI leaves out the right and bottom edges of a rectangle, so x from 100 to 101 covers
         // column 100 alone.
         Rectangle(dc, 100, 800, 101, 1000);  // a one-pixel column
     }},
    {"lines",
     [](HDC dc) {
         POINT zigzag[] = {pt(40, 60), pt(200, 160), pt(360, 60), pt(520, 160), pt(680, 60), pt(740, 200)};
         Polyline(dc, zigzag, 6);
         select(dc, CreatePen(PS_SOLID, 4, RGB(0, 0, 160)));
         // Seven points make two joined curves: a start, then two control points and an end for
         // each.
         POINT wave[] = {pt(40, 300), pt(200, 200), pt(300, 420), pt(460, 300),
                         pt(560, 220), pt(640, 420), pt(740, 300)};
         PolyBezier(dc, wave, 7);
         select(dc, CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
         select(dc, CreateSolidBrush(RGB(220, 120, 0)));
         star(dc, 200, 600, 160);  // alternate: the middle stays empty
         SetPolyFillMode(dc, WINDING);
         star(dc, 560, 600, 160);
         // The hole in the next shape depends on this. Both of its outlines run the same way
         // round, so under WINDING the inner one would be filled as well.
         SetPolyFillMode(dc, ALTERNATE);
         POINT donut[] = {pt(100, 850), pt(400, 850), pt(400, 1080), pt(100, 1080),
                          pt(180, 920), pt(320, 920), pt(320, 1010), pt(180, 1010)};
         INT counts[] = {4, 4};
         PolyPolygon(dc, donut, counts, 2);
         MoveToEx(dc, 450, 850, nullptr);
         LineTo(dc, 740, 1080);
         // PolylineTo goes on from the current position, which LineTo has just left at (740,
         // 1080).
         POINT steps[] = {pt(740, 850), pt(600, 900), pt(700, 1000)};
         PolylineTo(dc, steps, 3);
     }},
    {"paths",
     [](HDC dc) {
         select(dc, CreateSolidBrush(RGB(0, 150, 200)));
         BeginPath(dc);
         MoveToEx(dc, 60, 60, nullptr);
         LineTo(dc, 360, 80);
         POINT curve[] = {pt(420, 200), pt(300, 300), pt(200, 340)};
         PolyBezierTo(dc, curve, 3);
         // Draws the figure back to (60, 60). The ellipse that follows is a second figure of the
         // same path, and one FillPath paints both.
         CloseFigure(dc);
         Ellipse(dc, 450, 60, 740, 340);
         EndPath(dc);
         FillPath(dc);
         select(dc, CreatePen(PS_SOLID, 5, RGB(120, 0, 120)));
         select(dc, CreateSolidBrush(RGB(250, 200, 220)));
         BeginPath(dc);
         Rectangle(dc, 60, 420, 360, 700);
         // Lies inside the first rectangle, so under the default alternate filling it becomes a
         // hole, with an outline of its own.
         Rectangle(dc, 140, 500, 280, 620);
         EndPath(dc);
         StrokeAndFillPath(dc);
         BeginPath(dc);
         MoveToEx(dc, 420, 420, nullptr);
         LineTo(dc, 740, 700);
         // The figure is left open: StrokePath draws two sides and no line back to (420, 420).
         LineTo(dc, 420, 700);
         EndPath(dc);
         StrokePath(dc);
         BeginPath(dc);
         RoundRect(dc, 60, 780, 740, 1080, 120, 120);
         EndPath(dc);
         // A path keeps shapes, not pens, so the pen chosen here after EndPath is the one that
         // counts: the round rectangle is filled without an outline.
         SelectObject(dc, GetStockObject(NULL_PEN));
         StrokeAndFillPath(dc);
     }},
    {"mapping",
     [](HDC dc) {
         select(dc, CreateSolidBrush(RGB(0, 160, 0)));
         SetMapMode(dc, MM_LOMETRIC);  // 0.1 mm, y up from the top
         // From 10 to 90 mm across and from 10 to 50 mm down. The y values are negative because
         // this mode counts upwards from the top edge.
         Rectangle(dc, 100, -100, 900, -500);
         SetMapMode(dc, MM_HIENGLISH);
         // Thousandths of an inch: 4 to 7.5 inches across, 0.5 to 2.5 inches down.
         POINT tri[] = {pt(4000, -500), pt(7500, -500), pt(5750, -2500)};
         Polygon(dc, tri, 3);
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 1000, 1000, nullptr);
         // A thousand units become 400 pixels across and 200 down, so the square below is drawn
         // from (50, 350) to (450, 550).
         SetViewportExtEx(dc, 400, 200, nullptr);
         SetViewportOrgEx(dc, 50, 350, nullptr);
         select(dc, CreateSolidBrush(RGB(200, 0, 100)));
         Rectangle(dc, 0, 0, 1000, 1000);
         SetMapMode(dc, MM_ISOTROPIC);
         // In the isotropic mode the window extent must be set before the viewport extent, as GDI
         // fits the viewport to the window's proportions when the latter is set.
         SetWindowExtEx(dc, 1000, 1000, nullptr);
         // The smaller ratio wins in both directions, here 0.3, and the minus sign turns y
         // upwards. With the origins below and square pixels the star's centre lands at 600 + 500
         // * 0.3 = 750 across and 700 - 500 * 0.3 = 550 down.
         SetViewportExtEx(dc, 300, -600, nullptr);
         SetWindowOrgEx(dc, -500, -500, nullptr);
         SetViewportOrgEx(dc, 600, 700, nullptr);
         star(dc, 0, 0, 450);
         SetMapMode(dc, MM_TEXT);
         // A change of mapping mode leaves the origins as they were, so the old viewport origin
         // has to be cleared by hand.
         SetViewportOrgEx(dc, 0, 0, nullptr);
         // Point (-100, -800) now falls on the page's corner, which moves the rectangle to (100,
         // 800).
         SetWindowOrgEx(dc, -100, -800, nullptr);
         Rectangle(dc, 0, 0, 500, 250);
     }},
    {"mapping-paths",
     [](HDC dc) {
         // Filled and stroked paths in the modes of fixed units, and in a scaled one.
         select(dc, CreateSolidBrush(RGB(90, 60, 200)));
         // Each mode has its own unit, so the numbers differ widely for similar sizes: 4000
         // hundredths of a millimetre and 400 tenths are both a radius of 40 mm, and 1700 twips
         // are about 30 mm.
         const struct {
             int mode, x, y, r;
         } stars[] = {{MM_HIMETRIC, 5000, -5000, 4000},
                      {MM_LOENGLISH, 600, -200, 150},
                      {MM_TWIPS, 2835, -8500, 1700},
                      {MM_LOMETRIC, 1500, -1500, 400}};
         for (const auto& s : stars) {
             SetMapMode(dc, s.mode);
             BeginPath(dc);
             star(dc, s.x, s.y, s.r);
             EndPath(dc);
             StrokeAndFillPath(dc);
         }
         SetMapMode(dc, MM_ISOTROPIC);
         SetWindowExtEx(dc, 100, 100, nullptr);
         // Two pixels to a unit with y growing downwards: the start (-60, -40) falls on (430,
         // 820).
         SetViewportExtEx(dc, 200, 200, nullptr);
         SetViewportOrgEx(dc, 550, 900, nullptr);
         BeginPath(dc);
         MoveToEx(dc, -60, -40, nullptr);
         POINT curve[] = {pt(-20, -90), pt(40, 20), pt(80, -60)};
         PolyBezierTo(dc, curve, 3);
         LineTo(dc, 60, 80);
         CloseFigure(dc);
         EndPath(dc);
         FillPath(dc);
     }},
    {"world",
     [](HDC dc) {
         // World transformations are accepted in this mode only.
         SetGraphicsMode(dc, GM_ADVANCED);
         select(dc, CreateSolidBrush(RGB(0, 100, 220)));
         // Thirty degrees clockwise on the page, then a move. Corner (300, 0) goes to 0.866 * 300
         // + 300 = 560 across and 0.5 * 300 + 80 = 230 down.
         XFORM rotate = {0.8660254f, 0.5f, -0.5f, 0.8660254f, 300, 80};
         SetWorldTransform(dc, &rotate);
         Rectangle(dc, 0, 0, 300, 160);
         // Shifts x by half of y: (100, 400) goes to (300, 400) and (100, 600) to (400, 600).
         XFORM shear = {1, 0, 0.5f, 1, 0, 0};
         SetWorldTransform(dc, &shear);
         POINT quad[] = {pt(100, 400), pt(400, 400), pt(400, 600), pt(100, 600)};
         Polygon(dc, quad, 4);
         // x becomes 780 - x, so the hook's start at 60 is drawn at 720.
         XFORM mirror = {-1, 0, 0, 1, 780, 0};
         SetWorldTransform(dc, &mirror);
         select(dc, CreatePen(PS_SOLID, 3, RGB(0, 0, 0)));
         POINT hook[] = {pt(60, 700), pt(300, 700), pt(300, 900), pt(150, 850)};
         Polyline(dc, hook, 4);
         ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
         XFORM scale = {2.5f, 0, 0, 0.5f, 0, 0};
         // The order of the two products matters: the scale works first and the move after it, so
         // y = 1000 becomes 1000 * 0.5 + 500 = 1000. The other way round it would be 750.
         ModifyWorldTransform(dc, &scale, MWT_LEFTMULTIPLY);
         XFORM move = {1, 0, 0, 1, 0, 500};
         ModifyWorldTransform(dc, &move, MWT_RIGHTMULTIPLY);
         // A one-pixel pen: GDI widens geometric pens alike in x and y, PDF by the transformation.
         select(dc, GetStockObject(BLACK_PEN));
         select(dc, CreateSolidBrush(RGB(230, 150, 0)));
         Rectangle(dc, 20, 1000, 280, 1200);
     }},
    {"clips",
     [](HDC dc) {
         select(dc, CreateSolidBrush(RGB(200, 30, 30)));
         IntersectClipRect(dc, 50, 50, 350, 250);
         ExcludeClipRect(dc, 150, 100, 250, 200);
         // Larger than the clip on all sides, so the edges seen, the hole's included, come from
         // the clip and not from the rectangle.
         Rectangle(dc, 0, 0, 400, 300);
         HRGN ellipse = CreateEllipticRgn(400, 40, 760, 320);
         // Replaces the clip rather than narrowing it, and GDI takes a copy, so the region can be
         // deleted at once.
         SelectClipRgn(dc, ellipse);
         DeleteObject(ellipse);
         select(dc, CreateSolidBrush(RGB(30, 30, 200)));
         Rectangle(dc, 380, 20, 780, 340);
         SaveDC(dc);
         BeginPath(dc);
         star(dc, 220, 560, 200);
         EndPath(dc);
         // The path becomes the whole clip, in place of the ellipse, which the star's area doesn't
         // touch.
         SelectClipPath(dc, RGN_COPY);
         HBRUSH green = CreateSolidBrush(RGB(30, 160, 30));
         SelectObject(dc, green);  // the saved state keeps the blue brush
         Rectangle(dc, 0, 340, 440, 780);
         RestoreDC(dc, -1);  // the ellipse and the blue brush again
         // Allowed here because RestoreDC has taken the green brush out of the context.
         DeleteObject(green);
         // Overlaps the restored ellipse only between y 300 and 320. Had the star's clip or none
         // been in force, blue would show much further down.
         Rectangle(dc, 380, 300, 780, 780);
         // Without this the next clip would be cut against the ellipse, which it doesn't meet, and
         // nothing would be drawn.
         SelectClipRgn(dc, nullptr);
         SetGraphicsMode(dc, GM_ADVANCED);
         XFORM scale = {1.5f, 0, 0, 1.25f, 400, 750};
         SetWorldTransform(dc, &scale);
         // Goes through the transformation like a shape: the clip covers 400 to 700 across and 750
         // to 1000 down.
         IntersectClipRect(dc, 0, 0, 200, 200);
         select(dc, CreateSolidBrush(RGB(120, 120, 0)));
         Rectangle(dc, -50, -50, 300, 120);
     }},
    {"ellipses",
     [](HDC dc) {
         select(dc, CreateSolidBrush(RGB(0, 140, 220)));
         Ellipse(dc, 40, 40, 340, 240);
         select(dc, CreatePen(PS_SOLID, 5, RGB(160, 0, 0)));
         select(dc, CreateSolidBrush(RGB(250, 210, 0)));
         RoundRect(dc, 400, 40, 750, 240, 80, 60);
         // The last two points only give directions from the centre. The arc runs anticlockwise
         // between them, here from the upper right over the left side to the lower left.
         Chord(dc, 40, 300, 340, 560, 340, 300, 40, 560);
         Pie(dc, 400, 300, 740, 560, 740, 430, 570, 300);
         select(dc, CreatePen(PS_SOLID, 3, RGB(0, 90, 0)));
         Arc(dc, 40, 620, 340, 860, 340, 740, 190, 620);
         MoveToEx(dc, 400, 700, nullptr);
         // First draws a line from the current position to the arc's start at the right, then
         // three quarters of the ellipse anticlockwise to its bottom, where the position stays.
         ArcTo(dc, 420, 620, 740, 860, 740, 740, 580, 860);
         // Joined to the end of the arc before it by a line. The angles are in degrees,
         // anticlockwise: from 30 through a sweep of 240 to the lowest point, (190, 1090).
         AngleArc(dc, 190, 1000, 90, 30, 240);
         POINT pts[] = {pt(420, 920), pt(520, 900), pt(600, 1080), pt(740, 960), pt(440, 1100), pt(740, 1100)};
         BYTE types[] = {PT_MOVETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO, PT_MOVETO, PT_LINETO | PT_CLOSEFIGURE};
         PolyDraw(dc, pts, types, 6);
     }},
    {"hatches",
     [](HDC dc) {
         const COLORREF colours[] = {RGB(200, 0, 0), RGB(0, 0, 200), RGB(0, 130, 0)};
         for (int style = 0; style < 6; ++style) {
             select(dc, CreateHatchBrush(style, colours[style % 3]));
             // Three hatches to a row: style 4 gets the square at (290, 290).
             int x = 40 + (style % 3) * 250, y = 40 + (style / 3) * 250;
             // Even styles fill the gaps between the lines with the background colour, odd ones
             // leave the paper showing.
             SetBkMode(dc, style % 2 ? TRANSPARENT : OPAQUE);
             SetBkColor(dc, RGB(255, 240, 200));
             Rectangle(dc, x, y, x + 220, y + 220);
         }
         // The loop ended on an odd style and left the mode transparent.
         SetBkMode(dc, OPAQUE);
         select(dc, CreateHatchBrush(HS_DIAGCROSS, RGB(120, 0, 120)));
         Ellipse(dc, 40, 560, 740, 1060);
     },
     96},
    {"text",
     [](HDC dc) {
         const char* faces[] = {"Arial", "Times New Roman", "Courier New"};
         int y = 40;
         for (int f = 0; f < 3; ++f)
             for (int size : {14, 24, 40}) {
                 for (int style = 0; style < 2; ++style) {
                     LOGFONTA lf = {};
                     // A negative height asks for the size of the characters themselves, without
                     // the line's internal leading.
                     lf.lfHeight = -size;
                     lf.lfWeight = style ? FW_BOLD : FW_NORMAL;
                     lf.lfItalic = style == 1 && size == 24;
                     lstrcpynA(lf.lfFaceName, faces[f], LF_FACESIZE);
                     select(dc, CreateFontIndirectA(&lf));
                     SetTextColor(dc, style ? RGB(0, 0, 160) : RGB(0, 0, 0));
                     // A UTF-16 literal, cast for the call, because wchar_t need not be two bytes
                     // wide. The count passed below is in two-byte units, less the closing zero.
                     const char16_t line[] = u"Quiremill \u00e9\u00e8 \u20ac 0123 \u03b1\u03b2";
                     ExtTextOutW(dc, 40 + style * 380, y, 0, nullptr, reinterpret_cast<LPCWSTR>(line),
                                 sizeof line / 2 - 1, nullptr);
                 }
                 // The three sizes take 30, 40 and 56 units, 126 a face, so this block ends at y =
                 // 418, well above the aligned lines.
                 y += size + 16;
             }
         // Alignments, a coloured background and an underline.
         LOGFONTA lf = {};
         lf.lfHeight = -28;
         lf.lfUnderline = TRUE;
         lstrcpynA(lf.lfFaceName, "Arial", LF_FACESIZE);
         select(dc, CreateFontIndirectA(&lf));
         SetBkColor(dc, RGB(255, 230, 160));
         SetTextColor(dc, RGB(160, 0, 0));
         SetTextAlign(dc, TA_CENTER | TA_BOTTOM);
         TextOutA(dc, 400, 900, "Centred on the bottom", 21);
         SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
         SetBkMode(dc, TRANSPARENT);
         TextOutA(dc, 760, 960, "Right on the baseline", 21);
         SetTextAlign(dc, TA_LEFT | TA_TOP);
         RECT box = {40, 1000, 400, 1060};
         // ETO_OPAQUE fills the box with the background colour although the mode is transparent,
         // and ETO_CLIPPED cuts the text at the box's edges.
         ExtTextOutA(dc, 40, 1010, ETO_OPAQUE | ETO_CLIPPED, &box, "Clipped into its box, far beyond it", 35, nullptr);
     },
     kDpi, 0.015},
    {"text-turned",
     [](HDC dc) {
         // A pale ground, and text along six escapements with the three
         // vertical alignments and underlines. (Wine's GDI leaves out the
         // opaque background of turned text, so none is compared here.)
         select(dc, CreateSolidBrush(RGB(235, 240, 255)));
         SelectObject(dc, GetStockObject(NULL_PEN));
         Rectangle(dc, 0, 0, 794, 700);
         const struct {
             int escapement, x, y;
             UINT align;
             bool underline, opaque;
         } lines[] = {{0, 40, 60, TA_BASELINE, false, false},       {300, 60, 420, TA_BASELINE, true, false},
                      {900, 380, 640, TA_TOP, false, false},        {900, 470, 640, TA_BOTTOM, false, false},
                      {1800, 760, 120, TA_BOTTOM, false, false},    {2700, 700, 180, TA_BASELINE | TA_CENTER, true, false},
                      {3150, 430, 200, TA_BASELINE, false, false}};
         SetTextColor(dc, RGB(0, 0, 140));
         SetBkColor(dc, RGB(255, 210, 120));
         for (const auto& l : lines) {
             LOGFONTA lf = {};
             lf.lfHeight = -36;
             // Tenths of a degree, anticlockwise: 900 reads upwards and 2700 downwards. Both
             // fields are set alike, as GDI's compatible mode expects.
             lf.lfEscapement = lf.lfOrientation = l.escapement;
             lf.lfUnderline = l.underline;
             lstrcpynA(lf.lfFaceName, "Arial", LF_FACESIZE);
             select(dc, CreateFontIndirectA(&lf));
             SetTextAlign(dc, l.align);
             SetBkMode(dc, l.opaque ? OPAQUE : TRANSPARENT);
             TextOutA(dc, l.x, l.y, "Turned text 123", 15);
         }
         // Anisotropic: logical x units twice as wide as y units.
         SetBkMode(dc, TRANSPARENT);
         SetTextAlign(dc, TA_LEFT | TA_TOP);
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 1000, 1000, nullptr);
         // Halves y alone: the font of 80 units comes out 40 pixels high at its normal width for
         // 80, and y = 1500 falls on 750.
         SetViewportExtEx(dc, 1000, 500, nullptr);
         LOGFONTA lf = {};
         lf.lfHeight = -80;
         lstrcpynA(lf.lfFaceName, "Times New Roman", LF_FACESIZE);
         select(dc, CreateFontIndirectA(&lf));
         TextOutA(dc, 40, 1500, "Anisotropic spacing", 19);
         SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
         TextOutA(dc, 760, 1800, "to the right", 12);
         SetMapMode(dc, MM_TEXT);
     },
     kDpi, 0.015},
    {"scan",
     [](HDC dc) {
         // A scanner's page: A4 at 150 dpi, bottom-up, soft colours; large
         // enough that its JPEG is made in bands on the engine's threads.
         const int w = 1240, h = 1754;
         // Rows of a DIB are padded to four bytes. At this width 3720 is already a multiple of
         // four.
         size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
         std::vector<unsigned char> bits(stride * h);
         for (int y = 0; y < h; ++y)
             for (int x = 0; x < w; ++x) {
                 // The last row comes first in memory, so the picture's top row is written at the
                 // end. The bytes are blue, green, red: blue grows across, green grows downwards
                 // and red swings between 28 and 228.
                 unsigned char* p = &bits[stride * (h - 1 - y) + 3 * x];
                 p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
                 p[1] = static_cast<unsigned char>(y * 255 / (h - 1));
                 p[2] = static_cast<unsigned char>(128 + 100 * std::sin((x + y) / 120.0));
             }
         BITMAPINFOHEADER info = {};
         info.biSize = sizeof info;
         info.biWidth = w;
         info.biHeight = h;
         info.biPlanes = 1;
         info.biBitCount = 24;
         StretchDIBits(dc, 0, 0, 794, 1123, 0, 0, w, h, bits.data(), reinterpret_cast<BITMAPINFO*>(&info),
                       DIB_RGB_COLORS, SRCCOPY);
     },
     kDpi, 0.004},
    {"images",
     [](HDC dc) {
         // Builds header, colour table and pixels for a given depth. Both vectors are assigned
         // afresh, so the same pair can serve one image after another.
         auto dib = [](int w, int h, int bits, std::vector<unsigned char>* info, std::vector<unsigned char>* data) {
             info->assign(sizeof(BITMAPINFOHEADER) + 256 * 4, 0);
             BITMAPINFOHEADER* bh = reinterpret_cast<BITMAPINFOHEADER*>(info->data());
             bh->biSize = sizeof *bh;
             bh->biWidth = w;
             bh->biHeight = h;
             bh->biPlanes = 1;
             bh->biBitCount = static_cast<WORD>(bits);
             // Said outright: Wine records no colour table for a count of 0.
             bh->biClrUsed = bits <= 8 ? 1u << bits : 0;
             RGBQUAD* pal = reinterpret_cast<RGBQUAD*>(info->data() + sizeof *bh);
             for (int i = 0; i < 256; ++i) {
                 // The casts wrap at 256, which spreads the colours: entry 7 gets red 259 - 256 =
                 // 3.
                 pal[i].rgbRed = static_cast<BYTE>(i * 37);
                 pal[i].rgbGreen = static_cast<BYTE>(255 - i * 16);
                 pal[i].rgbBlue = static_cast<BYTE>(i * 91);
             }
             // Rounded up to whole 32-bit words: 48 pixels take 24 bytes a row at 4 bits, and 8
             // bytes instead of 6 at 1 bit.
             size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
             data->assign(stride * h, 0);
             for (int y = 0; y < h; ++y)
                 for (int x = 0; x < w; ++x) {
                     unsigned char* row = data->data() + stride * y;
                     if (bits == 24) {
                         row[3 * x] = static_cast<unsigned char>(x * 255 / w);
                         row[3 * x + 1] = static_cast<unsigned char>(y * 255 / h);
                         row[3 * x + 2] = static_cast<unsigned char>(255 - x * 255 / w);
                     } else {
                         // Blocks of four by four pixels that step through the colour table along
                         // the diagonals; at one bit they make a chequerboard.
                         int v = ((x / 4) + (y / 4)) % (1 << bits);
                         int bit = x * bits;
                         // The leftmost pixel sits in the highest bits: at 4 bits, pixel 0 is
                         // shifted by 4 and pixel 1 by 0. OR works because the data starts as
                         // zeros.
                         row[bit / 8] |= static_cast<unsigned char>(v << (8 - bits - bit % 8));
                     }
                 }
         };
         std::vector<unsigned char> info, data;
         dib(160, 120, 24, &info, &data);
         StretchDIBits(dc, 40, 40, 320, 240, 0, 0, 160, 120, data.data(), reinterpret_cast<BITMAPINFO*>(info.data()),
                       DIB_RGB_COLORS, SRCCOPY);
         StretchDIBits(dc, 400, 40, 160, 120, 40, 30, 80, 60, data.data(),  // a part, doubled
                       reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, SRCCOPY);
         const int depths[] = {8, 4, 1};
         for (int i = 0; i < 3; ++i) {
             dib(48, 32, depths[i], &info, &data);
             StretchDIBits(dc, 40 + i * 240, 320, 192, 128, 0, 0, 48, 32, data.data(),
                           reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, SRCCOPY);
         }
         // A memory context's bitmap copied as it stands, and inverted over a shape.
         ScopedCreatedDC mem(CreateCompatibleDC(dc));
         ScopedGdiObj<HBITMAP> bm(CreateCompatibleBitmap(dc, 200, 150));
         ScopedSelect bitmapIn(mem.get(), bm.get());
         RECT all = {0, 0, 200, 150};
         FillRect(mem.get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
         {
             ScopedGdiObj<HBRUSH> green(CreateSolidBrush(RGB(0, 180, 60)));
             ScopedSelect greenIn(mem.get(), green.get());
             Ellipse(mem.get(), 10, 10, 190, 140);
         }
         BitBlt(dc, 40, 520, 200, 150, mem.get(), 0, 0, SRCCOPY);
         select(dc, CreateSolidBrush(RGB(220, 60, 60)));
         Rectangle(dc, 300, 540, 500, 650);
         // XORs the colours: the bitmap's white turns the shape's (220, 60, 60) into (35, 195,
         // 195).
         BitBlt(dc, 320, 520, 200, 150, mem.get(), 0, 0, SRCINVERT);
         PatBlt(dc, 560, 520, 100, 100, BLACKNESS);
     },
     kDpi, 0.004},
    {"regions",
     [](HDC dc) {
         HRGN ellipse = CreateEllipticRgn(40, 40, 360, 300);
         HBRUSH blue = CreateSolidBrush(RGB(30, 60, 200));
         FillRgn(dc, ellipse, blue);
         HRGN square = CreateRectRgn(420, 40, 740, 300);
         HBRUSH red = CreateSolidBrush(RGB(200, 30, 30));
         // The frame lies inside the region, 12 units wide at the sides and 8 high at the top and
         // bottom.
         FrameRgn(dc, square, red, 12, 8);
         select(dc, CreateSolidBrush(RGB(0, 150, 80)));
         HRGN round = CreateRoundRectRgn(40, 360, 360, 620, 60, 60);
         // Takes the brush selected into the context, unlike FillRgn and FrameRgn, which are
         // handed theirs.
         PaintRgn(dc, round);
         Rectangle(dc, 420, 360, 740, 620);
         HRGN strip = CreateRectRgn(400, 400, 760, 480);
         // Reaches 20 units past the rectangle on both sides, so fill, outline and paper are all
         // inverted; the fill (0, 150, 80) becomes (255, 105, 175).
         InvertRgn(dc, strip);
         FrameRgn(dc, ellipse, red, 4, 4);  // many rectangles: from the page raster
         DeleteObject(ellipse);
         DeleteObject(square);
         DeleteObject(round);
         DeleteObject(strip);
         DeleteObject(blue);
         DeleteObject(red);
     },
     kDpi, 0.004},
};

TEST(EngineOracle, PdftoppmOfTheEnginesPdfMatchesGdisOwnPlayback) {
    double worst = 0;
    std::string worstPage;
    // Failed checks don't end the loop, so one run reports on the whole table.
    for (const Page& page : kPages) {
        Result r = judge(page);
        std::printf("oracle page %-10s %3d dpi: mismatch %.4f%% of pixels (limit %.2f%%), ink %.1f%%\n", page.name,
                    page.dpi, r.mismatch * 100, page.limit * 100, r.ink * 100);
        EXPECT_LE(r.mismatch, page.limit) << page.name << " (see " << testFolder() << "vectrel-oracle-"
                                              << page.name << "-diff.ppm)";
        // Two blank pictures would agree perfectly, so a page must also show ink on more than 5%
        // of its pixels.
        EXPECT_GT(r.ink, 0.05) << page.name << ": GDI drew almost nothing";
        // Pages are ranked by the share of their own limit: 0.001 of 0.002 is 50% and worse than
        // 0.006 of 0.015, which is 40%. The >= lets a page without any mismatch still be named.
        if (r.mismatch / page.limit >= worst) {  // nearest its own limit
            worst = r.mismatch / page.limit;
            worstPage = page.name;
        }
    }
    std::printf("oracle worst page %s: %.0f%% of its limit\n", worstPage.c_str(), worst * 100);
    RecordProperty("worst_page", worstPage);
}

}  // namespace

}  // namespace qm::vectrel
