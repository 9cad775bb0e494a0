/*
 * Draws small bitmaps built in memory onto a one-page PDF, has poppler's tools render it, and
 * compares single pixels with the colours put in. The page object does the shared work: draw
 * places the bitmap, render closes the document and reads the picture back, and only then can
 * pixels or the image list be asked for. Where the encoding itself matters, the tests search the
 * PDF's bytes and decoded streams instead. The last test checks that damaged bitmaps are refused
 * without an error being counted.
 */
#include "PdfImage.h"
#include "PdfDocument.h"

#include "testing/DibBytes.h"
#include "testing/PdfTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

using Bytes = std::vector<unsigned char>;
using testing_dib::Dib;
using testing_dib::Rgb;
using testing_dib::le16;
using testing_dib::le32;
using testing_dib::makeDib;

// Draws images on a 100 by 100 point page, each pixel one point wide, the
// image's top-left corner at (10, 10) from the page's top-left; poppler
// renders it at 4 pixels a point.
struct ImagePage {
    // Declared before the writer, which is given its address on construction, and destroyed only
    // after the destructor has freed that writer.
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    std::string path;
    Picture picture;
    ImagePage() { pdfPageBegin(w, 100, 100); }
    ~ImagePage() { pdfFree(w); }
    bool draw(const Dib& dib, const DibOptions& o, long width, long height) {
        pdfPrint(w, "q ");
        // The image fills the unit square, so this scales it to width by height points with its
        // lower edge at 90 - height. Its top is thus at 90, which is 10 points below the top of
        // the 100-point page.
        pdfConcat(w, width, 0, 0, height, 10, 90 - height);
        bool ok = pdfImageDib(w, dib.view(), o);
        // A refused bitmap writes nothing, so the "q" from above has to be closed here; after a
        // success the image's end has already done it.
        if (!ok) pdfPrint(w, "Q\n");
        return ok;
    }
    // Ends the page and the document before the bytes are saved, so it can be called once per
    // page, after the last drawing. The tools run on a real file, and the renderer puts its
    // picture beside it.
    void render(const std::string& name) {
        pdfPageEnd(w);
        EXPECT_TRUE(pdfClose(w));
        path = testing::TempDir() + name;
        writeFileBytes(path, out.bytes);
        EXPECT_EQ(toolsRefuse(path), "") << name;
        std::string said;
        // 288 dpi is 4 pixels for each point of 1/72 inch. Smoothing is off so that a pixel shows
        // one source colour and not a mix with its neighbours.
        EXPECT_EQ(runCommand("pdftoppm -r 288 -aa no -aaVector no -singlefile '" + path + "' '" + path + "'", &said),
                  0)
            << said;
        EXPECT_TRUE(picture.read(path + ".ppm"));
    }
    Rgb at(long x, long y) const {
        // Samples inside the 4 by 4 block of an image pixel and away from its edges: image pixel 0
        // covers 40 to 43, and 42 is read. The 10 is the margin that draw leaves.
        size_t i = (static_cast<size_t>((10 + y) * 4 + 2) * picture.width + (10 + x) * 4 + 2) * 3;
        return Rgb{picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]};
    }
    std::string images() {
        std::string said;
        runCommand("pdfimages -list '" + path + "'", &said);
        return said;
    }
};

// The tolerance applies to each channel by itself, not to their sum.
bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

const std::vector<Rgb> kPalette16 = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
                                     {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                                     {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Red depends on x alone, green on y alone and blue on both, so a mirrored image, a shifted row or
// swapped channels would show. Pixel (8, 6) is (40, 62, 16).
Rgb colourAt(long x, long y) {
    return Rgb{static_cast<int>((x * 37) % 256), static_cast<int>((y * 53) % 256), static_cast<int>((x * y * 11) % 256)};
}

TEST(PdfImage, EveryBitCountRendersItsPixelsTheRightWayUp) {
    const uint32_t k565[3] = {0xF800, 0x07E0, 0x001F};
    // The channels sit in the upper three bytes, unlike the plain 32-bit layout, so the test fails
    // if the masks are ignored. Full 8-bit channels come through unchanged, hence the tolerance of
    // 0.
    const uint32_t k32[3] = {0xFF000000, 0x00FF0000, 0x0000FF00};
    const struct {
        const char* name;
        int bits;
        uint32_t compression;
        const uint32_t* masks;
        // Five-bit channels come back in steps of eight: 8, cut to 5 bits, is 1 and returns as 16,
        // a difference of 8.
        int tolerance;  // of the bit count's own precision
        const char* kind;  // in pdfimages -list: inline images are not listed
    } cases[] = {
        {"1 bit", 1, 0, nullptr, 0, "index"},
        {"4 bits", 4, 0, nullptr, 0, "index"},
        {"8 bits", 8, 0, nullptr, 0, "index"},
        {"16 bits 5-5-5", 16, 0, nullptr, 9, ""},
        {"16 bits 5-6-5", 16, 3, k565, 9, ""},
        {"24 bits", 24, 0, nullptr, 0, ""},
        {"32 bits", 32, 0, nullptr, 0, ""},
        {"32 bits in fields", 32, 3, k32, 0, ""},
    };
    for (const auto& c : cases)
        for (bool topDown : {false, true}) {
            // An odd width also leaves unused bits at the end of the row: 9 pixels take 2 bytes at
            // 1 bit and 5 bytes at 4 bits.
            const long width = 9, height = 7;  // small: no JPEG, the pixels stay exact
            std::vector<Rgb> palette;
            if (c.bits == 1) palette = {{200, 30, 30}, {20, 20, 220}};
            if (c.bits == 4) palette = kPalette16;
            if (c.bits == 8)
                for (int i = 0; i < 256; ++i) palette.push_back({i, 255 - i, (i * 7) % 256});
            // For indexed depths the red value carries the palette index. The factor 3 on y shifts
            // the pattern from row to row, so rows in the wrong order are noticed at 4 and 8 bits.
            auto value = [&](long x, long y) -> Rgb {
                if (c.bits <= 8) return Rgb{static_cast<int>((x + 3 * y) % (1 << c.bits)), 0, 0};
                return colourAt(x, y);
            };
            Dib dib = makeDib(width, height, c.bits, topDown, value, palette, c.compression, c.masks);
            ImagePage page;
            ASSERT_TRUE(page.draw(dib, DibOptions(), width, height)) << c.name;
            page.render("vectrel-image.pdf");
            for (long y = 0; y < height; ++y)
                for (long x = 0; x < width; ++x) {
                    Rgb want = c.bits <= 8 ? palette[value(x, y).r] : colourAt(x, y);
                    Rgb got = page.at(x, y);
                    ASSERT_TRUE(near(got, want, c.tolerance))
                        << c.name << (topDown ? " top-down" : " bottom-up") << " at " << x << "," << y << ": "
                        << got.r << " " << got.g << " " << got.b << " for " << want.r << " " << want.g << " "
                        << want.b;
                }
            if (*c.kind)
                EXPECT_NE(page.images().find(c.kind), std::string::npos) << c.name << ": " << page.images();
        }
}

TEST(PdfImage, PartsPalettesAndMasks) {
    // A part that starts inside a byte of a 4-bit DIB.
    Dib four = makeDib(9, 5, 4, false, [](long x, long y) { return Rgb{static_cast<int>((x + y) % 16), 0, 0}; },
                       kPalette16);
    // Starts at pixel 3, which is bit 12 and so the middle of a byte; the pixels must be repacked
    // one by one instead of copied. The expected index below adds the offsets 3 and 1 to x and y.
    DibRect part{3, 1, 5, 3};
    DibOptions o;
    o.part = &part;
    {
        ImagePage page;
        ASSERT_TRUE(page.draw(four, o, 5, 3));
        page.render("vectrel-image-part.pdf");
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x)
                EXPECT_TRUE(near(page.at(x, y), kPalette16[(x + 3 + y + 1) % 16], 0)) << x << "," << y;
    }
    // Colour-table entries the DIB does not give are black.
    Dib short8 = makeDib(4, 1, 8, false, [](long x, long) { return Rgb{static_cast<int>(x), 0, 0}; },
                         {{250, 0, 0}, {0, 250, 0}});
    {
        ImagePage page;
        ASSERT_TRUE(page.draw(short8, DibOptions(), 4, 1));
        page.render("vectrel-image-shortpalette.pdf");
        EXPECT_TRUE(near(page.at(0, 0), {250, 0, 0}, 0));
        EXPECT_TRUE(near(page.at(1, 0), {0, 250, 0}, 0));
        EXPECT_TRUE(near(page.at(2, 0), {0, 0, 0}, 0));
        std::string pdf = page.out.bytes;
        // The highest index is 255 although the bitmap has two colours, because the palette is
        // filled up to the depth's full size.
        EXPECT_NE(pdf.find("/ColorSpace [/Indexed /DeviceRGB 255 "), std::string::npos);
        std::vector<std::string> streams = pdfStreams(pdf);
        // The page content is the first stream and the palette the second, since palettes are
        // written ahead of the images that use them.
        ASSERT_GE(streams.size(), 2u);
        EXPECT_EQ(streams[1].size(), 768u) << "a palette of 256 entries";
    }
    // DIB_PAL_COLORS: the table holds indexes into the given palette.
    Dib indexes = makeDib(2, 1, 1, false, [](long x, long) { return Rgb{static_cast<int>(x), 0, 0}; });
    // The table follows the header directly, as two 16-bit little-endian numbers.
    indexes.info.insert(indexes.info.end(), {3, 0, 1, 0});  // entries 3 and 1
    // Byte 32 of the header is the number of colours used.
    le32(indexes.info, 32, 2);
    // COLORREFs hold red in the low byte, so entry 3, 0xFF0000, is blue and entry 1 is green;
    // these are the two colours expected below.
    const uint32_t palette[4] = {0x000000, 0x00FF00, 0x0000FF, 0xFF0000};
    DibOptions pal;
    pal.palette = palette;
    pal.paletteSize = 4;
    {
        ImagePage page;
        ASSERT_TRUE(page.draw(indexes, pal, 2, 1));
        page.render("vectrel-image-palcolors.pdf");
        EXPECT_TRUE(near(page.at(0, 0), {0, 0, 255}, 0));
        EXPECT_TRUE(near(page.at(1, 0), {0, 255, 0}, 0));
    }
    // A 1-bit mask paints the fill colour where a bit is 0 and leaves the rest.
    Dib mono = makeDib(8, 2, 1, false, [](long x, long) { return Rgb{static_cast<int>(x % 2), 0, 0}; },
                       {{0, 0, 0}, {255, 255, 255}});
    DibOptions mask;
    mask.oneBitMask = true;
    {
        ImagePage page;
        // An image mask has no colours of its own; it takes this blue fill, and the bitmap's black
        // and white table plays no part.
        pdfPrint(page.w, "0 0 1 rg\n");
        ASSERT_TRUE(page.draw(mono, mask, 8, 2));
        page.render("vectrel-image-mask.pdf");
        EXPECT_TRUE(near(page.at(0, 0), {0, 0, 255}, 0));
        EXPECT_TRUE(near(page.at(1, 0), {255, 255, 255}, 0)) << "the page shows through";
        EXPECT_NE(pdfStreams(page.out.bytes)[0].find("/D [0 1] /IM true"), std::string::npos);
    }
}

TEST(PdfImage, InlineRgbIsRawWhenSmallAndJpegWhenLarge) {
    // Eight pixels a side is below the JPEG limit, so the exact bytes can be foreseen.
    Dib small = makeDib(8, 8, 24, false, colourAt);
    {
        ImagePage page;
        ASSERT_TRUE(page.draw(small, DibOptions(), 8, 8));
        page.render("vectrel-image-small.pdf");
        std::string c = pdfStreams(page.out.bytes)[0];
        size_t id = c.find("BI\n/W 8 /H 8 /BPC 8 /CS /RGB \nID\n");
        ASSERT_NE(id, std::string::npos) << c;
        size_t data = id + std::strlen("BI\n/W 8 /H 8 /BPC 8 /CS /RGB \nID\n");
        // 8 * 8 * 3 = 192 bytes must lie between "ID" and "EI". Any row padding carried over from
        // the bitmap would move the end marker.
        EXPECT_EQ(c.find("\nEI\nQ\n", data), data + 192) << "8 by 8 RGB bytes, nothing else";
    }
    // A scanned page: a gradient, red at the top, blue at the bottom.
    const long width = 200, height = 300;
    Dib big = makeDib(width, height, 24, false, [](long x, long y) {
        return Rgb{static_cast<int>(255 - y * 255 / 299), static_cast<int>(x * 255 / 199), static_cast<int>(y * 255 / 299)};
    });
    ImagePage page;
    pdfPrint(page.w, "q ");
    // Here the lower edge is at 10 and the upper at 90, so the image is squeezed into 80 by 80
    // points, again 10 below the page's top.
    pdfConcat(page.w, 80, 0, 0, 80, 10, 10);
    ASSERT_TRUE(pdfImageDib(page.w, big.view(), DibOptions()));
    page.render("vectrel-image-jpeg.pdf");
    std::string c = pdfStreams(page.out.bytes)[0];
    // The JPEG's first two bytes must come right after the line with "ID", which shows that no
    // compressed data slipped into the dictionary.
    EXPECT_NE(c.find("BI\n/W 200 /H 300 /BPC 8 /F /DCT /CS /RGB \nID\n\xff\xd8"), std::string::npos) << "a JPEG";
    const Picture& p = page.picture;
    auto pixel = [&p](double fx, double fy) {  // a point of the image, fractions from its top-left
        // For the fractions 0.5 and 0.05 this gives column 200 and row 56 of the 400-pixel
        // picture.
        size_t col = static_cast<size_t>((10 + fx * 80) * 4), row = static_cast<size_t>((100 - 90 + fy * 80) * 4);
        const unsigned char* q = &p.rgb[(row * p.width + col) * 3];
        return Rgb{q[0], q[1], q[2]};
    };
    // Near the top, 5% of the way down, red has fallen from 255 to about 242 and blue has risen to
    // about 13. The wide tolerance covers the loss from JPEG and the scaling.
    EXPECT_TRUE(near(pixel(0.5, 0.05), {242, 128, 13}, 24)) << "red at the top";
    EXPECT_TRUE(near(pixel(0.5, 0.95), {13, 128, 242}, 24)) << "blue at the bottom";
    EXPECT_TRUE(near(pixel(0.05, 0.5), {128, 6, 128}, 24));
}

TEST(PdfImage, WhatCannotBeWrittenWritesNothing) {
    const struct {
        const char* name;
        // Each case spoils one thing in a bitmap that is otherwise good. The offsets are those of
        // the BITMAPINFOHEADER: size at 0, width at 4, height at 8, bit count at 14 and
        // compression at 16.
        std::function<void(Dib&)> damage;
    } cases[] = {
        {"2 bits", [](Dib& d) { le16(d.info, 14, 2); }},
        {"RLE8", [](Dib& d) { le32(d.info, 16, 1); }},
        {"bits too short", [](Dib& d) { d.bits.resize(d.bits.size() / 2); }},
        {"header too short", [](Dib& d) { d.info.resize(20); }},
        {"header size beyond", [](Dib& d) { le32(d.info, 0, 4000); }},
        {"no width", [](Dib& d) { le32(d.info, 4, 0); }},
        {"height -2^31", [](Dib& d) { le32(d.info, 8, 0x80000000u); }},
        {"fields without masks", [](Dib& d) { le32(d.info, 16, 3); }},
    };
    for (const auto& c : cases) {
        Dib dib = makeDib(16, 16, 24, false, colourAt);
        c.damage(dib);
        ImagePage page;
        EXPECT_FALSE(pdfImageDib(page.w, dib.view(), DibOptions())) << c.name;
        // The refusal must come before an image is begun, or the writer would be left waiting for
        // data. It is also an expected result and not a misuse of the calls, so the error count
        // stays at 0.
        EXPECT_FALSE(page.w->imageInProgress) << c.name;
        EXPECT_EQ(page.w->errors, 0) << c.name;
    }
    ImagePage page;
    unsigned char row[3] = {0, 0, 0};
    // Misuse, by contrast, is counted: the write and the end each find no image in progress and
    // add one error.
    pdfImageWriteData(page.w, row, 3, true);
    pdfImageEnd(page.w);
    EXPECT_EQ(page.w->errors, 2) << "data and an end without an image are errors";
}

}  // namespace

}  // namespace qm::vectrel
