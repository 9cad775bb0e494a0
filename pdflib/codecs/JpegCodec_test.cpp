/*
 * Checks dctDecode against reference pixels and on damaged input. Decodes go through dct, which
 * copies the malloc'd result into a string and frees it, while recordDebug collects the messages
 * the failure test looks for. The sink and gLastDebug are global, so that test clears the text
 * first and unhooks the sink last.
 */
#include "DebugOutput.h"
#include "JpegCodec.h"

#include "Filters.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace qm::pdf;

namespace {

struct Result {
    bool ok = false;
    std::string bytes;
};

Result dct(const std::string& in) {
    unsigned char* out = nullptr;
    long n = 0;
    Result r;
    r.ok = dctDecode((const unsigned char*)in.data(), long(in.size()), &out, &n);
    if (r.ok) r.bytes.assign((const char*)out, size_t(n));
    std::free(out);
    return r;
}

// Compares only the common length, so the sizes must be checked first, or a short result would
// pass.
int maxDifference(const std::string& a, const std::string& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int((unsigned char)a[i]) - int((unsigned char)b[i])));
    return worst;
}

std::string gLastDebug;
void recordDebug(const char* text) { gLastDebug += text; }

}  // namespace

TEST(DctDecode, DecodesGreyAndColourLikeImageMagick) {
    struct Case { const char* jpeg; const char* pixels; };
    for (const Case& c : {Case{"gradient.jpg", "gradient-jpg.pgm"}, Case{"rgb.jpg", "rgb-jpg.ppm"}}) {
        Pnm expected(c.pixels);
        Result r = dct(readTestFile(c.jpeg));
        ASSERT_TRUE(r.ok) << c.jpeg;
        ASSERT_EQ(r.bytes.size(), expected.pixels.size()) << c.jpeg;
        // Decoders may round the transform and colour conversion differently, so samples may be
        // off by up to 2.
        EXPECT_LE(maxDifference(r.bytes, expected.pixels), 2) << c.jpeg;
    }
}

TEST(DctDecode, BrokenDataFailsWithTheMessageInTheDebugOutput) {
    setDebugSink(recordDebug);
    gLastDebug.clear();
    EXPECT_FALSE(dct("no jpeg here").ok);
    EXPECT_NE(gLastDebug.find("jpeg error occured \n"), std::string::npos);
    EXPECT_GT(gLastDebug.size(), std::string("jpeg error occured \n").size());
    // A file cut in half ends early: libjpeg pads it, the decode still ends.
    std::string jpeg = readTestFile("rgb.jpg");
    dct(jpeg.substr(0, jpeg.size() / 2));
    EXPECT_FALSE(dct(jpeg.substr(0, 20)).ok);
    setDebugSink(nullptr);
}
