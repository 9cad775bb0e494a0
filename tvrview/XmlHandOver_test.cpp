// The bookmarks and links hand-over under Wine: the printer key's values and
// files as the add-in and the browser band leave them, the printed document
// they change, judged by qpdf.
#include "XmlHandOver.h"

#include "App.h"
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "testing/Corpus.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/RecordingReporter.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace qm::pdf;

namespace {

// Gives each test a printer key of its own and an App that names that printer. A test writes its
// values with setString, then calls loadSettings, and only then imports; values written later need
// another loadSettings, as the missing-file case shows.
class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the keys of test programs running side by side apart.
        printer_ = TEXT("qmhandover-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        // Clears what an earlier run with the same process id may have left, so no stale option
        // takes part.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        a_.commandLine = cmdline::CommandLineState<TCHAR>();
        a_.commandLine.printerName = printer_;
        TCHAR temp[MAX_PATH];
        // GetTempPath ends its result with a backslash, so file() can append a bare name.
        GetTempPath(MAX_PATH, temp);
        folder_ = temp;
    }
    void TearDown() override { deleteKeyTree(HKEY_CURRENT_USER, key_.c_str()); }
    void setString(const TCHAR* name, const TString& value) {
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), name, value.c_str());
    }
    bool exists(const TCHAR* name) { return a_.optionExists(name); }
    TString file(const char* name) { return folder_ + toTString(name); }
    // The document saved to a file of its own, by its Linux path.
    std::string savedPath(PdfMem& doc, const char* name) {
        // Writes to memory first, then to the temporary folder, and returns the path in the form
        // the Linux tools take. A failed write is recorded but does not stop the test here.
        MemBuffer out;
        PdfWriter w(&doc, &out);
        EXPECT_TRUE(w.write(&out, nullptr, false));
        TString path = file(name);
        EXPECT_TRUE(writeFileBytes(path, std::string(reinterpret_cast<const char*>(out.data), size_t(out.size))));
        return unixPath(path);
    }
    // Without content this is a plain document of the given number of pages. With content it is a
    // single page of 300 by 300 units drawing that stream, and the page count is ignored.
    std::unique_ptr<PdfMem> document(int pages, const std::string& content = "") {
        std::string bytes = simpleDoc(pages);
        if (!content.empty()) {
            bytes = makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>",
                             "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                             "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                 "\nendstream"},
                            "/Root 1 0 R");
        }
        std::unique_ptr<PdfMem> doc(new PdfMem(bytes.data(), int(bytes.size())));
        doc->loadAll();
        return doc;
    }
    App a_;
    TString printer_, key_, folder_;
};

// "Teil" is nested in the first bookmark, the others are at the top level. The literal is split
// after \x9C because a hex escape takes every hex digit that follows, and "be" would be read as
// part of it.
const char* kFileXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
    "<bookmark><title>Kapitel \xC3\x9C" "bersicht</title><page>1</page>\n"
    "<bookmark><title>Teil</title><page>2</page><x>10</x><y>100</y></bookmark></bookmark>\n"
    "<bookmark><title>Ende</title><page>3</page></bookmark>\n</xml>\n";

}  // namespace

TEST_F(HandOverTest, TheFileWinsOverTheTextAndBothGoAfterUse) {
    TString path = file("qm-bookmarks.xml");
    ASSERT_TRUE(writeFileBytes(path, kFileXml));
    setString(TEXT("BookmarksFilename"), path);
    // This title must not turn up in the outlines below, which shows that the text was passed
    // over.
    setString(TEXT("BookmarksXml"), TEXT("<xml><bookmark><title>from text</title></bookmark></xml>"));
    a_.loadSettings();
    RecordingReporter boxes;
    auto doc = document(3);
    EXPECT_TRUE(importXmlBookmarksAndLinks(a_, *doc));
    EXPECT_TRUE(boxes.boxes.empty());
    std::string saved = savedPath(*doc, "qm-handover-file.pdf");
    ASSERT_TRUE(qpdfCheckFile(saved));
    // The nested "Teil" is expected before its parent.
    std::vector<std::pair<std::string, int>> expected = {
        {"\"Teil\"", 2}, {"\"Kapitel \xC3\x9C" "bersicht\"", 1}, {"\"Ende\"", 3}};
    EXPECT_EQ(outlines(saved, ""), expected);
    EXPECT_FALSE(exists(TEXT("BookmarksFilename")));
    EXPECT_FALSE(exists(TEXT("BookmarksXml")));
    EXPECT_FALSE(fileExists(path)) << "the read file is deleted";
}

TEST_F(HandOverTest, LeaveXmlValuesAppliesTheSameXmlToTheNextDocument) {
    setString(TEXT("BookmarksXml"), toTString(kFileXml, CP_UTF8));
    // An empty value is enough, since load only asks whether the option exists.
    setString(TEXT("LeaveXmlValues"), TEXT(""));
    a_.loadSettings();
    // Each round builds new Bookmarks, so the second one really reads the kept option again and
    // doesn't reuse a parsed tree.
    for (int round = 0; round < 2; ++round) {
        auto doc = document(3);
        EXPECT_TRUE(importXmlBookmarksAndLinks(a_, *doc)) << round;
        std::string saved = savedPath(*doc, "qm-handover-leave.pdf");
        ASSERT_TRUE(qpdfCheckFile(saved));
        EXPECT_EQ(outlines(saved, "").size(), 3u) << round;
        EXPECT_TRUE(exists(TEXT("BookmarksXml")));
    }
}

// The closing tag "titel" does not match "title", and it stands on the second line of the text,
// hence "Line: 2" and that line as the source. The text option was used, so the message names
// BookmarksXml rather than a path.
TEST_F(HandOverTest, XmlThatDoesNotParseIsReportedAndStillDeleted) {
    setString(TEXT("BookmarksXml"), TEXT("<xml>\n<bookmark><title>a</titel></bookmark></xml>"));
    a_.loadSettings();
    // Sends the message to LastMsg instead of a box. It is set after loadSettings and before the
    // import that reports.
    a_.automationMode = true;
    auto doc = document(2);
    EXPECT_FALSE(importXmlBookmarksAndLinks(a_, *doc));
    EXPECT_EQ(doc->outlinesNumber, 0) << "nothing added";
    EXPECT_FALSE(exists(TEXT("BookmarksXml")));
    std::string last = N(a_.getStringOption(TEXT("LastMsg")));
    // The App may not have the new value among its loaded settings yet; loading them again fetches
    // it from the registry.
    if (last.empty()) {
        a_.loadSettings();
        last = N(a_.getStringOption(TEXT("LastMsg")));
    }
    EXPECT_EQ(last.rfind("Error : XML Parsing error on BookmarksXml\r\nReason: ", 0), 0u) << last;
    EXPECT_NE(last.find("\r\nSource: <bookmark><title>a</titel></bookmark></xml>\r\nLine: 2\r\n"), std::string::npos)
        << last;

    // A missing file is told and nothing is read.
    setString(TEXT("BookmarksFilename"), file("qm-no-such-bookmarks.xml"));
    a_.loadSettings();
    RecordingReporter boxes;
    a_.automationMode = false;
    // Loaded directly rather than through the import, so the one box counted below can only come
    // from this load.
    Bookmarks missing;
    EXPECT_FALSE(missing.load(a_));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].caption.find("Error stating XML file"), std::string::npos) << boxes.boxes[0].caption;
}

// The fill colour is the id's three bytes over 255: 0xFD is 253 and 253/255 is 0.9921569, 0xFA
// gives 0.9803922 and 0xF2 gives 0.9490196. The two rectangles leave a border 2 units wide, 50 to
// 170 across and 100 to 120 up, around text that starts at 55, 105.
TEST_F(HandOverTest, AFramedLinkBecomesALinkAnnotation) {
    // id 16644850 is 0xFDFAF2: the frame is two even-odd fills in that colour.
    std::string frame =
        "0.9921569 0.9803922 0.9490196 rg 50 100 m 170 100 l 170 120 l 50 120 l h f* "
        "52 102 m 168 102 l 168 118 l 52 118 l h f*";
    std::string content = "BT /F1 12 Tf 55 105 Td (a link) Tj ET " + frame;
    // The second link's id is one higher, 0xFDFAF3, a colour the page never draws, so only the
    // first may become an annotation.
    setString(TEXT("LinksXml"), TEXT("<xml>\n<link><url>http://example.org/a.html</url><name></name>"
                                     "<id>16644850</id></link>\n<link><url>http://example.org/b</url>"
                                     "<id>16644851</id></link>\n</xml>"));
    a_.loadSettings();
    RecordingReporter boxes;
    auto doc = document(1, content);
    EXPECT_TRUE(importXmlBookmarksAndLinks(a_, *doc));
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
    EXPECT_FALSE(exists(TEXT("LinksXml")));
    std::string saved = savedPath(*doc, "qm-handover-links.pdf");
    ASSERT_TRUE(qpdfCheckFile(saved));
    // qpdf's JSON output lists the objects as readable text, so the address and the annotation
    // type can be searched for without parsing the PDF.
    ToolRun json = runTool("qpdf --json=2 --json-key=qpdf '" + saved + "'");
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("http://example.org/a.html"), std::string::npos) << json.output;
    EXPECT_EQ(json.output.find("http://example.org/b"), std::string::npos) << "no frame in that colour";
    EXPECT_NE(json.output.find("\"/Subtype\": \"/Link\""), std::string::npos);
}
