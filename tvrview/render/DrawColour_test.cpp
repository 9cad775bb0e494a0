// Colour operators and spaces, gs, tiling patterns and smooth shadings
// (sh and shading patterns) on small pages, and annotation appearances, each
// judged pixel by pixel against pdftoppm's picture of the same page.
#include "DrawPdf.h"
#include "testing/Render.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Draws small pages written out as PDF source, once with this renderer and once with pdftoppm, and
// compares the two pictures. The table from cases() holds a page's content, resources and extra
// objects per row, and the first test hands each row to expectDrawnLikePdftoppm. The second test
// numbers its own objects, because annotations hang on the page and not on its content stream.
// Object references in the strings are plain numbers, so they hold just as long as the objects
// keep their order.
struct Case {
    const char* what;
    std::string content;
    // The whole dictionary with its own brackets, so a page that needs no resources still gives
    // "<< >>".
    std::string resources;
    std::vector<std::string> objects;  // 5 0 R on
};

// The square fills a quarter of its 20 x 20 cell; the rest stays unpainted and lets the page show
// between the tiles. The cell brings its red along, so scn names the pattern without colour
// components.
const std::string tiles =
    // Red squares on a 20-unit grid; PaintType 1 carries its own colour.
    streamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
                 "1 0 0 rg 0 0 10 10 re f");
// In an uncoloured cell the colour operators must be ignored. The 0 1 0 rg is there to show it:
// the case paints with 0 0 1, so a green cross would mean that the cell's own colour got through.
const std::string stencil =
    // An uncoloured cross, 32 units apart. (Poppler and Ghostscript put the
    // tiles of a turned or scaled pattern a part of a cell apart; the turned
    // case is judged by the device tests.)
    streamObject("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 32 32] /XStep 32 /YStep 32 /Resources << >>",
                 "0 1 0 rg 12 0 8 32 re f 0 12 32 8 re f");
// Turns one tint into four CMYK components, keeping a copy of the tint on top of the stack until
// the last step. For tint 1 the stack grows to 0 1, then 0 0.79 1, then 0 0.79 0.91 1, and the
// final 0 mul leaves 0 0.79 0.91 0.
const std::string calculatorTint =
    streamObject("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                 "{dup 0 mul exch dup 0.79 mul exch dup 0.91 mul exch 0 mul}");

// Shadings: axial and radial, their functions and ends.
const std::string redToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
// Below 0.4 this runs red to blue; from 0.4 on the second function runs backwards, as its Encode
// pair is 1 0. The colour therefore jumps from blue to dark green at 0.4 and ends in yellow. At
// 0.7 the second function gets 0.5, squared to 0.25 by /N 2, which gives 0.75 0.875 0. It is
// joined from redToBlue during static initialisation, so redToBlue has to stay defined above it.
const std::string stitched =
    "<< /FunctionType 3 /Domain [0 1] /Bounds [0.4] /Encode [0 1 1 0] /Functions [" + redToBlue +
    " << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 2 >>] >>";
// Takes the inside of one shading dictionary, without brackets, and files it under the name /Sh0
// that the content streams use.
std::string shading(const std::string& entries) { return "<< /Shading << /Sh0 << " + entries + " >> >> >>"; }

// Rules a third of a pixel wide at every fraction of a pixel, and two
// frames drawn on the edges of forms' boxes (as N-up sheets frame pages).
std::string thinRules() {
    std::string c = "0.33 w 0 0 1 RG";
    for (int i = 0; i < 24; ++i) {
        // The step of 8.13 moves the fraction on by 0.13 each time: 4, 12.13, 20.26 and so on to
        // 190.99. A whole step would test one pixel position 24 times.
        std::string v = std::to_string(4 + i * 8.13);
        // Each position serves twice, as the x of an upright rule and as the y of a level one, so
        // both directions meet the same fractions.
        c += " " + v + " 150 m " + v + " 198 l " + "150 " + v + " m 198 " + v + " l";
    }
    // One S strokes all 48 rules, and it must come before the forms, since Do may not stand inside
    // an unfinished path. The forms draw their frame along their own /BBox, whose clip cuts off
    // the outer half of the line.
    return c + " S /Fm1 Do /Fm2 Do";
}

// Objects are numbered from 5 in list order: the pattern-in-a-form case refers to its form as 5 0
// R and the form to the tiles as 6 0 R, so swapping them breaks it. That form's matrix halves the
// tiles too, from 20 units to 10. The ICC streams hold no real profile, so the colour has to come
// from /N or /Alternate. The DeviceN function turns 0.2 0.7 into their mean followed by both
// inputs, RGB 0.45 0.2 0.7.
std::vector<Case> cases() {
    return {
        {"a cs/sc background in RGB", "/DeviceRGB cs 0.2 0.4 0.8 sc 0 0 200 200 re f", "<< >>", {}},
        {"CS/SC strokes in CMYK",
         "/DeviceCMYK CS 0 1 1 0 SC 12 w 20 20 m 180 180 l S /DeviceGray cs 0.5 sc 20 150 40 30 re f", "<< >>", {}},
        {"an ICC-based space by its /N", "/CS0 cs 0 0.6 0 scn 0 0 200 100 re f",
         "<< /ColorSpace << /CS0 [/ICCBased 5 0 R] >> >>", {streamObject("/N 3", "not a real profile")}},
        {"an ICC-based space through its alternate", "/CS0 cs 0.3 scn 0 0 200 100 re f",
         "<< /ColorSpace << /CS0 [/ICCBased 5 0 R] >> >>",
         {streamObject("/N 1 /Alternate /DeviceGray", "not a real profile")}},
        {"Indexed with a string table", "/CS0 cs 1 sc 0 0 100 200 re f 2 sc 100 0 100 200 re f",
         "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 2 <ff0000 00ff00 0000ff>] >> >>", {}},
        {"Separation through an exponential function to CMYK",
         "/CS0 cs 0.5 scn 0 0 200 200 re f /CS0 CS 1 SCN 8 w 10 10 180 180 re S",
         "<< /ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
         "/C1 [0 0.6 1 0] /N 1 >>] >> >>",
         {}},
        {"Separation through a calculator function", "/CS0 cs 1 scn 0 0 200 200 re f",
         "<< /ColorSpace << /CS0 [/Separation /Red /DeviceCMYK 5 0 R] >> >>", {calculatorTint}},
        {"DeviceN through a calculator function", "/CS0 cs 0.2 0.7 scn 0 0 200 200 re f",
         "<< /ColorSpace << /CS0 [/DeviceN [/A /B] /DeviceRGB 5 0 R] >> >>",
         {streamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{2 copy add 2 div 3 1 roll}")}},
        {"a device colour after cs ends the space", "/CS0 cs 1 sc 1 0 0 rg 0 0 200 200 re f",
         "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <00ff00 0000ff>] >> >>", {}},
        {"an image mask in the fill colour, its bits in hexadecimal",
         "0 0 1 rg q 160 0 0 160 20 20 cm BI /W 4 /H 4 /IM true /F /AHx ID 50a050a0> EI Q", "<< >>", {}},
        {"gs line width, dash and alphas",
         "0 0 1 rg 0 0 100 200 re f /G1 gs 1 0 0 rg 50 50 100 100 re f 0 g 20 190 m 180 190 l S", 
         "<< /ExtGState << /G1 << /LW 6 /D [[12 6] 0] /ca 0.5 /CA 1 /LC 0 >> >> >>", {}},
        {"a coloured tiling pattern fills a triangle", "/Pattern cs /P1 scn 10 10 m 190 10 l 100 190 l h f",
         "<< /Pattern << /P1 5 0 R >> >>", {tiles}},
        {"an uncoloured pattern in the given colour",
         "/CS0 cs 0 0 1 /P1 scn 20 20 160 160 re f",
         "<< /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> /Pattern << /P1 5 0 R >> >>", {stencil}},
        {"a pattern in a form placed by its matrix", "/Fm1 Do",
         "<< /XObject << /Fm1 5 0 R >> >>",
         {streamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Matrix [0.5 0 0 0.5 50 50] "
                       "/Resources << /Pattern << /P1 6 0 R >> >>",
                       "/Pattern cs /P1 scn 0 0 200 200 re f"),
          tiles}},
        {"thin rules snap to whole pixels, frames on a form's clipped box edge stay", thinRules(),
         "<< /XObject << /Fm1 5 0 R /Fm2 6 0 R >> >>",
         {streamObject("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [0.477 0 0 0.477 3.3 3.3]",
                       "0 g 1 w 0 0 300 300 re S"),
          streamObject("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [0.477 0 0 0.477 150.7 3.3]",
                       "0 g 1 w 0 0 300 300 re S")}},
        {"sh: an axial blend not extended, within a clip", "q 20 20 160 160 re W n /Sh0 sh Q",
         shading("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 150 40] /Function " + redToBlue), {}},
        {"sh: an axial blend extended, through a stitching function",
         "/Sh0 sh",
         shading("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 160 160 40] /Extend [true true] /Function " +
                 stitched),
         {}},
        {"sh: a radial blend between two circles, extended",
         "/Sh0 sh",
         shading("/ShadingType 3 /ColorSpace /DeviceRGB /Coords [80 90 10 110 100 90] /Extend [true true] "
                 "/Function " + redToBlue),
         {}},
        {"sh: a radial blend in grey, not extended, turned by the matrix",
         "0 0 1 rg 0 0 200 200 re f 0.8 0.6 -0.6 0.8 100 20 cm /Sh0 sh",
         shading("/ShadingType 3 /ColorSpace /DeviceGray /Coords [0 80 70 0 100 20] "
                 "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.1] /C1 [0.9] /N 1.5 >>"),
         {}},
        {"sh: a function per component, a box",
         "/Sh0 sh",
         "<< /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB "
         "/Coords [0 0 200 0] /Extend [true true] /BBox [30 30 170 120] /Function ["
         "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> "
         "<< /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.6] /N 1 >>] >> >> >>",
         {}},
        {"a shading pattern fills a path, placed by its matrix, with its background",
         "/Pattern cs /P1 scn 10 10 m 190 10 l 100 190 l h f",
         "<< /Pattern << /P1 << /PatternType 2 /Matrix [0.5 0 0 0.5 50 50] /Shading << /ShadingType 3 "
         "/ColorSpace /DeviceRGB /Coords [100 100 0 100 100 120] /Background [0 1 0] /Function " + redToBlue +
             " >> >> >> >>",
         {}},
        {"a shading pattern strokes", "/Pattern CS /P1 SCN 16 w 20 20 m 180 100 l 20 180 l S",
         "<< /Pattern << /P1 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
         "/Coords [0 0 0 200] /Extend [true true] /Function " + redToBlue + " >> >> >> >>",
         {}},
    };
}

TEST(DrawColour, SpacesGsAndPatternsDrawLikePdftoppm) {
    for (const Case& c : cases()) expectDrawnLikePdftoppm(c.what, c.content, c.resources, c.objects, "colour-");
}

// Annotations with a normal appearance drawn over the page in their
// rectangle; hidden and not-to-be-viewed ones left out.
TEST(DrawColour, AnnotationAppearancesDrawLikePdftoppm) {
    // The caller's entries must bring the /BBox, which is what gets fitted to the annotation's
    // rectangle.
    auto form = [](const std::string& entries, const std::string& drawing) {
        return streamObject("/Type /XObject /Subtype /Form " + entries, drawing);
    };
    auto annot = [](const std::string& rect, const std::string& entries) {
        return "<< /Type /Annot /Subtype /Square /Rect [" + rect + "] " + entries + " >>";
    };
    // The diagonal rises to the right, so an appearance that is mirrored or turned the wrong way
    // differs from pdftoppm's picture; a plain red box could hide that.
    const std::string hatched = "1 0 0 rg 0 0 50 30 re f 0 0 1 RG 3 w 5 5 m 45 25 l S";
    // Numbering starts at 4 here, as the page's content is in the list; a new object goes at the
    // end or shifts the references. Object 6 is the hardest fit: its form's matrix turns the 50 x
    // 30 box into one 30 wide and 50 high, which the 90 x 60 rectangle stretches by 3 and 1.2.
    // Flag 2 means hidden, and 36 is print (4) plus no view (32). Object 9 must follow /AS to the
    // blend in 13, not to the black form in 12.
    std::vector<std::string> objects = {
        streamObject("", "0.85 g 0 0 200 200 re f"),                              // 4: the page
        annot("10 10 60 40", "/AP << /N 10 0 R >>"),                              // 5: in its own size
        annot("100 10 190 70", "/AP << /N 11 0 R >>"),                            // 6: turned and scaled
        annot("0 0 200 200", "/F 2 /AP << /N 12 0 R >>"),                         // 7: hidden
        annot("0 0 200 200", "/F 36 /AP << /N 12 0 R >>"),                        // 8: printed, not viewed
        annot("20 120 80 180", "/AS /Off /AP << /N << /On 12 0 R /Off 13 0 R >> >>"),  // 9: in its state
        form("/BBox [0 0 50 30]", hatched),                                         // 10
        form("/BBox [0 0 50 30] /Matrix [0 1 -1 0 0 0]", hatched),                  // 11
        form("/BBox [0 0 10 10]", "0 g 0 0 10 10 re f"),                            // 12: black all over
        form("/BBox [-5 -5 5 5] /Resources << /Shading << /S << /ShadingType 3 /ColorSpace /DeviceRGB "
             "/Coords [0 0 0 0 0 5] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> "
             ">> >> >>",
             "/S sh"),                                                              // 13
        "<< /Type /Annot /Subtype /Link /Rect [0 0 200 200] /Border [0 0 0] >>",    // 14: no appearance
    };
    // Forms 10 to 13 are missing from /Annots on purpose: they are reached through an annotation's
    // /AP.
    TestDoc doc(pagesDoc({"/Contents 4 0 R /Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 14 0 R]"}, objects));
    // At 72 dpi one page unit is one pixel, so the pixel checked at the end can be read off the
    // page coordinates.
    Bitmap ours = drawPage(doc.get(), 0, 72);
    Bitmap theirs = pdftoppmBytes(doc.bytes, 72)[0];
    double share = differingShare(ours, theirs);
    // A non-fatal check, so that a failure still goes on to write the pictures and test the pixel.
    // The limit is repeated in the next line and has to change in both.
    EXPECT_LT(share, 0.02);
    if (share >= 0.02) writePng(artifactPath("colour-annotations.png"), {&ours, &theirs});
    // The hidden black appearance is nowhere: the page's grey shows.
    EXPECT_EQ(ours.at(195, 100), (Rgb{217, 217, 217}));
}

}  // namespace
