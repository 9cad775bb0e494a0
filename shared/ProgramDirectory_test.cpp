/*
 * Runs the directory functions against the real system and compares them with answers asked from
 * Windows directly. The program directory is kept per process, so tests that change the version or
 * the directory must make it be forgotten again, or later tests would read a stale one. Expected
 * texts are built from the machine's own driver directory, so no fixed path is assumed. The last
 * test works on real directories under the temporary folder and removes them itself.
 */
#include "ProgramDirectory.h"

#include "Handles.h"
#include "OsVersion.h"

#include "testing/VersionSeams.h"
#include <gtest/gtest.h>
#include <shlobj.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace {

// Calls the system and not getDriverDirectory, so that the expected text does not come from the
// code under test. Empty on failure.
std::string driverDirectory() {
    TCHAR buf[MAX_PATH * 2];
    DWORD needed = 0;
    if (!GetPrinterDriverDirectory(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(buf), sizeof buf, &needed))
        return std::string();
    return fromTString(buf);
}

// The version seam, and the kept directory forgotten before and after.
struct AsSystem {
    // The version must be in place before the next getter runs, because the suffix is chosen when
    // the directory is computed and then kept.
    explicit AsSystem(OsVersionSource s) : old(setOsVersionSource(s)) { setProgramDirectoryForTesting(nullptr); }
    ~AsSystem() {
        setOsVersionSource(old);
        setProgramDirectoryForTesting(nullptr);
    }
    OsVersionSource old;
};

bool isDirectory(const TString& path) {
    DWORD a = GetFileAttributes(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TString T(const std::string& s) { return toTString(s.c_str()); }

}  // namespace

TEST(ProgramDirectory, SuffixFollowsTheVersion) {
    std::string driver = driverDirectory();
    ASSERT_FALSE(driver.empty());
    struct Case {
        OsVersionSource source;
        const char* suffix;
    } cases[] = {{nullptr, "\\3\\"}, {nt4Version, "\\2\\"}, {win98Version, "\\"}};
    for (const Case& c : cases) {
        // Made anew for each row; without the forgetting, the "\3\" text of the first row would
        // come back for the other two.
        AsSystem as(c.source);
        TCHAR dir[MAX_PATH];
        ASSERT_TRUE(getProgramDirectory(dir, MAX_PATH)) << c.suffix;
        EXPECT_EQ(fromTString(dir), driver + c.suffix);
        TCHAR path[MAX_PATH];
        ASSERT_TRUE(getProgramFilePath(path, MAX_PATH, TEXT("tvrmsnd.exe")));
        EXPECT_EQ(fromTString(path), driver + c.suffix + "tvrmsnd.exe");
        TCHAR line[MAX_PATH * 2];
        ASSERT_TRUE(getViewerCommandLine(line, MAX_PATH * 2));
        EXPECT_EQ(fromTString(line),
                  "\"" + driver + c.suffix + "tvrview.exe\" -nav=\"%s\" -docname=\"%s\"");
    }
}

TEST(ProgramDirectory, DriverDirectoryOfTheNarrowCallOnWindows9x) {
    TCHAR nt[MAX_PATH], old[MAX_PATH];
    DWORD ntNeeded = 0, oldNeeded = 0;
    ASSERT_TRUE(getDriverDirectory(nullptr, nt, sizeof nt, &ntNeeded));
    {
        AsSystem as(win98Version);
        ASSERT_TRUE(getDriverDirectory(nullptr, old, sizeof old, &oldNeeded));
    }
    EXPECT_EQ(fromTString(old), fromTString(nt));
    // Reported in bytes of this build's text in both cases.
    EXPECT_EQ(oldNeeded, ntNeeded);
    // The size includes the terminator: a text of 35 characters in two-byte TCHAR needs 36 * 2 =
    // 72 bytes.
    EXPECT_EQ(ntNeeded, (lstrlen(nt) + 1) * sizeof(TCHAR));
    DWORD needed = 0;
    // Two bytes cannot hold the path, yet the failed call must still report the full size, which
    // computeProgramDirectory relies on for its first call.
    EXPECT_FALSE(getDriverDirectory(nullptr, nt, 2, &needed));
    EXPECT_EQ(needed, ntNeeded);
}

TEST(ProgramDirectory, BuffersMustHoldTheTextAndItsTerminator) {
    TCHAR dir[MAX_PATH];
    ASSERT_TRUE(getProgramDir(dir, MAX_PATH));
    int len = lstrlen(dir);
    std::vector<TCHAR> buf(static_cast<size_t>(len) + 1);
    EXPECT_TRUE(getProgramDirectory(buf.data(), len + 1));
    EXPECT_FALSE(getProgramDirectory(buf.data(), len));
    EXPECT_EQ(buf[0], 0) << "the empty text when it does not fit";
    // Three characters more than the directory leave no room for the terminator. The length passed
    // is larger than buf, which holds len + 1; this works because a refusal writes only the first
    // character.
    EXPECT_FALSE(getProgramFilePath(buf.data(), len + 3, TEXT("abc")));
    // '"' dir 'tvrview.exe" -nav="%s" -docname="%s"': 37 characters more.
    std::vector<TCHAR> line(static_cast<size_t>(len) + 38);
    EXPECT_FALSE(getViewerCommandLine(line.data(), len + 37));
    EXPECT_TRUE(getViewerCommandLine(line.data(), len + 38));
}

TEST(ProgramDirectory, KeptDirectoryCanBeReplacedForTests) {
    // The given text is used as it stands, with no suffix added, so it has to end in a backslash
    // itself.
    setProgramDirectoryForTesting(TEXT("C:\\some dir\\3\\"));
    TCHAR path[MAX_PATH];
    EXPECT_TRUE(getProgramFilePath(path, MAX_PATH, TEXT("tvrsetup.exe")));
    EXPECT_EQ(fromTString(path), "C:\\some dir\\3\\tvrsetup.exe");
    // Makes the next call compute the directory again, and leaves no made-up path behind for other
    // tests.
    setProgramDirectoryForTesting(nullptr);
    EXPECT_TRUE(getProgramFilePath(path, MAX_PATH, TEXT("tvrsetup.exe")));
    EXPECT_EQ(fromTString(path), driverDirectory() + "\\3\\tvrsetup.exe");
}

TEST(ProgramDirectory, SpecialFoldersNeedAFullPathBuffer) {
    TCHAR buf[MAX_PATH];
    // A visible character first, so that the empty text below proves the refused call cleared the
    // buffer.
    buf[0] = TEXT('x');
    EXPECT_FALSE(getSpecialFolder(CSIDL_APPDATA, buf, MAX_PATH - 1));
    EXPECT_EQ(buf[0], 0);
    EXPECT_TRUE(getSpecialFolder(CSIDL_APPDATA, buf, MAX_PATH));
    EXPECT_TRUE(isDirectory(buf)) << fromTString(buf);
    EXPECT_FALSE(getSpecialFolder(0x7777, buf, MAX_PATH)) << "no such folder";
    EXPECT_EQ(buf[0], 0);

    TCHAR docs[MAX_PATH];
    getDocumentsFolder(docs, MAX_PATH);
    // The fallback "c:\" has three characters, so a longer text shows that a real folder was
    // found.
    EXPECT_GT(lstrlen(docs), 3);
    TCHAR app[MAX_PATH];
    getAppDataFolder(app);
    std::string appText = fromTString(app);
    TCHAR local[MAX_PATH];
    ASSERT_TRUE(getSpecialFolder(CSIDL_LOCAL_APPDATA, local, MAX_PATH));
    // Built from the local folder, so the test fails if the roaming one or the fallback was taken.
    EXPECT_EQ(appText, fromTString(local) + "\\Quiremill");
    EXPECT_TRUE(isDirectory(app));
}

TEST(ProgramDirectory, CreateDirectoryPath) {
    TCHAR temp[MAX_PATH];
    GetTempPath(MAX_PATH, temp);
    // The process id keeps test runs at the same time out of each other's directories.
    std::string base = fromTString(temp) + "qm_dirs_" + std::to_string(GetCurrentProcessId());
    // A file in the way of a part.
    std::string file = base + "\\file";
    // The rows run in order and share one tree: the second needs the directories that the first
    // one made.
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {base + "\\a\\b/c\\", true},
        {base + "/a\\b\\c", true},  // exists already
        {base + "\\\\x//y", true},  // repeated separators
        {file + "\\below", false},
        {file, false},
        {"", false},
    };
    // The base must exist first, because CreateFile does not create the directories above a file.
    ASSERT_TRUE(createDirectoryPath(T(base).c_str()));
    ASSERT_TRUE(ScopedHandle(CreateFile(T(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)).valid());
    for (const Case& c : cases) EXPECT_EQ(createDirectoryPath(T(c.path).c_str()), c.ok) << c.path;
    EXPECT_TRUE(isDirectory(T(base + "\\a\\b\\c")));
    EXPECT_TRUE(isDirectory(T(base + "\\x\\y")));
    EXPECT_FALSE(createDirectoryPath(nullptr));

    // RemoveDirectory takes only empty directories, so the file goes first, then the deepest
    // directories, and the base itself (the "" entry) last.
    DeleteFile(T(file).c_str());
    for (const char* d : {"\\a\\b\\c", "\\a\\b", "\\a", "\\x\\y", "\\x", ""})
        RemoveDirectory(T(base + d).c_str());
}
