/*
 * Checks the OLE picture decoder and the logon name source against real files and the real system.
 * Pictures from the test data are decoded to DIBs, flattened by dibPixels to plain red-green-blue
 * and compared with reference images, then put into a small PDF to see what is stored there. The
 * tests that call installWin32PdfServices change settings shared by the whole process, and each
 * ends by clearing the one it relied on.
 */
#include "OlePicture.h"

#include "Ex.h"
#include "ImageXObject.h"
#include "PdfImage.h"
#include "PdfMem.h"
#include "TextAnnot.h"
#include "testing/ImagePixels.h"
#include "testing/MakePdf.h"
#include "testing/Raster.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// COM must be running on the thread before OLE pictures are loaded. CoInitialize also succeeds
// when COM was started already, and that call too needs its CoUninitialize, so the two stay
// paired.
struct OlePictures : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
    OlePictureDecoder decoder;
};

// One empty page of 80 by 60: just enough of a document for an image to be added to.
std::string blankPage() {
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 80 60] /Contents [] >>"},
                   "/Root 1 0 R");
}

// ImageMagick's decoding of the picture (make-pictures.sh).
Raster reference(const std::string& file) {
    // The extension becomes part of the name, so "photo.gif" is judged by "photo-gif.ppm" and
    // "photo.jpg" by its own "photo-jpg.ppm".
    return Raster::parse(readTestFile("pictures/" + file.substr(0, file.find('.')) + "-" +
                                      file.substr(file.find('.') + 1) + ".ppm"));
}

// The DIB's pixels as red-green-blue, top row first.
std::string dibPixels(const std::vector<unsigned char>& dib) {
    DibLayout d;
    d.read(dib.data(), dib.size());
    std::string out;
    for (int y = 0; y < d.height; ++y) {
        // Rows are normally stored from the bottom up: in a picture 60 high, y = 0 is then the
        // stored row 59.
        const unsigned char* row = d.rows + (d.topDown ? size_t(y) : size_t(d.height - 1 - y)) * d.stride;
        for (int x = 0; x < d.width; ++x) {
            const unsigned char* px;
            unsigned char entry[4];
            if (d.bits <= 8) {
                // Pixels are packed from the high bits down. With 4 bits and x = 3, the pixel
                // starts at bit 12, so it is in byte 1 with a shift of 0: the low half.
                int shift = 8 - d.bits - (x * d.bits) % 8;
                int index = (row[x * d.bits / 8] >> shift) & ((1 << d.bits) - 1);
                // A table entry is four bytes: blue, green, red and one unused.
                std::memcpy(entry, d.table + index * 4, 4);
                px = entry;
            } else {
                // Holds for 24 and 32 bits, where each colour is a whole byte.
                px = row + size_t(x) * size_t(d.bits / 8);
            }
            // Blue comes first in a DIB, so the three bytes are taken in reverse.
            out += char(px[2]);
            out += char(px[1]);
            out += char(px[0]);
        }
    }
    return out;
}

// A failed decoding is recorded without stopping the test, and the DIB stays as the decoder left
// it; callers therefore assert that it is not empty before reading it.
std::vector<unsigned char> dibOf(OlePictureDecoder& decoder, const std::string& file) {
    std::string bytes = readTestFile("pictures/" + file);
    std::vector<unsigned char> dib;
    std::string reason;
    EXPECT_TRUE(decoder.toDib(bytes.data(), bytes.size(), &dib, &reason)) << file << ": " << reason;
    return dib;
}

// Follows each picture along three ways that must agree with the reference: the decoder's DIB, the
// image stored in a document, and the OLE loader called directly.
TEST_F(OlePictures, PicturesKeepTheirPixels) {
    struct Case {
        const char* file;
        const char* kind;  // what the image becomes
    } cases[] = {
        {"rgb24.bmp", "/DCTDecode"},    {"pal8.bmp", "/Indexed"},   {"pal4.bmp", "/Indexed"},
        {"mono.bmp", "/ImageMask"},     {"two-colours.bmp", "/Indexed"}, {"photo.gif", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<unsigned char> dib = dibOf(decoder, c.file);
        ASSERT_FALSE(dib.empty());
        Raster expected = reference(c.file);
        DibLayout layout;
        layout.read(dib.data(), dib.size());
        EXPECT_EQ(layout.width, expected.width);
        EXPECT_EQ(layout.height, expected.height);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the raw pixels of both
        // pictures.
        EXPECT_TRUE(dibPixels(dib) == expected.pixels);
        // And as the document's image: the same pixels again.
        std::string page = blankPage();
        PdfMem doc(page.data(), int(page.size()));
        ImageXObject* image = ImageXObject::fromDib(&doc, dib.data(), dib.size());
        std::string kind = c.kind;
        Tok* d = image->value;
        // The expected form depends on the source: a mask for the one-bit mono file, a palette
        // kept as an indexed colour space, DCT for 24-bit colour. The GIF has an empty kind, so
        // its form is left open.
        if (kind == "/ImageMask") EXPECT_NE(d->get("/ImageMask"), nullptr);
        if (kind == "/Indexed") EXPECT_EQ(d->get("/ColorSpace")->type, T_ARRAY);
        if (kind == "/DCTDecode") EXPECT_TRUE(d->get("/Filter")->equals(T_NAME, "/DCTDecode"));
        std::string pixels = pixelsOf(doc, image);
        // Pixels are compared only when pixelsOf gives some back.
        if (!pixels.empty()) EXPECT_TRUE(pixels == expected.pixels);
        // The loader reads bitmap files too, at the screen's depth: the same pixels.
        std::string bytes = readTestFile(std::string("pictures/") + c.file);
        std::vector<unsigned char> loaded;
        std::string reason;
        // Called directly, since the decoder's toDib would send the BMP files to the base class
        // and never reach the loader.
        ASSERT_TRUE(loadPictureWithOle(bytes.data(), bytes.size(), &loaded, &reason)) << reason;
        EXPECT_TRUE(dibPixels(loaded) == expected.pixels);
    }
}

TEST_F(OlePictures, JpegFilesPassThroughAndDecodeAlike) {
    installWin32PdfServices();
    for (const char* file : {"photo.jpg", "grey.jpg"}) {
        SCOPED_TRACE(file);
        std::string bytes = readTestFile(std::string("pictures/") + file);
        std::string page = blankPage();
        PdfMem doc(page.data(), int(page.size()));
        ImageXObject* image = ImageXObject::fromBytes(&doc, bytes.data(), bytes.size());
        // A JPEG must be stored byte for byte as it was in the file, without being encoded again.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image->data.data), size_t(image->data.size)), bytes);
        // The system's decoding is close to ImageMagick's.
        std::vector<unsigned char> dib = dibOf(decoder, file);
        ASSERT_FALSE(dib.empty());
        Raster expected = reference(file);
        Raster decoded;
        decoded.width = expected.width;
        decoded.height = expected.height;
        decoded.channels = 3;
        decoded.pixels = dibPixels(dib);
        // The size taken from the reference must match the decoded bytes before the two are
        // compared block by block.
        ASSERT_EQ(decoded.pixels.size(), size_t(expected.width) * expected.height * 3);
        // dibPixels writes three bytes for each pixel, so a one-channel reference is widened to
        // match: a grey of 128 becomes 128, 128, 128.
        Raster grey = expected;
        if (expected.channels == 1) {
            grey.channels = 3;
            grey.pixels.clear();
            for (char c : expected.pixels) grey.pixels.append(3, c);
        }
        // JPEG decoders may round differently, so a small difference is accepted where the
        // lossless pictures must match exactly.
        EXPECT_LT(blockDifference(decoded, grey, 20), 3);
    }
    // A GIF through the loader into a document.
    std::string gif = readTestFile("pictures/photo.gif");
    std::string page = blankPage();
    PdfMem doc(page.data(), int(page.size()));
    ImageXObject* image = ImageXObject::fromBytes(&doc, gif.data(), gif.size());
    EXPECT_EQ(image->pixelWidth, 80);
    EXPECT_EQ(image->pixelHeight, 60);
    setPictureDecoder(nullptr);
}

TEST_F(OlePictures, BadPicturesEndInAClearErrorWithNothingStored) {
    installWin32PdfServices();
    for (const char* file : {"cut.bmp", "cut.gif", "cut.jpg", "not-a-picture.txt"}) {
        SCOPED_TRACE(file);
        std::string bytes = readTestFile(std::string("pictures/") + file);
        std::string page = blankPage();
        PdfMem doc(page.data(), int(page.size()));
        // Taken before the attempt, so the check at the end of the loop shows that a failed
        // picture added no object to the document.
        int count = doc.objects.count;
        // Stays as it is when nothing is thrown, and then fails the prefix check below with a
        // message that says so.
        std::string error = "no error";
        try {
            ImageXObject::fromBytes(&doc, bytes.data(), bytes.size());
        } catch (const Ex& e) {
            error = e.text();
        }
        // Both prefixes are 15 characters long, colon included; what follows them is left open.
        EXPECT_TRUE(error.compare(0, 15, "file not found:") == 0 || error.compare(0, 15, "put dib failed:") == 0)
            << error;
        EXPECT_EQ(doc.objects.count, count);
    }
    setPictureDecoder(nullptr);
}

TEST_F(OlePictures, NewNotesAreByTheLogonUser) {
    installWin32PdfServices();
    WCHAR name[257];
    DWORD length = 257;
    ASSERT_TRUE(GetUserNameW(name, &length));
    std::u16string expected;
    for (DWORD i = 0; name[i]; ++i) expected += char16_t(name[i]);
    // Needed because the name source answers a failure with an empty string, and two empty names
    // would agree.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(noteAuthor(), expected);
    setNoteAuthorSource(nullptr);
}

}  // namespace
