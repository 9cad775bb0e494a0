// The send action end to end under Wine: the message described from the
// printer's settings, the simple MAPI route through Wine's own mapi32 to a
// recording mail client (testing/MapiStandIn.cpp, registered as the default
// client), the extended MAPI route to the provider stand-in
// (testing/MapiStoreStandIn.cpp, the same client's DLLPathEx), the Outlook
// route to an automation stand-in behind "Outlook.Application", and the SMTP
// route to the Exim that testing/run_smtp_tests.py starts; every delivered
// copy, and the MIME text handed to the converter, judged there by Python's
// email package.
#include "EmailSend.h"
#include "ExtendedMapi.h"
#include "OutlookSend.h"

#include "App.h"
#include "RegistryText.h"
#include "Settings.h"
#include "WebFrame.h"
#include "resource.h"
#include "MimeMessage.h"
#include "SmtpProtocol.h"
#include "MessageLoop.h"
#include "testing/ScriptedObject.h"

#include "testing/Expectation.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using mail::testing::Expectation;

namespace {

// On success the call returns the length without the terminator, and for a buffer that is too
// small the size needed. The upper test therefore turns a value that does not fit into "", the
// same as an unset variable.
std::string env(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// A closing line feed adds no empty line, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b". Carriage returns stay in the text.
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

// The suites write below this machine-wide key and finally delete the whole tree, so they belong
// in a Wine prefix with no mail clients worth keeping.
const TCHAR kMailKey[] = TEXT("Software\\Clients\\Mail");

// Gives each test a registry key and a source PDF of known content, with the process-wide App
// pointed at both. Automation mode is on by default, so failures land in LastMsg, where lastMsg()
// reads them, and not in a box that would wait for an answer. Tests about windows turn it off
// themselves.
class EmailSendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The recording client as the default mail client, for Wine's mapi32.
        TString clientKey = TString(kMailKey) + TEXT("\\QmRecordingClient");
        // A null value name writes the key's default value, which is where Windows keeps the name
        // of the default mail client.
        ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, kMailKey, nullptr, TEXT("QmRecordingClient")));
        ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, clientKey.c_str(), TEXT("DLLPath"),
                                 drivePath(QM_MAPI_STANDIN).c_str()));
    }
    static void TearDownTestSuite() { deleteKeyTree(HKEY_LOCAL_MACHINE, kMailKey); }

    void SetUp() override {
        // The process id keeps the key and folder of two runs at the same time apart.
        printer_ = TEXT("qmemail-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        // A run that broke off may have left settings under the same process id; they would change
        // the defaults the tests count on.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        TCHAR temp[MAX_PATH];
        GetTempPath(MAX_PATH, temp);
        folder_ = TString(temp) + TEXT("qmemail-") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT("\\");
        CreateDirectory(folder_.c_str(), nullptr);
        record_ = folder_ + TEXT("mapi.record");
        DeleteFile(record_.c_str());
        // Tells the recording client where to write; transcript() and recorded() read the same
        // file back.
        SetEnvironmentVariable(TEXT("QM_MAPI_RECORD"), record_.c_str());
        SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), nullptr);
        // No prompt and no box unless a test asks for one.
        setDword(TEXT("UserConfirmAttachmentName"), 0);
        source_ = folder_ + TEXT("Invoice 7.tmp");
        // These are 9 + 13 + 6 = 28 bytes, the size that later tests look for in the transcripts.
        ASSERT_TRUE(writeFileBytes(source_, "%PDF-1.4\nsource bytes\n%%EOF\n"));
        App& a = app();
        a.commandLine = cmdline::CommandLineState<TCHAR>();
        // The printer name goes in before loadSettings, so that the key emailDocument reads is the
        // one setString and setDword write.
        a.commandLine.printerName = printer_;
        a.loadSettings();
        a.openedFromPath = source_;
        a.automationMode = true;
        // Taken as the last step of the set-up, so that TearDown measures what the test itself
        // left behind.
        copiesBefore_ = workingCopiesNow().size();
    }
    void TearDown() override {
        // Checked after every test built on this fixture, which covers the clean-up on cancelled
        // and failed sends as well as on good ones.
        EXPECT_EQ(workingCopiesNow().size(), copiesBefore_) << "the temporary attachment stayed behind";
        app().automationMode = false;
        app().openedFromPath.clear();
        // App and the prompt outlive the test, so both are put back; null restores the real
        // dialog.
        setEmailSettingsPrompt(nullptr);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    }

    // An ASSERT in a helper leaves the helper alone: the test is marked as failed but runs on with
    // the setting unwritten. The same goes for setDword.
    void setString(const TCHAR* name, const TCHAR* value) {
        ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, key_.c_str(), name, value));
    }
    void setDword(const TCHAR* name, DWORD value) {
        ASSERT_TRUE(rawSetDword(HKEY_CURRENT_USER, key_.c_str(), name, value));
    }
    // "(absent)" keeps a missing value apart from one stored as empty, a difference the one-shot
    // and LastMsg checks depend on.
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
    // The caption and the text come back joined, as in "Error : mapiSendMail failed 3". The value
    // stays until the next failure overwrites it, so "(absent)" means that no failure was told
    // during the whole test.
    std::string lastMsg() { return N(stored(TEXT("LastMsg"))); }

    TString printer_, key_, folder_, record_, source_;
    size_t copiesBefore_ = 0;
};

// Calls readEmailInfo directly, without a send, and stores one setting for each rule of reading:
// stored text, "@" files, separators, the password and the attachment list.
TEST_F(EmailSendTest, MessageDescribedFromSettings) {
    TString list = folder_ + TEXT("list.txt");
    // The five addresses are parted by a line end, a comma with a blank, a semicolon and a tab, so
    // the separators are met singly and in pairs.
    ASSERT_TRUE(writeFileBytes(list, "x1@example.test\r\nx2@example.test, x3@example.test;x4@example.test\tx5"));
    TString bodyFile = folder_ + TEXT("body.txt");
    // The byte 0xe4 lies outside ASCII and would show a conversion; the backslash and n are two
    // plain characters in the file.
    ASSERT_TRUE(writeFileBytes(bodyFile, "file body\\n kept \xe4"));
    setString(TEXT("EmailSubject"), TEXT("Line\\nbreak stays"));
    // After the C++ escapes the stored text is one\ntwo\\n. The body expected below keeps one
    // backslash before the last line break.
    setString(TEXT("EmailBody"), TEXT("one\\ntwo\\\\n"));
    setString(TEXT("EmailTo"), TEXT("a@example.test; b@example.test,,c@example.test"));
    setString(TEXT("EmailCC"), (TEXT("@") + list).c_str());
    setString(TEXT("EmailBCC"), TEXT("@c:\\no\\such\\file.txt"));
    setString(TEXT("EmailAddressSuffix"), TEXT("corp.test"));
    setString(TEXT("EmailSmtpServer"), TEXT("mail.test:2525"));
    // The blanks at both ends belong to the password and have to survive storing and reading.
    setString(TEXT("EmailSmtpPass"), encodeStoredPassword(TEXT(" s3cret ")).c_str());
    setString(TEXT("EmailAttachmentsList"), TEXT(";c:\\a.txt;;rel.txt;"));
    ScopedRegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);

    mail::EmailInfo info;
    // The path mixes both kinds of slash, and the name shown to recipients must still be cut down
    // to "Report.pdf".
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
    // The backslash and n from the file have become a line break, since the replacement works on
    // the body wherever it came from, while 0xe4 came through unchanged.
    EXPECT_EQ(info.body, "file body\r\n kept \xe4");
    EXPECT_EQ(N(info.attachmentName), "x__tmp1.pdf") << "no name given: the path's file name";
}

// Follows one message with several recipients of different classes and three files through
// emailDocument to the client, and compares every part the client recorded.
TEST_F(EmailSendTest, SimpleMapiHandsTheWholeMessage) {
    TString extra = folder_ + TEXT("notes.txt");
    ASSERT_TRUE(writeFileBytes(extra, "12345"));
    // A path without any "\": attached under that same text.
    TCHAR cwd[MAX_PATH];
    GetCurrentDirectory(MAX_PATH, cwd);
    // The bare name "plain.txt" is found through the current folder, so the folder is changed for
    // the send and put back straight afterwards.
    SetCurrentDirectory(folder_.c_str());
    ASSERT_TRUE(writeFileBytes(folder_ + TEXT("plain.txt"), "abc"));
    setString(TEXT("EmailSubject"), TEXT("Invoice"));
    setString(TEXT("EmailBody"), TEXT("Dear customer,\\nsee attached."));
    setString(TEXT("EmailTo"), TEXT("to1@example.test;to2@example.test"));
    setString(TEXT("EmailCC"), TEXT("cc@example.test"));
    setString(TEXT("EmailBCC"), TEXT("bcc@example.test"));
    setString(TEXT("EmailAttachmentsList"), (extra + TEXT(";plain.txt")).c_str());
    app().automationMode = false;
    // With automation mode off, this setting is what permits an unattended send, and the To
    // recipients complete the condition for flags=0.
    setDword(TEXT("AutomatedMapiSend"), 1);

    EXPECT_EQ(emailDocument(false), 1);
    SetCurrentDirectory(cwd);
    std::vector<std::string> t = transcript();
    ASSERT_GE(t.size(), 1u) << "the mail client was not called";
    EXPECT_EQ(t[0], "send session=0 parent=0 flags=0");
    EXPECT_EQ(recorded("subject="), std::vector<std::string>{"Invoice"});
    // The transcript writes control characters as escapes, so the line break appears as the four
    // characters \r\n and is doubled again for C++.
    EXPECT_EQ(recorded("note="), std::vector<std::string>{"Dear customer,\\r\\nsee attached."});
    EXPECT_EQ(recorded("message-flags="), std::vector<std::string>{"0 type=(null) originator=none"});
    // The first field is the recipient class: 1 for To, 2 for CC, 3 for BCC. Name and address are
    // the same text.
    EXPECT_EQ(recorded("recip="), (std::vector<std::string>{
                                      "1|to1@example.test|to1@example.test|0", "1|to2@example.test|to2@example.test|0",
                                      "2|cc@example.test|cc@example.test|0", "3|bcc@example.test|bcc@example.test|0"}));
    std::vector<std::string> files = recorded("file=");
    ASSERT_EQ(files.size(), 3u);
    // The PDF first: a temporary copy under the attachment name, the source's bytes.
    EXPECT_NE(files[0].find("__tmp"), std::string::npos) << files[0];
    // 28 is the size of the source's bytes, and -1 is the position handed over for an attachment
    // without a place in the text.
    EXPECT_NE(files[0].find("|Invoice 7.pdf|-1|28"), std::string::npos) << files[0];
    std::string extraPath = N(extra);
    std::string escapedExtra;
    // The transcript doubles backslashes, so the path to compare with is escaped in the same way.
    for (char c : extraPath) escapedExtra += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(files[1], escapedExtra + "|notes.txt|-1|5");
    EXPECT_EQ(files[2], "plain.txt|plain.txt|-1|3");
    EXPECT_EQ(lastMsg(), "(absent)");
}

// When the mail client's compose window opens: without a To recipient, or
// unless the send may go unattended.
TEST_F(EmailSendTest, SimpleMapiComposeWindowOrNot) {
    // flags=8 is MAPI_DIALOG. The fourth row shows that a CC recipient does not stand in for a To
    // recipient, and the last that automation mode does not suppress the window when nobody is
    // addressed.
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
        // Without this the first line of the transcript would still be that of the case before.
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
    // 1 is MAPI_USER_ABORT, the one failure code that mapiSendMail passes on without a message.
    SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), TEXT("1"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(lastMsg(), "(absent)") << "the user's cancel is not reported";

    SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), TEXT("3"));
    EXPECT_EQ(emailDocument(false), 0);
    // The client's code appears in decimal at the end of the text.
    EXPECT_EQ(lastMsg(), "Error : mapiSendMail failed 3");

    // A further file that cannot be read fails the send before the client sees it.
    SetEnvironmentVariable(TEXT("QM_MAPI_RESULT"), nullptr);
    DeleteFile(record_.c_str());
    setString(TEXT("EmailAttachmentsList"), TEXT("c:\\no\\such\\file.txt"));
    EXPECT_EQ(emailDocument(false), 0);
    // An empty transcript proves that the check came before the call and not merely that the call
    // failed.
    EXPECT_TRUE(transcript().empty());
    EXPECT_EQ(lastMsg(), "Error : Could not read the attachment [c:\\no\\such\\file.txt]");
}

// The extension is replaced, not added, and just the last one: "a.b.c" becomes "a.b.pdf". With an
// empty setting the name comes from the source, "Invoice 7.tmp".
TEST_F(EmailSendTest, AttachmentNames) {
    struct Case {
        const TCHAR* setting;
        const char* seen;
    } cases[] = {{TEXT(""), "Invoice 7.pdf"}, {TEXT("summary"), "summary.pdf"}, {TEXT("a.b.c"), "a.b.pdf"},
                 {TEXT("report.doc"), "report.pdf"}};
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    for (const Case& c : cases) {
        // Each pass must see a single file line, so the record of the pass before is removed.
        DeleteFile(record_.c_str());
        setString(TEXT("EmailAttachmentName"), c.setting);
        EXPECT_EQ(emailDocument(false), 1);
        std::vector<std::string> files = recorded("file=");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(files[0].find(std::string("|") + c.seen + "|"), std::string::npos) << files[0];
    }
}

// Types into the open dialog in place of a user. The ending .doc shows that an edited name goes
// through withPdfExtension as well.
void renameTo(HWND dialog, void*) { SetDlgItemText(dialog, IDC_GET_TEXT_EDIT, TEXT("renamed.doc")); }

// The name asked for before sending (not in automation mode): a cancel
// sends nothing and leaves nothing behind; the edited name is used.
TEST_F(EmailSendTest, AttachmentNameConfirmed) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    setDword(TEXT("UserConfirmAttachmentName"), 1);
    app().automationMode = false;
    {
        // The watch has to be in place before the call, because emailDocument does not return
        // until the dialog has been answered.
        DialogWatch watch(TEXT("Enter attachment name"), IDC_GET_TEXT_EDIT, IDCANCEL, true);
        EXPECT_EQ(emailDocument(false), 0);
        watch.stop();
        EXPECT_TRUE(watch.found);
        // The name is offered with its .pdf ending already in place.
        EXPECT_EQ(watch.text, "Invoice 7.pdf");
    }
    // Together with the count of working copies in TearDown, this shows that the cancel came
    // before a temporary file was made.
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
    // UserConfirmAttachmentName is still 1 here, so automation mode alone keeps the dialog away.
    app().automationMode = true;
    EXPECT_EQ(emailDocument(false), 1);
    EXPECT_EQ(recorded("file=").size(), 1u);
}

// Which route a method value takes; a value outside them is an error.
TEST_F(EmailSendTest, RouteChoice) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    setDword(TEXT("EmailSendMethod"), 182);
    // With 182 the order of the tests in emailDocument matters: SimpleMapiOnly is looked at before
    // the extended route.
    setDword(TEXT("SimpleMapiOnly"), 1);
    EXPECT_EQ(emailDocument(false), 1);
    EXPECT_EQ(recorded("subject=").size(), 1u) << "182 with SimpleMapiOnly goes through simple MAPI";

    DeleteFile(record_.c_str());
    setDword(TEXT("EmailSendMethod"), 190);
    // SimpleMapiOnly must be 0 again, or 190 would go out through simple MAPI instead of being
    // refused.
    setDword(TEXT("SimpleMapiOnly"), 0);
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_TRUE(transcript().empty());
    EXPECT_EQ(lastMsg(), "Error : unknown email method");
}

// Runs the one-shot copy with a good path, then with one that cannot be written, then a send whose
// source is missing. The setting must be present but empty after the first two.
TEST_F(EmailSendTest, OneShotCopy) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    TString target = folder_ + TEXT("kept.pdf");
    DeleteFile(target.c_str());
    setString(TEXT("SaveFileOneShot"), target.c_str());
    EXPECT_EQ(emailDocument(false), 1);
    // Without saveCurrent the attachment is a plain copy of the source, so the two files agree
    // byte for byte.
    EXPECT_EQ(fileBytes(target), fileBytes(source_));
    EXPECT_EQ(N(stored(TEXT("SaveFileOneShot"))), "");

    // A path that cannot be written: cleared all the same, the action fails.
    setString(TEXT("SaveFileOneShot"), TEXT("c:\\no\\such\\folder\\x.pdf"));
    // The client accepts this message; the 0 comes from the copy that failed after it.
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(N(stored(TEXT("SaveFileOneShot"))), "");
    // The message is compared in two pieces because the temporary file's path between them differs
    // from run to run.
    EXPECT_NE(lastMsg().find("Failed to copy file from ["), std::string::npos) << lastMsg();
    EXPECT_NE(lastMsg().find("] to [c:\\no\\such\\folder\\x.pdf]."), std::string::npos) << lastMsg();

    // A source that is gone: nothing prepared, nothing sent.
    DeleteFile(record_.c_str());
    app().openedFromPath = folder_ + TEXT("gone.pdf");
    // CopyFile fails and no confirmation is on, so the action ends inside the loop, before a route
    // is chosen.
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_TRUE(transcript().empty());
}

// The open document with its changes is what goes out when asked.
TEST_F(EmailSendTest, SavesTheOpenDocument) {
    ASSERT_TRUE(app().openDocument(testDocument("two-pages.pdf")));
    // With no opened path, the working file becomes the source from which the attachment name is
    // taken.
    app().openedFromPath.clear();
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    TString target = folder_ + TEXT("saved.pdf");
    // The temporary attachment is gone once the action returns, so the one-shot copy is what lets
    // the test look at the saved bytes.
    setString(TEXT("SaveFileOneShot"), target.c_str());
    EXPECT_EQ(emailDocument(true), 1);
    EXPECT_EQ(fileBytes(target).compare(0, 5, "%PDF-"), 0);
    std::vector<std::string> files = recorded("file=");
    ASSERT_EQ(files.size(), 1u);
    // Compares just the start of the name, which comes from the working file here.
    EXPECT_NE(files[0].find("|two-pages"), std::string::npos) << files[0];
    // Done before TearDown compares the number of working copies with the one from the set-up.
    app().deleteWorkingFile();
}

// The post-print window's e-mail command sends the shown document, with
// its changes, and gives the window the focus again.
TEST_F(EmailSendTest, ThePostPrintWindowsCommandSendsTheDocument) {
    ASSERT_TRUE(app().openDocument(testDocument("two-pages.pdf")));
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    // Keeps the send free of windows: the message has a To recipient, and automation mode is off
    // on the next line.
    setDword(TEXT("AutomatedMapiSend"), 1);
    app().automationMode = false;
    TString kept = folder_ + TEXT("kept.pdf");
    setString(TEXT("SaveFileOneShot"), kept.c_str());
    MessageLoop loop;
    // Registered before the frame is made and unregistered after the inner scope has destroyed it,
    // so the loop is there for the frame's whole life.
    loop.registerForCurrentThread();
    {
        WebFrame frame;
        ASSERT_NE(frame.createFrame(), nullptr);
        frame.placeAndShow();
        HWND other = CreateWindow(TEXT("STATIC"), TEXT("elsewhere"), WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50,
                                  nullptr, nullptr, nullptr, nullptr);
        // The focus has to be somewhere else first, otherwise finding it on the frame afterwards
        // would prove nothing.
        SetFocus(other);
        // SendMessage waits for the handler, so the message has been handed over by the time the
        // next line runs.
        SendMessage(frame.hwnd(), WM_COMMAND, MAKEWPARAM(ID_FILE_EMAIL, 0), 0);
        EXPECT_EQ(GetFocus(), frame.hwnd());
        DestroyWindow(other);
    }
    loop.unregister();
    // Copies recorded in App for the browser are removed by hand, and their entries emptied for
    // the tests that follow.
    for (TString& c : app().browserCopies) {
        if (!c.empty()) DeleteFile(c.c_str());
        c.clear();
    }
    std::vector<std::string> files = recorded("file=");
    ASSERT_EQ(files.size(), 1u) << fileBytes(record_);
    EXPECT_NE(files[0].find("|two-pages.pdf|-1|"), std::string::npos) << files[0];
    // The PDF header is checked on the one-shot copy, as the attachment itself has been deleted.
    EXPECT_EQ(fileBytes(kept).compare(0, 5, "%PDF-"), 0) << "the document saved into the attachment";
    app().deleteWorkingFile();
}

// The SMTP route, delivered to Exim and judged afterwards.
class EmailSmtpTest : public EmailSendTest {
protected:
    void SetUp() override {
        EmailSendTest::SetUp();
        // Without the runner there is neither a server nor a place for expectations, so the test
        // fails at once with a hint.
        ASSERT_FALSE(env("QM_MAIL_WORK").empty()) << "run through testing/run_smtp_tests.py";
        setDword(TEXT("EmailSendMethod"), 184);
        setString(TEXT("EmailSmtpServer"), toTString(("127.0.0.1:" + env("QM_SMTP_PORT")).c_str()).c_str());
        setString(TEXT("EmailSmtpFrom"), TEXT("sender@example.test"));
        setString(TEXT("EmailSmtpUser"), TEXT("sender"));
        // A blank inside as well as at both ends, to show that the password reaches the logon as
        // it was entered.
        setString(TEXT("EmailSmtpPass"), encodeStoredPassword(TEXT(" pa ss ")).c_str());
        setString(TEXT("EmailSubject"), TEXT("Monthly report"));
        setString(TEXT("EmailBody"), TEXT("Hello,\\nthe report."));
        // The file has two names: this host path goes into the expectation for the Python side,
        // and drivePath turns it into the one this program can open.
        extraHost_ = env("QM_MAIL_WORK") + "/files/extra.csv";
        ASSERT_TRUE(writeFileBytes(drivePath(extraHost_), "a;b\r\n1;2\r\n"));
        setString(TEXT("EmailAttachmentsList"), drivePath(extraHost_).c_str());
        pdfHost_ = env("QM_MAIL_WORK") + "/files/source.pdf";
        // A second copy of the PDF, placed where the runner can read it when it judges the
        // delivered mail.
        ASSERT_TRUE(writeFileBytes(drivePath(pdfHost_), fileBytes(source_)));
    }
    // Describes one delivered copy. The envelope is the single address it was delivered to, while
    // `to` is what its header shows; the two differ for a BCC recipient.
    Expectation expected(const std::string& envelope, const std::vector<std::string>& to) {
        Expectation e;
        e.subject = "Monthly report";
        e.from = "sender@example.test";
        e.charset = mail::charsetOfCodePage(GetACP());
        e.to = to;
        // The stored \n arrives as a carriage return and line feed.
        e.body = "Hello,\r\nthe report.";
        e.envelope = envelope;
        // The PDF comes first, then the files of EmailAttachmentsList.
        e.attachments = {{"Invoice 7.pdf", "application/pdf", pdfHost_}, {"extra.csv", mail::contentTypeForName("extra.csv"), extraHost_}};
        return e;
    }
    // The name becomes that of a JSON file, so two expectations with one name would overwrite each
    // other.
    void expectCopy(const Expectation& e, const std::string& name) {
        EXPECT_TRUE(e.write(N(drivePath(env("QM_MAIL_WORK") + "/expect/" + name + ".json"))));
    }
    std::string extraHost_, pdfHost_;
};

// Three envelope recipients get the same message. Two of their copies are judged, a visible
// recipient's and the hidden one's.
TEST_F(EmailSmtpTest, DeliveredWhole) {
    setString(TEXT("EmailTo"), TEXT("anna@example.test, bert@example.test"));
    setString(TEXT("EmailBCC"), TEXT("hidden@example.test"));
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    Expectation e = expected("anna@example.test", {"anna@example.test", "bert@example.test"});
    // The BCC address must not show up in the copy that a To recipient receives.
    e.absent = {"hidden@example.test"};
    expectCopy(e, "pipeline-anna");
    // The rest of the expectation is kept, so the hidden recipient's copy must not name the
    // address it was sent to either.
    e.envelope = "hidden@example.test";
    expectCopy(e, "pipeline-hidden");
}

TEST_F(EmailSmtpTest, RefusedIsReported) {
    setString(TEXT("EmailTo"), TEXT("refused@example.test"));
    EXPECT_EQ(emailDocument(false), 0);
    // The server's own words have to reach LastMsg, carried there by the error text that
    // sendWithSmtp hands back.
    EXPECT_NE(lastMsg().find("550 No such user here"), std::string::npos) << lastMsg();
    Expectation e;
    // This expectation holds no message; it has the runner make sure that nothing arrived for the
    // address.
    e.notDelivered = {"refused@example.test"};
    expectCopy(e, "pipeline-refused");
}

// Without recipients the settings are asked for first (not in automation
// mode); a cancel there sends nothing.
int cancelPrompt(HKEY, const TString&, int*) { return 2; }
// Plays the settings dialog: it stores a recipient, names the route and answers 1. Storing needs a
// key opened for writing, which emailDocument provides.
int fillingPrompt(HKEY key, const TString& name, int* route) {
    const TCHAR to[] = TEXT("carl@example.test");
    // The size in bytes takes in the terminator, as RegSetValueEx expects for REG_SZ.
    RegSetValueEx(key, TEXT("EmailTo"), 0, REG_SZ, reinterpret_cast<const BYTE*>(to), sizeof to);
    EXPECT_EQ(N(name), "Invoice 7.pdf");
    *route = 184;
    return 1;
}

TEST_F(EmailSmtpTest, SettingsAskedWhenNoRecipients) {
    app().automationMode = false;
    // With this set to 1 the missing To recipient is the one remaining reason to ask.
    setDword(TEXT("AutomatedMapiSend"), 1);
    // Both prompts run within one test. The cancelled round must leave the settings as they were,
    // so that the second one starts without a recipient again.
    setEmailSettingsPrompt(cancelPrompt);
    EXPECT_EQ(emailDocument(false), 0);
    setEmailSettingsPrompt(fillingPrompt);
    EXPECT_EQ(emailDocument(false), 1);
    // The address exists nowhere but in what the prompt stored, so its delivery shows that the
    // settings were read again afterwards.
    expectCopy(expected("carl@example.test", {"carl@example.test"}), "pipeline-carl");
}

}  // namespace

// --- Extended MAPI: the provider stand-in (testing/MapiStoreStandIn.cpp) as
// the default client's DLLPathEx library -----------------------------------

namespace {

// Whether a server is registered under this class decides, in these tests, if the message is built
// by the converter or property by property. The suite deletes it at the end in case a test stopped
// early.
const TCHAR kConverterKey[] = TEXT("CLSID\\{4e3a7680-b77a-11d0-9da5-00c04fd65685}");

// Sends through extended MAPI to a provider that records its calls. The route keeps its logon
// between sends, so tests that need a fresh start call shutdownMail, and TearDown then reads the
// transcript for calls on released objects. One environment variable makes chosen calls fail,
// another replaces the list of message stores.
class ExtendedMapiTest : public EmailSendTest {
protected:
    static void SetUpTestSuite() {
        EmailSendTest::SetUpTestSuite();
        // COM is started before the first send and ended after shutdownMail, which still has
        // objects to release.
        CoInitialize(nullptr);
        TString clientKey = TString(kMailKey) + TEXT("\\QmRecordingClient");
        ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, clientKey.c_str(), TEXT("DLLPathEx"),
                                 drivePath(QM_MAPIX_STANDIN).c_str()));
    }
    static void TearDownTestSuite() {
        shutdownMail();
        deleteKeyTree(HKEY_CLASSES_ROOT, kConverterKey);
        CoUninitialize();
        EmailSendTest::TearDownTestSuite();
    }
    void SetUp() override {
        EmailSendTest::SetUp();
        mapix_ = folder_ + TEXT("mapix.record");
        mime_ = folder_ + TEXT("converted.eml");
        DeleteFile(mapix_.c_str());
        DeleteFile(mime_.c_str());
        SetEnvironmentVariable(TEXT("QM_MAPIX_RECORD"), mapix_.c_str());
        SetEnvironmentVariable(TEXT("QM_MAPIX_MIME"), mime_.c_str());
        // Null removes the variable, so a failure set up by one test does not reach the next.
        SetEnvironmentVariable(TEXT("QM_MAPIX_FAIL"), nullptr);
        SetEnvironmentVariable(TEXT("QM_MAPIX_STORES"), nullptr);
        // In automation mode this goes straight to the extended route, as the settings prompt is
        // left out there.
        setDword(TEXT("EmailSendMethod"), 182);
        setString(TEXT("EmailSubject"), TEXT("Invoice"));
        setString(TEXT("EmailBody"), TEXT("Dear customer,\\nsee attached."));
        setString(TEXT("EmailTo"), TEXT("to1@example.test;to2@example.test"));
        setString(TEXT("EmailCC"), TEXT("cc@example.test"));
        setString(TEXT("EmailBCC"), TEXT("bcc@example.test"));
    }
    void TearDown() override {
        // Shut down first, so that the releases made at the end are in the transcript checked
        // below. Some tests have called it already, so a second call has to be harmless.
        shutdownMail();
        // Every object released exactly once, no call the routes do not make.
        std::vector<std::string> t = mapixLines();
        for (const std::string& l : t) {
            EXPECT_EQ(l.find("over-release"), std::string::npos) << l;
            EXPECT_EQ(l.find("call on released"), std::string::npos) << l;
            EXPECT_EQ(l.find("unexpected call"), std::string::npos) << l;
        }
        EmailSendTest::TearDown();
    }
    std::vector<std::string> mapixLines() { return lines(fileBytes(mapix_)); }
    // Counts lines that contain the text, not occurrences, so two hits within one line count once.
    size_t count(const std::string& text) {
        size_t n = 0;
        for (const std::string& l : mapixLines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> mapixRecorded(const char* prefix) {
        std::vector<std::string> out;
        for (const std::string& l : mapixLines())
            if (l.compare(0, strlen(prefix), prefix) == 0) out.push_back(l.substr(strlen(prefix)));
        return out;
    }
    TString mapix_, mime_;
};

// Sends twice without deleting the record, so the counts after the second send cover both and a 1
// means that the step was not repeated.
TEST_F(ExtendedMapiTest, PropertyPathBuildsTheWholeMessageAndKeepsTheLogon) {
    TString extra = folder_ + TEXT("notes.txt");
    ASSERT_TRUE(writeFileBytes(extra, "12345"));
    setString(TEXT("EmailAttachmentsList"), extra.c_str());
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    std::vector<std::string> t = mapixLines();
    // The steps in the order they depend on each other: logon, store, outbox, new message,
    // recipients, texts, submit, release. The stores are read a row at a time, and Archive is
    // passed over before Mailbox is opened.
    std::vector<std::string> expectedOrder = {
        "MAPIInitialize version=0 flags=1",
        "MAPILogonEx parent=0 profile=(null) password=(null) flags=0x00000022",
        "Session.GetMsgStoresTable flags=0",
        "Table(stores).SetColumns 0x3400000b 0x3001001f 0x0fff0102 flags=0",
        "Table(stores).QueryRows 1 flags=0 -> Archive",
        "Table(stores).QueryRows 1 flags=0 -> Mailbox",
        "Session.OpenMsgStore parent=0 store:Mailbox iid=none flags=0x00000091",
        "Store(store:Mailbox).GetProps 0x35e20102",
        "Store(store:Mailbox).OpenEntry folder:Outbox flags=16",
        "Outbox.CreateMessage flags=0",
        "Store(store:Mailbox).GetProps 0x35e40102",
        "Message(1).SetProps 0x0e0a0102=folder:Sent Items",
        "Session.OpenAddressBook parent=0 flags=1",
        "AddrBook.ResolveName parent=0 flags=0 [0x3001001e=to1@example.test,0x0c150003=1] "
        "[0x3001001e=to2@example.test,0x0c150003=1] [0x3001001e=cc@example.test,0x0c150003=2] "
        "[0x3001001e=bcc@example.test,0x0c150003=3]",
        "Message(1).ModifyRecipients flags=2 entries=4",
        "Message(1).SetProps 0x1000001e=Dear customer,\\r\\nsee attached.",
        "Message(1).SetProps 0x0037001e=Invoice",
        "Message(1).SetProps 0x001a001e=IPM.Note",
        "Message(1).SubmitMessage 0",
        "FreePadrlist entries=4",
        "free Message(1)",
    };
    // Looks for the steps as a subsequence: other lines may stand between them. The index stays on
    // the line it matched, which is enough as long as no two neighbouring steps are equal.
    size_t at = 0;
    for (const std::string& want : expectedOrder) {
        while (at < t.size() && t[at] != want) ++at;
        EXPECT_LT(at, t.size()) << "missing or out of order: " << want;
        if (at >= t.size()) break;
    }
    EXPECT_EQ(mapixRecorded("subject="), std::vector<std::string>{"Invoice"});
    EXPECT_EQ(mapixRecorded("body="), std::vector<std::string>{"Dear customer,\\r\\nsee attached."});
    EXPECT_EQ(mapixRecorded("class="), std::vector<std::string>{"IPM.Note"});
    EXPECT_EQ(mapixRecorded("sentmail="), std::vector<std::string>{"folder:Sent Items"});
    // The fourth field is the entry that the address book gave back, which shows that the names
    // were resolved and not just passed through.
    EXPECT_EQ(mapixRecorded("recip="),
              (std::vector<std::string>{"1|to1@example.test|to1@example.test|ab:to1@example.test",
                                        "1|to2@example.test|to2@example.test|ab:to2@example.test",
                                        "2|cc@example.test|cc@example.test|ab:cc@example.test",
                                        "3|bcc@example.test|bcc@example.test|ab:bcc@example.test"}));
    // The sizes 28 and 5 are those of the source PDF and of notes.txt, and the content follows
    // after the last bar.
    EXPECT_EQ(mapixRecorded("attach="),
              (std::vector<std::string>{"Invoice 7.pdf|1|-1|28|%PDF-1.4\\nsource bytes\\n%%EOF\\n",
                                        "notes.txt|1|-1|5|12345"}));
    EXPECT_EQ(count("rtf="), 0u) << "a plain body has no HTML form";

    // The second send reuses the logon, the store and the outbox.
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    EXPECT_EQ(count("MAPILogonEx"), 1u);
    EXPECT_EQ(count("OpenMsgStore"), 1u);
    EXPECT_EQ(count("OpenEntry"), 1u);
    EXPECT_EQ(count("Message(2).SubmitMessage 0"), 1u);
    // The message is released after its own send, while the session and the store stay open for
    // the next.
    EXPECT_EQ(count("free Message(2)"), 1u);
    EXPECT_EQ(lastMsg(), "(absent)");

    // At exit: every object released, the session ended, all MAPI memory freed.
    shutdownMail();
    EXPECT_EQ(count("Session.Logoff 0 0 0"), 1u);
    std::vector<std::string> end = mapixRecorded("MAPIUninitialize ");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0], "buffers=0");
}

// One HTML body has to arrive in two forms: as plain text without tags or leading blanks, and as
// RTF that carries the HTML with its blanks kept.
TEST_F(ExtendedMapiTest, HtmlBodyGoesAsTextAndAsRtfWrappedHtml) {
    setString(TEXT("EmailBody"), TEXT("  <b>Hello</b><br>world"));
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    std::vector<std::string> body = mapixRecorded("body=");
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0].find("<"), std::string::npos) << body[0];
    EXPECT_EQ(body[0].compare(0, 5, "Hello"), 0) << body[0];
    EXPECT_EQ(count("WrapCompressedRTFStream flags=0x00000001"), 1u);
    // RTFSync is called for the written RTF, and the message is saved afterwards.
    EXPECT_EQ(count("RTFSync flags=1"), 1u);
    EXPECT_EQ(count("Message(1).SaveChanges 2"), 1u);
    std::vector<std::string> rtf = mapixRecorded("rtf=");
    ASSERT_EQ(rtf.size(), 1u);
    // The RTF holds one backslash before fromhtml1; the transcript doubles it and the C++ literal
    // doubles it again, which makes four.
    EXPECT_EQ(rtf[0], "{\\\\fromhtml1\\n<html>  <b>Hello</b><br>world</html>}");
}

// Each failure: its text told once, nothing submitted, the logon ended so
// that the next send starts afresh.
TEST_F(ExtendedMapiTest, FailuresAreToldAndEndTheLogon) {
    struct Case {
        const TCHAR* fail;
        const TCHAR* stores;
        const char* message;
    } cases[] = {
        {TEXT("ResolveName"), nullptr, "Error : Invalid email recipients"},
        {TEXT("SubmitMessage"), nullptr, "Error : SubmitMessage failed 80004005"},
        {TEXT("ModifyRecipients"), nullptr, "Error : ModifyRecipients failed 80004005"},
        {TEXT("CreateMessage"), nullptr, "Error : CreateMessage failed"},
        {TEXT("OpenEntry"), nullptr, "Error : OpenEntry failed"},
        {TEXT("SetColumns"), nullptr, "Error : SetColumns failed"},
        {TEXT("QueryRows"), nullptr, "Error : QueryRows failed"},
        {TEXT("OpenAddressBook"), nullptr, "Error : OpenAddressBook failed"},
        {TEXT("MAPIInitialize"), nullptr, "Error : mapiInit failed"},
        {TEXT("MAPILogonEx"), nullptr,
         "Error : mapiLogon failed. Perhaps you need to configure your default email client."},
        {nullptr, TEXT("Archive:0;Other:0"), "Error : openmsgstore failed"},
    };
    for (const Case& c : cases) {
        DeleteFile(mapix_.c_str());
        SetEnvironmentVariable(TEXT("QM_MAPIX_FAIL"), c.fail);
        SetEnvironmentVariable(TEXT("QM_MAPIX_STORES"), c.stores);
        EXPECT_EQ(emailDocument(false), 0) << c.message;
        EXPECT_EQ(lastMsg(), c.message);
        EXPECT_TRUE(mapixRecorded("subject=").empty()) << c.message;
        // Checked before shutdownMail, so it is the failed send itself that has to end the logon.
        EXPECT_FALSE(mapiAdmin().loggedOn()) << c.message;
        // Lets the next case begin with initialising and logging on, which the rows for
        // MAPIInitialize and MAPILogonEx need.
        shutdownMail();
    }
    // Logon refused: as given, with the default profile, then with the
    // logon dialog, which automation mode never shows.
    SetEnvironmentVariable(TEXT("QM_MAPIX_FAIL"), TEXT("MAPILogonEx"));
    // 0x22 is MAPI_EXTENDED, 0x20, with MAPI_NEW_SESSION, 0x02. The second try differs from the
    // first in naming the profile Work.
    std::vector<std::string> logons = {"parent=0 profile=(null) password=(null) flags=0x00000022 -> fail",
                                       "parent=0 profile=Work password=(null) flags=0x00000022 -> fail"};
    DeleteFile(mapix_.c_str());
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(mapixRecorded("MAPILogonEx "), logons);
    // The profile for the second try comes from a table narrowed down by one property, of which a
    // single row is read.
    EXPECT_EQ(count("Table(profiles).Restrict tag=0x3d04000b relop=4 value=1 flags=2"), 1u);
    EXPECT_EQ(count("Table(profiles).QueryRows 1 flags=0 -> Work"), 1u);
    shutdownMail();

    DeleteFile(mapix_.c_str());
    app().automationMode = false;
    // Together with the To recipients this keeps the settings prompt away, so the box watched
    // below is the one window that opens.
    setDword(TEXT("AutomatedMapiSend"), 1);
    // 0x23 adds MAPI_LOGON_UI, 0x01, to the flags of the first two tries, which allows the logon
    // dialog.
    logons.push_back("parent=0 profile=(null) password=(null) flags=0x00000023 -> fail");
    {
        // Outside automation mode the failure is a box, answered here.
        DialogWatch box(TEXT("Error"), 0xFFFF, IDOK, true);
        EXPECT_EQ(emailDocument(false), 0);
        box.stop();
        EXPECT_TRUE(box.found);
        EXPECT_NE(box.text.find("mapiLogon failed."), std::string::npos) << box.text;
    }
    EXPECT_EQ(mapixRecorded("MAPILogonEx "), logons);
}

TEST_F(ExtendedMapiTest, RecoversFromAFirstRefusal) {
    // The default profile's logon after the plain one is refused; the store
    // opened at its second attempt.
    SetEnvironmentVariable(TEXT("QM_MAPIX_FAIL"), TEXT("MAPILogonEx*1,OpenMsgStore*1"));
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    EXPECT_EQ(count("MAPILogonEx parent=0 profile=Work password=(null) flags=0x00000022"), 1u);
    // The count is of tries: one refused and one that succeeded.
    EXPECT_EQ(count("OpenMsgStore"), 2u);
    EXPECT_EQ(mapixRecorded("subject=").size(), 1u);
    EXPECT_EQ(lastMsg(), "(absent)");
    // The profile administration is released after the send, the session kept.
    EXPECT_EQ(count("free ProfAdmin"), 1u);
}

// The wording differs from that of simple MAPI, as this route finds the missing file while
// attaching it and not in a check beforehand.
TEST_F(ExtendedMapiTest, AnAttachmentThatCannotBeReadFailsTheSend) {
    setString(TEXT("EmailAttachmentsList"), TEXT("c:\\no\\such\\file.txt"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(lastMsg(), "Error : Could not attach the file [c:\\no\\such\\file.txt]");
    EXPECT_EQ(count("SubmitMessage"), 0u);
}

// With the converter registered, the route hands over one MIME text in place of the property
// steps. The text is checked here by its headers and later, as a whole, by the runner.
TEST_F(ExtendedMapiTest, ConverterBuildsTheMessageFromTheMimeText) {
    TString server = TString(kConverterKey) + TEXT("\\InprocServer32");
    ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, server.c_str(), nullptr, drivePath(QM_MAPIX_STANDIN).c_str()));
    ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, server.c_str(), TEXT("ThreadingModel"), TEXT("Both")));
    setString(TEXT("EmailSmtpFrom"), TEXT("me@example.test"));
    // The text goes where the test runner judges it with Python's email package.
    ASSERT_FALSE(env("QM_MAIL_WORK").empty()) << "run through testing/run_smtp_tests.py";
    std::string mimeHost = env("QM_MAIL_WORK") + "/files/converted.eml";
    std::string pdfHost = env("QM_MAIL_WORK") + "/files/converter-source.pdf";
    ASSERT_TRUE(writeFileBytes(drivePath(pdfHost), fileBytes(source_)));
    mime_ = drivePath(mimeHost);
    // SetUp has already named a file in the test folder, so the variable is set again to bring the
    // text to where the runner looks.
    SetEnvironmentVariable(TEXT("QM_MAPIX_MIME"), mime_.c_str());
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    // Removed directly after the send, before an assertion can end the test, so that later tests
    // take the property path again.
    deleteKeyTree(HKEY_CLASSES_ROOT, kConverterKey);
    EXPECT_EQ(count("Converter created"), 1u);
    std::string mime = fileBytes(mime_);
    // The recorded byte count must equal the size of the saved text, which shows that the
    // converter was given the whole of it.
    EXPECT_EQ(count("Converter.MIMEToMAPI bytes=" + std::to_string(mime.size()) +
                    " message=Message(1) server=(null) flags=0x00000022"),
              1u);
    EXPECT_EQ(count("Message(1).SubmitMessage 0"), 1u);
    EXPECT_EQ(count("ResolveName"), 0u) << "no property step runs";
    EXPECT_EQ(count("ModifyRecipients"), 0u);
    EXPECT_EQ(count("CreateAttach"), 0u);
    EXPECT_EQ(count("free Converter"), 1u);
    // The text the SMTP route sends, with the BCC recipients named.
    EXPECT_NE(mime.find("\r\nSubject: Invoice\r\n"), std::string::npos) << mime;
    EXPECT_NE(mime.find("\r\nTo: to1@example.test,to2@example.test\r\n"), std::string::npos) << mime;
    EXPECT_NE(mime.find("\r\nCC: cc@example.test\r\n"), std::string::npos) << mime;
    EXPECT_NE(mime.find("\r\nBCC: bcc@example.test\r\n"), std::string::npos) << mime;
    EXPECT_NE(mime.find("filename=\"Invoice 7.pdf\""), std::string::npos) << mime;
    Expectation e;
    e.subject = "Invoice";
    e.from = "me@example.test";
    e.charset = mail::charsetOfCodePage(GetACP());
    e.to = {"to1@example.test", "to2@example.test"};
    e.cc = {"cc@example.test"};
    // Here the BCC header is wanted, since the converter learns the recipients from the text
    // alone; in the SMTP tests the same address must be absent.
    e.withBcc = true;
    e.bcc = {"bcc@example.test"};
    e.body = "Dear customer,\r\nsee attached.";
    e.attachments = {{"Invoice 7.pdf", "application/pdf", pdfHost}};
    // Points the runner at this file, as there is no delivered copy to judge.
    e.message = mimeHost;
    EXPECT_TRUE(e.write(N(drivePath(env("QM_MAIL_WORK") + "/expect/converter.json"))));
}

// Which library the route loads, from the machine's mail clients.
class MailClientsTest : public ExtendedMapiTest {
protected:
    void SetUp() override {
        ExtendedMapiTest::SetUp();
        deleteKeyTree(HKEY_LOCAL_MACHINE, kMailKey);
    }
    void TearDown() override {
        deleteKeyTree(HKEY_LOCAL_MACHINE, kMailKey);
        deleteKeyTree(HKEY_LOCAL_MACHINE, kMessaging);
        // The suite registers its client once, before the first test, so it has to be put back
        // after each one. The base suite's function is called by name because the one of
        // ExtendedMapiTest would also call CoInitialize again.
        EmailSendTest::SetUpTestSuite();
        TString clientKey = TString(kMailKey) + TEXT("\\QmRecordingClient");
        rawSetString(HKEY_LOCAL_MACHINE, clientKey.c_str(), TEXT("DLLPathEx"), drivePath(QM_MAPIX_STANDIN).c_str());
        ExtendedMapiTest::TearDown();
    }
    // A null path registers a client that has DLLPath but no DLLPathEx, which means one without an
    // extended MAPI library.
    void client(const TCHAR* name, const TCHAR* libraryPath) {
        TString key = TString(kMailKey) + TEXT("\\") + name;
        if (libraryPath)
            ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, key.c_str(), TEXT("DLLPathEx"), libraryPath));
        else
            ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, key.c_str(), TEXT("DLLPath"), TEXT("x.dll")));
    }
    static constexpr const TCHAR* kMessaging = TEXT("SOFTWARE\\Microsoft\\Windows Messaging Subsystem");
};

// Zeta is the default client, yet it comes after Alpha in the alphabet, so finding it first shows
// that the default decides and not the order of the keys.
TEST_F(MailClientsTest, TheDefaultClientsLibraryFirst) {
    client(TEXT("Alpha"), TEXT("alpha.dll"));
    client(TEXT("Zeta"), TEXT("zeta.dll"));
    ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, kMailKey, nullptr, TEXT("Zeta")));
    MailClientList list;
    EXPECT_EQ(list.mapiLibraryPath(), "zeta.dll");
    ASSERT_EQ(list.clients().size(), 2u);
    EXPECT_EQ(list.clients()[1].name, "Alpha");

    // No Mail key: the messaging subsystem's MAPIX value decides.
    deleteKeyTree(HKEY_LOCAL_MACHINE, kMailKey);
    ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, kMessaging, TEXT("MAPIX"), TEXT("1")));
    // A second list is made so that the registry is read in its changed state.
    MailClientList messaging;
    EXPECT_EQ(messaging.mapiLibraryPath(), "mapi32.dll");
    ASSERT_EQ(messaging.clients().size(), 1u);
    EXPECT_EQ(messaging.clients()[0].name, "Default");
}

// Outlook without a library of its own: this program is registered with
// it, and Wine's own mapi32 is loaded (all nine entry points resolve); with
// no extended provider behind it, it refuses to initialise.
TEST_F(MailClientsTest, OutlookWithoutLibraryGoesThroughMapi32) {
    client(TEXT("Microsoft Outlook"), nullptr);
    ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, kMailKey, nullptr, TEXT("Microsoft Outlook")));
    TString apps = TString(kMessaging) + TEXT("\\MSMapiApps");
    ASSERT_TRUE(rawSetString(HKEY_LOCAL_MACHINE, apps.c_str(), TEXT("other.exe"), TEXT("x")));
    {
        // The scope ends the admin object before the registration is looked at, which therefore
        // has to last beyond it.
        CMapiAdmin admin;
        std::string message;
        try {
            admin.logon(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION);
        } catch (const Ex& e) {
            message = e.text();
        }
        // The library was found and its functions resolved, or the message would be one of those
        // in the next test; the refusal comes from the initialising.
        EXPECT_EQ(message, "mapiInit failed");
        EXPECT_TRUE(mapixLines().empty()) << "the stand-in provider was not involved";
    }
    // The value is named after the running executable, so renaming the test program means changing
    // this line too.
    EXPECT_EQ(rawText(HKEY_LOCAL_MACHINE, apps.c_str(), TEXT("tvrview_email_test.exe")), "Microsoft Outlook");
}

TEST_F(MailClientsTest, ALibraryThatCannotServe) {
    struct Case {
        // The second library can be loaded but serves simple MAPI, so the first missing extended
        // function is reported. For the path that does not exist the message names mapi32.dll.
        TString path;
        const char* message;
    } cases[] = {
        {TEXT("c:\\no\\such\\provider.dll"), "The DLL [mapi32.dll] failed to load"},
        {drivePath(QM_MAPI_STANDIN),
         "GetProcAddress [MAPILogonEx] failed. The required function is not supported by the MAPI provider."},
    };
    for (const Case& c : cases) {
        client(TEXT("Only"), c.path.c_str());
        // A new object for each case, so that no library from the case before is still loaded in
        // it.
        CMapiAdmin admin;
        std::string message;
        try {
            admin.loadMapi();
        } catch (const Ex& e) {
            message = e.text();
        }
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace

// --- Outlook: an automation object of the test's own behind the ProgID
// "Outlook.Application", keeping the transcript of every call -------------

namespace {

// A class id of the tests' own; OutlookTest links the ProgID to it and registers the factory under
// it.
const CLSID kOutlookStandIn = {0x6c1a3e52, 0x0f4b, 0x4d7e, {0x9a, 0x21, 0x3b, 0x5e, 0x70, 0x84, 0x19, 0xc6}};

// Outlook's object model as far as the route walks it; every Attachments.Add
// notes whether its source file was there and how big.
class OutlookFactory : public IClassFactory {
public:
    // The objects made by CreateInstance write to this one transcript by pointer, so the factory
    // has to outlive them.
    Transcript transcript;
    std::vector<std::string> sources;  // the paths Attachments.Add was given
    // A failure code put here makes the next Attachments.Add return an error with a text, before a
    // source is noted.
    HRESULT addFailure = S_OK;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a member of the fixture and is not freed by counting, so the two counts are
    // fixed values above zero.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    // Builds a new set of objects for each request and links them along the route's path:
    // namespace, default folder, items, new item, attachments. The calls Logoff, Send and Display
    // do nothing but succeed; the transcript shows that they were made.
    STDMETHODIMP CreateInstance(IUnknown*, REFIID iid, void** out) override {
        auto application = ScriptedObject::make(&transcript, "Application");
        auto ns = ScriptedObject::make(&transcript, "Namespace");
        auto outbox = ScriptedObject::make(&transcript, "Outbox");
        auto items = ScriptedObject::make(&transcript, "Items");
        auto item = ScriptedObject::make(&transcript, "MailItem");
        auto attachments = ScriptedObject::make(&transcript, "Attachments");
        application->set("GetNamespace", Variant::fromDispatch(ns.get()));
        ns->set("GetDefaultFolder", Variant::fromDispatch(outbox.get()));
        ns->on("Logoff", [](ScriptedObject&, const ScriptedObject::Args&, Variant&) { return S_OK; });
        outbox->set("Items", Variant::fromDispatch(items.get()));
        items->set("Add", Variant::fromDispatch(item.get()));
        item->set("Attachments", Variant::fromDispatch(attachments.get()));
        item->on("Send", [](ScriptedObject&, const ScriptedObject::Args&, Variant&) { return S_OK; });
        item->on("Display", [](ScriptedObject&, const ScriptedObject::Args&, Variant&) { return S_OK; });
        attachments->on("Add", [this](ScriptedObject&, const ScriptedObject::Args& args, Variant&) {
            if (FAILED(addFailure)) return scriptedError("The disk is full");
            Variant source;
            // Automation arguments may be passed by reference; this copy follows the reference to
            // the value itself.
            VariantCopyInd(source.get(), const_cast<VARIANT*>(args[0]));
            sources.push_back(source.toText());
            // The size is taken during the call, because the file is moved back and deleted later
            // in the send.
            transcript.add("source bytes=" + std::to_string(fileBytes(toTString(source.toText().c_str())).size()));
            return S_OK;
        });
        // The caller receives a reference of its own here, before the local one goes out of scope.
        return application->QueryInterface(iid, out);
    }
};

// Makes "Outlook.Application" lead to the factory above by way of the registry and COM, so the
// route creates its object just as it would with Outlook installed.
class OutlookTest : public EmailSendTest {
protected:
    static void SetUpTestSuite() {
        EmailSendTest::SetUpTestSuite();
        CoInitialize(nullptr);
    }
    static void TearDownTestSuite() {
        CoUninitialize();
        EmailSendTest::TearDownTestSuite();
    }
    void SetUp() override {
        EmailSendTest::SetUp();
        TCHAR text[64] = {};
        // StringFromGUID2 writes wide characters, so the cast relies on a build in which TCHAR is
        // wide.
        StringFromGUID2(kOutlookStandIn, reinterpret_cast<LPOLESTR>(text), 64);
        ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, TEXT("Outlook.Application\\CLSID"), nullptr, text));
        ASSERT_EQ(CoRegisterClassObject(kOutlookStandIn, &factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie_),
                  S_OK);
        setDword(TEXT("EmailSendMethod"), 183);
        setString(TEXT("EmailSubject"), TEXT("Invoice"));
        setString(TEXT("EmailBody"), TEXT("Dear customer,\\nsee attached."));
    }
    void TearDown() override {
        // The cookie is 0 when a test has already withdrawn the factory to act as a machine
        // without Outlook.
        if (cookie_) CoRevokeClassObject(cookie_);
        deleteKeyTree(HKEY_CLASSES_ROOT, TEXT("Outlook.Application"));
        EmailSendTest::TearDown();
    }
    size_t count(const std::string& text) { return factory_.transcript.count(text); }
    OutlookFactory factory_;
    DWORD cookie_ = 0;
};

// The fullest Outlook message: all three kinds of recipients, with To from a file, a configured
// attachment name and a further file.
TEST_F(OutlookTest, TheItemIsFilledAndSent) {
    TString list = folder_ + TEXT("to.txt");
    ASSERT_TRUE(writeFileBytes(list, "x@example.test; y@example.test"));
    TString extra = folder_ + TEXT("notes.txt");
    ASSERT_TRUE(writeFileBytes(extra, "12345"));
    setString(TEXT("EmailTo"), (TEXT("@") + list).c_str());
    setString(TEXT("EmailCC"), TEXT("cc@example.test"));
    setString(TEXT("EmailBCC"), TEXT("bcc@example.test"));
    setString(TEXT("EmailAttachmentName"), TEXT("summary"));
    setString(TEXT("EmailAttachmentsList"), extra.c_str());
    app().automationMode = false;
    setDword(TEXT("AutomatedMapiSend"), 1);
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    const Transcript& t = factory_.transcript;
    EXPECT_EQ(count("Application.GetNamespace(\"MAPI\")"), 1u);
    EXPECT_EQ(count("Namespace.GetDefaultFolder(4)"), 1u);
    EXPECT_EQ(count("Items.Add()"), 1u);
    EXPECT_EQ(count("MailItem.put Subject = \"Invoice\""), 1u);
    EXPECT_EQ(count("MailItem.put Body = \"Dear customer,\r\nsee attached.\""), 1u);
    EXPECT_EQ(count("MailItem.put HTMLBody"), 0u);
    EXPECT_EQ(count("MailItem.put To = \"x@example.test; y@example.test\""), 1u) << "as stored, not split";
    EXPECT_EQ(count("MailItem.put CC = \"cc@example.test\""), 1u);
    EXPECT_EQ(count("MailItem.put BCC = \"bcc@example.test\""), 1u);
    ASSERT_EQ(factory_.sources.size(), 2u);
    // The PDF under its attachment name while Outlook takes it, the source's 28 bytes.
    EXPECT_EQ(N(fileNamePart(toTString(factory_.sources[0].c_str()))), "summary.pdf");
    // The third and fourth arguments belong to the call's fixed form; the last is the name that
    // recipients see.
    EXPECT_EQ(count(", 1, 15000, \"summary.pdf\")"), 1u);
    EXPECT_EQ(factory_.sources[1], N(extra));
    EXPECT_EQ(count(", 1, 15000, \"notes.txt\")"), 1u);
    // Both files were readable at the moment Outlook was given them, with 28 and 5 bytes.
    EXPECT_EQ(t.matching("source bytes="), (std::vector<std::string>{"source bytes=28", "source bytes=5"}));
    EXPECT_EQ(count("MailItem.Send()"), 1u);
    EXPECT_EQ(count("MailItem.Display()"), 0u);
    EXPECT_EQ(count("Namespace.Logoff()"), 1u);
    EXPECT_FALSE(fileExists(toTString(factory_.sources[0].c_str()))) << "moved back and deleted";
    EXPECT_EQ(lastMsg(), "(absent)");
}

// Sent or shown: shown unless there is a To recipient and the send may go
// unattended (always in automation mode).
TEST_F(OutlookTest, SentOrShown) {
    struct Case {
        const TCHAR* to;
        DWORD automatedSend;
        bool automationMode;
        const char* call;
    } cases[] = {
        {TEXT("a@example.test"), 1, false, "MailItem.Send()"},
        {TEXT("a@example.test"), 0, false, "MailItem.Display()"},
        {TEXT(""), 1, false, "MailItem.Display()"},
        {TEXT("a@example.test"), 0, true, "MailItem.Send()"},
        {TEXT(""), 1, true, "MailItem.Display()"},
    };
    for (const Case& c : cases) {
        // Clears the shared transcript, so that the sum of Send and Display below covers a single
        // message.
        factory_.transcript.lines.clear();
        setString(TEXT("EmailTo"), c.to);
        setDword(TEXT("AutomatedMapiSend"), c.automatedSend);
        app().automationMode = c.automationMode;
        EXPECT_EQ(emailDocument(false), 1) << N(c.to);
        EXPECT_EQ(count(c.call), 1u) << c.call << " for " << N(c.to);
        EXPECT_EQ(count("MailItem.Send()") + count("MailItem.Display()"), 1u);
        // An empty To is left out and not written as an empty property.
        EXPECT_EQ(count("MailItem.put To"), c.to[0] ? 1u : 0u);
    }
}

// The HTML is wrapped in an html element and put in HTMLBody. Body stays unset, where a plain text
// would have gone.
TEST_F(OutlookTest, HtmlBodyAsAWholeDocument) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    setString(TEXT("EmailBody"), TEXT("Hello<br>world"));
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    EXPECT_EQ(count("MailItem.put HTMLBody = \"<html>Hello<br>world</html>\""), 1u);
    EXPECT_EQ(count("MailItem.put Body"), 0u);
}

// A file of the attachment's name beside the temporary copy stays as it
// is: the copy takes that name in a folder of its own.
TEST_F(OutlookTest, AnExistingFileOfTheNameIsNotReplaced) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    setString(TEXT("EmailAttachmentName"), TEXT("summary"));
    // The first send is there to learn which path the named copy takes; that path is then occupied
    // by a file with other content.
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    ASSERT_EQ(factory_.sources.size(), 1u);
    TString first = toTString(factory_.sources[0].c_str());
    // Keeps the closing backslash, so the prefix test below cannot be met by a folder whose name
    // merely begins the same.
    TString folder = first.substr(0, first.rfind('\\') + 1);
    ASSERT_TRUE(writeFileBytes(first, "keep me"));

    factory_.sources.clear();
    factory_.transcript.lines.clear();
    EXPECT_EQ(emailDocument(false), 1) << lastMsg();
    EXPECT_EQ(fileBytes(first), "keep me");
    ASSERT_EQ(factory_.sources.size(), 1u);
    TString second = toTString(factory_.sources[0].c_str());
    EXPECT_NE(second, first);
    // The new folder has to lie below the first one, and with its file it must be gone after the
    // send.
    EXPECT_EQ(second.compare(0, folder.size(), folder), 0) << N(second) << " is outside " << N(folder);
    EXPECT_EQ(N(fileNamePart(second)), "summary.pdf");
    EXPECT_EQ(factory_.transcript.matching("source bytes="), std::vector<std::string>{"source bytes=28"});
    TString sub = second.substr(0, second.rfind('\\'));
    EXPECT_FALSE(fileExists(second));
    EXPECT_EQ(GetFileAttributes(sub.c_str()), INVALID_FILE_ATTRIBUTES) << "its folder is removed again";
    // This file was put there by the test, so no send removes it.
    DeleteFile(first.c_str());
}

// The name the recipient sees never leads the file out of its folder; its
// own name moves nothing.
TEST_F(OutlookTest, TheNamedCopyStaysInItsFolder) {
    TString pdf = folder_ + TEXT("own name.pdf");
    // 13 bytes, the size expected at each Attachments.Add below.
    ASSERT_TRUE(writeFileBytes(pdf, "%PDF-1.4 own\n"));
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    ScopedRegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
    // Folders in the name are dropped, whether they climb or are absolute. A name of ".." leaves
    // nothing usable, so the file keeps its own.
    struct Case {
        const TCHAR* name;
        const char* source;
    } cases[] = {
        {TEXT("own name.pdf"), "own name.pdf"},
        {TEXT("..\\..\\outside.pdf"), "outside.pdf"},
        {TEXT("c:\\elsewhere\\x.pdf"), "x.pdf"},
        {TEXT(".."), "own name.pdf"},
    };
    for (const Case& c : cases) {
        factory_.sources.clear();
        factory_.transcript.lines.clear();
        // Calls the route directly with a file the test owns, because emailDocument would cut down
        // the name and delete the file.
        EXPECT_TRUE(sendWithOutlook(key.get(), pdf, {}, c.name, false)) << N(c.name);
        ASSERT_EQ(factory_.sources.size(), 1u) << N(c.name);
        EXPECT_EQ(factory_.sources[0], N(folder_) + c.source);
        EXPECT_EQ(factory_.transcript.matching("source bytes="), std::vector<std::string>{"source bytes=13"});
        // The file takes the other name just for the send and must be back, with its content,
        // before the next case uses it.
        EXPECT_EQ(fileBytes(pdf), "%PDF-1.4 own\n") << "back under its own name";
    }
    DeleteFile(pdf.c_str());
}

TEST_F(OutlookTest, FailuresAreTold) {
    setString(TEXT("EmailTo"), TEXT("a@example.test"));
    factory_.addFailure = E_FAIL;
    EXPECT_EQ(emailDocument(false), 0);
    // rfind with position 0 finds the text at the very start or not at all, so this checks the
    // beginning and leaves the rest of the message open.
    EXPECT_EQ(lastMsg().rfind("Error : Outlook COM Error: 80004005 The disk is full", 0), 0u) << lastMsg();
    EXPECT_EQ(count("MailItem.Send()"), 0u);

    // A further file that cannot be read: nothing is made in Outlook.
    factory_.addFailure = S_OK;
    factory_.transcript.lines.clear();
    setString(TEXT("EmailAttachmentsList"), TEXT("c:\\no\\such\\file.txt"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(lastMsg(), "Error : Could not read the attachment [c:\\no\\such\\file.txt]");
    EXPECT_EQ(count("Items.Add()"), 0u);

    setString(TEXT("EmailAttachmentsList"), TEXT(""));
    // Withdrawing the factory and deleting the ProgID gives the picture of a machine without
    // Outlook.
    CoRevokeClassObject(cookie_);
    // Tells TearDown that there is nothing left to revoke.
    cookie_ = 0;
    deleteKeyTree(HKEY_CLASSES_ROOT, TEXT("Outlook.Application"));
    EXPECT_EQ(emailDocument(false), 0);
    EXPECT_EQ(lastMsg().rfind("Error : Outlook not found. No message sent.", 0), 0u) << lastMsg();
}

}  // namespace
