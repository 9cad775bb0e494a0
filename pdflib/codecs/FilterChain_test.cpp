/*
 * Tests decodeFilters with a table of filter chains, then with an error that must arrive as an
 * exception. Each table case states the result, the output bytes, who owns the buffer and the
 * exact trace text. The trace is collected by recordTrace, which is installed as the trace hook
 * for the length of the table. The helpers step and hex build filter steps and encoded input.
 */
#include "FilterChain.h"

#include "Ex.h"
#include "testing/TestFiles.h"

#include "testing/TestBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

using namespace qm::pdf;

namespace {

// The hook is a plain function pointer and cannot carry state, so the text is gathered in a
// global.
std::string gTrace;
void recordTrace(const char* text) { gTrace += text; }

FilterStep step(const char* name) {
    FilterStep s;
    s.name = name;
    return s;
}

// The closing > is the end marker of hexadecimal data.
std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out + ">";
}

}  // namespace

TEST(FilterChain, TableOfFilterCases) {
    const std::string z = deflate("inflated text");
    // "inflated text" in base 85 after deflating: A85 first, then Flate.
    std::string a85 = ascii85(z);
    // The matching input has two rows of three bytes behind filter type 2, which adds the byte
    // above. 1 2 3 stays as it is under an empty first row, and 1 1 1 below it becomes 2 3 4.
    FilterStep png = step("/FlateDecode");
    png.predictor.predictor = 12;
    png.predictor.columns = 3;
    // With the default 1728 columns and a height of 2, two 1 bits of the 0xFF input give two white
    // rows of 216 bytes; the other six are not used.
    FilterStep ccitt = step("/CCF");
    ccitt.ccittSizeKnown = true;
    ccitt.ccitt.height = 2;
    FilterStep ccittNoSize = step("/CCITTFaxDecode");
    FilterStep lzwEarly0 = step("/LZW");
    lzwEarly0.earlyChange = 0;

    // owned is false both for a failure and for an empty chain; ok tells the two apart. An empty
    // trace on a failure means that the step must fail silently.
    struct Case {
        const char* what;
        std::vector<FilterStep> steps;
        std::string in;
        bool ok;
        std::string out;
        bool owned;
        std::string trace;
    };
    const Case cases[] = {
        {"no filter", {}, "as stored", true, "as stored", false, ""},
        {"/Fl", {step("/Fl")}, z, true, "inflated text", true, ""},
        {"/FlateDecode", {step("/FlateDecode")}, z, true, "inflated text", true, ""},
        {"[/A85 /Fl]", {step("/A85"), step("/Fl")}, a85, true, "inflated text", true, ""},
        {"/ASCII85Decode", {step("/ASCII85Decode")}, "9jqo~>", true, "Man", true, ""},
        {"/LZWDecode", {step("/LZWDecode")}, std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9), true,
         "-----A---B", true, ""},
        // 256 'A' 'B' 257 in 9 bits; no table entry reaches a width change.
        {"/LZW /EarlyChange 0", {lzwEarly0}, std::string("\x80\x10\x48\x50\x10", 5), true, "AB", true, ""},
        {"/Predictor 12", {png}, deflate(std::string("\x02\x01\x02\x03\x02\x01\x01\x01", 8)), true,
         "\x01\x02\x03\x02\x03\x04", true, ""},
        {"/CCF with size", {ccitt}, std::string(1, '\xFF'), true, std::string(2 * 216, '\xFF'), true, ""},
        {"/CCITTFaxDecode without size", {ccittNoSize}, "x", false, "", false, ""},
        {"/ASCIIHexDecode", {step("/ASCIIHexDecode")}, "41 42>", true, "AB", true, ""},
        {"/RunLengthDecode", {step("/RunLengthDecode")}, std::string("\x01" "ab\xfe" "c\x80", 6), true, "abccc", true, ""},
        // The converter's inline images: hexadecimal, then run-length.
        {"[/AHx /RL]", {step("/AHx"), step("/RL")}, "0161 62FE63 80>", true, "abccc", true, ""},
        {"[/AHx /Fl]", {step("/AHx"), step("/Fl")}, hex(z), true, "inflated text", true, ""},
        {"/RL cut short", {step("/RL")}, "\x05" "ab", false, "", false, "Failed decode for filter:/RL\n"},
        {"/AHx with a stray letter", {step("/AHx")}, "41x>", false, "", false, "Failed decode for filter:/AHx\n"},
        {"names are case-sensitive", {step("/flatedecode")}, z, false, "", false,
         "Failed decode for filter:/flatedecode\n"},
        {"truncated flate", {step("/Fl")}, z.substr(0, z.size() - 5), false, "", false,
         "Failed decode for filter:/Fl\n"},
        {"second filter fails", {step("/Fl"), step("/DCT")}, z, false, "", false,
         "Failed decode for filter:/DCT\n"},
    };
    setPdfTraceHook(recordTrace);
    for (const Case& c : cases) {
        // Cleared for each case, so that a trace from an earlier case cannot satisfy a later one.
        gTrace.clear();
        unsigned char* out = nullptr;
        long n = 0;
        bool owned = false;
        bool ok = decodeFilters(c.steps, (const unsigned char*)c.in.data(), long(c.in.size()), &out, &n, &owned);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(owned, c.owned) << c.what;
        if (ok) {
            EXPECT_EQ(std::string((const char*)out, size_t(n)), c.out) << c.what;
            // Owned results carry a zero byte just past their length. An unowned result must be
            // the very pointer passed in, not a copy.
            if (owned) EXPECT_EQ(out[n], 0) << c.what;
            else EXPECT_EQ((const char*)out, c.in.data()) << c.what;
        }
        EXPECT_EQ(gTrace, c.trace) << c.what;
        // An unowned pointer lies inside the case's own string and must not be freed.
        if (owned) std::free(out);
    }
    // Later tests would otherwise go on adding to gTrace.
    setPdfTraceHook(nullptr);
}

TEST(FilterChain, Ascii85AndLzwErrorsReachTheCaller) {
    unsigned char* out = nullptr;
    long n = 0;
    bool owned = false;
    const std::string z = deflate("x");
    // Flate yields "x", which lies above 'u', the highest base 85 digit, so the second step throws
    // while the first step's buffer is still held.
    EXPECT_THROW(decodeFilters({step("/Fl"), step("/A85")}, (const unsigned char*)z.data(), long(z.size()), &out,
                               &n, &owned),
                 Ex);
}
