// Bitmap records under Wine: GDI's own records of StretchDIBits, BitBlt
// and PatBlt, the page raster for what PDF cannot express, and the scanning
// program's road: one scanned page as one StretchDIBits.
#include "EmfBitmap.h"
#include "emf2pdf.h"

#include "testing/EngineTesting.h"
#include "core/testing/PdfTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

// info() views the bare header as a BITMAPINFO. That is enough for 24-bit pixels, which have no
// colour table for GDI to read behind the header.
struct Dib {
    BITMAPINFOHEADER header = {};
    std::vector<unsigned char> bits;
    BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(&header); }
};

// A 24-bit bottom-up DIB as scanners hand them over.
Dib gradient(int width, int height) {
    Dib d;
    d.header.biSize = sizeof d.header;
    d.header.biWidth = width;
    d.header.biHeight = height;
    d.header.biPlanes = 1;
    d.header.biBitCount = 24;
    // Rows are padded to four bytes: 8 pixels are 192 bits, so 24 bytes a row with no padding.
    size_t stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
    d.bits.assign(stride * height, 0);
    for (int y = 0; y < height; ++y) {
        // The bottom row is first in memory, so y = 0 goes to the last row. Both sizes must be at
        // least 2, as the colours divide by height - 1 and width - 1.
        unsigned char* row = d.bits.data() + stride * (height - 1 - y);  // y from the top
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<unsigned char>(y * 255 / (height - 1));      // blue grows down
            row[3 * x + 1] = static_cast<unsigned char>(x * 255 / (width - 1));   // green grows right
            row[3 * x + 2] = static_cast<unsigned char>(255 - y * 255 / (height - 1));  // red at the top
        }
    }
    return d;
}

// Draws one page into a PDF in the test folder, has the PDF tools check that file, and returns the
// first page's content. A document without pages fails the test and gives an empty string.
std::string onePage(const std::string& name, const std::function<void(HDC)>& draw) {
    std::string pdf = drawToPdf(name, draw);
    EXPECT_EQ(toolsRefuse(testFolder() + name), "") << name;
    std::vector<std::string> pages = pageContents(pdf);
    EXPECT_FALSE(pages.empty()) << name;
    return pages.empty() ? std::string() : pages[0];
}

TEST(EngineBitmaps, AScannedPageIsOneInlineJpegTheRightWayUp) {
    Dib scan = gradient(2000, 3000);
    std::string name = "vectrel-scan-road.pdf";
    std::string content = onePage(name, [&](HDC dc) {
        StretchDIBits(dc, 0, 0, 794, 1123, 0, 0, 2000, 3000, scan.bits.data(), scan.info(), DIB_RGB_COLORS, SRCCOPY);
    });
    // The image's unit square is placed with a negative height from y = 1123, so its top edge
    // lands on 0 and the scan stands upright. The bytes ff d8 after ID open a JPEG stream.
    EXPECT_NE(content.find("q 794 0 0 -1123 0 1123 cm\nBI\n/W 2000 /H 3000 /BPC 8 /F /DCT /CS /RGB \nID\n\xff\xd8"),
              std::string::npos)
        << content.substr(0, 120);
    // These 8 characters end the page: the first Q closes the image's own q, the second the one
    // around the page's content.
    EXPECT_EQ(content.substr(content.size() - 8), "\nEI\nQ\nQ\n");
    EXPECT_NE(content.find("\xff\xdd\x00\x04"), std::string::npos) << "made in bands on the document's threads";
    std::string path = testFolder() + name, said;
    // With -singlefile pdftoppm adds no page number, so the picture is the PDF's path with .ppm
    // behind it.
    ASSERT_EQ(runCommand("pdftoppm -r 36 -singlefile '" + path + "' '" + path + "'", &said), 0) << said;
    Picture p;
    ASSERT_TRUE(p.read(path + ".ppm"));
    const struct {
        double fx, fy;
    } spots[] = {{0.5, 0.02}, {0.5, 0.98}, {0.02, 0.5}, {0.98, 0.5}, {0.3, 0.3}, {0.7, 0.8}};
    for (const auto& s : spots) {
        // Page units are 96 to the inch and the picture has 36, so fx = 0.5 gives 397 * 36 / 96,
        // cut to column 148.
        int x = static_cast<int>(s.fx * 794 * 36 / 96), y = static_cast<int>(s.fy * 1123 * 36 / 96);
        const unsigned char* q = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
        // The same gradient worked out for the spot. At 0.5, 0.02 it is red 249, green 127 and
        // blue 5; a picture upside down would swap red and blue.
        int want[3] = {static_cast<int>(255 - s.fy * 255), static_cast<int>(s.fx * 255), static_cast<int>(s.fy * 255)};
        // The tolerance leaves room for JPEG loss and for scaling down to 36 dpi.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(q[c], want[c], 20) << "at " << s.fx << "," << s.fy << " channel " << c;
    }
}

TEST(EngineBitmaps, ScansOfTwoDocumentsAtOnceEachKeepTheirPages) {
    // Two documents open side by side, each with its own worker threads,
    // pages added in turn: every page is whole and poppler draws them all.
    Dib scan = gradient(1240, 1754);
    EngineDoc a("vectrel-scans-a.pdf"), b("vectrel-scans-b.pdf");
    const int kPages = 3;
    // Pages go to a and b in turn, so both documents have work in hand before either is closed.
    for (int i = 0; i < kPages; ++i)
        for (EngineDoc* doc : {&a, &b}) {
            HDC dc = doc->page("A4");
            ASSERT_TRUE(dc);
            StretchDIBits(dc, 0, 0, 794, 1123, 0, 0, 1240, 1754, scan.bits.data(), scan.info(), DIB_RGB_COLORS,
                          SRCCOPY);
        }
    // a is closed and checked while b is still open.
    for (EngineDoc* doc : {&a, &b}) {
        std::string pdf = doc->close();
        EXPECT_EQ(toolsRefuse(doc->unixPath), "") << doc->unixPath;
        std::vector<std::string> pages = pageContents(pdf);
        ASSERT_EQ(pages.size(), static_cast<size_t>(kPages)) << doc->unixPath;
        for (const std::string& c : pages) {
            EXPECT_NE(c.find("\xff\xdd\x00\x04"), std::string::npos);
            EXPECT_EQ(c.substr(c.size() - 8), "\nEI\nQ\nQ\n");
        }
        EXPECT_EQ(pdfinfoField(doc->unixPath, "Pages"), std::to_string(kPages));
    }
}

TEST(EngineBitmaps, RasterOperationsDecideHowABitmapIsDrawn) {
    Dib small = gradient(8, 8);
    std::string content = onePage("vectrel-bitmaps.pdf", [&](HDC dc) {
        StretchDIBits(dc, 10, 10, 8, 8, 0, 0, 8, 8, small.bits.data(), small.info(), DIB_RGB_COLORS, SRCCOPY);
        // With the null brush selected, the two PatBlt calls differ: BLACKNESS ignores the brush,
        // while PATCOPY draws with it and so leaves nothing.
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        PatBlt(dc, 100, 100, 30, 20, BLACKNESS);  // black whatever the brush
        PatBlt(dc, 100, 200, 30, 20, PATCOPY);    // the null brush: nothing
        StretchDIBits(dc, 200, 10, 16, 16, 0, 0, 8, 8, small.bits.data(), small.info(), DIB_RGB_COLORS, SRCINVERT);
    });
    // The last number is the bottom edge, 10 + 8 = 18, from which the negative height runs up to
    // 10.
    size_t raw = content.find("q 8 0 0 -8 10 18 cm\nBI\n/W 8 /H 8 /BPC 8 /CS /RGB \nID\n");
    ASSERT_NE(raw, std::string::npos) << content.substr(0, 200);
    size_t data = content.find("ID\n", raw) + 3;
    // 8 * 8 pixels of 3 bytes are 192 bytes, so the end of the image must follow exactly there.
    // Searching from data keeps earlier images out of it.
    EXPECT_EQ(content.find("\nEI\nQ\n", data), data + 192) << "8 by 8 pixels, raw";
    EXPECT_NE(content.find("0 g\n100 100 30 20 re\nf*\n"), std::string::npos);
    EXPECT_EQ(content.find("100 200 30 20 re"), std::string::npos);
    // The width is 16 and not the source's 8, because the copy is taken from the raster in device
    // pixels. Its bottom edge is 10 + 16 = 26.
    EXPECT_NE(content.find("q 16 0 0 -16 200 26 cm\nBI\n/W 16 /H 16 /BPC 8 /F /DCT"), std::string::npos)
        << "the inverted copy from the page raster";
}

TEST(EngineBitmaps, PaletteDibsAreIndexedImageObjects) {
    // The colour table follows the header directly: 40 bytes and 256 entries of 4 bytes make 1064.
    std::vector<unsigned char> info(sizeof(BITMAPINFOHEADER) + 256 * 4, 0);
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    h->biSize = sizeof *h;
    h->biWidth = 16;
    h->biHeight = 16;
    h->biPlanes = 1;
    h->biBitCount = 8;
    h->biClrUsed = 256;
    // Blue is the first byte of an entry, so colour i is blue of strength i with no green or red.
    for (int i = 0; i < 256; ++i) info[sizeof *h + 4 * i] = static_cast<unsigned char>(i);
    // 16 by 16 pixels of one byte; a row of 16 needs no padding, and each colour index occurs
    // once.
    std::vector<unsigned char> bits(256);
    for (int i = 0; i < 256; ++i) bits[i] = static_cast<unsigned char>(i);
    std::string pdf = drawToPdf("vectrel-indexed-image.pdf", [&](HDC dc) {
        StretchDIBits(dc, 10, 10, 64, 64, 0, 0, 16, 16, bits.data(), reinterpret_cast<BITMAPINFO*>(info.data()),
                      DIB_RGB_COLORS, SRCCOPY);
    });
    EXPECT_EQ(toolsRefuse(testFolder() + "vectrel-indexed-image.pdf"), "");
    // 255 is the highest index, that of the last of the 256 colours.
    EXPECT_NE(pdf.find("/ColorSpace [/Indexed /DeviceRGB 255 "), std::string::npos);
    std::string said;
    // pdfimages lists the colour kind of the images it finds, so this checks the finished file as
    // another program reads it.
    runCommand("pdfimages -list '" + testFolder() + "vectrel-indexed-image.pdf'", &said);
    EXPECT_NE(said.find("index"), std::string::npos) << said;
}

}  // namespace

}  // namespace qm::vectrel
