// The signature settings: their defaults and stored forms, the key cache,
// placement on the preview page, the page in the options sheet, and a
// document signed with them through CryptoAPI, judged by pdfsig.
#include "DigsigPropPage.h"

#include "App.h"
#include "DigSig.h"
#include "Ex.h"
#include "Signature.h"
#include "SelfSigned.h"
#include "Settings.h"
#include "Signer.h"
#include "digsig_resource.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/SignatureChecks.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>

using namespace qm::pdf;

namespace {

std::string U(const std::u16string& s) { return N(TString(reinterpret_cast<const TCHAR*>(s.c_str()))); }

// Gives each test its own printer key below the current user, with the process id in its name so
// that test processes running side by side do not share settings.
class DigsigTest : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = TEXT("qmdigsig-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        // Clears what an earlier process with the same id may have left when it ended before
        // TearDown.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("LANG"), TEXT(""));
        app().commandLine = cmdline::CommandLineState<TCHAR>();
        // Has to come before loadSettings, so that the application loads this printer's settings.
        app().commandLine.printerName = printer_;
        app().automationMode = true;
        app().loadSettings();
        setSignerFactory(Signature::make);
        // DigSig keeps the signer beyond a single document, so without this a test could sign with
        // the key of the one before.
        DigSig::forgetSigner();
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        setSignerFactory(nullptr);
        DigSig::forgetSigner();
    }
    std::string text(const TCHAR* name) { return rawText(HKEY_CURRENT_USER, key_.c_str(), name); }
    long long dword(const TCHAR* name) { return rawDword(HKEY_CURRENT_USER, key_.c_str(), name); }
    TString printer_, key_;
};

// The 297 x 420 reference size comes from loadSettings; a page that was just constructed has 595 x
// 841.
TEST_F(DigsigTest, AFreshPrinterHasTheDefaults) {
    DigsigPropPage page;
    page.loadSettings();
    EXPECT_EQ(U(page.params.position), "bottomright");
    EXPECT_EQ(page.params.textShowFlags, 40);
    EXPECT_EQ(page.params.page, 1);
    EXPECT_EQ(page.params.show, 0);
    EXPECT_EQ(page.enabled, 0);
    EXPECT_EQ(U(page.params.reason), "I am author of this document");
    EXPECT_EQ(page.params.refWidth, 297);
    EXPECT_EQ(page.params.refHeight, 420);
}

TEST_F(DigsigTest, SettingsRoundTripWithSignedBoxNumbersAndTheLastPage) {
    DigsigPropPage page;
    page.loadSettings();
    page.params.certName = u"Jane";
    page.params.location = u"Hamburg";
    page.params.reason = u"I agree";
    page.params.position = u"topleft";
    page.lastPage = true;
    page.enabled = 1;
    // The fractions and the negative left edge are deliberate: 180.6 has to be stored as 181, and
    // -20.4 has to pass through an unsigned registry number and come back as -20.
    double rect[4] = {-20.4, 400, 180.6, 350};
    std::copy(rect, rect + 4, page.params.rect);
    ASSERT_TRUE(page.saveSettings());
    // Registry numbers carry no sign; the cast to int recovers the -1 that saveSettings writes for
    // the last page.
    EXPECT_EQ(static_cast<int>(dword(TEXT("DSPage"))), -1);
    EXPECT_EQ(text(TEXT("DSLocation")), "Hamburg");
    EXPECT_EQ(dword(TEXT("DSWidRect3")), 181);
    DigsigPropPage again;
    again.loadSettings();
    EXPECT_TRUE(again.lastPage);
    EXPECT_EQ(again.params.rect[0], -20) << "a box left of the page stays there";
    EXPECT_EQ(again.params.rect[1], 400);
    EXPECT_EQ(U(again.params.reason), "I agree");
    EXPECT_EQ(again.enabled, 1);
}

TEST(DigsigPlacement, MovingByKeywordAndResizing) {
    // A box 200 wide and 50 high: at the top right its left edge is 297 - 200 = 97 and its bottom
    // 420 - 50 = 370.
    double r[4] = {20, 400, 220, 350};
    DigsigPropPage::moveByKeyword(r, TEXT("topright"));
    EXPECT_EQ(r[0], 97);
    EXPECT_EQ(r[1], 420);
    EXPECT_EQ(r[2], 297);
    EXPECT_EQ(r[3], 370);
    double c[4] = {0, 100, 200, 50};
    // Half of the free width is (297 - 200) / 2 = 48.5, and the top lies at (50 + 420) / 2 = 235.
    DigsigPropPage::moveByKeyword(c, TEXT("center"));
    EXPECT_EQ(c[0], 48.5);
    EXPECT_EQ(c[1], 235);
    double s[4] = {10, 100, 210, 50};
    // The factor is 0.5: the right edge goes from 210 to 310 and the bottom from 50 to 25.
    DigsigPropPage::resize(s, 100, 150);
    EXPECT_EQ(s[2] - s[0], 300);
    EXPECT_EQ(s[1] - s[3], 75);
    EXPECT_EQ(s[0], 10) << "the first corner stays";
    // Equal percentages give a factor of 0, so the box stays as it is.
    DigsigPropPage::resize(s, 150, 150);
    EXPECT_EQ(s[2] - s[0], 300);
}

TEST(DigsigStoredForms, ProtectedAndOlderForms) {
    EXPECT_EQ(N(encipherSetting(TEXT(""))).size(), 4u) << "the terminator's two bytes";
    TString old = encipherSetting(TEXT("JaneIssuer01"));
    for (TCHAR c : old) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    EXPECT_EQ(N(decipherSetting(old)), "JaneIssuer01");
    EXPECT_EQ(N(readSignatureSetting(old)), "JaneIssuer01");
    TString p = protectSignatureSetting(TEXT("JaneIssuer01"));
    EXPECT_EQ(N(p).substr(0, 4), "dp1:");
    EXPECT_EQ(N(p).find("Jane"), std::string::npos);
    EXPECT_EQ(N(readSignatureSetting(p)), "JaneIssuer01");
    // Neither character is a hex digit, so both count as 0; two digits are also fewer than the
    // four that make a unit, and the result is empty text.
    EXPECT_NE(N(readSignatureSetting(TEXT("zz"))), "JaneIssuer01");
}

// Runs one stored cache through four loads: matching identity, older key form, another
// certificate, and cache switched off. Issuer and serial are absent, so the identity is just
// "Jane".
TEST_F(DigsigTest, TheKeyCacheServesItsIdentityOnly) {
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSCertName"), TEXT("Jane"));
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSAutoCache"), 1);
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSCId"), protectSignatureSetting(TEXT("Jane")).c_str());
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSCB"), protectSignatureSetting(TEXT("0a0b")).c_str());
    {
        DigsigPropPage page;
        page.loadSettings();
        EXPECT_EQ(page.params.keyBlob, "0a0b");
    }
    // The older form still reads.
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSCB"), encipherSetting(TEXT("0c0d")).c_str());
    {
        DigsigPropPage page;
        page.loadSettings();
        EXPECT_EQ(page.params.keyBlob, "0c0d");
    }
    // Another certificate: no key, the values stay.
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSCertName"), TEXT("John"));
    {
        DigsigPropPage page;
        page.loadSettings();
        EXPECT_EQ(page.params.keyBlob, "");
        EXPECT_NE(text(TEXT("DSCB")), "<missing>");
    }
    // No cache asked for: the values go.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSAutoCache"), 0);
    {
        DigsigPropPage page;
        page.loadSettings();
        EXPECT_EQ(page.params.keyBlob, "");
    }
    // Loading alone removed them; nothing was saved or signed in this test.
    for (const TCHAR* gone : {TEXT("DSAutoCache"), TEXT("DSCId"), TEXT("DSCB")}) EXPECT_EQ(text(gone), "<missing>");
}

// The objects are numbered from 1 in list order, which is what the references 2 0 R to 4 0 R rely
// on. The stream length is computed from the content, so the drawing can be changed freely.
std::string a4Doc() {
    std::string content = "0.5 g 250 400 100 100 re f";
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                    "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
                   "/Root 1 0 R");
}

// The page's settings sign the next document: pdfsig finds the signature
// valid, by the chosen certificate, with the reason and location; with the
// cache asked for, the key is kept protected and the next document signs
// with it.
TEST_F(DigsigTest, SavedSettingsSignTheNextDocumentForPdfsig) {
    SelfSigned made;
    std::string error;
    std::string name = makeTestSigner(made, "Digsig Page", &error);
    ASSERT_FALSE(name.empty()) << error;
    {
        DigsigPropPage page;
        page.loadSettings();
        page.enabled = 1;
        // Widens the name character by character, which is right for ASCII names such as this one.
        page.params.certName = std::u16string(name.begin(), name.end());
        page.params.reason = u"I have reviewed this document";
        page.params.location = u"Hamburg";
        page.params.show = 1;
        page.params.position = u"bottomleft";
        double rect[4] = {20, 100, 220, 50};
        std::copy(rect, rect + 4, page.params.rect);
        ASSERT_TRUE(page.saveSettings());
    }
    // Written straight to the registry, as neither the page nor saveSettings sets it. Without it
    // signWithSettings would store no key and the second round would have none to load.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSAutoCache"), 1);
    // The first round finds no cached key, signs with the certificate and stores the key. The
    // second drops the signer held in memory, so its signature has to come from the stored key.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) DigSig::forgetSigner();  // a new process: only the cache has the key
        AppPdf doc;
        ASSERT_TRUE(doc.open(fileWith(a4Doc()).c_str(), nullptr));
        TString error;
        ASSERT_TRUE(signWithSettings(doc, TString(), &error)) << N(error);
        std::string out = scratchDir() + "/digsig" + std::to_string(round) + ".pdf";
        ASSERT_TRUE(doc.save(wide(out).c_str(), nullptr, false)) << errorOf(doc);
        std::string output;
        std::vector<PdfsigSignature> report = pdfsigReport(out, &output);
        ASSERT_EQ(report.size(), 1u) << output;
        EXPECT_TRUE(report[0].valid) << output;
        EXPECT_TRUE(report[0].wholeFile) << output;
        EXPECT_EQ(report[0].signerName, name) << output;
        std::string bytes = readBytesFrom(out);
        EXPECT_NE(bytes.find("(I have reviewed this document)"), std::string::npos);
        EXPECT_NE(bytes.find("(Hamburg)"), std::string::npos);
        // Also holds in the second round, where nothing is written anew because the key came from
        // the cache.
        EXPECT_EQ(text(TEXT("DSCB")).substr(0, 4), "dp1:");
        EXPECT_EQ(text(TEXT("DSCId")).substr(0, 4), "dp1:");
    }
    DigsigPropPage cached;
    cached.loadSettings();
    EXPECT_FALSE(cached.params.keyBlob.empty());
}

// The page in the options sheet: it shows the stored values, refuses to be
// left enabled without a certificate, and OK writes what it shows.
TEST_F(DigsigTest, ThePageInTheOptionsSheet) {
    // Stored before the sheet is created, because the page reads its settings in onInitDialog.
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSLocation"), TEXT("Lyon"));
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSPage"), static_cast<DWORD>(-1));
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("DSPos"), TEXT("centertop"));
    // The application object is shared between tests; SetUp turns automation mode on again even
    // when an assertion ends this test early.
    app().automationMode = false;
    app().loadSettings();
    OptionsPropSheet sheet(true);
    ASSERT_TRUE(sheet.create(nullptr));
    ShowWindow(sheet.hwnd(), SW_SHOW);
    sheet.showPage(&sheet.digsigPage);
    HWND page = sheet.digsigPage.pageWindow;
    ASSERT_TRUE(page);
    TCHAR buffer[256] = {};
    GetDlgItemText(page, IDC_DS_LOCATION, buffer, 256);
    EXPECT_EQ(N(buffer), "Lyon");
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_DS_PAGE_LAST), BST_CHECKED);
    // The field shows 1 although -1 is stored, because the last page is chosen by its radio
    // button.
    EXPECT_EQ(GetDlgItemInt(page, IDC_DS_PAGE, nullptr, TRUE), 1u);
    // "centertop" is entry 7 of the position list, counted from 0.
    EXPECT_EQ(SendDlgItemMessage(page, IDC_DS_POSITION, CB_GETCURSEL, 0, 0), 7);
    EXPECT_EQ(SendDlgItemMessage(page, IDC_DS_REASON, CB_GETCOUNT, 0, 0), 4);
    // DSEnable is not stored and so reads as 0, which leaves the certificate fields disabled.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_DS_CERT)));
    TestHelper::setCheck(page, IDC_DS_ENABLE, true);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_DS_CERT)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_DS_POSITION))) << "no appearance without a certificate";
    {
        // Must be watching before canLeave is called, since the message box is modal and canLeave
        // does not return until it is closed.
        DialogWatch box(TEXT("Error"), 0xFFFF, IDOK, true);
        EXPECT_FALSE(sheet.digsigPage.canLeave());
        box.stop();
        EXPECT_EQ(box.text, "Please select or create a new certificate");
    }
    SetDlgItemText(page, IDC_DS_CERT, TEXT("Jane"));
    SetDlgItemText(page, IDC_DS_REASON, TEXT("I agree"));
    TestHelper::setCheck(page, IDC_DS_SHOW, true);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_DS_POSITION)));
    // Needed before the number is set: with the last page still chosen, saving would write -1
    // whatever the field says. The click also enables the field.
    TestHelper::clickControl(page, IDC_DS_PAGE_NUMBER);
    SetDlgItemInt(page, IDC_DS_PAGE, 3, TRUE);
    // OK has to save and close; the window handle is cleared afterwards, and the checks below read
    // the registry, not the page.
    SendMessage(sheet.hwnd(), WM_COMMAND, IDOK, 0);
    EXPECT_EQ(sheet.hwnd(), nullptr);
    EXPECT_EQ(dword(TEXT("DSEnable")), 1);
    EXPECT_EQ(dword(TEXT("DSShow")), 1);
    EXPECT_EQ(dword(TEXT("DSPage")), 3);
    EXPECT_EQ(text(TEXT("DSCertName")), "Jane");
    EXPECT_EQ(text(TEXT("DSReason")), "I agree");
    EXPECT_EQ(text(TEXT("DSPos")), "centertop");
    // Nobody touched the six item boxes, so the default flags have to survive the way into the
    // controls and back.
    EXPECT_EQ(dword(TEXT("DSTextShowFlags")), 40);
    app().automationMode = true;
}

}  // namespace
