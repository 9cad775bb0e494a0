// Fonts: the generated tables against the published samples, which file
// draws a font, its widths, its encoding and code map, ToUnicode CMaps, the
// fallbacks of selecting a face and the glyph engine's faces.
#include "CmapParser.h"
#include "FontTables.h"
#include "Gfx.h"
#include "PdfFont.h"
#include "PdfResCache.h"
#include "testing/FakeFonts.h"
#include "testing/Render.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace qm::render;

namespace {

// A document whose object 4 is the font dictionary; `extra` objects follow
// from 5 on.
struct FontDoc {
    TestDoc doc;
    explicit FontDoc(const std::string& font, const std::vector<std::string>& extra = {})
        : doc(pagesDoc({"/Contents 4 0 R"}, [&] {
              std::vector<std::string> objects{font};
              objects.insert(objects.end(), extra.begin(), extra.end());
              return objects;
          }())) {}
    std::unique_ptr<PdfFont> font() { return std::unique_ptr<PdfFont>(new PdfFont(doc.get(), "/F1", 4)); }
};

std::string type1(const std::string& base, const std::string& more = "") {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + base + " " + more + " >>";
}

std::string cmapStream(const std::string& body) {
    return streamObject("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                            "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                            "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                                body + "\nendcmap CMapName currentdict /CMap defineresource pop end end");
}

std::string fileBytes(const std::string& name) { return readBytes(testFontsFolder() + "/" + name); }

// --- the generated tables ------------------------------------------------------------

TEST(FontTables, StandardFontsHoldTheirFilesAndPublishedWidths) {
    ASSERT_EQ(standardFontCount, 59);
    const StandardFontRow* helvetica = findStandardFont("Helvetica");
    const StandardFontRow* arial = findStandardFont("Arial");
    ASSERT_TRUE(helvetica && arial);
    EXPECT_STREQ(helvetica->file, "arial.ttf");
    EXPECT_EQ(helvetica->widths, arial->widths) << "the faces of one file share one table";
    EXPECT_EQ(helvetica->widths[32], 278);
    EXPECT_EQ(helvetica->widths['A'], 667);
    EXPECT_EQ(findStandardFont("Times-Roman")->widths[32], 250);
    for (const char* courier : {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique"})
        for (int c = 0; c < 256; ++c) ASSERT_EQ(findStandardFont(courier)->widths[c], 600) << courier << " " << c;
    // The files of the table, each named by its rows.
    const std::pair<const char*, const char*> files[] = {
        {"ArialMT", "arial.ttf"},         {"Helvetica-BoldOblique", "arialbi.ttf"}, {"Arial,Italic", "ariali.ttf"},
        {"Helvetica,Bold", "arialbd.ttf"}, {"CourierNewPSMT", "cour.ttf"},          {"Courier,BoldItalic", "courbi.ttf"},
        {"CourierNew-Italic", "couri.ttf"}, {"CourierNewPS-BoldMT", "courbd.ttf"},  {"TimesNewRomanPSMT", "times.ttf"},
        {"Times-Bold", "timesbd.ttf"},     {"TimesNewRoman,Italic", "timesi.ttf"}, {"Times-BoldItalic", "timesbi.ttf"},
        {"Symbol", "symbol.ttf"},          {"ZapfDingbats", "wingding.ttf"},        {"tImEs-rOmAn", "times.ttf"},
    };
    for (const auto& f : files) {
        const StandardFontRow* row = findStandardFont(f.first);
        ASSERT_TRUE(row) << f.first;
        EXPECT_STREQ(row->file, f.second) << f.first;
    }
    EXPECT_EQ(findStandardFont("Helvetica-Light"), nullptr);
    EXPECT_EQ(findStandardFont("ABCDEF+Helvetica"), nullptr);
}

TEST(FontTables, GlyphNamesAreSortedWithTheirFourCodes) {
    // Every glyph name of the four Latin encodings.
    EXPECT_EQ(glyphNameCount, 229);
    for (int i = 1; i < glyphNameCount; ++i) ASSERT_LT(std::strcmp(glyphNames[i - 1].name, glyphNames[i].name), 0) << i;
    struct Sample {
        const char* name;
        int standard, mac, win, pdf;
    };
    const Sample samples[] = {
        {"AE", 225, 174, 198, 198}, {"quoteright", 39, 213, 146, 144}, {"Euro", 0, 0, 128, 160},
        {"bullet", 183, 165, 149, 128}, {"space", 32, 32, 32, 32}, {"A", 65, 65, 65, 65}, {"minus", 0, 0, 0, 138},
    };
    for (const Sample& s : samples) {
        const GlyphNameRow* row = findGlyphName(s.name);
        ASSERT_TRUE(row) << s.name;
        EXPECT_EQ(row->standard, s.standard) << s.name;
        EXPECT_EQ(row->macRoman, s.mac) << s.name;
        EXPECT_EQ(row->winAnsi, s.win) << s.name;
        EXPECT_EQ(row->pdfDoc, s.pdf) << s.name;
    }
    for (int i = 0; i < glyphNameCount; ++i) ASSERT_EQ(findGlyphName(glyphNames[i].name), &glyphNames[i]);
    EXPECT_EQ(findGlyphName("notaname"), nullptr);
    EXPECT_EQ(findGlyphName("a"), findGlyphName("a"));
    EXPECT_NE(findGlyphName("a"), findGlyphName("A"));
}

TEST(FontTables, WindowsAnsiIsCodePage1252WithItsGaps) {
    EXPECT_EQ(winAnsiToUnicode[0x41], 0x41);
    EXPECT_EQ(winAnsiToUnicode[0x80], 0x20AC);
    EXPECT_EQ(winAnsiToUnicode[0x92], 0x2019);
    EXPECT_EQ(winAnsiToUnicode[0xE9], 0xE9);
    for (int gap : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(winAnsiToUnicode[gap], 0) << gap;
}

// --- which file draws a font -------------------------------------------------------------

TEST(PdfFont, StandardNamesRegistryNamesAndTheLastResort) {
    FakeFonts fonts;
    fonts.installed = {{"Tahoma (TrueType)", "tahoma.ttf"},
                       {"Verdana Bold (TrueType)", "verdanab.ttf"},
                       {"Verdana (TrueType)", "verdana.ttf"},
                       {"Elsewhere (TrueType)", "d:\\fonts\\elsewhere.ttf"}};
    const std::string program = streamObject("", "not a font");
    struct Case {
        std::string font;
        std::string file;  // "" for the embedded program
        bool standard;
    };
    const std::string folder = fonts.folder + "/";
    const Case cases[] = {
        // A standard font is drawn from its file even with a program.
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica-Bold /FontDescriptor 5 0 R >>", folder + "arialbd.ttf",
         true},
        {type1("Arial,BoldItalic"), folder + "arialbi.ttf", true},
        {type1("Verdana,Bold"), folder + "verdanab.ttf", false},
        {type1("verdana"), folder + "verdanab.ttf", false},  // the first entry that begins so
        {type1("ABCDEF+Verdana"), folder + "arial.ttf", false},
        {type1("Elsewhere"), "d:\\fonts\\elsewhere.ttf", false},
        {"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Verdana /FontDescriptor 5 0 R >>", "", false},
    };
    for (const Case& c : cases) {
        FontDoc d(c.font, {"<< /Type /FontDescriptor /FontFile2 6 0 R >>", program});
        std::unique_ptr<PdfFont> f = d.font();
        EXPECT_EQ(f->systemFontFile, c.file) << c.font;
        EXPECT_EQ(f->isStandard, c.standard) << c.font;
        EXPECT_EQ(f->programObject, c.font.find("FontDescriptor") != std::string::npos ? 6 : 0) << c.font;
    }
    EXPECT_EQ(fonts.lookups, 4) << "only fonts that are neither standard nor embedded ask the registry";
}

TEST(PdfFont, MalformedDictionariesRaiseTheirTexts) {
    FakeFonts fonts;
    expectEx([] { FontDoc d(type1("Helvetica")); PdfFont(d.doc.get(), "/F1", 9); },
             "invalid obnum, expected font dict", 1814);
    expectEx([] { FontDoc d("<< /Type /Font /Subtype /Type1 >>"); d.font(); }, "invlaid font - no basefont name", 1844);
    expectEx([] { FontDoc d("<< /Type /Font /BaseFont (Helvetica) >>"); d.font(); }, "expected string for /BaseFontName",
             1851);
    FontDoc viaReference("<< /Type /Font /Subtype /Type1 /BaseFont 5 0 R >>", {"/Courier"});
    EXPECT_EQ(viaReference.font()->baseFontName, "Courier");
    FontDoc longName(type1(std::string(150, 'x')));
    EXPECT_EQ(longName.font()->baseFontName.size(), 99u);
}

// --- widths ----------------------------------------------------------------------------------

TEST(PdfFont, WidthsByCodeFromFirstCharToLastChar) {
    FakeFonts fonts;
    struct Case {
        std::string entries;
        int count;                                // entries of the table, 0 for none
        std::vector<std::pair<int, int>> widths;  // code, width
    };
    const Case cases[] = {
        {"/FirstChar 32 /LastChar 34 /Widths [250 333 408]", 256, {{31, 0}, {32, 250}, {34, 408}, {35, 0}}},
        {"/LastChar 2 /Widths [1 2 3 4 5]", 256, {{0, 1}, {2, 3}, {3, 0}}},
        {"/FirstChar 298 /LastChar 300 /Widths [7 8 9 10]", 301, {{298, 7}, {300, 9}}},
        {"/FirstChar 65 /LastChar 66 /Widths 5 0 R", 256, {{65, 600}, {66, 700}}},
        {"/FirstChar 0 /LastChar 9999999 /Widths [1 2]", 65536, {{0, 1}, {1, 2}, {65535, 0}}},
        {"/FirstChar 32 /Widths [250]", 0, {}},
        {"/FirstChar 40 /LastChar 39 /Widths [250]", 0, {}},
        {"/FirstChar -5 /LastChar 10 /Widths [1 2 3 4 5 6]", 0, {}},
        {"/FirstChar 32 /LastChar 34 /Widths (250)", 0, {}},
    };
    for (const Case& c : cases) {
        FontDoc d(type1("NoSuchFont", c.entries), {"[600 700]"});
        std::unique_ptr<PdfFont> f = d.font();
        EXPECT_EQ(f->widthCount, c.count) << c.entries;
        EXPECT_EQ(f->ownsWidths, c.count > 0) << c.entries;
        for (const auto& w : c.widths) EXPECT_EQ(f->width(w.first), w.second) << c.entries << " code " << w.first;
    }
    FontDoc standard(type1("Times-Roman", "/FirstChar 32 /LastChar 32 /Widths [999]"));
    std::unique_ptr<PdfFont> times = standard.font();
    EXPECT_FALSE(times->ownsWidths);
    EXPECT_EQ(times->widthCount, 256);
    EXPECT_EQ(times->width(32), 250) << "a standard font keeps its table's metrics";
}

// --- encodings -------------------------------------------------------------------------------

TEST(PdfFont, EncodingsGiveTheCharacterMapAndTheCodeMap) {
    FakeFonts fonts;
    struct Case {
        std::string font;
        FT_Encoding charMap;
        std::vector<std::pair<int, int>> map;  // empty: no code map
    };
    const Case cases[] = {
        {type1("X"), FT_ENCODING_ADOBE_CUSTOM, {}},
        {"<< /Type /Font /Subtype /TrueType /BaseFont /X >>", FT_ENCODING_UNICODE, {}},
        {type1("X", "/Encoding 99 0 R"), FT_ENCODING_ADOBE_CUSTOM, {}},
        {type1("X", "/Encoding /MacRomanEncoding"), FT_ENCODING_APPLE_ROMAN, {}},
        {type1("X", "/Encoding /MacExpertEncoding"), FT_ENCODING_ADOBE_EXPERT, {}},
        {type1("X", "/Encoding /WinAnsiEncoding"), FT_ENCODING_UNICODE, {{0x41, 0x41}, {0x80, 0x20AC}, {0x81, 0}}},
        {type1("X", "/Encoding /Identity-H"), FT_ENCODING_UNICODE, {}},
        {type1("X", "/Encoding [/A]"), FT_ENCODING_UNICODE, {}},
        {type1("X", "/Encoding << /BaseEncoding /WinAnsiEncoding >>"), FT_ENCODING_UNICODE, {}},
        {type1("X", "/Encoding << /Differences [65 /A /notaname /C] >>"), FT_ENCODING_ADOBE_CUSTOM,
         {{65, 65}, {66, 0}, {67, 67}, {68, 0}}},
        // A standard font takes the Mac Roman codes of the names.
        {type1("Helvetica", "/Encoding << /Differences [39 /quoteright 128 /Euro /AE] >>"), FT_ENCODING_APPLE_ROMAN,
         {{39, 213}, {128, 0}, {129, 174}}},
        {type1("X", "/Encoding << /Differences [39 /quoteright 1 /fi] >>"), FT_ENCODING_ADOBE_CUSTOM,
         {{39, 39}, {1, 174}}},
        // Reading ends at a code above 255, a name that would fall there, a
        // negative code and any element that is neither number nor name.
        {type1("X", "/Encoding << /Differences [254 /a /b /c] >>"), FT_ENCODING_ADOBE_CUSTOM, {{254, 97}, {255, 98}}},
        {type1("X", "/Encoding << /Differences [65 /A 300 /B] >>"), FT_ENCODING_ADOBE_CUSTOM, {{65, 65}, {44, 0}}},
        {type1("X", "/Encoding << /Differences [65 /A -1 /B] >>"), FT_ENCODING_ADOBE_CUSTOM, {{65, 65}, {0, 0}}},
        {type1("X", "/Encoding << /Differences [65 /A (x) /B] >>"), FT_ENCODING_ADOBE_CUSTOM, {{65, 65}, {66, 0}}},
        {type1("X", "/Encoding 5 0 R"), FT_ENCODING_ADOBE_CUSTOM, {{97, 98}}},
    };
    for (const Case& c : cases) {
        FontDoc d(c.font, {"<< /Differences [97 /b] >>"});
        std::unique_ptr<PdfFont> f = d.font();
        EXPECT_EQ(f->charMap, c.charMap) << c.font;
        EXPECT_EQ(f->codeMap != nullptr, !c.map.empty()) << c.font;
        for (const auto& m : c.map) EXPECT_EQ(f->mapped(static_cast<unsigned char>(m.first)), m.second) << c.font << " " << m.first;
    }
}

TEST(PdfFont, ToUnicodeIsTheCodeMapUnlessAnEncodingTableReplacesIt) {
    FakeFonts fonts;
    std::string cmap = cmapStream("2 beginbfchar <41> <0061> <80> <20AC> endbfchar");
    FontDoc plain(type1("X", "/ToUnicode 5 0 R"), {cmap});
    std::unique_ptr<PdfFont> f = plain.font();
    EXPECT_TRUE(f->hasToUnicode);
    EXPECT_EQ(f->mapped(0x41), 0x61);
    std::unique_ptr<char16_t[]> text = f->toUnicode("A\x80" "B");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::u16string(text.get(), 4), std::u16string(u"a\u20AC\0\0", 4)) << "B maps to nothing";

    FontDoc replaced(type1("X", "/ToUnicode 5 0 R /Encoding /WinAnsiEncoding"), {cmap});
    std::unique_ptr<PdfFont> g = replaced.font();
    EXPECT_TRUE(g->hasToUnicode);
    EXPECT_EQ(g->mapped(0x41), 0x41) << "the encoding's table replaced the CMap's";
    ASSERT_TRUE(g->unicodeMap);
    EXPECT_EQ(g->unicodeMap[0x41], 0x61) << "the CMap's table stays for text";

    FontDoc none(type1("X"));
    EXPECT_EQ(none.font()->toUnicode("A"), nullptr);
    EXPECT_EQ(plain.doc->streamCache.size(), 0u) << "the decoded CMap is released";
}

// --- ToUnicode CMaps ---------------------------------------------------------------------------

TEST(CmapParser, BfcharAndBfrangeFillTheTable) {
    struct Case {
        const char* body;
        std::vector<std::pair<int, int>> table;
    };
    const Case cases[] = {
        {"2 beginbfchar <41> <0061> <42> <0062> endbfchar", {{0x41, 0x61}, {0x42, 0x62}, {0x43, 0}}},
        {"1 beginbfchar <0041> <00E9> endbfchar", {{0x41, 0xE9}}},
        {"1 beginbfrange <41> <43> <0061> endbfrange", {{0x40, 0}, {0x41, 0x61}, {0x42, 0x62}, {0x43, 0x63}, {0x44, 0}}},
        {"1 beginbfrange <41> <43> [<0058> <0059>] endbfrange", {{0x41, 0x58}, {0x42, 0x59}, {0x43, 0}}},
        {"1 beginbfrange <43> <41> <0061> endbfrange", {{0x41, 0}, {0x43, 0}}},
        // A value keeps its low 16 bits: a ligature's two units leave the last.
        {"1 beginbfchar <0C> <00660069> endbfchar", {{0x0C, 0x69}}},
        {"1 beginbfrange <FE> <FF> <FFFF> endbfrange", {{0xFE, 0xFFFF}, {0xFF, 0}}},
        {"1 beginbfchar <41> <0061> endbfchar 1 beginbfrange <42> <42> <0062> endbfrange", {{0x41, 0x61}, {0x42, 0x62}}},
    };
    for (const Case& c : cases) {
        CmapParser p;
        std::string text = std::string("1 begincodespacerange <00> <FF> endcodespacerange ") + c.body;
        EXPECT_TRUE(p.parse(text.data(), int(text.size()))) << c.body;
        for (const auto& t : c.table) EXPECT_EQ(p.table[size_t(t.first)], t.second) << c.body << " " << t.first;
    }
}

TEST(CmapParser, ErrorsEmptyTheTable) {
    struct Case {
        const char* body;
        const char* error;
        int line;
    };
    const Case cases[] = {
        {"1 beginbfchar <0100> <0061> endbfchar", "Invalid unicode or asciii values in cmap", 74},
        {"<41> <0061> endbfchar", "Invalid cmap. Could not find start of it.", 53},
        {"1 beginbfrange <41> <0100> <0061> endbfrange", "invalid unicode value in cmap", 120},
        {"1 beginbfrange <41> <42> 97 endbfrange", "invalid unicode value in cmap", 138},
        {"endbfrange", "Invalid cmap. Could not find start of it.", 99},
        {"<0061> endbfrange", "Invalid cmap. Could not find start of it.", 110},
        {"1 beginbfrange <0061> <0062> endbfrange", "Invalid cmap. Could not find start of it.", 114},
    };
    for (const Case& c : cases) {
        CmapParser p;
        expectEx([&] { p.parse(c.body, int(std::strlen(c.body))); }, c.error, c.line);
    }
    CmapParser discarded;
    std::string text = "1 beginbfchar <30> <0030> endbfchar 1 beginbfchar <0100> <0061> endbfchar";
    EXPECT_THROW(discarded.parse(text.data(), int(text.size())), Ex);
    EXPECT_EQ(discarded.table[0x30], 0) << "the table is discarded";
    // A pair without its source: no code map at all.
    CmapParser p;
    text = "1 beginbfchar <30> <0030> endbfchar 1 beginbfchar <0061> endbfchar 1 beginbfchar <31> <0031> endbfchar";
    EXPECT_FALSE(p.parse(text.data(), int(text.size())));
    EXPECT_EQ(p.table[0x30], 0);
    EXPECT_EQ(p.table[0x31], 0) << "parsing stopped";
}

TEST(PdfFont, ABrokenCMapFailsItsFontOnlyWithDebuggerOutput) {
    FakeFonts fonts;
    DebugCapture debug;
    const std::string bad = cmapStream("1 beginbfchar <0100> <0061> endbfchar");
    expectEx([&] { FontDoc d(type1("X", "/ToUnicode 5 0 R"), {bad}); d.font(); },
             "Invalid unicode or asciii values in cmap", 74);
    // In a page's resources the font is left out; the other font stays.
    TestDoc doc(contentDoc({"BT /F1 12 Tf (A) Tj /F2 12 Tf (A) Tj ET"}, "<< /Font << /F1 5 0 R /F2 6 0 R >> >>",
                           {type1("X", "/ToUnicode 7 0 R"), type1("Helvetica", "/Encoding /WinAnsiEncoding"), bad}));
    PdfResCache cache(doc.get());
    PageRes* res = cache.getPageRes(doc.page(0));
    EXPECT_EQ(res->findFont("/F1"), nullptr);
    EXPECT_NE(res->findFont("/F2"), nullptr);
    EXPECT_EQ(res->findFontObject("/F1"), 5);
    EXPECT_NE(debug.text().find("Invalid unicode or asciii values in cmap"), std::string::npos);
    // And the page still draws its other font's text.
    EXPECT_GT(drawPage(doc.get(), 0, 72).inked(), 20);
}

// --- selecting faces ---------------------------------------------------------------------------

TEST(PdfFont, SelectIntoFallsBackToArialAndFailsWithoutIt) {
    FakeFonts fonts;
    DebugCapture debug;
    Gfx gfx;
    {
        // A program FreeType refuses: arial.ttf, with the reason in the debugger output.
        FontDoc d("<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FontDescriptor 5 0 R >>",
                  {"<< /FontFile2 6 0 R >>", streamObject("", "\x00\x01\x00\x00 garbage")});
        std::unique_ptr<PdfFont> f = d.font();
        f->selectInto(gfx, agg::glyph_ren_agg_gray8);
        EXPECT_EQ(f->systemFontFile, fonts.folder + "/arial.ttf");
        EXPECT_NE(debug.text().find("could not load font"), std::string::npos);
        EXPECT_TRUE(gfx.faceOpen(f->systemFontFile));
    }
    {
        // A program that does not decode falls back the same way.
        FontDoc d("<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FontDescriptor 5 0 R >>",
                  {"<< /FontFile2 6 0 R >>", streamObject("/Filter /FlateDecode", "not deflated")});
        std::unique_ptr<PdfFont> f = d.font();
        f->selectInto(gfx, agg::glyph_ren_agg_gray8);
        EXPECT_EQ(f->systemFontFile, fonts.folder + "/arial.ttf");
    }
    {
        // A standard Type 1 font without an encoding asks its TrueType face
        // for the Adobe custom map, which it lacks: its glyphs are found by
        // their standard names through a map the face has.
        FontDoc d(type1("Helvetica"));
        std::unique_ptr<PdfFont> f = d.font();
        f->selectInto(gfx, agg::glyph_ren_agg_gray8);
        EXPECT_NE(f->glyphCodes['A'], 0);
    }
    {
        // Without arial.ttf there is nothing left.
        FakeFonts empty("/nonexistent-fonts-folder");
        FontDoc d(type1("NoSuchFont", "/Encoding /WinAnsiEncoding"));
        expectEx([&] { d.font()->selectInto(gfx, agg::glyph_ren_agg_gray8); }, "could not load font", 2069);
    }
}

// Fonts of one face and different encodings selected into one device in
// turn, twice, get the glyph maps each gets in a device of its own: the
// device's memo of maps never hands one font's map to another.
TEST(PdfFont, OneDeviceGivesEachEncodingItsOwnGlyphMap) {
    FakeFonts fonts;
    const std::string cmap = cmapStream("2 beginbfchar <41> <0042> <42> <0041> endbfchar");
    const std::vector<std::string> dictionaries = {
        type1("Helvetica"),
        type1("Helvetica", "/Encoding /WinAnsiEncoding"),
        type1("Helvetica", "/Encoding /MacRomanEncoding"),
        type1("Helvetica", "/Encoding << /Differences [65 /B] >>"),
        type1("Helvetica", "/Encoding << /Differences [65 /C] >>"),
        type1("Helvetica", "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [128 /Euro] >>"),
        type1("Helvetica", "/ToUnicode 5 0 R"),
        "<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica >>",
    };
    std::vector<std::array<unsigned short, 256>> alone;
    std::vector<FT_Encoding> aloneMaps;
    for (const std::string& dict : dictionaries) {
        FontDoc d(dict, {cmap});
        Gfx own;
        std::unique_ptr<PdfFont> f = d.font();
        f->selectInto(own, agg::glyph_ren_agg_gray8);
        alone.push_back(f->glyphCodes);
        aloneMaps.push_back(f->engineMap);
    }
    // Not one map for all: /B and /C give 'A' other glyphs than the plain font.
    EXPECT_NE(alone[0]['A'], alone[3]['A']);
    EXPECT_NE(alone[3]['A'], alone[4]['A']);
    Gfx shared;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < dictionaries.size(); ++i) {
            FontDoc d(dictionaries[i], {cmap});
            std::unique_ptr<PdfFont> f = d.font();
            f->selectInto(shared, agg::glyph_ren_agg_gray8);
            EXPECT_EQ(f->glyphCodes, alone[i]) << dictionaries[i] << " pass " << pass;
            EXPECT_EQ(f->engineMap, aloneMaps[i]) << dictionaries[i] << " pass " << pass;
        }
}

// Two embedded programs under one base font name, drawn side by side, and
// the same again after the first document and its fonts are gone.
std::string twoProgramsDoc(const std::string& first, const std::string& second) {
    auto font = [](int descriptor) {
        return "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Same /Encoding /WinAnsiEncoding /FontDescriptor " +
               std::to_string(descriptor) + " 0 R >>";
    };
    return contentDoc({"BT /F1 60 Tf 10 130 Td (Ag) Tj ET BT /F2 60 Tf 10 30 Td (Ag) Tj ET"},
                      "<< /Font << /F1 5 0 R /F2 6 0 R >> >>",
                      {font(7), font(8), "<< /FontFile2 9 0 R >>", "<< /FontFile2 10 0 R >>", streamObject("", first),
                       streamObject("", second)});
}

Bitmap band(const Bitmap& b, int y0, int y1) {
    Bitmap out(b.width, y1 - y0);
    std::copy(b.rgb.begin() + long(y0) * b.width * 3, b.rgb.begin() + long(y1) * b.width * 3, out.rgb.begin());
    return out;
}

TEST(PdfFont, EachEmbeddedProgramDrawsItsOwnGlyphs) {
    FakeFonts fonts;
    const std::string sans = fileBytes("arial.ttf"), serif = fileBytes("times.ttf");
    Canvas canvas(200, 200);
    auto draw = [&](const std::string& bytes) {
        std::fill(canvas.bgr.begin(), canvas.bgr.end(), 255);
        TestDoc doc(bytes);
        DrawPdf target(doc.get(), &canvas.gfx);
        target.drawPage(0, 1, 0, 0);
        return canvas.take();
    };
    Bitmap mixed = draw(twoProgramsDoc(sans, serif));
    Bitmap top = band(mixed, 0, 100), bottom = band(mixed, 100, 200);
    EXPECT_GT(top.inked(), 200);
    EXPECT_NE(top.rgb, bottom.rgb) << "the second program drew with the first one's face";
    // The same device after that document is gone: the faces' bytes live
    // on with the faces, and a new pair under the same name draws its own.
    Bitmap swapped = draw(twoProgramsDoc(serif, sans));
    EXPECT_EQ(band(swapped, 0, 100).rgb, bottom.rgb);
    EXPECT_EQ(band(swapped, 100, 200).rgb, top.rgb);
}

TEST(Gfx, TheEngineKeepsThirtyTwoFacesAndTheirBytes) {
    FakeFonts fonts;
    Gfx gfx;
    std::shared_ptr<const std::string> bytes = std::make_shared<const std::string>(fileBytes("cour.ttf"));
    for (int i = 0; i < Gfx::maxFaces + 1; ++i) {
        // A copy each, so that a face whose bytes went too early shows under ASan.
        auto copy = std::make_shared<const std::string>(*bytes);
        ASSERT_TRUE(gfx.loadFace("face " + std::to_string(i), copy, agg::glyph_ren_agg_gray8)) << i;
    }
    // The thirty-third face closed the others (and their bytes went with them).
    EXPECT_FALSE(gfx.faceOpen("face 0"));
    EXPECT_FALSE(gfx.faceOpen("face 31"));
    EXPECT_TRUE(gfx.faceOpen("face 32"));
    ASSERT_TRUE(gfx.loadFace("face 32", nullptr, agg::glyph_ren_agg_gray8)) << "an open face needs no bytes";
    EXPECT_FALSE(gfx.loadFace("face 0", nullptr, agg::glyph_ren_agg_gray8)) << "a closed one does";
    Gfx::FontEngine& engine = gfx.fontEngine();
    engine.height(20);
    engine.width(20);
    Gfx::FontCache glyphs(engine);
    const agg::glyph_cache* g = glyphs.glyph('A');
    ASSERT_TRUE(g);
    EXPECT_NE(g->glyph_index, 0u);
    EXPECT_NEAR(g->advance_x, 12.0, 0.1) << "Courier's 600 units at 20 pixels";
    // A file is read once while its face is open.
    ASSERT_TRUE(gfx.loadFaceFile(fontFilePath("arial.ttf"), agg::glyph_ren_agg_gray8));
    ASSERT_TRUE(gfx.loadFaceFile(fontFilePath("arial.ttf"), agg::glyph_ren_agg_gray8));
    EXPECT_EQ(fonts.reads.size(), 1u);
    EXPECT_FALSE(gfx.loadFaceFile(fontFilePath("nosuchfile.ttf"), agg::glyph_ren_agg_gray8));
}

}  // namespace

// --- glyphs that fonts never lose ---------------------------------------------------------

// One page at 72 dpi showing `text` in /F1, the font object 5 with `extra`
// objects from 6 on.
Bitmap drawWith(const std::string& font, const std::string& text, const std::vector<std::string>& extra = {},
                double size = 40) {
    std::vector<std::string> objects{font};
    objects.insert(objects.end(), extra.begin(), extra.end());
    char content[200];
    std::snprintf(content, sizeof content, "BT /F1 %g Tf 10 80 Td (%s) Tj ET", size, text.c_str());
    TestDoc doc(contentDoc({content}, "<< /Font << /F1 5 0 R >> >>", objects));
    return drawPage(doc.get(), 0, 72);
}

// The leftmost inked column, or -1.
int leftInk(const Bitmap& b) {
    for (int x = 0; x < b.width; ++x)
        if (b.inked(x, 0, x + 1, b.height) > 0) return x;
    return -1;
}

std::string embedded(const std::string& subtype, const std::string& base, const std::string& more, int descriptor) {
    return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + base + " " + more + " /FontDescriptor " +
           std::to_string(descriptor) + " 0 R >>";
}

// A face with a bitmap strike at 16 pixels draws its outlines there too
// (FreeType hands out the strike's bitmap for a glyph unless it is told not
// to, and the glyph engine draws outlines only).
TEST(PdfFont, BitmapStrikesNeverStandInForOutlines) {
    FakeFonts fonts;
    const std::string strike = readBytes(sourcePath("tvrview/render/testdata/strike.ttf"));
    auto page = [&](double size) {
        return drawWith(embedded("TrueType", "ABCDEF+Strike", "/FirstChar 65 /LastChar 66 /Widths [667 667]", 6), "AB",
                        {"<< /FontFile2 7 0 R >>", streamObject("", strike)}, size);
    };
    Bitmap atStrike = page(16), beside = page(17);
    EXPECT_GT(beside.inked(), 60);
    // The outlines at 16 pixels: nearly the ink of 17 (the strike's 2 x 2
    // dots would be 8 pixels).
    EXPECT_GT(atStrike.inked(), beside.inked() * 3 / 4);
    EXPECT_EQ(withoutBitmapStrikes(std::make_shared<const std::string>("not a font"))->size(), 10u);
}

// A Type 1 program whose own encoding is the standard one, under /Differences:
// the face has no Adobe custom map, and the glyphs are found by their names.
TEST(PdfFont, DifferencesFindGlyphsByNameInAFaceWithOnlyAStandardMap) {
    FakeFonts fonts;
    const std::string program = readBytes("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    auto font = [&](const std::string& encoding) {
        return drawWith(embedded("Type1", "ABCDEF+NimbusSans-Regular", encoding, 6), "AAB",
                        {"<< /FontFile 7 0 R >>", streamObject("", program)});
    };
    Bitmap swapped = font("/Encoding << /Differences [65 /B /A] >>");
    Bitmap plain = drawWith(embedded("Type1", "ABCDEF+NimbusSans-Regular", "", 6), "BBA",
                            {"<< /FontFile 7 0 R >>", streamObject("", program)});
    EXPECT_GT(plain.inked(), 500);
    EXPECT_EQ(swapped.rgb, plain.rgb) << "65 draws B and 66 draws A";
    // A name the program lacks advances by its width and the rest still draws.
    Bitmap missing = font("/FirstChar 65 /LastChar 66 /Widths [2000 667] /Encoding << /Differences [65 /nosuchglyph] >>");
    EXPECT_GT(missing.inked(), 100) << "the B after it";
    EXPECT_GE(leftInk(missing), 10 + 160) << "two missing glyphs 2 em wide before it";
}

// Windows' Symbol face in the fonts folder has a symbol map and a Mac map:
// the standard Symbol font without an encoding, with /Differences (the Mac
// map) and as a TrueType program without any encoding (the symbol map).
TEST(PdfFont, SymbolDrawsThroughItsSymbolAndMacMaps) {
    FakeFonts fonts;
    for (const std::string& font :
         {type1("Symbol"), type1("Symbol", "/Encoding << /Differences [97 /alpha /beta] >>"),
          std::string("<< /Type /Font /Subtype /TrueType /BaseFont /Symbol >>")}) {
        Bitmap b = drawWith(font, "ab");
        EXPECT_GT(b.inked(), 300) << font;
    }
    const std::string symbol = fileBytes("symbol.ttf");
    Bitmap program = drawWith(embedded("TrueType", "ABCDEF+SymbolMT", "", 6), "ab",
                              {"<< /FontFile2 7 0 R >>", streamObject("", symbol)});
    EXPECT_GT(program.inked(), 300) << "a program without /Encoding and without a Unicode map";
    EXPECT_EQ(program.rgb, drawWith(type1("Symbol"), "ab").rgb) << "alpha and beta both ways";
}
