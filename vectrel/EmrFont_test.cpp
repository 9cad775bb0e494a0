// Text records and fonts through the engine under Wine: GDI's own text
// records and metrics, GetFontData's font files, and the PDF judged by
// poppler's pdftotext and pdffonts, qpdf and FreeType.
#include "EmrFont.h"
#include "emf2pdf.h"

#include "Handles.h"
#include "testing/EngineTesting.h"
#include "core/testing/FontFiles.h"
#include "core/testing/PdfTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

HFONT font(const char* face, int height, int weight = FW_NORMAL, bool italic = false, bool underline = false) {
    LOGFONTA lf = {};
    lf.lfHeight = -height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lstrcpynA(lf.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectA(&lf);
}

void textW(HDC dc, int x, int y, const std::u16string& s) {
    ExtTextOutW(dc, x, y, 0, nullptr, reinterpret_cast<LPCWSTR>(s.c_str()), static_cast<UINT>(s.size()), nullptr);
}

std::string tool(const std::string& command) {
    std::string said;
    EXPECT_EQ(runCommand(command, &said), 0) << command << ": " << said;
    return said;
}

struct Drawn {
    std::string pdf, path, text;
    std::vector<std::string> contents;
};

Drawn draw(const std::string& name, const std::function<void(HDC)>& f) {
    Drawn d;
    d.pdf = drawToPdf(name, f);
    d.path = testFolder() + name;
    EXPECT_FALSE(d.pdf.empty()) << name;
    EXPECT_EQ(toolsRefuse(d.path), "") << name;
    d.contents = pageContents(d.pdf);
    d.text = tool("pdftotext -enc UTF-8 '" + d.path + "' -");
    return d;
}

TEST(EngineText, EveryStringDrawnComesBackOutOfThePdf) {
    const std::u16string strings[] = {
        u"Plain Latin text",
        u"Caf\u00e9 cr\u00e8me \u00e0 5 \u20ac",
        u"\u0391\u03b8\u03ae\u03bd\u03b1 \u03b1\u03b2\u03b3",
        u"\u221e \u2248 \u2202 \u0174",
        u"(brackets) and \\back\\slashes",
    };
    const char* faces[] = {"Arial", "Times New Roman", "Courier New"};
    Drawn d = draw("vectrel-text-strings.pdf", [&](HDC dc) {
        int y = 40;
        for (const char* face : faces) {
            HGDIOBJ old = SelectObject(dc, font(face, 20));
            for (const std::u16string& s : strings) {
                textW(dc, 40, y, s);
                y += 30;
            }
            DeleteObject(SelectObject(dc, old));
        }
        // ANSI text goes through the ANSI code page.
        HGDIOBJ old = SelectObject(dc, font("Arial", 20));
        const char ansi[] = "ANSI na\xefve";
        ExtTextOutA(dc, 40, y, 0, nullptr, ansi, sizeof ansi - 1, nullptr);
        DeleteObject(SelectObject(dc, old));
    });
    for (const std::u16string& s : strings) {
        std::string utf8;
        for (char16_t c : s) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else if (c < 0x800) {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | (c >> 12));
                utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        // Blanks aside: where GDI's hinted advances are narrower than the
        // glyphs, pdftotext takes a blank for part of the glyph before it.
        auto solid = [](std::string t) {
            t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
            return t;
        };
        std::string text = solid(d.text), want = solid(utf8);
        size_t n = 0;
        for (size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1)) ++n;
        EXPECT_EQ(n, 3u) << utf8 << " once in each face, in:\n" << d.text;
    }
    EXPECT_NE(d.text.find("ANSI na\xc3\xafve"), std::string::npos) << d.text;

    // The standard fonts where they will do, subsets where they will not.
    auto fonts = pdffontsRows(d.path);
    EXPECT_TRUE(fonts.count("Helvetica")) << tool("pdffonts '" + d.path + "'");
    EXPECT_TRUE(fonts.count("Times-Roman"));
    for (const char* subset : {"AAALAA+Arial", "AAALAE+Arial", "AAANTF+TimesNewRoman", "AAEWCA+CourierNew"}) {
        ASSERT_TRUE(fonts.count(subset)) << subset << " in " << tool("pdffonts '" + d.path + "'");
        EXPECT_EQ(fonts[subset][1], "TrueType") << subset;
        EXPECT_EQ(fonts[subset][3], "yes") << subset << " embedded";
        EXPECT_EQ(fonts[subset][4], "yes") << subset << ": a subset by its tag";
    }
    // Every embedded subset is a font FreeType opens.
    size_t at = 0, files = 0;
    while ((at = d.pdf.find("/Length1 ", at)) != std::string::npos) {
        size_t start = d.pdf.find("stream\n", at) + 7, end = d.pdf.find("\nendstream", start);
        std::string raw = inflateBytes(d.pdf.substr(start, end - start));
        EXPECT_TRUE(FreeTypeFace(std::vector<unsigned char>(raw.begin(), raw.end())).ok());
        ++files;
        at = end;
    }
    EXPECT_GE(files, 8u);
}

TEST(EngineText, StandardFaceMapping) {
    const struct {
        const char* face;
        int weight;
        bool italic;
        const char* base;
    } cases[] = {
        {"Arial", FW_NORMAL, false, "Helvetica"},
        {"Arial", FW_BOLD, false, "Helvetica-Bold"},
        {"Arial", FW_NORMAL, true, "Helvetica-Oblique"},
        {"Times New Roman", FW_BOLD, false, "Times-Bold"},
        {"Times New Roman", FW_BOLD, true, "Times-BoldItalic"},
    };
    for (const auto& c : cases) {
        Drawn d = draw("vectrel-text-standard.pdf", [&](HDC dc) {
            HGDIOBJ old = SelectObject(dc, font(c.face, 16, c.weight, c.italic));
            textW(dc, 50, 50, u"ANSI only");
            DeleteObject(SelectObject(dc, old));
        });
        EXPECT_NE(d.pdf.find(std::string("/Subtype /Type1\n/Encoding /WinAnsiEncoding\n/Name /F0\n/BaseFont /") +
                             c.base + "\n"),
                  std::string::npos)
            << c.face << " " << c.weight;
        EXPECT_NE(d.text.find("ANSI only"), std::string::npos);
    }
}

TEST(EngineText, GdisRecordsPlaceEveryCharacter) {
    // GDI records its own advances: the first character gets "Tm", the others "TD".
    Drawn d = draw("vectrel-text-advances.pdf", [](HDC dc) {
        HGDIOBJ old = SelectObject(dc, font("Arial", 20));
        SetBkMode(dc, TRANSPARENT);
        SetTextAlign(dc, TA_BASELINE);
        textW(dc, 100, 100, u"Hello");
        DeleteObject(SelectObject(dc, old));
    });
    ASSERT_EQ(d.contents.size(), 1u);
    const std::string& c = d.contents[0];
    size_t bt = c.find("BT\n/F0 ");
    ASSERT_NE(bt, std::string::npos) << c;
    EXPECT_NE(c.find(" Tf\n1 0 0 -1 100 100 Tm(H)Tj\n", bt), std::string::npos) << c;
    EXPECT_NE(c.find(" 0 TD(e)Tj\n", bt), std::string::npos) << c;
    EXPECT_NE(c.find("(o)Tj\nET\n", bt), std::string::npos) << c;

    // A record without advances shows the string whole.
    EmfBuilder b;
    std::vector<unsigned char> r(76 + 12, 0);
    auto put = [&r](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(0, EMR_EXTTEXTOUTW);
    put(4, static_cast<uint32_t>(r.size()));
    put(24, GM_COMPATIBLE);
    put(36, 50);   // reference point
    put(40, 60);
    put(44, 5);    // characters
    put(48, 76);   // string offset
    const char16_t hello[] = u"World";
    for (int i = 0; i < 5; ++i) {
        r[76 + 2 * i] = static_cast<unsigned char>(hello[i]);
        r[77 + 2 * i] = 0;
    }
    b.add(EMR_SETTEXTALIGN, {TA_BASELINE});
    b.add(EMR_SETBKMODE, {TRANSPARENT});
    b.addRaw(r);
    ScopedEnhMetaFile mf(b.metafile());
    std::string pdf = replayToPdf(mf.get(), "vectrel-text-noadvances.pdf");
    std::string content = pageContents(pdf)[0];
    EXPECT_NE(content.find("BT\n/F0 "), std::string::npos) << content;
    EXPECT_NE(content.find(" Tf\n1 0 0 -1 50 60 Tm(World)Tj\nET\n"), std::string::npos) << content;
}

// The one word pdftotext finds in a file, with what it said when it finds another count.
WordBox onlyWord(const Drawn& d) {
    std::vector<WordBox> words = pdfWordBoxes(d.path);
    EXPECT_EQ(words.size(), 1u) << d.path << ": " << d.text;
    return words.empty() ? WordBox() : words[0];
}

TEST(EngineText, TurnedTextRunsAlongItsEscapement) {
    // GDI records an advance for every character: each turned glyph must
    // follow the one before along the escapement, so pdftotext finds one
    // word as long as GDI's extent of it, running away from the start.
    const struct {
        int escapement;
        double dirX, dirY;  // the text's direction on the page, y down
    } cases[] = {{0, 1, 0}, {900, 0, -1}, {1800, -1, 0}, {2700, 0, 1}};
    for (const auto& c : cases) {
        SIZE extent = {};
        std::string name = "vectrel-text-turned-" + std::to_string(c.escapement) + ".pdf";
        Drawn d = draw(name, [&](HDC dc) {
            LOGFONTA lf = {};
            lf.lfHeight = -40;
            lf.lfEscapement = lf.lfOrientation = c.escapement;
            lstrcpynA(lf.lfFaceName, "Arial", LF_FACESIZE);
            HGDIOBJ old = SelectObject(dc, CreateFontIndirectA(&lf));
            HGDIOBJ upright = SelectObject(dc, font("Arial", 40));
            GetTextExtentPoint32A(dc, "Upwards", 7, &extent);
            DeleteObject(SelectObject(dc, upright));
            SetBkMode(dc, TRANSPARENT);
            SetTextAlign(dc, TA_BASELINE);
            TextOutA(dc, 400, 600, "Upwards", 7);
            DeleteObject(SelectObject(dc, old));
        });
        WordBox w = onlyWord(d);
        EXPECT_EQ(w.text, "Upwards") << c.escapement;
        // 96 dpi logical units, 72 dpi points: the start at (300, 450).
        double length = extent.cx * 0.75, along = c.dirX ? w.xMax - w.xMin : w.yMax - w.yMin;
        double across = c.dirX ? w.yMax - w.yMin : w.xMax - w.xMin;
        EXPECT_NEAR(along, length, 0.08 * length) << c.escapement << ": the word's length along its direction";
        EXPECT_LT(across, 0.5 * length) << c.escapement << ": the word's height across it";
        double start = c.dirX > 0 ? w.xMin : c.dirX < 0 ? w.xMax : c.dirY > 0 ? w.yMin : w.yMax;
        EXPECT_NEAR(start, c.dirX ? 300 : 450, 4) << c.escapement << ": the word starts at the reference point";
    }
}

TEST(EngineText, AnisotropicTextIsAsWideAsGdiLaysItOut) {
    // Logical x units twice as wide on the device as y units: GDI's
    // advances are logical units and the text is as wide as its extent.
    SIZE extent = {};
    Drawn d = draw("vectrel-text-anisotropic.pdf", [&](HDC dc) {
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, 1000, 1000, nullptr);
        SetViewportExtEx(dc, 1000, 500, nullptr);
        HGDIOBJ old = SelectObject(dc, font("Arial", 60));
        SetBkMode(dc, TRANSPARENT);
        GetTextExtentPoint32A(dc, "Spacing", 7, &extent);
        TextOutA(dc, 100, 800, "Spacing", 7);
        DeleteObject(SelectObject(dc, old));
    });
    WordBox w = onlyWord(d);
    EXPECT_EQ(w.text, "Spacing");
    double width = extent.cx * 0.75;  // one logical x unit is one device pixel
    EXPECT_NEAR(w.xMax - w.xMin, width, 0.08 * width);
    EXPECT_NEAR(w.xMin, 75, 3);
}

TEST(EngineText, AddressesInTheTextBecomeLinks) {
    Drawn d = draw("vectrel-text-links.pdf", [](HDC dc) {
        HGDIOBJ old = SelectObject(dc, font("Arial", 16));
        textW(dc, 50, 50, u"Visit www.example.com today");
        textW(dc, 50, 100, u"or write to someone@example.org");
        textW(dc, 50, 150, u"not a link: example.com ftp://");
        DeleteObject(SelectObject(dc, old));
    });
    EXPECT_NE(d.pdf.find("/A << /URI <" + std::string("687474703A2F2F7777772E6578616D706C652E636F6D") + ">"),
              std::string::npos)
        << "http://www.example.com";
    EXPECT_NE(d.pdf.find("/URI <6D61696C746F3A736F6D656F6E65406578616D706C652E6F7267>"), std::string::npos)
        << "mailto:someone@example.org";
    size_t links = 0;
    for (size_t at = d.pdf.find("/Subtype /Link"); at != std::string::npos; at = d.pdf.find("/Subtype /Link", at + 1))
        ++links;
    EXPECT_EQ(links, 2u);
    // poppler reads them as links of the page.
    std::string info = tool("pdfinfo -url '" + d.path + "'");
    EXPECT_NE(info.find("http://www.example.com"), std::string::npos) << info;
    EXPECT_NE(info.find("mailto:someone@example.org"), std::string::npos) << info;
}

TEST(EngineText, FontsGdiCannotReadAsTrueTypeFallBackToTheirFamily) {
    // The engine's font source on a face that has no TrueType file here.
    Drawn d = draw("vectrel-text-notruetype.pdf", [](HDC dc) {
        LOGFONTA lf = {};
        lf.lfHeight = -16;
        lf.lfPitchAndFamily = FF_ROMAN;
        lstrcpynA(lf.lfFaceName, "No Such Face", LF_FACESIZE);
        HFONT f = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(dc, f);
        textW(dc, 50, 50, u"\u00e9l\u00e8ve");
        DeleteObject(SelectObject(dc, old));
    });
    // Wine substitutes a real font for the missing face: either way the
    // text is there and the file is whole.
    EXPECT_NE(d.text.find("\xc3\xa9l\xc3\xa8ve"), std::string::npos) << d.text;
}

}  // namespace

}  // namespace qm::vectrel
