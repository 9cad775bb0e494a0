#include "GfxPdf.h"

#include "testing/EmitterDoc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

// A font of fixed metrics: 20 units high (ascent 16, descent 4, internal
// leading 2), every character 10 units wide.
class FixedFont : public GfxFont {
public:
    explicit FixedFont(bool underline = false, long escapement = 0) {
        std::strcpy(font_.face, "Arial");
        font_.height = -18;
        font_.weight = 400;
        font_.underline = underline;
        font_.escapement = escapement;
    }
    std::unique_ptr<GfxFont> copy() const override { return std::unique_ptr<GfxFont>(new FixedFont(*this)); }
    bool sameFont(const GfxFont&) const override { return true; }
    const PdfLogFont& logFont() const override { return font_; }
    bool metrics(FontMetrics* m) override {
        m->height = 20;
        m->ascent = 16;
        m->descent = 4;
        m->internalLeading = 2;
        return true;
    }
    bool textWidth(const uint16_t*, size_t n, long* width) override {
        *width = static_cast<long>(10 * n);
        return true;
    }

private:
    PdfLogFont font_;
};

TextBlock block(long x, long y, const std::u16string& text, uint32_t options = 0, std::vector<long> advances = {}) {
    TextBlock t;
    t.x = x;
    t.y = y;
    t.options = options;
    t.text.assign(text.begin(), text.end());
    t.advances = advances;
    return t;
}

std::string drawn(const std::function<void(GfxPdf&)>& setUp, const TextBlock& t, GfxFont* font) {
    EmitterDoc d;
    setUp(d.g);
    d.g.drawText(t, font);
    std::vector<std::string> pages = d.finish("vectrel-gfxtext.pdf");
    return pages.empty() ? std::string() : pages[0];
}

TEST(GfxText, AlignmentPlacesTheBaselineAndTheStart) {
    FixedFont font;
    const struct {
        const char* name;
        uint32_t align;
        const char* tm;  // the text matrix at the string
    } cases[] = {
        {"top left", 0, "1 0 0 -1 100 216 Tm(abc)Tj"},          // baseline the ascent below the top
        {"baseline", 24, "1 0 0 -1 100 200 Tm(abc)Tj"},
        {"bottom", 8, "1 0 0 -1 100 196 Tm(abc)Tj"},            // the descent above the bottom
        {"centre", 24 | 6, "1 0 0 -1 85 200 Tm(abc)Tj"},
        {"right", 24 | 2, "1 0 0 -1 70 200 Tm(abc)Tj"},
    };
    for (const auto& c : cases) {
        std::string content = drawn(
            [&](GfxPdf& g) {
                g.state.textAlign = c.align;
                g.state.bkMode = 1;
            },
            block(100, 200, u"abc"), &font);
        EXPECT_NE(content.find(std::string("BT\n/F0 18 Tf\n") + c.tm), std::string::npos) << c.name << ": " << content;
        EXPECT_EQ(content.find(" re\n"), std::string::npos) << c.name << ": transparent, no box";
    }
}

TEST(GfxText, BackgroundsAndClips) {
    FixedFont font;
    // The opaque mode fills the text's cell box in the background colour first.
    std::string c = drawn([](GfxPdf& g) { g.state.textAlign = 24; }, block(100, 200, u"ab"), &font);
    EXPECT_NE(c.find("1 g\n100 204 20 -20 re\nf*\nn\n0 g\nBT\n"), std::string::npos) << c;

    // ETO_OPAQUE fills its rectangle; ETO_CLIPPED wraps the text in its own
    // graphics state, whose colours are forgotten after it.
    TextBlock t = block(100, 200, u"ab", kEtoClipped | kEtoOpaque);
    t.rect[0] = 90;
    t.rect[1] = 180;
    t.rect[2] = 150;
    t.rect[3] = 210;
    c = drawn(
        [](GfxPdf& g) {
            g.state.bkMode = 1;
            g.state.bkColor = 0x00FF00;
        },
        t, &font);
    EXPECT_NE(c.find("q\n0 1 0 rg\n90 210 60 -30 re\nW* f*\nn\n0 g\nBT\n"), std::string::npos) << c;
    EXPECT_NE(c.find("ET\nQ\n"), std::string::npos) << c;

    TextBlock only = t;
    only.options = kEtoClipped;
    EmitterDoc d;
    d.g.state.bkMode = 1;
    d.g.drawText(only, &font);
    d.g.drawText(only, &font);
    std::vector<std::string> pages = d.finish("vectrel-gfxtext-clip.pdf");
    EXPECT_NE(pages[0].find("q\n90 210 60 -30 re\nW* n\nn\n0 g\nBT\n"), std::string::npos) << pages[0];
    size_t colours = 0;
    for (size_t at = pages[0].find("0 g\nBT"); at != std::string::npos; at = pages[0].find("0 g\nBT", at + 1)) ++colours;
    EXPECT_EQ(colours, 2u) << "the text colour is written again inside the second clip: " << pages[0];
    EXPECT_EQ(d.g.clip.depth, 0);

    TextBlock empty = t;
    empty.rect[2] = empty.rect[0];
    c = drawn([](GfxPdf&) {}, empty, &font);
    EXPECT_EQ(c.find("BT"), std::string::npos) << "a clip to nothing draws nothing";
}

TEST(GfxText, AdvancesPlaceEveryCharacter) {
    FixedFont font;
    std::string c = drawn([](GfxPdf& g) { g.state.bkMode = 1; g.state.textAlign = 24; },
                          block(100, 200, u"abc", 0, {12, 15, 9}), &font);
    EXPECT_NE(c.find("1 0 0 -1 100 200 Tm(a)Tj\n12 0 TD(b)Tj\n15 0 TD(c)Tj\n"), std::string::npos) << c;
    // Pairs with ETO_PDY: the second value moves up.
    c = drawn([](GfxPdf& g) { g.state.bkMode = 1; g.state.textAlign = 24; },
              block(100, 200, u"ab", kEtoPdy, {12, 5, 9, 0}), &font);
    EXPECT_NE(c.find("1 0 0 -1 100 200 Tm(a)Tj\n12 5 TD(b)Tj\n"), std::string::npos) << c;
    // Updating the current position: the text starts there and moves it on.
    EmitterDoc d;
    d.g.state.bkMode = 1;
    d.g.state.textAlign = 24 | 1;
    d.g.state.curX = 40;
    d.g.state.curY = 60;
    d.g.drawText(block(0, 0, u"ab", 0, {12, 15}), &font);
    EXPECT_EQ(d.g.state.curX, 67);
    std::vector<std::string> pages = d.finish("vectrel-gfxtext-cp.pdf");
    EXPECT_NE(pages[0].find("1 0 0 -1 40 60 Tm(a)Tj"), std::string::npos) << pages[0];
}

TEST(GfxText, EscapementTurnsTheTextAndUnderlinesFollowIt) {
    FixedFont turned(true, 900);  // 90 degrees: up the page
    EmitterDoc d;
    d.g.state.bkMode = 1;
    d.g.state.textAlign = 24;
    d.g.state.textColor = 0x0000FF;
    d.g.drawText(block(100, 200, u"ab"), &turned);
    std::vector<std::string> pages = d.finish("vectrel-gfxtext-turned.pdf");
    // Upwards on a page whose logical y runs down: (0, -1) along the text.
    EXPECT_NE(pages[0].find("0 -1 -1 0 100 200 Tm(ab)Tj"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("0 w\n1 0 0 RG\n102 200 m\n102 180 l\nS\n"), std::string::npos)
        << "the underline in the text colour, along the text and below it: " << pages[0];
}

TEST(GfxText, TurnedTextRunsAndAlignsAlongItsEscapement) {
    // Every glyph after the first moves on in text space by its advance alone
    // (the text matrix carries the turn); the start point moves along the
    // direction for the horizontal alignment and across it for the vertical.
    const struct {
        const char* name;
        long escapement;
        uint32_t align;
        std::vector<long> advances;
        const char* want;
    } cases[] = {
        {"up, advances", 900, 24, {12, 15}, "0 -1 -1 0 100 200 Tm(a)Tj\n12 0 TD(b)Tj\n"},
        {"down, advances", 2700, 24, {12, 15}, "0 1 1 0 100 200 Tm(a)Tj\n12 0 TD(b)Tj\n"},
        {"30 degrees, advances", 300, 24, {20, 15}, "0.86603 -0.5 -0.5 -0.86603 100 200 Tm(a)Tj\n20 0 TD(b)Tj\n"},
        {"up, top", 900, 0, {}, "0 -1 -1 0 116 200 Tm(ab)Tj"},
        {"up, bottom", 900, 8, {}, "0 -1 -1 0 96 200 Tm(ab)Tj"},
        {"up, centre", 900, 24 | 6, {12, 15}, "0 -1 -1 0 100 213 Tm(a)Tj\n12 0 TD(b)Tj\n"},
        {"up, right", 900, 24 | 2, {}, "0 -1 -1 0 100 220 Tm(ab)Tj"},
    };
    for (const auto& c : cases) {
        FixedFont turned(false, c.escapement);
        std::string content = drawn(
            [&](GfxPdf& g) {
                g.state.bkMode = 1;
                g.state.textAlign = c.align;
            },
            block(100, 200, u"ab", 0, c.advances), &turned);
        EXPECT_NE(content.find(c.want), std::string::npos) << c.name << ": " << content;
    }

    // The current position moves on along the text.
    FixedFont up(false, 900);
    EmitterDoc d;
    d.g.state.bkMode = 1;
    d.g.state.textAlign = 24 | 1;
    d.g.state.curX = 40;
    d.g.state.curY = 300;
    d.g.drawText(block(0, 0, u"ab", 0, {12, 15}), &up);
    EXPECT_EQ(d.g.state.curX, 40);
    EXPECT_EQ(d.g.state.curY, 273);
    d.g.drawText(block(0, 0, u"ab"), &up);
    EXPECT_EQ(d.g.state.curX, 40);
    EXPECT_EQ(d.g.state.curY, 253);
    d.finish("vectrel-gfxtext-turned-cp.pdf");

    // An opaque background is the turned cell.
    std::string backed = drawn([](GfxPdf& g) { g.state.textAlign = 24; }, block(100, 200, u"ab"), &up);
    EXPECT_NE(backed.find("1 g\n84 200 m\n84 180 l\n104 180 l\n104 200 l\nh\nf*\n"), std::string::npos) << backed;
}

TEST(GfxText, AnisotropicAdvancesAreLogicalUnits) {
    // Logical x units twice as wide on the page as y units: glyphs are
    // narrowed to keep their shape, and an advance of 12 units still moves
    // 12 units (24 in the narrowed text space), as GDI spaces them.
    FixedFont font;
    Mapping wide;
    wide.windowExtX = wide.windowExtY = 1000;
    wide.viewportExtX = 1000;
    wide.viewportExtY = 500;
    std::string c = drawn(
        [&](GfxPdf& g) {
            g.setMapMode(kMmAnisotropic, wide);
            g.state.bkMode = 1;
            g.state.textAlign = 24;
        },
        block(100, 200, u"abc", 0, {12, 15, 9}), &font);
    EXPECT_NE(c.find("0.5 0 0 -1 100 200 Tm(a)Tj\n24 0 TD(b)Tj\n30 0 TD(c)Tj\n"), std::string::npos) << c;
    // Without advances the font's own extent (30) is narrowed likewise for
    // the alignment and the background.
    c = drawn(
        [&](GfxPdf& g) {
            g.setMapMode(kMmAnisotropic, wide);
            g.state.textAlign = 24 | 2;
        },
        block(100, 200, u"abc"), &font);
    EXPECT_NE(c.find("0.5 0 0 -1 85 200 Tm(abc)Tj"), std::string::npos) << c;
    EXPECT_NE(c.find("85 204 15 -20 re\nf*\n"), std::string::npos) << c;
}

}  // namespace

}  // namespace qm::vectrel
