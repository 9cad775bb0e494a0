// Directory creation, the file finder, finding a window by its title and the
// registry-key moves and removals, on real folders and on a key of the
// test's own below HKEY_CURRENT_USER.
#include "SetupTools.h"

#include "FileFinder.h"
#include "PrinterOptions.h"
#include "SetupApp.h"
#include "Handles.h"
#include "SetupMessages.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingReporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

// The fixture below deletes this whole tree before and after each of its tests, so the path must
// not name a key that holds anything worth keeping.
const TCHAR kTestKey[] = TEXT("Software\\QuiremillSetupTest");

// INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit included, so a missing path
// would pass the bit test alone. The comparison has to stay.
bool isDirectory(const TString& p) {
    DWORD a = GetFileAttributes(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The stream is a temporary, so the file is written and closed by the end of the statement and the
// next step can use it. The folder must exist already, because a failed open goes unnoticed.
void touch(const TString& p) { std::ofstream(fromTString(p.c_str())) << "x"; }

TEST(EnsureDirectory, BadPathsAreRefusedWithTheirMessages) {
    RecordingReporter boxes;
    // Two characters cannot hold a drive letter, a colon and a backslash.
    EXPECT_FALSE(ensureDirectory(TEXT("C:"), false));
    EXPECT_FALSE(ensureDirectory(TEXT("relative\\dir"), false));
    // The colon and the backslash are in place here, so only the digit in the drive's position is
    // left to refuse.
    EXPECT_FALSE(ensureDirectory(TEXT("1:\\dir"), false));
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].text, "Not enuf chars in dir");
    EXPECT_EQ(boxes.boxes[1].text, "Failed to create directory [relative\\dir] as it has invalid drive letter");
}

TEST(EnsureDirectory, EveryMissingFolderIsMadeAndAFileInTheWayIsReported) {
    RecordingReporter boxes;
    TString base = tempPath(TEXT("qmensure"));
    TString deep = base + TEXT("\\a\\b\\c");
    // RemoveDirectory takes only empty folders, so leftovers of an earlier run go deepest first.
    // The results are ignored because on a first run there is nothing to remove.
    RemoveDirectory((base + TEXT("\\a\\b\\c")).c_str());
    RemoveDirectory((base + TEXT("\\a\\b")).c_str());
    RemoveDirectory((base + TEXT("\\a")).c_str());
    EXPECT_TRUE(ensureDirectory(deep.c_str(), false));
    EXPECT_TRUE(isDirectory(deep));
    EXPECT_TRUE(boxes.boxes.empty());

    // The base folder exists by now, since the call for the deep path had to make it on the way.
    touch(base + TEXT("\\file"));
    EXPECT_FALSE(ensureDirectory((base + TEXT("\\file\\sub")).c_str(), false));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The message names the path component that is a file, not the longer path that was asked for.
    EXPECT_EQ(boxes.boxes[0].text, "Error.  The data directory [" + fromTString((base + TEXT("\\file")).c_str()) +
                                       "] is not a directory");

    // Asked first: No creates nothing, Yes creates it.
    TString asked = base + TEXT("\\asked");
    RemoveDirectory(asked.c_str());
    boxes.answer = IDNO;
    EXPECT_FALSE(ensureDirectory(asked.c_str(), true));
    EXPECT_FALSE(isDirectory(asked));
    EXPECT_NE(boxes.boxes.back().text.find("does not exist. Create directory?"), std::string::npos);
    boxes.answer = IDYES;
    EXPECT_TRUE(ensureDirectory(asked.c_str(), true));
    EXPECT_TRUE(isDirectory(asked));
    // An existing folder asks nothing.
    size_t count = boxes.boxes.size();
    EXPECT_TRUE(ensureDirectory(asked.c_str(), true));
    EXPECT_EQ(boxes.boxes.size(), count);
}

TEST(FileFinder, FindsFilesByPatternInEverySubfolderButNeverADirectory) {
    TString base = tempPath(TEXT("qmfinder"));
    // CreateDirectory makes only the last component, so the base (the empty entry) comes first and
    // "\sub" before "\sub\deeper". Folders left by an earlier run make the call fail, which does
    // no harm.
    for (const TCHAR* d : {TEXT(""), TEXT("\\sub"), TEXT("\\sub\\deeper"), TEXT("\\.hidden"), TEXT("\\tvrdir")})
        CreateDirectory((base + d).c_str(), nullptr);
    for (const TCHAR* f : {TEXT("\\tvrview.exe"), TEXT("\\other.txt"), TEXT("\\sub\\tvrumpd.dll"),
                           TEXT("\\sub\\deeper\\tvrconf.ini"), TEXT("\\.hidden\\tvrsecret.dll")})
        touch(base + f);

    FileFinder recursive;
    // The pattern picks files, not the folders to enter: "sub" does not match "tvr*.*" and is
    // searched all the same. "tvrdir" matches but is a directory, and the matching file in
    // ".hidden" is not expected either, which leaves three.
    recursive.findFiles(base + TEXT("\\tvr*.*"), true);
    std::set<TString> found(recursive.found().begin(), recursive.found().end());
    EXPECT_EQ(found, (std::set<TString>{base + TEXT("\\tvrview.exe"), base + TEXT("\\sub\\tvrumpd.dll"),
                                        base + TEXT("\\sub\\deeper\\tvrconf.ini")}));

    FileFinder flat;
    // A path that ends in a backslash has no pattern and stands for every file directly in that
    // folder.
    flat.findFiles(base + TEXT("\\"), false);
    std::set<TString> all(flat.found().begin(), flat.found().end());
    EXPECT_EQ(all, (std::set<TString>{base + TEXT("\\tvrview.exe"), base + TEXT("\\other.txt")}));
    // nextFile hands out one name for each call and returns false at the end. Reading found()
    // beforehand uses nothing up, so both files are still counted.
    TString next;
    int n = 0;
    while (flat.nextFile(next)) ++n;
    EXPECT_EQ(n, 2);
}

TEST(FindWindowByTitle, MatchesTheTitleWithoutRegardToCase) {
    // STATIC is a class Windows registers itself, and a popup without a parent is a top-level
    // window. It is created without WS_VISIBLE, so the search has to cover hidden windows as well.
    HWND w = CreateWindowEx(0, TEXT("STATIC"), TEXT("Quiremill Setup Probe"), WS_POPUP, 0, 0, 10, 10, nullptr,
                            nullptr, GetModuleHandle(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(findWindowByTitle(TEXT("QUIREMILL setup probe")), w);
    // The window's text is only the beginning of this title, so a comparison by prefix would
    // wrongly find it.
    EXPECT_EQ(findWindowByTitle(TEXT("Quiremill Setup Probe 2")), nullptr);
    DestroyWindow(w);
}

class RegistryKeys : public ::testing::Test {
protected:
    // Clearing here too covers a run that ended before TearDown. The result is ignored, as
    // normally there is no key to delete.
    void SetUp() override { deleteKeyTree(HKEY_CURRENT_USER, kTestKey); }
    void TearDown() override { deleteKeyTree(HKEY_CURRENT_USER, kTestKey); }

    // RegCreateKeyEx makes the missing parent keys too, so one call can build several levels. A
    // failed ASSERT leaves only this helper, not the test that called it.
    static void put(const TString& path, const TCHAR* name, const TCHAR* text) {
        ScopedRegKey k;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(),
                                 nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating null: "3" counts as two characters.
        RegSetValueEx(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                      static_cast<DWORD>((lstrlen(text) + 1) * sizeof(TCHAR)));
    }
    static void putDword(const TString& path, const TCHAR* name, DWORD v) {
        ScopedRegKey k;
        RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr);
        RegSetValueEx(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    // Opening, unlike creating, leaves no key behind, so the check does not change what it looks
    // at.
    static bool keyExists(const TString& path) {
        ScopedRegKey k;
        return RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
    }
    static TString text(const TString& path, const TCHAR* name) {
        ScopedRegKey k;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return TEXT("<none>");
        TCHAR buf[256];
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueEx(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
            return TEXT("<none>");
        if (type == REG_DWORD) return TEXT("dword");
        return buf;
    }

    TString root = kTestKey;
};

TEST_F(RegistryKeys, MoveKeyTakesValuesAndSubkeysAndRemovesTheSource) {
    put(root + TEXT("\\Old,Printer"), TEXT("NextAction"), TEXT("3"));
    putDword(root + TEXT("\\Old,Printer"), TEXT("imageDPI"), 300);
    put(root + TEXT("\\Old,Printer\\sub\\deeper"), TEXT("x"), TEXT("y"));
    ASSERT_TRUE(moveKey(HKEY_CURRENT_USER, (root + TEXT("\\Old,Printer")).c_str(), (root + TEXT("\\New")).c_str()));
    EXPECT_FALSE(keyExists(root + TEXT("\\Old,Printer")));
    EXPECT_EQ(text(root + TEXT("\\New"), TEXT("NextAction")), TEXT("3"));
    EXPECT_EQ(text(root + TEXT("\\New"), TEXT("imageDPI")), TEXT("dword"));
    EXPECT_EQ(text(root + TEXT("\\New\\sub\\deeper"), TEXT("x")), TEXT("y"));
    // A missing source moves nothing.
    EXPECT_FALSE(moveKey(HKEY_CURRENT_USER, (root + TEXT("\\Gone")).c_str(), (root + TEXT("\\New")).c_str()));
    EXPECT_EQ(text(root + TEXT("\\New"), TEXT("NextAction")), TEXT("3"));
}

TEST_F(RegistryKeys, MoveKeyNeverClearsATargetThatHoldsValues) {
    RecordingReporter boxes;
    put(root + TEXT("\\From"), TEXT("NextAction"), TEXT("3"));
    // The value sits in a subkey and "To" itself has none, so the refusal must come from looking
    // through the whole tree.
    put(root + TEXT("\\To\\inner"), TEXT("NextAction"), TEXT("0"));
    EXPECT_FALSE(moveKey(HKEY_CURRENT_USER, (root + TEXT("\\From")).c_str(), (root + TEXT("\\To")).c_str()));
    EXPECT_EQ(text(root + TEXT("\\From"), TEXT("NextAction")), TEXT("3"));
    EXPECT_EQ(text(root + TEXT("\\To\\inner"), TEXT("NextAction")), TEXT("0"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("already holds settings"), std::string::npos);
    // An empty target (only empty subkeys) is taken.
    deleteKeyTree(HKEY_CURRENT_USER, (root + TEXT("\\To")).c_str());
    ScopedRegKey empty;
    RegCreateKeyEx(HKEY_CURRENT_USER, (root + TEXT("\\To\\emptysub")).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                   empty.put(), nullptr);
    // A deleted registry key lingers until its last handle is closed, so this one is closed before
    // the move replaces the target.
    empty.reset();
    EXPECT_TRUE(moveKey(HKEY_CURRENT_USER, (root + TEXT("\\From")).c_str(), (root + TEXT("\\To")).c_str()));
    EXPECT_EQ(text(root + TEXT("\\To"), TEXT("NextAction")), TEXT("3"));
    // The target's former subkey is gone: an empty target is cleared first, not merged with the
    // source.
    EXPECT_FALSE(keyExists(root + TEXT("\\To\\emptysub")));
}

TEST_F(RegistryKeys, ClearAndDeleteTakeEverythingBelowTheKey) {
    put(root + TEXT("\\K"), TEXT("a"), TEXT("1"));
    put(root + TEXT("\\K\\s1\\s2"), TEXT("b"), TEXT("2"));
    {
        // The block closes the handle before the key is checked and later deleted.
        ScopedRegKey k;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, (root + TEXT("\\K")).c_str(), 0, KEY_ALL_ACCESS, k.put()),
                  ERROR_SUCCESS);
        EXPECT_TRUE(clearKey(k.get()));
    }
    // clearKey empties the key but leaves the key itself, whereas deleteKeyTree below takes both.
    EXPECT_TRUE(keyExists(root + TEXT("\\K")));
    EXPECT_EQ(text(root + TEXT("\\K"), TEXT("a")), TEXT("<none>"));
    EXPECT_FALSE(keyExists(root + TEXT("\\K\\s1")));
    put(root + TEXT("\\K\\s1"), TEXT("c"), TEXT("3"));
    EXPECT_TRUE(deleteKeyTree(HKEY_CURRENT_USER, (root + TEXT("\\K")).c_str()));
    EXPECT_FALSE(keyExists(root + TEXT("\\K")));
}

// The hook is a plain function without a context argument, so the path reaches it through this
// global, which must be set before the options are read.
TString g_iniPath;
bool testIniPath(TCHAR* out, int outLen) {
    lstrcpyn(out, g_iniPath.c_str(), outLen);
    return true;
}

TEST(PerPrinterReads, ThePrinterSectionOverridesSectionInit) {
    g_iniPath = tempPath(TEXT("qmsetup-printer.ini"));
    // Binary mode writes each "\r\n" as it stands; text mode would turn it into "\r\r\n".
    std::ofstream(fromTString(g_iniPath.c_str()), std::ios::binary | std::ios::trunc)
        << "[init]\r\nOfficeAddin=0\r\nSoapServer=printsrv\r\n"
           "[Office Printer]\r\nOfficeAddin=1\r\n"
           "[Word,Printer]\r\nOfficeAddin=yes\r\n";
    // Starting from the system's hooks replaces the ini path alone. The former set is kept and put
    // back at the end, so later tests do not read this file.
    OptionStoreHooks hooks = systemOptionStoreHooks();
    hooks.iniFilePath = testIniPath;
    OptionStoreHooks old = setOptionStoreHooks(&hooks);
    // 0 in "init" and 1 in the printer's own section: on for that printer.
    EXPECT_TRUE(printerOfficeAddin(TEXT("Office Printer")));
    // This printer has no section of its own, so the 0 in "init" decides.
    EXPECT_FALSE(printerOfficeAddin(TEXT("Plain Printer")));
    // A printer's section is its key name ("\\" as ","); a text that is no number is on.
    EXPECT_TRUE(printerOfficeAddin(TEXT("Word\\Printer")));
    // The printer's section exists but lacks this name, so the lookup falls back to "init" for the
    // single value.
    EXPECT_EQ(printerIniValue(TEXT("Office Printer"), TEXT("SoapServer"), TEXT("")), TEXT("printsrv"));
    // Neither section holds the name, so the caller's default comes back.
    EXPECT_EQ(printerIniValue(TEXT("Office Printer"), TEXT("SoapPortNum"), TEXT("29127")), TEXT("29127"));
    setOptionStoreHooks(&old);
    DeleteFile(g_iniPath.c_str());
}

}  // namespace
