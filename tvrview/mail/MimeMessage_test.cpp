// The MIME text: its structure judged by Python's email package (an
// independent parser, testing/check_message.py), its exact fixed forms and
// the encoders' tables.
#include "MimeMessage.h"

#include "Ex.h"
#include "HtmlText.h"
#include "testing/Expectation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

using namespace mail;
using mail::testing::Expectation;

namespace {

std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp");
}

// The temporary stream is destroyed at the end of its statement, so the bytes are on disk before
// the path is returned. A second call with the same name in one run overwrites the first file.
std::string writeFile(const std::string& name, const std::string& bytes) {
    std::string path = tempDir() + "/qm-mime-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Runs the checker on `message` against `exp`: "ok" or what differs.
std::string judge(const Expectation& exp, const std::string& message) {
    std::string e = writeFile("expect.json", exp.json());
    std::string m = writeFile("message.eml", message);
    // "2>&1" brings the checker's error output into the same pipe, so a Python traceback shows up
    // in the failed comparison.
    std::string cmd = std::string(QM_PYTHON) + " " + QM_CHECK_MESSAGE + " " + e + " " + m + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    // Only the two files written here go away. The attachment files that `exp` refers to are
    // removed by the test itself, after judging.
    std::remove(e.c_str());
    std::remove(m.c_str());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // An "ok" counts only together with exit code 0. Other output is kept as it is, since it says
    // more than the code, and empty output fails the comparison anyway.
    if (rc != 0 && out == "ok") out = "checker failed";
    return out;
}

// The seed is fixed by the caller, so a failure repeats with the same bytes. Each char takes the
// low eight bits of one generator value.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

// Every byte value, and the line ends and dots that transports mangle.
std::string awkwardBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += char(i);
    // The three NULs need the explicit length; as a plain literal they would end at the first one
    // and add nothing.
    return s + "\r\n.\r\n..\n.\r\r\n" + std::string("\0\0\0", 3);
}

// Some plain letters are written as escapes (\x65 for "e") because a hex escape swallows every hex
// digit after it: "\x9fe" would be read as one value.
const char* const kSubjectUtf8 =
    "Rechnung f\xc3\xbcr M\xc3\xa4rz \xe2\x80\x93 facture \xc3\xa0 r\xc3\xa9gler, "
    "se\xc3\xb1or Mu\xc3\xb1oz: 1.234,56 \xe2\x82\xac (Stra\xc3\x9f\x65, \xc3\x87\x61, \xc3\xbf)";

// The message and what a parser must find in it belong together: a test that changes one side
// changes the other in step.
struct Built {
    MailMessage message;
    Expectation exp;
};

// A message with the PDF and two further attachments, recipients of all
// three kinds and a body with the lines that need care.
Built fullMessage() {
    Built b;
    MailMessage& m = b.message;
    m.from = "sender@example.test";
    m.toList = {"anna@example.test", "bernd@example.test"};
    m.ccList = {"carla@example.test"};
    m.bccList = {"hidden-one@example.test", "hidden-two@example.test"};
    m.subject = kSubjectUtf8;
    // Each line is one hard case: leading dots, blanks and a tab before the line end, the escape
    // character itself, a line too long to stay whole, a bare LF and an end without a line break.
    m.body = std::string("Gr\xc3\xbc\xc3\x9f\x65 aus K\xc3\xb6ln, \xe2\x82\xac 5\r\n") + ".\r\n" +
             "..two dots\r\n" + "trailing blanks   \r\n" + "=equals= and a tab\t\r\n" +
             std::string(200, 'x') + "\r\n" + "bare line feed\nlast line without end";
    std::string pdf = "%PDF-1.4\n" + randomBytes(100000, 7) + "\n%%EOF\n";
    m.attachments = {{"report.pdf", pdf},
                     {"data.bin", awkwardBytes()},
                     {"notes \xc3\xa9t\xc3\xa9 \"q\".txt", "caf\xc3\xa9\r\n.\r\n"}};
    Expectation& e = b.exp;
    e.subject = kSubjectUtf8;
    e.from = m.from;
    e.to = m.toList;
    e.cc = m.ccList;
    // The BCC addresses are listed as absent, so this expectation belongs to a build with
    // `withBcc` false.
    e.absent = m.bccList;
    e.body = m.body;
    // Same order as in the message. The reference bytes are written to files on every call, and
    // the caller removes them.
    e.attachments = {{"report.pdf", "application/pdf", writeFile("report.pdf", pdf)},
                     {"data.bin", "application/octet-stream", writeFile("data.bin", awkwardBytes())},
                     {"notes \xc3\xa9t\xc3\xa9 \"q\".txt", "text/plain", writeFile("notes.txt", "caf\xc3\xa9\r\n.\r\n")}};
    return b;
}

// 1797695162 is 15:46:02 UTC, so 60 minutes east gives 16:46:02 +0100. With date and seed both
// fixed, the same message gives the same text on every run.
MimeStamp stamp() { return {formatMailDate(1797695162, 60), 0x1234abcd5678ef00ull}; }

// Splits at CR LF only, so a bare LF stays inside its line. Empty lines are kept, but a text
// ending in CR LF gets no extra empty one: "a\r\n\r\nb\r\n" gives "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        out.push_back(text.substr(from, at - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

}  // namespace

TEST(MimeMessage, FullMessageParsesBackToWhatWasSent) {
    Built b = fullMessage();
    std::string text = buildMimeMessage(b.message, false, stamp());
    EXPECT_EQ(judge(b.exp, text), "ok");
    // Folded within the line length everywhere (base64 and quoted-printable
    // lines, the subject's encoded words).
    for (const auto& line : lines(text)) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (auto& a : b.exp.attachments) std::remove(a.file.c_str());
}

TEST(MimeMessage, AnsiCodePageTextsCarryTheirCharset) {
    Built b = fullMessage();
    // The same texts in windows-1252: accents and the euro sign as single bytes.
    b.message.charset = "windows-1252";
    // One byte per accented letter here, against UTF-8 in the expectation: \x80 is the euro sign,
    // \xe2\x82\xac below. The run of 60 "y" makes the subject too long for one line.
    b.message.subject = "M\xe4rz \x80 r\xe9gler se\xf1or " + std::string(60, 'y') + " \xdf";
    b.message.body = "K\xf6ln \x80 5\r\n.\r\n";
    b.message.attachments.resize(1);
    // The literal is split because "f" is a hex digit and would otherwise join the escape before
    // it.
    b.message.attachments[0].name = "Pr\xfc" "fung.pdf";
    b.exp.charset = "windows-1252";
    b.exp.subject = "M\xc3\xa4rz \xe2\x82\xac r\xc3\xa9gler se\xc3\xb1or " + std::string(60, 'y') + " \xc3\x9f";
    b.exp.body = "K\xc3\xb6ln \xe2\x82\xac 5\r\n.\r\n";
    b.exp.attachments.resize(1);
    b.exp.attachments[0].name = "Pr\xc3\xbc" "fung.pdf";
    EXPECT_EQ(judge(b.exp, buildMimeMessage(b.message, false, stamp())), "ok");
    for (auto& a : b.exp.attachments) std::remove(a.file.c_str());
}

TEST(MimeMessage, HtmlBodyGetsItsTextAlternative) {
    Built b = fullMessage();
    // The line break and blank in front of the first tag have to be passed over when the body is
    // recognised as HTML.
    b.message.body = "\r\n <p>Sehr geehrte&nbsp;Frau M\xc3\xbcller,</p><p>anbei &lt;Rechnung&gt;.</p>";
    b.message.attachments.resize(1);
    b.exp.html = true;
    // The HTML part is expected to be the body, unchanged, inside an added pair of html tags.
    b.exp.body = "<html>" + b.message.body + "</html>";
    // In the alternative the entities are decoded (&nbsp; to a blank, &lt; to "<") and the
    // paragraph change becomes one blank.
    b.exp.plain = "Sehr geehrte Frau M\xc3\xbcller, anbei <Rechnung>.";
    b.exp.attachments.resize(1);
    std::string text = buildMimeMessage(b.message, false, stamp());
    EXPECT_EQ(judge(b.exp, text), "ok");
    // mixed holds alternative (plain, then html), then the PDF.
    size_t alt = text.find("Content-Type: multipart/alternative");
    size_t plain = text.find("Content-Type: text/plain");
    size_t html = text.find("Content-Type: text/html");
    size_t pdf = text.find("Content-Type: application/pdf");
    // The order matters to readers: of several alternatives a mail program shows the last one it
    // can handle, so HTML has to follow the plain text.
    EXPECT_TRUE(alt < plain && plain < html && html < pdf) << text.substr(0, 2000);
    for (auto& a : b.exp.attachments) std::remove(a.file.c_str());
}

TEST(MimeMessage, LongAsciiSubjectFoldsAtBlanks) {
    Built b = fullMessage();
    std::string subject;
    // "word0 word1 ... word29" is 50 + 120 letters and digits plus 29 blanks, 199 characters, so
    // it needs several folds.
    for (int i = 0; i < 30; ++i) subject += (i ? " " : "") + std::string("word") + std::to_string(i);
    b.message.subject = subject;
    b.message.attachments.clear();
    b.exp.subject = subject;
    b.exp.attachments.clear();
    std::string text = buildMimeMessage(b.message, false, stamp());
    EXPECT_EQ(judge(b.exp, text), "ok");
    size_t at = text.find("Subject: word0 ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("=?", at), std::string::npos);  // plain text, not encoded
    // The blank after the line break is the subject's own, so a reader that drops the CR LF gets
    // the text back unchanged.
    EXPECT_NE(text.find("\r\n word", at), std::string::npos);
}

TEST(MimeMessage, FieldsInTheirOrderAndTheAttachmentForm) {
    Built b = fullMessage();
    b.message.subject = "Invoice";
    std::string text = buildMimeMessage(b.message, false, stamp());
    std::vector<std::string> names;
    for (const auto& line : lines(text)) {
        if (line.empty()) break;
        // Lines that start with a blank or a tab continue the field above and have no name of
        // their own. The first empty line ends the header.
        if (line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Date", "From", "To", "CC", "Subject", "MIME-Version", "Content-Type"}));
    // 37 characters are "Date: " (6) and the date text (31).
    EXPECT_EQ(text.substr(0, 37), "Date: Sat, 19 Dec 2026 16:46:02 +0100");
    EXPECT_NE(text.find("\r\nTo: anna@example.test,bernd@example.test\r\nCC: carla@example.test\r\n"
                        "Subject: Invoice\r\nMIME-Version: 1.0\r\n"),
              std::string::npos);
    // "JVBERi0xLjQK" is "%PDF-1.4\n": nine bytes fill twelve base64 characters exactly, so the
    // random bytes behind them cannot change it.
    EXPECT_NE(text.find("\r\nContent-Disposition: attachment;\r\n     filename=\"report.pdf\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Type: application/pdf; name=\"report.pdf\"\r\n\r\nJVBERi0xLjQK"),
              std::string::npos);
    // Of the trailing blanks only the last is encoded, which is enough to keep the line from
    // ending in one. Leading dots are still single here; dotStuffed doubles them at sending.
    EXPECT_NE(text.find("Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n"
                        "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, =E2=82=AC 5\r\n.\r\n..two dots\r\ntrailing blanks  =20\r\n"
                        "=3Dequals=3D and a tab=09\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("hidden-"), std::string::npos);
    for (auto& a : b.exp.attachments) std::remove(a.file.c_str());
}

TEST(MimeMessage, BccFieldOnlyWhenAsked) {
    Built b = fullMessage();
    std::string with = buildMimeMessage(b.message, true, stamp());
    EXPECT_NE(with.find("\r\nCC: carla@example.test\r\nBCC: hidden-one@example.test,hidden-two@example.test\r\nSubject:"),
              std::string::npos);
    // `withBcc` stays true, so the missing BCC field below comes from the empty list alone.
    b.message.toList.clear();
    b.message.ccList.clear();
    b.message.bccList.clear();
    std::string none = buildMimeMessage(b.message, true, stamp());
    EXPECT_EQ(none.find("\r\nTo:"), std::string::npos);
    EXPECT_EQ(none.find("\r\nCC:"), std::string::npos);
    EXPECT_EQ(none.find("\r\nBCC:"), std::string::npos);
    for (auto& a : b.exp.attachments) std::remove(a.file.c_str());
}

TEST(MimeMessage, LongRecipientListsFoldAfterCommas) {
    MailMessage m;
    m.from = "a@example.test";
    for (int i = 0; i < 12; ++i) m.toList.push_back("recipient" + std::to_string(i) + "@example.test");
    std::string text = buildMimeMessage(m, false, stamp());
    for (const auto& line : lines(text)) EXPECT_LE(line.size(), 78u) << line;
    // Each address has 23 characters, so "To: " and three of them with their commas take 4 + 3 *
    // 24 = 76. A fourth would pass 78, hence the fold after recipient2.
    EXPECT_NE(text.find("recipient2@example.test,\r\n recipient3"), std::string::npos);
}

TEST(MimeMessage, RefusesLineBreaksInFields) {
    const struct {
        const char* field;
        // Each case spoils one field of an otherwise valid message. Together they cover CR LF, a
        // lone CR and a lone LF, in the middle and at either end of a value.
        void (*spoil)(MailMessage&);
    } cases[] = {
        {"Subject", [](MailMessage& m) { m.subject = "hi\r\nBcc: victim@example.test"; }},
        {"From", [](MailMessage& m) { m.from = "a@example.test\n"; }},
        {"To", [](MailMessage& m) { m.toList.push_back("x@example.test\rRCPT TO:<y>"); }},
        {"CC", [](MailMessage& m) { m.ccList = {"\nx"}; }},
        {"BCC", [](MailMessage& m) { m.bccList = {"x\r"}; }},
        {"filename", [](MailMessage& m) { m.attachments = {{"a\r\n.pdf", "x"}}; }},
    };
    for (const auto& c : cases) {
        MailMessage m;
        m.from = "a@example.test";
        m.toList = {"b@example.test"};
        c.spoil(m);
        try {
            // `withBcc` is false, yet the BCC case must raise too: that list is checked even when
            // its field is not written.
            buildMimeMessage(m, false, stamp());
            ADD_FAILURE() << c.field << ": no error";
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), std::string("Line break in the mail header field [") + c.field + "]");
        }
    }
}

TEST(MimeMessage, EncodersTables) {
    // RFC 4648's test vectors.
    const char* const b64[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                                  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : b64) EXPECT_EQ(base64(c[0]), c[1]) << c[0];
    // The bits of ff fe 00 in groups of six are 63, 63, 56 and 0, which gives "//4A". The explicit
    // length keeps the NUL byte.
    EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
    // 100 bytes make 34 groups of three, the last one padded: 34 * 4 = 136.
    EXPECT_EQ(base64(std::string(100, 'a')).size(), 136u);  // no line breaks

    // A dot counts only at the start of a line, and a bare LF starts a line as well. After a blank
    // it stays single.
    const char* const dots[][2] = {{"", ""},
                                   {".", ".."},
                                   {"a\r\n.\r\nb", "a\r\n..\r\nb"},
                                   {".x\r\n..y\r\nz.", "..x\r\n...y\r\nz."},
                                   {"a.\r\n .b", "a.\r\n .b"},
                                   {"a\n.b", "a\n..b"}};
    for (const auto& c : dots) EXPECT_EQ(dotStuffed(c[0]), c[1]) << c[0];

    // Covers the leap day of 2000, the last second of a year, a negative time and an offset with
    // minutes: -330 turns 15:46:02 into 10:16:02 and prints as -0530.
    const struct {
        long long t;
        int offset;
        const char* date;
    } dates[] = {
        {0, 0, "Thu, 1 Jan 1970 00:00:00 +0000"},
        {951782400, 0, "Tue, 29 Feb 2000 00:00:00 +0000"},
        {1797695162, 60, "Sat, 19 Dec 2026 16:46:02 +0100"},
        {1797695162, -330, "Sat, 19 Dec 2026 10:16:02 -0530"},
        {1798761599, 0, "Thu, 31 Dec 2026 23:59:59 +0000"},
        {-1, 0, "Wed, 31 Dec 1969 23:59:59 +0000"},
    };
    for (const auto& d : dates) EXPECT_EQ(formatMailDate(d.t, d.offset), d.date);

    // The last extension decides, in either case of letters. The dot in "dir.pdf\file" belongs to
    // the folder, so that name has no extension.
    const char* const types[][2] = {{"a.pdf", "application/pdf"}, {"A.PDF", "application/pdf"},
                                    {"x.tar.zip", "application/zip"}, {"photo.JPeg", "image/jpeg"},
                                    {"noext", "application/octet-stream"}, {"odd.xyz", "application/octet-stream"},
                                    {"dir.pdf\\file", "application/octet-stream"}, {"notes.txt", "text/plain"}};
    for (const auto& c : types) EXPECT_STREQ(contentTypeForName(c[0]), c[1]) << c[0];

    const char* const names[][2] = {{"C:\\a\\b.pdf", "b.pdf"}, {"b.pdf", "b.pdf"}, {"dir/c.txt", "c.txt"}, {"C:\\a\\", ""}};
    for (const auto& c : names) EXPECT_EQ(fileNamePart(c[0]), c[1]) << c[0];
}
