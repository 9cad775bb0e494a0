/*
 * Checks how pictures become image XObjects, from the stream dictionary and its samples to the
 * page that draws them. Each test wraps a blank one-page PDF in a PdfMem, feeds it picture files,
 * raw bytes or bitmaps in memory, and inspects the objects that come out. For the rendering test a
 * helper also registers the image as a page resource, appends its drawing operators and saves, so
 * that qpdf and poppler can judge the file from outside. Failures are checked by message and by
 * object count, because a refused picture must leave the document as it was.
 */
#include "ImageXObject.h"

#include "Ex.h"
#include "MemBuffer.h"
#include "PdfImage.h"
#include "PdfMem.h"
#include "testing/Dib.h"
#include "testing/FacadeFiles.h"
#include "testing/ImagePixels.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/Raster.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// Joins the keys in the dictionary's own order. Each name brings its own slash, so no separator is
// needed, and comparing the result checks the order as well as the presence of the keys.
std::string keysOf(const Tok* dict) {
    std::string keys;
    for (int i = 0; i < dict->keyCount(); ++i) keys += dict->keyAt(i)->toString();
    return keys;
}

std::u16string picture(const std::string& name) { return wide(testFile("pictures/" + name)); }

// A page of the picture's size in points drawing it whole, saved.
std::string pageWithImage(PdfMem& doc, ImageXObject* image) {
    // The last argument is the top edge, not the bottom one, so passing the pixel height makes the
    // picture reach from 0 up to the top of the page.
    std::string draw = image->doText("/Im0", image->pixelWidth, image->pixelHeight, 0, image->pixelHeight);
    PageDict* page = doc.pages[0];
    page->readMediaBox();
    // The resource name has to be the one written into the drawing text above, or the Do operator
    // would find no image.
    doc.addXObjectResource(image->number, page, "/Im0", nullptr);
    doc.addPageContent(page, true, MemBuffer(draw.data(), int(draw.size())));
    return savedBytes(doc);
}

std::string blankPage(int width, int height) {
    // The references rely on the position in this list: the catalog is object 1, the page tree 2
    // and the page 3.
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                        std::to_string(height) + "] /Contents [] >>"},
                   "/Root 1 0 R");
}

TEST(PictureImages, DictionariesByKindOfPicture) {
    struct Case {
        const char* file;
        const char* filter;
        int bits;
        const char* space;  // "/Indexed N" for a palette, "" for a mask
        // Only a count above 0 is checked, so both 0 and -1 leave the end of the lookup untested.
        int lookupZeros;    // black triples at the end of the lookup
        // Stands for the presence of /Decode; the values in that array are not compared.
        bool inverted;
    } cases[] = {
        {"rgb24.bmp", "/DCTDecode", 8, "/DeviceRGB", 0, false},
        // A side of exactly 10 is not above 10.
        {"narrow24.bmp", "/FlateDecode", 8, "/DeviceRGB", 0, false},
        {"pal8.bmp", "/FlateDecode", 8, "/Indexed 255", -1, false},
        // Its table lists 4 colours: 12 black entries fill it to 16.
        {"pal4.bmp", "/FlateDecode", 4, "/Indexed 15", 12, false},
        {"mono.bmp", "/FlateDecode", 1, "", 0, false},
        {"mono-white-first.bmp", "/FlateDecode", 1, "", 0, true},
        // Two colours that are not black and white stay colours.
        {"two-colours.bmp", "/FlateDecode", 1, "/Indexed 1", 0, false},
        {"photo.jpg", "/DCTDecode", 8, "/DeviceRGB", 0, false},
        {"grey.jpg", "/DCTDecode", 8, "/DeviceGray", 0, false},
        {"cmyk.jpg", "/DCTDecode", 8, "/DeviceCMYK", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string page = blankPage(10, 10);
        PdfMem doc(page.data(), int(page.size()));
        // Taken before the image is made, because the count is also the number the next object
        // gets. The image must take exactly this number, and a palette's lookup the one after it.
        int first = doc.objects.count;
        ImageXObject* image = ImageXObject::fromFile(&doc, picture(c.file).c_str());
        ASSERT_EQ(image->number, first);
        Tok* d = image->value;
        EXPECT_TRUE(d->get("/Filter")->equals(T_NAME, c.filter));
        EXPECT_EQ(d->getDictInt("/BitsPerComponent"), c.bits);
        EXPECT_EQ(d->getDictInt("/Length"), image->data.size);
        EXPECT_EQ(d->getDictInt("/Width"), image->pixelWidth);
        EXPECT_EQ(d->getDictInt("/Height"), image->pixelHeight);
        std::string space = c.space;
        if (space.empty()) {
            EXPECT_EQ(keysOf(d), std::string("/Type/Subtype/BitsPerComponent/ImageMask") + (c.inverted ? "/Decode" : "") +
                                     "/Width/Height/Length/Filter");
            EXPECT_EQ(d->get("/ColorSpace"), nullptr);
            // A mask needs no palette, so the image is the only object added.
            EXPECT_EQ(doc.objects.count, first + 1);
        } else if (space.compare(0, 8, "/Indexed") == 0) {
            Tok* cs = d->get("/ColorSpace");
            // An indexed space is an array of four: the name /Indexed, the base space, the highest
            // index and the lookup.
            ASSERT_EQ(cs->count(), 4);
            EXPECT_TRUE(cs->valueAt(1)->equals(T_NAME, "/DeviceRGB"));
            // The first 9 characters are "/Indexed " with its blank, so "/Indexed 15" leaves 15.
            EXPECT_EQ(cs->valueAt(2)->intValue, std::stoi(space.substr(9)));
            // The lookup comes right after the image.
            EXPECT_EQ(cs->valueAt(3)->intValue, first + 1);
            std::string lookup = decoded(static_cast<StreamDict*>(doc.objects.objectAt(first + 1)));
            // The array holds the highest index, not the number of colours, hence the + 1. For
            // pal4.bmp that is 16 entries of 3 bytes, 48 in all, of which the last 36 must be
            // zero.
            EXPECT_EQ(int(lookup.size()), (cs->valueAt(2)->intValue + 1) * 3);
            if (c.lookupZeros > 0) {
                EXPECT_EQ(lookup.substr(lookup.size() - size_t(c.lookupZeros) * 3),
                          std::string(size_t(c.lookupZeros) * 3, '\0'));
                // Bytes 9 to 11 are entry 3, the last of the four colours the file lists. It must
                // not be black, which proves that the filling starts no earlier than entry 4.
                EXPECT_NE(lookup.substr(9, 3), std::string(3, '\0'));
            }
        } else {
            EXPECT_TRUE(d->get("/ColorSpace")->equals(T_NAME, c.space));
            EXPECT_EQ(d->get("/Decode") != nullptr, c.inverted);
            std::string keys = keysOf(d);
            // Taking /Decode out lets one expected order serve both kinds of image. Its place
            // among the keys is therefore not checked here, unlike for masks.
            if (c.inverted) keys.replace(keys.find("/Decode"), 7, "");
            EXPECT_EQ(keys, "/Type/Subtype/BitsPerComponent/ColorSpace/Width/Height/Length/Filter");
        }
        // JPEG files go in as they are.
        if (std::string(c.file).find(".jpg") != std::string::npos)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(image->data.data), size_t(image->data.size)),
                      readTestFile(std::string("pictures/") + c.file));
    }
}

TEST(PictureImages, PixelsAndPagesAsImageMagickDecodesThePictures) {
    // testdata/pictures/make-pictures.sh keeps ImageMagick's decoding of
    // each picture: lossless images must hold exactly those pixels, and
    // poppler must show every picture close to them.
    struct Case {
        const char* file;
        double tolerance;  // how far poppler's page may be from ImageMagick's pixels
    } cases[] = {
        {"narrow24.bmp", 1}, {"pal8.bmp", 2},      {"pal4.bmp", 2}, {"mono.bmp", 1},
        {"mono-white-first.bmp", 1}, {"two-colours.bmp", 1},
        // Compressed by this library at quality 90, or decoded by poppler
        // instead of ImageMagick (CMYK through another conversion).
        {"rgb24.bmp", 3}, {"photo.jpg", 2}, {"grey.jpg", 2.5}, {"cmyk.jpg", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string name = c.file;
        // The dot before the extension becomes a dash, so rgb24.bmp is compared with
        // rgb24-bmp.ppm. This keeps pictures that differ only in their extension apart.
        Raster expected = Raster::parse(readTestFile("pictures/" + name.substr(0, name.find('.')) + "-" +
                                                     name.substr(name.find('.') + 1) + ".ppm"));
        ASSERT_GT(expected.width, 0);
        // One point per pixel: together with the 72 dpi used for rendering below, the page comes
        // out at the picture's own size and can be compared without scaling.
        std::string page = blankPage(expected.width, expected.height);
        PdfMem doc(page.data(), int(page.size()));
        ImageXObject* image = ImageXObject::fromFile(&doc, picture(name).c_str());
        EXPECT_EQ(image->pixelWidth, expected.width);
        EXPECT_EQ(image->pixelHeight, expected.height);
        std::string pixels = pixelsOf(doc, image);
        // An empty string means there are no exact pixels to compare, and then only the rendered
        // page judges the image.
        if (!pixels.empty()) EXPECT_TRUE(pixels == expected.pixels);
        std::string file = scratchFile(pageWithImage(doc, image), "picture-" + name + ".pdf");
        EXPECT_TRUE(qpdfCheckFile(file));
        std::vector<std::string> pages = renderPages(file, "", 72);
        ASSERT_EQ(pages.size(), 1u);
        Raster shown = Raster::parse(pages[0]);
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        // Poppler smooths images a little even at their own size.
        EXPECT_LT(blockDifference(shown, expected, 20), c.tolerance);
    }
}

TEST(PictureImages, DeeperPixelsBecomeRgb) {
    std::string page = blankPage(10, 10);
    struct Case {
        const char* what;
        TestDib dib;
        std::string samples;  // red, green, blue of the rows top first
    };
    TestDib five;  // 5-5-5: 0 stays 0, 31 becomes 255, v becomes 8 v + 8
    five.width = 3;
    five.height = 1;
    five.bits = 16;
    // Each pixel is a 16-bit word with its low byte first. 21 04 is 0x0421, which has a 1 in each
    // of the three 5-bit fields, so each channel becomes 8 + 8 = 16, the \x10 in the expected
    // samples.
    five.rows = {{0x00, 0x00, 0xFF, 0x7F, 0x21, 0x04}};  // 0/0/0, 31/31/31, 1/1/1
    // Pixels are stored blue, green, red and a fourth byte that must be dropped: 1, 2, 3, 99 comes
    // out as 03 02 01, and no expected sample holds 99.
    TestDib bgrx;
    bgrx.width = 2;
    bgrx.height = 2;
    bgrx.bits = 32;
    // Stored bottom-up: the second stored row is the top one.
    bgrx.rows = {{1, 2, 3, 99, 4, 5, 6, 99}, {7, 8, 9, 99, 10, 11, 12, 99}};
    TestDib topDown = bgrx;
    // A negative height marks the rows as stored top first. The same bytes must then give the same
    // rows in the opposite order from the bottom-up bitmap.
    topDown.height = -2;
    TestDib bgr;
    bgr.width = 1;
    bgr.height = 2;
    bgr.rows = {{1, 2, 3}, {4, 5, 6}};
    // The lengths are spelled out because a sample may be zero: without the 9, the first string
    // would end before its first byte.
    Case cases[] = {
        {"16 bits", five, std::string("\0\0\0\xff\xff\xff\x10\x10\x10", 9)},
        {"32 bits", bgrx, std::string("\x09\x08\x07\x0c\x0b\x0a\x03\x02\x01\x06\x05\x04", 12)},
        {"32 bits top down", topDown, std::string("\x03\x02\x01\x06\x05\x04\x09\x08\x07\x0c\x0b\x0a", 12)},
        {"24 bits", bgr, std::string("\x06\x05\x04\x03\x02\x01", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfMem doc(page.data(), int(page.size()));
        std::string bytes = c.dib.bytes();
        ImageXObject* image = ImageXObject::fromDib(&doc, bytes.data(), bytes.size());
        EXPECT_TRUE(image->value->get("/Filter")->equals(T_NAME, "/FlateDecode"));
        EXPECT_EQ(decoded(image), c.samples);
    }
    // Above 10 x 10 the samples are JPEG-compressed.
    for (auto size : {std::make_pair(640, 480), std::make_pair(11, 11), std::make_pair(11, 10)}) {
        PdfMem doc(page.data(), int(page.size()));
        std::string bytes = rgbDib(size.first, size.second).bytes();
        ImageXObject* image = ImageXObject::fromDib(&doc, bytes.data(), bytes.size());
        // Both sides must be above 10 for JPEG. All three widths are, so the height alone decides
        // here: 11 x 11 is JPEG-compressed and 11 x 10 is not.
        bool jpeg = size.second > 10;
        EXPECT_TRUE(image->value->get("/Filter")->equals(T_NAME, jpeg ? "/DCTDecode" : "/FlateDecode"))
            << size.first << " x " << size.second;
        EXPECT_TRUE(image->value->get("/ColorSpace")->equals(T_NAME, "/DeviceRGB"));
    }
}

TEST(PictureImages, DrawingKeepsTheProportions) {
    std::string page = blankPage(10, 10);
    PdfMem doc(page.data(), int(page.size()));
    std::string bytes = rgbDib(400, 300).bytes();
    ImageXObject* image = ImageXObject::fromDib(&doc, bytes.data(), bytes.size());
    struct Case {
        int width, height;
        // The first six operands of cm: width, 0, 0, height, left and bottom. The call below gives
        // the top edge as 1000, so the bottom is 1000 less the drawn height, as in 1000 - 150 =
        // 850.
        const char* drawn;
    } cases[] = {
        {200, 0, "200 0 0 150 10 850"},
        {200, 100, "133 0 0 100 10 900"},  // the height limits
        {0, 0, "200 0 0 150 10 850"},      // half the pixels
        {1000, 1000, "1000 0 0 750 10 250"},
        {0, 100, "133 0 0 100 10 900"},
    };
    // The picture is 4:3 and must fit inside the box, where 0 leaves a side free. In 200 x 100 the
    // full width would need a height of 150, so the height of 100 decides and the width is 100 *
    // 400 / 300, cut to 133. In 1000 x 1000 the width decides and the height is 750.
    for (const Case& c : cases) {
        MemBuffer out;
        image->writeDo(&out, "/Im3", c.width, c.height, 10, 1000);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), size_t(out.size)),
                  std::string("q\n") + c.drawn + " cm\n/Im3 Do\nQ\n")
            << c.width << " x " << c.height;
    }
}

TEST(PictureImages, BadPicturesEndInAClearErrorWithNothingStored) {
    // Starts from a sound 4 x 4 bitmap and lets the case spoil it before the bytes are laid out,
    // so the error can be put down to that change.
    auto dibWith = [](std::function<void(TestDib&)> change) {
        TestDib d = rgbDib(4, 4);
        change(d);
        return d.bytes();
    };
    struct Case {
        const char* what;
        std::function<void(PdfMem&)> make;
        const char* error;
    } cases[] = {
        {"cut BMP", [](PdfMem& d) { ImageXObject::fromFile(&d, picture("cut.bmp").c_str()); },
         "put dib failed: the bitmap's rows run past its end"},
        {"cut JPEG", [](PdfMem& d) { ImageXObject::fromFile(&d, picture("cut.jpg").c_str()); },
         "file not found: the JPEG file is cut short"},
        {"text", [](PdfMem& d) { ImageXObject::fromFile(&d, picture("not-a-picture.txt").c_str()); },
         "file not found: not a picture this system can read"},
        {"missing", [](PdfMem& d) { ImageXObject::fromFile(&d, u"/nonexistent/picture.bmp"); },
         "file not found: /nonexistent/picture.bmp"},
        {"JPEG without frame", [](PdfMem& d) { ImageXObject::fromBytes(&d, "\xff\xd8\xff\xda\x00\x02\xff\xd9", 8); },
         "file not found: the JPEG file has no frame before its scan"},
    };
    struct DibCase {
        const char* what;
        std::string dib;
        // Without the "put dib failed: " prefix, which the loop at the end adds for all of these.
        const char* error;
    } dibs[] = {
        {"no width", dibWith([](TestDib& d) { d.width = 0; }), "the bitmap's size is impossible: 0 x 4"},
        {"no height", dibWith([](TestDib& d) { d.height = 0; }), "the bitmap's size is impossible: 4 x 0"},
        {"too wide", dibWith([](TestDib& d) { d.width = 70000; }), "the bitmap's size is impossible: 70000 x 4"},
        {"two planes", dibWith([](TestDib& d) { d.planes = 2; }), "the bitmap has 2 planes"},
        {"short header", dibWith([](TestDib& d) { d.headerSize = 12; }), "the bitmap's header size is impossible"},
        {"rows missing", dibWith([](TestDib& d) { d.rows.pop_back(); }), "the bitmap's rows run past its end"},
        {"palette too big", dibWith([](TestDib& d) {
             // Four bits reach indexes 0 to 15, so 17 is the smallest number of colours that is
             // too many.
             d.bits = 4;
             d.coloursUsed = 17;
         }),
         "the bitmap's palette of 17 colours is more than 4 bits can index"},
        {"palette missing", dibWith([](TestDib& d) {
             // An 8-bit bitmap needs a palette. Clearing the rows keeps pixel bytes from being
             // taken for it.
             d.bits = 8;
             d.rows.clear();
         }),
         "the bitmap ends inside its palette"},
        {"odd depth", dibWith([](TestDib& d) { d.bits = 7; }), "bitmaps of 7 bits per pixel are not supported"},
        {"run-length", dibWith([](TestDib& d) {
             // The table gets all 256 entries that 8 bits can index, so that a missing palette
             // cannot be what stops this bitmap.
             d.bits = 8;
             d.compression = 1;
             d.table.assign(256, 0);
         }),
         "compressed bitmaps (compression 1) are not supported"},
        {"shorter than a header", std::string(20, '\x28'), "the bitmap is shorter than its header"},
    };
    std::string page = blankPage(10, 10);
    // Runs one case on a fresh document, so that an object left behind by one failure cannot
    // disturb the count of the next.
    auto expectError = [&](const char* what, std::function<void(PdfMem&)> make, const std::string& error) {
        SCOPED_TRACE(what);
        PdfMem doc(page.data(), int(page.size()));
        int count = doc.objects.count;
        // Stays in place when nothing is thrown, which makes the comparison below fail with a
        // readable text.
        std::string text = "no error";
        try {
            make(doc);
        } catch (const Ex& e) {
            text = e.text();
        }
        // Only the beginning has to match, so a message may go on with further detail.
        EXPECT_EQ(text.substr(0, error.size()), error);
        EXPECT_EQ(doc.objects.count, count);
    };
    for (const Case& c : cases) expectError(c.what, c.make, c.error);
    for (const DibCase& c : dibs) {
        std::string dib = c.dib;
        expectError(c.what, [&](PdfMem& d) { ImageXObject::fromDib(&d, dib.data(), dib.size()); },
                    std::string("put dib failed: ") + c.error);
    }
}

TEST(PictureImages, PosterOfTheThreeDAnnotation) {
    std::string page = blankPage(200, 200);
    PdfMem doc(page.data(), int(page.size()));
    Annot3dParams p;
    // The position does not show in the form's content checked below: the form draws from its own
    // origin, so its matrix ends in 0 0.
    p.x = 10;
    p.y = 20;
    // At the full width of 100 the 80 x 60 picture would need a height of 75, more than the 60
    // there is. At a height of 60 it keeps its own size.
    p.width = 100;
    p.height = 60;
    // The model file does not exist, yet the annotation is expected all the same; only a bad
    // poster makes the call throw.
    p.modelPath = u"/nonexistent.u3d";
    p.posterPath = picture("rgb24.bmp");
    doc.add3d(p);
    // Follows the references from the page to the picture: the first annotation, its normal
    // appearance, and that form's own XObject resources.
    Tok* a = doc.objects.getTok(doc.pages[0]->value->get("/Annots")->valueAt(0)->intValue);
    int formNumber = a->get("/AP")->get("/N")->intValue;
    Tok* images = doc.objects.getTok(formNumber)->get("/Resources")->get("/XObject");
    ASSERT_NE(images, nullptr);
    std::string name = images->keyAt(0)->toString();
    int poster = images->valueAt(0)->intValue;
    // The resource name carries the image's object number, so object 12 would be /Im3d12.
    EXPECT_EQ(name, "/Im3d" + std::to_string(poster));
    EXPECT_TRUE(doc.objects.getTok(poster)->get("/Subtype")->equals(T_NAME, "/Image"));
    // 80 x 60 pixels in a 100 x 60 box: the height limits.
    EXPECT_EQ(decoded(static_cast<StreamDict*>(doc.objects.objectAt(formNumber))),
              "q\n80 0 0 60 0 0 cm\n" + name + " Do\nQ\n");
    std::string file = scratchFile(savedBytes(doc), "poster.pdf");
    EXPECT_TRUE(qpdfCheckFile(file));
    // A poster that is no picture leaves the page without the annotation.
    PdfMem other(page.data(), int(page.size()));
    // Everything else in the parameters stays as it was in the call that worked, so the exception
    // can only come from the poster.
    p.posterPath = picture("not-a-picture.txt");
    int count = other.objects.count;
    EXPECT_THROW(other.add3d(p), Ex);
    // The failed call must leave neither a stray object nor an /Annots entry on the page.
    EXPECT_EQ(other.objects.count, count);
    EXPECT_EQ(other.pages[0]->value->get("/Annots"), nullptr);
}

}  // namespace
