// The Word mail merge through to the mail server, under Wine: the stand-in
// Word's 20 records are generated, printed for real through the stand-in
// driver, tvrumpd2k.dll, the real dispatcher and the real viewer (each
// record's PDF under its one-shot name), and the real viewer's automation
// object, started by COM, shows its wizard (played here from outside, as a
// user would) and e-mails every record to the Exim that
// tvrview/mail/testing/run_smtp_tests.py starts; that script judges each
// delivered copy against the expectations written here.
#include "HandOffValues.h"
#include "OfficeAddin.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"

#include "testing/ChildProcess.h"
#include "testing/DispatcherFixture.h"
#include "testing/Expectation.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"

#include "MergeHost.h"
#include "MergeWizardUser.h"
#include "OfficeHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace mergetest;
using mail::testing::Expectation;

std::string env(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// UTF-8 text in the ANSI code page, as a user types it into a window here.
std::string ansiOf(const std::string& utf8) {
    return toNarrowString(toWideString(utf8.c_str(), CP_UTF8).c_str(), CP_ACP);
}

// A path of the host (the judge's work folder) as this program opens it:
// Wine's drive Z: is the host's root.
TString hostFile(const std::string& path) {
    std::string p = "Z:" + path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return toTString(p.c_str());
}

bool writeHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(utf8(hostFile(path)), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

const char kSubject[] = "Brief f\xc3\xbcr {First Name} in {City}";
const char kBody[] = "Hallo {First Name},\r\nGr\xc3\xbc\xc3\x9f" "e aus {City}.";

class MailMergeMail : public MergeFixture {
protected:
    void SetUp() override {
        MergeFixture::SetUp();
        if (HasFatalFailure()) return;
        work_ = env("QM_MAIL_WORK");
        ASSERT_FALSE(work_.empty()) << "run through tvrview/mail/testing/run_smtp_tests.py";
        ASSERT_TRUE(installProgram(TEXT("tvrview.exe"), TEXT("tvrview.exe")));
        // The e-mail settings form is there (nothing to unpack).
        TCHAR data[MAX_PATH] = {};
        getAppDataFolder(data);
        TString forms = TString(data) + (data[lstrlen(data) - 1] == '\\' ? TEXT("") : TEXT("\\")) + TEXT("htmlarea");
        CreateDirectory(forms.c_str(), nullptr);
        std::ofstream(utf8(forms + TEXT("\\emailConfig.html")), std::ios::binary) << "<html></html>\n";
        // The merge's e-mail settings come from the wizard alone.
        PrinterOptions options(kPrinter);
        deleteKeyTree(HKEY_CURRENT_USER, (options.getKeyPath() + TEXT("\\merge")).c_str());
        for (const TCHAR* name : {TEXT("MergeFieldName"), TEXT("MergeMode"), TEXT("MergeMailTo"),
                                  TEXT("EmailMaxSentPerHour"), TEXT("LastMsg")})
            options.deleteValue(name);
        settings_.subject = ansiOf(kSubject);
        settings_.body = ansiOf(kBody);
        settings_.server = "127.0.0.1:" + env("QM_SMTP_PORT");
        settings_.from = "sender@example.test";
        settings_.user = "sender";
        settings_.password = " pa ss ";
    }
    void TearDown() override {
        endViewersLeft();
        MergeFixture::TearDown();
    }
    // The judge's expectation for one message (or for none).
    void expect(const Expectation& e, const std::string& name) {
        EXPECT_TRUE(e.write(utf8(hostFile(work_ + "/expect/" + name + ".json")))) << name;
    }

    std::string work_;
    MergeWizardUser::Settings settings_;
};

// Each of the 20 records reaches its own recipient with its own values
// filled in and its own PDF attached, through every real program of the road.
TEST_F(MailMergeMail, TwentyRecordsEachMailedWithItsOwnValuesAndPdf) {
    const std::vector<Record> data = records();
    OfficeHost host(HostKind::word);
    MergeDocument letterDoc(host, data);
    WorkerWord worker;
    ASSERT_TRUE(worker.registered());
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    MergeWizardUser user(settings_);
    ASSERT_TRUE(runMerge(host, mergeButtonPath(), worker)) << user.seen;
    user.stop();
    worker.revoke();
    std::string left;
    EXPECT_TRUE(noViewerLeft(&left)) << "a viewer is still running:\n" << left;

    // The wizard as the user saw it.
    EXPECT_EQ(user.fieldShown, "Email") << user.seen;
    EXPECT_TRUE(user.testModeShown) << "test mode was on as stored";
    EXPECT_EQ(user.saveButton, "Start Mail Merge");
    EXPECT_TRUE(user.progressSeen) << user.seen;
    std::string sent = "20 emails successfully sent:\r\n";
    for (int n = 1; n <= 20; ++n) sent += "r" + std::to_string(n) + "@example.test\r\n";
    EXPECT_EQ(user.result, sent + "\r\n") << user.seen;

    EXPECT_EQ(letterDoc.executed, 20);
    EXPECT_EQ(worker.printedJobs, 20) << worker.driverLog;
    for (int n = 1; n <= 20; ++n) {
        const Record& r = data[static_cast<std::size_t>(n - 1)];
        // Sent, the viewer gave the record's files the attachment's name.
        TString pdf = folder_ + TEXT("\\letter_") + toTString(std::to_string(n).c_str()) + TEXT(".pdf");
        std::string bytes = readFile(pdf);
        ASSERT_EQ(bytes.compare(0, 5, "%PDF-"), 0) << "record " << n << "\n" << worker.driverLog;
        EXPECT_TRUE(qpdfCheckFile(toolPath(pdf))) << "record " << n;
        EXPECT_NEAR(barWidthOf(pdf), kBarWidthPerRecord * n, 2) << "record " << n << ": its own page";
        std::string kept = work_ + "/files/merge-" + std::to_string(n) + ".pdf";
        ASSERT_TRUE(writeHostFile(kept, bytes));

        Expectation e;
        std::string first = utf8Of(r.first), city = utf8Of(r.city), email = utf8Of(r.email);
        e.subject = "Brief f\xc3\xbcr " + first + " in " + city;
        e.from = "sender@example.test";
        e.charset = "utf-8";
        e.to = {email};
        e.body = "Hallo " + first + ",\r\nGr\xc3\xbc\xc3\x9f" "e aus " + city + ".";
        e.envelope = email;
        e.attachments = {{"letter.pdf", "application/pdf", kept}};
        expect(e, "merge-" + std::to_string(n));
    }

    // The templates as the user typed them; the merge's marks gone.
    PrinterOptions options(kPrinter);
    RegistryAccesser merge(HKEY_CURRENT_USER, (options.getKeyPath() + TEXT("\\merge")).c_str(), KEY_READ);
    EXPECT_EQ(merge.getText(TEXT("EmailSubject"), TEXT("")), toTString(ansiOf(kSubject).c_str()));
    EXPECT_FALSE(options.valueExists(TEXT("SaveFileOneShot")));
    EXPECT_FALSE(options.valueExists(TEXT("MM")));
    DWORD testMode = 9;
    options.getDword(TEXT("MergeTestModeEnabled"), &testMode, 9);
    EXPECT_EQ(testMode, 0u);
    EXPECT_TRUE(host.application()->value("Visible").toBool());
    EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes[0].text;
}

// Cancel in the progress window while the documents are generated: the
// merge stops after the record being made, prints nothing, sends nothing,
// and every mark of the merge goes.
TEST_F(MailMergeMail, CancelWhileGeneratingPrintsAndSendsNothing) {
    std::vector<Record> data = records();
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::string mail = "cancel" + std::to_string(i + 1) + "@example.test";
        data[i].email.assign(mail.begin(), mail.end());
        Expectation e;
        e.notDelivered = {mail};
        expect(e, "cancel-" + std::to_string(i + 1));
    }
    OfficeHost host(HostKind::word);
    MergeDocument letterDoc(host, data);
    bool clicked = false;
    letterDoc.onExecute = [&clicked](int record) {
        if (record != 5) return;
        HWND progress = MergeWizardUser::progressWindow();
        if (!progress) return;
        // As the user's click: the window is gone when the call returns.
        SendMessage(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(GetDlgItem(progress, IDCANCEL)));
        clicked = !IsWindow(progress);
    };
    WorkerWord worker;
    ASSERT_TRUE(worker.registered());
    WordAddin addin(host.application());
    ASSERT_TRUE(addin.install());
    MergeWizardUser user(settings_);
    ASSERT_TRUE(runMerge(host, mergeButtonPath(), worker, false)) << user.seen;
    user.stop();
    worker.revoke();
    ASSERT_TRUE(clicked) << "no progress window at record 5\n" << user.seen;
    std::string left;
    EXPECT_TRUE(noViewerLeft(&left)) << "the viewer did not end with the last release:\n" << left;

    EXPECT_EQ(letterDoc.executed, 5) << "the record being made when Cancel came was the last";
    EXPECT_EQ(worker.printedJobs, 0);
    EXPECT_EQ(user.result, "") << "no result window: " << user.seen;
    for (int n = 1; n <= 20; ++n) EXPECT_FALSE(readFile(file(n, TEXT(".pdf"))).size()) << n;
    PrinterOptions options(kPrinter);
    EXPECT_FALSE(options.valueExists(TEXT("SaveFileOneShot")));
    EXPECT_FALSE(options.valueExists(TEXT("MM")));
    DWORD v = 9;
    options.getDword(handoff::kShowStatusWindow, &v, 9);
    EXPECT_EQ(v, 1u) << "the progress window setting as it was";
    EXPECT_TRUE(host.application()->value("Visible").toBool()) << "the host Word is shown again";
    EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes[0].text;
}

}  // namespace
