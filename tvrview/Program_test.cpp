// tvrview.exe itself under Wine: registration, the test switches and the mode decisions.
#include "DocumentFiles.h"
#include "HandOffValues.h"
#include "NamedObjects.h"
#include "Startup.h"
#include "TString.h"

#include "testing/ChildProcess.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The viewer's post-print window, which a run with a document shows, is
// closed as a user would (No to saving a printed document).
DWORD runViewer(const TString& args, DWORD ms = 30000) {
    // Both watchers exist before the viewer starts and last until this function returns, so a
    // window that appears early is still answered.
    WindowCloser frames(TEXT("QuiremillWebFrame"));
    DialogWatch exitQuestion(TEXT("Save?"), 0, IDNO);
    ScopedHandle child = startChild(TEXT("tvrview.exe"), args);
    if (!child.valid()) {
        ADD_FAILURE() << "tvrview.exe did not start: error " << GetLastError();
        // The same value that finishChild returns for a run that did not end in time. The tests
        // expect 0, so either case fails them as well.
        return 0xDEAD;
    }
    DWORD code = finishChild(std::move(child), ms);
    if (code == 0xDEAD) ADD_FAILURE() << "tvrview.exe " << N(args) << " did not end within " << ms << " ms";
    return code;
}

const TCHAR kClsid[] = TEXT("CLSID\\{925E0063-09E4-44F1-862D-33A644D211F6}");
const TCHAR kAppId[] = TEXT("AppID\\{681E89A5-6279-4A53-B6CB-DCAF48080975}");

// Each spelling of the switch goes through the full round of registering, checking and
// unregistering, so the second round starts without the keys of the first and proves that its own
// switch wrote them.
TEST(Program, RegServerWritesTheClassAndUnregServerRemovesIt) {
    for (const TCHAR* sw : {TEXT("-RegServer"), TEXT("-regserver")}) {
        ASSERT_EQ(runViewer(sw), 0u) << N(sw);
        TString local = TString(kClsid) + TEXT("\\LocalServer32");
        // Only the program's name is looked for, which keeps the check independent of the folder
        // it runs from.
        EXPECT_NE(rawText(HKEY_CLASSES_ROOT, local.c_str(), nullptr).find("tvrview.exe"), std::string::npos) << N(sw);
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill\\CLSID"), nullptr),
                  "{925E0063-09E4-44F1-862D-33A644D211F6}");
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill.1\\CLSID"), nullptr),
                  "{925E0063-09E4-44F1-862D-33A644D211F6}");
        // The name without a version leads to the versioned one through CurVer, so both names must
        // resolve to the same class.
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill\\CurVer"), nullptr), "ObjModel.Quiremill.1");
        EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, (TString(kClsid) + TEXT("\\Programmable")).c_str()));
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kClsid, TEXT("AppID")), "{681E89A5-6279-4A53-B6CB-DCAF48080975}");
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kAppId, nullptr), "ObjModel");
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("AppID\\ObjModel.EXE"), TEXT("AppID")),
                  "{681E89A5-6279-4A53-B6CB-DCAF48080975}");
        EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("TypeLib\\{71E24D7F-092F-4327-BD48-4D755A7585FC}\\1.0")));
        EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("Interface\\{62AE8054-76A3-4357-BC14-65E850034AC6}")));

        ASSERT_EQ(runViewer(TEXT("-UnregServer")), 0u);
        EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, kClsid));
        EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill")));
        EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill.1")));
        EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, kAppId));
        EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("AppID\\ObjModel.EXE")));
        EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("TypeLib\\{71E24D7F-092F-4327-BD48-4D755A7585FC}")));
        // The parent key is shared with other programs' entries, so unregistering must take away
        // only the viewer's own subkeys.
        EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("AppID")));
    }
}

// The per-user printerName points at a printer of this test for the time of a test.
class ProgramPrinter : public ::testing::Test {
protected:
    // The process id in the printer name keeps test processes running side by side out of each
    // other's keys. The key is deleted first, in case an earlier process with the same id left
    // one. The user's own printer name has to be read before it is overwritten.
    void SetUp() override {
        printer_ = TEXT("qmviewer-program-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TEXT("Software\\Quiremill\\") + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        saved_ = rawText(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), handoff::kPrinterName);
        rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), handoff::kPrinterName, printer_.c_str());
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // rawText returns "<missing>" for a value that does not exist, and this marker must not be
        // written back as if it were a printer name.
        if (saved_ != "<missing>")
            rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), handoff::kPrinterName,
                         toTString(saved_.c_str(), CP_UTF8).c_str());
    }
    TString printer_, key_;
    std::string saved_;
};

// Runs while DialogWatch answers the password dialog: it copies the prompt's text into the string
// behind the pointer, then fills in the password. The string must therefore outlive the watch.
void typeUserPassword(HWND dialog, void* prompt) {
    TCHAR text[256] = {};
    GetDlgItemText(dialog, 1094, text, 256);
    *static_cast<std::string*>(prompt) = N(text);
    SetDlgItemText(dialog, 1069, TEXT("user"));
}

TEST_F(ProgramPrinter, TestInputFileAndSaveFileWithARealDocument) {
    // Encrypted, so that the password prompt shows the copy being opened.
    TString input = tempPath(TEXT("qm input file.pdf"));
    const std::string body = fileBytes(testDocument("user-r2.pdf"));
    ASSERT_TRUE(writeFileBytes(input, body));
    const TCHAR* key = TEXT("Software\\Quiremill\\Talvora Quiremill");
    {
        // The inner scope ends these two watches before another one for the same "File Open Error"
        // title is created further down.
        std::string prompt;
        DialogWatch password(TEXT("Password Required"), 1094, IDOK, false, typeUserPassword, &prompt);
        DialogWatch box(TEXT("File Open Error"));
        EXPECT_EQ(runViewer(TEXT("-printer \"Talvora Quiremill\" -TestInputFile \"") + input + TEXT("\"")), 0u);
        // The watches are stopped before their results are read, so the values no longer change
        // during the checks.
        password.stop();
        box.stop();
        EXPECT_EQ(password.answered, 1);
        EXPECT_FALSE(box.found) << box.text;
    }
    // The viewer records the path of its copy under the printer's key. The copy's name is the
    // input's name followed by "__tmp", so the test can recognise it without knowing the rest.
    std::string last = rawText(HKEY_CURRENT_USER, key, handoff::kLastFile);
    EXPECT_NE(last.find("qm input file__tmp"), std::string::npos) << last;
    TString copy = toTString(last.c_str(), CP_UTF8);
    EXPECT_FALSE(fileExists(copy)) << "the copy was the viewer's working file, which its window deletes on closing";
    // Tidies up in case the check above failed; otherwise there is nothing left to delete.
    DeleteFile(copy.c_str());

    // -SaveFile is the one-shot save: the document goes there, the copy is
    // deleted and the viewer ends without a window.
    ASSERT_TRUE(writeFileBytes(input, fileBytes(testDocument("two-pages.pdf"))));
    // The space in the folder name makes the run depend on the quotes in -SaveFile being handled.
    CreateDirectory(TEXT("C:\\out dir"), nullptr);
    const TCHAR* saved = TEXT("C:\\out dir\\o.pdf");
    // A file from an earlier run would let the comparison below pass without anything having been
    // saved.
    DeleteFile(saved);
    EXPECT_EQ(runViewer(TEXT("-printer \"Talvora Quiremill\" -TestInputFile \"") + input +
                        TEXT("\" -SaveFile=\"C:\\out dir\\o.pdf\"")),
              0u);
    // The request must not outlast its run, or the next document for this printer would be saved
    // to the same place.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key, TEXT("SaveFileOneShot")), "<missing>");
    // Compared byte for byte: the one-shot save hands over the document unchanged.
    EXPECT_EQ(fileBytes(saved), fileBytes(testDocument("two-pages.pdf")));
    copy = toTString(rawText(HKEY_CURRENT_USER, key, handoff::kLastFile).c_str(), CP_UTF8);
    EXPECT_FALSE(fileExists(copy));
    DeleteFile(copy.c_str());
    DeleteFile(saved);
    RemoveDirectory(TEXT("C:\\out dir"));

    // A damaged document: the open error names the copy, and the viewer ends.
    ASSERT_TRUE(writeFileBytes(input, fileBytes(testDocument("damaged.pdf"))));
    DialogWatch box(TEXT("File Open Error"));
    EXPECT_EQ(runViewer(TEXT("-printer \"Talvora Quiremill\" -TestInputFile \"") + input + TEXT("\"")), 0u);
    box.stop();
    ASSERT_EQ(box.answered, 1);
    // rfind with position 0 matches only at the start, so the message has to begin with these
    // words.
    EXPECT_EQ(box.text.rfind("The file could not be opened", 0), 0u) << box.text;
    EXPECT_NE(box.text.find("qm input file__tmp"), std::string::npos) << box.text;
    DeleteFile(toTString(rawText(HKEY_CURRENT_USER, key, handoff::kLastFile).c_str(), CP_UTF8).c_str());
    DeleteFile(input.c_str());
}

// A file given on the command line opens through a working copy, which goes
// when the viewer ends; one that cannot be opened is told.
TEST_F(ProgramPrinter, FileOnTheCommandLine) {
    // The viewer removes leftover copies when it starts. Clearing them first keeps that from
    // lowering the count between the two measurements.
    removeLeftoverWorkingCopies();
    const std::vector<TString> before = workingCopiesNow();
    {
        DialogWatch box(TEXT("File Open Error"));
        EXPECT_EQ(runViewer(TEXT("\"") + testDocument("two-pages.pdf") + TEXT("\"")), 0u);
        box.stop();
        EXPECT_FALSE(box.found) << box.text;
    }
    EXPECT_EQ(workingCopiesNow().size(), before.size()) << "the working copy is gone";

    // One file that exists but cannot be parsed and one that does not exist: both lead to the same
    // message, and the viewer still ends with code 0.
    for (const char* name : {"damaged.pdf", "no such file.pdf"}) {
        SCOPED_TRACE(name);
        TString path = testDocument(name);
        DialogWatch box(TEXT("File Open Error"));
        EXPECT_EQ(runViewer(TEXT("\"") + path + TEXT("\"")), 0u);
        box.stop();
        ASSERT_EQ(box.answered, 1);
        EXPECT_EQ(box.text.rfind("The file could not be opened", 0), 0u) << box.text;
        // Here the message names the path the user gave; with -TestInputFile it names the copy.
        EXPECT_NE(box.text.find(N(path)), std::string::npos) << box.text;
        EXPECT_EQ(workingCopiesNow().size(), before.size());
    }
}

TEST_F(ProgramPrinter, EncryptedFileOnTheCommandLineAsksForItsPassword) {
    std::string prompt;
    DialogWatch dialog(TEXT("Password Required"), 1094, IDOK, false, typeUserPassword, &prompt);
    DialogWatch error(TEXT("File Open Error"));
    EXPECT_EQ(runViewer(TEXT("\"") + testDocument("user-r2.pdf") + TEXT("\"")), 0u);
    dialog.stop();
    error.stop();
    // Exactly one dialog is expected: the right password must be accepted without a second prompt.
    EXPECT_EQ(dialog.answered, 1);
    EXPECT_EQ(prompt, "The document is protected. Please enter a Password.");
    EXPECT_FALSE(error.found) << error.text;

    // Cancelled: no "File Open Error" either.
    DialogWatch cancelled(TEXT("Password Required"), 1094, IDCANCEL);
    DialogWatch none(TEXT("File Open Error"));
    EXPECT_EQ(runViewer(TEXT("\"") + testDocument("user-r3.pdf") + TEXT("\"")), 0u);
    cancelled.stop();
    none.stop();
    EXPECT_EQ(cancelled.answered, 1);
    EXPECT_FALSE(none.found) << none.text;
}

TEST_F(ProgramPrinter, TheNextStartRemovesWorkingCopiesLeftByACrash) {
    // The folder and the "__tmp" in the name make this file look like a working copy, although no
    // running viewer owns it.
    TString leftover = appDataFolderForTests() + TEXT("crashed__tmp7e57.pdf");
    ASSERT_TRUE(writeFileBytes(leftover, "left by a viewer that crashed"));
    // The update check is enough to show the cleanup, which therefore does not depend on a
    // document being opened.
    EXPECT_EQ(runViewer(TEXT("-checkUpdates"), 20000), 0u);
    EXPECT_FALSE(fileExists(leftover));
}

TEST_F(ProgramPrinter, CheckUpdatesEndsWithoutAWindow) {
    EXPECT_EQ(runViewer(TEXT("-checkUpdates"), 20000), 0u);
}

TEST_F(ProgramPrinter, ConfigShowsTheSheetInThePrintersLanguage) {
    // With an empty LANG the sheet is in English, with "DE" in German. The language is read from
    // the key of the test's own printer.
    for (const char* lang : {"", "DE"}) {
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("LANG"), toTString(lang).c_str());
        // The control whose text is read is also the button that is pressed: Cancel supplies the
        // translated word and closes the sheet.
        DialogWatch sheet((printer_ + TEXT(" ")).c_str(), IDCANCEL, IDCANCEL);
        EXPECT_EQ(runViewer(TEXT("-config")), 0u);
        sheet.stop();
        EXPECT_TRUE(sheet.found) << lang;
        EXPECT_EQ(sheet.text, *lang ? "Abbrechen" : "Cancel") << lang;
    }
}

// The MM value alone does not decide the mode; a running server must back it. The first half runs
// without the server's mutex, the second with it.
TEST_F(ProgramPrinter, MergeValueGivesAutomationModeOnlyWhileAMergeRuns) {
    // Left by a merge that crashed: removed, and the viewer is not a server.
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM"), TEXT("Y"));
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg"), TEXT("old"));
    EXPECT_EQ(runViewer(TEXT("")), 0u);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM")), "<missing>");
    // A stale merge value is removed without touching the last message.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "old");

    // While the merge's automation server runs: automation mode, LastMsg cleared.
    NamedMutex server(automationServerMutexName().c_str());
    ASSERT_TRUE(server.create(false));
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM"), TEXT("Y"));
    EXPECT_EQ(runViewer(TEXT("")), 0u);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM")), "Y");
    // Cleared means present but empty, which rawText tells apart from "<missing>".
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "");
}

}  // namespace
