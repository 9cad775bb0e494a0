// The file copier on real files: version checks, a destination in use, the
// Windows 9x boot-time road, the copied-files list and its removal; and the
// progress bar it steps.
#include "FileCopier.h"

#include "SetupMessages.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingReporter.h"
#include "testing/VersionSeams.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Binary mode hands back each byte as stored, so a test can tell "\r\n" from "\n" in its
// comparisons. A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const TString& path) {
    std::ifstream in(fromTString(path.c_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. Nothing of the test's own then holds it open when the copier or setAge opens it next.
void writeFile(const TString& path, const std::string& text) {
    std::ofstream(fromTString(path.c_str()), std::ios::binary | std::ios::trunc) << text;
}

// Moves a file's last-write time by `seconds` from now.
void setAge(const TString& path, int seconds) {
    // FILE_WRITE_ATTRIBUTES is all SetFileTime needs; the contents are not touched.
    ScopedHandle h(CreateFile(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    // A FILETIME counts units of 100 nanoseconds in two 32-bit halves, so the sum is made on the
    // joined 64-bit value to carry between them. One second is 10,000,000 units: -100 seconds
    // takes 1,000,000,000 off the current time.
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    t.QuadPart += static_cast<long long>(seconds) * 10000000LL;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    SetFileTime(h.get(), nullptr, nullptr, &ft);
}

bool exists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Quiet mode is shared by the whole process, so the destructor turns it off even when an ASSERT
// leaves the test early. It sets false rather than the earlier value: an inner Quiet would end the
// outer one's effect as well.
struct Quiet {
    Quiet() { setQuietMode(true); }
    ~Quiet() { setQuietMode(false); }
};

class Copier : public ::testing::Test {
protected:
    // Each test uses the same folder names, so files left by the test before are removed here and
    // not in a TearDown.
    void SetUp() override {
        root = tempPath(TEXT("qmcopier"));
        source = root + TEXT("\\src");
        destination = root + TEXT("\\dst");
        // The root comes first because CreateDirectory makes a single level. It fails without harm
        // when the folder is already there.
        for (const TString& d : {root, source, destination}) CreateDirectory(d.c_str(), nullptr);
        for (const TString& d : {source, destination}) {
            WIN32_FIND_DATA data;
            HANDLE f = FindFirstFile((d + TEXT("\\*")).c_str(), &data);
            if (f == INVALID_HANDLE_VALUE) continue;
            do {
                TString p = d + TEXT("\\") + data.cFileName;
                // DeleteFile refuses a read-only file, and the list test leaves one behind as
                // "b.dll.delme".
                SetFileAttributes(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFile(p.c_str());
            } while (FindNextFile(f, &data));
            FindClose(f);
        }
    }
    TString root, source, destination;
};

TEST_F(Copier, CopiesAndListsWhatItCopied) {
    Quiet quiet;
    writeFile(source + TEXT("\\one.dll"), "one");
    FileCopier copier(TEXT("Copying"), 10);
    copier.setSource(source);
    copier.setDestination(destination);
    EXPECT_TRUE(copier.sourceExists(TEXT("one.dll")));
    EXPECT_FALSE(copier.sourceExists(TEXT("none.dll")));
    copier.copyFile(TEXT("one.dll"));
    EXPECT_EQ(readFile(destination + TEXT("\\one.dll")), "one");
    ASSERT_EQ(copier.copied().size(), 1u);
    EXPECT_EQ(copier.copied()[0], destination + TEXT("\\one.dll"));
    EXPECT_FALSE(copier.rebootNeeded());

    try {
        // A missing source must both throw and be noted. The list of what was left holds the bare
        // name, while the list of copied files holds full destination paths.
        copier.copyFile(TEXT("none.dll"));
        FAIL() << "no error";
    } catch (const FileCopyError& e) {
        EXPECT_EQ(fromTString(e.message().c_str()),
                  "File copy error. Source file [" + fromTString(source.c_str()) + "\\none.dll] does not exist.");
    }
    ASSERT_EQ(copier.notCopied().size(), 1u);
    EXPECT_EQ(copier.notCopied()[0], TEXT("none.dll"));
}

TEST_F(Copier, ANewerDestinationIsKeptUnlessTheUserSaysOtherwise) {
    writeFile(source + TEXT("\\a.dll"), "old");
    RecordingReporter boxes;
    FileCopier copier(TEXT("Copying"), 10);
    copier.setSource(source);
    // The trailing "\" is deliberate input: the other tests give the folder without one, and both
    // forms must lead to the same file.
    copier.setDestination(destination + TEXT("\\"));

    // One second newer: copied without a question.
    writeFile(destination + TEXT("\\a.dll"), "newer");
    // Writing a file renews its last-write time, so the ages are set after the contents. The
    // source is put 100 seconds back and the destination 99, which makes the destination one
    // second newer.
    setAge(source + TEXT("\\a.dll"), -100);
    setAge(destination + TEXT("\\a.dll"), -99);
    copier.copyFile(TEXT("a.dll"));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(readFile(destination + TEXT("\\a.dll")), "old");

    // Three seconds newer: asked; No keeps it.
    writeFile(destination + TEXT("\\a.dll"), "newer");
    // The source still stands at -100, so -97 makes the destination three seconds newer.
    setAge(destination + TEXT("\\a.dll"), -97);
    boxes.answer = IDNO;
    copier.copyFile(TEXT("a.dll"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("is newer than the source file"), std::string::npos);
    EXPECT_EQ(boxes.boxes[0].style & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(readFile(destination + TEXT("\\a.dll")), "newer");
    EXPECT_EQ(copier.notCopied().size(), 1u);
    // Yes overwrites.
    boxes.answer = IDYES;
    // The answer No left the destination's contents and time alone, so the same question comes
    // again and this time is answered with Yes.
    copier.copyFile(TEXT("a.dll"));
    EXPECT_EQ(readFile(destination + TEXT("\\a.dll")), "old");

    // Quietly nobody is asked and the newer file stays.
    writeFile(destination + TEXT("\\a.dll"), "newer");
    setAge(destination + TEXT("\\a.dll"), -50);
    {
        Quiet quiet;
        FileCopier q(TEXT("Copying"), 10);
        q.setSource(source);
        q.setDestination(destination);
        q.copyFile(TEXT("a.dll"));
        EXPECT_TRUE(q.copied().empty());
    }
    // Still two boxes, one answered No and one Yes: the quiet copy added none.
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(readFile(destination + TEXT("\\a.dll")), "newer");
}

TEST_F(Copier, AFileInUseIsReplacedAndListedAndARestartIsAsked) {
    Quiet quiet;
    writeFile(source + TEXT("\\busy.dll"), "new version");
    writeFile(destination + TEXT("\\busy.dll"), "running version");
    // Held as a loaded library is: readable, renamable, not writable.
    ScopedHandle held(CreateFile((destination + TEXT("\\busy.dll")).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    // Without the open handle the copy would be an ordinary overwrite and the checks below would
    // prove nothing. Leaving out FILE_SHARE_WRITE blocks writing, while FILE_SHARE_DELETE still
    // lets the file be renamed.
    ASSERT_TRUE(held.valid());
    FileCopier copier(TEXT("Copying"), 10);
    copier.setSource(source);
    copier.setDestination(destination);
    copier.copyFile(TEXT("busy.dll"));
    EXPECT_TRUE(copier.rebootNeeded());
    // The open handle stays with the old file wherever that goes, so the path can already lead to
    // the new version while the old one is in use.
    EXPECT_EQ(readFile(destination + TEXT("\\busy.dll")), "new version");
    // The uninstallation removes the replaced file too.
    ASSERT_EQ(copier.copied().size(), 1u);
    EXPECT_EQ(copier.copied()[0], destination + TEXT("\\busy.dll"));
    EXPECT_TRUE(copier.notCopied().empty());
}

TEST_F(Copier, OnWindows9xAFileInUseIsReplacedAtTheNextStart) {
    Quiet quiet;
    // Declared before the copier, so that the Windows 98 version is in force from the copier's
    // construction on.
    VersionOverride nine(win98Version);
    writeFile(source + TEXT("\\busy.dll"), "new version");
    writeFile(destination + TEXT("\\busy.dll"), "running version");
    // No FILE_SHARE_DELETE here: the file can be neither overwritten nor renamed while it is held,
    // which leaves only the restart to replace it.
    ScopedHandle held(CreateFile((destination + TEXT("\\busy.dll")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    FileCopier copier(TEXT("Copying"), 10);
    copier.setSource(source);
    copier.setDestination(destination);
    copier.copyFile(TEXT("busy.dll"));
    EXPECT_TRUE(copier.rebootNeeded());
    // Still the old file until the restart.
    EXPECT_EQ(readFile(destination + TEXT("\\busy.dll")), "running version");
    // A replacement that is still waiting for the restart counts as copied, so the uninstallation
    // will know of the file.
    ASSERT_EQ(copier.copied().size(), 1u);
}

TEST_F(Copier, TheListIsWrittenReadAndItsFilesRemoved) {
    Quiet quiet;
    writeFile(source + TEXT("\\a.dll"), "a");
    writeFile(source + TEXT("\\b.dll"), "b");
    {
        FileCopier copier(TEXT("Copying"), 10);
        copier.setSource(source);
        copier.setDestination(destination);
        copier.copyFile(TEXT("a.dll"));
        copier.copyFile(TEXT("b.dll"));
        // This copier ends with the block, so the remover below knows the files only through the
        // list on disk.
        ASSERT_TRUE(copier.writeList(destination));
    }
    // The format is one full path to a line, each ended by a plain "\n", in the order of copying.
    EXPECT_EQ(readFile(destination + TEXT("\\uninstall_copiedFiles")),
              fromTString((destination + TEXT("\\a.dll\n") + destination + TEXT("\\b.dll\n")).c_str()));
    // A file that cannot be deleted is set aside under ".delme".
    SetFileAttributes((destination + TEXT("\\b.dll")).c_str(), FILE_ATTRIBUTE_READONLY);

    FileCopier remover(TEXT("Removing"), 10);
    ASSERT_TRUE(remover.readList(destination));
    // Two paths come from the file and the third is the list file itself, added after them so that
    // the removal takes it too.
    ASSERT_EQ(remover.copied().size(), 3u);
    EXPECT_EQ(remover.copied()[2], destination + TEXT("\\uninstall_copiedFiles"));
    remover.deleteListed();
    EXPECT_TRUE(remover.copied().empty());
    EXPECT_FALSE(exists(destination + TEXT("\\a.dll")));
    EXPECT_FALSE(exists(destination + TEXT("\\uninstall_copiedFiles")));
    EXPECT_FALSE(exists(destination + TEXT("\\b.dll")));
    EXPECT_TRUE(exists(destination + TEXT("\\b.dll.delme")));
    // The list went with the files, so a second removal finds nothing to read and is told so by
    // false.
    FileCopier none(TEXT("Removing"), 10);
    EXPECT_FALSE(none.readList(destination));
}

TEST_F(Copier, TheWinInitRenameListGetsItsLineFirst) {
    TCHAR windows[MAX_PATH];
    GetWindowsDirectory(windows, MAX_PATH);
    TString path = TString(windows) + TEXT("\\WinInit.Ini");
    // This is the real file in the Windows folder, so the test needs write access there. Old
    // entries would break the exact comparison below, hence the deletion before the first call.
    DeleteFile(path.c_str());
    ASSERT_TRUE(addWinInitRename(TEXT("C:\\dest\\one.dll"), TEXT("C:\\s1.")));
    ASSERT_TRUE(addWinInitRename(TEXT("C:\\dest\\two.dll"), TEXT("C:\\s2.")));
    // Each new line goes directly below the section header, so the second call's entry stands
    // above the first's. Lines end in "\r\n".
    EXPECT_EQ(readFile(path), "[Rename]\r\nC:\\dest\\two.dll=C:\\s2.\r\nC:\\dest\\one.dll=C:\\s1.\r\n");
    DeleteFile(path.c_str());
}

TEST(ProgressWindow, TheBarGrowsWhenItsRangeIsReached) {
    ProgressWindow bar(TEXT("Copying files"), 2);
    ASSERT_NE(bar.window(), nullptr);
    EXPECT_TRUE(IsWindowVisible(bar.window()));
    RECT r;
    GetWindowRect(bar.window(), &r);
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(r.bottom - r.top, 4 * GetSystemMetrics(SM_CYVSCROLL));
    bar.advance();
    EXPECT_EQ(SendMessage(bar.window(), PBM_GETPOS, 0, 0), 1);
    // The second step reaches the range of 2, which then becomes 4. The position stays at 2, so
    // the bar falls back to half instead of standing full while work goes on.
    bar.advance();
    EXPECT_EQ(bar.range(), 4);
    // With FALSE the message returns the upper limit of the range.
    EXPECT_EQ(SendMessage(bar.window(), PBM_GETRANGE, FALSE, 0), 4);
    EXPECT_EQ(SendMessage(bar.window(), PBM_GETPOS, 0, 0), 2);
    bar.complete();
    EXPECT_EQ(SendMessage(bar.window(), PBM_GETPOS, 0, 0), 4);
    // The copier shows one only when not quiet.
    FileCopier shown(TEXT("Copying"), 3);
    EXPECT_NE(shown.progress(), nullptr);
    // The mode counts when a copier is constructed: the one made before this line has its window,
    // the one made after has none.
    setQuietMode(true);
    FileCopier hidden(TEXT("Copying"), 3);
    EXPECT_EQ(hidden.progress(), nullptr);
    setQuietMode(false);
}

}  // namespace
