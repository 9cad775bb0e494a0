// The encoding table against Ghostscript's reading of the same table. Built
// in the host kinds only, where Ghostscript is part of the setup: a missing
// or failing gs is a failure, not a skip.
#include "StandardEncoding.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

TEST(StandardEncoding, MatchesGhostscript) {
    FILE* pipe = popen("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -c '0 1 255 { StandardEncoding exch get = } for' 2>&1",
                       "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<std::string> names;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::string name(line);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gs failed: " << (names.empty() ? "" : names[0]);
    ASSERT_EQ(256u, names.size());
    for (int code = 0; code < 256; ++code) EXPECT_EQ(names[code], standardEncodingName(code)) << code;
}
