// makepattern and setpattern: the pattern record, the page text around a
// pattern, the painting procedure's text and its errors.
#include "PatternOperators.h"

#include "testing/ConverterTesting.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A pattern dictionary named pd; `extra` defines more of it or replaces.
std::string patternDict(const std::string& paintProc, const std::string& extra = "") {
    return "/pd 8 dict def pd begin /PatternType 1 def /PaintType 1 def /TilingType 1 def /BBox [0 0 10 10] def "
           "/XStep 10 def /YStep 10 def /PaintProc { " +
           paintProc + " } def " + extra + " end ";
}

using Patterns = RecordsCleared;

}  // namespace

TEST_F(Patterns, TheRecordAndThePageAroundIt) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, patternDict("pop 0 0 moveto 5 5 lineto stroke") +
                                   "1 0 0 setrgbcolor 3 3 moveto pd matrix makepattern /pat exch def 4 4 lineto stroke"));
    // The page reads as if nothing had been drawn: the pending moveto and
    // the colour are the page's.
    EXPECT_EQ("1 0 0 RG 1 0 0 rg 3 3 m\n4 4 l\nS ", c.contentText());
    ASSERT_EQ(1u, c.objectList->size());
    const PdfObjectRecord* r = c.objectList->at(0);
    EXPECT_EQ(PdfObjectList::kPattern, r->kind);
    EXPECT_STREQ("/PA1", r->resourceName);
    EXPECT_STREQ("/Type /Pattern\n/Matrix [1 0 0 1 0 0 ]\n/XStep 10\n/YStep 10\n/PaintType 1\n/PatternType 1\n"
                 "/TilingType 1\n/BBox [0 0 10 10 ]\n/Resources <<>> ",
                 r->dictText);
    // The cell is drawn unscaled: no cm of the steps.
    EXPECT_EQ("q 0 0 m\n5 5 l\nS Q\n", recordData(r));
    EXPECT_EQ('\0', r->data[r->dataLen]);
    EXPECT_EQ(1, r->raw);
    // The record holds the very dictionary makepattern returned.
    PostscriptObject* pat = c.interpreter().dictionaries->lookup("pat");
    ASSERT_NE(nullptr, pat);
    EXPECT_EQ(pat, r->patternDict);

    // setpattern with it paints fills and strokes; with another dictionary,
    // an equal one too, nothing.
    ASSERT_TRUE(convertText(c, "pat setpattern 4 dict setpattern " + patternDict("pop 0 0 moveto 5 5 lineto stroke") +
                                   "pd setpattern"));
    EXPECT_EQ("/Pattern cs\n/PA1 scn\n/Pattern CS\n/PA1 SCN\n", c.contentText());
    ASSERT_TRUE(convertText(c, "pat setpattern currentgray"));
    EXPECT_EQ("0.299000", stackText(c.interpreter())) << "the colour state stays";
}

// A pattern is a copy of its prototype: the prototype made twice is two
// patterns, and the prototype itself is none.
TEST_F(Patterns, OnePrototypeMadeTwiceIsTwoPatterns) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, patternDict("pop 0 0 moveto 5 5 lineto stroke") +
                                   "/small pd matrix makepattern def /large pd [2 0 0 2 0 0] makepattern def "
                                   "large setpattern small setpattern pd setpattern "
                                   "small /XStep get large /PaintType get"));
    EXPECT_EQ("/Pattern cs\n/PA2 scn\n/Pattern CS\n/PA2 SCN\n/Pattern cs\n/PA1 scn\n/Pattern CS\n/PA1 SCN\n",
              c.contentText());
    EXPECT_EQ("10 1", stackText(c.interpreter()));
    ASSERT_EQ(2u, c.objectList->size());
    EXPECT_EQ(0u, std::string(c.objectList->at(1)->dictText).find("/Type /Pattern\n/Matrix [2 0 0 2 0 0 ]\n"));
}

TEST_F(Patterns, MatrixStepsAndDictionaryTexts) {
    struct Case {
        const char* before;
        const char* extra;
        const char* matrix;
        const char* dictStart;
        const char* data;
    };
    const Case cases[] = {
        // The pattern's matrix on the matrix of makepattern's time.
        {"2 2 scale", "", "[1 0 0 1 5 5]", "/Type /Pattern\n/Matrix [2 0 0 2 10 10 ]\n", "q 0 0 m\n1 1 l\nS Q\n"},
        {"", "/XStep 20 def /YStep 0.5 def", "[0.24 0 0 -0.24 0 792]",
         "/Type /Pattern\n/Matrix [0.24 0 0 -0.24 0 792 ]\n/XStep 20\n/YStep 0.5\n", "q 0 0 m\n1 1 l\nS Q\n"},
        {"", "/BBox [0 0 12.5 10 99] def /PaintType 2 def /TilingType 3 def", "matrix",
         "/Type /Pattern\n/Matrix [1 0 0 1 0 0 ]\n/XStep 10\n/YStep 10\n/PaintType 2\n/PatternType 1\n/TilingType 3\n"
         "/BBox [0 0 12.5 10 99 ]\n",
         "q 0 0 m\n1 1 l\nS Q\n"},
        // A gsave left open inside the procedure is closed inside the
        // pattern; a grestore too many ends at the pattern.
        {"", "/PaintProc { pop gsave 0 0 moveto 1 1 lineto stroke } def", "matrix", "/Type /Pattern\n",
         "q q 0 0 m\n1 1 l\nS Q Q\n"},
        {"gsave", "/PaintProc { pop grestore grestore 0 0 moveto 1 1 lineto stroke } def", "matrix",
         "/Type /Pattern\n", "q 0 0 m\n1 1 l\nS Q\n"},
    };
    for (const Case& k : cases) {
        pdfObjectListClear();
        Postscript2Pdf c(kIdentityMatrix);
        std::string program = patternDict("pop 0 0 moveto 1 1 lineto stroke", k.extra) + k.before + " pd " +
                              k.matrix + " makepattern pop";
        ASSERT_TRUE(convertText(c, program)) << c.errorText();
        ASSERT_EQ(1u, c.objectList->size()) << program;
        std::string dict = c.objectList->at(0)->dictText;
        EXPECT_EQ(0u, dict.find(k.dictStart)) << program << "\n" << dict;
        EXPECT_EQ(k.data, recordData(c.objectList->at(0))) << program;
    }
    pdfObjectListClear();
    // The page's own gsave is still open after the pattern.
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, patternDict("pop grestore") + "gsave pd matrix makepattern pop grestore"));
    EXPECT_EQ("q Q ", c.contentText());
}

// Uncoloured patterns are painted in a pattern space over the space of
// their colour, with the colour beside the name.
TEST_F(Patterns, UncolouredPatternsCarryTheirColour) {
    const ConverterCase cases[] = {
        {"[/Pattern /DeviceRGB] setcolorspace 1 0.5 0 pat setpattern",
         "/PatternRGB cs\n1 0.5 0 /PA1 scn\n/PatternRGB CS\n1 0.5 0 /PA1 SCN\n", "", ""},
        {"[/Pattern [/DeviceCMYK]] setcolorspace 0 0 0 1 pat setpattern",
         "/PatternCMYK cs\n0 0 0 1 /PA1 scn\n/PatternCMYK CS\n0 0 0 1 /PA1 SCN\n", "", ""},
        // Without a pattern space the current colour's space is under it.
        {"0.25 pat setpattern", "/PatternGray cs\n0.25 /PA1 scn\n/PatternGray CS\n0.25 /PA1 SCN\n", "", ""},
        {"0 0 1 sethsbcolor /DeviceRGB setcolorspace 0 0 1 pat setpattern", nullptr, "", ""},
        {"[/Pattern /DeviceRGB] setcolorspace 1 (x) 0 pat setpattern", "", "", "Unsupported number type"},
        {"[/Pattern /DeviceRGB] setcolorspace pat setpattern", "", "", "pop - expected item on stack"},
    };
    for (const ConverterCase& k : cases) {
        pdfObjectListClear();
        Postscript2Pdf c(kIdentityMatrix);
        ASSERT_TRUE(convertText(c, patternDict("pop 0 0 moveto 1 1 lineto stroke", "/PaintType 2 def") +
                                       "/pat pd matrix makepattern def"));
        bool ok = convertText(c, k.program);
        EXPECT_EQ(k.error, ok ? std::string() : messageOf(c.errorText())) << k.program;
        if (k.content) EXPECT_EQ(k.content, c.contentText()) << k.program;
        EXPECT_EQ(k.stack, stackText(c.interpreter())) << k.program;
        if (!k.content) EXPECT_NE(std::string::npos, c.contentText().find("/PatternRGB cs\n0 0 1 /PA1 scn\n"));
    }
}

// Images the painting procedure draws are inline whatever their size.
TEST_F(Patterns, ImagesInAPatternAreInline) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, patternDict("pop 6000 1 8 [6000 0 0 -1 0 1] 6000 string image") +
                                   "pd matrix makepattern pop 10000 1 8 [10000 0 0 -1 0 1] 10000 string image"));
    ASSERT_EQ(2u, c.objectList->size());
    EXPECT_EQ("q q BI\n/W 6000 /H 1 /BPC 8 /CS /G \nID\n" + std::string(6000, '\0') + "\nEI\nQ\nQ\n",
              recordData(c.objectList->at(0)));
    // After the pattern, a large image is a record again.
    EXPECT_EQ("/PSI2 Do\n", c.contentText());
    EXPECT_EQ(PdfObjectList::kImage, c.objectList->at(1)->kind);
}

// A procedure that ends in a later call, or after a page start, keeps its
// text out of both calls' content.
TEST_F(Patterns, APaintingProcedureThatEndsInALaterCall) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, patternDict("pop 0 0 moveto 1 1 lineto stroke currentfile 4 string readstring pop pop "
                                           "2 2 moveto 3 3 lineto stroke currentfile 4 string readstring pop pop "
                                           "4000 1 8 [4000 0 0 -1 0 1] 4001 string image") +
                                   "1 0 0 setrgbcolor 7 7 moveto pd matrix makepattern"));
    EXPECT_EQ("1 0 0 RG 1 0 0 rg ", c.contentText());
    ASSERT_TRUE(c.convert("ab", 2));
    EXPECT_EQ("", c.contentText());
    ASSERT_TRUE(c.convert("cd", 2));
    EXPECT_EQ("", c.contentText());
    EXPECT_EQ(0u, c.objectList->size());
    c.startPage();
    ASSERT_TRUE(convertText(c, "wxyz 8 8 lineto stroke"));
    // The moveto went with the page start (the line starts at the fresh
    // state's current point); the image stayed inline.
    EXPECT_EQ("0 0 m\n8 8 l\nS ", c.contentText());
    ASSERT_EQ(1u, c.objectList->size());
    EXPECT_EQ("q 0 0 m\n1 1 l\nS 2 2 m\n3 3 l\nS q BI\n/W 4000 /H 1 /BPC 8 /CS /G \nID\n" + std::string(4001, '\0') +
                  "\nEI\nQ\nQ\n",
              recordData(c.objectList->at(0)));
}

TEST_F(Patterns, Errors) {
    const struct {
        const char* program;
        const char* error;
    } cases[] = {
        {"pd [1 0 0 1 0] makepattern", "expecting array of 6 doubles"},
        {"pd (m) makepattern", "Expected ps_array at popArrayObject"},
        {"5 matrix makepattern", "Expected ps_dictionary at popDictionaryObject"},
        {"pd /XStep undef pd matrix makepattern", "Unsupported number type"},
        {"pd /YStep (1) put pd matrix makepattern", "Unsupported number type"},
        {"pd /BBox undef pd matrix makepattern", "expected array to be here"},
        {"pd /BBox [0 0 (a) 1] put pd matrix makepattern", "Unsupported number type"},
        {"pd /PaintProc undef pd matrix makepattern", "expecting paintProc"},
        {"pd [1 0 0 1 0 (a)] makepattern", "Unsupported number type"},
        {"pd [0 0 0 0 0 0] makepattern", "undefinedresult: the matrix cannot be inverted"},
        {"pd /PaintProc { pop pd matrix makepattern } put pd matrix makepattern",
         "makepattern inside a pattern's painting procedure"},
        {"5 setpattern", "Expected ps_dictionary at popDictionaryObject"},
    };
    for (const auto& k : cases) {
        pdfObjectListClear();
        Postscript2Pdf c(kIdentityMatrix);
        ASSERT_TRUE(convertText(c, patternDict("pop 0 0 moveto 1 1 lineto stroke")));
        EXPECT_FALSE(convertText(c, std::string("0 0 moveto ") + k.program)) << k.program;
        EXPECT_EQ(k.error, messageOf(c.errorText())) << k.program;
        // No record is left without data, and the page goes on.
        for (size_t i = 0; i < c.objectList->size(); ++i) EXPECT_NE(nullptr, c.objectList->at(i)->data);
        c.interpreter().operandStack.releaseAll();
        ASSERT_TRUE(convertText(c, "1 1 lineto stroke 1 1 8 [1 0 0 -1 0 1] 5000 string image"));
        EXPECT_EQ(std::string::npos, c.contentText().find("BI")) << k.program << ": images are no longer forced inline";
    }
}

// A painting procedure that never ends, or that a stop leaves, leaves no
// record, no text and no state of the pattern behind.
TEST_F(Patterns, AProcedureThatNeverEnds) {
    Postscript2Pdf c(kIdentityMatrix);
    c.interpreter().setExecutionBudget(20000);
    ASSERT_TRUE(convertText(c, patternDict("pop 0 0 moveto 9 9 lineto stroke { } loop")));
    EXPECT_FALSE(convertText(c, "1 0 0 setrgbcolor pd matrix makepattern"));
    EXPECT_EQ("Execution budget exhausted", messageOf(c.errorText()));
    EXPECT_EQ(0u, c.objectList->size());
    EXPECT_FALSE(c.forceInline);
    EXPECT_EQ(1u, c.stateDepth());
    c.interpreter().operandStack.releaseAll();
    ASSERT_TRUE(convertText(c, "2 2 moveto 3 3 lineto stroke"));
    EXPECT_EQ("2 2 m\n3 3 l\nS ", c.contentText());

    ASSERT_TRUE(convertText(c, patternDict("pop 0 0 moveto 9 9 lineto stroke stop") +
                                   "gsave { pd matrix makepattern } stopped pop pop 2 2 moveto 3 3 lineto stroke grestore"));
    EXPECT_EQ("q 2 2 m\n3 3 l\nS Q ", c.contentText());
    EXPECT_EQ(0u, c.objectList->size());
    EXPECT_EQ(1u, c.stateDepth());
}
