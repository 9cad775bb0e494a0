/*
 * Checks App's option access, stored passwords, settings records, error reports, window title and
 * start-up against a real per-user registry key. The usual order is to write raw values to the
 * key, call loadSettings, which reads them into App's map, and then ask the getters, so a value
 * written afterwards needs another loadSettings. Reports are collected by a RecordingReporter
 * instead of appearing as boxes, except in the one test that closes a real box. The fixture
 * deletes the key tree before and after a test, so stored options do not carry over.
 */
#include "App.h"
#include "HandOffValues.h"
#include "PdfSecurityHandler.h"
#include "ProgramDirectory.h"
#include "Settings.h"
#include "resource.h"

#include "testing/RecordingReporter.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm::pdf;

namespace {

// A printer of its own per test program, its key removed afterwards.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time off each other's keys. A key
        // left by an ended run with the same id is deleted before use.
        printer_ = TEXT("qmviewer-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // Only the printer is named. With registryParams left at its default, loadSettings reads
        // this key's options but takes no working file or document name from it.
        a_.commandLine = cmdline::CommandLineState<TCHAR>();
        a_.commandLine.printerName = printer_;
    }
    void TearDown() override { deleteKeyTree(HKEY_CURRENT_USER, key_.c_str()); }
    // Writes past App straight into the registry, so a_ sees the value only after its next
    // loadSettings.
    void setString(const TCHAR* name, const TCHAR* value) {
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), name, value);
    }
    App a_;
    TString printer_, key_;
};

TEST_F(AppTest, OptionAccessTable) {
    setString(TEXT("Empty"), TEXT(""));
    setString(TEXT("Letters"), TEXT("abc"));
    setString(TEXT("Signed"), TEXT("  -12x"));
    setString(TEXT("Seven"), TEXT("7"));
    // Stored as the unsigned 0xFFFFFFC0, this must come back as the signed -64, the form in which
    // permissions are kept.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("Dword"), static_cast<DWORD>(-64));
    a_.loadSettings();
    struct Case {
        const TCHAR* name;
        int expected;
    } ints[] = {{TEXT("Empty"), 5}, {TEXT("Letters"), 0}, {TEXT("Signed"), -12}, {TEXT("Seven"), 7},
                {TEXT("Absent"), 5}, {TEXT("Dword"), -64}};
    // With the default 5, "Empty" and "Absent" both give 5, but "abc" is present without digits
    // and gives 0. "  -12x" loses its two blanks, keeps the sign and stops at the x, giving -12.
    for (const auto& c : ints) EXPECT_EQ(a_.getIntOption(c.name, 5), c.expected) << N(c.name);
    // An empty stored text is empty, not the default.
    EXPECT_EQ(N(a_.getStringOption(TEXT("Empty"), TEXT("def"))), "");
    EXPECT_EQ(N(a_.getStringOption(TEXT("Absent"), TEXT("def"))), "def");
    EXPECT_EQ(N(a_.getStringOption(TEXT("Absent"))), "");
    TCHAR* copy = a_.getOptionCopy(TEXT("Seven"), nullptr);
    EXPECT_EQ(lstrcmp(copy, TEXT("7")), 0);
    delete[] copy;

    // A write must reach both places: the next line looks in the registry itself, the one after it
    // in the map, without a reload in between.
    ASSERT_TRUE(a_.setIntOption(TEXT("Written"), 9));
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("Written")), 9);
    EXPECT_EQ(a_.getIntOption(TEXT("Written"), 0), 9);
    // Another process's write is seen only by the registry questions.
    setString(TEXT("Later"), TEXT("x"));
    EXPECT_TRUE(a_.optionExists(TEXT("Later")));
    EXPECT_EQ(N(a_.getStringOption(TEXT("Later"), TEXT("none"))), "none");
    // Deleting works on the registry value even though the map never held "Later".
    EXPECT_TRUE(a_.deleteOption(TEXT("Later")));
    EXPECT_FALSE(a_.optionExists(TEXT("Later")));
}

TEST_F(AppTest, StoredPasswordsAreProtectedAndTheOldFormStillReads) {
    EXPECT_EQ(encodeStoredPassword(TEXT("")), TEXT(""));
    EXPECT_EQ(decodeStoredPassword(TEXT("")), TEXT(""));
    // The older form: 4 x (n + 1) hexadecimal digits, RC4 under the key.
    TString old = encodeLegacyStoredPassword(TEXT("x"));
    // One character gives 4 x (1 + 1) = 8 digits.
    EXPECT_EQ(old.size(), 8u);
    EXPECT_EQ(N(decodeStoredPassword(old)), "x");
    // The last character is outside ASCII: U+00E4 must survive the round trip and is compared as
    // its two UTF-8 bytes, c3 a4.
    TString legacy = encodeLegacyStoredPassword(TEXT("s3cret \x00e4"));
    EXPECT_EQ(N(decodeStoredPassword(legacy)), "s3cret \xc3\xa4");

    TString stored = encodeStoredPassword(TEXT("s3cret"));
    EXPECT_EQ(N(stored).rfind("dp1:", 0), 0u);
    EXPECT_EQ(N(stored).find("s3cret"), std::string::npos);
    EXPECT_EQ(N(decodeStoredPassword(stored)), "s3cret");
    // Two encodings of one password differ, so stored texts cannot be compared to find out whether
    // the password changed; they have to be decoded first.
    EXPECT_NE(encodeStoredPassword(TEXT("s3cret")), stored) << "protected blobs are salted";
    EXPECT_EQ(N(decodeStoredPassword(TEXT("dp1:00ff"))), "") << "a damaged blob reads as no password";
    // This text has neither the "dp1:" prefix nor hexadecimal digits. It reads as empty too, so a
    // caller cannot tell an unreadable entry from an absent password.
    EXPECT_EQ(N(decodeStoredPassword(TEXT("zz"))), "");
}

TEST_F(AppTest, SecuritySettingsLoadSaveAndFromDocument) {
    setString(TEXT("sd_op"), encodeLegacyStoredPassword(TEXT("own")).c_str());
    a_.loadSettings();
    SecuritySettings s;
    // The stored owner password alone is not enough: without sd_enabled, load returns false and
    // leaves the record's password empty.
    EXPECT_FALSE(s.load(a_)) << "no sd_enabled";
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.ownerPassword.empty());

    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("sd_enabled"), 1);
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("sd_keyLen"), 16);
    setString(TEXT("sd_up"), encodeLegacyStoredPassword(TEXT("usr")).c_str());
    // The map still dates from before these three values were written, so it has to be read again.
    a_.loadSettings();
    ASSERT_TRUE(s.load(a_));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.keyLength, 16);
    // The test stores no permissions, so this is the default.
    EXPECT_EQ(s.permissions, -64);
    EXPECT_EQ(N(s.ownerPassword), "own");
    EXPECT_EQ(N(s.userPassword), "usr");

    // Saving rewrites the old form in the protected one.
    s.save(a_);
    std::string op = rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("sd_op"));
    EXPECT_EQ(op.rfind("dp1:", 0), 0u) << op;
    SecuritySettings again;
    // Reads back what save wrote, which shows that load accepts the protected form as well as the
    // older one.
    a_.loadSettings();
    ASSERT_TRUE(again.load(a_));
    EXPECT_EQ(N(again.ownerPassword), "own");
    EXPECT_EQ(N(again.userPassword), "usr");

    PdfSecurityHandler handler;
    // The permissions come to -3904 + 4 = -3900, unlike the -64 the record holds so far, so the
    // check below proves that they were taken from the handler.
    handler.setup(u"usr", u"own", -3904 + 4, 16);
    ASSERT_TRUE(handler.checkOwnerPassword(u"own"));
    again.takeFromDocument(&handler);
    EXPECT_TRUE(again.fromDocument);
    EXPECT_TRUE(again.enabled);
    EXPECT_EQ(again.permissions, -3900);
    EXPECT_EQ(again.keyLength, 16);
    EXPECT_EQ(N(again.userPassword), "usr");
    // The "own" loaded from the printer is dropped even though the handler has just accepted it.
    // Only the user password is carried in the record.
    EXPECT_TRUE(again.ownerPassword.empty());
    // A record from the document is never written back to the printer.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("sd_keyLen"), 5);
    // The key now holds 5 and the record 16, so a write would be noticed.
    again.save(a_);
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("sd_keyLen")), 5);
    // A null handler stands for a document without protection. The record is switched off but
    // still counts as the document's, which keeps save from writing it to the printer.
    again.takeFromDocument(nullptr);
    EXPECT_FALSE(again.enabled);
    EXPECT_TRUE(again.fromDocument);
}

TEST_F(AppTest, StationeryDocInfoAndNupRecords) {
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("StationeryEnableStationeryFirstPage"), 1);
    setString(TEXT("StationeryPathStationeryFirstPage"), TEXT("C:\\letterhead.pdf"));
    // Set without enabling the all-pages stationery: the fields are read independently, so onTop
    // is 1 there while enabled stays 0.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("StationeryOnTopStationeryAllPages"), 1);
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DocInfoEnable"), 1);
    // 1999 characters and the terminator just fill a buffer of 2000. One character more is not cut
    // short but reads as empty.
    setString(TEXT("DocInfoTitle"), TString(1999, 'T').c_str());
    setString(TEXT("DocInfoAuthor"), TString(2000, 'A').c_str());
    a_.loadSettings();
    StationerySettings st;
    // The stationery record takes a key path and reads it directly, while the document info below
    // comes from App's option map.
    st.load(key_);
    EXPECT_EQ(st.firstPage.enabled, 1);
    EXPECT_EQ(N(st.firstPage.path), "C:\\letterhead.pdf");
    EXPECT_EQ(st.firstPage.onTop, 0);
    EXPECT_EQ(st.allPages.enabled, 0);
    EXPECT_EQ(st.allPages.onTop, 1);
    StationerySettings missing;
    missing.subPath = TEXT("\\no such key");
    missing.load(TEXT("Software\\Quiremill\\qm-missing"));
    EXPECT_EQ(missing.firstPage.enabled, 0);

    DocInfoSettings di;
    loadDocInfoSettings(di, *a_.options());
    EXPECT_EQ(di.enabled, 1);
    EXPECT_EQ(di.title.size(), 1999u);
    EXPECT_TRUE(di.author.empty()) << "2000 characters do not fit the buffer";

    NupSettings nup;
    EXPECT_EQ(nup.pagesPerSheet, 1);
    EXPECT_EQ(nup.borderEnabled, 1);
    EXPECT_EQ(nup.margin, 3);
    EXPECT_EQ(N(nup.paperName), "A4");
}

TEST_F(AppTest, ReportErrorInAndOutOfAutomationMode) {
    a_.loadSettings();
    {
        RecordingReporter boxes;
        // Set directly before the call, because reportError appends the system text of the
        // thread's last error and other calls in between could change it.
        SetLastError(ERROR_FILE_NOT_FOUND);
        a_.reportError(TEXT("could not open [%s] (%d)"), TEXT("x.pdf"), 3);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, "Error");
        EXPECT_EQ(boxes.boxes[0].text.rfind("could not open [x.pdf] (3)\r\n", 0), 0u) << boxes.boxes[0].text;
        EXPECT_GT(boxes.boxes[0].text.size(), 30u) << "the system text follows";
        EXPECT_EQ(boxes.boxes[0].style, static_cast<UINT>(MB_ICONHAND));
        // The report is kept with a blank where the box has a line break.
        EXPECT_EQ(N(a_.lastReport).rfind("could not open [x.pdf] (3) ", 0), 0u);

        // With no last error there is no system text, so the box holds exactly the message.
        SetLastError(0);
        a_.reportError(TEXT("plain"));
        EXPECT_EQ(boxes.boxes.back().text, "plain");
    }
    {
        RecordingReporter boxes;
        a_.automationMode = true;
        SetLastError(0);
        a_.reportError(TEXT("merge failed"));
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "Error : merge failed");
        EXPECT_EQ(a_.showMessage(nullptr, IDS_FILE_NOT_OPENED, IDS_FILE_OPEN_ERROR, MB_ICONHAND, TEXT("C:\\x.pdf")),
                  IDOK);
        EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")).rfind("File Open Error : The file could not", 0),
                  0u);
        // Two null parts clear LastMsg; the " : " separator is not left standing alone.
        a_.setLastMsg(nullptr, nullptr);
        EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "");
        // The cases below expect boxes, which automation mode would suppress.
        a_.automationMode = false;
    }
    // The library's text after the path, which it names too: the box names it once.
    struct Case {
        const TCHAR* detail;
        const char* box;
    } cases[] = {
        {TEXT("[Pdf.cpp:1] disk full"), "Error saving to file [C:\\out.pdf] [Pdf.cpp:1] disk full"},
        {TEXT("[Pdf.cpp:330] could not write C:\\out.pdf: Access denied."),
         "Error saving to file [C:\\out.pdf] [Pdf.cpp:330] could not write: Access denied."},
        {TEXT("[Pdf.cpp:300] unable to load file: C:\\out.pdf (File not found.)"),
         "Error saving to file [C:\\out.pdf] [Pdf.cpp:300] unable to load file (File not found.)"},
        // Another file's path is the library's reason, kept.
        {TEXT("[Pdf.cpp:330] could not write C:\\out.pdf.tmp: Access denied."),
         "Error saving to file [C:\\out.pdf] [Pdf.cpp:330] could not write C:\\out.pdf.tmp: Access denied."},
        {TEXT(""), "Error saving to file [C:\\out.pdf]"},
    };
    RecordingReporter boxes;
    // In the second case the detail repeats the bracketed path, so "write C:\out.pdf: Access"
    // shrinks to "write: Access". In the third the colon before the path goes as well.
    // C:\out.pdf.tmp merely begins with the same path and is left whole.
    for (const Case& c : cases) {
        SetLastError(0);
        a_.reportFileError(IDS_ERROR_SAVING_FILE, TEXT("C:\\out.pdf"), c.detail);
        EXPECT_EQ(boxes.boxes.back().text, c.box);
    }
}

// The watch has to exist before reportError is called, since that call blocks until someone closes
// the box.
TEST_F(AppTest, ReportErrorShowsARealBox) {
    a_.loadSettings();
    // Only this process's boxes: other tests show "Error" boxes too.
    DialogWatch box(TEXT("Error"), 0xFFFF, IDOK, true);
    SetLastError(0);
    a_.reportError(TEXT("a real box"));  // returns when the box is closed
    box.stop();
    EXPECT_TRUE(box.found);
    EXPECT_EQ(box.text, "a real box");
}

TEST_F(AppTest, WindowTitle) {
    a_.loadSettings();
    HWND w = CreateWindow(TEXT("STATIC"), TEXT(""), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    TCHAR title[300];
    a_.documentName = TEXT("Report.doc");
    a_.setWindowTitle(w);
    GetWindowText(w, title, 300);
    EXPECT_EQ(N(title), "Quiremill - Report.doc");
    // documentName is still set here, so this shows that the opened-from path takes precedence
    // over it.
    a_.openedFromPath = TEXT("C:\\docs\\mine.pdf");
    a_.setWindowTitle(w);
    GetWindowText(w, title, 300);
    EXPECT_EQ(N(title), "Quiremill - C:\\docs\\mine.pdf") << "the user's file, not the working copy";
    // The mark depends on the window passed being the editor window, not on the edited or modified
    // flags, which stay false here.
    a_.editorWindow = w;
    a_.setWindowTitle(w);
    GetWindowText(w, title, 300);
    EXPECT_EQ(N(title), "Quiremill - C:\\docs\\mine.pdf * ");
    // With neither a path nor a name the " - " is dropped too.
    a_.openedFromPath.clear();
    a_.documentName.clear();
    a_.editorWindow = nullptr;
    a_.setWindowTitle(w);
    GetWindowText(w, title, 300);
    EXPECT_EQ(N(title), "Quiremill");
    DestroyWindow(w);
}

// Points the program directory at a temporary folder for as long as the object lives. It must be
// created, and the ini written, before loadSettings runs.
class ProgramDirectoryScope {
public:
    ProgramDirectoryScope() {
        dir_ = tempFolder() + TEXT("qmviewer-progdir-") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT("\\");
        CreateDirectory(dir_.c_str(), nullptr);
        setProgramDirectoryForTesting(dir_.c_str());
    }
    ~ProgramDirectoryScope() {
        // The ini goes first because RemoveDirectory removes only an empty folder. The null at the
        // end lifts the override for later tests.
        DeleteFile((dir_ + TEXT("tvrconf.ini")).c_str());
        RemoveDirectory(dir_.c_str());
        setProgramDirectoryForTesting(nullptr);
    }
    void writeIni(const char* text) {
        HANDLE h = CreateFile((dir_ + TEXT("tvrconf.ini")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        WriteFile(h, text, static_cast<DWORD>(strlen(text)), &n, nullptr);
        CloseHandle(h);
    }

private:
    static TString tempFolder() {
        TCHAR t[MAX_PATH];
        GetTempPath(MAX_PATH, t);
        return t;
    }
    TString dir_;
};

TEST_F(AppTest, LoadSettings) {
    ProgramDirectoryScope dir;
    dir.writeIni("[init]\r\nshowKelpstoreButton=1\r\nshowVaultryButton=2\r\nDriverVersion=7.3.1\r\n");
    setString(handoff::kLastFile, TEXT("C:\\spool\\job 12.pdf"));
    setString(handoff::kDocName, TEXT("Quarterly report"));
    setString(TEXT("DefaultExtension"), TEXT(".PDF"));
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("cx"), 640);
    a_.loadSettings();
    EXPECT_TRUE(a_.archiveButton);
    EXPECT_FALSE(a_.vaultryButton) << "only the value 1 shows the button";
    EXPECT_EQ(N(a_.driverVersion), "7.3.1");
    EXPECT_EQ(N(a_.getOptionsCaption()), N(printer_) + " 7.3.1");
    EXPECT_EQ(N(a_.defaultExtension), ".PDF");
    EXPECT_EQ(a_.cx, 640);
    // No xpos is stored, so the member's initial 50 stays, while cx changes from 800 to 640.
    EXPECT_EQ(a_.xpos, 50);
    // Without the registry parameters neither lastfile nor DocName is taken.
    EXPECT_TRUE(a_.workingFile.empty());
    EXPECT_TRUE(a_.documentName.empty());

    App withRegistry;
    withRegistry.commandLine.printerName = printer_;
    withRegistry.commandLine.registryParams = true;
    withRegistry.loadSettings();
    EXPECT_EQ(N(withRegistry.workingFile), "C:\\spool\\job 12.pdf");
    EXPECT_EQ(N(withRegistry.documentName), "Quarterly report");

    // A working file on the command line wins over the stored lastfile. The stored DocName is then
    // passed over as well, and the name comes from the given path.
    App nav;
    nav.commandLine.printerName = printer_;
    nav.commandLine.registryParams = true;
    nav.commandLine.workingFile = TEXT("C:\\given\\file.pdf");
    nav.loadSettings();
    EXPECT_EQ(N(nav.workingFile), "C:\\given\\file.pdf");
    EXPECT_EQ(N(nav.documentName), "file.pdf") << "the base name when no name is given";
}

TEST_F(AppTest, LoadSettingsFindsThePrinterOfTheLastJobOrByPort) {
    TString productKey = TEXT("Software\\Quiremill");
    // This value is shared by the user's whole product key, so it is saved here and put back at
    // the end. The checks in between are EXPECTs because a failing ASSERT would return early and
    // leave the test's printer in place.
    std::string saved = rawText(HKEY_CURRENT_USER, productKey.c_str(), handoff::kPrinterName);
    rawSetString(HKEY_CURRENT_USER, productKey.c_str(), handoff::kPrinterName, printer_.c_str());
    setString(TEXT("LANG"), TEXT("DE"));
    App lastJob;
    lastJob.loadSettings();
    // No printer is on the command line, so the name comes from the product key. LANG exists only
    // under the test printer's key, and reading "DE" proves that its options were loaded.
    EXPECT_EQ(N(lastJob.printerName), N(printer_));
    EXPECT_EQ(N(lastJob.getStringOption(TEXT("LANG"))), "DE");

    // A port name that no printer of the suite uses: no printer name, the
    // port is the key name.
    TString port = TEXT(",,qmsrv,") + printer_;
    App byPort;
    byPort.commandLine.printerName = port;
    byPort.loadSettings();
    EXPECT_EQ(N(byPort.options()->getKeyName()), N(port));
    EXPECT_EQ(N(byPort.options()->printerName()), "");
    // TearDown knows only the test printer's key, so the key named after the port is removed here.
    deleteKeyTree(HKEY_CURRENT_USER, (productKey + TEXT("\\") + port).c_str());
    // "<missing>" is how an absent value reads. It is restored by deleting the value, since
    // writing that text back would create a printer name.
    if (saved == "<missing>") {
        rawDelete(HKEY_CURRENT_USER, productKey.c_str(), handoff::kPrinterName);
    } else {
        rawSetString(HKEY_CURRENT_USER, productKey.c_str(), handoff::kPrinterName, toTString(saved.c_str(), CP_UTF8).c_str());
    }
}

}  // namespace
