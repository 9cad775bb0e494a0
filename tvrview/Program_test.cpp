// tvrview.exe itself under Wine: registration, the test switches and the mode decisions.
#include "NamedObjects.h"
#include "Startup.h"
#include "TString.h"

#include "testing/ChildProcess.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string N(const TString& s) { return fromTString(s.c_str(), CP_UTF8); }

DWORD runViewer(const TString& args, DWORD ms = 30000) {
    return finishChild(startChild(TEXT("tvrview.exe"), args), ms);
}

bool keyExists(HKEY root, const TCHAR* path) {
    HKEY k;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

const TCHAR kClsid[] = TEXT("CLSID\\{925E0063-09E4-44F1-862D-33A644D211F6}");
const TCHAR kAppId[] = TEXT("AppID\\{681E89A5-6279-4A53-B6CB-DCAF48080975}");

TEST(Program, RegServerWritesTheClassAndUnregServerRemovesIt) {
    for (const TCHAR* sw : {TEXT("-RegServer"), TEXT("-regserver")}) {
        ASSERT_EQ(runViewer(sw), 0u) << N(sw);
        TString local = TString(kClsid) + TEXT("\\LocalServer32");
        EXPECT_NE(rawText(HKEY_CLASSES_ROOT, local.c_str(), nullptr).find("tvrview.exe"), std::string::npos) << N(sw);
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill\\CLSID"), nullptr),
                  "{925E0063-09E4-44F1-862D-33A644D211F6}");
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill.1\\CLSID"), nullptr),
                  "{925E0063-09E4-44F1-862D-33A644D211F6}");
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill\\CurVer"), nullptr), "ObjModel.Quiremill.1");
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, (TString(kClsid) + TEXT("\\Programmable")).c_str()));
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kClsid, TEXT("AppID")), "{681E89A5-6279-4A53-B6CB-DCAF48080975}");
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kAppId, nullptr), "ObjModel");
        EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("AppID\\ObjModel.EXE"), TEXT("AppID")),
                  "{681E89A5-6279-4A53-B6CB-DCAF48080975}");
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, TEXT("TypeLib\\{71E24D7F-092F-4327-BD48-4D755A7585FC}\\1.0")));
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, TEXT("Interface\\{62AE8054-76A3-4357-BC14-65E850034AC6}")));

        ASSERT_EQ(runViewer(TEXT("-UnregServer")), 0u);
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClsid));
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill")));
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill.1")));
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kAppId));
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, TEXT("AppID\\ObjModel.EXE")));
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, TEXT("TypeLib\\{71E24D7F-092F-4327-BD48-4D755A7585FC}")));
        EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, TEXT("AppID")));
    }
}

// The per-user printerName points at a printer of this test for the time of a test.
class ProgramPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = TEXT("qmviewer-program-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TEXT("Software\\Quiremill\\") + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        saved_ = rawText(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), TEXT("printerName"));
        rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), TEXT("printerName"), printer_.c_str());
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        if (saved_ != "<missing>")
            rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), TEXT("printerName"),
                         toTString(saved_.c_str(), CP_UTF8).c_str());
    }
    TString printer_, key_;
    std::string saved_;
};

TEST_F(ProgramPrinter, TestInputFileAndSaveFile) {
    TString input = tempPath(TEXT("qm input file.pdf"));
    HANDLE h = CreateFile(input.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const char body[] = "%PDF-1.3\n% test input\n";
    DWORD n = 0;
    WriteFile(h, body, sizeof body - 1, &n, nullptr);
    CloseHandle(h);
    const TCHAR* key = TEXT("Software\\Quiremill\\Talvora Quiremill");
    EXPECT_EQ(runViewer(TEXT("-TestInputFile \"") + input + TEXT("\" -SaveFile=\"C:\\out dir\\o.pdf\"")), 0u);
    std::string last = rawText(HKEY_CURRENT_USER, key, TEXT("lastfile"));
    EXPECT_NE(last.find("qm input file__tmp"), std::string::npos) << last;
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key, TEXT("SaveFileOneShot")), "C:\\out dir\\o.pdf");
    TString copy = toTString(last.c_str(), CP_UTF8);
    HANDLE c = CreateFile(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(c, INVALID_HANDLE_VALUE) << "the copy exists";
    char got[64] = {};
    ReadFile(c, got, sizeof got, &n, nullptr);
    CloseHandle(c);
    EXPECT_EQ(std::string(got, n), std::string(body));
    DeleteFile(copy.c_str());
    DeleteFile(input.c_str());
}

TEST_F(ProgramPrinter, CheckUpdatesEndsWithoutAWindow) {
    EXPECT_EQ(runViewer(TEXT("-checkUpdates"), 20000), 0u);
}

struct SheetHunt {
    TString caption;
    std::string cancelText;
    bool found = false;
};

DWORD WINAPI closeSheet(LPVOID arg) {
    auto* hunt = static_cast<SheetHunt*>(arg);
    for (int i = 0; i < 400 && !hunt->found; ++i) {
        HWND w = FindWindow(TEXT("#32770"), hunt->caption.c_str());
        if (w) {
            Sleep(200);
            TCHAR text[64] = {};
            GetDlgItemText(w, IDCANCEL, text, 64);
            hunt->cancelText = N(text);
            hunt->found = true;
            PostMessage(w, WM_COMMAND, IDCANCEL, 0);
        }
        Sleep(50);
    }
    return 0;
}

TEST_F(ProgramPrinter, ConfigShowsTheSheetInThePrintersLanguage) {
    for (const char* lang : {"", "DE"}) {
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("LANG"), toTString(lang).c_str());
        SheetHunt hunt;
        hunt.caption = printer_ + TEXT(" ");
        HANDLE t = CreateThread(nullptr, 0, closeSheet, &hunt, 0, nullptr);
        EXPECT_EQ(runViewer(TEXT("-config")), 0u);
        WaitForSingleObject(t, 30000);
        CloseHandle(t);
        EXPECT_TRUE(hunt.found) << lang;
        EXPECT_EQ(hunt.cancelText, *lang ? "Abbrechen" : "Cancel") << lang;
    }
}

TEST_F(ProgramPrinter, MergeValueGivesAutomationModeOnlyWhileAMergeRuns) {
    // Left by a merge that crashed: removed, and the viewer is not a server.
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM"), TEXT("Y"));
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg"), TEXT("old"));
    EXPECT_EQ(runViewer(TEXT("")), 0u);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM")), "<missing>");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "old");

    // While the merge's automation server runs: automation mode, LastMsg cleared.
    NamedMutex server(automationServerMutexName().c_str());
    ASSERT_TRUE(server.create(false));
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM"), TEXT("Y"));
    EXPECT_EQ(runViewer(TEXT("")), 0u);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("MM")), "Y");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "");
}

}  // namespace
