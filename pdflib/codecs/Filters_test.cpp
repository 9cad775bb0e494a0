/*
 * Runs stream decoders and the predictor on known inputs and compares the results as plain
 * strings. The helpers run and predict own the malloc'ed output: they copy it into a Result and
 * free it, so the tests handle no raw buffers. Encoded input comes from literals, zlib,
 * Ghostscript, image files or a PNG row filter written here. The size limit is shared by the whole
 * process, so the test that lowers it also restores it.
 */
#include "Filters.h"

#include "Ex.h"
#include "testing/OutsideTools.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace qm::pdf;

namespace {

using Decoder = bool (*)(const unsigned char*, long, unsigned char**, long*);

struct Result {
    bool ok = false;
    std::string bytes;
    bool terminated = false;
};

// out starts as null, so the free is harmless when a decoder fails without allocating. An Ex from
// the decoder passes through to the test.
Result run(Decoder f, const std::string& in) {
    unsigned char* out = nullptr;
    long n = 0;
    Result r;
    r.ok = f((const unsigned char*)in.data(), long(in.size()), &out, &n);
    if (r.ok) {
        r.bytes.assign((const char*)out, size_t(n));
        r.terminated = out[n] == 0;
    }
    std::free(out);
    return r;
}

std::string deflate(const std::string& in) {
    uLongf n = compressBound(uLong(in.size()));
    std::string out(n, '\0');
    compress2((Bytef*)&out[0], &n, (const Bytef*)in.data(), uLong(in.size()), 9);
    out.resize(n);
    return out;
}

// Restores the limit on every way out of the scope, a failed assertion or an exception included;
// otherwise later tests would run with the small one.
struct LimitGuard {
    size_t saved = maxDecodedSize();
    ~LimitGuard() { setMaxDecodedSize(saved); }
};

}  // namespace

TEST(FlateDecode, InflatesWhateverTheRatio) {
    std::string text = "stream text ";
    std::string zeros(3 << 20, '\0');  // about 1000 times smaller compressed
    for (const std::string& in : {text, zeros, std::string()}) {
        Result r = run(flateDecode, deflate(in));
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.bytes == in);
        EXPECT_TRUE(r.terminated);
    }
}

TEST(FlateDecode, TruncatedAndCorruptDataFail) {
    std::string z = deflate(std::string(5000, 'q') + "tail");
    // The last 4 bytes are the checksum, so dropping 6 also cuts into the compressed data and the
    // stream never reaches its end.
    EXPECT_FALSE(run(flateDecode, z.substr(0, z.size() - 6)).ok);
    EXPECT_FALSE(run(flateDecode, "not zlib at all").ok);
    EXPECT_FALSE(run(flateDecode, "").ok);
}

TEST(FlateDecode, DecompressionBombEndsInAClearError) {
    LimitGuard guard;
    setMaxDecodedSize(1 << 20);
    std::string z = deflate(std::string(4 << 20, 'b'));
    try {
        run(flateDecode, z);
        FAIL() << "no error";
    } catch (const Ex& e) {
        EXPECT_NE(std::string(e.text()).find("exceeds the limit of 1048576 bytes"), std::string::npos);
    }
    // Exactly at the limit is still fine.
    EXPECT_TRUE(run(flateDecode, deflate(std::string(1 << 20, 'b'))).ok);
}

// A cut group of n characters gives n - 1 bytes. For "9j" the digits are 57 - 33 = 24 and 106 - 33
// = 73, and 24 * 85^4 + 73 * 85^3 = 1297646125 has the top byte 77, 'M'. In "zz!!" each z gives
// four zero bytes and "!!" one more: nine.
TEST(Ascii85Decode, Cases) {
    struct Case { std::string in; bool ok; std::string out; };
    const Case cases[] = {
        {"87cURD]i,\"Ebo80~>", true, "Hello World!"},
        {"z~>", true, std::string(4, '\0')},
        {"zz!!~>", true, std::string(9, '\0')},
        {"9j~>", true, "M"},  // two characters of a group: one byte
        {"9jqo~>", true, "Man"},
        {"9jqo^~>", true, "Man "},
        {"9~>", true, ""},  // one character: nothing
        {"9j\n\rq\to \x7f\x0c~>", true, "Man"},  // skipped bytes
        {"~>", true, ""},
    };
    for (const Case& c : cases) {
        Result r = run(ascii85Decode, c.in);
        EXPECT_EQ(r.ok, c.ok) << c.in;
        EXPECT_EQ(r.bytes, c.out) << c.in;
    }
}

// The text must match exactly. "uuuuu" is five times the highest digit, 84, which makes 85^5 - 1 =
// 4437053124, more than four bytes hold; 'v' comes just after 'u' and is no digit. Unlike the
// hexadecimal decoder, this one insists on its end marker.
TEST(Ascii85Decode, Errors) {
    struct Case { std::string in; const char* message; };
    const Case cases[] = {
        {"9z~>", "z inside ascii85 5-tuple"},
        {"9jqo\x0b~>", "bad character in ascii85 decode"},  // vertical tab
        {"9jqo\xc8~>", "bad character in ascii85 decode"},
        {"9jv~>", "bad character in ascii85 decode"},
        {"uuuuu~>", "bad character in ascii85 decode"},  // above 2^32 - 1
        {"9jqo~x", "~ without > in ascii85 section\n"},
        {"9jqo~", "~ without > in ascii85 section\n"},
        {"9jqo", "Missing end marker inside ascii85 section"},
    };
    for (const Case& c : cases) {
        try {
            run(ascii85Decode, c.in);
            ADD_FAILURE() << "no error for " << c.in;
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), c.message) << c.in;
        }
    }
}

// White space may split a pair, and what follows ">" is ignored. A bad character fails the whole
// call even after good pairs, and so does the '~' of an ascii85 end marker.
TEST(AsciiHexDecode, Cases) {
    struct Case { std::string in; bool ok; std::string out; };
    const Case cases[] = {
        {"48656c6C6F>", true, "Hello"},
        {"4 8\n65\r\t6c\f6c6f >ignored", true, "Hello"},
        {"414>", true, "A@"},  // an odd last digit is followed by 0
        {"4142", true, "AB"},  // no end marker: the data ends with the input
        {">", true, ""},
        {"", true, ""},
        {"41g2>", false, ""},
        {"41~>", false, ""},
    };
    for (const Case& c : cases) {
        Result r = run(asciiHexDecode, c.in);
        EXPECT_EQ(r.ok, c.ok) << c.in;
        EXPECT_EQ(r.bytes, c.out) << c.in;
        if (r.ok) EXPECT_TRUE(r.terminated) << c.in;
    }
}

// 0x02 copies 2 + 1 = 3 bytes, 0xfd repeats the next byte 257 - 253 = 4 times, and the "zz" after
// 0x80 stays unread. Literals are split after a hex escape because it would take letters such as
// "abc" as further digits.
TEST(RunLengthDecode, Cases) {
    struct Case { std::string in; bool ok; std::string out; };
    const Case cases[] = {
        {std::string("\x02" "abc\xfd" "x\x80", 7), true, "abcxxxx"},
        {std::string("\x81" "y\x80" "zz", 5), true, std::string(128, 'y')},  // 129: the longest run
        {std::string("\x7f", 1) + std::string(128, 'q'), true, std::string(128, 'q')},  // no end marker
        {std::string("\x80", 1), true, ""},
        {"", true, ""},
        {std::string("\x03" "ab", 3), false, ""},  // a copy cut short
        {std::string("\xfe", 1), false, ""},    // a run without its byte
    };
    for (const Case& c : cases) {
        Result r = run(runLengthDecode, c.in);
        EXPECT_EQ(r.ok, c.ok) << c.in.size();
        EXPECT_EQ(r.bytes, c.out) << c.in.size();
    }
}

// Ghostscript's encoders write the data; our decoders must give it back.
TEST(TextFilters, GhostscriptsEncodingsDecodeToTheirInput) {
    std::mt19937 random(7);
    std::string data;
    while (data.size() < 20000) {
        // About half the pieces repeat one byte, up to 300 times and so past the 128 that a single
        // run can hold; the others are random bytes.
        size_t n = 1 + random() % 300;
        if (random() % 2) data.append(n, char(random()));
        else
            for (size_t i = 0; i < n; ++i) data += char(random());
    }
    std::string in = scratchFile(data, "plain.bin");
    struct Filter { const char* encode; Decoder decode; };
    for (const Filter& f : {Filter{"0 /RunLengthEncode", runLengthDecode}, Filter{"/ASCIIHexEncode", asciiHexDecode}}) {
        SCOPED_TRACE(f.encode);
        // The PostScript loop below writes each piece before it tests the flag from readstring, so
        // the last, short piece is written too. closefile then makes the filter write out what it
        // still holds.
        std::string out = scratchDir() + "/encoded.bin";
        // The paths as -s values, which the host side reads as paths under Wine.
        ToolRun gs = runTool("gs -q -dNOPAUSE -dBATCH -dNOSAFER -sDEVICE=nullpage -sIN='" + in + "' -sOUT='" + out +
                             "' -c \"/in IN (r) file def /out OUT (w) file " + f.encode +
                             " filter def /buf 4096 string def { in buf readstring exch out exch writestring not "
                             "{ exit } if } loop out closefile\"");
        ASSERT_EQ(gs.status, 0) << gs.output;
        std::string encoded = readBytesFrom(out);
        ASSERT_GT(encoded.size(), 0u);
        Result r = run(f.decode, encoded);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.bytes == data) << r.bytes.size() << " bytes back of " << data.size();
    }
}

namespace {

// PNG row filters applied by hand, for the decoder to undo.
std::string pngEncode(const std::string& raw, size_t rowBytes, size_t bpp, int type) {
    std::string out;
    std::string prev(rowBytes, '\0');
    for (size_t start = 0; start < raw.size(); start += rowBytes) {
        std::string row = raw.substr(start, rowBytes);
        out += char(type);
        for (size_t i = 0; i < row.size(); ++i) {
            int x = (unsigned char)row[i];
            // The left neighbour is a whole pixel back, so a colour is predicted from the same
            // colour; the first pixel has none and uses 0.
            int a = i >= bpp ? (unsigned char)row[i - bpp] : 0;
            int b = (unsigned char)prev[i];
            int c = i >= bpp ? (unsigned char)prev[i - bpp] : 0;
            int pred = 0;
            if (type == 1) pred = a;
            if (type == 2) pred = b;
            if (type == 3) pred = (a + b) / 2;
            if (type == 4) {
                // The neighbour nearest to a + b - c wins, ties going to a, then b. With a = 10, b
                // = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is taken.
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            }
            // Wraps modulo 256: 3 - 5 = -2 is stored as 0xFE.
            out += char(x - pred);
        }
        // The unfiltered row is kept, because a decoder predicts from bytes it has already
        // restored.
        prev = row;
    }
    return out;
}

Result predict(const PredictorParams& p, const std::string& in) {
    unsigned char* out = nullptr;
    long n = 0;
    Result r;
    r.ok = applyPredictor(p, (const unsigned char*)in.data(), long(in.size()), &out, &n);
    if (r.ok) r.bytes.assign((const char*)out, size_t(n));
    std::free(out);
    return r;
}

}  // namespace

TEST(Predictor, PngRowFiltersOfEveryType) {
    std::mt19937 rng(5);
    std::string raw(3 * 7 * 9, '\0');  // 9 rows, 7 pixels of 3 colours
    for (char& c : raw) c = char(rng());
    PredictorParams p;
    p.predictor = 12;  // the tag in each row decides
    p.colors = 3;
    p.columns = 7;
    for (int type = 0; type <= 4; ++type) {
        Result r = predict(p, pngEncode(raw, 21, 3, type));
        ASSERT_TRUE(r.ok) << type;
        EXPECT_TRUE(r.bytes == raw) << type;
    }
    // One complete row of 1 + 21 bytes, so the tag 5 is at fault and not the length.
    EXPECT_FALSE(predict(p, std::string(1, '\x05') + std::string(21, 'x')).ok);
}

TEST(Predictor, ImageMagickPngRowsAndLibtiffHorizontalDifferencing) {
    Pnm gradient("gradient.pgm");
    // The PNG's zlib data: Flate with /Predictor 15 /Columns 67.
    Result inflated = run(flateDecode, readTestFile("gradient-png.zlib"));
    ASSERT_TRUE(inflated.ok);
    PredictorParams png;
    png.predictor = 15;
    png.columns = gradient.width;
    Result r = predict(png, inflated.bytes);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.bytes == gradient.pixels);

    // TIFF predictor 2 over 8-bit samples, as libtiff differences them.
    std::string raw = gradient.pixels, diff = raw;
    // The first sample of a row stays as it is, the others hold the step from their left
    // neighbour: 10 13 becomes 10 3. No tag bytes are added.
    for (int y = 0; y < gradient.height; ++y)
        for (int x = gradient.width - 1; x > 0; --x)
            diff[y * gradient.width + x] = char(raw[y * gradient.width + x] - raw[y * gradient.width + x - 1]);
    PredictorParams tiff;
    tiff.predictor = 2;
    tiff.columns = gradient.width;
    r = predict(tiff, diff);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.bytes == raw);
}

TEST(Predictor, TiffSubByteAndSixteenBitSamples) {
    PredictorParams p;
    p.predictor = 2;
    p.bitsPerComponent = 4;
    p.columns = 4;
    // Samples 1 2 3 4 as differences 1 1 1 1.
    EXPECT_EQ(predict(p, "\x11\x11").bytes, "\x12\x34");
    p.bitsPerComponent = 16;
    p.columns = 2;
    // 0x01FF + 0x0002 = 0x0201: the carry must reach the high byte, which adding byte by byte
    // would lose. The explicit length keeps the zero byte in the string.
    EXPECT_EQ(predict(p, std::string("\x01\xFF\x00\x02", 4)).bytes, std::string("\x01\xFF\x02\x01", 4));
}

TEST(Predictor, NonsenseParametersFail) {
    PredictorParams p;
    p.predictor = 7;
    EXPECT_FALSE(predict(p, "abc").ok);
    // A bad value is replaced by a good one before the next is tried, so each failing call has one
    // bad parameter.
    p.predictor = 10;
    p.bitsPerComponent = 3;
    EXPECT_FALSE(predict(p, "abc").ok);
    p.bitsPerComponent = 8;
    p.columns = 0;
    EXPECT_FALSE(predict(p, "abc").ok);
    p.predictor = 1;
    p.columns = 1;
    EXPECT_EQ(predict(p, "abc").bytes, "abc");
}
