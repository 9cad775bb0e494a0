/*
 * Checks how bitmap records end up in a PDF page, both as content text and as rendered pixels.
 * Each test builds a record's bytes, hands them to drawBitmapRecord on an EmitterDoc, calls finish
 * to get the page contents, and in most cases renders the result to compare colours. finish comes
 * before render throughout. Colours are compared as 0xBBGGRR, red in the low byte. FlatRaster and
 * ThreadTasks stand in for the page raster and the task runner, and record how they were used.
 */
#include "GfxPdf.h"

#include "testing/DibBytes.h"
#include "testing/EmitterDoc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qm::vectrel {

namespace {

using testing_dib::Bytes;
using testing_dib::Dib;
using testing_dib::Rgb;
using testing_dib::makeDib;

// The page as GDI would draw it: one colour everywhere; it remembers what was asked.
class FlatRaster : public PageRaster {
public:
    // Takes right and bottom as exclusive, as placeRaster passes them, and returns header and
    // pixels in one block. At 24 bits there is no colour table between the two, which is the
    // layout placeRaster reads.
    std::vector<unsigned char> part(long left, long top, long right, long bottom) override {
        asked.push_back({left, top, right, bottom});
        Dib d = makeDib(right - left, bottom - top, 24, false, [](long, long) { return Rgb{0, 120, 240}; });
        std::vector<unsigned char> packed(d.info);
        packed.insert(packed.end(), d.bits.begin(), d.bits.end());
        return packed;
    }
    // One entry per call, in order, so a test can tell both whether the raster was used and for
    // which pixels.
    std::vector<DeviceRect> asked;
};

// Compares the three low bytes one by one and ignores the fourth. The difference is taken on
// signed ints, since unsigned subtraction would wrap when b is the larger.
bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(static_cast<int>((a >> (8 * i)) & 255) - static_cast<int>((b >> (8 * i)) & 255)) > tolerance)
            return false;
    return true;
}

TEST(GfxBitmap, AScannedPageIsOneInlineJpegTheRightWayUp) {
    // 2000 by 3000 pixels, bottom-up as scanners hand them over: a gradient
    // from red at the top to blue at the bottom, green growing to the right.
    const long w = 2000, h = 3000;
    Dib scan = makeDib(w, h, 24, false, [](long x, long y) {
        return Rgb{static_cast<int>(255 - y * 255 / (3000 - 1)), static_cast<int>(x * 255 / (2000 - 1)),
                   static_cast<int>(y * 255 / (3000 - 1))};
    });
    Bytes r = testing_dib::stretchDIBits(scan, 0, 0, 794, 1123, 0, 0, w, h);
    EmitterDoc d;
    d.g.drawBitmapRecord(r.data());
    std::vector<std::string> pages = d.finish("vectrel-scan.pdf");
    ASSERT_EQ(pages.size(), 1u);
    // The first matrix is MM_TEXT at 96 dpi on a page 842 points high, 72 / 96 = 0.75 with y
    // turned over. The second is the one drawDib writes. FF D8 is the JPEG start-of-image marker,
    // so it must follow ID directly.
    EXPECT_NE(pages[0].find(std::string("0.75 0 0 -0.75 0 842 cm\nq 794 0 0 -1123 0 1123 cm\n") +
                            "BI\n/W 2000 /H 3000 /BPC 8 /F /DCT /CS /RGB \nID\n\xff\xd8"),
              std::string::npos)
        << pages[0].substr(0, 200);
    // The first Q closes the image's own q and the second the one the page opened with; a missing
    // or extra Q would show here.
    EXPECT_EQ(pages[0].substr(pages[0].size() - 8), "\nEI\nQ\nQ\n");
    Picture p = d.render(36);
    // Points of the page against the gradient, within JPEG's tolerance.
    const struct {
        double fx, fy;
    } spots[] = {{0.5, 0.02}, {0.5, 0.98}, {0.02, 0.5}, {0.98, 0.5}, {0.25, 0.25}, {0.75, 0.75}};
    for (const auto& s : spots) {
        // The destination is in 96 dpi pixels and the picture is rendered at 36 dpi. The spot
        // (0.5, 0.02) becomes x = 794 * 0.5 * 36 / 96 = 148 and y = 8.
        int x = static_cast<int>(s.fx * 794 * 36 / 96), y = static_cast<int>(s.fy * 1123 * 36 / 96);
        // The same gradient worked out from the fractions: at (0.25, 0.25) red is 191, green 63
        // and blue 63.
        uint32_t want = static_cast<uint32_t>(255 - s.fy * 255) | (static_cast<uint32_t>(s.fx * 255) << 8) |
                        (static_cast<uint32_t>(s.fy * 255) << 16);
        EXPECT_TRUE(near(pixelAt(p, x, y), want, 20)) << s.fx << "," << s.fy << ": " << std::hex << pixelAt(p, x, y);
    }
}

// Tasks on threads of their own, as the Windows side runs them.
class ThreadTasks : public PdfTasks {
public:
    int threads() const override { return 4; }
    // The first task runs on the calling thread and the others on threads of their own. All are
    // joined before returning, so the caller can use the results at once, and ran is touched only
    // by the calling thread.
    void run(const std::vector<std::function<void()>>& tasks) override {
        std::vector<std::thread> started;
        for (size_t i = 1; i < tasks.size(); ++i) started.emplace_back(tasks[i]);
        if (!tasks.empty()) tasks[0]();
        for (std::thread& t : started) t.join();
        ran += tasks.size();
    }
    size_t ran = 0;
};

TEST(GfxBitmap, ALargeScanIsCompressedInBandsSideBySideIntoOneJpeg) {
    // The bands join into one baseline JPEG with restart markers that
    // decodes to exactly the pixels of the JPEG made in one go.
    const long w = 1240, h = 1754;  // A4 at 150 dpi: the last band is shorter
    // A busy pattern with hard edges, so that a band decoded from wrong coefficients or shifted by
    // a block would change many pixels.
    Dib scan = makeDib(w, h, 24, false, [](long x, long y) {
        return Rgb{static_cast<int>((x * 7 + y * 3) % 256), static_cast<int>((x ^ y) & 255),
                   static_cast<int>(128 + 100 * ((x / 40 + y / 40) % 2))};
    });
    Bytes r = testing_dib::stretchDIBits(scan, 0, 0, 794, 1123, 0, 0, w, h);
    EmitterDoc whole, banded;
    ThreadTasks tasks;
    // Only this document gets a task runner; the other keeps its default and serves as the
    // reference.
    banded.w->tasks = &tasks;
    whole.g.drawBitmapRecord(r.data());
    banded.g.drawBitmapRecord(r.data());
    std::vector<std::string> one = whole.finish("vectrel-scan-whole.pdf");
    std::vector<std::string> bands = banded.finish("vectrel-scan-bands.pdf");
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(bands.size(), 1u);
    // Four bands, one task each, need three restart markers between them. They are numbered from
    // FF D0, so the third is FF D2.
    EXPECT_EQ(tasks.ran, 4u);
    const std::string head = "BI\n/W 1240 /H 1754 /BPC 8 /F /DCT /CS /RGB \nID\n\xff\xd8";
    EXPECT_NE(bands[0].find(head), std::string::npos) << bands[0].substr(0, 200);
    EXPECT_EQ(bands[0].find("BI\n", bands[0].find(head) + 1), std::string::npos) << "one image";
    EXPECT_EQ(bands[0].substr(bands[0].size() - 8), "\nEI\nQ\nQ\n");
    // FF DD announces a restart interval. JPEG puts a zero byte after an FF in its compressed
    // data, so the marker cannot turn up there by chance.
    EXPECT_NE(bands[0].find("\xff\xdd\x00\x04"), std::string::npos) << "a restart interval";
    EXPECT_NE(bands[0].find("\xff\xd2"), std::string::npos) << "the third restart marker";
    EXPECT_EQ(one[0].find("\xff\xdd\x00\x04"), std::string::npos);
    Picture a = whole.render(150), b = banded.render(150);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    size_t differing = 0;
    // Compares for exact equality, with no tolerance: both pictures come from the same renderer,
    // and splitting into bands must not alter a single channel.
    for (size_t i = 0; i < a.rgb.size(); ++i) differing += a.rgb[i] != b.rgb[i];
    EXPECT_EQ(differing, 0u) << "of " << a.rgb.size() << " channel values";
}

TEST(GfxBitmap, SourceRectanglesCountFromTheBitmapsOwnOrigin) {
    // Four rows of four colours; StretchDIBits names its source rectangle
    // from the last row of a bottom-up DIB, BitBlt from the top of its
    // source context.
    const Rgb rows[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (bool topDown : {false, true}) {
        Dib dib = makeDib(4, 4, 24, topDown, [&](long, long y) { return rows[y]; });
        EmitterDoc d;
        // The source rectangle is y 0, height 1. Top-down that is row 0, red; bottom-up
        // drawBitmapRecord turns it into 4 - 0 - 1 = 3, yellow. The row is stretched over a 96
        // pixel square, and (140, 140) lies well inside it.
        Bytes stretch = testing_dib::stretchDIBits(dib, 96, 96, 96, 96, 0, 0, 4, 1);  // one row
        // Source y 0 is the top row for either bitmap order, so red is expected in both passes.
        Bytes blt = testing_dib::bitBlt(&dib, 300, 96, 4, 1, 0xCC0020, 0, 0);
        d.g.drawBitmapRecord(stretch.data());
        d.g.drawBitmapRecord(blt.data());
        d.finish("vectrel-source-rect.pdf");
        Picture p = d.render(96);
        uint32_t want = topDown ? 0x0000FF : 0x00FFFF;  // the first row of the image, or its last
        EXPECT_EQ(pixelAt(p, 140, 140), want) << (topDown ? "top-down" : "bottom-up") << std::hex << pixelAt(p, 140, 140);
        EXPECT_EQ(pixelAt(p, 301, 96), 0x0000FFu) << "BitBlt: the source context's top row";
    }
}

TEST(GfxBitmap, FillsPlainCopiesAndTheRasterByRasterOperation) {
    Dib small = makeDib(8, 8, 24, false, [](long x, long) { return Rgb{static_cast<int>(x * 30), 0, 0}; });
    // The expected content is what follows the page's opening lines. A bottom edge of 28 is y 20
    // plus height 8, and 36 is 20 plus 16, as drawDib and placeRaster flip the image.
    const struct {
        const char* name;
        Bytes record;
        std::string content;  // written for the record
        long raster;  // the width of the raster part taken, 0 for none
    } cases[] = {
        {"blackness", testing_dib::bitBlt(nullptr, 10, 20, 30, 40, 0x42), "0 g\n10 20 30 40 re\nf*\n", 0},
        {"whiteness", testing_dib::bitBlt(nullptr, 10, 20, 30, 40, 0xFF0062), "1 g\n10 20 30 40 re\nf*\n", 0},
        {"pattern copy with the null brush", testing_dib::bitBlt(nullptr, 10, 20, 30, 40, 0xF00021), "", 0},
        {"source copy", testing_dib::bitBlt(&small, 10, 20, 8, 8, 0xCC0020),
         "q 8 0 0 -8 10 28 cm\nBI\n/W 8 /H 8 /BPC 8 /CS /RGB \nID\n", 0},
        {"source invert", testing_dib::bitBlt(&small, 10, 20, 8, 8, 0x660046), "q 8 0 0 -8 10 28 cm\nBI\n", 8},
        {"stretched, inverted", testing_dib::stretchDIBits(small, 10, 20, 16, 16, 0, 0, 8, 8, 0x660046),
         "q 16 0 0 -16 10 36 cm\nBI\n", 16},
    };
    for (const auto& c : cases) {
        // A new document for each case keeps the colours and matrices written by one case from
        // being left out as already written in the next.
        EmitterDoc d;
        FlatRaster raster;
        d.g.raster = &raster;
        d.g.state.brush.stockKind = 5;  // the null brush: BLACKNESS fills black all the same
        d.g.drawBitmapRecord(c.record.data());
        std::vector<std::string> pages = d.finish("vectrel-rop.pdf");
        std::string head = "q\n0 g\n0.75 0 0 -0.75 0 842 cm\n";
        std::string body = pages[0].size() > head.size() ? pages[0].substr(head.size()) : std::string();
        // With nothing to paint, not even the transformation is written, so the whole page is
        // compared instead of its start.
        if (c.content.empty())
            EXPECT_EQ(pages[0], "q\n0 g\nQ\n") << c.name;
        else
            EXPECT_EQ(body.compare(0, c.content.size(), c.content), 0) << c.name << ": " << pages[0].substr(0, 120);
        EXPECT_EQ(raster.asked.size(), c.raster ? 1u : 0u) << c.name;
        if (c.raster && !raster.asked.empty()) {
            // The record's bounds, right and bottom edges inside.
            const DeviceRect& a = raster.asked[0];
            EXPECT_EQ(a.left, 10);
            EXPECT_EQ(a.top, 20);
            EXPECT_EQ(a.right - a.left, c.raster) << c.name;
            // (12, 22) lies inside the 8 by 8 pixels at (10, 20). 0xF07800 is FlatRaster's colour
            // with blue 240, green 120 and red 0.
            Picture p = d.render(96);
            EXPECT_TRUE(near(pixelAt(p, 12, 22), 0xF07800u, 8)) << c.name << ": the raster's pixels where the record drew";
        }
    }
}

TEST(GfxBitmap, IndexedDibsAreImageObjectsWithTheirPalette) {
    std::vector<Rgb> palette;
    for (int i = 0; i < 256; ++i) palette.push_back({i, 0, 255 - i});
    // x * 16 + y takes each value from 0 to 255 once over the 16 by 16 pixels.
    Dib indexed = makeDib(16, 16, 8, false, [](long x, long y) { return Rgb{static_cast<int>(x * 16 + y), 0, 0}; },
                          palette);
    Bytes r = testing_dib::stretchDIBits(indexed, 0, 0, 16, 16, 0, 0, 16, 16);
    EmitterDoc d;
    d.g.drawBitmapRecord(r.data());
    std::vector<std::string> pages = d.finish("vectrel-indexed.pdf");
    EXPECT_NE(pages[0].find("q 16 0 0 -16 0 16 cm\n/im0 Do\n\nQ\n"), std::string::npos) << pages[0];
    const std::string& pdf = d.out.bytes;
    size_t cs = pdf.find("/ColorSpace [/Indexed /DeviceRGB 255 ");
    ASSERT_NE(cs, std::string::npos);
    // The object number of the palette stream follows the highest index, 255; stol stops at the
    // first character after it.
    long palObject = std::stol(pdf.substr(cs + std::string("/ColorSpace [/Indexed /DeviceRGB 255 ").size()));
    std::string pal = pdfObject(pdf, palObject);
    size_t start = pal.find("stream\n") + 7;
    // 256 entries of three bytes make 768 once inflated.
    EXPECT_EQ(inflateBytes(pal.substr(start, pal.find("\nendstream") - start)).size(), 768u);
}

TEST(GfxBitmap, PlgBltMapsTheCornersOntoItsThreePoints) {
    Dib dib = makeDib(2, 2, 24, true, [](long x, long y) {
        return x == 0 && y == 0 ? Rgb{255, 0, 0} : x == 1 && y == 0 ? Rgb{0, 255, 0} : Rgb{0, 0, 255};
    });
    // Header and pixels go behind the fixed fields. Those are 8 bytes of type and size plus 33
    // values of 4 bytes, 140 in all, which is the header offset given in the record.
    Bytes tail(dib.info);
    tail.insert(tail.end(), dib.bits.begin(), dib.bits.end());
    // Top-left at (200, 100), top-right at (300, 100), bottom-left at (200, 300).
    Bytes r = testing_dib::record(
        kEmrPlgBlt, {200, 100, 300, 300, 200, 100, 300, 100, 200, 300, 0, 0, 2, 2, testing_dib::floatBits(1), 0, 0,
                     testing_dib::floatBits(1), 0, 0, 0xFFFFFF, 0, 140, static_cast<uint32_t>(dib.info.size()),
                     140 + static_cast<uint32_t>(dib.info.size()), static_cast<uint32_t>(dib.bits.size()), 0, 0, 0, 0,
                     0, 0, 0},
        tail);
    EmitterDoc d;
    d.g.drawBitmapRecord(r.data());
    d.finish("vectrel-plgblt.pdf");
    Picture p = d.render(96);
    // Each source pixel covers 50 by 100 page pixels, so the points checked lie well inside their
    // cells and smoothing at the edges does not matter.
    EXPECT_EQ(pixelAt(p, 220, 120), 0x0000FFu) << "the top-left pixel, red";
    EXPECT_EQ(pixelAt(p, 280, 120), 0x00FF00u);
    EXPECT_EQ(pixelAt(p, 220, 280), 0xFF0000u) << "a bottom pixel, blue";
}

}  // namespace

}  // namespace qm::vectrel
