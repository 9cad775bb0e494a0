// The Word preparation over the stand-in's fixture documents: the page
// table, the bookmarks XML byte for byte as it reaches the printer key, and
// the link markers with the records they draw.
#include "PrintLink.h"
#include "WordDocument.h"
#include "WordFixture.h"

#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A fixture that does not load is reported with EXPECT, not ASSERT, because this function returns
// a value. The test then carries on with whatever was filled, so the load error at the top of the
// output explains the failures after it. Without QM_SOURCE_DIR the path starts at the current
// directory, which must then be the source root.
WordFixture fixture(const char* name) {
    const char* root = std::getenv("QM_SOURCE_DIR");
    std::string path = std::string(root ? root : ".") + "/tvrofficeaddin/testdata/" + name;
    WordFixture f;
    std::string error;
    EXPECT_TRUE(WordFixture::load(path, f, &error)) << error;
    return f;
}

// The progress window as the tests want it: shown for a number of checks.
class FakeProgress : public PrintProgress {
public:
    explicit FakeProgress(int shownChecks = 1000000) : left_(shownChecks) {}
    // The check itself uses up one unit, so FakeProgress(2) answers true twice and false from the
    // third call on, and FakeProgress(0) is hidden from the start. Code that asks more often
    // therefore cancels earlier, which the cancel test depends on.
    bool shown() override { return left_-- > 0; }
    void text(const TString& t) override { texts.push_back(fromTString(t.c_str())); }
    std::vector<std::string> texts;

private:
    int left_;
};

// Every control the stand-in adds is made in this program, so that it sees
// the pending link the code under test set.
HRESULT makeHere(const std::string& progId, IUnknown** out) {
    if (progId != kPrintLinkProgId) return REGDB_E_CLASSNOTREG;
    return CQuiremillPrintLink::create(nullptr, IID_IUnknown, reinterpret_cast<void**>(out));
}

// Enumeration callback behind drawnText. A later text record replaces an earlier one, so the
// result is the last text drawn. Returning 1 keeps the enumeration going to the end; 0 would stop
// it.
int CALLBACK textRecord(HDC, HANDLETABLE*, const ENHMETARECORD* r, int, LPARAM p) {
    std::string& out = *reinterpret_cast<std::string*>(p);
    if (r->iType == EMR_EXTTEXTOUTA) {
        const EMREXTTEXTOUTA* t = reinterpret_cast<const EMREXTTEXTOUTA*>(r);
        // offString counts bytes from the start of the whole record, not from emrtext. The length
        // comes from nChars because the text need not end in a null.
        out.assign(reinterpret_cast<const char*>(r) + t->emrtext.offString, t->emrtext.nChars);
    } else if (r->iType == EMR_EXTTEXTOUTW) {
        const EMREXTTEXTOUTW* t = reinterpret_cast<const EMREXTTEXTOUTW*>(r);
        const WCHAR* w = reinterpret_cast<const WCHAR*>(reinterpret_cast<const char*>(r) + t->emrtext.offString);
        out.clear();
        // Just the low byte of a character is kept, which is enough for marker text in plain
        // ASCII.
        for (DWORD i = 0; i < t->emrtext.nChars; ++i) out += static_cast<char>(w[i]);
    }
    return 1;
}

std::string drawnText(IUnknown* control) {
    ScopedComPtr<IViewObject> view;
    if (FAILED(control->QueryInterface(IID_IViewObject, view.putVoid()))) return "<no view>";
    // Without a file name the metafile is kept in memory. CloseEnhMetaFile ends this DC and turns
    // it into the metafile handle, so no DeleteDC follows.
    HDC dc = CreateEnhMetaFile(nullptr, nullptr, nullptr, nullptr);
    RECTL bounds = {0, 0, 10, 10};
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
    ScopedEnhMetaFile mf(CloseEnhMetaFile(dc));
    std::string text;
    EnumEnhMetaFile(nullptr, mf.get(), textRecord, &text, nullptr);
    return text;
}

class WordDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        setLinkMarkerMode(LinkMarkerMode::text);
        // The process id keeps two test programs running at once out of each other's values. Tests
        // within one process do share the key, so TearDown has to delete it before the next one
        // expects "<missing>".
        key_ = TEXT("qmtest-addin-") + toTString(std::to_string(GetCurrentProcessId()).c_str());
        path_ = TEXT("Software\\Quiremill\\") + key_;
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, path_.c_str());
        setLinkMarkerMode(LinkMarkerMode::undecided);
        CoUninitialize();
    }
    std::string storedXml() { return rawText(HKEY_CURRENT_USER, path_.c_str(), TEXT("BookmarksXml")); }

    TString key_, path_;
    Transcript transcript_;
};

TEST_F(WordDocumentTest, PageTableOfTwelvePages) {
    WordDocumentStandIn doc(fixture("toc-nested.txt"), &transcript_);
    PageTable pages(doc.whole());
    ASSERT_EQ(pages.starts().size(), 12u);
    // Page 12 starts at 1100 and positions beyond it still belong to it, so 5000 gives 12. Page
    // numbers count from 1, and a height asked for outside 1 to 12 gives 0.
    EXPECT_EQ(pages.starts()[11], 1100);
    EXPECT_EQ(pages.pageOf(0), 1);
    EXPECT_EQ(pages.pageOf(99), 1);
    EXPECT_EQ(pages.pageOf(1100), 12);
    EXPECT_EQ(pages.pageOf(5000), 12);
    EXPECT_EQ(pages.pageHeight(3), 792.0f);
    EXPECT_EQ(pages.pageHeight(0), 0.0f);
    EXPECT_EQ(pages.pageHeight(13), 0.0f);
    // The page goes are VT_INT variants, as Word's GoTo wants them.
    EXPECT_EQ(transcript_.count("GoTo(1, -1)"), 1u);
    EXPECT_EQ(transcript_.count("GoTo(1, 1, 12)"), 1u);
    // The table learns the last page from one GoTo and does not probe past it, so page 13 is not
    // asked for.
    EXPECT_EQ(transcript_.count("GoTo(1, 1, 13)"), 0u);
}

TEST_F(WordDocumentTest, ResolvedBookmarksAreCachedAndHiddenOnesFound) {
    WordDocumentStandIn doc(fixture("toc-nested.txt"), &transcript_);
    PageTable pages(doc.whole());
    ResolvedBookmark b = pages.resolveBookmark(doc.document(), doc.whole(), "_Toc3");
    EXPECT_EQ(b.page, 3);
    EXPECT_EQ(b.x, 72.0f);
    // Word measures down from the top of the page and the result measures up from the bottom: 792
    // - 72.5 + 14 = 733.5.
    EXPECT_EQ(b.y, 792.0f - 72.5f + 14.0f);
    // Names that begin with an underscore are hidden bookmarks in Word, so ShowHidden must be on
    // before "_Toc3" can be found.
    EXPECT_EQ(transcript_.count("Bookmarks.put ShowHidden = true"), 1u);
    // The transcript length proves the cache: a second lookup of the same name must add no call to
    // Word. Equal page numbers alone would not show that.
    std::size_t calls = transcript_.lines.size();
    ResolvedBookmark again = pages.resolveBookmark(doc.document(), doc.whole(), "_Toc3");
    EXPECT_EQ(again.page, 3);
    EXPECT_EQ(transcript_.lines.size(), calls);
    EXPECT_EQ(pages.resolveBookmark(doc.document(), doc.whole(), "_Missing").page, -1);
}

TEST_F(WordDocumentTest, NestedTableOfContentsByteExactInThePrinterKey) {
    WordDocumentStandIn doc(fixture("toc-nested.txt"), &transcript_);
    PageTable pages(doc.whole());
    FakeProgress progress;
    ASSERT_TRUE(headingsToBookmarks(doc.document(), doc.whole(), pages, key_.c_str(), progress));
    // Children stand inside their parent, before its closing tag. "1.0.1" comes two levels below
    // "1" with no heading between, so an entry with a blank title fills the gap and takes the same
    // page and position, 2, 90 and 504. Markup characters in titles are escaped, and "3 Results",
    // which has a page but no position, gets no x and y.
    EXPECT_EQ(storedXml(),
              "<xml>"
              "\n<bookmark><title>1 Introduction</title><page>1</page><x>72</x><y>718</y>"
              "\n<bookmark><title> </title><page>2</page><x>90</x><y>504</y>"
              "\n<bookmark><title>1.0.1 Early detail</title><page>2</page><x>90</x><y>504</y></bookmark></bookmark>"
              "\n<bookmark><title>1.1 Scope</title><page>3</page><x>72</x><y>733</y></bookmark></bookmark>"
              "\n<bookmark><title>2 Methods &amp; &lt;Tools&gt;</title><page>10</page><x>72</x><y>708</y>"
              "\n<bookmark><title>2.1 Setup</title><page>11</page><x>72</x><y>404</y></bookmark></bookmark>"
              "\n<bookmark><title>3 Results</title><page>12</page></bookmark>"
              "</xml>");
    ASSERT_GE(progress.texts.size(), 2u);
    EXPECT_EQ(progress.texts[0], "Reading Headings");
    EXPECT_EQ(progress.texts[1], "Heading 0");
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path_.c_str(), TEXT("BookmarksFilename")), "<missing>");
}

TEST_F(WordDocumentTest, PlainTableOfContentsTakesThePrintedNumbers) {
    WordDocumentStandIn doc(fixture("toc-plain.txt"), &transcript_);
    PageTable pages(doc.whole());
    FakeProgress progress;
    // The old value is planted first; otherwise the check for "<missing>" at the end would pass
    // even if nothing were deleted.
    ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, path_.c_str(), TEXT("BookmarksFilename"), TEXT("c:\\stale.xml")));
    ASSERT_TRUE(headingsToBookmarks(doc.document(), doc.whole(), pages, key_.c_str(), progress));
    // "Windows 2000" keeps its number as part of the title and gets an empty page element, while
    // the numbers of the other entries leave the title and become pages.
    EXPECT_EQ(storedXml(),
              "<xml>"
              "\n<bookmark><title>Alpha</title><page>1</page>"
              "\n<bookmark><title>Alpha one</title><page>2</page></bookmark></bookmark>"
              "\n<bookmark><title>Windows 2000</title><page></page></bookmark>"
              "\n<bookmark><title>Omega</title><page>14</page></bookmark>"
              "</xml>");
    // The stale file name of an earlier print is gone.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, path_.c_str(), TEXT("BookmarksFilename")), "<missing>");
}

TEST_F(WordDocumentTest, NoProgressWindowOrNoTableMakesNoBookmarks) {
    WordDocumentStandIn doc(fixture("toc-nested.txt"), &transcript_);
    PageTable pages(doc.whole());
    // With no checks left the window counts as hidden from the first question on, so the function
    // returns false and must not leave half an XML value behind.
    FakeProgress hidden(0);
    EXPECT_FALSE(headingsToBookmarks(doc.document(), doc.whole(), pages, key_.c_str(), hidden));
    EXPECT_EQ(storedXml(), "<missing>");
    WordDocumentStandIn links(fixture("links.txt"), &transcript_);
    PageTable linkPages(links.whole());
    FakeProgress progress;
    // Here the window is shown, so the false result comes from the document, which has no table of
    // contents to read.
    EXPECT_FALSE(headingsToBookmarks(links.document(), links.whole(), linkPages, key_.c_str(), progress));
    EXPECT_EQ(storedXml(), "<missing>");
}

// Expected link to a target outside the document. Page and position keep the defaults of
// LinkTarget, unlike the link to a place in the document, which the tests fill in by hand.
addin::LinkTarget url(const char* target, float w, float h) {
    addin::LinkTarget l;
    l.target = target;
    l.width = w;
    l.height = h;
    return l;
}

TEST_F(WordDocumentTest, MarkersDrawTheRecordOfEachLink) {
    WordDocumentStandIn doc(fixture("links.txt"), &transcript_, &makeHere);
    PageTable pages(doc.whole());
    FakeProgress progress;
    // Five links are read, as "Hyperlink 1/5" shows below, but four markers result: one link gets
    // none.
    ASSERT_EQ(insertLinkMarkers(doc.document(), doc.whole(), pages, progress), 4);
    addin::LinkTarget position;
    position.width = 7.2f;  // one character: 12 pt x 0.6
    position.height = 12;
    position.page = 2;
    position.x = 80;
    position.y = 792 - 200 + 10;
    struct Expected {
        long at;
        addin::LinkTarget link;
    } expected[] = {
        {300, url("file://c:/files/a.pdf", 40, 9)},
        {210, url("file:////server/share/doc.pdf", 70, 11)},
        {120, position},
        {10, url("http://a.example/x", 50, 10)},
    };
    const auto& added = doc.added();
    ASSERT_EQ(added.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(added[i].position, expected[i].at);
        EXPECT_EQ(added[i].classType, "TvrOfficeAddin.QuiremillPrintLink.1");
        // Both sides use the same record builder and text form, so this checks that the right link
        // data reaches the control and is drawn, not the format of the record.
        EXPECT_EQ(drawnText(added[i].control.get()),
                  addin::linkMarkerText(addin::buildLinkMarkerRecord(expected[i].link)))
            << "marker at " << expected[i].at;
    }
    EXPECT_EQ(progress.texts[0], "Reading Hyperlinks");
    EXPECT_EQ(progress.texts[1], "Hyperlink 1/5");

    // A second preparation first removes the markers of the first.
    ASSERT_EQ(insertLinkMarkers(doc.document(), doc.whole(), pages, progress), 4);
    EXPECT_EQ(doc.added().size(), 4u);
}

TEST_F(WordDocumentTest, ARangeFromPageTwoCountsPagesFromItsStart) {
    WordDocumentStandIn doc(fixture("links.txt"), &transcript_, &makeHere);
    PageTable pages(doc.whole());
    FakeProgress progress;
    // The range begins at 100, so the link at 10 falls outside and three markers remain. The page
    // table still covers the whole document; the range alone shifts the numbers, and the target on
    // page 2 becomes page 1 with x and y unchanged.
    ASSERT_EQ(insertLinkMarkers(doc.document(), doc.range(100, 400), pages, progress), 3);
    addin::LinkTarget position;
    position.width = 7.2f;
    position.height = 12;
    position.page = 1;
    position.x = 80;
    position.y = 602;
    ASSERT_EQ(doc.added().size(), 3u);
    // The last marker added is the first one in the text, because insertion runs backwards.
    EXPECT_EQ(doc.added()[2].position, 120);
    EXPECT_EQ(drawnText(doc.added()[2].control.get()),
              addin::linkMarkerText(addin::buildLinkMarkerRecord(position)));
}

TEST_F(WordDocumentTest, CancelStopsTheMarkers) {
    WordDocumentStandIn doc(fixture("links.txt"), &transcript_, &makeHere);
    PageTable pages(doc.whole());
    // Shown for the recording pass of two links only.
    FakeProgress progress(2);
    // Links are recorded in a first pass and markers inserted afterwards. A cancel noticed between
    // the two must leave the document untouched, not partly marked.
    EXPECT_EQ(insertLinkMarkers(doc.document(), doc.whole(), pages, progress), 0);
    EXPECT_TRUE(doc.added().empty());
}

}  // namespace
