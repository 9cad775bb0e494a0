// The page print with links on the browser stand-in's fixture pages: the
// frames on the live page, the links XML in the printer key, the frames
// gone afterwards, and the failures.
#include "BrowserHost.h"
#include "IePrint.h"
#include "LinkRules.h"

#include "testing/DebugCapture.h"
#include "testing/RecordingReporter.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill Band Parts");

// Reads a page from the source tree, or below the current directory when the variable is not set.
// A file that cannot be read fails the test but still returns, with empty text.
std::string fixture(const char* name) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    std::string path = std::string(root ? root : ".") + "/toolband/testdata/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TString printerKey() { return TString(TEXT("Software\\Quiremill\\")) + kPrinter; }

std::string keyText(const TCHAR* name) { return rawText(HKEY_CURRENT_USER, printerKey().c_str(), name); }

// Asks for presence alone, so that a removed value is not confused with an empty one.
bool keyHas(const TCHAR* name) {
    DWORD type = 0;
    std::string bytes;
    return rawValue(HKEY_CURRENT_USER, printerKey().c_str(), name, &type, &bytes);
}

// RegCreateKeyEx opens the key or creates it, which is needed because SetUp has just deleted it.
// The size counts bytes with the terminating zero.
void setKey(const TCHAR* name, const TCHAR* text) {
    ScopedRegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, printerKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             key.put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                  static_cast<DWORD>((lstrlen(text) + 1) * sizeof(TCHAR)));
}

void setKeyDword(const TCHAR* name, DWORD value) {
    ScopedRegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, printerKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             key.put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Both the folder and the fragment matter: links below /docs/ can be shortened to relative ones,
// and a link to another place in guide.html counts as internal.
const char kPageUrl[] = "http://example.org/docs/guide.html#intro";

class PagePrint : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        // Done before the test as well as after it, because an interrupted run may have left
        // options or links behind.
        RegDeleteTree(HKEY_CURRENT_USER, printerKey().c_str());
        host_.reset(new BrowserHost(&transcript_));
        ASSERT_TRUE(host_->ok());
    }
    void TearDown() override {
        host_.reset();
        RegDeleteTree(HKEY_CURRENT_USER, printerKey().c_str());
        CoUninitialize();
    }
    // The scripted object reaches IUnknown through two bases; the cast says which one the query
    // starts from.
    Disp browser() { return Disp::query(static_cast<IDispatch*>(&host_->browser())); }

    Transcript transcript_;
    std::unique_ptr<BrowserHost> host_;
    // Collects the messages meant for the user, so that a test can count and read them and none
    // waits for a click.
    RecordingReporter boxes_;
};

// The links XML of the fixture page: page order, colours from startColor + 1,
// the internal flag only for the same page with a fragment, the long link
// left out.
std::string expectedXml(bool relative) {
    // The counter is raised before it is added, so the first id is 16644850, or 0xFDFAF2, the
    // #fdfaf2 of the first frame on the page. The third link has 0xFDFAF4.
    const unsigned start = 16644849;
    struct L {
        const char* url;
        const char* relativeUrl;
        const char* name;
        bool internal;
    } links[] = {
        {"http://example.org/docs/guide.html#ch2", "guide.html#ch2", "", true},
        {"http://example.org/docs/b.html", "b.html", "", false},
        {"", "", "top", false},
        {"http://example.org/docs/img/a.html?x=1", "img/a.html?x=1", "", false},
        {"http://example.org/docsold/a.html", "http://example.org/docsold/a.html", "", false},
        {"http://other.org/docs/b.html#s", "http://other.org/docs/b.html#s", "", false},
    };
    std::string xml = "<xml>";
    int n = 0;
    for (const L& l : links) {
        ++n;
        // Only links below the page's folder get shorter. "docsold" begins with the same letters
        // as "docs" but is another folder, so its address stays whole, as does the one on another
        // host.
        std::string url = relative ? l.relativeUrl : l.url;
        xml += "\r\n<link>";  // the library writes the line breaks as CR LF
        // An empty address becomes a self-closing element, and the internal attribute is left out
        // altogether when it does not apply.
        xml += url.empty() ? std::string(l.internal ? "<url internal=\"true\"/>" : "<url/>")
                           : std::string(l.internal ? "<url internal=\"true\">" : "<url>") + url + "</url>";
        xml += *l.name ? std::string("<name>") + l.name + "</name>" : std::string("<name/>");
        xml += "<id>" + std::to_string(start + n) + "</id></link>";
    }
    return xml + "</xml>\r\n";
}

TEST_F(PagePrint, FramesEveryLinkInItsColourAndStoresTheLinksXml) {
    const std::string html = fixture("links.html");
    host_->load(kPageUrl, html);
    const std::string before = host_->page()->markup();
    IePrint print(browser(), kPrinter);
    ASSERT_TRUE(print.frameLinks());

    // Frames stand around the anchors, the first in startColor + 1.
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 6);
    const std::string framed = host_->page()->markup();
    EXPECT_NE(framed.find("<span id=\"_X3498X\" border=\"1px solid #fdfaf2\"><a href=\"http://example.org/docs/"
                          "guide.html#ch2\">"),
              std::string::npos)
        << framed;
    // The third link is an anchor with a name and no address. Its frame also carries a width, and
    // its colour is the start colour plus 3.
    EXPECT_NE(framed.find("<span id=\"_X3498X\" border=\"1px solid #fdfaf4\" width=\"10px\"><a name=\"top\">"),
              std::string::npos)
        << framed;
    EXPECT_EQ(framed.find("long.html\"></a></span>"), std::string::npos);

    // The XML is stored in the registry value itself, so there is no file name to hand over.
    EXPECT_EQ(keyText(TEXT("LinksXml")), expectedXml(false));
    EXPECT_FALSE(keyHas(TEXT("LinksFilename")));

    print.removeLinkFrames();
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);
    // The page belongs to the user and stays open, so its markup must be exactly what it was
    // before.
    EXPECT_EQ(host_->page()->markup(), before);
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(PagePrint, RelativeTargetsWhenTheOptionAsksForThem) {
    setKeyDword(TEXT("relativeUrlsOnly"), 1);
    host_->load(kPageUrl, fixture("links.html"));
    IePrint print(browser(), kPrinter);
    ASSERT_TRUE(print.frameLinks());
    EXPECT_EQ(keyText(TEXT("LinksXml")), expectedXml(true));
}

TEST_F(PagePrint, StartColourComesFromThePrinterKey) {
    // The start colour is 256, so the first link gets 257: #000101 in the frame and 257 as id in
    // the XML.
    setKeyDword(TEXT("startColor"), 0x000100);
    host_->load("http://example.org/a.html", "<p><a href=\"x.html\">x</a></p>");
    IePrint print(browser(), kPrinter);
    ASSERT_TRUE(print.frameLinks());
    EXPECT_NE(host_->page()->markup().find("1px solid #000101"), std::string::npos);
    EXPECT_NE(keyText(TEXT("LinksXml")).find("<id>257</id>"), std::string::npos);
}

TEST_F(PagePrint, APageWithoutLinksClearsThePreviousHandOver) {
    setKey(TEXT("LinksXml"), TEXT("<xml>old</xml>"));
    setKey(TEXT("LinksFilename"), TEXT("c:\\old\\links.xml"));
    host_->load("http://example.org/plain.html", fixture("nolinks.html"));
    IePrint print(browser(), kPrinter);
    ASSERT_TRUE(print.frameLinks());
    // The old links belong to another page: the viewer must not put them here.
    EXPECT_FALSE(keyHas(TEXT("LinksXml")));
    EXPECT_FALSE(keyHas(TEXT("LinksFilename")));
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);
}

TEST_F(PagePrint, AComErrorDuringTheWalkRemovesItsFramesAndTellsTheUser) {
    setKey(TEXT("LinksXml"), TEXT("<xml>old</xml>"));
    host_->load(kPageUrl, fixture("links.html"));
    const std::string before = host_->page()->markup();
    // The third anchor's node replacement fails: two frames are up by then.
    host_->page()->failOn("replaceChild", 3);
    IePrint print(browser(), kPrinter);
    EXPECT_FALSE(print.frameLinks());
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);
    EXPECT_EQ(host_->page()->markup(), before);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_NE(boxes_.boxes[0].text.find("page gone"), std::string::npos) << boxes_.boxes[0].text;
    // The former value is untouched: a walk that breaks off stores nothing of what it had
    // gathered.
    EXPECT_EQ(keyText(TEXT("LinksXml")), "<xml>old</xml>");
}

TEST_F(PagePrint, PrintWithoutPrinterSelectionFramesPrintsAndCleansUp) {
    host_->load(kPageUrl, fixture("links.html"));
    // Starts at -1, so that a print that never happened differs from one without frames.
    int framesWhilePrinting = -1;
    // The frames have to be counted inside the print call, because printToPdf has removed them by
    // the time it returns.
    host_->browser().on("ExecWB", [&](ScriptedObject&, const ScriptedObject::Args& a, Variant&) {
        framesWhilePrinting = host_->page()->countId(kLinkFrameId);
        return S_OK;
    });
    IePrint print(browser(), kPrinter);
    EXPECT_TRUE(print.printToPdf(false, true, nullptr));
    EXPECT_EQ(framesWhilePrinting, 6);
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);
    ASSERT_EQ(transcript_.count("Browser.ExecWB"), 1u);
    // 6 is the print command and 2 asks for no print dialog.
    EXPECT_NE(transcript_.matching("Browser.ExecWB")[0].find("6, 2"), std::string::npos)
        << transcript_.matching("Browser.ExecWB")[0];
    // This value goes into the product's key, not the printer's, so SetUp does not clear it.
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), TEXT("PSAPP")), 1);
}

TEST_F(PagePrint, ChoosesTheSuitesPrinterByItsExactNameAndRestoresTheBrowsersChoice) {
    host_->load(kPageUrl, fixture("links.html"));
    // A prefix search would take the first of these.
    host_->servePageSetup({"Other Printer", "Quiremill Band Parts 2", "Quiremill Band Parts"}, "Other Printer");
    std::string printerWhilePrinting;
    int framesWhilePrinting = -1;
    host_->onPrint = [&] {
        printerWhilePrinting = host_->printer();
        framesWhilePrinting = host_->page()->countId(kLinkFrameId);
    };
    IePrint print(browser(), kPrinter);
    // Gathers debug output, so that a failed print shows its reason in the test's message.
    DebugCapture debug;
    EXPECT_TRUE(print.printToPdf(true, true, nullptr)) << debug.text();
    EXPECT_EQ(printerWhilePrinting, "Quiremill Band Parts");
    EXPECT_EQ(framesWhilePrinting, 6);
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);
    EXPECT_EQ(host_->printer(), "Other Printer");
    EXPECT_EQ(keyText(TEXT("LinksXml")), expectedXml(false));
    // The page setup dialog is gone through twice, once to choose the suite's printer and once to
    // put the browser's back.
    EXPECT_EQ(transcript_.count("pageSetup OK"), 2u);
    EXPECT_EQ(transcript_.count("printerDialog selchange"), 2u);
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(PagePrint, APrinterThatCannotBeSelectedIsReportedAndNothingPrints) {
    host_->load(kPageUrl, fixture("links.html"));
    // The list has a longer name that begins with the wanted one. It must not be taken for it, so
    // the choice fails, the user is told which printer was wanted, and the page is left without
    // frames.
    host_->servePageSetup({"Other Printer", "Quiremill Band Parts 2"}, "Other Printer");
    bool printed = false;
    host_->onPrint = [&] { printed = true; };
    IePrint print(browser(), kPrinter);
    EXPECT_FALSE(print.printToPdf(true, true, nullptr));
    EXPECT_FALSE(printed);
    EXPECT_EQ(host_->printer(), "Other Printer");
    EXPECT_EQ(host_->page()->countId(kLinkFrameId), 0);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_NE(boxes_.boxes[0].text.find("Quiremill Band Parts"), std::string::npos) << boxes_.boxes[0].text;
}

TEST(LinkXmlWriterTest, EmptyTextsAndTheInternalAttribute) {
    CoInitialize(nullptr);
    {
        // The writer lives in an inner block so that its COM objects are released before
        // CoUninitialize.
        LinkXmlWriter writer(TEXT("LinksXml"), TEXT("LinksFilename"), TEXT("links.xml"));
        ASSERT_TRUE(writer.ok());
        writer.addLink("", "top", 16644850, false);
        writer.addLink("page.html#a", "", 16644851, true);
        EXPECT_EQ(writer.count(), 2);
        // The two entries mirror each other: one has a name and no address, the other an address
        // and no name, and only the second is marked internal.
        EXPECT_EQ(writer.getXmlText(),
                  "<xml>\r\n<link><url/><name>top</name><id>16644850</id></link>\r\n"
                  "<link><url internal=\"true\">page.html#a</url><name/><id>16644851</id></link></xml>\r\n");
    }
    CoUninitialize();
}

}  // namespace
