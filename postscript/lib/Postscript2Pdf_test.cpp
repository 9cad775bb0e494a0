// The converter object: its operators in the interpreter, runs in pieces,
// errors, pages.
#include "Postscript2Pdf.h"

#include "DebugOutput.h"
#include "Operator.h"
#include "testing/ConverterTesting.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

// A driver-style program that uses every kind of operator the converter
// writes text for, with definitions that later pieces use.
const char kProgram[] =
    "%!PS-Adobe-3.0\n%%Creator: test\n"
    "/QM 60 dict def QM begin /bd {bind def} bind def /ld {load def} bd\n"
    "/M /moveto ld /L /lineto ld /C /curveto ld /CP /closepath ld /RGB /setrgbcolor ld\n"
    "/R { 4 2 roll M 1 index 0 rlineto 0 exch rlineto neg 0 rlineto CP } bd\n"
    "/RE { dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
    "  /Encoding exch def /FontName 1 index def currentdict end definefont pop } bd\n"
    "/Helvetica-R StandardEncoding /Helvetica findfont RE end\n"
    "QM begin /sv save def 0.24 0.24 scale 1 setlinecap 2 setlinejoin 4 setmiterlimit\n"
    "/Helvetica-R findfont 42 scalefont setfont 300 3000 M (Quarterly report) show\n"
    "0.2 0.4 0.6 RGB 300 300 1200 600 R fill gsave 0.5 setgray 300 300 1200 600 R 8 setlinewidth stroke grestore\n"
    "[30 15] 0 setdash 0 0 1 0 setcmykcolor 100 100 M 2000 100 L 2000 900 1500 1200 1000 1300 C stroke [] 0 setdash\n"
    "gsave 1000 2000 400 0 360 arc CP clip newpath 0.9 0.1 0.1 RGB 600 1600 800 800 R eofill grestore\n"
    "1200 1200 M 1800 1200 1800 1800 100 arcto 4 {pop} repeat 1800 1800 L stroke\n"
    "0.3 1 0.8 sethsbcolor 45 rotate 500 0 translate 0 0 200 90 -90 arcn fill\n"
    "currentpoint pop pop [1 0 0 1 0 0] concat matrix currentmatrix setmatrix\n"
    "sv restore end showpage\n";

std::string convertedInPieces(const std::string& program, size_t first, size_t step) {
    Postscript2Pdf c(kIdentityMatrix);
    std::string content;
    size_t at = 0;
    while (at < program.size()) {
        size_t n = at == 0 ? first : step;
        if (n == 0) n = 1;
        n = std::min(n, program.size() - at);
        EXPECT_TRUE(c.convert(program.data() + at, n)) << c.errorText();
        content += c.contentText();
        at += n;
    }
    return content;
}

std::string g_debug;
void recordDebug(const char* text) { g_debug += text; }

PS_DECLARE_OPERATOR(ExhaustMemoryOperator, "exhaustmemory");
void ExhaustMemoryOperator::execute(Interpreter&) { throw std::bad_alloc(); }

}  // namespace

TEST(Postscript2Pdf, GraphicsOperatorsReplaceTheGeneratedOnesAndTheAbbreviationsUseThem) {
    Postscript2Pdf c(kIdentityMatrix);
    DictionaryData* system = c.interpreter().dictionaries->systemBody;
    const char* names[] = {"moveto", "gsave", "setrgbcolor", "FontDirectory", "save", "restore", "setcolorspace",
                           "print", "arcto", "currentfont", "rectclip", "showpage", "image", "colorimage",
                           "imagemask", "makepattern", "setpattern"};
    for (const char* name : names) {
        PostscriptObject* op = system->find(name);
        ASSERT_NE(nullptr, op) << name;
        EXPECT_NE(nullptr, dynamic_cast<Postscript2PdfObject*>(op)) << name;
    }
    int graphics = 0;
    for (const auto& entry : system->all())
        if (dynamic_cast<Postscript2PdfObject*>(entry.second)) ++graphics;
    // The 80 of the list, and rectfill and rectstroke, which draw.
    EXPECT_EQ(82, graphics);
    // The built-in abbreviations ran after the registration.
    ASSERT_TRUE(convertText(c, "10 20 + : 2 2 +S ;"));
    EXPECT_EQ("1 0 0 1 10 20 cm\nq 2 0 0 2 0 0 cm\nQ ", c.contentText());
}

TEST(Postscript2Pdf, APieceAtATimeGivesTheSameText) {
    const std::string program = kProgram;
    const std::string whole = convertedInPieces(program, program.size(), program.size());
    ASSERT_GT(whole.size(), 500u);
    EXPECT_EQ(whole, convertedInPieces(program, 1, 1)) << "one byte per call";
    for (size_t cut = 1; cut < program.size(); ++cut) {
        ASSERT_EQ(whole, convertedInPieces(program, cut, program.size())) << "cut at " << cut;
    }
    for (size_t step : {2u, 3u, 7u, 64u, 4096u})
        EXPECT_EQ(whole, convertedInPieces(program, step, step)) << "pieces of " << step;
}

TEST(Postscript2Pdf, ErrorTextsAndWhatComesAfterAnError) {
    DebugSink old = setDebugSink(recordDebug);
    g_debug.clear();
    Postscript2Pdf c(kIdentityMatrix);
    EXPECT_EQ("", c.errorText());
    EXPECT_FALSE(convertText(c, "0 0 moveto 1 1 lineto 1.5 setlinecap 2 2 lineto"));
    const std::string failure = c.errorText();
    EXPECT_EQ("Exception:[", failure.substr(0, 11));
    EXPECT_EQ("Postscript2Pdf.cpp", unitOf(failure));
    EXPECT_EQ("Illegal param type for setlinecap", messageOf(failure));
    EXPECT_EQ('\n', failure.back());
    EXPECT_EQ(failure, g_debug);
    // The rest of the buffer is dropped; what was written before stays.
    EXPECT_EQ("0 0 m\n1 1 l\n", c.contentText());

    // The next call runs normally and the failure's text stays.
    ASSERT_TRUE(convertText(c, "3 3 lineto stroke"));
    EXPECT_EQ("3 3 l\nS ", c.contentText());
    EXPECT_EQ(failure, c.errorText());

    // An exception that is not the interpreter's own also fails the call.
    c.interpreter().registerOperator(new ExhaustMemoryOperator());
    EXPECT_FALSE(convertText(c, "exhaustmemory"));
    EXPECT_EQ("Exception:std::bad_alloc\n", c.errorText());
    EXPECT_TRUE(convertText(c, "newpath"));
    setDebugSink(old);
}

TEST(Postscript2Pdf, StartPageResetsTheStateAndKeepsTheDefinitions) {
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, "/P { 1 1 lineto } def 10 10 translate 1 0 0 setrgbcolor gsave gsave 5 5 moveto"));
    EXPECT_EQ(3u, c.stateDepth());
    c.startPage({2, 0, 0, 2, 0, 0});
    EXPECT_EQ(1u, c.stateDepth());
    EXPECT_EQ((Matrix{2, 0, 0, 2, 0, 0}), c.currentState().ctm);
    EXPECT_EQ(kColorGray, c.currentState().colorModel);
    // The pending moveto went with the page (the line starts at the fresh
    // state's current point); the definition stayed.
    ASSERT_TRUE(convertText(c, "P currentgray"));
    EXPECT_EQ("0 0 m\n1 1 l\n", c.contentText());
    EXPECT_EQ("0.000000", stackText(c.interpreter()));
    EXPECT_EQ("", c.errorText());
}

// A page cut off inside a string or procedure would swallow the next page.
TEST(Postscript2Pdf, APageCutOffInsideATokenEndsThere) {
    const char* cuts[] = {"0 0 moveto (unfinished", "0 0 moveto { 1 2", "0 0 moveto <414", "0 0 moveto /Na"};
    for (const char* cut : cuts) {
        Postscript2Pdf c(kIdentityMatrix);
        ASSERT_TRUE(c.convert(cut, strlen(cut))) << cut;
        c.startPage();
        EXPECT_NE(std::string::npos, c.errorText().find("the page ended inside a")) << cut;
        ASSERT_TRUE(convertText(c, "0 0 moveto 1 1 lineto stroke")) << cut;
        EXPECT_EQ("0 0 m\n1 1 l\nS ", c.contentText()) << cut;
        EXPECT_EQ("", stackText(c.interpreter())) << cut;
    }
    // A page that ends cleanly is left alone.
    Postscript2Pdf c(kIdentityMatrix);
    ASSERT_TRUE(convertText(c, "% a comment\n(done) pop"));
    c.startPage();
    EXPECT_EQ("", c.errorText());
}
