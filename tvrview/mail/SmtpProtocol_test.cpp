// The SMTP route under Wine against real peers, started by
// testing/run_smtp_tests.py: Exim on loopback (QM_SMTP_PORT) for delivery,
// authentication and refused recipients, with every delivered copy judged
// afterwards by Python's email package (the expectations written to
// QM_MAIL_WORK/expect); and a scripted fake server (QM_FAKE_PORT) for the
// replies a real server does not give on demand.
#include "SmtpProtocol.h"

#include "Ex.h"
#include "testing/Expectation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace mail;
using mail::testing::Expectation;

namespace {

// GetEnvironmentVariableA returns the length without the terminator when the value fits, and the
// size it needs when it does not, so n below 1024 means success. An unset, empty or overlong
// variable gives an empty string.
std::string env(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The work folder as the host sees it, and as this program does (drive Z:).
std::string hostWork() { return env("QM_MAIL_WORK"); }
// "/work/files/a.pdf" becomes "Z:\work\files\a.pdf". The host path must start with a slash:
// "Z:a.pdf" would be taken relative to the current folder of drive Z.
std::string winPath(const std::string& hostPath) {
    std::string p = "Z:" + hostPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Replaces an existing file; a short write counts as a failure. CreateFileA makes no folders, so
// the folder must exist already.
bool writeFile(const std::string& winName, const std::string& bytes) {
    HANDLE f = CreateFileA(winName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    bool ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
    CloseHandle(f);
    return ok;
}

// False, with `bytes` left untouched, when the file cannot be opened; an empty file gives true and
// empties `bytes`. The polling loops below depend on that difference.
bool readFile(const std::string& winName, std::string& bytes) {
    HANDLE f = CreateFileA(winName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(f);
    return true;
}

// The same seed gives the same bytes on every run, as the standard fixes the output of mt19937;
// the cast keeps the low eight bits of each number.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

// UTF-8 text in another code page (for the ANSI case).
std::string inCodePage(const std::string& utf8, UINT cp) {
    // The conversion goes through UTF-16. kSubject and kBody hold only characters that code page
    // 1252 has as well, the euro sign and the en dash included, so nothing is lost for that page.
    return toNarrowString(toWideString(utf8.c_str(), CP_UTF8).c_str(), cp);
}

std::string errorText(const TString& t) { return fromTString(t.c_str(), CP_ACP); }

// Some plain letters are written as escapes because a hex escape takes every hex digit that
// follows: "\x9f" followed by "e" would read as one number, so the "e" is "\x65".
const char* const kSubject =
    "Rechnung f\xc3\xbcr M\xc3\xa4rz \xe2\x80\x93 facture \xc3\xa0 r\xc3\xa9gler, se\xc3\xb1or "
    "Mu\xc3\xb1oz: 1.234,56 \xe2\x82\xac, Stra\xc3\x9f\x65 \xc3\x87\x61 \xc3\xb1\xc3\xa1\xc3\xa9";
// The lines ".", ".." and ".leading dot" need SMTP's dot stuffing: a lone dot sent as it stands
// would end the DATA phase in the middle of the body.
const char* const kBody =
    "Sehr geehrte Frau M\xc3\xbcller,\r\nanbei die Rechnung \xc3\xbc\x62\x65r 1.234,56 \xe2\x82\xac.\r\n"
    ".\r\n..\r\n.leading dot\r\nCordialement, Fran\xc3\xa7ois \xe2\x80\x93 \xc2\xa1Gracias, se\xc3\xb1or!\r\n";

// Tests take a valid message from message(), change what they are about, send it, and write down
// with expectOf and expectCopy what should have arrived. A passing send here shows only the
// client's side; the delivered copies are judged from those written expectations.
class SmtpTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so without the runner each test
    // stops here with the hint.
    void SetUp() override {
        // Started by testing/run_smtp_tests.py (ctest mail_smtp), which names the servers.
        ASSERT_FALSE(hostWork().empty()) << "run through testing/run_smtp_tests.py (ctest mail_smtp)";
        realServer = "127.0.0.1:" + env("QM_SMTP_PORT");
        fakeServer = "127.0.0.1:" + env("QM_FAKE_PORT");
    }

    // A file in the work folder: its host path, written with `bytes`.
    std::string workFile(const std::string& name, const std::string& bytes) {
        std::string host = hostWork() + "/files/" + name;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(writeFile(winPath(host), bytes)) << host;
        return host;
    }

    // A message to `to` on the real server, authenticated, with the PDF.
    EmailInfo message(const std::string& to) {
        EmailInfo info;
        info.codePage = CP_UTF8;
        info.smtpServer = realServer;
        info.smtpFrom = "sender@example.test";
        info.smtpUser = "sender";
        // The outer spaces belong to the password. RealServerRefusals sends it without them and
        // expects a 535.
        info.smtpPassword = " pa ss ";
        info.toList = {to};
        info.subject = "Test";
        info.body = "Body\r\n";
        // Also sets pdfHost, which expectOf reads, so message() has to come first. The file is
        // named after `to`, which keeps the PDFs of different recipients apart; a second call for
        // the same recipient writes the same 9 + 50000 + 7 = 50016 bytes again.
        pdfHost = workFile(to + ".pdf", "%PDF-1.4\n" + randomBytes(50000, 3) + "\n%%EOF\n");
        info.pdfPath = toTString(winPath(pdfHost).c_str());
        info.attachmentName = TEXT("report.pdf");
        return info;
    }

    // Copies the fields as they are now, so call it after the last change to `info`. The
    // attachment name is fixed as "report.pdf"; a test that renames the PDF or attaches more files
    // must replace the list.
    Expectation expectOf(const EmailInfo& info, const std::string& envelope) {
        Expectation e;
        e.subject = info.subject;
        e.from = info.smtpFrom;
        e.to = info.toList;
        e.cc = info.ccList;
        e.body = info.body;
        e.envelope = envelope;
        e.attachments = {{"report.pdf", "application/pdf", pdfHost}};
        return e;
    }

    void expectCopy(const Expectation& e, const std::string& name) {
        EXPECT_TRUE(e.write(winPath(hostWork() + "/expect/" + name + ".json")));
    }

    // A send that must fail with `text`, and reach nobody in `info`'s lists.
    void expectFailure(const EmailInfo& info, const std::string& text, const std::string& name) {
        TString error;
        EXPECT_FALSE(sendWithSmtp(info, &error, shortLimits()));
        EXPECT_EQ(errorText(error), text);
        Expectation e;
        // One refused recipient must stop delivery to the accepted ones too, so the whole To list
        // is expected to get nothing, not just the refused address.
        e.notDelivered = info.toList;
        e.notDelivered.insert(e.notDelivered.end(), info.bccList.begin(), info.bccList.end());
        expectCopy(e, name);
    }

    static SmtpTimeLimits shortLimits() {
        SmtpTimeLimits l;
        l.connectMs = 5000;
        // A silent server costs 400 ms here instead of the default 120000, which lets the fake
        // server's silent cases end within the 4 seconds they are allowed.
        l.replyMs = 400;
        l.sendMs = 5000;
        return l;
    }

    std::string realServer, fakeServer, pdfHost;
};

// One send is judged through three envelopes, To, Cc and BCC, with the same expected content for
// each. The recipients are replaced after message(), so the PDF keeps the name of the first one.
TEST_F(SmtpTest, DeliversAMessageThatParsesBackToWhatWasSent) {
    EmailInfo info = message("anna@example.test");
    info.toList = {"anna@example.test", "bernd@example.test"};
    info.ccList = {"carla@example.test"};
    info.bccList = {"hidden@example.test"};
    info.subject = kSubject;
    info.body = kBody;
    // The literal is split after "\x00fc" because the following "f" is a hex digit and would join
    // the escape.
    info.attachmentName = TEXT("Pr\x00fc") TEXT("fbericht M\x00e4rz.pdf");
    std::string bytes;
    // Each byte value once, including NUL, then a sequence that looks like SMTP's end of data,
    // then random bytes: 256 + 7 + 70000 = 70263. The attachment must be carried by its length and
    // encoded, or it would be cut short.
    for (int i = 0; i < 256; ++i) bytes += char(i);
    bytes += "\r\n.\r\n.\n" + randomBytes(70000, 9);
    std::string binHost = workFile("all-bytes.bin", bytes);
    std::string txtHost = workFile("notes.txt", "line one\r\n.\r\nline three\r\n");
    info.attachments = {winPath(binHost), winPath(txtHost)};
    TString error;
    // Uses the default limits; under shortLimits() a server needing more than 400 ms for a reply
    // would fail the send.
    ASSERT_TRUE(sendWithSmtp(info, &error)) << errorText(error);

    Expectation e = expectOf(info, "anna@example.test");
    // The PDF comes first, then the further files in the order of info.attachments, under their
    // bare names without the folder.
    e.attachments = {{"Pr\xc3\xbc" "fbericht M\xc3\xa4rz.pdf", "application/pdf", pdfHost},
                     {"all-bytes.bin", "application/octet-stream", binHost},
                     {"notes.txt", "text/plain", txtHost}};
    e.absent = {"hidden@example.test"};
    expectCopy(e, "full-to");
    e.envelope = "carla@example.test";
    expectCopy(e, "full-cc");
    e.envelope = "hidden@example.test";  // the BCC copy names nobody hidden either
    expectCopy(e, "full-bcc");
}

TEST_F(SmtpTest, AnsiCodePageTextsArriveDecoded) {
    ASSERT_TRUE(IsValidCodePage(1252));
    EmailInfo info = message("ansi@example.test");
    info.codePage = 1252;
    info.subject = inCodePage(kSubject, 1252);
    info.body = inCodePage(kBody, 1252);
    // Guards against a conversion that yields nothing, which would leave the test sending an empty
    // subject.
    ASSERT_FALSE(info.subject.empty());
    TString error;
    ASSERT_TRUE(sendWithSmtp(info, &error)) << errorText(error);
    Expectation e = expectOf(info, "ansi@example.test");
    e.charset = "windows-1252";
    // expectOf copied the code page 1252 bytes out of `info`; the UTF-8 originals replace them,
    // because the text is compared after decoding.
    e.subject = kSubject;
    e.body = kBody;
    expectCopy(e, "ansi");
}

TEST_F(SmtpTest, HtmlBodyArrivesWithItsTextAlternative) {
    EmailInfo info = message("html@example.test");
    // Nothing else in `info` marks the body as HTML; the markup itself makes the difference from
    // the plain messages.
    info.body = "<p>Guten&nbsp;Tag,</p><p>die Summe ist &lt;100 \xe2\x82\xac.</p>";
    TString error;
    ASSERT_TRUE(sendWithSmtp(info, &error)) << errorText(error);
    Expectation e = expectOf(info, "html@example.test");
    e.html = true;
    e.body = "<html>" + info.body + "</html>";
    // The non-breaking space and the paragraph boundary each become one ordinary space, and "&lt;"
    // becomes "<".
    e.plain = "Guten Tag, die Summe ist <100 \xe2\x82\xac.";
    expectCopy(e, "html");
}

// The never- addresses appear in no send that should succeed, so a copy delivered to one of them
// can only come from a failure that sent something.
TEST_F(SmtpTest, RealServerRefusals) {
    EmailInfo badPassword = message("never-auth@example.test");
    badPassword.smtpPassword = "pa ss";  // the stored one trimmed is not the password
    expectFailure(badPassword, "ESMTP Authentication error [535 Incorrect authentication data]", "auth-refused");

    EmailInfo refused = message("never-rcpt@example.test");
    refused.bccList = {"refused@example.test"};
    expectFailure(refused, "Unexpected response from mail server [550 No such user here]", "rcpt-refused");

    EmailInfo unreadable = message("never-file@example.test");
    std::string missing = winPath(hostWork() + "/files/missing.doc");
    unreadable.attachments = {missing};
    expectFailure(unreadable, "Could not read the attachment [" + missing + "]", "unreadable");

    EmailInfo header = message("never-header@example.test");
    // Written out unchanged, this subject would add a Bcc field of its own to the header.
    header.subject = "Hi\r\nBcc: victim@example.test";
    expectFailure(header, "Line break in the mail header field [Subject]", "header-break");

    EmailInfo address = message("never-address@example.test");
    // The composer's header check reports this, naming the field, before the dialogue's own
    // address check is reached. RefusesLineBreaksInAddressesBeforeSendingAnything covers the
    // latter by calling sendMail directly.
    address.smtpFrom = "sender@example.test>\r\nRCPT TO:<victim@example.test";
    expectFailure(address, "Line break in the mail header field [From]", "address-break");

    EmailInfo noServer = message("never-connect@example.test");
    noServer.smtpServer = "127.0.0.1:1";  // nothing listens there
    expectFailure(noServer, "Could not connect to server", "no-server");
    // The top-level domain .invalid is reserved and does not resolve, so a failed lookup must give
    // the same error as a refused connection.
    noServer.smtpServer = "no-such-host.invalid:25";
    expectFailure(noServer, "Could not connect to server", "no-host");
}

// --- the scripted fake server ---------------------------------------------

struct FakeCase {
    // Also names the transcript file the server writes, so each case needs its own.
    const char* name;
    const char* script;       // steps, one a line (see run_smtp_tests.py)
    const char* user;
    const char* password;
    const char* error;        // null: the send succeeds
    const char* transcript;   // what the client sent, one a line
};

// In the scripts, S sends a line, C takes one line from the client and DATA takes the message.
// QUIT is expected after a success and after a refused login; the other failures just drop the
// connection. A refused or broken STARTTLS ends the dialogue instead of going on in plain text.
// The 901 data lines follow from the PDF's size, the body and the header fields, so changing
// message() or the composer can change that number.
const FakeCase kFakeCases[] = {
    {"multi-line-greeting-and-ehlo",
     "S 220-fake.test first greeting line\nS 220-second\nS 220 ready\nC\n"
     "S 250-fake.test hello\nS 250-SIZE 1000000\nS 250-AUTH LOGIN PLAIN\nS 250 HELP\n"
     "C\nS 250 ok\nC\nS 250 ok\nC\nS 354 go on\nDATA\nS 250 queued\n",
     "", "", nullptr,
     "EHLO 127.0.0.1\nMAIL FROM: <sender@example.test>\nRCPT TO: <to@example.test>\nDATA\n<901 data lines>\nQUIT\n"},
    {"helo-fallback",
     "S 220 old server\nC\nS 502 5.5.2 Command not recognised\nC\nS 250 hello\nC\nS 250 ok\nC\nS 250 ok\n"
     "C\nS 354 go on\nDATA\nS 250 queued\n",
     "sender", "", nullptr,  // a user without a password: no AUTH
     "EHLO 127.0.0.1\nHELO 127.0.0.1\nMAIL FROM: <sender@example.test>\nRCPT TO: <to@example.test>\nDATA\n"
     "<901 data lines>\nQUIT\n"},
    {"auth-login",
     "S 220 ready\nC\nS 250 AUTH LOGIN\nC\nS 334 VXNlcm5hbWU6\nC\nS 334 UGFzc3dvcmQ6\nC\n"
     "S 535 5.7.8 Authentication credentials invalid\n",
     " sender\t", " p\xe4ss word ", "ESMTP Authentication error [535 5.7.8 Authentication credentials invalid]",
     // The user trimmed, the password exactly as stored; QUIT after the failure.
     "EHLO 127.0.0.1\nAUTH LOGIN\nc2VuZGVy\nIHDkc3Mgd29yZCA=\nQUIT\n"},
    {"multi-line-refusal",
     "S 220 ready\nC\nS 250 ok\nC\nS 550-5.7.1 Sender refused:\nS 550-5.7.1 see the policy page\n"
     "S 550 5.7.1 for the reason\n",
     "", "", "Unexpected response from mail server [550 5.7.1 for the reason]",
     "EHLO 127.0.0.1\nMAIL FROM: <sender@example.test>\n"},
    {"temporary-failure",
     "S 220 ready\nC\nS 250 ok\nC\nS 250 ok\nC\nS 451 4.3.0 Try again later\n",
     "", "", "Unexpected response from mail server [451 4.3.0 Try again later]",
     "EHLO 127.0.0.1\nMAIL FROM: <sender@example.test>\nRCPT TO: <to@example.test>\n"},
    {"mail-from-530",
     "S 220 ready\nC\nS 250 ok\nC\nS 530 5.7.0 Authentication required\n",
     "", "", "Unexpected response from mail server [530 5.7.0 Authentication required]",
     "EHLO 127.0.0.1\nMAIL FROM: <sender@example.test>\n"},
    {"refusing-greeting",
     "S 554 5.3.2 no service today\n", "", "", "Unexpected response from mail server [554 5.3.2 no service today]", ""},
    {"short-reply", "S 220 ready\nC\nS 25\n", "", "", "Unexpected response from mail server [25]", "EHLO 127.0.0.1\n"},
    {"closes-after-ehlo", "S 220 ready\nC\nCLOSE\n", "", "", "Error reading socket connection. ", "EHLO 127.0.0.1\n"},
    {"closes-after-data",
     "S 220 ready\nC\nS 250 ok\nC\nS 250 ok\nC\nS 250 ok\nC\nS 354 go on\nDATA\nCLOSE\n",
     "", "", "Error reading socket connection. ",
     "EHLO 127.0.0.1\nMAIL FROM: <sender@example.test>\nRCPT TO: <to@example.test>\nDATA\n<901 data lines>\n"},
    {"starttls-refused",
     "S 220 ready\nC\nS 250-fake.test\nS 250-STARTTLS\nS 250 8BITMIME\nC\nS 454 4.7.0 TLS not available\n",
     "", "", "Unexpected response from mail server [454 4.7.0 TLS not available]", "EHLO 127.0.0.1\nSTARTTLS\n"},
    {"starttls-then-gone",
     "S 220 ready\nC\nS 250-fake.test\nS 250 starttls\nC\nS 220 go ahead\nCLOSE\n",
     "", "", "Could not start TLS with the server", "EHLO 127.0.0.1\nSTARTTLS\n"},
    {"never-answers", "SILENT\n", "", "", "Error reading socket connection. ", "<silent until the client went>\n"},
    {"silent-after-data",
     "S 220 ready\nC\nS 250 ok\nC\nS 250 ok\nC\nS 250 ok\nC\nS 354 go on\nDATA\nSILENT\n",
     "", "", "Error reading socket connection. ",
     "EHLO 127.0.0.1\nMAIL FROM: <sender@example.test>\nRCPT TO: <to@example.test>\nDATA\n<901 data lines>\n"
     "<silent until the client went>\n"},
};

TEST_F(SmtpTest, FakeServerCases) {
    for (const FakeCase& c : kFakeCases) {
        SCOPED_TRACE(c.name);
        std::string fake = winPath(hostWork() + "/fake/");
        // The script has to be in place before the send connects, since the server takes its steps
        // from it.
        ASSERT_TRUE(writeFile(fake + "next.script", std::string("NAME ") + c.name + "\n" + c.script));
        EmailInfo info = message("to@example.test");
        info.smtpServer = fakeServer;
        info.smtpUser = c.user;
        info.smtpPassword = c.password;
        info.subject = "Fake";
        info.body = "one\r\n.\r\nthree\r\n";
        TString error;
        DWORD start = GetTickCount();
        bool sent = sendWithSmtp(info, &error, shortLimits());
        // Unsigned subtraction stays right even when the tick count wraps between the two calls.
        DWORD took = GetTickCount() - start;
        EXPECT_EQ(sent, c.error == nullptr);
        EXPECT_EQ(errorText(error), c.error ? c.error : "");
        // Ten times the reply limit, yet below the 5000 ms connect and send limits, so a send that
        // ran into either of those fails here as well.
        EXPECT_LT(took, 4000u);  // every wait ends at the injected limits
        // The server writes its transcript when the connection ends.
        std::string transcript;
        // Tries up to 100 times, 50 ms apart, so about 5 seconds, and stops as soon as the file
        // can be opened.
        for (int i = 0; i < 100 && !readFile(fake + c.name + ".transcript", transcript); ++i) Sleep(50);
        EXPECT_EQ(transcript, c.transcript);
    }
}

TEST_F(SmtpTest, RefusesLineBreaksInAddressesBeforeSendingAnything) {
    std::string fake = winPath(hostWork() + "/fake/");
    // One pair has CR LF in the sender, the other a bare LF in the recipient; either must be
    // refused.
    const char* const spoilt[][2] = {{"sender@example.test\r\nRSET", "to@example.test"},
                                     {"sender@example.test", "to@example.test\nRCPT TO:<victim@example.test>"}};
    for (const auto& c : spoilt) {
        ASSERT_TRUE(writeFile(fake + "next.script", "NAME address-break\nS 220 ready\n"));
        // Outside the try block, so that a failed connection ends the test with its own exception
        // instead of being compared with the address error.
        SmtpProtocol smtp(fakeServer.c_str(), shortLimits());
        try {
            smtp.sendMail("Subject: x\r\n\r\nx\r\n", c[0], {c[1]}, "", "");
            ADD_FAILURE() << "sent";
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), "Line break in a mail address");
        }
        // Ends the connection now, so the server writes its transcript; otherwise the socket would
        // stay open until after the wait below.
        smtp.close();
        // The expected transcript is empty, so starting from "?" tells an empty file from one that
        // never appeared.
        std::string transcript = "?";
        for (int i = 0; i < 100 && !readFile(fake + "address-break.transcript", transcript); ++i) Sleep(50);
        EXPECT_EQ(transcript, "");  // not even EHLO
        // Both rounds use the same transcript name; without the deletion the second could read the
        // first one's file.
        DeleteFileA((fake + "address-break.transcript").c_str());
    }
}

TEST_F(SmtpTest, ParsesTheServerSetting) {
    // The constructor connects as well as parses, so this part needs the real server; the table
    // below calls only the static parser.
    SmtpProtocol withPort(realServer.c_str());
    EXPECT_EQ(withPort.host(), "127.0.0.1");
    EXPECT_EQ(withPort.port(), std::atoi(env("QM_SMTP_PORT").c_str()));
    EXPECT_NE(withPort.handle(), INVALID_SOCKET);
    const struct {
        const char* server;
        const char* host;
        int port;
    } cases[] = {{"mail.example.test", "mail.example.test", 25},
                 {"mail.example.test:587", "mail.example.test", 587},
                 {"10.0.0.1:2525:x", "10.0.0.1", 2525},
                 {"mail.example.test:", "mail.example.test", 0},
                 {"", "", 25}};
    for (const auto& c : cases) {
        std::string host;
        // No case expects -1, so a parser that left the port unset would be noticed.
        int port = -1;
        SmtpProtocol::parseServer(c.server, host, port);
        EXPECT_EQ(host, c.host) << c.server;
        EXPECT_EQ(port, c.port) << c.server;
    }
}

}  // namespace
