/*
 * Checks the matrix helpers and the emitter, comparing the operators written, or the state kept,
 * with values worked out by hand or by GDI's own mapping formula. Page diverts the writer's output
 * into a buffer, and content() hands back what came since its previous call, so a call whose
 * result is dropped still matters: it discards earlier output. Debugger messages gather in g_debug
 * while recordDebug is the sink. The last test goes without Page, because it reads the finished
 * page streams of a closed document.
 */
#include "GfxPdf.h"

#include "DebugOutput.h"
#include "testing/PdfTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

namespace qm::vectrel {

namespace {

// The sink is a plain function without a context argument, so the text it receives goes to a
// global. Tests clear it first and put the old sink back before they check.
std::string g_debug;
void recordDebug(const char* text) { g_debug += text; }

// An emitter on an open page; what it writes goes into a buffer, uncompressed.
struct Page {
    // The order of these members matters: the writer is made with the address of out, and the
    // emitter with the writer.
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    GfxPdf g{w};
    std::vector<unsigned char> buf = std::vector<unsigned char>(1 << 20);
    size_t mark = 0;
    Page() {
        // The page is started before the buffer takes over, so the operators that open a page do
        // not show up in content().
        g.resetPage(595, 842);
        g.startPage(595, 842, 96);
        pdfBeginTempBuffer(w, buf.data(), buf.size());
    }
    ~Page() {
        // The buffer is ended while both it and the writer still exist.
        pdfEndTempBuffer(w);
        pdfFree(w);
    }
    // What was written since the last call.
    std::string content() {
        // The buffer keeps growing and mark remembers how far it was read: with 30 bytes read and
        // 50 written, the next call returns the last 20.
        size_t n = pdfTempBufferLength(w);
        std::string part(reinterpret_cast<const char*>(buf.data()) + mark, n - mark);
        mark = n;
        return part;
    }
};

TEST(Matrix, ProductInverseAndComparisonByValue) {
    Matrix scale{2, 0, 0, 3, 0, 0}, move{1, 0, 0, 1, 10, 20};
    // The left factor acts first: (1, 1) scales to (2, 3) and then moves to (12, 23). The other
    // order below moves to (11, 21) and then scales to (22, 63).
    Matrix sm = multiply(scale, move);  // scale first
    double x, y;
    transformPoint(sm, 1, 1, &x, &y);
    EXPECT_DOUBLE_EQ(x, 12);
    EXPECT_DOUBLE_EQ(y, 23);
    transformPoint(multiply(move, scale), 1, 1, &x, &y);
    EXPECT_DOUBLE_EQ(x, 22);
    EXPECT_DOUBLE_EQ(y, 63);

    Matrix inverse;
    ASSERT_TRUE(invert(sm, &inverse));
    EXPECT_TRUE(sameMatrix(multiply(sm, inverse), Matrix()));
    Matrix untouched{7, 7, 7, 7, 7, 7};
    // The determinant is 1 * 4 - 2 * 2 = 0. A refused matrix must leave the output argument as it
    // was, which the 7s show.
    EXPECT_FALSE(invert(Matrix{1, 2, 2, 4, 5, 6}, &untouched)) << "singular";
    EXPECT_FALSE(invert(Matrix{0, 0, 0, 0, 0, 0}, &untouched));
    EXPECT_FALSE(invert(Matrix{NAN, 0, 0, 1, 0, 0}, &untouched));
    EXPECT_EQ(untouched.a, 7);

    EXPECT_FALSE(sameMatrix(Matrix{-1, 0, 0, 1, 0, 0}, Matrix())) << "a mirror is not the identity";
    // The two values enclose the tolerance: a difference of 0.0002 counts as a change, one of
    // 0.00005 does not.
    EXPECT_FALSE(sameMatrix(Matrix{1, 0, 0, 1, 0, -0.0002}, Matrix()));
    EXPECT_TRUE(sameMatrix(Matrix{1.00005, 0, 0, 1, 0, 0}, Matrix()));
}

TEST(GfxPdfMapping, PageMatrixForEveryModeAndOrigin) {
    auto mapping = [](long wx, long wy, long vx, long vy, long wox = 0, long woy = 0, long vox = 0, long voy = 0) {
        Mapping m;
        m.windowExtX = wx;
        m.windowExtY = wy;
        m.viewportExtX = vx;
        m.viewportExtY = vy;
        m.windowOrgX = wox;
        m.windowOrgY = woy;
        m.viewportOrgX = vox;
        m.viewportOrgY = voy;
        return m;
    };
    // At 96 dpi a pixel is 72 / 96 = 0.75 points, and the page is 842 points high. MM_TEXT ignores
    // the extents, so a window origin of (100, 50) gives -100 * 0.75 = -75 and 842 + 50 * 0.75 =
    // 879.5. The metric, English and twips modes use a fixed unit, such as 72 / 254 points for 0.1
    // mm, with y running up. In the isotropic case the scale is 250 / 1000 * 0.75 = 0.1875 and the
    // x shift (500 * 0.25 + 600) * 0.75 = 543.75.
    const struct {
        int mode;
        Mapping m;
        Matrix expected;
    } cases[] = {
        {kMmText, mapping(1, 1, 1, 1), {0.75, 0, 0, -0.75, 0, 842}},
        {kMmText, mapping(5, 5, 9, 9, 100, 50), {0.75, 0, 0, -0.75, -75, 879.5}},
        {kMmText, mapping(1, 1, 1, 1, 0, 0, 40, 20), {0.75, 0, 0, -0.75, 30, 827}},
        {kMmLoMetric, mapping(2710, 2030, 1024, -768), {0.28346456692913385, 0, 0, 0.28346456692913385, 0, 842}},
        {kMmLoMetric, mapping(2710, 2030, 1024, -768, 100, 100),
         {0.28346456692913385, 0, 0, 0.28346456692913385, -28.346456692913385, 813.65354330708662}},
        {kMmHiMetric, mapping(1, 1, 1, 1), {0.028346456692913385, 0, 0, 0.028346456692913385, 0, 842}},
        {kMmLoEnglish, mapping(1, 1, 1, 1), {0.72, 0, 0, 0.72, 0, 842}},
        {kMmHiEnglish, mapping(1, 1, 1, 1), {0.072, 0, 0, 0.072, 0, 842}},
        {kMmTwips, mapping(1, 1, 1, 1), {0.05, 0, 0, 0.05, 0, 842}},
        {kMmAnisotropic, mapping(1000, 1000, 500, 250), {0.375, 0, 0, -0.1875, 0, 842}},
        {kMmAnisotropic, mapping(1000, 1000, 500, -250), {0.375, 0, 0, 0.1875, 0, 842}},
        {kMmAnisotropic, mapping(0, 0, 500, 250), {1, 0, 0, -1, 0, 842}},  // a zero window extent scales by 1
        {kMmIsotropic, mapping(1000, 1000, 250, 250, -500, -500, 600, 700),
         {0.1875, 0, 0, -0.1875, 543.75, 223.25}},
    };
    for (const auto& c : cases) {
        Page p;
        p.g.setMapMode(c.mode, c.m);
        const Matrix& s = p.g.state.stateMatrix;
        EXPECT_TRUE(sameMatrix(s, c.expected)) << "mode " << c.mode << ": " << s.a << " " << s.b << " " << s.c << " "
                                               << s.d << " " << s.e << " " << s.f;
        // A logical point lands where GDI puts it: (l - window origin) * scale + viewport origin.
        if (c.mode == kMmText || ((c.mode == kMmAnisotropic || c.mode == kMmIsotropic) && c.m.windowExtX)) {
            // The formula needs a scale taken from the extents, so fixed-unit modes and the zero
            // window extent, which would divide by zero, are left out.
            double x, y;
            transformPoint(s, 300, 200, &x, &y);
            double sx = c.mode == kMmText ? 1 : double(c.m.viewportExtX) / c.m.windowExtX;
            double sy = c.mode == kMmText ? 1 : double(c.m.viewportExtY) / c.m.windowExtY;
            EXPECT_NEAR(x, ((300 - c.m.windowOrgX) * sx + c.m.viewportOrgX) * 0.75, 1e-9);
            EXPECT_NEAR(y, 842 - ((200 - c.m.windowOrgY) * sy + c.m.viewportOrgY) * 0.75, 1e-9);
        }
    }
    Page p;
    p.g.setMapMode(kMmLoMetric, mapping(1, 1, 1, 1));
    p.g.setMapMode(0, mapping(1, 1, 1, 1));  // not a mode: nothing changes
    p.g.setMapMode(9, mapping(1, 1, 1, 1));
    EXPECT_EQ(p.g.state.mapMode, kMmLoMetric);
}

// Every "cm" the emitter writes, multiplied up, is the content's transformation.
TEST(GfxPdfMapping, WrittenTransformationsAlwaysAddUpToTheState) {
    // The fixed seed gives the same sequence on each run, so a failing index can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), size(0.3, 3), shift(-300, 300);
    Page p;
    // Kept across all the steps, as a PDF viewer would keep it, so that rounding errors could pile
    // up if the emitter let them.
    Matrix ctm;
    for (int i = 0; i < 300; ++i) {
        // Rotations, scales and shifts, as drawing programs use them.
        double t = angle(rng), sx = size(rng), sy = size(rng);
        Matrix m{sx * std::cos(t), sx * std::sin(t), -sy * std::sin(t), sy * std::cos(t), shift(rng), shift(rng)};
        switch (i % 4) {
        case 0:
            p.g.setWorldTransform(m);
            break;
        case 1:
            p.g.modifyWorldTransform(m, 2 + i % 2);
            break;
        case 2:
            // Mode 1 is GDI's reset to the identity and ignores the matrix. It also keeps the
            // products of the earlier steps from growing without bound.
            p.g.modifyWorldTransform(m, 1);
            break;
        default:
            p.g.setMapMode(kMmAnisotropic, Mapping());
            break;
        }
        p.g.emitTransform();
        std::istringstream in(p.content());
        double v[6];
        std::string op;
        while (in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> op) {
            ASSERT_EQ(op, "cm");
            // A new "cm" acts before the transformation already in force, so it is the left
            // factor.
            ctm = multiply(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, ctm);
        }
        // Each "cm" makes up for the rounding of those before it: the error
        // stays that of one written matrix, however many there were.
        const Matrix& s = p.g.state.stateMatrix;
        ASSERT_NEAR(ctm.a, s.a, 3e-4) << i;
        ASSERT_NEAR(ctm.b, s.b, 3e-4) << i;
        ASSERT_NEAR(ctm.c, s.c, 3e-4) << i;
        ASSERT_NEAR(ctm.d, s.d, 3e-4) << i;
        ASSERT_NEAR(ctm.e, s.e, 0.05) << i;
        ASSERT_NEAR(ctm.f, s.f, 0.05) << i;
    }
    // A singular world transformation is refused, as GDI refuses it.
    Matrix before = p.g.state.world;
    EXPECT_FALSE(p.g.setWorldTransform(Matrix{1, 2, 2, 4, 0, 0}));
    EXPECT_FALSE(p.g.modifyWorldTransform(Matrix{0, 0, 0, 0, 0, 0}, 2));
    // This matrix has an inverse, so the refusal comes from the mode alone.
    EXPECT_FALSE(p.g.modifyWorldTransform(Matrix{2, 0, 0, 2, 0, 0}, 4));
    EXPECT_TRUE(sameMatrix(p.g.state.world, before));
}

TEST(GfxPdfMapping, AContentTransformationWithoutInverseIsNeverInvertedToItself) {
    Page p;
    g_debug.clear();
    DebugSink old = setDebugSink(recordDebug);
    // Set directly, since the setters refuse singular matrices. The next "cm" is worked out
    // through the inverse of this matrix, and the pending flag makes the emitter try.
    p.g.contentMatrix = Matrix{1, 2, 2, 4, 0, 0};
    p.g.transformPending = true;
    p.g.emitTransform();
    setDebugSink(old);
    EXPECT_EQ(p.content().find("cm"), std::string::npos);
    EXPECT_NE(g_debug.find("no inverse"), std::string::npos);
}

TEST(GfxPdfGeometry, DownOffsetAndRectangles) {
    Page p;
    // Both values are rounded before they are combined: 10 + 3 = 13 where y runs down, and 10 - 3
    // = 7 where it runs up, although 10.4 - 2.6 rounds to 8.
    EXPECT_EQ(p.g.downOffset(10.4, 2.6), 13);
    p.g.setMapMode(kMmLoMetric, Mapping());
    EXPECT_EQ(p.g.downOffset(10.4, 2.6), 7);
    Mapping up;
    up.viewportExtY = -1;
    p.g.setMapMode(kMmAnisotropic, up);
    EXPECT_EQ(p.g.downOffset(10, 3), 7);
    up.viewportExtY = 1;
    p.g.setMapMode(kMmAnisotropic, up);
    EXPECT_EQ(p.g.downOffset(10, 3), 13);

    Page q;
    q.g.writeRect(10, 10, 20, 20, true);  // y runs down: the bottom edge grows
    // Corners given in reverse are put in order, so this writes the same kind of rectangle as the
    // call above, without the extra unit.
    q.g.writeRect(20, 20, 10, 10, false);
    q.g.setMapMode(kMmLoMetric, Mapping());
    q.g.writeRect(10, 10, 20, 20, true);  // y runs up: the lower edge is the smaller y
    EXPECT_EQ(q.content(), "10 21 11 -11 re\n10 20 10 -10 re\n10 9 11 11 re\n");
}

TEST(GfxPdfState, RestorePlaceFollowsSaveDCLevels) {
    Page p;
    for (int i = 0; i < 3; ++i) p.g.saveState();
    const struct {
        // With three levels saved, -1 is the newest, at place 2, and positive numbers count from
        // the oldest, so 1 is place 0. Zero, levels that do not exist and extreme values all give
        // -1.
        long relative;
        int place;
    } cases[] = {{-1, 2}, {-3, 0}, {-4, -1}, {1, 0}, {3, 2}, {4, -1}, {0, -1}, {-1000000, -1}, {2147483647, -1}};
    for (const auto& c : cases) EXPECT_EQ(p.g.restorePlace(c.relative), c.place) << c.relative;
}

TEST(GfxPdfState, RestoringForgetsWhatWasWrittenAndPopsTheLevelsAbove) {
    Page p;
    p.g.state.textColor = 0x123456;
    p.g.saveState();
    p.g.state.textColor = 0xFF;
    p.g.saveState();
    p.g.setFillColor(0x00FF00);
    // Going to place 0 drops both levels, and the text colour is the one held when the first was
    // saved, not the 0xFF set between them.
    p.g.restoreState(0, Mapping(), ClipReadback());
    EXPECT_EQ(p.g.state.textColor, 0x123456u);
    EXPECT_TRUE(p.g.saved.empty());
    p.content();
    p.g.setFillColor(0x00FF00);
    p.g.setFillColor(0x00FF00);
    EXPECT_EQ(p.content(), "0 1 0 rg\n") << "written once after the restore, then remembered";
}

TEST(GfxPdfClip, ClipStatesNestAndAPopAtDepthZeroGoesToTheDebuggerOutput) {
    Page p;
    ClipReadback one;
    one.kind = ClipReadback::kRects;
    one.rects = {{10, 10, 20, 20}};
    p.g.applyClip(one);
    // The "cm" lies inside the clip's "q", so the "Q" that closes the first clip undoes it too,
    // and the second clip has to write it again.
    p.g.applyClip(one);
    p.g.applyClip(ClipReadback());
    p.g.applyClip(ClipReadback());  // no clip open: nothing to write
    EXPECT_EQ(p.content(),
              "q\n0.75 0 0 -0.75 0 842 cm\n10 20 10 -10 re\nW* n\n"
              "Q\nq\n0.75 0 0 -0.75 0 842 cm\n10 20 10 -10 re\nW* n\n"
              "Q\n");
    EXPECT_EQ(p.g.clip.depth, 0);

    g_debug.clear();
    DebugSink old = setDebugSink(recordDebug);
    p.g.clip.open = true;  // as a clip state left open by a text clip that closed it already
    p.g.applyClip(ClipReadback());
    setDebugSink(old);
    EXPECT_EQ(g_debug, "ERROR:Illegal state pop\n");
    // No "Q" may be written here, as it would close the "q" that the page itself opened.
    EXPECT_EQ(p.content(), "");

    // While a path is recorded the clip waits.
    p.g.recorder.recording = true;
    p.g.applyClip(one);
    EXPECT_EQ(p.content(), "");
    EXPECT_TRUE(p.g.clipDeferred);
}

TEST(GfxPdfClip, APageBegunAfterAPageEndGetsTheClipAgain) {
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    GfxPdf g(w);
    g.resetPage(595, 842);
    g.startPage(595, 842, 96);
    ClipReadback one;
    one.kind = ClipReadback::kRects;
    one.rects = {{0, 0, 100, 50}};
    g.applyClip(one);
    g.setFillColor(0xFF);
    g.finishPdfPage();  // as a page-end marker does
    EXPECT_EQ(g.clip.depth, 0);
    std::vector<EmfPoint> tri = {{0, 0}, {50, 0}, {0, 50}};
    // No page is open now, so drawing begins one, and the clip comes back without another
    // applyClip.
    g.drawPolygon(tri.data(), tri.size());
    g.finishPdfPage();
    pdfClose(w);
    pdfFree(w);
    std::vector<std::string> pages = pdfStreams(out.bytes);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], "q\n0 g\nq\n0.75 0 0 -0.75 0 842 cm\n0 50 100 -50 re\nW* n\n1 0 0 rg\nQ\nQ\n");
    // The new content starts with no remembered state: stroke colour, line width, dash and fill
    // are all written again, and the red fill of the first page does not carry over.
    EXPECT_EQ(pages[1],
              "q\n0 g\nq\n0.75 0 0 -0.75 0 842 cm\n0 50 100 -50 re\nW* n\n"
              "0 G\n0 w\n[]0 d\n1 g\n0 0 m\n50 0 l\n0 50 l\nh\nB*\nQ\nQ\n");
}

}  // namespace

}  // namespace qm::vectrel
