// The mail merge under Wine: the engine over a real "MergeInfo.xml" (read by
// the system's XML parser), with a recording route and with the SMTP route
// to the Exim that run_smtp_tests.py starts (every delivered copy judged
// there by Python's email package), and its windows driven as a user would.
#include "MailMerge.h"

#include "App.h"
#include "EmailSend.h"
#include "Language.h"
#include "MergeWindows.h"
#include "RegistryText.h"
#include "Settings.h"
#include "SmtpProtocol.h"
#include "XmlProperties.h"
#include "resource.h"

#include "testing/Expectation.h"
#include "testing/FakeClock.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using mail::testing::Expectation;

namespace {

// An unset variable, an empty one and one too long for the buffer all come back as an empty
// string. When the value does not fit, GetEnvironmentVariableA returns the size it needs, so n is
// then not below sizeof buf and the half-filled buffer is not used.
std::string env(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Test data beyond ASCII is written as UTF-8 byte escapes and converted here, so it does not
// depend on the encoding of the source file or on the width of TCHAR.
TString T(const std::string& utf8) { return toTString(utf8.c_str(), CP_UTF8); }

using Record = std::vector<std::pair<std::string, std::string>>;  // field, value (UTF-8)

// What the route was handed for one message.
struct Sent {
    int route;
    // Text is kept as UTF-8. pdfBytes holds the content read during the send, not the path, which
    // proves whose PDF was handed over. attachments joins the list with a ";" after each entry, so
    // one entry reads "c:\terms\17.txt;".
    std::string to, subject, body, attachmentName, pdfBytes, attachments;
    std::string subjectTemplateAtSend;  // "\merge" while the message went out
};

// Takes the place of the sending routes: send() does not call the base class, so nothing leaves
// the process. Each message is recorded before a failure is simulated, so messages listed in
// failFor and throwFor count in sent as well.
class RecordingMailer : public MergeMailer {
public:
    void send(int route, bool, HKEY settings, mail::EmailInfo& info) override {
        Sent s;
        s.route = route;
        s.to = info.to;
        // Subject and body arrive in the code page named by info.codePage. Converting both to
        // UTF-8 lets a test expect the same bytes whichever page was chosen for the route.
        s.subject = toUtf8(info.subject, info.codePage);
        s.body = toUtf8(info.body, info.codePage);
        s.attachmentName = N(info.attachmentName);
        s.pdfBytes = fileBytes(info.pdfPath);
        for (const std::string& a : info.attachments) s.attachments += a + ";";
        s.subjectTemplateAtSend = rawText(HKEY_CURRENT_USER, mergeKey.c_str(), TEXT("EmailSubject"));
        EXPECT_NE(settings, nullptr);
        sent.push_back(s);
        if (failFor.count(info.to)) app().setLastMsg(TEXT("Error"), T(failFor[info.to]).c_str());
        // Failure by exception: the merge has to catch it, log its what() text and go on with the
        // next record.
        if (throwFor.count(info.to)) throw std::runtime_error(throwFor[info.to]);
        // The message is already in sent, so the first call passes 1. A recipient listed in
        // throwFor never gets this far.
        if (onSend) onSend(static_cast<int>(sent.size()));
    }
    static std::string toUtf8(const std::string& text, UINT codePage) { return N(toTString(text.c_str(), codePage)); }

    TString mergeKey;
    std::vector<Sent> sent;
    // Keyed by the recipient's address exactly as it stands in info.to; the value is the error
    // text.
    std::map<std::string, std::string> failFor, throwFor;
    // A plain function pointer takes no capturing lambda, so whatever a callback needs must have
    // static storage.
    void (*onSend)(int count) = nullptr;
};

RecordingMailer* g_recorder = nullptr;
int g_settingsDialogCalls = 0;
// Answers the wizard's second screen without a window. Returning 1 accepts and sets the route;
// cancelSettings() returns 2 and leaves the method alone. Both count their calls, so a test can
// tell whether the second screen was reached at all.
int acceptSettings(const TString& name, int* method) {
    ++g_settingsDialogCalls;
    EXPECT_EQ(N(name), "");
    *method = ROUTE_SMTP;
    return 1;
}
int cancelSettings(const TString&, int*) {
    ++g_settingsDialogCalls;
    return 2;
}

// The result window's whole text, then OK.
void readResult(HWND dialog, void* out) {
    // Runs while the result window is still open, since its text is gone once OK closes it.
    // GetDlgItemText cuts longer text at the buffer's size, so a report has to stay below 65536
    // characters to be compared whole.
    std::vector<TCHAR> buf(65536);
    GetDlgItemText(dialog, IDC_MM_RESULT_TEXT, buf.data(), 65536);
    *static_cast<std::string*>(out) = N(buf.data());
}

void clickProgressCancel() {
    // Valid only during a merge whose wizard has opened the progress window. ASSERT_NE returns
    // from this function alone, so without a window no click is posted and the run simply
    // continues, with the test marked as failed.
    HWND dialog = mergeState().progress ? mergeState().progress->hwnd() : nullptr;
    ASSERT_NE(dialog, nullptr);
    // As a user's click while the message goes out: seen at the next record.
    PostMessage(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
}

// Gives each test a fresh registry key and work directory and puts the process-wide objects app()
// and mergeState() into a known state. The registry and the files in the work directory are the
// engine's input, as the add-in would leave them; the recorder and mergeState() hold its output.
class MergeTest : public ::testing::Test {
protected:
    // The system's XML parser is a COM object, so COM must be up on the test thread before a merge
    // reads its records. gtest calls this pair once per suite, also for the derived SMTP suite,
    // which keeps the two calls balanced.
    static void SetUpTestSuite() { CoInitialize(nullptr); }
    static void TearDownTestSuite() { CoUninitialize(); }
    void SetUp() override {
        static int counter = 0;
        // The process id in the printer name and in the directory keeps parallel runs apart; the
        // counter separates the tests within one run. The directory of the first test ends in
        // "qmmerge-<pid>-1".
        printer_ = TEXT("qmmerge-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        merge_ = key_ + TEXT("\\merge");
        // Process ids are reused, so a run that died may have left a key of the same name. It has
        // to go before loadSettings(), or old values could be taken for this test's settings.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        TCHAR temp[MAX_PATH];
        GetTempPath(MAX_PATH, temp);
        // GetTempPath returns the path with its closing backslash, so the name is appended
        // directly.
        work_ = TString(temp) + TEXT("qmmerge-") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT("-") +
                decimalText<TCHAR>(++counter);
        CreateDirectory(work_.c_str(), nullptr);
        App& a = app();
        a.commandLine = cmdline::CommandLineState<TCHAR>();
        a.commandLine.printerName = printer_;
        a.loadSettings();
        a.automationMode = true;
        // The least a merge needs: where MergeInfo.xml and the numbered PDFs lie, the field list
        // with ";" after each name, and the field that holds the recipient. MergeTestModeEnabled
        // is left unset, so a test starts in test mode unless it calls sendForReal().
        setString(key_, TEXT("MergeWorkDir"), work_.c_str());
        setString(key_, TEXT("MergeFields"), TEXT("Number;Name;Email;"));
        setString(key_, TEXT("MergeFieldName"), TEXT("Email"));
        recorder_.mergeKey = merge_;
        g_recorder = &recorder_;
        // The global now points into this fixture object, so TearDown() has to withdraw it before
        // the object is destroyed.
        setMergeMailer(&recorder_);
        setMergeSettingsDialog(acceptSettings);
        g_settingsDialogCalls = 0;
        // Logs, counters and the progress window live in one process-wide state; without this
        // reset the results of an earlier test would be counted in this one.
        mergeState().clearResults();
        mergeState().progress.reset();
    }
    void TearDown() override {
        setMergeMailer(nullptr);
        setMergeSettingsDialog(nullptr);
        mergeState().clearResults();
        mergeState().progress.reset();
        app().automationMode = false;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // Clears one level only: the tests put plain files here and no subdirectories. "." and
        // ".." are found too, but DeleteFile fails on directories and that result is ignored.
        WIN32_FIND_DATA found;
        HANDLE h = FindFirstFile((work_ + TEXT("\\*")).c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do DeleteFile((work_ + TEXT("\\") + found.cFileName).c_str());
            while (FindNextFile(h, &found));
            // The search handle must be closed first, since an open one can keep the directory
            // from being removed, and RemoveDirectory works only on an empty directory.
            FindClose(h);
        }
        RemoveDirectory(work_.c_str());
    }

    void setString(const TString& key, const TCHAR* name, const TCHAR* value) {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on and is
        // reported as failed. ASSERT also needs a function returning void, which is why the
        // writing helpers return nothing.
        ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, key.c_str(), name, value));
    }
    void setDword(const TString& key, const TCHAR* name, DWORD value) {
        ASSERT_TRUE(rawSetDword(HKEY_CURRENT_USER, key.c_str(), name, value));
    }
    // Sending for real (test mode off) by the recording route.
    void sendForReal() {
        // The two values lie under different keys: settings of the merge itself under the
        // printer's key, the route and the e-mail templates under its "\merge" subkey.
        setDword(key_, TEXT("MergeTestModeEnabled"), 0);
        setDword(merge_, TEXT("EmailSendMethod"), ROUTE_SMTP);
    }
    // MergeInfo.xml in the ANSI code page, values as given (escapes included).
    void writeRecords(const std::vector<Record>& records, const char* root = "MergeInfo") {
        // Values are pasted in unescaped, so a test writes "&lt;" itself when it wants a "<" to
        // reach the engine.
        std::string xml = std::string("<?xml version=\"1.0\"?>\r\n<") + root + ">\r\n";
        for (const Record& r : records) {
            xml += "  <data>";
            for (const auto& f : r) xml += "<" + f.first + ">" + f.second + "</" + f.first + ">";
            xml += "</data>\r\n";
        }
        xml += std::string("</") + root + ">\r\n";
        // Characters outside the ANSI code page cannot survive this conversion. Tests that need
        // them write "%u" escapes instead, for example "%u0141" for the Polish L with stroke.
        ASSERT_TRUE(writeFileBytes(work_ + TEXT("\\MergeInfo.xml"), fromTString(T(xml).c_str(), CP_ACP)));
    }
    // n is the record's position in MergeInfo.xml, counted from 1, not its Number field: the
    // records numbered 17 and 18 of one test belong to 1.pdf and 2.pdf.
    void writePdf(int n, const std::string& bytes) {
        ASSERT_TRUE(writeFileBytes(work_ + TEXT("\\") + decimalText<TCHAR>(n) + TEXT(".pdf"), bytes));
    }
    static Record rec(const std::string& number, const std::string& name, const std::string& email) {
        return {{"Number", number}, {"Name", name}, {"Email", email}};
    }
    // Runs the engine alone, without the result window, so logs and counters stay in mergeState()
    // for the test to read. A second run adds to them; a test that compares them after both has to
    // call clearResults() in between.
    bool run() {
        bool testMode = false;
        runMailMerge(mergeState(), &testMode);
        return testMode;
    }
    std::string errors() { return N(mergeState().errorLog); }
    std::string successes() { return N(mergeState().successList); }
    // sendMergeEmails with its result window answered; the window's text.
    std::string sendAndReadResult() {
        std::string text;
        // The watcher must exist before sendMergeEmails() opens the window, because that call does
        // not return until the window is answered. text is declared first, so it outlives the
        // watcher that writes to it. Results are cleared once reported, which leaves the window's
        // text as the thing to check.
        DialogWatch watch(TEXT("Quiremill Mail Merge Results"), 0, IDOK, true, readResult, &text);
        sendMergeEmails();
        watch.stop();
        EXPECT_TRUE(watch.found) << "no result window";
        return text;
    }

    TString printer_, key_, merge_, work_;
    // A member, so each test starts with an empty record of messages and no planned failures.
    RecordingMailer recorder_;
};

TEST(MergeParts, PatternEscapesTheFieldNames) {
    // The pattern is a regular expression with one alternative per field. Braces are escaped
    // because they are operators there, and so are the characters of the name: with a bare ".",
    // the field "a.b" would also match the text "{axb}".
    EXPECT_EQ(mergePattern("Name;Email;"), "\\{Name\\}|\\{Email\\}");
    EXPECT_EQ(mergePattern("a.b;c+d;(x)*;"), "\\{a\\.b\\}|\\{c\\+d\\}|\\{\\(x\\)\\*\\}");
    EXPECT_EQ(mergePattern(";;Name;;"), "\\{Name\\}") << "empty names are no placeholders";
    EXPECT_EQ(mergePattern("Name;Email"), "\\{Name\\}|\\{Email\\}") << "the last name without its \";\"";
    EXPECT_EQ(mergePattern(""), "");
}

TEST(MergeParts, ValuesAreTrimmedAndDecoded) {
    // Percent escapes follow the script-style form: "%" with two hex digits or "%u" with four, in
    // either case. "%41%62c" gives "A", "b" and a plain "c". A "+" is no space, and an incomplete
    // escape such as "%u12" stays as written, so an ordinary "50%" survives.
    struct Case {
        const char* raw;
        const char* value;
    } cases[] = {
        {" \t\r\n a b \r\n", "a b"},     {"100%25", "100%"},        {"%41%62c", "Abc"},
        {"%u00e9t%u00C9", "\xc3\xa9t\xc3\x89"}, {"a+b", "a+b"},  {"50%", "50%"},
        {"%zz%u12", "%zz%u12"},          {"x%0D%0Ay", "x\r\ny"},
    };
    for (const Case& c : cases) EXPECT_EQ(N(decodeMergeValue(T(c.raw))), c.value) << c.raw;
}

TEST(MergeParts, RecipientFieldChoice) {
    // chosen is an index from 0, or -1 when no field fits. A preferred name wins without regard to
    // case: "mail" picks index 2 although "Email" stands at 1. If that name is not in the list,
    // the choice falls back to guessing. Position alone does not decide the guess: "Email_Address"
    // at 2 beats "EmailAdresse" at 1.
    struct Case {
        const char* fields;
        const char* preferred;
        int chosen;
    } cases[] = {
        {"Name;Email_Address;Email;", "", 1},
        {"Name;EMAIL;", "", 1},
        {"Name;EmailAdresse;Email_Address;", "", 2},
        {"Name;Email;Mail;", "mail", 2},
        {"Name;Email;", "Fax", 1},
        {"Name;City;", "", -1},
        {"", "", -1},
    };
    for (const Case& c : cases) {
        std::vector<TString> names = MailMergeStartDlg::fieldNames(T(c.fields));
        EXPECT_EQ(MailMergeStartDlg::chooseField(names, T(c.preferred)), c.chosen) << c.fields << " / " << c.preferred;
    }
}

// The windows and texts in the four languages of the viewer.
TEST(MergeParts, WindowsAndTextsInEveryLanguage) {
    struct Case {
        LANGID language;
        const char* sent;
    } cases[] = {{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), "%d emails successfully sent:\r\n"},
                 {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "%d E-Mails erfolgreich gesendet:\r\n"},
                 {MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), "%d e-mails envoy\xc3\xa9s avec succ\xc3\xa8s :\r\n"},
                 {MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MEXICAN), "%d correos enviados correctamente:\r\n"}};
    // The resources are looked up in the running executable, so the test program has to be linked
    // with the viewer's dialogs and strings.
    HMODULE module = GetModuleHandle(nullptr);
    for (const Case& c : cases) {
        for (int id : {IDD_MM_START, IDD_MM_PROGRESS, IDD_MM_RESULTS})
            EXPECT_NE(FindResourceEx(module, RT_DIALOG, MAKEINTRESOURCE(id), c.language), nullptr)
                << "dialog " << id << " in " << c.language;
        TCHAR text[256] = {};
        // The "%d" and the closing line break are compared too, because the report puts the count
        // into this text and starts its list on the next line. A translation that loses either
        // would spoil the report.
        EXPECT_GT(loadStringForLanguage(module, IDS_MM_SENT, c.language, text, 256), 0) << c.language;
        EXPECT_EQ(N(text), c.sent) << c.language;
    }
}

// Test mode with its defaults: nothing leaves, every record is listed as sent.
TEST_F(MergeTest, TestModeSendsNothingButReportsEveryRecord) {
    writeRecords({rec("1", "Anna", "anna@example.test"), rec("2", "Bert", "bert@example.test")});
    EXPECT_TRUE(run());
    EXPECT_TRUE(recorder_.sent.empty());
    EXPECT_EQ(successes(), "anna@example.test\r\nbert@example.test\r\n");
    EXPECT_EQ(mergeState().successCount, 2);
    EXPECT_EQ(errors(), "");
    // The flag passed here adds the test mode line. With no errors logged, the report has no error
    // section at all.
    EXPECT_EQ(N(mergeReport(mergeState(), true)),
              "2 emails successfully sent:\r\n  (** test mode **)\r\nanna@example.test\r\nbert@example.test\r\n\r\n");
}

TEST_F(MergeTest, TestModeTwoSendsEverythingToOneAddress) {
    writeRecords({rec("1", "Anna", "anna@example.test"), rec("2", "Bert", "bert@example.test")});
    // In this mode messages do go through the route, but to MergeMailTo instead of the record's
    // address. Without that address each record becomes an error, hence two equal lines for two
    // records.
    setDword(key_, TEXT("MergeMode"), 2);
    EXPECT_TRUE(run());
    EXPECT_TRUE(recorder_.sent.empty());
    EXPECT_EQ(mergeState().errorCount, 2);
    EXPECT_EQ(errors(), "No email address configured for merge test mode\r\n"
                        "No email address configured for merge test mode\r\n");

    // Counters add up over runs; without this the final successCount could not be told apart from
    // leftovers, and the two errors would stay in the log.
    mergeState().clearResults();
    setString(key_, TEXT("MergeMailTo"), TEXT("tester@example.test"));
    setDword(merge_, TEXT("EmailSendMethod"), ROUTE_SMTP);
    EXPECT_TRUE(run());
    ASSERT_EQ(recorder_.sent.size(), 2u);
    EXPECT_EQ(recorder_.sent[0].to, "tester@example.test");
    EXPECT_EQ(recorder_.sent[1].to, "tester@example.test");
    EXPECT_EQ(mergeState().successCount, 2);
}

// Each record gets its own values; the templates in "\merge" stay as written
// while the messages go out (a crash cannot leave a record's text there) and
// after; EmailTo keeps the last recipient.
TEST_F(MergeTest, PlaceholdersFilledPerRecordTemplatesKept) {
    sendForReal();
    setString(merge_, TEXT("EmailSubject"), TEXT("Invoice {Number} for {Name}"));
    // The stored text holds a backslash and an "n", not a line break; in the message it becomes CR
    // LF. "{Unknown}" is no name in MergeFields, so the pattern does not match it and the text is
    // left alone.
    setString(merge_, TEXT("EmailBody"), TEXT("Dear {Name},\\nyour invoice {Number}. {Unknown} stays."));
    setString(merge_, TEXT("EmailAttachmentName"), TEXT("Invoice_{Number}.pdf"));
    setString(merge_, TEXT("EmailAttachmentsList"), TEXT("c:\\terms\\{Number}.txt"));
    writeRecords({rec("17", "J\xc3\xbcrgen Gro\xc3\x9f", "j@example.test"), rec("18", "%u00c9mile", "e@example.test")});
    writePdf(1, "%PDF-1.4 first");
    writePdf(2, "%PDF-1.4 second");
    EXPECT_FALSE(run());
    ASSERT_EQ(recorder_.sent.size(), 2u);
    const Sent& a = recorder_.sent[0];
    EXPECT_EQ(a.route, ROUTE_SMTP);
    EXPECT_EQ(a.to, "j@example.test");
    EXPECT_EQ(a.subject, "Invoice 17 for J\xc3\xbcrgen Gro\xc3\x9f");
    EXPECT_EQ(a.body, "Dear J\xc3\xbcrgen Gro\xc3\x9f,\r\nyour invoice 17. {Unknown} stays.");
    EXPECT_EQ(a.attachmentName, "Invoice_17.pdf");
    EXPECT_EQ(a.attachments, "c:\\terms\\17.txt;");
    EXPECT_EQ(a.pdfBytes, "%PDF-1.4 first");
    // Read from the registry while the message was being sent, so a value filled into the stored
    // template for the duration of a send would show up here.
    EXPECT_EQ(a.subjectTemplateAtSend, "Invoice {Number} for {Name}");
    EXPECT_EQ(recorder_.sent[1].subject, "Invoice 18 for \xc3\x89mile");
    EXPECT_EQ(recorder_.sent[1].pdfBytes, "%PDF-1.4 second");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, merge_.c_str(), TEXT("EmailSubject")), "Invoice {Number} for {Name}");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, merge_.c_str(), TEXT("EmailAttachmentName")), "Invoice_{Number}.pdf");
    // The one value checked here that does change: after two records it holds the address of the
    // second.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, merge_.c_str(), TEXT("EmailTo")), "e@example.test");
    EXPECT_FALSE(rawKeyExists(HKEY_CURRENT_USER, (merge_ + TEXT("\\record")).c_str()));
    EXPECT_EQ(mergeState().successCount, 2);
}

// The add-in stores a field whose name is no XML name under its escaped
// element name; placeholders and the recipient field find it there.
TEST_F(MergeTest, FieldNamesThatAreNoXmlNamesAreFoundUnderTheirEscapedNames) {
    // A space is not allowed in an XML element name and is stored as "_x0020_"; the hyphen in
    // "E-Mail" is allowed and stays. Settings and templates keep the plain name, so the engine has
    // to translate "First Name" to "First_x0020_Name" before it looks up the value.
    sendForReal();
    setString(key_, TEXT("MergeFields"), TEXT("Number;First Name;E-Mail Address;"));
    setString(key_, TEXT("MergeFieldName"), TEXT("E-Mail Address"));
    setString(merge_, TEXT("EmailSubject"), TEXT("Hello {First Name}"));
    writeRecords({{{"Number", "1"}, {"First_x0020_Name", "Ann"}, {"E-Mail_x0020_Address", "ann@example.test"}}});
    writePdf(1, "%PDF-1.4 one");
    EXPECT_FALSE(run());
    ASSERT_EQ(recorder_.sent.size(), 1u) << errors();
    EXPECT_EQ(recorder_.sent[0].to, "ann@example.test");
    EXPECT_EQ(recorder_.sent[0].subject, "Hello Ann");
}

TEST_F(MergeTest, HtmlBodyGetsEscapedValuesWithLineBreaks) {
    sendForReal();
    setString(merge_, TEXT("EmailBody"), TEXT("<html><body><p>Hello {Name}</p></body></html>"));
    // The parser turns "&lt;" into "<", and the decoding turns the escapes into CR LF and a lone
    // LF. For HTML the "<" must be escaped again, or it would start a tag, and each kind of line
    // break becomes one "<br>", the CR LF pair included.
    writeRecords({rec("1", "a &lt; b%0D%0Anext%0Aline", "a@example.test")});
    run();
    ASSERT_EQ(recorder_.sent.size(), 1u);
    EXPECT_EQ(recorder_.sent[0].body, "<html><body><p>Hello a &lt; b<br>next<br>line</p></body></html>");

    // Simple MAPI takes no HTML: the value goes in as it is.
    recorder_.sent.clear();
    // Only the route changes; records and template are the same as in the first run, so the
    // difference in the body comes from the route alone.
    setDword(merge_, TEXT("EmailSendMethod"), ROUTE_SIMPLE_MAPI);
    run();
    ASSERT_EQ(recorder_.sent.size(), 1u);
    EXPECT_EQ(recorder_.sent[0].body, "<html><body><p>Hello a < b\r\nnext\nline</p></body></html>");
}

// A value with a line break would add header fields (or recipients): the
// record is refused, the others go out.
TEST_F(MergeTest, LineBreaksFromRecordsNeverReachHeaders) {
    sendForReal();
    setString(merge_, TEXT("EmailSubject"), TEXT("For {Name}"));
    writeRecords({rec("1", "Eve%0D%0ABcc: all@example.test", "eve@example.test"), rec("2", "Bob", "bob@example.test"),
                  rec("3", "Carl", "carl@example.test%0D%0Aother@example.test")});
    run();
    ASSERT_EQ(recorder_.sent.size(), 1u);
    EXPECT_EQ(recorder_.sent[0].to, "bob@example.test");
    EXPECT_EQ(mergeState().errorCount, 2);
    EXPECT_EQ(successes(), "bob@example.test\r\n");
    // An error is listed under the recipient where there is a usable one. The third record's
    // address is itself the fault, so its path "data[3]", counted from 1, names it instead.
    EXPECT_EQ(errors(),
              "eve@example.test - the value of {Name} holds a line break, which the Subject cannot carry\r\n"
              "data[3] - the recipient field holds a line break, which the To field cannot carry\r\n");
}

// Every record is reported once, as sent or as an error, under its own
// recipient; a record without an address does not stop the merge; a record
// whose fields are all empty ends it.
TEST_F(MergeTest, EachRecordReportedOnceUnderItsOwnRecipient) {
    sendForReal();
    recorder_.failFor["b@example.test"] = "550 No such user here";
    recorder_.throwFor["c@example.test"] = "route exploded";
    // Seven records lead to four sends: a, b, c and e. The fourth has no address and is logged
    // without a send, the sixth is empty and ends the merge, so the seventh is not reached even
    // though it is complete.
    writeRecords({rec("1", "A", "a@example.test"), rec("2", "B", "b@example.test"), rec("3", "C", "c@example.test"),
                  rec("4", "D", ""), rec("5", "E", "e@example.test"), rec("", "", ""), rec("7", "G", "g@example.test")});
    run();
    EXPECT_EQ(recorder_.sent.size(), 4u);
    EXPECT_EQ(successes(), "a@example.test\r\ne@example.test\r\n");
    EXPECT_EQ(errors(), "b@example.test - Error : 550 No such user here\r\n"
                        "c@example.test - route exploded\r\n"
                        "No email field present for xmlPath [data[4]]\r\n");
    EXPECT_EQ(mergeState().successCount, 2);
    EXPECT_EQ(mergeState().errorCount, 3);
    // The failure of b was passed on through LastMsg. If it stayed there, the next message that
    // went out well would be reported as failed with b's text.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "") << "cleared after each record";
}

TEST_F(MergeTest, AMissingOrBrokenRecordFileSendsNothing) {
    sendForReal();
    std::string result = sendAndReadResult();
    // rfind with position 0 compares at the start only, so this is a "starts with" test; the rest
    // of the message holds a path that differs from run to run.
    EXPECT_EQ(result.rfind("No emails sent.\r\n\r\n", 0), 0u) << result;
    EXPECT_NE(result.find("Could not read file "), std::string::npos) << result;
    EXPECT_NE(result.find("MergeInfo.xml\r\n"), std::string::npos) << result;

    // The Email element is closed by the wrong end tag, so the parser must refuse the whole file
    // and not deliver the part before the fault.
    ASSERT_TRUE(writeFileBytes(work_ + TEXT("\\MergeInfo.xml"), "<MergeInfo><data><Email>x</data></MergeInfo>"));
    result = sendAndReadResult();
    // The source file and line in brackets are part of the expected text, so this line has to
    // follow when the number in that message changes.
    EXPECT_EQ(result.rfind("No emails sent.\r\n\r\n[XmlProperties.cpp:80] Error parsing XML - ", 0), 0u) << result;
    // Wine's parser gives no position: the form is checked, not the numbers.
    EXPECT_NE(result.find(", Line "), std::string::npos) << result;
    EXPECT_NE(result.find(", Pos "), std::string::npos) << result;
    EXPECT_TRUE(recorder_.sent.empty());
}

// The result of one merge is not carried into the next.
TEST_F(MergeTest, EachMergeReportsOnlyItsOwnRecords) {
    writeRecords({rec("1", "A", "a@example.test")});
    // Logged before the merge starts, as for a record that failed while printing, and counted as
    // one error. It has to appear in the next report, so sendMergeEmails() may clear the results
    // after showing them but not at its beginning.
    appendToLog(TEXT("Word could not print record 9\r\n"), 1);
    std::string first = sendAndReadResult();
    EXPECT_EQ(first, "1 emails successfully sent:\r\n  (** test mode **)\r\na@example.test\r\n\r\n"
                     "1 email error(s):\r\nWord could not print record 9\r\n");
    // The same record file is read again; only the earlier error is gone.
    std::string second = sendAndReadResult();
    EXPECT_EQ(second, "1 emails successfully sent:\r\n  (** test mode **)\r\na@example.test\r\n\r\n");
}

TEST_F(MergeTest, SavedFilesGetTheAttachmentsName) {
    setDword(key_, TEXT("MergeSaveFiles"), 1);
    // The extension of the attachment's name is dropped whatever its case, and the record's number
    // is added: 1.pdf becomes Letter_1.pdf and 1.doc becomes Letter_1.doc. Test mode is still on,
    // so saving does not depend on sending.
    setString(merge_, TEXT("EmailAttachmentName"), TEXT("Letter.PDF"));
    writeRecords({rec("1", "A", "a@example.test"), rec("2", "B", "b@example.test"), rec("3", "C", "c@example.test")});
    for (int n = 1; n <= 3; ++n) {
        writePdf(n, "pdf " + std::to_string(n));
        ASSERT_TRUE(writeFileBytes(work_ + TEXT("\\") + decimalText<TCHAR>(n) + TEXT(".doc"), "doc"));
    }
    // Two names are already in use. 3.doc finds Letter_3.doc taken and becomes Letter_0_3.doc,
    // while 3.pdf still gets Letter_3.pdf. The check is made per file, extension included, so the
    // two files of a record can end up with different stems.
    ASSERT_TRUE(writeFileBytes(work_ + TEXT("\\Letter_3.doc"), "taken"));
    ASSERT_TRUE(writeFileBytes(work_ + TEXT("\\Letter_0_3.pdf"), "taken"));
    run();
    EXPECT_EQ(fileBytes(work_ + TEXT("\\Letter_1.pdf")), "pdf 1");
    EXPECT_EQ(fileBytes(work_ + TEXT("\\Letter_1.doc")), "doc");
    EXPECT_EQ(fileBytes(work_ + TEXT("\\Letter_0_3.doc")), "doc");
    EXPECT_EQ(fileBytes(work_ + TEXT("\\Letter_3.pdf")), "pdf 3");
    EXPECT_EQ(fileBytes(work_ + TEXT("\\Letter_3.doc")), "taken");
    // The files are moved, not copied: nothing remains under the old number.
    EXPECT_FALSE(fileExists(work_ + TEXT("\\2.pdf")));
}

// EmailMaxSentPerHour 60: a minute before every message, the first too.
TEST_F(MergeTest, HourlyLimitPacesEveryMessage) {
    sendForReal();
    setDword(key_, TEXT("EmailMaxSentPerHour"), 60);
    writeRecords({rec("1", "A", "a@example.test"), rec("2", "B", "b@example.test")});
    FakeClock clock;
    // Static because onSend is a plain function pointer and its lambda cannot capture. Both are
    // set afresh for each run, since they would otherwise keep the values of the one before.
    static FakeClock* seen;
    static std::vector<DWORD> ticksAtSend;
    seen = &clock;
    ticksAtSend.clear();
    recorder_.onSend = [](int) { ticksAtSend.push_back(seen->now()); };
    const DWORD start = clock.now();
    run();
    ASSERT_EQ(ticksAtSend.size(), 2u);
    // 60 messages an hour leave 3600000 / 60 = 60000 ms for each. The wait is made in slices of
    // 187 ms, so it ends less than one slice late: 321 slices give 60027 ms.
    EXPECT_GE(ticksAtSend[0] - start, 60000u);
    EXPECT_LT(ticksAtSend[0] - start, 60000u + 187);
    EXPECT_GE(ticksAtSend[1] - ticksAtSend[0], 60000u);
    // Short slices let the wait notice a Cancel soon; a single sleep of a minute would pass the
    // timing checks above but not this one.
    for (DWORD ms : clock.sleeps) EXPECT_EQ(ms, 187u);
}

// --- the windows --------------------------------------------------------------------

struct WizardInput {
    // The first three members are typed into the wizard; the remaining ones receive what it showed
    // before it was touched.
    bool sendTo = true;
    const TCHAR* mailTo = TEXT("tester@example.test");
    const TCHAR* perHour = TEXT("120");
    std::string shownField, shownPerHour;
    bool testModeShown = false, sendNoneShown = false, mailToEnabled = false, saveDirEnabled = false;
};

// Called by DialogWatch while the wizard is open and before its button is pressed. All reading
// comes first, because the clicks below change which controls are enabled and would hide the
// initial state.
void fillWizard(HWND d, void* context) {
    auto* in = static_cast<WizardInput*>(context);
    TCHAR text[256] = {};
    GetDlgItemText(d, IDC_MM_FIELD, text, 256);
    in->shownField = N(text);
    GetDlgItemText(d, IDC_MM_MAX_PER_HOUR, text, 256);
    in->shownPerHour = N(text);
    in->testModeShown = IsDlgButtonChecked(d, IDC_MM_TEST_MODE) == BST_CHECKED;
    in->sendNoneShown = IsDlgButtonChecked(d, IDC_MM_SEND_NONE) == BST_CHECKED;
    in->mailToEnabled = IsWindowEnabled(GetDlgItem(d, IDC_MM_MAIL_TO)) != FALSE;
    in->saveDirEnabled = IsWindowEnabled(GetDlgItem(d, IDC_MM_SAVE_DIR)) != FALSE;
    // BM_CLICK acts like the user's click and also notifies the dialog, which then enables the
    // address box. Setting the check mark directly would skip that notification. SendMessage
    // returns only after the click has been handled.
    if (in->sendTo) SendMessage(GetDlgItem(d, IDC_MM_SEND_TO), BM_CLICK, 0, 0);
    SetDlgItemText(d, IDC_MM_MAIL_TO, in->mailTo);
    SetDlgItemText(d, IDC_MM_MAX_PER_HOUR, in->perHour);
    SendMessage(GetDlgItem(d, IDC_MM_SAVE_FILES), BM_CLICK, 0, 0);
    SetDlgItemText(d, IDC_MM_SAVE_DIR, TEXT("c:\\merged"));
}

TEST_F(MergeTest, WizardShowsAndWritesTheMergeSettings) {
    setString(key_, TEXT("MergeFields"), TEXT("Name;EMAIL;Town;"));
    // An empty name makes the wizard guess the recipient field from the list.
    setString(key_, TEXT("MergeFieldName"), TEXT(""));
    setDword(key_, TEXT("EmailMaxSentPerHour"), 7);
    WizardInput in;
    {
        DialogWatch watch(TEXT("Mail Merge Wizard (Screen 1 of 2)"), 0, IDOK, true, fillWizard, &in);
        // The call returns 0 when the merge may start and 1 when the user cancelled. It runs both
        // screens itself: the watcher answers the first, acceptSettings() the second.
        EXPECT_EQ(startMerge(4), 0);
        watch.stop();
        EXPECT_TRUE(watch.found);
    }
    EXPECT_EQ(in.shownField, "EMAIL") << "the last rule finds the word in capitals";
    EXPECT_EQ(in.shownPerHour, "7");
    EXPECT_TRUE(in.testModeShown);
    EXPECT_TRUE(in.sendNoneShown);
    EXPECT_FALSE(in.mailToEnabled) << "only while test mode and \"Send all emails to\" are both ticked";
    EXPECT_FALSE(in.saveDirEnabled);
    EXPECT_EQ(g_settingsDialogCalls, 1);
    // Ticking "Send all emails to" is stored as mode 2, the mode in which each message goes to
    // MergeMailTo.
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("MergeMode")), 2);
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("MergeTestModeEnabled")), 1);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("MergeMailTo")), "tester@example.test");
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("MergeSaveFiles")), 1);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("MergeSaveDir")), "c:\\merged");
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmailMaxSentPerHour")), 120);
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("MergeFieldName")), "EMAIL");

    // The progress window: opened by the wizard, advanced by the add-in.
    ASSERT_TRUE(mergeState().progress && mergeState().progress->hwnd());
    HWND progress = mergeState().progress->hwnd();
    EXPECT_TRUE(IsWindowVisible(progress));
    EXPECT_EQ(mergeState().progressRange, 14);
    EXPECT_EQ(updateMergeStatus(TEXT("Printing record 1")), 0);
    TCHAR text[256] = {};
    GetDlgItemText(progress, IDC_MM_PROGRESS_TEXT, text, 256);
    EXPECT_EQ(N(text), "Printing record 1");
    EXPECT_EQ(SendDlgItemMessage(progress, IDC_MM_PROGRESS_BAR, PBM_GETRANGE, FALSE, 0), 14);
    // The first text leaves the bar at 0 and the second moves it to 1: the bar counts the records
    // already done, not the one now being printed.
    EXPECT_EQ(SendDlgItemMessage(progress, IDC_MM_PROGRESS_BAR, PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(updateMergeStatus(TEXT("Printing record 2")), 0);
    EXPECT_EQ(SendDlgItemMessage(progress, IDC_MM_PROGRESS_BAR, PBM_GETPOS, 0, 0), 1);

    // Cancel closes the window; the object stays to say so.
    SendMessage(GetDlgItem(progress, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(progress));
    // The return value is the add-in's way to learn of the Cancel. It stays 1 on later calls too,
    // so a caller that overlooks it once is told again.
    EXPECT_EQ(updateMergeStatus(TEXT("Printing record 3")), 1);
    EXPECT_EQ(updateMergeStatus(TEXT("Printing record 4")), 1);

    // A text that is no number leaves the limit as it was.
    in.perHour = TEXT("many");
    {
        DialogWatch watch(TEXT("Mail Merge Wizard (Screen 1 of 2)"), 0, IDOK, true, fillWizard, &in);
        EXPECT_EQ(startMerge(1), 0);
        watch.stop();
    }
    // The box shows 120, the limit stored by the first pass, which proves the settings were read
    // back. "many" is then ignored and does not turn into 0.
    EXPECT_EQ(in.shownPerHour, "120");
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmailMaxSentPerHour")), 120);
    // The progress window cancelled above must not stop this merge, so startMerge() has to replace
    // the old object.
    EXPECT_EQ(updateMergeStatus(TEXT("again")), 0) << "a new merge has a new progress window";
}

TEST_F(MergeTest, CancelOnEitherWizardScreenStartsNothing) {
    {
        DialogWatch watch(TEXT("Mail Merge Wizard (Screen 1 of 2)"), 0, IDCANCEL, true);
        EXPECT_EQ(startMerge(3), 1);
        watch.stop();
        EXPECT_TRUE(watch.found);
    }
    // Cancel on the first screen must not lead on to the second.
    EXPECT_EQ(g_settingsDialogCalls, 0);
    EXPECT_FALSE(mergeState().progress);
    // Without a progress window the answer is the same as after a Cancel, so an add-in that prints
    // anyway is told to stop.
    EXPECT_EQ(updateMergeStatus(TEXT("x")), 1);

    setMergeSettingsDialog(cancelSettings);
    {
        DialogWatch watch(TEXT("Mail Merge Wizard (Screen 1 of 2)"), 0, IDOK, true);
        // OK on the first screen, Cancel on the second: startMerge() must not open the progress
        // window before both screens are accepted.
        EXPECT_EQ(startMerge(3), 1);
        watch.stop();
    }
    EXPECT_EQ(g_settingsDialogCalls, 1);
    EXPECT_FALSE(mergeState().progress);
    EXPECT_EQ(updateMergeStatus(TEXT("x")), 1);
}

// --- to Exim ------------------------------------------------------------------------------

class MergeSmtpTest : public MergeTest {
protected:
    void SetUp() override {
        MergeTest::SetUp();
        // A failed ASSERT in SetUp() makes gtest skip the test body while TearDown() still runs,
        // so without the script's server no test tries to send.
        ASSERT_FALSE(env("QM_MAIL_WORK").empty()) << "run through testing/run_smtp_tests.py";
        // Takes out the recorder that the base class has just put in; with no mailer set, the real
        // routes are used.
        setMergeMailer(nullptr);
        sendForReal();
        // The port comes from the environment because the script that starts the server decides
        // it.
        setString(merge_, TEXT("EmailSmtpServer"), T("127.0.0.1:" + env("QM_SMTP_PORT")).c_str());
        setString(merge_, TEXT("EmailSmtpFrom"), TEXT("sender@example.test"));
        setString(merge_, TEXT("EmailSmtpUser"), TEXT("sender"));
        // The blanks at both ends and in the middle must reach the server unchanged; a password
        // trimmed on its way would fail the login. The registry holds the encoded form, so it is
        // encoded before it is stored.
        setString(merge_, TEXT("EmailSmtpPass"), encodeStoredPassword(TEXT(" pa ss ")).c_str());
        setString(key_, TEXT("MergeFields"), TEXT("Number;Name;City;Email;"));
        setString(merge_, TEXT("EmailSubject"), T("Rechnung {Number} f\xc3\xbcr {Name}").c_str());
        // The literal is split before "e aus" because a hex escape takes as many hex digits as
        // follow: "\x9fe" would be read as one number and not as a byte and a letter.
        setString(merge_, TEXT("EmailBody"), T("Hallo {Name},\\nGr\xc3\xbc\xc3\x9f" "e aus {City}.").c_str());
        setString(merge_, TEXT("EmailAttachmentName"), TEXT("Rechnung_{Number}.pdf"));
    }
    // A PDF of its own per record, kept on the host side for the judge.
    std::string pdfFor(int n) {
        std::string bytes = "%PDF-1.4\n% record " + std::to_string(n) + "\n";
        // As 31 is odd, 256 steps run through all 256 byte values, zero, CR and LF among them, so
        // an attachment treated as text would be damaged visibly. n shifts the start: record 1
        // begins at 7, record 2 at 14.
        for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 31 + n * 7) & 0xFF);
        bytes += "\n%%EOF\n";
        return bytes;
    }
    void expectCopy(const Expectation& e, const std::string& name) {
        // The script runs outside Wine and needs the host's path, while this program needs the
        // same place as a Windows path; drivePath() converts it for the write.
        EXPECT_TRUE(e.write(N(drivePath(env("QM_MAIL_WORK") + "/expect/" + name + ".json"))));
    }
    // The work directory is emptied in TearDown(), so the judge gets a copy elsewhere. The host's
    // path is returned because it goes into the expectation, and the tag keeps files of different
    // tests with the same n apart.
    std::string keepForJudge(int n, const std::string& bytes, const char* tag) {
        std::string host = env("QM_MAIL_WORK") + "/files/" + tag + "-" + std::to_string(n) + ".pdf";
        EXPECT_TRUE(writeFileBytes(drivePath(host), bytes));
        return host;
    }
};

// These are the texts expected in the delivered messages. The stored arrays below must keep the
// same order, since one index picks from both: record 3 is stored as "%u0141ukasz" and must arrive
// as the UTF-8 text at index 3.
const char* const kNames[] = {"J\xc3\xbcrgen Gro\xc3\x9f", "Zo\xc3\xab", "Ren\xc3\xa9 \xc3\x86r\xc3\xb8",
                              "\xc5\x81ukasz", "Bj\xc3\xb6rn"};
const char* const kCities[] = {"K\xc3\xb6ln", "M\xc3\xa1laga", "Z\xc3\xbcrich", "\xc5\x81\xc3\xb3" "d\xc5\xba",
                               "\xc3\x85rhus"};
// As the add-in stores them: beyond the ANSI code page as "%u" escapes.
const char* const kStoredNames[] = {kNames[0], kNames[1], kNames[2], "%u0141ukasz", kNames[4]};
const char* const kStoredCities[] = {kCities[0], kCities[1], kCities[2], "%u0141%u00F3d%u017A", kCities[4]};

// 50 records, each to its own recipient with its own subject, body and PDF
// (values beyond the ANSI code page intact: SMTP carries UTF-8); the refused
// address is an error and the rest still go out.
TEST_F(MergeSmtpTest, FiftyRecordsEachDeliveredWithItsOwnValuesAndPdf) {
    const int kRefused = 17;
    std::vector<Record> records;
    for (int n = 1; n <= 50; ++n) {
        // The server turns this one address down. It sits in the middle of the run, so the records
        // after it show that the merge goes on.
        std::string email = n == kRefused ? "refused@example.test" : "r" + std::to_string(n) + "@example.test";
        records.push_back({{"Number", std::to_string(1000 + n)},
                           {"Name", kStoredNames[n % 5]},
                           {"City", kStoredCities[n % 5]},
                           {"Email", email}});
        std::string pdf = pdfFor(n);
        writePdf(n, pdf);
        std::string host = keepForJudge(n, pdf, "merge");
        Expectation e;
        // The refused record expects nothing but the absence of a delivery; subject, body and
        // attachment are described only for messages that must arrive.
        if (n == kRefused) {
            e.notDelivered = {email};
        } else {
            e.subject = "Rechnung " + std::to_string(1000 + n) + " f\xc3\xbcr " + kNames[n % 5];
            e.from = "sender@example.test";
            e.charset = "utf-8";
            e.to = {email};
            e.body = std::string("Hallo ") + kNames[n % 5] + ",\r\nGr\xc3\xbc\xc3\x9f" "e aus " + kCities[n % 5] + ".";
            e.envelope = email;
            e.attachments = {{"Rechnung_" + std::to_string(1000 + n) + ".pdf", "application/pdf", host}};
        }
        expectCopy(e, "merge-" + std::to_string(n));
    }
    writeRecords(records);
    std::string result = sendAndReadResult();
    EXPECT_EQ(mergeState().successCount, 0) << "cleared once reported";
    EXPECT_EQ(result.rfind("49 emails successfully sent:\r\nr1@example.test\r\n", 0), 0u) << result;
    // In the list of sent messages a line break follows the address directly, in the error list "
    // - " does. Searching for the address with the line break therefore finds only an entry
    // wrongly listed as sent.
    EXPECT_EQ(result.find("refused@example.test\r\n"), std::string::npos) << "not listed as sent";
    EXPECT_NE(result.find("\r\n1 email error(s):\r\nrefused@example.test - Error : "), std::string::npos) << result;
    EXPECT_NE(result.find("550 No such user here"), std::string::npos) << result;
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, merge_.c_str(), TEXT("EmailSubject")), "Rechnung {Number} f\xc3\xbcr {Name}");
}

int g_cancelAt = 0;
// Sends by the real route and presses Cancel after message number g_cancelAt. The base class is
// called first, so that message has been handed over before the click is posted and must still
// count as sent.
class CancellingMailer : public MergeMailer {
public:
    int count = 0;
    void send(int route, bool simpleOnly, HKEY key, mail::EmailInfo& info) override {
        MergeMailer::send(route, simpleOnly, key, info);
        if (++count == g_cancelAt) clickProgressCancel();
    }
};

// The whole road as the add-in drives it: wizard, progress window, then the
// e-mail run; Cancel pressed while record 4 goes out stops after it.
TEST_F(MergeSmtpTest, CancelStopsAfterTheCurrentRecord) {
    std::vector<Record> records;
    for (int n = 1; n <= 8; ++n) {
        std::string email = "c" + std::to_string(n) + "@example.test";
        records.push_back({{"Number", std::to_string(n)}, {"Name", "N"}, {"City", "C"}, {"Email", email}});
        std::string pdf = pdfFor(100 + n);
        writePdf(n, pdf);
        Expectation e;
        // The first four must arrive, the other four must not: the judge checks both sides, so a
        // message sent after the Cancel would be noticed.
        if (n <= 4) {
            e.subject = "Rechnung " + std::to_string(n) + " f\xc3\xbcr N";
            e.from = "sender@example.test";
            e.charset = "utf-8";
            e.to = {email};
            e.body = "Hallo N,\r\nGr\xc3\xbc\xc3\x9f" "e aus C.";
            e.envelope = email;
            e.attachments = {{"Rechnung_" + std::to_string(n) + ".pdf", "application/pdf", keepForJudge(n, pdf, "cancel")}};
        } else {
            e.notDelivered = {email};
        }
        expectCopy(e, "cancel-" + std::to_string(n));
    }
    writeRecords(records);
    WizardInput in;
    in.sendTo = false;
    {
        DialogWatch watch(TEXT("Mail Merge Wizard (Screen 1 of 2)"), 0, IDOK, true);
        ASSERT_EQ(startMerge(8), 0);
        watch.stop();
    }
    // Test mode off for the real run (the wizard showed the default on).
    setDword(key_, TEXT("MergeTestModeEnabled"), 0);
    // Status 0 for all eight records: printing is complete and not cancelled, and the progress
    // window is still open for the e-mail run to take over.
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(updateMergeStatus(TEXT("Printing")), 0);
    CancellingMailer cancelling;
    g_cancelAt = 4;
    setMergeMailer(&cancelling);
    std::string result = sendAndReadResult();
    EXPECT_EQ(cancelling.count, 4);
    // Records 5 to 8 appear nowhere, neither as sent nor as errors: a Cancel by the user is no
    // failure, so there is no error section.
    EXPECT_EQ(result, "4 emails successfully sent:\r\nc1@example.test\r\nc2@example.test\r\nc3@example.test\r\n"
                      "c4@example.test\r\n\r\n");
    EXPECT_FALSE(mergeState().progress) << "forgotten after the run";
}

}  // namespace
