// Bounded random testing of the record replay under Wine: random records
// after a valid header are played through the engine (GDI's reference replays
// included). Nothing may crash or hang, and every file must still be a whole
// PDF. QM_REPLAY_FUZZ_FILES sets how many metafiles (default 2000, the same
// seeds on every run and machine), QM_REPLAY_FUZZ_SEED the first seed
// (default 1); a failure names the seed that made it.
#include "EmfFuncs.h"
#include "emf2pdf.h"

#include "Handles.h"
#include "testing/EngineTesting.h"
#include "core/testing/PdfTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qm::vectrel {

namespace {

// One generator makes every choice, so a seed fixes the whole run of records; adding or dropping a
// single below() call changes all that the seed makes after it.
class RecordMaker {
public:
    explicit RecordMaker(uint32_t seed) : rng_(seed) {}

    // The standard fixes the numbers mt19937 gives but not those of its distributions, so a plain
    // remainder keeps a seed's records the same with another library. For n of 0 it returns 0 and
    // draws nothing.
    uint32_t below(uint32_t n) { return n ? rng_() % n : 0; }

    // Mostly values records carry: small counts and indexes, coordinates,
    // colours, flags and floats; now and then anything at all.
    uint32_t field() {
        // Cases 0 to 4 come up once in ten each and the default takes the other half, with values
        // from -1000 to 2999.
        switch (below(10)) {
        case 0:
            return rng_();
        case 1:
            return below(24);
        case 2:
            return 0x80000000u | below(20);  // a stock object
        case 3:
            // Gives -4.0 to 3.98 in steps of 0.02: a draw of 250 becomes 50 / 50 = 1.0.
            return floatBits(static_cast<float>(static_cast<int>(below(400)) - 200) / 50.0f);
        case 4:
            return below(0x1000000);
        default:
            return static_cast<uint32_t>(static_cast<int32_t>(below(4000)) - 1000);
        }
    }

    // Eight times in ten this picks a row of recordRows(), which ends at a null name; otherwise
    // any number from 0 to 129, in the table or not. An end record picked from the table would
    // stop the playback early, so it and the header become a rectangle.
    uint32_t type() {
        if (below(10) < 8) {
            int rows = 0;
            for (const RecordRow* f = recordRows(); f->name; ++f) ++rows;
            uint32_t t = recordRows()[below(static_cast<uint32_t>(rows))].type;
            return t == EMR_HEADER || t == EMR_EOF ? EMR_RECTANGLE : t;
        }
        return below(130);
    }

    // Records whose structure holds, with random values: fonts in the test
    // faces, text of several scripts, DIBs of every bit count, regions.
    std::vector<unsigned char> structured() {
        std::vector<unsigned char> r;
        auto put = [&r](uint32_t v) {
            for (int i = 0; i < 4; ++i) r.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        // Pads to four bytes, then writes the length into bytes 4 to 7. Each case that ends here
        // must therefore put a zero as its second word to hold the place.
        auto finish = [&r]() {
            while (r.size() % 4) r.push_back(0);
            uint32_t n = static_cast<uint32_t>(r.size());
            for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<unsigned char>(n >> (8 * i));
            return r;
        };
        switch (below(5)) {
        case 0: {  // ExtCreateFontIndirectW
            static const char* const kFaces[] = {"Arial", "Times New Roman", "Courier New", "Symbol", "Nothing"};
            put(EMR_EXTCREATEFONTINDIRECTW);
            put(0);
            // Fonts and the brush below share the indexes 0 to 7, so a record can name a slot that
            // is already taken. Index 0 is the metafile's own place in its handle table.
            put(below(8));
            put(static_cast<uint32_t>(-static_cast<int>(4 + below(60))));
            put(0);
            // Tenths of a degree; three fonts in four are not rotated.
            put(below(4) ? 0 : below(3600));
            put(0);
            put(below(2) ? 400 : 700);
            // The lowest byte is italic and the next one underline, so 0x100 underlines.
            put(below(2) | (below(4) == 0 ? 0x100 : 0));
            put(0);
            const char* face = kFaces[below(5)];
            // The name is filled up with zeros to 32 UTF-16 units, which ends the record with its
            // LOGFONTW: 12 + 92 = 104 bytes.
            for (int i = 0; i < 32; ++i) {
                char16_t c = i < static_cast<int>(std::strlen(face)) ? face[i] : 0;
                r.push_back(static_cast<unsigned char>(c));
                r.push_back(0);
            }
            return finish();
        }
        case 1: {  // ExtTextOutW with or without advances
            static const char16_t kChars[] = u"Az09 (\)éü€αΩЖ∞一@.w";
            uint32_t n = 1 + below(30);
            bool dx = below(2);
            // Keeps only the bits of ETO_OPAQUE, ETO_CLIPPED, ETO_GLYPH_INDEX and ETO_PDY.
            uint32_t options = below(3) == 0 ? field() & 0x2016 : 0;
            put(EMR_EXTTEXTOUTW);
            put(0);
            for (int i = 0; i < 4; ++i) put(field());
            put(1 + below(2));
            put(0);
            put(0);
            put(below(700));
            put(below(1000));
            put(n);
            // The text starts right after the 19 fixed words, 19 * 4 = 76 bytes.
            put(76);
            put(options);
            for (int i = 0; i < 4; ++i) put(below(800));
            // Must agree with the padding after the text: 5 characters take 10 bytes, padded to
            // 12, so the advances start at 88.
            uint32_t dxAt = 76 + ((2 * n + 3) & ~3u);
            put(dx ? dxAt : 0);
            for (uint32_t i = 0; i < n; ++i) {
                char16_t c = kChars[below(sizeof kChars / 2 - 1)];
                r.push_back(static_cast<unsigned char>(c));
                r.push_back(static_cast<unsigned char>(c >> 8));
            }
            while (r.size() % 4) r.push_back(0);
            // With ETO_PDY (0x2000) each character has an x and a y advance, so the array is twice
            // as long.
            if (dx)
                for (uint32_t i = 0; i < ((options & 0x2000) ? 2 * n : n); ++i) put(below(40));
            return finish();
        }
        case 2: {  // StretchDIBits of a small DIB
            static const int kBits[] = {1, 4, 8, 16, 24, 32};
            int bits = kBits[below(6)];
            long w = 1 + below(24), h = 1 + below(24);
            uint32_t colors = bits <= 8 ? 1u << bits : 0;
            // Rows end on four bytes: 5 pixels of 24 bits are 120 bits, which round up to 128, or
            // 16 bytes.
            uint32_t stride = ((static_cast<uint32_t>(w) * bits + 31) / 32) * 4;
            uint32_t cbBmi = 40 + 4 * colors, cbBits = stride * static_cast<uint32_t>(h);
            put(EMR_STRETCHDIBITS);
            put(0);
            for (int i = 0; i < 4; ++i) put(below(800));
            put(below(700));
            put(below(1000));
            put(below(4));
            put(below(4));
            // The source is sometimes a pixel short of the bitmap, and empty when the bitmap is
            // one pixel wide.
            put(static_cast<uint32_t>(w) - below(2));
            put(static_cast<uint32_t>(h) - below(2));
            put(80);
            put(cbBmi);
            put(80 + cbBmi);
            put(cbBits);
            put(below(3) == 0 ? 1 : 0);  // now and then DIB_PAL_COLORS
            static const uint32_t kRops[] = {0xCC0020, 0x660046, 0x42, 0xFF0062, 0xF00021, 0x8800C6};
            put(kRops[below(6)]);
            put(1 + below(300));
            put(1 + below(300));
            put(40);
            put(static_cast<uint32_t>(w));
            // A negative height marks a bitmap stored top row first.
            put(static_cast<uint32_t>(below(2) ? h : -h));
            put(1 | (static_cast<uint32_t>(bits) << 16));
            // The zeros include the count of colours used, which then means a full table of 1 <<
            // bits entries, as written below.
            for (int i = 0; i < 6; ++i) put(0);
            for (uint32_t i = 0; i < colors + cbBits / 4; ++i) put(rng_());
            return finish();
        }
        case 3: {  // FillRgn, FrameRgn or InvertRgn of up to four rectangles
            // Each of the three types comes up one time in three: 1/3, then half of the remaining
            // 2/3.
            uint32_t type = below(3) == 0 ? EMR_FILLRGN : below(2) ? EMR_FRAMERGN : EMR_INVERTRGN;
            uint32_t count = 1 + below(4);
            put(type);
            put(0);
            for (int i = 0; i < 4; ++i) put(below(800));
            put(32 + 16 * count);
            // The records differ here: InvertRgn has no brush, and only FrameRgn has a frame width
            // and height.
            if (type != EMR_INVERTRGN) put(0x80000000u | below(6));
            if (type == EMR_FRAMERGN) {
                put(1 + below(10));
                put(1 + below(10));
            }
            put(32);
            put(1);
            put(count);
            put(16 * count);
            // The bounds are random too, so they need not enclose the rectangles that follow.
            for (int i = 0; i < 4; ++i) put(below(800));
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t x = below(700), y = below(1000);
                put(x);
                put(y);
                put(x + 1 + below(100));
                put(y + 1 + below(100));
            }
            return finish();
        }
        default: {  // a hatched brush, selected
            // Six words are the whole record, so its size is written at once and finish() is not
            // needed. The style runs from 0 to 2, which brings solid and null brushes as well as
            // hatched ones.
            put(EMR_CREATEBRUSHINDIRECT);
            put(24);
            uint32_t index = below(8);
            put(index);
            put(below(3));
            put(below(0x1000000));
            put(below(7));
            return r;
        }
        }
    }

    std::vector<unsigned char> record() {
        if (below(4) == 0) return structured();
        uint32_t t = type();
        // Mostly 0 to 15 words, at times up to 79. The length is right, so the next record can be
        // found, but counts and offsets among the fields may point anywhere.
        uint32_t words = below(10) < 8 ? below(16) : below(80);
        std::vector<unsigned char> r;
        auto put = [&r](uint32_t v) {
            for (int i = 0; i < 4; ++i) r.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        put(t);
        put(8 + 4 * words);
        for (uint32_t i = 0; i < words; ++i) put(field());
        // Sets the comment's data length to 1 and its one byte, at offset 12, to 23 or 24. That
        // byte exists only with two words or more.
        if (t == EMR_GDICOMMENT && words >= 2 && below(2)) {  // a page marker
            r[8] = 1;
            r[9] = r[10] = r[11] = 0;
            r[12] = below(2) ? 23 : 24;
        }
        return r;
    }

private:
    std::mt19937 rng_;
};

// An empty value counts as unset. Text that is no number reads as 0, and with 0 files the test
// fails at its last check.
long envValue(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The file ends with its trailer and every table entry points at its object.
bool wholePdf(const std::string& pdf) {
    if (pdf.size() < 6 || pdf.compare(pdf.size() - 6, 6, "%%EOF\n") != 0) return false;
    std::vector<long long> offsets = xrefOffsets(pdf);
    // Entry 0 is no object, so this asks for at least three.
    if (offsets.size() < 4) return false;
    for (size_t n = 1; n < offsets.size(); ++n) {
        if (offsets[n] < 0) continue;
        std::string head = std::to_string(n) + " 0 obj";
        if (pdf.compare(static_cast<size_t>(offsets[n]), head.size(), head) != 0) return false;
    }
    return true;
}

TEST(ReplayFuzz, RandomRecordsAfterAValidHeader) {
    const long files = envValue("QM_REPLAY_FUZZ_FILES", 2000);
    const uint32_t firstSeed = static_cast<uint32_t>(envValue("QM_REPLAY_FUZZ_SEED", 1));
    long runs = 0, records = 0, checked = 0;
    for (uint32_t seed = firstSeed; runs < files; ++seed, ++runs) {
        if (std::getenv("QM_REPLAY_FUZZ_TRACE")) std::fprintf(stderr, "seed %u\n", seed);
        // A new maker for each file means a seed does not depend on those before it: setting the
        // first seed to a failing one and the file count to 1 makes that file again.
        RecordMaker maker(seed);
        EmfBuilder b(static_cast<uint16_t>(maker.below(24)));
        uint32_t n = 1 + maker.below(60);
        for (uint32_t i = 0; i < n; ++i) {
            std::vector<unsigned char> r = maker.record();
            // Only the first seed's records are printed. Stepping by four is right because every
            // record is a multiple of four bytes long.
            if (std::getenv("QM_REPLAY_FUZZ_TRACE") && seed == firstSeed) {
                std::fprintf(stderr, "record");
                for (size_t k = 0; k < r.size(); k += 4) std::fprintf(stderr, " %08x", emrU32(r.data(), k));
                std::fprintf(stderr, "\n");
            }
            b.addRaw(r);
        }
        records += n;
        ScopedEnhMetaFile mf(b.metafile());
        ASSERT_TRUE(mf) << "seed " << seed;
        std::string pdf = replayToPdf(mf.get(), "vectrel-replay-fuzz.pdf");
        ASSERT_TRUE(wholePdf(pdf)) << "seed " << seed;
        // Seeds that 50 divides go through qpdf, 40 of the default 2000; a short run may hold
        // none.
        if (seed % 50 == 0) {
            ++checked;
            std::string said;
            ASSERT_EQ(runCommand("qpdf --check '" + testFolder() + "vectrel-replay-fuzz.pdf'", &said), 0)
                << "seed " << seed << ": " << said;
        }
    }
    std::printf("replay fuzz: %ld metafiles, %ld records, %ld checked by qpdf, seeds %u..%u\n", runs, records, checked,
                firstSeed, firstSeed + static_cast<uint32_t>(runs) - 1);
    EXPECT_GT(runs, 0);
}

}  // namespace

}  // namespace qm::vectrel
