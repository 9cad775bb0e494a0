/*
 * Draws one page with a filled rectangle, a stroked line and a word, and saves it beside
 * pdftoppm's rendering of the same bytes; the test itself asserts just the ink count.
 */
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
    // A blank or nearly blank page fails here.
    EXPECT_GT(ours.inked(), 100);
}

}  // namespace
