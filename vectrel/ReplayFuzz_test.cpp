// Bounded random testing of the record replay under Wine: random records
// after a valid header are played through the engine (GDI's reference replays
// included). Nothing may crash or hang, and every file must still be a whole
// PDF. QM_REPLAY_FUZZ_SECONDS sets the time (default 20), QM_REPLAY_FUZZ_SEED
// the first seed (default 1); a failure names the seed that made it.
#include "EmfFuncs.h"
#include "emf2pdf.h"

#include "testing/EngineTesting.h"
#include "testing/PdfTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

class RecordMaker {
public:
    explicit RecordMaker(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return n ? rng_() % n : 0; }

    // Mostly values records carry: small counts and indexes, coordinates,
    // colours, flags and floats; now and then anything at all.
    uint32_t field() {
        switch (below(10)) {
        case 0:
            return rng_();
        case 1:
            return below(24);
        case 2:
            return 0x80000000u | below(20);  // a stock object
        case 3:
            return floatBits(static_cast<float>(static_cast<int>(below(400)) - 200) / 50.0f);
        case 4:
            return below(0x1000000);
        default:
            return static_cast<uint32_t>(static_cast<int32_t>(below(4000)) - 1000);
        }
    }

    uint32_t type() {
        if (below(10) < 8) {
            int rows = 0;
            for (const EmfFunc* f = emfFunctions(); f->name; ++f) ++rows;
            uint32_t t = emfFunctions()[below(static_cast<uint32_t>(rows))].type;
            return t == EMR_HEADER || t == EMR_EOF ? EMR_RECTANGLE : t;
        }
        return below(130);
    }

    std::vector<unsigned char> record() {
        uint32_t t = type();
        uint32_t words = below(10) < 8 ? below(16) : below(80);
        std::vector<unsigned char> r;
        auto put = [&r](uint32_t v) {
            for (int i = 0; i < 4; ++i) r.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        put(t);
        put(8 + 4 * words);
        for (uint32_t i = 0; i < words; ++i) put(field());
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

long envValue(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The file ends with its trailer and every table entry points at its object.
bool wholePdf(const std::string& pdf) {
    if (pdf.size() < 6 || pdf.compare(pdf.size() - 6, 6, "%%EOF\n") != 0) return false;
    std::vector<long long> offsets = xrefOffsets(pdf);
    if (offsets.size() < 4) return false;
    for (size_t n = 1; n < offsets.size(); ++n) {
        if (offsets[n] < 0) continue;
        std::string head = std::to_string(n) + " 0 obj";
        if (pdf.compare(static_cast<size_t>(offsets[n]), head.size(), head) != 0) return false;
    }
    return true;
}

TEST(ReplayFuzz, RandomRecordsAfterAValidHeader) {
    const long seconds = envValue("QM_REPLAY_FUZZ_SECONDS", 20);
    const uint32_t firstSeed = static_cast<uint32_t>(envValue("QM_REPLAY_FUZZ_SEED", 1));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long runs = 0, records = 0, checked = 0;
    for (uint32_t seed = firstSeed; std::chrono::steady_clock::now() < deadline; ++seed, ++runs) {
        if (std::getenv("QM_REPLAY_FUZZ_TRACE")) std::fprintf(stderr, "seed %u\n", seed);
        RecordMaker maker(seed);
        EmfBuilder b(static_cast<uint16_t>(maker.below(24)));
        uint32_t n = 1 + maker.below(60);
        for (uint32_t i = 0; i < n; ++i) {
            std::vector<unsigned char> r = maker.record();
            if (std::getenv("QM_REPLAY_FUZZ_TRACE") && seed == firstSeed) {
                std::fprintf(stderr, "record");
                for (size_t k = 0; k < r.size(); k += 4) std::fprintf(stderr, " %08x", emrU32(r.data(), k));
                std::fprintf(stderr, "\n");
            }
            b.addRaw(r);
        }
        records += n;
        HENHMETAFILE mf = b.metafile();
        ASSERT_NE(mf, nullptr) << "seed " << seed;
        std::string pdf = replayToPdf(mf, "vectrel-replay-fuzz.pdf");
        DeleteEnhMetaFile(mf);
        ASSERT_TRUE(wholePdf(pdf)) << "seed " << seed;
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
