#include "DrawPdf.h"
#include "testing/FakeFonts.h"
#include "testing/Render.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(DrawPdfSmoke, TextAndShapes) {
    FakeFonts fonts;
    std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    TestDoc doc(contentDoc({"1 0 0 rg 20 20 60 40 re f 0 0 1 RG 4 w 10 150 m 190 180 l S BT /F1 24 Tf 20 100 Td (Hello) Tj ET"},
                           "<< /Font << /F1 5 0 R >> >>", {font}));
    Bitmap ours = drawPage(doc.get(), 0, 72);
    std::vector<Bitmap> theirs = pdftoppmBytes(doc.bytes, 72);
    writePng(artifactPath("smoke.png"), {&ours, &theirs[0]});
    EXPECT_GT(ours.inked(), 100);
}

}  // namespace
namespace {
TEST(DrawPdfSmoke, Debug) {
    FakeFonts fonts;
    TestDoc doc(contentDoc({"1 0 0 rg 20 20 60 40 re f"}, "<< >>", {}));
    printf("has fill %d rect %d\n", (int)TargetHas_fillPath<DrawPdf>::value, (int)TargetHas_rectangle<DrawPdf>::value);
    DrawPdf probe(doc.get(), nullptr);
    int w,h,x,y; probe.getPageSize(0,&w,&h,&x,&y); printf("%d %d %d %d\n", w,h,x,y);
    Bitmap b = drawPage(doc.get(), 0, 72);
    printf("%d %d inked %d\n", b.width, b.height, b.inked());
}
}
namespace {
TEST(DrawPdfSmoke, Corpus) {
    FakeFonts fonts;
    const char* f = getenv("QM_FILE"); int pg = atoi(getenv("QM_PAGE")); int dpi = atoi(getenv("QM_DPI"));
    std::string bytes = readBytes(f);
    std::unique_ptr<PdfMem> doc = openPdf(bytes, corpusPassword(f));
    std::vector<Bitmap> theirs = pdftoppmPages(f, dpi, corpusPassword(f));
    Bitmap ours = drawPage(doc.get(), pg, dpi, theirs[pg].width, theirs[pg].height);
    int x0 = atoi(getenv("QM_X0")), y0 = atoi(getenv("QM_Y0")), w = atoi(getenv("QM_W")), h = atoi(getenv("QM_H"));
    auto crop = [&](const Bitmap& b) { Bitmap c(w, h); for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x) { if (x0+x < b.width && y0+y < b.height) { Rgb p = b.at(x0+x, y0+y); unsigned char* q = &c.rgb[(size_t(y)*w+x)*3]; q[0]=p.r; q[1]=p.g; q[2]=p.b; } } return c; };
    Bitmap a = crop(ours), b = crop(theirs[pg]);
    writePng("/tmp/art/crop.png", {&a, &b});
}
}
namespace {
TEST(DrawPdfSmoke, Advance) {
    FakeFonts fonts;
    Gfx g;
    ASSERT_TRUE(g.loadFaceFile(fontFilePath("times.ttf"), agg::glyph_ren_agg_gray8));
    g.fontEngine().height(7); g.fontEngine().width(7); g.fontEngine().hinting(false);
    Gfx::FontCache cache(g.fontEngine());
    for (char c : std::string("abcmw")) { const agg::glyph_cache* gl = cache.glyph(c); printf("%c %f\n", c, gl->advance_x); }
}
}
