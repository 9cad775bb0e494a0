// Every seed of the replay fuzz target through the fuzz entry point.
#include "testing/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzSeeds, EverySeedRunsThrough) {
    std::vector<std::string> seeds = filesIn(sourcePath("tvrview/render/testdata/fuzz-replay"), "", "");
    EXPECT_GE(seeds.size(), 8u);
    for (const std::string& seed : seeds) {
        std::string bytes = readBytes(seed);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << seed;
    }
}
