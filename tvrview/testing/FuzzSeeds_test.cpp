// Every seed of the replay fuzz target through the fuzz entry point.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A nonzero result fails the test, and a crash ends the whole test program.
TEST(FuzzSeeds, EverySeedRunsThrough) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    std::string dir = std::string(root ? root : ".") + "/tvrview/testdata/fuzz-replay";
    int seeds = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Passes over "." and "..", which readdir returns as well, and other hidden names.
            if (e->d_name[0] == '.') continue;
            std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            std::string bytes = s.str();
            EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
            ++seeds;
        }
        closedir(d);
    }
    // A missing folder leaves the count at 0, so it fails here instead of passing without a single
    // seed.
    EXPECT_GE(seeds, 8);
}
