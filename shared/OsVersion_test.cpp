/*
 * Runs the version tests and makeGlobalName over a table of systems, with fakeSource standing in
 * for the system's call. Each row is copied into two globals that fakeSource reads, so they must
 * be set before the checks. The old source is put back at the end.
 */
#include "OsVersion.h"

#include <gtest/gtest.h>

namespace {

OsVersionInfo g_fake;
bool g_fail = false;
bool fakeSource(OsVersionInfo& out) {
    if (g_fail) return false;
    out = g_fake;
    return true;
}

struct VersionCase {
    const char* system;
    unsigned platform, major, minor;
    bool fails;
    bool is9x, isNT4, is2000OrLater;
    const char* globalName;
};

}  // namespace

TEST(OsVersion, DecisionsForEachSystem) {
    const VersionCase cases[] = {
        {"Windows 95", 1, 4, 0, false, true, false, false, "umdriver"},
        {"Windows 98", 1, 4, 10, false, true, false, false, "umdriver"},
        {"Windows ME", 1, 4, 90, false, true, false, false, "umdriver"},
        {"NT 4.0", 2, 4, 0, false, false, true, false, "umdriver"},
        {"Windows 2000", 2, 5, 0, false, false, false, true, "Global\\umdriver"},
        {"Windows XP", 2, 5, 1, false, false, false, true, "Global\\umdriver"},
        {"Windows 10", 2, 10, 0, false, false, false, true, "Global\\umdriver"},
        {"call fails", 2, 10, 0, true, false, false, false, "umdriver"},
    };
    OsVersionSource old = setOsVersionSource(fakeSource);
    for (const auto& c : cases) {
        g_fake = OsVersionInfo{c.platform, c.major, c.minor, 0};
        // The failing row still holds 10.0 in g_fake, so code that overlooked the failure would
        // answer as on Windows 10.
        g_fail = c.fails;
        EXPECT_EQ(isWindows9x(), c.is9x) << c.system;
        EXPECT_EQ(isWindowsNT4(), c.isNT4) << c.system;
        EXPECT_EQ(isWindows2000OrLater(), c.is2000OrLater) << c.system;
        EXPECT_EQ(supportsGlobalNames(), c.is2000OrLater) << c.system;
        // No row expects 99, so outputs that the call left untouched would show up.
        unsigned major = 99, minor = 99;
        EXPECT_EQ(getOsVersion(&major, &minor), c.fails ? 0u : c.platform) << c.system;
        EXPECT_EQ(major, c.fails ? 0u : c.major);
        EXPECT_EQ(minor, c.fails ? 0u : c.minor);
        std::string name;
        makeGlobalName(name, "umdriver");
        EXPECT_EQ(name, c.globalName) << c.system;
        std::u16string wide;
        makeGlobalName(wide, u"umdriver");
        EXPECT_EQ(wide.size(), name.size());
    }
    g_fail = false;
    // Without this, later tests in the same process would go on asking fakeSource.
    setOsVersionSource(old);
}
