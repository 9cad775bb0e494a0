#include "PdfScan.h"

#include "AnsiCodePage.h"
#include "Ex.h"
#include "Pdf.h"
#include "testing/Files.h"
#include "testing/PageDocs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm::pdf;

using namespace qm::render;

namespace {

const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// One page replayed into a scan; the content is `content`, the fonts /F1,
// /F2, ... the given dictionaries (objects from 5 on).
struct Scan {
    TestDoc doc;
    PdfCache<PdfScan> cache;
    PdfScan scan;

    Scan(const std::string& content, const std::vector<std::string>& fonts = {kHelvetica}, ScanHost* host = nullptr)
        : doc(contentDoc({content}, fontResources(fonts), fonts)), cache(doc.get()), scan(&cache, host) {}

    static std::string fontResources(const std::vector<std::string>& fonts) {
        std::string r = "<< /Font << ";
        for (size_t i = 0; i < fonts.size(); ++i) r += "/F" + std::to_string(i + 1) + " " + std::to_string(5 + i) + " 0 R ";
        return r + ">> >>";
    }

    // The page's joined text ("<none>" without strings).
    std::string text() {
        scan.page = doc->pages[0];
        scan.textPage.clear();
        scan.processPage(doc.page(0), false);
        const char* t = scan.textPage.getText();
        return t ? t : "<none>";
    }
    std::vector<std::string> pieces() {
        text();
        std::vector<std::string> out;
        for (const auto& s : scan.textPage.strings) out.push_back(s->text);
        return out;
    }
};

TEST(PdfScanText, BytesThroughTheFontsTablesIntoTheAnsiCodePage) {
    const std::string differences =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Unknown /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [1 /fi /Euro 65 /uni0042 /notaglyph] >> >>";
    const std::string toUnicode = "<< /Type /Font /Subtype /Type1 /BaseFont /Unknown /ToUnicode 8 0 R >>";
    struct Case {
        const char* what;
        std::string content;
        const char* expected;
    } cases[] = {
        {"WinAnsi 0x80 is the euro sign of code page 1252", "BT /F1 12 Tf 72 700 Td (\\200 5) Tj ET", "\x80 5"},
        {"the text stops at the first zero byte", "BT /F1 12 Tf 72 700 Td (ab\\000cd) Tj ET", "ab"},
        {"two-byte codes give empty text", "BT /F1 12 Tf 72 700 Td <0041> Tj 0 -20 Td (x) Tj ET", "\nx"},
        {"before any Tf: the raw bytes", "BT 72 700 Td (\\200x) Tj ET", "\x80x"},
        {"a font the resources lack: the raw bytes", "BT /F9 12 Tf 72 700 Td (\\201x) Tj ET", "\x81x"},
        {"/Differences names as text over the base encoding, unknown ones the byte itself",
         "BT /F2 12 Tf 72 700 Td (\\001\\002A\\102\\200) Tj ET", "fi\x80" "BB\x80"},
        {"a ToUnicode ligature of two units whole, a range, an unmapped code itself",
         "BT /F3 12 Tf 72 700 Td (\\001abz) Tj ET", "fiABz"},
    };
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "2 beginbfchar <01> <00660069> <7A> <0000> endbfchar\n"
                             "1 beginbfrange <61> <62> <0041> endbfrange\nendcmap end end";
    for (const Case& c : cases) {
        Scan s(c.content, {kHelvetica, differences, toUnicode, streamObject("", cmap)});
        EXPECT_EQ(s.text(), c.expected) << c.what;
    }
}

// A Type 1 program embedded without /Encoding: its own encoding's glyph
// names give the text (Debian's URW program, standard encoding: 0xAE is
// the fi ligature, 0x27 the right quote).
TEST(PdfScanText, AnEmbeddedProgramsOwnEncodingByItsGlyphNames) {
    std::string program = readBytes("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    ASSERT_GT(program.size(), 10000u);
    TestDoc doc(contentDoc({"BT /F1 12 Tf 72 700 Td (\\256nd it\\047s) Tj ET"}, "<< /Font << /F1 5 0 R >> >>",
                           {"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular /FontDescriptor 6 0 R >>",
                            "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusSans-Regular /FontFile 7 0 R >>",
                            streamObject("/Length1 " + std::to_string(program.size()) + " /Length2 0 /Length3 0", program)}));
    PdfCache<PdfScan> cache(doc.get());
    PdfScan scan(&cache, nullptr);
    scan.page = doc->pages[0];
    scan.processPage(doc.page(0), false);
    const char* text = scan.textPage.getText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "find it\x92s");
}

// The system's conversion is a hook: what it makes of the Unicode text is
// the page's text.
TEST(PdfScanText, TheInstalledCodePageConverts) {
    struct Upper : AnsiCodePage {
        std::string fromWide(const char16_t* text, int length) override {
            std::string out;
            for (int i = 0; i < length && text[i]; ++i)
                out += text[i] == 0x20AC ? 'E' : static_cast<char>(text[i] >= 'a' && text[i] <= 'z' ? text[i] - 32 : text[i]);
            return out;
        }
        std::u16string toWide(const char* text, int length) override { return std::u16string(text, text + length); }
    } upper;
    AnsiCodePage* previous = setAnsiCodePage(&upper);
    std::string text = Scan("BT /F1 12 Tf 72 700 Td (\\200 price) Tj ET").text();
    setAnsiCodePage(previous);
    EXPECT_EQ(text, "E PRICE");
}

TEST(PdfScanText, PlacesSizesAndLines) {
    Scan s("q 1 0 0 1 100 50 cm BT /F1 10 Tf 2 0 0 2 10 20 Tm (ab) Tj 0 -20 Td (c) Tj ET Q");
    EXPECT_EQ(s.text(), "ab\nc");
    const auto& strings = s.scan.textPage.strings;
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_DOUBLE_EQ(strings[0]->x, 110);
    EXPECT_DOUBLE_EQ(strings[0]->y, 70);
    EXPECT_EQ(strings[0]->size, 20);
    // Helvetica's a and b are 556 wide: 2 x 0.556 x 10 x 2.
    EXPECT_NEAR(strings[0]->width, 22.24, 1e-9);
    EXPECT_DOUBLE_EQ(strings[1]->x, 110);
    EXPECT_DOUBLE_EQ(strings[1]->y, 30) << "the line offset goes through Tm";
    // Without a width table: half the size per byte.
    Scan raw("BT 72 700 Td /F9 10 Tf (abcd) Tj ET");
    raw.text();
    EXPECT_EQ(raw.scan.textPage.strings[0]->width, 20);
}

// Strings shown one after the other start where the one before ended, so
// the gap test sees the real gaps: kerning keeps a word whole, a wide TJ
// number or a Td past the end makes a blank, and a Td that only moves the
// rest of a word on does not.
TEST(PdfScanText, TjPiecesJoinInShownOrderWithTheGapsTheyLeave) {
    struct Case {
        std::string content;
        const char* expected;
    } cases[] = {
        {"BT /F1 10 Tf 72 700 Td [(Hel) -20 (lo) -3000 (World)] TJ ET", "Hello World"},
        {"BT /F1 10 Tf 72 700 Td [(W) 80 (ord)] TJ ET", "Word"},
        {"BT /F1 10 Tf 72 700 Td (There is NO W) Tj 66.5 0 Td (ARRANTY) Tj ET", "There is NO WARRANTY"},
        {"BT /F1 10 Tf 72 700 Td (one) Tj 30 0 Td (two) Tj ET", "one two"},
        {"BT /F1 10 Tf 72 700 Td (a) Tj (b) Tj (c) Tj ET", "abc"},
        {"BT /F1 10 Tf 12 TL 72 700 Td (a) Tj (b) ' (c) ' ET", "a\nb\nc"},
        {"BT /F1 10 Tf 5 Tc 72 700 Td (a) Tj 12 0 Td (b) Tj ET", "ab"},
        {"BT /F1 10 Tf 72 700 Td (a) Tj 12 0 Td (b) Tj ET", "a b"},
        // Spacing inside one string wider than the blank threshold is a
        // blank too; narrower, scaled below it or at a blank, it is not.
        {"BT /F1 10 Tf 3 Tc 72 700 Td (as they) Tj ( are read) Tj ET", "a s t h e y a r e r e a d"},
        {"BT /F1 10 Tf 1 Tc 72 700 Td (theyare) Tj ET", "theyare"},
        {"BT /F1 10 Tf 30 Tw 72 700 Td (they are) Tj ET", "they are"},
        {"q 0.5 0 0 0.5 0 0 cm BT /F1 10 Tf 3 Tc 72 700 Td (ab) Tj ET Q", "ab"},
        {"BT /F1 10 Tf -3 Tc 72 700 Td (ab) Tj ET", "ab"},
        {"BT /F1 10 Tf 72 700 Td [(they) -300 (are)] TJ ET", "they are"},
    };
    for (const Case& c : cases) EXPECT_EQ(Scan(c.content).text(), c.expected) << c.content;
    // The same replayed again (from the cache) gives the same order.
    Scan again("BT /F1 10 Tf 72 700 Td [(p) (q) (r) (s) (t)] TJ ET");
    for (int run = 0; run < 3; ++run) EXPECT_EQ(again.text(), "pqrst") << run;
}

// Each string knows the operator that showed it in the decoded content:
// its offset and length, and its address while the content is live, which
// is when the command scan runs.
TEST(PdfScanText, EveryStringPointsAtItsOperator) {
    const std::string content = "BT /F1 10 Tf 72 700 Td (a) Tj [(b) -10 (c)] TJ 12 TL (d) ' 1 2 (e) \" ET";
    struct Check : CommandScan {
        std::vector<std::string> ops;
        std::string text;
        std::vector<std::string> byOffset;  // "offset text operator" of each offsets entry
        std::vector<std::string> atOffset;  // the content at each string's operator offset
        void run(PdfScan& scan, const char* t, char* content, int) override {
            text = t ? t : "";
            for (const auto& s : scan.textPage.strings) atOffset.push_back(std::string(content + s->operatorOffset, s->operatorLength));
            for (const auto& s : scan.textPage.strings)
                ops.push_back(s->operatorAddress ? std::string(s->operatorAddress, s->operatorLength) : "<null>");
            for (const auto& e : scan.textPage.offsets)
                byOffset.push_back(std::to_string(e.first) + " " + text.substr(e.first, e.second->text.size()) + " " +
                                   std::string(e.second->operatorAddress, e.second->operatorLength));
        }
    } check;
    Scan s(content);
    s.scan.commands = &check;
    s.text();
    EXPECT_EQ(check.ops, (std::vector<std::string>{"Tj", "TJ", "TJ", "'", "\""}));
    EXPECT_EQ(check.atOffset, check.ops);
    // The content is gone after the page: no string points into it any more.
    for (const auto& str : s.scan.textPage.strings) EXPECT_EQ(str->operatorAddress, nullptr);
    EXPECT_EQ(check.text, "abc\nd\ne");
    // The offsets map leads from the joined text to the string and its operator.
    EXPECT_EQ(check.byOffset, (std::vector<std::string>{"0 a Tj", "1 b TJ", "2 c TJ", "4 d '", "6 e \""}));
    // From the cache the command scan does not run again.
    check.ops.clear();
    s.text();
    EXPECT_TRUE(check.ops.empty());
    for (const auto& str : s.scan.textPage.strings) EXPECT_EQ(str->operatorAddress, nullptr);
}

// What the command scan blanks in the live content goes back into the
// document, and a save keeps it.
TEST(PdfScanText, BlankedContentIsWrittenBack) {
    struct Blank : CommandScan {
        void run(PdfScan& scan, const char*, char*, int) override {
            const auto& first = scan.textPage.strings[0];
            char* open = first->operatorAddress;
            while (*open != '(') --open;
            for (char* p = open + 1; *p != ')'; ++p) *p = ' ';
            scan.contentChanged = true;
        }
    } blank;
    Scan s("BT /F1 10 Tf 72 700 Td (#_ savepdf x_#) Tj (kept) Tj ET");
    s.scan.commands = &blank;
    s.text();
    TestDoc again = s.doc.saved();
    int contents = again->pages[0]->value->get("/Contents")->intValue;
    MemBuffer* b = again->getStream(contents);
    std::string saved(reinterpret_cast<char*>(b->data), size_t(b->size));
    again->releaseStream(contents);
    EXPECT_EQ(saved, "BT /F1 10 Tf 72 700 Td (" + std::string(14, ' ') + ") Tj (kept) Tj ET");
    EXPECT_EQ(Scan(saved).text(), std::string(14, ' ') + "kept");
}

TEST(PdfScanText, ContentThatRaisesExReachesTheCaller) {
    Scan s("BT /F1 10 Tf 72 700 Td (a) Tj 5 Tj ET");
    EXPECT_THROW(s.text(), Ex);
}

struct RecordingHost : ScanHost {
    std::vector<std::string> appended;
    std::vector<std::string> refuse;
    int changed = 0;
    int option = 0;
    int getIntOption(const char* name, int def) override { return std::string(name) == "ParmParserAction" ? option : def; }
    bool appendFile(const std::string& path) override {
        appended.push_back(path);
        for (const std::string& r : refuse)
            if (r == path) return false;
        return true;
    }
    void documentChanged() override { ++changed; }
};

TEST(PdfScanAppend, QueuedFilesInOrderTheChangeMarkOnlyAfterASuccess) {
    struct Case {
        std::vector<std::string> queued, refused;
        int changes;
    } cases[] = {
        {{"a.pdf", "b.pdf", "c.pdf"}, {}, 1},
        {{"a.pdf", "b.pdf"}, {"a.pdf"}, 1},
        {{"a.pdf", "b.pdf"}, {"a.pdf", "b.pdf"}, 0},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.refuse = c.refused;
        PdfCache<PdfScan> cache(nullptr);
        PdfScan scan(&cache, &host);
        scan.queuedFiles = c.queued;
        scan.appendQueuedFiles();
        EXPECT_EQ(host.appended, c.queued);
        EXPECT_EQ(host.changed, c.changes);
        EXPECT_TRUE(scan.queuedFiles.empty());
        scan.appendQueuedFiles();
        EXPECT_EQ(host.appended.size(), c.queued.size()) << "the list was emptied";
    }
    RecordingHost host;
    host.option = 2;
    PdfCache<PdfScan> cache(nullptr);
    EXPECT_EQ(PdfScan(&cache, &host).parmParserAction, 2);
    EXPECT_EQ(PdfScan(&cache, nullptr).parmParserAction, 0);
}

// Through the document library: the appended file's pages follow, a file
// that cannot be read leaves the document as it was.
TEST(PdfScanAppend, TheDocumentHostAppendsWithTheLibrary) {
    char folder[] = "/tmp/qm-scan-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    auto write = [&](const std::string& name, int pages) {
        std::vector<std::string> entries(size_t(pages), "/Contents 99 0 R");
        std::string path = std::string(folder) + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::string bytes = pagesDoc(entries, {});
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    };
    std::string base = write("base.pdf", 1), two = write("two pages.pdf", 2);
    Pdf pdf;
    std::u16string wide(base.begin(), base.end());
    ASSERT_TRUE(pdf.open(wide.c_str(), nullptr));
    DocumentScanHost host(&pdf);
    PdfCache<PdfScan> cache(pdf.document());
    PdfScan scan(&cache, &host);
    scan.queuedFiles = {std::string(folder) + "/missing.pdf", two};
    scan.appendQueuedFiles();
    EXPECT_EQ(pdf.document()->pages.count, 3);
    EXPECT_TRUE(host.changed);
    DocumentScanHost none(&pdf);
    scan.host = &none;
    scan.queuedFiles = {std::string(folder) + "/missing.pdf"};
    scan.appendQueuedFiles();
    EXPECT_EQ(pdf.document()->pages.count, 3);
    EXPECT_FALSE(none.changed);
    for (const char* n : {"/base.pdf", "/two pages.pdf"}) std::remove((std::string(folder) + n).c_str());
    rmdir(folder);
}

}  // namespace
