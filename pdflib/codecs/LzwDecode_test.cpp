/*
 * Tests the decoder on fixed data, on a strip from a file and on streams made here by a small
 * encoder. encode keeps its own string table and packs codes through BitWriter, and it must change
 * code widths at exactly the points where the decoder does, or the two lose step. lzw runs a fresh
 * decoder and returns its outcome as a Result.
 */
#include "LzwDecode.h"

#include "Ex.h"
#include "Filters.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

struct Result {
    bool ok = false;
    std::string bytes;
};

Result lzw(const std::string& in, int earlyChange = 1) {
    unsigned char* out = nullptr;
    long n = 0;
    Result r;
    LzwDecode d(earlyChange);
    r.ok = d.decode((const unsigned char*)in.data(), long(in.size()), &out, &n);
    if (r.ok) r.bytes.assign((const char*)out, size_t(n));
    // On failure or a throw, decode leaves out null, so this frees a buffer only after success.
    std::free(out);
    return r;
}

// Codes written most significant bit first.
struct BitWriter {
    std::string out;
    unsigned long acc = 0;
    int bits = 0;
    void put(int code, int width) {
        acc = (acc << width) | unsigned(code);
        bits += width;
        while (bits >= 8) {
            out += char((acc >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    // Pads the last byte with zero bits. At most 7 are added, too few to be read as another code.
    std::string finish() {
        if (bits) out += char((acc << (8 - bits)) & 0xFF);
        return out;
    }
};

// A plain LZW encoder; `clearAt` is the table size at which it sends a clear
// code (0: never, to overflow the dictionary on purpose).
std::string encode(const std::string& in, int earlyChange, int clearAt = 4094) {
    BitWriter w;
    std::map<std::string, int> table;
    auto reset = [&] {
        table.clear();
        for (int c = 0; c < 256; ++c) table[std::string(1, char(c))] = c;
    };
    reset();
    int next = 258, width = 9;
    // With early change 1, next at 512 gives 512 and so 10 bits; the decoder is then at 511 and
    // switches too, as 511 + 1 is 512.
    auto widthFor = [&](int n) {
        // The decoder's table is one entry behind the encoder's.
        int v = n + earlyChange - 1;
        return v >= 2048 ? 12 : v >= 1024 ? 11 : v >= 512 ? 10 : 9;
    };
    w.put(256, 9);
    std::string cur;
    for (char ch : in) {
        std::string ext = cur + ch;
        if (table.count(ext)) {
            cur = ext;
            continue;
        }
        w.put(table[cur], width);
        table[ext] = next++;
        width = widthFor(next);
        if (clearAt && next >= clearAt) {
            w.put(256, width);
            reset();
            next = 258;
            width = 9;
        }
        cur = std::string(1, ch);
    }
    if (!cur.empty()) {
        w.put(table[cur], width);
        // The decoder adds an entry on reading this last code, so the count moves on here as well
        // to give the end code the right width.
        ++next;
        width = widthFor(next);
    }
    w.put(257, width);
    return w.finish();
}

}  // namespace

// The codes are 256, 45, 258, 258, 65, 259, 66 and 257. The first 258 arrives before its entry
// exists, so this also covers the code that equals the next free one; 259 is then three times 45.
TEST(LzwDecode, ExampleOfThePdfFormat) {
    const std::string in("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9);
    Result r = lzw(in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, "\x2D\x2D\x2D\x2D\x2D\x41\x2D\x2D\x2D\x42");
}

TEST(LzwDecode, LibtiffStripWithHorizontalDifferencing) {
    Pnm gradient("gradient.pgm");
    Result r = lzw(readTestFile("gradient-lzw2.lzw"));
    ASSERT_TRUE(r.ok);
    // The strip holds differences between neighbouring samples, so the predictor has to be undone
    // before the pixels can be compared.
    PredictorParams p;
    p.predictor = 2;
    p.columns = gradient.width;
    unsigned char* out = nullptr;
    long n = 0;
    ASSERT_TRUE(applyPredictor(p, (const unsigned char*)r.bytes.data(), long(r.bytes.size()), &out, &n));
    EXPECT_TRUE(std::string((const char*)out, size_t(n)) == gradient.pixels);
    std::free(out);
}

TEST(LzwDecode, RoundTripsWithBothEarlyChangeValues) {
    std::mt19937 rng(3);
    std::string text;
    // Stretches of 3 letters give long matches and stretches of 26 short ones; the text is long
    // enough to fill the table and force clear codes.
    for (int i = 0; i < 60000; ++i) text += char('a' + rng() % (i % 5000 < 2500 ? 3 : 26));
    for (int early : {0, 1}) {
        Result r = lzw(encode(text, early), early);
        ASSERT_TRUE(r.ok) << early;
        EXPECT_TRUE(r.bytes == text) << early;
    }
    // The widths differ, so the wrong setting cannot give the same text.
    Result wrong = lzw(encode(text, 0), 1);
    EXPECT_FALSE(wrong.ok && wrong.bytes == text);
}

TEST(LzwDecode, DictionaryOverflowWithoutClearThrows) {
    std::mt19937 rng(9);
    std::string text;
    // Random bytes rarely repeat, so nearly every code covers only a byte or two and the table
    // soon fills.
    for (int i = 0; i < 40000; ++i) text += char(rng());
    try {
        lzw(encode(text, 1, 0));
        FAIL() << "no error";
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "Exceeded maximum encoding in LZW");
    }
}

TEST(LzwDecode, MeaninglessCodesFailAndEndOfInputEnds) {
    BitWriter a;
    a.put(256, 9);
    a.put(300, 9);  // beyond the next free code
    EXPECT_FALSE(lzw(a.finish()).ok);
    BitWriter b;
    b.put(258, 9);  // a table code at the very start
    EXPECT_FALSE(lzw(b.finish()).ok);
    BitWriter c;
    c.put(65, 9);
    c.put(66, 9);  // no end code: the input's end ends the data
    Result r = lzw(c.finish());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, "AB");
}
