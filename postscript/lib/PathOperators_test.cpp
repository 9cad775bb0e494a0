// Paths, arcs and clipping.
#include "PathOperators.h"

#include "testing/ConverterTesting.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

size_t countLinesEndingIn(const std::string& text, const std::string& op) {
    size_t n = 0;
    for (size_t at = text.find(" " + op + "\n"); at != std::string::npos; at = text.find(" " + op + "\n", at + 1)) ++n;
    return n;
}

}  // namespace

TEST(PathOperators, SegmentsAndTheDeferredMoveto) {
    const ConverterCase cases[] = {
        {"1 2 moveto 3 4 moveto 5 6 lineto", "3 4 m\n5 6 l\n", "", ""},
        {"1 2 moveto", "", "", ""},
        {"5 5 rmoveto 1 1 rlineto", "5 5 m\n6 6 l\n", "", ""},
        {"1 1 moveto 1 2 3 4 5 6 rcurveto currentpoint", "1 1 m\n2 3 4 5 6 7 c\n", "6.000000 7.000000", ""},
        {"1 1 moveto 1 2 3 4 5 6 curveto currentpoint", "1 1 m\n1 2 3 4 5 6 c\n", "5.000000 6.000000", ""},
        {"currentpoint", "", "0.000000 0.000000", ""},
        // closepath takes the current point back to the subpath's start.
        {"0 0 moveto 10 0 lineto closepath 5 5 rlineto", "0 0 m\n10 0 l\nh 5 5 l\n", "", ""},
        {"2 2 moveto 10 0 lineto 0 10 lineto closepath currentpoint", "2 2 m\n10 0 l\n0 10 l\nh ",
         "2.000000 2.000000", ""},
        {"0 0 moveto 1 1 lineto stroke", "0 0 m\n1 1 l\nS ", "", ""},
        {"0 0 moveto 1 1 lineto fill", "0 0 m\n1 1 l\nf\n", "", ""},
        {"0 0 moveto 1 1 lineto eofill", "0 0 m\n1 1 l\nf*\n", "", ""},
        {"newpath initclip", "", "", ""},
        {"(a) 1 moveto", "", "", "Unsupported number type"},
        {"1 lineto", "", "", "pop - expected item on stack"},
        {"1 0 div 0 lineto", "0 0 m\n", "", "undefinedresult: a number that is not finite"},
    };
    RUN_CONVERTER_CASES(cases);
}

// A moveto that places text or that nothing followed never draws a line
// into the next path.
TEST(PathOperators, APendingMovetoEndsWithThePath) {
    const ConverterCase cases[] = {
        {"5 5 moveto (x) show 0 0 10 0 90 arc", nullptr, "", ""},
        {"5 5 moveto stroke 1 1 moveto 2 2 lineto", "S 1 1 m\n2 2 l\n", "", ""},
        {"5 5 moveto fill 1 1 moveto 2 2 lineto", "f\n1 1 m\n2 2 l\n", "", ""},
        {"5 5 moveto newpath 1 1 moveto 2 2 lineto", "1 1 m\n2 2 l\n", "", ""},
        {"5 5 moveto (x) show currentpoint", "", "5.000000 5.000000", ""},
    };
    for (const ConverterCase& c : cases) {
        Postscript2Pdf converter(kIdentityMatrix);
        ASSERT_TRUE(convertText(converter, c.program)) << c.program;
        const std::string& text = converter.contentText();
        EXPECT_EQ(std::string::npos, text.find("5 5 m")) << c.program;
        if (c.content) EXPECT_EQ(c.content, text) << c.program;
        EXPECT_EQ(c.stack, stackText(converter.interpreter())) << c.program;
    }
}

TEST(PathOperators, Arcs) {
    const ConverterCase cases[] = {
        {"0 0 5 0 90 arc", "5 0 m\n5 2.7614 2.7614 5 0 5 c\n", "", ""},
        // A pending moveto: its m, then a line to the arc's start.
        {"10 10 moveto 0 0 5 0 90 arc", "10 10 m\n5 0 l\n5 2.7614 2.7614 5 0 5 c\n", "", ""},
        {"0 0 10 0 0 arc", "", "", ""},
        {"0 0 5 90 0 arcn", "0 5 m\n2.7614 5 5 2.7614 5 0 c\n", "", ""},
        {"0 0 1 2 arc", "", "", "pop - expected item on stack"},
        {"0 0 (r) 0 90 arc", "", "", "Unsupported number type"},
        {"0 0 5 0 1 0 div arc", "", "", "undefinedresult: a number that is not finite"},
    };
    RUN_CONVERTER_CASES(cases);

    // Pieces end at multiples of 90 degrees.
    const struct {
        const char* program;
        size_t curves;
    } pieces[] = {
        {"0 0 10 0 360 arc", 4},
        {"0 0 10 350 10 arc", 2},     // 20 degrees across 360
        {"0 0 10 45 -45 arcn", 2},    // split at 0
        {"0 0 10 10 370 arc", 5},
        {"0 0 10 0 720 arc", 8},
        // A huge sweep keeps one turn and the rest: still ends at 90.
        {"0 0 10 0 1e30 arc currentpoint", 0},
        {"0 0 10 1e300 -1e300 arcn", 0},
        {"0 0 10 0 -36090 arcn", 0},
    };
    for (const auto& p : pieces) {
        Postscript2Pdf c(kIdentityMatrix);
        ASSERT_TRUE(convertText(c, p.program)) << p.program;
        size_t curves = countLinesEndingIn(c.contentText(), "c");
        if (p.curves)
            EXPECT_EQ(p.curves, curves) << p.program;
        else
            EXPECT_LE(curves, 9u) << p.program;
        EXPECT_EQ(1u, countLinesEndingIn(c.contentText(), "m")) << p.program;
    }
}

TEST(PathOperators, Arct) {
    const ConverterCase cases[] = {
        // Collinear points: a line to (x1, y1), which arcto then gives as both
        // tangent points.
        {"0 0 moveto 10 0 20 0 5 arct", "0 0 m\n10 0 l\n", "", ""},
        {"0 0 moveto 10 0 20 0 5 arcto", "0 0 m\n10 0 l\n", "10.000000 0.000000 10.000000 0.000000", ""},
        {"0 0 moveto 10 0 10 10 0 arcto", "0 0 m\n10 0 l\n", "10.000000 0.000000 10.000000 0.000000", ""},
        // A right angle with radius 5: tangent points (5 0) and (10 5).
        {"0 0 moveto 10 0 10 10 5 arcto", nullptr, "5.000000 0.000000 10.000000 5.000000", ""},
        {"0 0 moveto 10 0 10 10 arcto", "", "", "pop - expected item on stack"},
    };
    RUN_CONVERTER_CASES(cases);

    Postscript2Pdf c(kIdentityMatrix);
    const char program[] = "0 0 moveto 10 0 10 10 5 arct currentpoint";
    ASSERT_TRUE(convertText(c, program));
    const std::string& text = c.contentText();
    // A line to the first tangent point, then the quarter circle to the
    // second (its start angle may round to a sliver of a piece before it).
    EXPECT_EQ(0u, text.find("0 0 m\n5 0 l\n")) << text;
    EXPECT_LE(countLinesEndingIn(text, "c"), 2u) << text;
    const std::string quarter = "7.7614 0 10 2.2386 10 5 c\n";
    EXPECT_EQ(text.size() - quarter.size(), text.find(quarter)) << text;
    EXPECT_EQ("10.000000 5.000000", stackText(c.interpreter()));
}

TEST(PathOperators, Clipping) {
    const ConverterCase cases[] = {
        {"0 0 moveto 10 0 lineto 10 10 lineto clip", "0 0 m\n10 0 l\n10 10 l\nW n ", "", ""},
        {"0 0 moveto 10 0 lineto 10 10 lineto eoclip", "0 0 m\n10 0 l\n10 10 l\nW* n ", "", ""},
        {"0 0 moveto 10 0 lineto 10 10 lineto clippath", "0 0 m\n10 0 l\n10 10 l\nW n ", "", ""},
        // A clip set inside a gsave stays inside its q..Q.
        {"0 0 moveto 10 0 lineto 10 10 lineto gsave clip grestore", "0 0 m\n10 0 l\n10 10 l\nq W n Q ", "", ""},
        // PDF consumed the path inside q..Q: the clip gets it once more.
        {"0 0 moveto 10 0 lineto 10 10 lineto gsave fill grestore clip",
         "0 0 m\n10 0 l\n10 10 l\nq f\nQ 0 0 m\n10 0 l\n10 10 l\nW n ", "", ""},
        {"0 0 10 10 rectclip", "0 0 10 10 re W n\n", "", ""},
        {"0 0 0 10 rectclip currentpoint", "0 0 0 10 re W n\n", "0.000000 0.000000", ""},
        {"3 4 10 10 rectclip currentpoint", "3 4 10 10 re W n\n", "3.000000 4.000000", ""},
        // rectclip clears the path the PDF side holds.
        {"0 0 moveto 1 1 lineto 0 0 10 10 rectclip", "0 0 m\n1 1 l\nn\n0 0 10 10 re W n\n", "", ""},
        // Negative sizes are rectangles drawn the other way round, as in
        // PostScript.
        {"0 0 -1 10 rectclip", "0 0 -1 10 re W n\n", "", ""},
        {"-1 -1 10 10 rectclip", "-1 -1 10 10 re W n\n", "", ""},
        {"[0 0 10 10 20 20 5 5] rectclip", "0 0 10 10 re 20 20 5 5 re W n\n", "", ""},
        {"[] rectclip", "0 0 0 0 re W n\n", "", ""},
        {"1 [0 0 10 10] 1 1 rectclip", "", "", "Unsupported number type"},
        {"[0 0 10] rectclip", "", "", "rangecheck: rectangle numbers not a multiple of four"},
        {"(abc) rectclip", "", "", "typecheck: not an encoded number string"},
    };
    RUN_CONVERTER_CASES(cases);
}

// rectfill and rectstroke paint on their own, as gsave newpath ... fill (or
// stroke) grestore: an unpainted path the PDF side holds is ended first and
// written again where the program uses it, and the current point stays.
TEST(PathOperators, RectfillAndRectstroke) {
    // The encoded number strings of 1 2 3 4: 32-bit fixed point with 8
    // fraction bits high byte first, 16-bit integers low byte first, IEEE
    // singles high byte first.
    const std::string fixed = "<95 08 0004 00000100 00000200 00000300 00000400>";
    const std::string low16 = "<95 a0 0400 0100 0200 0300 0400>";
    const std::string ieee = "<95 30 0004 3f800000 40000000 40400000 40800000>";
    const ConverterCase cases[] = {
        {"1 2 3 4 rectfill", "1 2 3 4 re f\n", "", ""},
        {"1 2 -3 4 rectfill", "1 2 -3 4 re f\n", "", ""},
        {"[1 2 3 4 5 6 7 8] rectfill", "1 2 3 4 re 5 6 7 8 re f\n", "", ""},
        {"1 2 3 4 rectstroke", "1 2 3 4 re S ", "", ""},
        {"[1 2 3 4] rectstroke", "1 2 3 4 re S ", "", ""},
        // The matrix shapes the stroke: the rectangle is written in its
        // space, inside q..Q.
        {"0 0 10 20 [2 0 0 1 0 0] rectstroke", "q 2 0 0 1 0 0 cm\n0 0 m\n5 0 l\n5 20 l\n0 20 l\nh S Q ", "", ""},
        {"[0 0 10 20] [1 0 0 1 5 5] rectstroke",
         "q 1 0 0 1 5 5 cm\n-5 -5 m\n5 -5 l\n5 15 l\n-5 15 l\nh S Q ", "", ""},
        {"0 0 1 1 [0 0 0 0 0 0] rectstroke", "", "", "undefinedresult: a matrix that cannot be inverted"},
        // The path survives: a segment after rectfill continues it.
        {"0 0 moveto 5 5 lineto 1 1 2 2 rectfill 9 9 lineto stroke",
         "0 0 m\n5 5 l\nn\n1 1 2 2 re f\n0 0 m\n5 5 l\n9 9 l\nS ", "", ""},
        {"7 7 moveto 1 1 2 2 rectstroke 9 9 lineto currentpoint", "1 1 2 2 re S 7 7 m\n9 9 l\n", "9.000000 9.000000",
         ""},
        {"1 2 3 rectfill", "", "", "pop - expected item on stack"},
        {"[1 2 (x) 4] rectfill", "", "", "Unsupported number type"},
        {"[1 2 3] rectstroke", "", "", "rangecheck: rectangle numbers not a multiple of four"},
    };
    RUN_CONVERTER_CASES(cases);
    for (const std::string& numbers : {fixed, low16, ieee}) {
        Postscript2Pdf c(kIdentityMatrix);
        ASSERT_TRUE(convertText(c, numbers + " rectfill " + numbers + " rectstroke " + numbers + " rectclip"))
            << numbers;
        EXPECT_EQ("1 2 3 4 re f\n1 2 3 4 re S 1 2 3 4 re W n\n", c.contentText()) << numbers;
    }
    std::vector<double> v;
    EXPECT_FALSE(decodeNumberString(std::string("\x95\x08\x00\x02\x00", 5), &v));
    EXPECT_FALSE(decodeNumberString(std::string("\x95\x40\x00\x00", 4), &v));
    EXPECT_TRUE(decodeNumberString(std::string("\x95\x20\x00\x01\xff\xfe", 6), &v));
    EXPECT_EQ(std::vector<double>{-2}, v);
}

// The path state that a grestore brings back includes a moveto not yet
// written: the next segment starts with it, so PDF always has a current
// point (a header box that draws its edges in gsave..grestore pieces keeps
// all of them).
TEST(PathOperators, APendingMovetoComesBackWithGrestore) {
    const ConverterCase cases[] = {
        {"10 20 moveto gsave 0 0 moveto 5 5 lineto stroke grestore 30 40 lineto stroke",
         "q 0 0 m\n5 5 l\nS Q 10 20 m\n30 40 l\nS ", "", ""},
        {"10 20 moveto gsave 1 0 0 setrgbcolor fill grestore 30 40 lineto",
         "q 1 0 0 RG 1 0 0 rg f\nQ 10 20 m\n30 40 l\n", "", ""},
        // A path opened inside the gsave is ended; the saved moveto starts
        // the next one.
        {"10 20 moveto gsave 5 5 lineto grestore 30 40 lineto",
         "q 10 20 m\n5 5 l\nQ n\n10 20 m\n30 40 l\n", "", ""},
        {"10 20 moveto save 5 5 lineto stroke restore 30 40 lineto", "q\n10 20 m\n5 5 l\nS Q\n10 20 m\n30 40 l\n", "",
         ""},
        // Without a moveto before the gsave nothing comes back; a segment
        // with no path to continue starts at the current point all the same.
        {"gsave 1 1 moveto grestore 2 2 lineto", "q Q 0 0 m\n2 2 l\n", "", ""},
        {"0 0 moveto 1 1 lineto stroke 2 2 lineto", "0 0 m\n1 1 l\nS 1 1 m\n2 2 l\n", "", ""},
    };
    RUN_CONVERTER_CASES(cases);
}

// PostScript keeps the path in the graphics state, PDF consumes it when
// painting: what a gsave kept is written again where it is painted.
TEST(PathOperators, PathsThatAGsaveKept) {
    const ConverterCase cases[] = {
        {"0 0 moveto 10 0 lineto 0 10 lineto closepath gsave fill grestore stroke",
         "0 0 m\n10 0 l\n0 10 l\nh q f\nQ 0 0 m\n10 0 l\n0 10 l\nh S ", "", ""},
        // A path built inside the gsave is gone after the grestore.
        {"gsave 0 0 moveto 5 5 lineto grestore 1 1 moveto 2 2 lineto stroke",
         "q 0 0 m\n5 5 l\nQ n\n1 1 m\n2 2 l\nS ", "", ""},
        // Segments added inside the gsave belong to the copy only.
        {"0 0 moveto 1 0 lineto gsave 1 1 lineto stroke grestore fill",
         "0 0 m\n1 0 l\nq 1 1 l\nS Q 0 0 m\n1 0 l\nf\n", "", ""},
        // newpath discards a path PDF holds unpainted.
        {"0 0 moveto 10 10 lineto newpath 20 20 moveto 30 30 lineto fill",
         "0 0 m\n10 10 l\nn\n20 20 m\n30 30 l\nf\n", "", ""},
        // clip keeps the path, as in PostScript.
        {"0 0 moveto 1 1 lineto 1 0 lineto clip fill", "0 0 m\n1 1 l\n1 0 l\nW n 0 0 m\n1 1 l\n1 0 l\nf\n", "", ""},
        {"0 0 moveto 1 1 lineto clip newpath 5 5 moveto 6 6 lineto stroke", "0 0 m\n1 1 l\nW n 5 5 m\n6 6 l\nS ", "",
         ""},
    };
    RUN_CONVERTER_CASES(cases);
}
