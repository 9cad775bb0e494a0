/*
 * Checks the exchange with the host judge from both ends: exit statuses and joined output coming
 * back, and Wine paths in commands reaching the host's files. Files are written on one side and
 * read on the other, which shows that both see the same folder. The tests need a running judge.
 */
#include "testing/HostTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

std::string writeScratch(const std::string& name, const std::string& bytes) {
    std::string path = hostScratchFolder("hosttools") + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // host command reads them.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(HostTools, StatusAndOutputOfTheHostsShell) {
    HostRun run = runOnHost("printf 'to out '; printf 'to err' >&2; exit 3");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(run.output, "to out to err");
    EXPECT_EQ(runOnHost("true").status, 0);
    // A host program's own status, as Wine would not report it.
    EXPECT_EQ(runOnHost("sh -c 'exit 42'").status, 42);
}

TEST(HostTools, WinePathsReachTheToolsAsHostPaths) {
    std::string plain = writeScratch("plain.txt", "plain bytes");
    std::string spaced = writeScratch("with space.txt", "spaced bytes");
    // The character before ":/" is the drive letter, so this makes sure the cases below really
    // test a Wine path.
    ASSERT_EQ(plain.compare(1, 2, ":/"), 0) << plain;
    struct Case {
        std::string command, expected;
    } cases[] = {
        {"cat '" + plain + "'", "plain bytes"},
        {"cat " + plain, "plain bytes"},
        {"cat \"" + spaced + "\"", "spaced bytes"},
        // Backslashes and the Z: drive, which is the host's root.
        {"test -x 'Z:\\bin\\sh' && echo found", "found\n"},
    };
    std::string backslashed = plain;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    // Replaces the unquoted forward-slash command, so a path with backslashes and no quotes is
    // covered as well.
    cases[1].command = "cat " + backslashed;
    for (const Case& c : cases) {
        HostRun run = runOnHost(c.command);
        EXPECT_EQ(run.status, 0) << c.command << ":\n" << run.output;
        EXPECT_EQ(run.output, c.expected) << c.command;
    }
    // A host tool's file is read back by the Wine program.
    std::string made = hostScratchFolder("hosttools") + "/made.txt";
    ASSERT_EQ(runOnHost("printf made > '" + made + "'").status, 0);
    std::ifstream in(made, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, "made");
}

}  // namespace
