/*
 * Tests the text and font output by writing small documents into memory and reading them back. Doc
 * opens a page, show() puts each string into a text object of its own, and close() finishes the
 * document and saves a copy for the command-line tools. The checks then look at the writer's font
 * and link lists, at the content stream, at the raw PDF bytes and at what the tools report. The
 * PdfText tests cover codes, moves, names and links; the PdfFonts tests cover the font objects
 * that are in the finished file.
 */
#include "PdfDocument.h"
#include "PdfFonts.h"
#include "PdfText.h"
#include "TrueType.h"

#include "testing/FontFiles.h"
#include "testing/PdfTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

// The height plays no part in the size of the text, which Doc::show passes separately.
PdfLogFont logFont(const char* face, long weight = 400, bool italic = false) {
    PdfLogFont f;
    std::strncpy(f.face, face, sizeof f.face - 1);
    f.height = -16;
    f.weight = weight;
    f.italic = italic;
    return f;
}

std::vector<uint16_t> utf16(const std::u16string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

// A document of the writer alone, its fonts from Debian's files.
struct Doc {
    // Declared before the writer, so that out exists when pdfNew takes its address. The destructor
    // body frees the writer before out and fonts are destroyed.
    MemoryOutput out;
    DebianFonts fonts;
    PdfWriter* w = pdfNew(&out, nullptr);
    std::string path;
    Doc() {
        w->fontSource = &fonts;
        pdfPageBegin(w, 595, 842);
    }
    ~Doc() { pdfFree(w); }
    // Each call starts with a fresh matrix and no current font, and ends whatever word is still
    // pending.
    void show(const PdfLogFont& font, double size, double x, double y, const std::u16string& text, bool glyphs = false) {
        pdfBeginText(w);
        pdfSetTextFont(w, font, glyphs, size);
        std::vector<uint16_t> t = utf16(text);
        pdfShowText(w, x, y, t.data(), t.size());
        pdfEndText(w);
    }
    // Must run before content() or a tool, since the bytes are complete only after pdfClose. Cases
    // of a loop that pass the same name overwrite each other's file.
    std::string close(const std::string& name) {
        pdfPageEnd(w);
        EXPECT_TRUE(pdfClose(w)) << name;
        path = testing::TempDir() + name;
        writeFileBytes(path, out.bytes);
        return out.bytes;
    }
    std::string content() { return pdfStreams(out.bytes)[0]; }
};

// A nonzero exit code marks the test as failed but does not stop it; the caller still gets the
// output.
std::string tool(const std::string& command) {
    std::string said;
    EXPECT_EQ(runCommand(command, &said), 0) << command << ": " << said;
    return said;
}

TEST(PdfText, OneStringIsOneTextObjectWithFontMatrixAndString) {
    Doc d;
    d.show(logFont("Arial"), 12, 10, 20, u"Hello");
    d.close("vectrel-text-hello.pdf");
    // Tf comes before Tm because selecting the font may still slant the matrix. The -1 is the
    // flipped y that pdfBeginText sets.
    EXPECT_EQ(d.content(), "q\n0 g\nBT\n/F0 12 Tf\n1 0 0 -1 10 20 Tm(Hello)Tj\nET\nQ\n");
    EXPECT_EQ(toolsRefuse(d.path), "");
}

TEST(PdfText, SpecialCharactersAreEscaped) {
    Doc d;
    d.show(logFont("Arial"), 12, 0, 0, u"a(b)c\\d\ne\rf");
    d.close("vectrel-text-escapes.pdf");
    // The literal doubles every backslash: the stream holds two of them before the d, and the line
    // feed and carriage return as a backslash and a letter.
    EXPECT_NE(d.content().find("(a\\(b\\)c\\\\d\\ne\\rf)Tj"), std::string::npos) << d.content();
}

TEST(PdfText, EveryCharacterGetsACodeInSomeFontResource) {
    // The rows follow the order of giveCode: own value, code page, private table. The euro is byte
    // 0x80 of 1252 and so needs a second resource. The infinity and almost-equal signs take slots
    // 33 and 34, which are '!' and '"', and the second infinity sign finds slot 33 again. With
    // glyph indexes even 0x41 and 0x42 get slots. The first private table has the id ~0.
    const struct {
        std::u16string text;
        bool glyphs;
        std::vector<int> encodings;  // of the font resources, in list order
        std::string codes;           // the string bytes the content holds, resources apart
    } cases[] = {
        {u"Abc", false, {0}, "(Abc)"},
        {u"\u00e9", false, {0}, "(\xe9)"},
        {u"Caf\u00e9 \u20ac", false, {0, 1252}, "(Caf\xe9 )Tj\n/F1 12 Tf\n(\x80)"},
        {u"\u03b1\u03b2", false, {1253}, "(\xe1\xe2)"},
        {u"\u0416", false, {1251}, "(\xc6)"},
        {u"\u221e\u2248\u221e", false, {~0}, "(!\"!)"},
        {u"\x41\x42", true, {~0}, "(!\")"},
    };
    for (const auto& c : cases) {
        Doc d;
        d.show(logFont("Arial"), 12, 0, 0, c.text, c.glyphs);
        // Stops on a wrong count, as the loop below indexes the font list.
        ASSERT_EQ(d.w->fonts.size(), c.encodings.size()) << std::string(c.text.begin(), c.text.end());
        for (size_t i = 0; i < c.encodings.size(); ++i) EXPECT_EQ(d.w->fonts[i].encoding, c.encodings[i]);
        d.close("vectrel-text-codes.pdf");
        EXPECT_NE(d.content().find(c.codes), std::string::npos) << d.content();
        EXPECT_EQ(toolsRefuse(d.path), "");
    }
}

TEST(PdfText, AFullCodeTableStartsAnotherFontResource) {
    Doc d;
    std::u16string text;
    // The slots 33 to 255 hold 223 characters, so 230 leave seven for a second table.
    for (char16_t c = 0x4E00; c < 0x4E00 + 230; ++c) text += c;  // in no code page
    d.show(logFont("Arial"), 2, 0, 20, text);  // small enough to stay on the page
    ASSERT_EQ(d.w->fonts.size(), 2u);
    EXPECT_EQ(d.w->fonts[0].used.size(), 223u) << "slots 33 to 255";
    EXPECT_EQ(d.w->fonts[1].used.size(), 7u);
    EXPECT_NE(d.w->fonts[0].encoding, d.w->fonts[1].encoding);
    // The same characters again use the codes they have.
    d.show(logFont("Arial"), 2, 0, 40, u"\u4e00\u4edf");
    EXPECT_EQ(d.w->fonts.size(), 2u);
    d.close("vectrel-text-fulltable.pdf");
    std::string c = d.content();
    // U+4E00 is the first character of the first table and U+4EDF, the 224th, the first of the
    // second. Both have code 33, '!', and only the Tf between them tells them apart; no second Tm
    // is written.
    EXPECT_NE(c.find("/F0 2 Tf\n1 0 0 -1 0 40 Tm(!)Tj\n/F1 2 Tf\n(!)Tj"), std::string::npos) << c;
    // Nothing was lost: every character comes back out of the file.
    std::string text8 = tool("pdftotext -enc UTF-8 '" + d.path + "' -");
    EXPECT_NE(text8.find("\xe4\xb8\x80"), std::string::npos);        // U+4E00
    EXPECT_NE(text8.find("\xe4\xbb\xa5"), std::string::npos);        // U+4EE5, the 230th, in the second table
}

TEST(PdfText, MovesWithinOneMatrixAreTdInTextSpace) {
    // Character by character, under a flipped and a rotated text matrix: the
    // written moves, replayed, land every string where it was asked.
    const double kRot[4] = {0.8, -0.6, -0.6, -0.8};
    // Variant 0 keeps the matrix 1 0 0 -1 of pdfBeginText, variant 1 uses the rotated one. Both
    // have a determinant of -1, so TD is possible.
    for (int variant = 0; variant < 2; ++variant) {
        Doc d;
        pdfBeginText(d.w);
        pdfSetTextFont(d.w, logFont("Arial"), false, 10);
        // Has to follow pdfBeginText, which resets the matrix. Only the first four numbers are
        // copied; pdfTextMove sets the shift.
        if (variant == 1) std::memcpy(d.w->tm, kRot, sizeof kRot);
        std::vector<std::pair<double, double>> at;
        for (int i = 0; i < 12; ++i) {
            // y runs through 200, 204.1 and 208.2 and back, so the moves go both ways along y.
            double x = 100 + 7.3 * i, y = 200 + (i % 3) * 4.1;
            at.push_back({x, y});
            uint16_t ch = static_cast<uint16_t>('a' + i);
            pdfShowText(d.w, x, y, &ch, 1);
        }
        pdfEndText(d.w);
        d.close("vectrel-text-td.pdf");
        std::istringstream in(d.content());
        std::vector<double> nums;
        double lm[6] = {0};
        std::vector<std::pair<double, double>> shown;
        std::string token;
        while (in >> token) {
            // A string follows its operator without a blank, as in "Tm(a)Tj", so the operator is
            // what stands before the parenthesis. The letters a to l need no escapes and hold no
            // blanks, which makes splitting at blanks enough.
            size_t paren = token.find('(');
            std::string op = paren == std::string::npos ? token : token.substr(0, paren);
            if (op == "Tm") {
                // Operands are the last numbers read, so the list need not be cleared between
                // operators.
                for (int k = 0; k < 6; ++k) lm[k] = nums[nums.size() - 6 + k];
            } else if (op == "TD") {
                double tx = nums[nums.size() - 2], ty = nums[nums.size() - 1];
                // The same sums pdfTextMove adds to lastTm: a move in text space carried through
                // the matrix.
                lm[4] += tx * lm[0] + ty * lm[2];
                lm[5] += tx * lm[1] + ty * lm[3];
            } else if (!op.empty() && (std::isdigit(static_cast<unsigned char>(op[0])) || op[0] == '-' || op[0] == '.')) {
                nums.push_back(std::stod(op));
                continue;
            }
            if (paren != std::string::npos) shown.push_back({lm[4], lm[5]});
        }
        ASSERT_EQ(shown.size(), at.size()) << d.content();
        for (size_t i = 0; i < at.size(); ++i) {
            // The last move has the same tolerance as the first, so rounding must not add up.
            EXPECT_NEAR(shown[i].first, at[i].first, 0.002) << variant << " " << i;
            EXPECT_NEAR(shown[i].second, at[i].second, 0.002) << variant << " " << i;
        }
        std::string c = d.content();
        // The first and the last Tm are the same one, which leaves TD for the other eleven moves.
        EXPECT_EQ(c.find("Tm"), c.rfind("Tm")) << "one Tm, then TD: " << c;
    }
}

TEST(PdfText, SubsetNames) {
    // The tag is "AA", the last two letters of the face, its first, and a letter for the encoding:
    // 1252 % 26 = 4 gives 'E', 1253 gives 'F'. Bytes that are no letters go by their remainder:
    // '3' is 51 and gives 'Z', ')' is 41 and gives 'P', 0xFC is 252 and gives 'S'. "X" is too
    // short for a second-to-last letter and has 'A' there.
    const struct {
        const char* face;
        int encoding;
        long weight;
        bool italic;
        const char* name;
    } cases[] = {
        {"Arial", 0, 400, false, "AAALAA+Arial"},
        {"Arial", 1252, 700, false, "AAALAE+Arial,Bold"},
        {"Times New Roman", 1253, 400, true, "AAANTF+TimesNewRoman,Italic"},
        {"Courier New", ~3, 700, true, "AAEWCE+CourierNew,BoldItalic"},
        {"X", 0, 400, false, "AAAXXA+X"},
        {"Wingdings (3)", 0, 400, false, "AAZPWA+Wingdings#283#29"},
        {"Gr\xfc" "n", 0, 400, false, "AASNGA+Gr#FCn"},
    };
    for (const auto& c : cases) {
        PdfFont f;
        f.logFont = logFont(c.face, c.weight, c.italic);
        f.encoding = c.encoding;
        EXPECT_EQ(subsetName(f), c.name) << c.face;
    }
}

TEST(PdfText, WordsThatAreAddressesBecomeLinks) {
    const struct {
        std::u16string word;
        const char* uri;  // null: no link
    } cases[] = {
        {u"www.example.com", "http://www.example.com"},
        {u"WWW.EXAMPLE.COM", "http://WWW.EXAMPLE.COM"},
        {u"http://a.b/c", "http://a.b/c"},
        {u"https://a.b", "https://a.b"},
        {u"ftp://x.y", "ftp://x.y"},
        {u"ftp://", nullptr},
        {u"www.ab", nullptr},
        {u"someone@example.com", "mailto:someone@example.com"},
        {u"a.b@c.d.e.f", nullptr},
        {u"a@b", nullptr},
        {u"a@b@c.d", nullptr},
        {u"example.com", nullptr},
        {u"Http://a.b.c", nullptr},
        {u"(www.a.b)", nullptr},
        {u"www.a.b/(x)", "http://www.a.b/x"},
        {u"http://m\u00fcller.de/\u20ac", "http://m%C3%BCller.de/%E2%82%AC"},
    };
    for (const auto& c : cases) {
        std::string uri;
        bool link = linkAddress(c.word, &uri);
        EXPECT_EQ(link, c.uri != nullptr) << std::string(c.word.begin(), c.word.end());
        if (link && c.uri) EXPECT_EQ(uri, c.uri);
    }

    // In a document: the word's rectangle spans what was drawn, not the prefix.
    Doc d;
    // Turns the y of the shown text, which grows downward, into the upward y of a page 842 high:
    // 100 becomes 742.
    const double flip[6] = {1, 0, 0, -1, 0, 842};
    std::memcpy(d.w->userToPage, flip, sizeof flip);
    pdfBeginText(d.w);
    pdfSetTextFont(d.w, logFont("Arial"), false, 12);
    std::vector<uint16_t> a = utf16(u"see www.exam"), b = utf16(u"ple.com and mail@x.org");
    pdfShowText(d.w, 100, 100, a.data(), a.size());
    pdfShowText(d.w, 160, 100, b.data(), b.size());  // the same line: the word goes on
    std::vector<uint16_t> c = utf16(u"www.next.line");
    pdfShowText(d.w, 100, 120, c.data(), c.size());
    std::vector<uint16_t> e = utf16(u"www.cut.here");
    pdfShowText(d.w, 100, 140, e.data(), e.size());
    pdfEndText(d.w);
    ASSERT_EQ(d.w->links.size(), 4u);
    EXPECT_EQ(d.w->links[0].text, "http://www.example.com");
    EXPECT_EQ(d.w->links[0].drawnLength, 15);
    EXPECT_EQ(d.w->links[0].x, 100);  // where the string that began the word was shown
    EXPECT_EQ(d.w->links[1].text, "mailto:mail@x.org");
    EXPECT_EQ(d.w->links[2].text, "http://www.next.line");
    EXPECT_EQ(d.w->links[3].text, "http://www.cut.here") << "ending the text object ends the word";
    d.close("vectrel-text-links.pdf");
    std::string pdf = d.out.bytes;
    // h = 12; the rectangle 2h/3 = 8 per drawn character.
    EXPECT_NE(pdf.find("/Rect [100 742 220 754 ]"), std::string::npos) << pdf;
    EXPECT_EQ(toolsRefuse(d.path), "");
}

TEST(PdfText, ItalicTextIsSlantedOnlyWhereTheInstalledFontIsUpright) {
    const struct {
        const char* face;
        double c;
    } cases[] = {{"Arial", 0}, {"Courier New", 0}, {"Unknown", 0}};
    for (const auto& k : cases) {
        Doc d;
        d.show(logFont(k.face, 400, true), 12, 10, 20, u"x");
        d.close("vectrel-text-italic.pdf");
        // The third number of the matrix is the slant; 0 shows that the writer did not take the
        // font for an upright one.
        EXPECT_NE(d.content().find("1 0 0 -1 10 20 Tm"), std::string::npos) << k.face << ": " << d.content();
    }
    // An upright font file shown as italic gets the slant.
    struct Upright : PdfFontSource {
        // Ignores the style asked for: the request says italic, but the file is the upright one
        // with an italic angle of 0.
        std::vector<unsigned char> fontFile(const PdfLogFont&) override {
            return fontFileBytes(fontFilePath("Arial", false, false));
        }
    } upright;
    Doc d;
    // Set before any text is shown, as the answer about the slant is kept with the font entry. The
    // source is declared before d and so outlives its writer.
    d.w->fontSource = &upright;
    d.show(logFont("Arial", 400, true), 12, 10, 20, u"x");
    d.close("vectrel-text-slant.pdf");
    EXPECT_NE(d.content().find("1 0 0.309 -1 10 20 Tm"), std::string::npos) << d.content();
}

TEST(PdfFonts, StandardFontsForAnsiTextInTheWellKnownFacesSubsetsForTheRest) {
    Doc d;
    d.show(logFont("Arial"), 12, 10, 20, u"Plain Arial");
    d.show(logFont("Arial", 700), 12, 10, 40, u"Bold Arial");
    d.show(logFont("Times New Roman", 700), 12, 10, 60, u"Bold Times");
    // The accented e takes the whole string off the standard font, and the euro needs code page
    // 1252, so this adds two Arial resources beside the plain one.
    d.show(logFont("Arial"), 12, 10, 80, u"Caf\u00e9 \u20ac 5");
    d.show(logFont("Times New Roman", 400, true), 12, 10, 100, u"\u03b1\u03b2\u03b3 Greek");
    d.show(logFont("Courier New"), 12, 10, 120, u"Courier text");
    d.show(logFont("Arial"), 12, 10, 140, u"\u221e\u2248\u2202\u0174");
    d.show(logFont("NoSuchFace"), 12, 10, 160, u"Fallback x\u00e9");
    d.close("vectrel-fonts.pdf");
    EXPECT_EQ(toolsRefuse(d.path), "");

    std::string pdf = d.out.bytes;
    EXPECT_NE(pdf.find("/Subtype /Type1\n/Encoding /WinAnsiEncoding\n/Name /F0\n/BaseFont /Helvetica\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("/BaseFont /Helvetica-Bold\n"), std::string::npos);
    EXPECT_NE(pdf.find("/BaseFont /Times-Bold\n"), std::string::npos);
    std::map<std::string, std::vector<std::string>> byName = pdffontsRows(d.path);
    // Stops here when the row is missing, as the checks below index it. Entry 1 is the font type,
    // 3 tells whether it is embedded and 4 whether it is a subset.
    ASSERT_TRUE(byName.count("AAALAA+Arial")) << tool("pdffonts '" + d.path + "'");
    EXPECT_EQ(byName["AAALAA+Arial"][1], "TrueType");
    EXPECT_EQ(byName["AAALAA+Arial"][3], "yes") << "embedded";
    for (const auto& row : byName)
        if (row.first.find('+') != std::string::npos)
            EXPECT_EQ(row.second.at(4), "yes") << row.first << ": a subset by its tag";
    EXPECT_TRUE(byName.count("AAALAE+Arial")) << "the euro through code page 1252";
    EXPECT_TRUE(byName.count("AAANTF+TimesNewRoman,Italic")) << "Greek through 1253";
    EXPECT_TRUE(byName.count("AAEWCA+CourierNew")) << "not one of the standard faces";
    EXPECT_TRUE(byName.count("Times-Italic")) << "the string's ANSI part, in a resource of its own";
    // A face the system has no TrueType file for: the standard font of its family.
    size_t helvetica = 0;
    // The line break after the name keeps Helvetica-Bold out of the count.
    for (size_t at = pdf.find("/BaseFont /Helvetica\n>>"); at != std::string::npos; at = pdf.find("/BaseFont /Helvetica\n>>", at + 1))
        ++helvetica;
    EXPECT_EQ(helvetica, 2u) << "plain Arial and the face without a file";

    // Every string comes back out, whatever font resource its characters took.
    std::string text = tool("pdftotext -enc UTF-8 '" + d.path + "' -");
    for (const char* s : {"Plain Arial", "Bold Times", "Caf\xc3\xa9 \xe2\x82\xac 5", "\xce\xb1\xce\xb2\xce\xb3 Greek",
                          "Courier text", "\xe2\x88\x9e\xe2\x89\x88\xe2\x88\x82\xc5\xb4"})
        EXPECT_NE(text.find(s), std::string::npos) << s << " in:\n" << text;

    // Each embedded file opens in FreeType; the widths cover codes 32 to 255.
    size_t at = 0, files = 0;
    // Length1 is the size of the font program after inflating. The 7 and the 9 skip "stream" with
    // its line break and "/Length1 " itself, and going on from the end of the stream keeps
    // compressed bytes out of the search.
    while ((at = pdf.find("/Length1 ", at)) != std::string::npos) {
        size_t start = pdf.find("stream\n", at) + 7;
        size_t end = pdf.find("\nendstream", start);
        std::string raw = inflateBytes(pdf.substr(start, end - start));
        long length1 = std::stol(pdf.substr(at + 9));
        EXPECT_EQ(static_cast<long>(raw.size()), length1);
        FreeTypeFace face(std::vector<unsigned char>(raw.begin(), raw.end()));
        EXPECT_TRUE(face.ok());
        ++files;
        at = end;
    }
    // Arial in encoding 0, in 1252 and with a private table, Times New Roman Italic in 1253, and
    // Courier New.
    EXPECT_EQ(files, 5u);
    size_t widths = pdf.find("/Widths [");
    ASSERT_NE(widths, std::string::npos);
    std::string list = pdf.substr(widths + 9, pdf.find(']', widths) - widths - 9);
    // One line break for each width: codes 32 to 255 make 224.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 224);
}

TEST(PdfFonts, DescriptorMetricsAreInThousandthsAndFlagsFollowTheFont) {
    Doc d;
    d.show(logFont("Courier New"), 12, 10, 20, u"\u00e9");
    // The accented e keeps Arial from becoming a standard font, so that its descriptor is written.
    d.show(logFont("Arial", 400, true), 12, 10, 40, u"\u00e9");
    d.close("vectrel-fonts-descriptor.pdf");
    // Font units times 1000 / 2048, with the fraction cut off: 1255 gives 612, 1705 gives 832,
    // -386 gives -188 and 1229 gives 600.
    std::string pdf = d.out.bytes;
    // LiberationMono: 2048 units, typo ascender 1255, descender -386, win ascent 1705.
    EXPECT_NE(pdf.find("/Ascent 612\n/CapHeight 832\n/Descent -188\n/Flags  5\n"), std::string::npos) << pdf;
    // 68 is 64 for italic plus 4 for symbolic; the 5 above is the same 4 plus 1 for fixed pitch.
    EXPECT_NE(pdf.find("/Flags  68\n"), std::string::npos) << "an italic angle sets the italic flag";
    // Widths in thousandths: every glyph of the fixed-pitch font 1229 units wide.
    EXPECT_NE(pdf.find("/Widths [600\n600\n"), std::string::npos);
}

TEST(PdfFonts, AFontThatCannotBeReadFallsBackToItsFamily) {
    struct Damaged : PdfFontSource {
        std::vector<unsigned char> fontFile(const PdfLogFont& f) override {
            std::vector<unsigned char> b = fontFileBytes(fontFilePath(f.face, false, false));
            // A third of the file is left, so there is data to read but not a whole font.
            b.resize(b.size() / 3);
            return b;
        }
    } damaged;
    const struct {
        const char* face;
        const char* base;
    } cases[] = {{"Arial", "Helvetica"}, {"Times New Roman", "Times-Roman"}, {"Courier New", "Courier"}};
    for (const auto& c : cases) {
        Doc d;
        d.w->fontSource = &damaged;
        // The accented e rules out the standard font that Arial and Times New Roman would get by
        // their names alone, so the base font checked below comes from the fallback.
        d.show(logFont(c.face), 12, 10, 20, u"\u00e9t\u00e9");
        d.close("vectrel-fonts-damaged.pdf");
        EXPECT_NE(d.out.bytes.find(std::string("/BaseFont /") + c.base + "\n"), std::string::npos) << c.face;
        EXPECT_EQ(toolsRefuse(d.path), "") << c.face;
    }
}

}  // namespace

}  // namespace qm::vectrel
