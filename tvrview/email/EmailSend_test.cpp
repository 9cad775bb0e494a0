// The send action end to end under Wine: the message described from the
// printer's settings, the simple MAPI route through Wine's own mapi32 to a
// recording mail client (testing/MapiStandIn.cpp, registered as the default
// client), and the SMTP route to the Exim that testing/run_smtp_tests.py
// starts, every delivered copy judged there by Python's email package.
#include "EmailSend.h"

#include "App.h"
#include "RegistryText.h"
#include "Settings.h"
#include "resource.h"
#include "MimeMessage.h"
#include "SmtpProtocol.h"

#include "testing/Expectation.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using mail::testing::Expectation;

namespace {

std::string env(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

const TCHAR kMailKey[] = TEXT("Software\\Clients\\Mail");

class EmailSendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The recording client as the default mail client, for Wine's mapi32.
        TString clientKey = TString(kMailKey) + TEXT("\\QmRecordingClient");
        ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, kMailKey, nullptr, TEXT("QmRecordingClient")));
        ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, clientKey.c_str(), TEXT("DLLPath"),
                                 drivePath(QM_MAPI_STANDIN).c_str()));
    }
    static void TearDownTestSuite() { deleteKeyTree(HKEY_LOCAL_MACHINE, kMailKey); }

    void SetUp() override {
        printer_ = TEXT("qmemail-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        TCHAR temp[MAX_PATH];
        GetTempPath(MAX_PATH, temp);
        folder_ = TString(temp) + TEXT("qmemail-") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT("\\");
        CreateDirectory(folder_.c_str(), nullptr);
        record_ = folder_ + TEXT("mapi.record");
        DeleteFile(record_.c_str());
        SetEnvironmentVariable(TEXT("QM_MAPI_RECORD"), record_.c_str());
        SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), nullptr);
        // No prompt and no box unless a test asks for one.
        setDword(TEXT("UserConfirmAttachmentName"), 0);
        source_ = folder_ + TEXT("Invoice 7.tmp");
        ASSERT_TRUE(writeFileBytes(source_, "%PDF-1.4\nsource bytes\n%%EOF\n"));
        App& a = app();
        a.commandLine = cmdline::CommandLineState<TCHAR>();
        a.commandLine.printerName = printer_;
        a.loadSettings();
        a.openedFromPath = source_;
        a.automationMode = true;
        copiesBefore_ = workingCopiesNow().size();
    }
    void TearDown() override {
        EXPECT_EQ(workingCopiesNow().size(), copiesBefore_) << "the temporary attachment stayed behind";
        app().automationMode = false;
        app().openedFromPath.clear();
        setEmailSettingsPrompt(nullptr);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    }

    void setString(const TCHAR* name, const TCHAR* value) {
        ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, key_.c_str(), name, value));
    }
    void setDword(const TCHAR* name, DWORD value) {
        ASSERT_TRUE(rawSetDword(HKEY_CURRENT_USER, key_.c_str(), name, value));
    }
    TString stored(const TCHAR* name) {
        TCHAR buf[2048] = {};
        DWORD size = sizeof buf - sizeof(TCHAR);
        if (RegGetValue(HKEY_CURRENT_USER, key_.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
            return TEXT("(absent)");
        return buf;
    }
    std::vector<std::string> transcript() { return lines(fileBytes(record_)); }
    // The transcript's lines that begin with `prefix`.
    std::vector<std::string> recorded(const char* prefix) {
        std::vector<std::string> out;
        for (const std::string& l : transcript())
            if (l.compare(0, strlen(prefix), prefix) == 0) out.push_back(l.substr(strlen(prefix)));
        return out;
    }
    std::string lastMsg() { return N(stored(TEXT("LastMsg"))); }

    TString printer_, key_, folder_, record_, source_;
    size_t copiesBefore_ = 0;
};

TEST_F(EmailSendTest, MessageDescribedFromSettings) {
    TString list = folder_ + TEXT("list.txt");
    ASSERT_TRUE(writeFileBytes(list, "x1@example.test\r\nx2@example.test, x3@example.test;x4@example.test\tx5"));
    TString bodyFile = folder_ + TEXT("body.txt");
    ASSERT_TRUE(writeFileBytes(bodyFile, "file body\\n kept \xe4"));
    setString(TEXT("EmailSubject"), TEXT("Line\\nbreak stays"));
    setString(TEXT("EmailBody"), TEXT("one\\ntwo\\\\n"));
    setString(TEXT("EmailTo"), TEXT("a@example.test; b@example.test,,c@example.test"));
    setString(TEXT("EmailCC"), (TEXT("@") + list).c_str());
    setString(TEXT("EmailBCC"), TEXT("@c:\\no\\such\\file.txt"));
    setString(TEXT("EmailAddressSuffix"), TEXT("corp.test"));
    setString(TEXT("EmailSmtpServer"), TEXT("mail.test:2525"));
    setString(TEXT("EmailSmtpPass"), encodeStoredPassword(TEXT(" s3cret ")).c_str());
    setString(TEXT("EmailAttachmentsList"), TEXT(";c:\\a.txt;;rel.txt;"));
    ScopedRegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);

    mail::EmailInfo info;
    readEmailInfo(info, key.get(), TEXT("c:\\tmp\\x__tmp1.pdf"), TEXT("d:\\docs/Report.pdf"), nullptr);
    EXPECT_EQ(info.subject, "Line\\nbreak stays");
    EXPECT_EQ(info.body, "one\r\ntwo\\\r\n");
    EXPECT_EQ(info.toList, (std::vector<std::string>{"a@example.test", "b@example.test", "c@example.test"}));
    EXPECT_EQ(info.to, "a@example.test; b@example.test,,c@example.test") << "kept as stored";
    EXPECT_EQ(info.ccList, (std::vector<std::string>{"x1@example.test", "x2@example.test", "x3@example.test",
                                                     "x4@example.test", "x5"}));
    EXPECT_TRUE(info.bccList.empty()) << "an unreadable list file gives no recipients";
    EXPECT_EQ(info.addressSuffix, "corp.test");
    EXPECT_EQ(info.smtpServer, "mail.test:2525");
    EXPECT_EQ(info.smtpPassword, " s3cret ");
    EXPECT_EQ(info.attachments, (std::vector<std::string>{"c:\\a.txt", "rel.txt"}));
    EXPECT_EQ(N(info.attachmentName), "Report.pdf");
    EXPECT_EQ(info.settings, key.get());

    // "@" and a path: the file's bytes as they are, no conversion, no line breaks made.
    setString(TEXT("EmailBody"), (TEXT("@") + bodyFile).c_str());
    readEmailInfo(info, key.get(), TEXT("c:\\tmp\\x__tmp1.pdf"), TEXT(""), nullptr);
    EXPECT_EQ(info.body, "file body\r\n kept \xe4");
    EXPECT_EQ(N(info.attachmentName), "x__tmp1.pdf") << "no name given: the path's file name";
}

TEST_F(EmailSendTest, SimpleMapiHandsTheWholeMessage) {
    TString extra = folder_ + TEXT("notes.txt");
    ASSERT_TRUE(writeFileBytes(extra, "12345"));
    // A path without any "\": attached under that same text.
    TCHAR cwd[MAX_PATH];
    GetCurrentDirectory(MAX_PATH, cwd);
    SetCurrentDirectory(folder_.c_str());
    ASSERT_TRUE(writeFileBytes(folder_ + TEXT("plain.txt"), "abc"));
    setString(TEXT("EmailSubject"), TEXT("Invoice"));
    setString(TEXT("EmailBody"), TEXT("Dear customer,\\nsee attached."));
    setString(TEXT("EmailTo"), TEXT("to1@example.test;to2@example.test"));
    setString(TEXT("EmailCC"), TEXT("cc@example.test"));
    setString(TEXT("EmailBCC"), TEXT("bcc@example.test"));
    setString(TEXT("EmailAttachmentsList"), (extra + TEXT(";plain.txt")).c_str());
    app().automationMode = false;
    setDword(TEXT("AutomatedMapiSend"), 1);

    EXPECT_EQ(emailDocument(false), 1);
    SetCurrentDirectory(cwd);
    std::vector<std::string> t = transcript();
    ASSERT_GE(t.size(), 1u) << "the mail client was not called";
    EXPECT_EQ(t[0], "send session=0 parent=0 flags=0");
    EXPECT_EQ(recorded("subject="), std::vector<std::string>{"Invoice"});
    EXPECT_EQ(recorded("note="), std::vector<std::string>{"Dear customer,\\r\\nsee attached."});
    EXPECT_EQ(recorded("message-flags="), std::vector<std::string>{"0 type=(null) originator=none"});
    EXPECT_EQ(recorded("recip="), (std::vector<std::string>{
                                      "1|to1@example.test|to1@example.test|0", "1|to2@example.test|to2@example.test|0",
                                      "2|cc@example.test|cc@example.test|0", "3|bcc@example.test|bcc@example.test|0"}));
    std::vector<std::string> files = recorded("file=");
    ASSERT_EQ(files.size(), 3u);
    // The PDF first: a temporary copy under the attachment name, the source's bytes.
    EXPECT_NE(files[0].find("__tmp"), std::string::npos) << files[0];
    EXPECT_NE(files[0].find("|Invoice 7.pdf|-1|28"), std::string::npos) << files[0];
    std::string extraPath = N(extra);
    std::string escapedExtra;
    for (char c : extraPath) escapedExtra += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(files[1], escapedExtra + "|notes.txt|-1|5");
    EXPECT_EQ(files[2], "plain.txt|plain.txt|-1|3");
    EXPECT_EQ(lastMsg(), "(absent)");
}

// When the mail client's compose window opens: without a To recipient, or
// unless the send may go unattended.
TEST_F(EmailSendTest, SimpleMapiComposeWindowOrNot) {
    struct Case {
        const TCHAR* to;
        const TCHAR* cc;
        DWORD automatedSend;
        bool automationMode;
        const char* flags;
    } cases[] = {
        {TEXT("a@example.test"), TEXT(""), 1, false, "flags=0"},
        {TEXT("a@example.test"), TEXT(""), 0, false, "flags=8"},
        {TEXT("a@example.test"), TEXT(""), 0, true, "flags=0"},
        {TEXT(""), TEXT("c@example.test"), 1, false, "flags=8"},
        {TEXT(""), TEXT(""), 1, true, "flags=8"},
    };
    for (const Case& c : cases) {
        DeleteFile(record_.c_str());
        setString(TEXT("EmailTo"), c.to);
        setString(TEXT("EmailCC"), c.cc);
        setDword(TEXT("AutomatedMapiSend"), c.automatedSend);
        app().automationMode = c.automationMode;
        EXPECT_EQ(emailDocument(false), 1) << N(c.to);
        std::vector<std::string> t = transcript();
        ASSERT_FALSE(t.empty());
        EXPECT_NE(t[0].find(c.flags), std::string::npos) << t[0] << " for " << N(c.to) << "/" << N(c.cc);
    }
}

// The client's answer is the action's result; a cancel is not an error.
TEST_F(EmailSendTest, SimpleMapiResultsAndFailures) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), TEXT("1"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(lastMsg(), "(absent)") << "the user's cancel is not reported";

    SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), TEXT("3"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(lastMsg(), "Error : mapiSendMail failed 3");

    // A further file that cannot be read fails the send before the client sees it.
    SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), nullptr);
    DeleteFile(record_.c_str());
    setString(TEXT("EmailAttachmentsList"), TEXT("c:\\no\\such\\file.txt"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_TRUE(transcript().empty());
    EXPECT_EQ(lastMsg(), "Error : Could not read the attachment [c:\\no\\such\\file.txt]");
}

TEST_F(EmailSendTest, AttachmentNames) {
    struct Case {
        const TCHAR* setting;
        const char* seen;
    } cases[] = {{TEXT(""), "Invoice 7.pdf"}, {TEXT("summary"), "summary.pdf"}, {TEXT("a.b.c"), "a.b.pdf"},
                 {TEXT("report.doc"), "report.pdf"}};
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    for (const Case& c : cases) {
        DeleteFile(record_.c_str());
        setString(TEXT("EmailAttachmentName"), c.setting);
        EXPECT_EQ(emailDocument(false), 1);
        std::vector<std::string> files = recorded("file=");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(files[0].find(std::string("|") + c.seen + "|"), std::string::npos) << files[0];
    }
}

void renameTo(HWND dialog, void*) { SetDlgItemText(dialog, IDC_GET_TEXT_EDIT, TEXT("renamed.doc")); }

// The name asked for before sending (not in automation mode): a cancel
// sends nothing and leaves nothing behind; the edited name is used.
TEST_F(EmailSendTest, AttachmentNameConfirmed) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    setDword(TEXT("UserConfirmAttachmentName"), 1);
    app().automationMode = false;
    {
        DialogWatch watch(TEXT("Enter attachment name"), IDC_GET_TEXT_EDIT, IDCANCEL, true);
        EXPECT_EQ(emailDocument(false), 0);
        watch.stop();
        EXPECT_TRUE(watch.found);
        EXPECT_EQ(watch.text, "Invoice 7.pdf");
    }
    EXPECT_TRUE(transcript().empty());
    {
        DialogWatch watch(TEXT("Enter attachment name"), IDC_GET_TEXT_EDIT, IDOK, true, renameTo);
        EXPECT_EQ(emailDocument(false), 1);
        watch.stop();
        EXPECT_TRUE(watch.found);
    }
    std::vector<std::string> files = recorded("file=");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("|renamed.pdf|"), std::string::npos) << files[0];

    // In automation mode nobody is asked.
    DeleteFile(record_.c_str());
    app().automationMode = true;
    EXPECT_EQ(emailDocument(false), 1);
    EXPECT_EQ(recorded("file=").size(), 1u);
}

// Which route a method value takes; a value outside them is an error.
TEST_F(EmailSendTest, RouteChoice) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    setDword(TEXT("EmailSendMethod"), 182);
    setDword(TEXT("SimpleMapiOnly"), 1);
    EXPECT_EQ(emailDocument(false), 1);
    EXPECT_EQ(recorded("subject=").size(), 1u) << "182 with SimpleMapiOnly goes through simple MAPI";

    DeleteFile(record_.c_str());
    setDword(TEXT("EmailSendMethod"), 190);
    setDword(TEXT("SimpleMapiOnly"), 0);
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_TRUE(transcript().empty());
    EXPECT_EQ(lastMsg(), "Error : unknown email method");
}

TEST_F(EmailSendTest, OneShotCopy) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    TString target = folder_ + TEXT("kept.pdf");
    DeleteFile(target.c_str());
    setString(TEXT("SaveFileOneShot"), target.c_str());
    EXPECT_EQ(emailDocument(false), 1);
    EXPECT_EQ(fileBytes(target), fileBytes(source_));
    EXPECT_EQ(N(stored(TEXT("SaveFileOneShot"))), "");

    // A path that cannot be written: cleared all the same, the action fails.
    setString(TEXT("SaveFileOneShot"), TEXT("c:\\no\\such\\folder\\x.pdf"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(N(stored(TEXT("SaveFileOneShot"))), "");
    EXPECT_NE(lastMsg().find("Failed to copy file from ["), std::string::npos) << lastMsg();
    EXPECT_NE(lastMsg().find("] to [c:\\no\\such\\folder\\x.pdf]."), std::string::npos) << lastMsg();

    // A source that is gone: nothing prepared, nothing sent.
    DeleteFile(record_.c_str());
    app().openedFromPath = folder_ + TEXT("gone.pdf");
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_TRUE(transcript().empty());
}

// The open document with its changes is what goes out when asked.
TEST_F(EmailSendTest, SavesTheOpenDocument) {
    ASSERT_TRUE(app().openDocument(testDocument("two-pages.pdf")));
    app().openedFromPath.clear();
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    TString target = folder_ + TEXT("saved.pdf");
    setString(TEXT("SaveFileOneShot"), target.c_str());
    EXPECT_EQ(emailDocument(true), 1);
    EXPECT_EQ(fileBytes(target).compare(0, 5, "%PDF-"), 0);
    std::vector<std::string> files = recorded("file=");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("|two-pages"), std::string::npos) << files[0];
    app().deleteWorkingFile();
}

// The SMTP route, delivered to Exim and judged afterwards.
class EmailSmtpTest : public EmailSendTest {
protected:
    void SetUp() override {
        EmailSendTest::SetUp();
        ASSERT_FALSE(env("QM_MAIL_WORK").empty()) << "run through testing/run_smtp_tests.py";
        setDword(TEXT("EmailSendMethod"), 184);
        setString(TEXT("EmailSmtpServer"), toTString(("127.0.0.1:" + env("QM_SMTP_PORT")).c_str()).c_str());
        setString(TEXT("EmailSmtpFrom"), TEXT("sender@example.test"));
        setString(TEXT("EmailSmtpUser"), TEXT("sender"));
        setString(TEXT("EmailSmtpPass"), encodeStoredPassword(TEXT(" pa ss ")).c_str());
        setString(TEXT("EmailSubject"), TEXT("Monthly report"));
        setString(TEXT("EmailBody"), TEXT("Hello,\\nthe report."));
        extraHost_ = env("QM_MAIL_WORK") + "/files/extra.csv";
        ASSERT_TRUE(writeFileBytes(drivePath(extraHost_), "a;b\r\n1;2\r\n"));
        setString(TEXT("EmailAttachmentsList"), drivePath(extraHost_).c_str());
        pdfHost_ = env("QM_MAIL_WORK") + "/files/source.pdf";
        ASSERT_TRUE(writeFileBytes(drivePath(pdfHost_), fileBytes(source_)));
    }
    Expectation expected(const std::string& envelope, const std::vector<std::string>& to) {
        Expectation e;
        e.subject = "Monthly report";
        e.from = "sender@example.test";
        e.charset = mail::charsetOfCodePage(GetACP());
        e.to = to;
        e.body = "Hello,\r\nthe report.";
        e.envelope = envelope;
        e.attachments = {{"Invoice 7.pdf", "application/pdf", pdfHost_}, {"extra.csv", mail::contentTypeForName("extra.csv"), extraHost_}};
        return e;
    }
    void expectCopy(const Expectation& e, const std::string& name) {
        EXPECT_TRUE(e.write(N(drivePath(env("QM_MAIL_WORK") + "/expect/" + name + ".json"))));
    }
    std::string extraHost_, pdfHost_;
};

TEST_F(EmailSmtpTest, DeliveredWhole) {
    setString(TEXT("EmailTo"), TEXT("anna@example.test, bert@example.test"));
    setString(TEXT("EmailBCC"), TEXT("hidden@example.test"));
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    Expectation e = expected("anna@example.test", {"anna@example.test", "bert@example.test"});
    e.absent = {"hidden@example.test"};
    expectCopy(e, "pipeline-anna");
    e.envelope = "hidden@example.test";
    expectCopy(e, "pipeline-hidden");
}

TEST_F(EmailSmtpTest, RefusedIsReported) {
    setString(TEXT("EmailTo"), TEXT("refused@example.test"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_NE(lastMsg().find("550 No such user here"), std::string::npos) << lastMsg();
    Expectation e;
    e.notDelivered = {"refused@example.test"};
    expectCopy(e, "pipeline-refused");
}

// Without recipients the settings are asked for first (not in automation
// mode); a cancel there sends nothing.
int cancelPrompt(HKEY, const TString&, int*) { return 2; }
int fillingPrompt(HKEY key, const TString& name, int* route) {
    const TCHAR to[] = TEXT("carl@example.test");
    RegSetValueEx(key, TEXT("EmailTo"), 0, REG_SZ, reinterpret_cast<const BYTE*>(to), sizeof to);
    EXPECT_EQ(N(name), "Invoice 7.pdf");
    *route = 184;
    return 1;
}

TEST_F(EmailSmtpTest, SettingsAskedWhenNoRecipients) {
    app().automationMode = false;
    setDword(TEXT("AutomatedMapiSend"), 1);
    setEmailSettingsPrompt(cancelPrompt);
    EXPECT_EQ(emailDocument(false), 0);
    setEmailSettingsPrompt(fillingPrompt);
    EXPECT_EQ(emailDocument(false), 1);
    expectCopy(expected("carl@example.test", {"carl@example.test"}), "pipeline-carl");
}

}  // namespace
