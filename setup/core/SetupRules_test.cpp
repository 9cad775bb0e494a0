// The copier's time and size rules, the copied-files list, the boot-time
// rename list, the log line, and the spooler steps' choices.
#include "SetupRules.h"

#include <gtest/gtest.h>

namespace {

// The tests keep their own tick count, because the one in the rules is local to its source file.
const std::uint64_t kSecond = 10000000ULL;

// The source lies at second 1000, which leaves room for a destination 5 seconds older without
// going below zero. That case matters because the times are unsigned: a plain difference would
// wrap and look newer. The cases at 2 seconds and one tick beyond pin the limit itself.
TEST(CopyRules, OnlyADestinationMoreThanTwoSecondsNewerAsks) {
    FileStamp src{1000 * kSecond, 10};
    struct Case {
        std::int64_t offset;
        bool newer;
    } cases[] = {{-5 * (std::int64_t)kSecond, false}, {0, false}, {1 * (std::int64_t)kSecond, false},
                 {2 * (std::int64_t)kSecond, false}, {2 * (std::int64_t)kSecond + 1, true},
                 {3 * (std::int64_t)kSecond, true}};
    for (const Case& c : cases) {
        FileStamp dst{src.writeTime + c.offset, 10};
        EXPECT_EQ(destinationIsNewer(src, dst), c.newer) << c.offset;
    }
}

// The first destination is 9999899 ticks later yet in the same second, so it matches. The second
// is 9999900 ticks later, still less than a second, but the second has changed, so it does not.
TEST(CopyRules, IdenticalMeansSameSecondAndSize) {
    FileStamp src{1000 * kSecond + 100, 10};
    EXPECT_TRUE(stampsIdentical(src, {1000 * kSecond + 9999999, 10}));
    EXPECT_FALSE(stampsIdentical(src, {1001 * kSecond, 10}));
    EXPECT_FALSE(stampsIdentical(src, {1000 * kSecond + 100, 11}));
}

TEST(CopyRules, TheCopiedListRoundTripsAndSkipsEmptyLines) {
    std::vector<std::string> paths = {"C:\\a\\one.dll", "C:\\b\\two.exe"};
    EXPECT_EQ(formatCopiedList(paths), "C:\\a\\one.dll\nC:\\b\\two.exe\n");
    EXPECT_EQ(parseCopiedList(formatCopiedList(paths)), paths);
    // Covers CR LF and plain line ends, blank lines of both kinds and a last line with no line
    // end.
    EXPECT_EQ(parseCopiedList("x\r\n\r\n\ny\r\nz"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(parseCopiedList(std::string(300, 'q') + "\n")[0].size(), 259u);
    EXPECT_TRUE(parseCopiedList("").empty());
}

// The four texts take the different paths in turn: an empty file, a file without the section, a
// section with an older line and others after it, and a section name that ends the file without a
// line end.
TEST(CopyRules, TheRenameLineGoesFirstIntoItsSection) {
    EXPECT_EQ(addRenameLine("", "C:\\d.dll", "C:\\t1"), "[Rename]\r\nC:\\d.dll=C:\\t1\r\n");
    EXPECT_EQ(addRenameLine("[Other]\r\na=b\r\n", "D", "T"), "[Other]\r\na=b\r\n[Rename]\r\nD=T\r\n");
    EXPECT_EQ(addRenameLine("[Rename]\r\nold=x\r\n[More]\r\n", "D", "T"), "[Rename]\r\nD=T\r\nold=x\r\n[More]\r\n");
    EXPECT_EQ(addRenameLine("[Rename]", "D", "T"), "[Rename]\r\nD=T\r\n");
}

TEST(LogRules, LinesCarryTheStampLevelAndAtMost2000Characters) {
    LogTime t{3, 7, 2026, 9, 5, 1};
    EXPECT_EQ(formatLogLine(t, 0, "Error: x"), "03/07/2026-09:05:01,0, Error: x\n");
    // The text's own line end is kept and another is added, which leaves an empty line in the log.
    EXPECT_EQ(formatLogLine(t, -1, "m\n"), "03/07/2026-09:05:01,-1, m\n\n");
    std::string line = formatLogLine(t, 1, std::string(3000, 'a'));
    // Of 3000 characters 2000 remain; the prefix and the 1 for the line end are counted apart from
    // them.
    EXPECT_EQ(line.size(), std::string("03/07/2026-09:05:01,1, ").size() + 2000 + 1);
    EXPECT_TRUE(logLevelKept(-1));
    EXPECT_TRUE(logLevelKept(2));
    EXPECT_FALSE(logLevelKept(3));
    EXPECT_FALSE(logLevelKept(7));
}

// Both sides of each range are tried: 49 and 50, 59 and 60, 499 and 500, 599 and 600.
TEST(SpoolerRules, PaperFollowsTheCountry) {
    struct Case {
        int country;
        bool a4;
    } cases[] = {{1, false}, {2, false}, {49, true}, {50, false}, {52, false}, {59, false}, {60, true},
                 {44, true}, {499, true}, {500, false}, {599, false}, {600, true}, {33, true}};
    for (const Case& c : cases) EXPECT_EQ(paperIsA4(true, c.country), c.a4) << c.country;
    // Country 49 gives A4 when it is known, so Letter here can only come from the first argument.
    EXPECT_FALSE(paperIsA4(false, 49));
}

TEST(SpoolerRules, GenerationFlagsByVersion) {
    // As a known version 5.1 would give 128; the 1 shows that the numbers are ignored when the
    // version is unknown.
    EXPECT_EQ(systemGenerationFlags(false, 2, 5, 1), 1u);
    EXPECT_EQ(systemGenerationFlags(true, 1, 4, 0), 2u);
    EXPECT_EQ(systemGenerationFlags(true, 1, 4, 10), 4u);
    EXPECT_EQ(systemGenerationFlags(true, 1, 4, 90), 8u);
    EXPECT_EQ(systemGenerationFlags(true, 2, 3, 51), 16u);
    EXPECT_EQ(systemGenerationFlags(true, 2, 4, 0), 32u);
    EXPECT_EQ(systemGenerationFlags(true, 2, 5, 0), 64u);
    EXPECT_EQ(systemGenerationFlags(true, 2, 5, 1), 128u);
    EXPECT_EQ(systemGenerationFlags(true, 2, 5, 2), 256u);
    // NT 6 has no bit of its own, so code that must recognise it needs the major version, as
    // chooseDriverSets does.
    EXPECT_EQ(systemGenerationFlags(true, 2, 6, 1), 0u);
}

TEST(SpoolerRules, TheMachineEnvironmentFromTheDriverDirectory) {
    EXPECT_EQ(machineEnvironment("C:\\windows\\system32\\spool\\drivers\\x64", false), "Windows x64");
    EXPECT_EQ(machineEnvironment("C:\\WINDOWS\\spool\\drivers\\X64", false), "Windows x64");
    EXPECT_EQ(machineEnvironment("C:\\windows\\system32\\spool\\drivers\\w32x86", false), "Windows NT x86");
    EXPECT_EQ(machineEnvironment("C:\\WINDOWS\\SYSTEM", true), "Windows 4.0");
}

// Starts from a 32-bit NT 5.1 system with all directories known and changes one thing at a time.
// Unshared, it gets its own set only: 5 is above 4, and 128 has neither bit 16 nor bit 32.
TEST(SpoolerRules, DriverSetsByPlatformAndSharing) {
    DriverSetInputs xp;
    xp.generationFlags = 128;
    xp.majorVersion = 5;
    xp.dir9x = xp.dirNtX86 = xp.dirX64 = true;
    DriverSetChoice c = chooseDriverSets(xp);
    EXPECT_TRUE(c.win2000);
    EXPECT_FALSE(c.x64 || c.nt4 || c.win9x);

    // Sharing adds the sets for the other systems, and the next step shows that it cannot add one
    // whose directory is unknown.
    xp.shared = true;
    c = chooseDriverSets(xp);
    EXPECT_TRUE(c.win2000 && c.x64 && c.nt4 && c.win9x);
    // Shared, but the spooler knows no 9x or x64 directory.
    xp.dir9x = xp.dirX64 = false;
    c = chooseDriverSets(xp);
    EXPECT_TRUE(c.win2000 && c.nt4);
    EXPECT_FALSE(c.x64 || c.win9x);

    // Major version 6 would pass the test for the win2000 set, and its directory is known;
    // windows64 alone keeps it off.
    DriverSetInputs x64;
    x64.windows64 = true;
    x64.majorVersion = 6;
    x64.dirNtX86 = x64.dirX64 = true;
    c = chooseDriverSets(x64);
    EXPECT_TRUE(c.x64);
    EXPECT_FALSE(c.win2000 || c.nt4 || c.win9x);

    // The win2000 set stays off because 4 is not above 4, even though the directory it needs is
    // there.
    DriverSetInputs nt4;
    nt4.generationFlags = 32;
    nt4.majorVersion = 4;
    nt4.dirNtX86 = true;
    c = chooseDriverSets(nt4);
    EXPECT_TRUE(c.nt4);
    EXPECT_FALSE(c.win2000 || c.x64 || c.win9x);

    // Bit 8 is outside 16 and 32, so a 9x system with major version 4 is not taken for NT 4.
    DriverSetInputs me;
    me.windows9x = true;
    me.generationFlags = 8;
    me.majorVersion = 4;
    me.dir9x = true;
    c = chooseDriverSets(me);
    EXPECT_TRUE(c.win9x);
    EXPECT_FALSE(c.win2000 || c.x64 || c.nt4);
}

TEST(SpoolerRules, DependentFilesBecomeANulSeparatedList) {
    // The length is given because a plain literal would end at its first NUL: 5 characters, a NUL,
    // 5 more and two NULs make 13.
    EXPECT_EQ(dependentFilesText("a.dll,b.ini"), std::string("a.dll\0b.ini\0\0", 13));
    EXPECT_EQ(dependentFilesText(""), std::string("\0\0", 2));
    EXPECT_EQ(splitFileList("a.dll,,b.ini,"), (std::vector<std::string>{"a.dll", "b.ini"}));
    EXPECT_TRUE(splitFileList("").empty());
}

// This rule is looser than the one for the ini flags: "2" and "yes" leave a printer's add-in on,
// but read as off in section "init".
TEST(SpoolerRules, TheOfficeFlagOfAPrinterIsOffOnlyForZero) {
    for (const char* on : {"1", "2", "-1", "yes", "", "1x", " 7 "}) EXPECT_TRUE(officeAddinOn(on)) << on;
    // Leading blanks, a sign and repeated zeros do not hide a zero.
    for (const char* off : {"0", "00", " 0", "-0"}) EXPECT_FALSE(officeAddinOn(off)) << off;
}

}  // namespace
