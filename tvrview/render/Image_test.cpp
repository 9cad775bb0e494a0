// Image XObjects decoded into 24-bit pixels: the colour spaces and depths
// that are drawn, those that are not, and poppler's pdfimages as the judge of
// the pixels, on fixtures and on files that libtiff's tiff2pdf wrote.
#include "Image.h"
#include "PdfResCache.h"
#include "testing/Files.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace qm::render;

namespace {

// Writes the pixels in the notation of the expected values: six hexadecimal digits each, separated
// by a space, rows joined without a mark. Needs an image that has pixels.
std::string hexPixels(const Image& image) {
    std::string out;
    long long n = static_cast<long long>(image.pixelWidth) * image.pixelHeight;
    for (long long i = 0; i < n; ++i) {
        // Holds a space, six digits and the terminating zero, which is exactly 8.
        char three[8];
        std::snprintf(three, sizeof three, "%s%02x%02x%02x", i ? " " : "", image.pixels[3 * i],
                      image.pixels[3 * i + 1], image.pixels[3 * i + 2]);
        out += three;
    }
    return out;
}

// pdfimages' pixels of the first image of page 1, as red, green and blue
// bytes (its PBM files have 1 for black).
std::string pdfimagesPixels(const std::string& pdf, int* width, int* height) {
    char dir[] = "/tmp/qm-images-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("no temporary folder");
    std::string file = std::string(dir) + "/in.pdf";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before pdfimages opens it.
    std::ofstream(file, std::ios::binary).write(pdf.data(), std::streamsize(pdf.size()));
    std::string command = "pdfimages -f 1 -l 1 '" + file + "' '" + dir + "/img' 2>&1";
    int status = std::system(command.c_str());
    // The image arrives as either a PPM or a PBM file, so both names are tried and the one with
    // bytes is used below.
    std::string ppm = readBytes(std::string(dir) + "/img-000.ppm");
    std::string pbm = readBytes(std::string(dir) + "/img-000.pbm");
    // The folder goes before the checks, so it is removed on each return below as well.
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::string& pnm = ppm.empty() ? pbm : ppm;
    EXPECT_FALSE(pnm.empty()) << "pdfimages wrote no image";
    if (pnm.empty()) return "";
    std::istringstream s(pnm);
    std::string magic;
    s >> magic >> *width >> *height;
    // A P6 header has a largest value after the size and a P4 header has none. Left unread, it
    // would be taken for pixel bytes.
    if (magic == "P6") {
        int maxValue;
        s >> maxValue;
    }
    // Exactly one whitespace byte ends the header. Skipping more could swallow pixels, since a
    // pixel byte may itself have the value of a space or newline.
    s.get();
    std::string raw = pnm.substr(size_t(s.tellg()));
    if (magic == "P6") return raw;
    std::string rgb;
    int rowBytes = (*width + 7) / 8;
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x) {
            // PBM rows are padded to whole bytes: with 10 columns, column 9 of row 1 is in byte 1
            // * 2 + 1 = 3, shifted down by 7 - 1 = 6.
            bool black = (static_cast<unsigned char>(raw[size_t(y * rowBytes + x / 8)]) >> (7 - x % 8)) & 1;
            rgb.append(3, black ? '\0' : '\xff');
        }
    return rgb;
}

// A page drawing image object 5 as /Im; `extra` objects are 6, 7, ...
std::string imageDoc(const std::string& dict, const std::string& data, const std::vector<std::string>& extra) {
    // The order gives the object numbers that the page refers to: the content stream is 4, the
    // image 5, and `extra` follows from 6.
    std::vector<std::string> objects{streamObject("", "q 10 0 0 10 0 0 cm /Im Do Q"),
                                     streamObject("/Type /XObject /Subtype /Image " + dict, data)};
    for (const std::string& e : extra) objects.push_back(e);
    return pagesDoc({"/Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R"}, objects);
}

// Three palette entries: red, green, blue. The length 9 is given because the zero bytes would
// otherwise end the string early.
const std::string kLookup = streamObject("", std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9));

// One image and what must become of it. `dict` and `data` make object 5, and `extra` holds objects
// it refers to, such as a palette or an ICC profile.
struct ImageCase {
    const char* name;
    std::string dict;
    std::string data;
    std::vector<std::string> extra;
    // Pixels in hexadecimal, "none" for an image kept without pixels, "-"
    // for one not kept at all.
    std::string pixels;
    // False where the expected pixels rest on this decoder's own rules alone; the comparison with
    // pdfimages is then left out.
    bool judged;  // pdfimages decodes it the same way
};

// The expected pixels for ramp() with the same arguments: grey i * step for pixel i. The last
// value must stay within 255 to fit two digits; rampHex(20, 10) ends at 190, written bebebe.
std::string rampHex(int n, int step) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char v[8];
        std::snprintf(v, sizeof v, "%s%02x%02x%02x", i ? " " : "", i * step, i * step, i * step);
        s += v;
    }
    return s;
}

// One byte per pixel, each `step` above the one before, so that a pixel read from the wrong column
// or row shows up.
std::string ramp(int n, int step) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(i * step);
    return s;
}

// Runs each case as a whole page, then looks up the image that the page's resources kept and
// compares it with the expected outcome.
TEST(Images, ColourSpacesAndDepths) {
    const std::string rgb = "/BitsPerComponent 8 /Width 2 /Height 1 /ColorSpace /DeviceRGB";
    // Some values worked out: the 1-bit row b0 40 is 1011 0000 01 and six padding bits, so ten
    // columns come from two bytes. The 16-bit samples 6162, 6364 and 6566 scale to 61, 63 and 65.
    // The 2-bit byte 1b holds 0, 1, 2, 3, which /Decode [1 0] turns into ff, aa, 55, 00.
    const ImageCase cases[] = {
        {"RGB", rgb, std::string("\xff\x00\x00\x00\x80\xff", 6), {}, "ff0000 0080ff", true},
        {"grey, ten columns in every row", "/BitsPerComponent 8 /Width 10 /Height 2 /ColorSpace /DeviceGray",
         ramp(20, 10), {}, rampHex(20, 10), true},
        {"grey, one bit, rows padded to bytes", "/BitsPerComponent 1 /Width 10 /Height 2 /ColorSpace /DeviceGray",
         std::string("\xb0\x40\x4f\xc0", 4), {},
         "ffffff 000000 ffffff ffffff 000000 000000 000000 000000 000000 ffffff "
         "000000 ffffff 000000 000000 ffffff ffffff ffffff ffffff ffffff ffffff",
         true},
        {"one bit without a colour space", "/BitsPerComponent 1 /Width 3 /Height 1", "\xa0", {},
         "ffffff 000000 ffffff", false},
        {"eight bits without a colour space are RGB", "/BitsPerComponent 8 /Width 1 /Height 1", "abc", {},
         "616263", false},
        {"no depth and no colour space: RGB", "/Width 1 /Height 1", "abc", {}, "616263", false},
        {"ICCBased with /N 1", "/BitsPerComponent 8 /Width 2 /Height 1 /ColorSpace [/ICCBased 6 0 R]",
         std::string("\x00\xff", 2), {streamObject("/N 1", "x")}, "000000 ffffff", false},
        {"ICCBased with /N 3", "/BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace [/ICCBased 6 0 R]", "abc",
         {streamObject("/N 3", "x")}, "616263", false},
        {"ICCBased: the alternate wins", "/BitsPerComponent 8 /Width 2 /Height 1 /ColorSpace [/ICCBased 6 0 R]",
         std::string("\x10\x20", 2), {streamObject("/N 3 /Alternate /DeviceGray", "x")}, "101010 202020", false},
        {"ICCBased with /N 4", "/BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace [/ICCBased 6 0 R]", "abcd",
         {streamObject("/N 4", "x")}, "605f5f", false},
        {"ICCBased whose alternate is itself: by its /N",
         "/BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace 6 0 R", "abc",
         {"[/ICCBased 7 0 R]", streamObject("/N 3 /Alternate 6 0 R", "x")}, "616263", false},
        {"Indexed", "/BitsPerComponent 8 /Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 6 0 R]",
         std::string("\x02\x00\x01", 3), {kLookup}, "0000ff ff0000 00ff00", true},
        {"Indexed: beyond hival or the table is black",
         "/BitsPerComponent 8 /Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 6 0 R]",
         std::string("\x01\x02\xff", 3), {kLookup}, "00ff00 000000 000000", false},
        {"Indexed: hival past the table",
         "/BitsPerComponent 8 /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 200 6 0 R]",
         std::string("\x02\x03", 2), {kLookup}, "0000ff 000000", false},
        {"Indexed with packed indices", "/BitsPerComponent 4 /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 6 0 R]",
         "\x12", {kLookup}, "00ff00 0000ff", true},
        {"Indexed with the table in a string",
         "/BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 0 <ff0000>]", std::string(1, '\0'),
         {}, "ff0000", false},
        {"Indexed over grey", "/BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceGray 2 6 0 R]",
         std::string(1, '\0'), {kLookup}, "ffffff", false},
        {"CMYK", "/BitsPerComponent 8 /Width 1 /Height 1 /ColorSpace /DeviceCMYK", "abcd", {}, "605f5f", false},
        {"colour space through a reference", "/BitsPerComponent 8 /Width 2 /Height 1 /ColorSpace 6 0 R",
         std::string("\x05\x06", 2), {"/DeviceGray"}, "050505 060606", false},
        {"RGB with too few bytes", rgb, "abcde", {}, "none", false},
        {"RGB of 16 bits", "/BitsPerComponent 16 /Width 1 /Height 1 /ColorSpace /DeviceRGB", "abcdef", {}, "616365",
         false},
        {"a size beyond any page", "/BitsPerComponent 8 /Width 100000 /Height 100000 /ColorSpace /DeviceRGB", "abc",
         {}, "none", false},
        {"negative width", "/BitsPerComponent 8 /Width -2 /Height 1 /ColorSpace /DeviceRGB", "abcdef", {}, "none",
         false},
        {"zero width", "/BitsPerComponent 8 /Width 0 /Height 1 /ColorSpace /DeviceRGB", "abc", {}, "-", false},
        {"bytes that do not decode", rgb + " /Filter /FlateDecode", "not deflated", {}, "-", false},
        {"grey, two bits, /Decode turned round",
         "/BitsPerComponent 2 /Width 4 /Height 1 /ColorSpace /DeviceGray /Decode [1 0]", "\x1b", {},
         "ffffff aaaaaa 555555 000000", true},
        {"a stencil mask: 0 paints", "/ImageMask true /Width 4 /Height 1", "\x50", {},
         "ffffff 000000 ffffff 000000", false},
        {"a stencil mask with /Decode [1 0]: 1 paints", "/ImageMask true /Width 4 /Height 1 /Decode [1 0]", "\x50",
         {}, "000000 ffffff 000000 ffffff", false},
        {"Separation through its tint function",
         "/BitsPerComponent 8 /Width 2 /Height 1 /ColorSpace [/Separation /Spot /DeviceRGB << /FunctionType 2 "
         "/Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]",
         std::string("\x00\xff", 2), {}, "ffffff ff0000", true},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        DebugCapture debug;
        std::string doc = imageDoc(c.dict, c.data, c.extra);
        Replayer<> r(doc);
        // The page draws whatever its image is.
        std::string calls = r.run();
        // Only the first 12 characters are compared, the save and the start of the matrix, since
        // what follows depends on the image.
        EXPECT_EQ(calls.substr(0, 12), "q\ncm 10 0 0 ");
        // Whatever became of the image, its bytes went back to the document.
        EXPECT_TRUE(r.doc->streamCache.empty());
        PageRes* res = r.cache.resources.getPageRes(r.doc.page(0));
        Image* image = res->findImage("/Im");
        if (c.pixels == "-") {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        // Ends the whole test on a null image, because the lines below dereference it.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->key, "/Im");
        // Here the image is kept in the resources although its conversion failed, unlike the "-"
        // cases, where the lookup finds nothing.
        if (c.pixels == "none") {
            EXPECT_FALSE(image->hasPixels());
            continue;
        }
        ASSERT_TRUE(image->hasPixels());
        // The step is negative and counts bytes: -30 for the image of 10 columns.
        EXPECT_EQ(image->rowStep, -3 * image->pixelWidth);
        EXPECT_EQ(hexPixels(*image), c.pixels);
        if (c.judged) {
            // The same document goes through pdfimages, which must be installed for this part to
            // pass.
            int w = 0, h = 0;
            std::string theirs = pdfimagesPixels(doc, &w, &h);
            EXPECT_EQ(w, image->pixelWidth);
            EXPECT_EQ(h, image->pixelHeight);
            EXPECT_EQ(theirs, std::string(reinterpret_cast<char*>(image->pixels), theirs.size()));
        }
    }
}

// Three by two pixels need 6 index bytes and the image has 2. Unlike the RGB image with too few
// bytes, which is kept without pixels, this one stops the page with an exception.
TEST(Images, AShortEightBitIndexedImageFailsThePage) {
    Replayer<> r(imageDoc("/BitsPerComponent 8 /Width 3 /Height 2 /ColorSpace [/Indexed /DeviceRGB 2 6 0 R]",
                          std::string("\x01\x02", 2), {kLookup}));
    // 275 is the number that the throw in Image.cpp passes to Ex as a literal, so the two must be
    // changed together.
    expectEx([&] { r.run(); }, "invalid buflen", 275);
    // The bytes of the image and of its table went back to the document.
    EXPECT_TRUE(r.doc->streamCache.empty());
    // The failed page leaves no entry behind in the resource cache.
    EXPECT_EQ(r.cache.resources.size(), 0);
}

// Checks whole files against pdfimages, with no expected pixels written down here, so the two
// decoders must agree byte for byte.
TEST(Images, FilesOfAnotherProducerDecodeAsPdfimagesDecodesThem) {
    std::vector<std::string> files = filesIn(sourcePath("tvrview/render/testdata"), "images-", ".pdf");
    // A fixed count keeps the test from passing on an empty or incomplete folder; it changes when
    // a matching file is added.
    ASSERT_EQ(files.size(), 4u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::string bytes = readBytes(file);
        Replayer<> r(bytes);
        r.run();
        PageRes* res = r.cache.resources.getPageRes(r.doc.page(0));
        // With exactly one image on the page, begin() below is the same one that pdfimages writes
        // first.
        ASSERT_EQ(res->images.size(), 1u);
        Image* image = res->images.begin()->second.get();
        ASSERT_TRUE(image->hasPixels());
        int w = 0, h = 0;
        std::string theirs = pdfimagesPixels(bytes, &w, &h);
        ASSERT_EQ(w, image->pixelWidth);
        ASSERT_EQ(h, image->pixelHeight);
        // Has to hold before the comparison, which reads theirs.size() bytes from pixels.
        ASSERT_EQ(theirs.size(), size_t(w) * h * 3);
        EXPECT_EQ(theirs, std::string(reinterpret_cast<char*>(image->pixels), theirs.size()));
    }
}

}  // namespace
