// The agreement dialog driven through its controls: its text by language,
// the share and Office check boxes, and what "I Accept" writes.
#include "AgreementDialog.h"
#include "resource.h"
#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <iterator>

namespace {

// Each test starts with an INI file that holds only an empty [init] section, so that what the
// dialog adds shows up in iniText.
class Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        ini = tempPath(TEXT("qmagreement.ini"));
        std::ofstream(fromTString(ini.c_str()), std::ios::binary | std::ios::trunc) << "[init]\r\n";
        resetSetupConfig(config, SystemFamily::nt2000, "C:\\drivers", fromTString(ini.c_str()));
    }
    void TearDown() override { DeleteFile(ini.c_str()); }
    std::string iniText() {
        std::ifstream in(fromTString(ini.c_str()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Shows the dialog modeless with the share box set from `share`, sets
    // the Office box, and presses `button`.
    void run(int share, bool office, int button) {
        CAgreementDlg dlg(config);
        dlg.share = share;
        ASSERT_TRUE(dlg.create(nullptr));
        HWND w = dlg.hwnd();
        EXPECT_EQ(SendDlgItemMessage(w, IDC_AGREEMENT_SHARE, BM_GETCHECK, 0, 0), share ? BST_CHECKED : BST_UNCHECKED);
        SendDlgItemMessage(w, IDC_AGREEMENT_OFFICE, BM_SETCHECK, office ? BST_CHECKED : BST_UNCHECKED, 0);
        // Checked whatever `share` was: after OK the member must be 1, which shows that the box is
        // read back even when it started at 0.
        SendDlgItemMessage(w, IDC_AGREEMENT_SHARE, BM_SETCHECK, BST_CHECKED, 0);
        // SendMessage returns only after the dialog has handled the message, so no message loop is
        // needed and the window is gone by the check below.
        SendMessage(w, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        EXPECT_FALSE(IsWindow(w));
        if (button == IDOK) EXPECT_EQ(dlg.share, 1);
    }
    TString ini;
    SetupConfig config;
};

// "de" and "DE" show that case does not matter; an empty language counts as any other.
TEST_F(Agreement, TheTextFollowsTheLanguageAndEveryOtherGetsTheEnglishOne) {
    struct Case {
        const char* lang;
        const char* start;
    } cases[] = {{"de", "Quiremill Software-Lizenzvertrag"},
                 {"DE", "Quiremill Software-Lizenzvertrag"},
                 {"FR", "Quiremill Software License Agreement"},
                 {"", "Quiremill Software License Agreement"}};
    for (const Case& c : cases) {
        config.lang = c.lang;
        std::string text = fromTString(CAgreementDlg::loadAgreementText(config).c_str());
        EXPECT_EQ(text.compare(0, std::strlen(c.start), c.start), 0) << c.lang << ": " << text;
        EXPECT_NE(text.find("\r\n"), std::string::npos);
    }
    config.lang = "";
    CAgreementDlg dlg(config);
    ASSERT_TRUE(dlg.create(nullptr));
    TCHAR shown[64] = {0};
    GetDlgItemText(dlg.hwnd(), IDC_AGREEMENT_TEXT, shown, 64);
    // The 20 characters tell the languages apart at the 19th: a space in the English title, a
    // hyphen in the German one.
    EXPECT_EQ(std::string(fromTString(shown)).compare(0, 20, "Quiremill Software L"), 0) << fromTString(shown);
    SendMessage(dlg.hwnd(), WM_COMMAND, IDCANCEL, 0);
}

// The three runs share `config` and build on one another. The option starts on, so the first run
// changes nothing; the second turns it off and writes 0; the third checks the box again but
// cancels, and both file and configuration stay as they were.
TEST_F(Agreement, UncheckingTheOfficeBoxWritesZeroAndLeavingItWritesNothing) {
    run(0, true, IDOK);
    EXPECT_EQ(iniText().find("OfficeAddin"), std::string::npos) << iniText();
    EXPECT_TRUE(config.officeAddin);

    run(1, false, IDOK);
    EXPECT_NE(iniText().find("OfficeAddin=0"), std::string::npos) << iniText();
    EXPECT_FALSE(config.officeAddin);

    run(0, true, IDCANCEL);
    EXPECT_EQ(iniText().find("OfficeAddin=1"), std::string::npos) << iniText();
    EXPECT_FALSE(config.officeAddin);
}

}  // namespace
