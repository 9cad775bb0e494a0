// gsave, grestore, save, restore and the transformation operators.
#include "TransformOperators.h"

#include "testing/ConverterTesting.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

namespace {

const char kIdentityText[] = "[1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 ]";

}  // namespace

TEST(TransformOperators, TranslateScaleRotateConcat) {
    const ConverterCase cases[] = {
        {"0 0 translate", "1 0 0 1 0 0 cm\n", "", ""},
        {"72 72 translate", "1 0 0 1 72 72 cm\n", "", ""},
        {"0 0 scale matrix currentmatrix", "", "[0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 ]", ""},
        {"2 0.5 scale", "2 0 0 0.5 0 0 cm\n", "", ""},
        {"45 rotate", "0.70711 0.70711 -0.70711 0.70711 0 0 cm\n", "", ""},
        {"90 rotate", "0 1 -1 0 0 0 cm\n", "", ""},
        {"[0.00001 0 0 0.00001 5 5] concat", "", "", ""},
        {"[1 0 0 1 5 5] concat 2 2 scale matrix currentmatrix", "1 0 0 1 5 5 cm\n2 0 0 2 0 0 cm\n",
         "[2.000000 0.000000 0.000000 2.000000 5.000000 5.000000 ]", ""},
        // The matrix forms refill the operand, whatever its length, and
        // leave the CTM and the text alone.
        {"1 2 matrix translate", "", "[1.000000 0.000000 0.000000 1.000000 1.000000 2.000000 ]", ""},
        {"3 4 3 array scale", "", "[3.000000 0.000000 0.000000 4.000000 0.000000 0.000000 ]", ""},
        {"90 9 array rotate length", "", "6", ""},
        {"3 array currentmatrix length", "", "6", ""},
        {"1 2 matrix translate pop matrix currentmatrix", "", kIdentityText, ""},
        {"1 2 [1 0 0 1 5 5] dtransform", "", "1.000000 2.000000", ""},
        {"1 2 [1 0 0 1 5 5] transform", "", "6.000000 7.000000", ""},
        {"6 7 [1 0 0 1 5 5] itransform", "", "1.000000 2.000000", ""},
        {"4 6 [2 0 0 2 5 5] idtransform", "", "2.000000 3.000000", ""},
        {"2 2 scale 1 1 transform", "2 0 0 2 0 0 cm\n", "2.000000 2.000000", ""},
        // Errors
        {"[1 2 3 4 5] concat", "", "", "No object at given array index"},
        {"(a) concat", "", "", "Illegal param to concat operator"},
        {"1 setmatrix", "", "", "Matrix param expected for setmatrix operator"},
        {"1 defaultmatrix", "", "1", "Illegal param type to defaultmatrix"},
        {"defaultmatrix", "", "", "Illegal param type to defaultmatrix"},
        {"1 currentmatrix", "", "", "Expected ps_array at currentmatrix"},
        {"(x) 0 translate", "", "", "Unsupported number type"},
        {"translate", "", "", "pop - expected item on stack"},
        // A singular matrix or a number beyond the reals never reaches the
        // text: an error instead, the CTM as it was.
        {"0 0 scale 1 1 itransform", "", "", "undefinedresult: the matrix cannot be inverted"},
        {"0 0 scale [1 0 0 1 0 0] setmatrix", "", "", "undefinedresult: the matrix cannot be inverted"},
        {"1 0 div 0 translate", "", "", "undefinedresult: a number that is not finite"},
    };
    RUN_CONVERTER_CASES(cases);
}

TEST(TransformOperators, SetmatrixAndDefaultmatrixAgainstThePageMatrix) {
    Postscript2Pdf c({2, 0, 0, 2, 10, 10});
    // setmatrix writes what takes the PDF side, which starts at the page
    // matrix, to the operand.
    ASSERT_TRUE(convertText(c, "[1 0 0 1 0 0] setmatrix"));
    EXPECT_EQ("0.5 0 0 0.5 -5 -5 cm\n", c.contentText());
    EXPECT_EQ(kIdentityMatrix, c.currentState().ctm);

    Postscript2Pdf d({2, 0, 0, 2, 10, 10});
    const std::string program = "10 10 translate matrix defaultmatrix setmatrix";
    ASSERT_TRUE(convertText(d, program));
    EXPECT_EQ("1 0 0 1 10 10 cm\n1 0 0 1 -10 -10 cm\n", d.contentText());
    EXPECT_EQ((Matrix{2, 0, 0, 2, 10, 10}), d.currentState().ctm);
}

TEST(TransformOperators, GsaveAndGrestoreBalance) {
    const ConverterCase cases[] = {
        {"gsave grestore", "q Q ", "", ""},
        {"gsave 10 10 translate grestore matrix currentmatrix", "q 1 0 0 1 10 10 cm\nQ ", kIdentityText, ""},
        // Nothing to restore: no unmatched Q, and the CTM stays with the
        // PDF side.
        {"grestore", "", "", ""},
        {"5 5 translate grestore grestore matrix currentmatrix", "1 0 0 1 5 5 cm\n",
         "[1.000000 0.000000 0.000000 1.000000 5.000000 5.000000 ]", ""},
        // A grestore cannot undo a save.
        {"save grestore pop", "q\n", "", ""},
    };
    RUN_CONVERTER_CASES(cases);
}

TEST(TransformOperators, SaveAndRestore) {
    const ConverterCase cases[] = {
        {"save restore", "q\nQ\n", "", ""},
        {"save type", "q\n", "savetype", ""},
        {"save save vmstatus pop pop", "q\nq\n", "ps_save Save * ps_save Save * 3", ""},
        {"save restore vmstatus pop pop", "q\nQ\n", "1", ""},
        // The converter's state comes back with the PDF side's.
        {"save 10 10 translate 1 0 0 setrgbcolor 5 5 moveto restore matrix currentmatrix currentgray currentpoint",
         "q\n1 0 0 1 10 10 cm\n1 0 0 RG 1 0 0 rg Q\n", "[1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 ] "
         "0.000000 0.000000 0.000000", ""},
        // gsaves left open inside the save are closed by the restore.
        {"save gsave gsave restore", "q\nq q Q Q Q\n", "", ""},
        {"/s save def gsave s restore grestore", "q\nq Q Q\n", "", ""},
        // Restoring an outer save undoes the inner one too.
        {"/a save def /b save def a restore vmstatus pop pop", "q\nq\nQ\nQ\n", "1", ""},
        // No save open: nothing to write.
        {"1 restore vmstatus pop pop", "", "1", ""},
        {"restore", "", "", "pop - expected item on stack"},
    };
    for (const ConverterCase& c : cases) {
        Postscript2Pdf converter(kIdentityMatrix);
        std::string program = std::string(c.program) + "\n";
        bool ok = convertText(converter, program);
        EXPECT_EQ(c.error, ok ? std::string() : messageOf(converter.errorText())) << c.program;
        EXPECT_EQ(c.content, converter.contentText()) << c.program;
        // Save numbers count across the process: compare them as "*".
        std::string stack = stackText(converter.interpreter());
        for (size_t at = stack.find("Save "); at != std::string::npos; at = stack.find("Save ", at + 6)) {
            size_t digits = at + 5, end = digits;
            while (end < stack.size() && isdigit(static_cast<unsigned char>(stack[end]))) ++end;
            stack.replace(digits, end - digits, "*");
        }
        EXPECT_EQ(c.stack, stack) << c.program;
    }
}

// A save made on an earlier page has its q in that page's content: its
// restore closes only what this page opened.
TEST(TransformOperators, RestoreOfASaveFromAnEarlierPage) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, "/s save def 1 0 0 setrgbcolor"));
    EXPECT_EQ("q\n1 0 0 RG 1 0 0 rg ", c.contentText());
    c.startPage();
    ASSERT_TRUE(convertText(c, "gsave 2 2 scale s restore vmstatus pop pop"));
    EXPECT_EQ("q 2 0 0 2 0 0 cm\nQ ", c.contentText());
    EXPECT_EQ("1", stackText(c.interpreter()));
    EXPECT_EQ(1u, c.stateDepth());
}
