// Colour, line, font and device-parameter operators.
#include "StateOperators.h"

#include "testing/ConverterTesting.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

// The hue rows pin the wrap into [0, 1). A hue of 1.25 becomes 0.25, and 0.25 * 6 = 1.5 lies
// halfway from yellow to green, giving 0.5 1 0. A hue of -0.25 becomes 0.75, and 4.5 lies halfway
// from blue to magenta, giving 0.5 0 1. With saturation 0 the hue drops out and all three
// components equal the brightness.
TEST(StateOperators, Colours) {
    // Each row holds the program, the expected page text, the expected operand stack from bottom
    // to top, and the error message. The grey of 0.5 0 0 0 in CMYK is that of RGB 0.5 1 1: 0.299 *
    // 0.5 + 0.587 + 0.114 = 0.8505.
    const ConverterCase cases[] = {
        {"1 0 0 setrgbcolor", "1 0 0 RG 1 0 0 rg ", "", ""},
        {"0.5 setgray", "0.5 G 0.5 g ", "", ""},
        {"0.1 0.2 0.3 0.4 setcmykcolor", "0.1 0.2 0.3 0.4 K 0.1 0.2 0.3 0.4 k ", "", ""},
        // HSB is written as RGB and kept as HSB.
        {"0 1 1 sethsbcolor currenthsbcolor", "1 0 0 RG 1 0 0 rg ", "0.000000 1.000000 1.000000", ""},
        {"0 1 1 sethsbcolor currentrgbcolor", "1 0 0 RG 1 0 0 rg ", "", "Current color conversions not supported"},
        {"1.25 1 1 sethsbcolor", "0.5 1 0 RG 0.5 1 0 rg ", "", ""},
        {"-0.25 1 1 sethsbcolor", "0.5 0 1 RG 0.5 0 1 rg ", "", ""},
        {"0.5 0 0.3 sethsbcolor", "0.3 0.3 0.3 RG 0.3 0.3 0.3 rg ", "", ""},
        {"0.2 0.4 0.6 setrgbcolor currentrgbcolor", nullptr, "0.200000 0.400000 0.600000", ""},
        {"0.1 0.2 0.3 0.4 setcmykcolor currentcmykcolor", nullptr, "0.100000 0.200000 0.300000 0.400000", ""},
        {"currentcmykcolor", "", "", "Current color conversions not supported"},
        {"currentgray", "", "0.000000", ""},
        {"0 0 0 1 setcmykcolor currentgray", nullptr, "0.000000", ""},
        {"1 1 1 setrgbcolor currentgray", nullptr, "1.000000", ""},
        {"0 0 1 sethsbcolor currentgray", nullptr, "1.000000", ""},
        {"0.5 0 0 0 setcmykcolor currentgray", nullptr, "0.850500", ""},
        {"/DeviceRGB setcolorspace", "", "", ""},
        {"1 (g) 0 setrgbcolor", "", "", "Unsupported number type"},
        {"setgray", "", "", "pop - expected item on stack"},
    };
    RUN_CONVERTER_CASES(cases);
}

TEST(StateOperators, LineStyle) {
    // Cap and join styles must be integers, so 1.5 is refused. In a dash array each element is
    // followed by a space, which is why a filled array ends in " ]" and an empty one is just "[]".
    const ConverterCase cases[] = {
        {"0 setlinewidth", "0 w ", "", ""},
        {"2.5 setlinewidth currentlinewidth", "2.5 w ", "2.500000", ""},
        {"currentlinewidth", "", "0.000000", ""},
        {"1 setlinecap 2 setlinejoin", "1 J 2 j ", "", ""},
        {"1.5 setlinecap", "", "", "Illegal param type for setlinecap"},
        {"(x) setlinejoin", "", "", "Illegal param type for setlinejoin"},
        {"10 setmiterlimit", "10 M ", "", ""},
        {"[3 5] 0 setdash", "[3 5 ] 0 d\n", "", ""},
        {"[] 0 setdash", "[] 0 d\n", "", ""},
        {"[2.5 1] 1.5 setdash", "[2.5 1 ] 1.5 d\n", "", ""},
        {"1 0 setdash", "", "", "Expected ps_array at setdash"},
        {"[(a)] 0 setdash", "", "", "Unsupported number type"},
        {"[1] (a) setdash", "", "", "Unsupported number type"},
        {"true setstrokeadjust currentstrokeadjust", "", "true", ""},
        {"1 setstrokeadjust", "", "", "Expected ps_boolean at setstrokeadjust"},
    };
    RUN_CONVERTER_CASES(cases);

    // The dash text is bounded: past 370 characters the operator fails and
    // writes nothing.
    std::string many = "[";
    // Seven characters an element make 700, well past the bound.
    for (int i = 0; i < 100; ++i) many += "1.2345 ";
    many += "] 0 setdash";
    Postscript2Pdf c(kIdentityMatrix);
    EXPECT_FALSE(convertText(c, many));
    EXPECT_EQ("Out of buffer space in setdashlimit", messageOf(c.errorText()));
    // The text has to be built completely before it is appended; a partly written array would
    // leave the page content malformed.
    EXPECT_EQ("", c.contentText());
    std::string enough = "[";
    // 50 elements take 350 characters, and the brackets, phase and operator bring the line to 357,
    // just inside the bound. The same converter is used again, so this also shows that a failed
    // program does not block the next one.
    for (int i = 0; i < 50; ++i) enough += "1.2345 ";
    enough += "] 0 setdash";
    EXPECT_TRUE(convertText(c, enough));
}

TEST(StateOperators, Fonts) {
    // An unknown font name falls back to Helvetica. Scaling multiplies the font matrix, so 0.001
    // becomes 0.012 at size 12 and 0.024 after a further 2. When scalefont fails on its font
    // operand, the size is already gone but the operand is still on the stack; setfont has popped
    // its operand by the time it fails.
    const ConverterCase cases[] = {
        {"/Nope findfont /FontName get", "", "Helvetica", ""},
        {"/Helvetica findfont 12 scalefont /FontMatrix get",
         "", "[0.012000 0.000000 0.000000 0.012000 0.000000 0.000000 ]", ""},
        // The font that findfont returned stays as it was.
        {"/Helvetica findfont 12 scalefont pop /Helvetica findfont /FontMatrix get", "",
         "[0.001000 0 0 0.001000 0 0 ]", ""},
        {"/Helvetica findfont 12 scalefont 2 scalefont /FontMatrix get", "",
         "[0.024000 0.000000 0.000000 0.024000 0.000000 0.000000 ]", ""},
        {"12 scalefont", "", "", "expected font dictionary"},
        {"1 12 scalefont", "", "1", "expected font dictionary"},
        {"1 dict 12 scalefont type", "", "-dict-", "expected fontmatrix array"},
        {"1 dict setfont", "", "", "expected fontmatrix array"},
        {"1 dict dup /FontMatrix matrix put setfont", "", "", "expected nameobject for fontname"},
        {"(x) setfont", "", "", "Expected ps_dictionary at popDictionaryObject"},
        // currentfont of a font FontDirectory lacks makes it an empty entry.
        {"4 dict dup /FontName /Other put dup /FontMatrix [0.001 0 0 0.001 0 0] put setfont "
         "currentfont length FontDirectory /Other known",
         "", "0 true", ""},
        {"currentfont /FontName get", "", "Helvetica", ""},
        {"FontDirectory /Helvetica known GlobalFontDirectory /Helvetica known", "", "true true", ""},
        {"(abc) show", "", "", ""},
        {"1 show", "", "", "Expected ps_string at popStringObject"},
        {"(x) stringwidth", "", "10.000000 100.000000", ""},
        {"1 stringwidth", "", "10.000000 100.000000", ""},
        {"1 print", "", "", "Expected ps_string at popStringObject"},
    };
    RUN_CONVERTER_CASES(cases);

    // Checks the whole chain: the name and size that findfont and scalefont put in the dictionary
    // must reach the graphics state through setfont. The text of print belongs to the
    // interpreter's output, not to the page content.
    Postscript2Pdf c(kIdentityMatrix);
    const char program[] = "/Helvetica findfont 12 scalefont setfont (hi) print";
    ASSERT_TRUE(convertText(c, program));
    EXPECT_EQ("Helvetica", c.currentState().fontName);
    EXPECT_DOUBLE_EQ(12, c.currentState().fontSize);
    EXPECT_EQ("hi", c.interpreter().outputText());
    EXPECT_EQ("", c.contentText());
}

TEST(StateOperators, DeviceParameters) {
    // The extra operand at the bottom of the setscreen and setcolorscreen rows shows how many each
    // consumes: 1 survives below three, 0 below twelve. In the failing setcolortransfer row the
    // bad operand is on top, so it is popped first and the three procedures beneath it remain.
    const ConverterCase cases[] = {
        {"1 2 3 4 setscreen", "", "1", ""},
        {"0 1 2 3 4 5 6 7 8 9 10 11 12 setcolorscreen", "", "0", ""},
        {"1 sethalftone 1 setflat true setoverprint showpage", "", "", ""},
        {"currenthalftone dup /Frequency get exch dup /Angle get exch /HalftoneType get", "", "150 45 1", ""},
        {"currentflat currentoverprint", "", "0.200000 false", ""},
        {"{ } settransfer currenttransfer", "", "[]", ""},
        {"currenttransfer xcheck", "", "false", ""},
        {"1 settransfer", "", "", "Illegal param type to settransfer"},
        {"{} {} {} {} setcolortransfer currentcolortransfer", "", "[] [] [] []", ""},
        {"{} {} {} 1 setcolortransfer", "", "[] [] []", "Illegal param type to setcolortransfer"},
        {"1 2 setscreen", "", "", "pop - expected item on stack"},
    };
    RUN_CONVERTER_CASES(cases);
}
