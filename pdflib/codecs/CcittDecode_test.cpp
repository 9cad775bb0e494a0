/*
 * Checks ccittDecode, and the decoder beneath it, against bitmap fixtures, hand-made code streams,
 * damaged input and random bytes. Every test goes through decode, which copies the result into a
 * string and frees the buffer. Where exact pixels matter, the result is compared with
 * expectedRows, which turns a PBM into the decoder's own row layout. The fixture test also drives
 * CcittG4Decoder directly, because the filter call does not return its mode counts.
 */
#include "CcittDecode.h"

#include "Ex.h"
#include "Filters.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>

using namespace qm::pdf;

namespace {

struct Decoded {
    bool ok = false;
    std::string bytes;
};

// The buffer from ccittDecode belongs to the caller, so its bytes are copied before the free. A
// failed decode leaves bytes empty, and a thrown Ex passes straight through, which SizesAreChecked
// relies on.
Decoded decode(const CcittParams& p, const std::string& data) {
    unsigned char* out = nullptr;
    long n = 0;
    Decoded d;
    d.ok = ccittDecode(p, (const unsigned char*)data.data(), long(data.size()), &out, &n);
    if (d.ok) d.bytes.assign((const char*)out, size_t(n));
    std::free(out);
    return d;
}

// The PBM's pixels as this decoder writes them: white 1, black 0, and the
// spare bits of each row at the preset.
std::string expectedRows(const Pnm& pbm, bool blackIs1) {
    // PBM stores black as 1, so every byte gets inverted. At width 1700 a row takes 213 bytes or
    // 1704 bits, which leaves 4 spare bits and a mask of 0x0F for its last byte. blackIs1 clears
    // those spare bits and its absence sets them; the pixels are the same either way.
    std::string rows = pbm.pixels;
    size_t rowBytes = (size_t(pbm.width) + 7) / 8;
    int spare = int(rowBytes * 8) - pbm.width;
    for (size_t i = 0; i < rows.size(); ++i) {
        unsigned char c = (unsigned char)~rows[i];
        if (spare && (i % rowBytes) == rowBytes - 1) {
            unsigned char mask = (unsigned char)((1u << spare) - 1);
            c = blackIs1 ? (unsigned char)(c & ~mask) : (unsigned char)(c | mask);
        }
        rows[i] = char(c);
    }
    return rows;
}

}  // namespace

TEST(CcittDecode, LibtiffFixturesDecodeBitExactCoveringEveryMode) {
    // The counts add up over all three fixtures, since only together must they show every mode.
    int modes[9] = {};
    int extended = 0;
    for (const char* name : {"ccitt-shapes", "ccitt-wide", "ccitt-noise"}) {
        SCOPED_TRACE(name);
        Pnm pbm(std::string(name) + ".pbm");
        std::string g4 = readTestFile(std::string(name) + ".g4");
        for (bool blackIs1 : {false, true}) {
            CcittParams p;
            p.width = pbm.width;
            p.height = pbm.height;
            p.columns = pbm.width;
            p.blackIs1 = blackIs1;
            Decoded d = decode(p, g4);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.bytes.size(), pbm.pixels.size());
            EXPECT_TRUE(d.bytes == expectedRows(pbm, blackIs1)) << "blackIs1 " << blackIs1;
        }
        // The same through the decoder itself, for its mode statistics.
        std::string out(pbm.pixels.size(), '\0');
        CcittParams p;
        p.columns = pbm.width;
        // The decoder keeps a pointer to cb, and cb one to out, so both must outlive the run.
        CCITTDecodeCallbacksImpl cb(p, (const unsigned char*)g4.data(), g4.size(),
                                    (unsigned char*)&out[0], out.size());
        CcittG4Decoder decoder(&cb, pbm.width, pbm.height);
        CcittG4Decoder::Result r = decoder.run();
        // Ending on EndOfData or on the row limit both count as success; in either case the number
        // of rows must match the fixture.
        EXPECT_TRUE(r == CcittG4Decoder::EndOfData || r == CcittG4Decoder::RowsDone) << r;
        EXPECT_EQ(decoder.rowsDone(), pbm.height);
        for (int i = 0; i < 9; ++i) modes[i] += decoder.modeCounts()[i];
        extended += decoder.extendedMakeUps();
    }
    // The names follow the index order of modeCounts: vertical offsets -3 to 3, then horizontal,
    // then pass.
    const char* names[9] = {"VL3", "VL2", "VL1", "V0", "VR1", "VR2", "VR3", "horizontal", "pass"};
    for (int i = 0; i < 9; ++i) EXPECT_GT(modes[i], 0) << names[i];
    // Extended make-up codes stand for 1792 pixels or more, so at least one fixture must hold a
    // run that long.
    EXPECT_GT(extended, 0);
}

TEST(CcittDecode, RowOf1700PixelsTakes213Bytes) {
    Pnm pbm("ccitt-shapes.pbm");
    CcittParams p;
    p.columns = 1700;
    p.height = pbm.height;
    Decoded d = decode(p, readTestFile("ccitt-shapes.g4"));
    ASSERT_TRUE(d.ok);
    // (1700 + 7) / 8 is 213 in whole bytes; rounding down would give 212 and lose the last four
    // pixels.
    EXPECT_EQ(d.bytes.size(), size_t(213) * pbm.height);
}

TEST(CcittDecode, AllWhiteRowsFromVertical0Codes) {
    // One vertical-0 code per row over an all-white reference line.
    CcittParams p;  // /Columns absent: 1728
    p.height = 8;
    // The byte holds eight 1 bits, each a complete vertical-0 code, so it yields exactly the eight
    // rows asked for, at 1728 / 8 = 216 bytes each.
    Decoded d = decode(p, std::string(1, '\xFF'));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, std::string(216 * 8, '\xFF'));
}

TEST(CcittDecode, StopsAtHeightRowsAndAtTheEndOfInput) {
    Pnm pbm("ccitt-noise.pbm");
    std::string g4 = readTestFile("ccitt-noise.g4");
    size_t rowBytes = (size_t(pbm.width) + 7) / 8;
    CcittParams p;
    p.columns = pbm.width;
    p.height = 5;
    Decoded d = decode(p, g4);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, expectedRows(pbm, false).substr(0, 5 * rowBytes));

    // Input cut short: the rows decoded so far, never more than /Height.
    p.height = pbm.height;
    d = decode(p, g4.substr(0, g4.size() / 2));
    ASSERT_TRUE(d.ok);
    EXPECT_LT(d.bytes.size(), pbm.pixels.size());
    // Even when the input stops in the middle of a row, the output must be a whole number of rows.
    EXPECT_EQ(d.bytes.size() % rowBytes, 0u);

    // All ones read as endless vertical-0 codes: still only /Height rows.
    p.height = 3;
    // 1000 bytes hold 8000 such codes, far more than the three rows that may be written.
    d = decode(p, std::string(1000, '\xFF'));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes.size(), 3 * rowBytes);
}

TEST(CcittDecode, UncompressedModeAndBadCodesFail) {
    CcittParams p;
    p.height = 4;
    // 0000001111: uncompressed mode, 0000001000: another extension.
    EXPECT_FALSE(decode(p, std::string("\x03\xC0", 2)).ok);
    // The explicit length is needed because the literal contains a zero byte, at which a plain C
    // string would end.
    EXPECT_FALSE(decode(p, std::string("\x02\x00", 2)).ok);
    // Horizontal mode (001) followed by an invalid white code.
    EXPECT_FALSE(decode(p, std::string("\x20\x00\x00\x80", 4)).ok);
}

TEST(CcittDecode, SizesAreChecked) {
    CcittParams p;
    p.columns = 0;
    EXPECT_FALSE(decode(p, "x").ok);
    p.columns = 1 << 20;
    // A row of 2^20 pixels takes 2^17 bytes, so 2^30 rows would need 2^47 bytes. That product must
    // be caught as a size error, whereas zero or negative columns merely return false.
    p.height = 1 << 30;
    EXPECT_THROW(decode(p, "x"), Ex);  // past the decode limit
    p.columns = -5;
    p.height = 10;
    EXPECT_FALSE(decode(p, "x").ok);
}

TEST(CcittDecode, RandomInputStaysInsideTheBuffer) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::string data(size_t(rng() % 200), '\0');
        for (char& c : data) c = char(rng());
        CcittParams p;
        p.columns = 1 + int(rng() % 300);
        p.height = int(rng() % 40);
        Decoded d = decode(p, data);
        // Random data may decode or fail; only the size of a success is bounded. With a height of
        // 0, a success must be empty.
        if (d.ok) EXPECT_LE(d.bytes.size(), size_t(p.height) * ((p.columns + 7) / 8));
    }
}

TEST(CcittDecode, TwoThreadsDecodeAtOnce) {
    // The viewer decodes on two threads: each decode keeps its own state.
    auto work = [](const char* name, bool* same) {
        Pnm pbm(std::string(name) + ".pbm");
        std::string g4 = readTestFile(std::string(name) + ".g4");
        CcittParams p;
        p.columns = pbm.width;
        p.height = pbm.height;
        std::string expected = expectedRows(pbm, false);
        *same = true;
        // Repeating the decode gives the two threads time to overlap. After a first mismatch the
        // && skips further decoding and the result stays false.
        for (int i = 0; i < 40; ++i) *same = *same && decode(p, g4).bytes == expected;
    };
    bool a = false, b = false;
    std::thread t1(work, "ccitt-shapes", &a), t2(work, "ccitt-noise", &b);
    // Each thread writes only its own flag, and the flags are read after both joins, so they need
    // no lock.
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}
