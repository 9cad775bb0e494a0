/*
 * Checks the bookmark import and the outline operations on small documents built in memory. The
 * import tests turn XML into an outline, save the document and compare what an outside tool lists
 * with the expected titles and pages; some also read the result back with this library. The tree
 * tests call the operations directly, compare the nesting as a short text and check /Count
 * separately from the code that sets it. Damaged links and destinations are written by hand as raw
 * PDF objects, whose numbers follow their position in the list, starting at 1.
 */
#include "PdfOutlineTree.h"

#include "BookmarkImport.h"
#include "BookmarkXml.h"
#include "Ex.h"
#include "PdfMem.h"
#include "PdfString.h"
#include "PdfWriter.h"
#include "XmlTree.h"
#include "testing/Corpus.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace qm::pdf;

namespace {

std::unique_ptr<PdfMem> load(const std::string& bytes) {
    std::unique_ptr<PdfMem> doc(new PdfMem(bytes.data(), int(bytes.size())));
    doc->loadAll();
    return doc;
}

// Writing changes the document too: object numbers taken before a save must be fetched again
// before they are used on the same document.
std::string saved(PdfMem& doc) {
    MemBuffer out;
    PdfWriter w(&doc, &out);
    EXPECT_TRUE(w.write(&out, nullptr, false));
    return std::string(reinterpret_cast<const char*>(out.data), size_t(out.size));
}

XmlTree parsed(const std::string& text) {
    XmlTree xml;
    EXPECT_TRUE(xml.parse(text)) << xml.error().reason;
    return xml;
}

// The value as written, white space runs as one blank, none inside brackets.
std::string written(const Tok* t) {
    MemBuffer out;
    TokWriter w(&out, nullptr);
    w.write(t);
    std::string raw(reinterpret_cast<const char*>(out.data), size_t(out.size)), s;
    for (char c : raw) {
        // The filter makes the comparison independent of the writer's line breaks: "[ 4 0 R  /Fit
        // ]" becomes "[4 0 R /Fit]".
        bool blank = c == ' ' || c == '\n' || c == '\r';
        if (blank && (s.empty() || s.back() == ' ' || s.back() == '[')) continue;
        if (c == ']' && !s.empty() && s.back() == ' ') s.pop_back();
        s += blank ? ' ' : c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Every item below `item` as "title@page" with its children in brackets,
// read from the saved file by this library.
std::string shape(PdfOutlineTree& tree, int item) {
    std::string s;
    for (int c : tree.children(item)) {
        if (!s.empty()) s += " ";
        std::u16string t = tree.getTitle(c);
        // The page is shown counting from 1, so an item without a destination appears as "@0". The
        // title is narrowed unit by unit, which only suits ASCII titles.
        s += std::string(t.begin(), t.end()) + "@" + std::to_string(tree.destPage(c) + 1);
        std::string below = shape(tree, c);
        if (!below.empty()) s += "[" + below + "]";
    }
    return s;
}

// /Count of every item with children equals its number of descendants.
int checkCounts(PdfOutlineTree& tree, PdfObjects& objects, int item) {
    // Counts by walking the children rather than by calling recount, so the two can disagree. The
    // result leaves out the item itself, whereas recount includes it. For an item without children
    // /Count is not looked at.
    int n = 0;
    for (int c : tree.children(item)) n += 1 + checkCounts(tree, objects, c);
    Tok* count = objects.getTok(item)->get("/Count");
    if (n > 0) {
        EXPECT_TRUE(count && count->intValue == n) << "item " << item << " has " << n << " descendants";
    }
    return n;
}

// Each entry stands for one rule of the import. A bookmark inside another element still belongs to
// the enclosing bookmark; page 0 drops the bookmark with its child; a page beyond the end drops it
// as well; a missing title becomes a blank; a missing page leads to page 1.
const char* kNested =
    "<xml>\n"
    "<bookmark><title>Intro</title><page>1</page>\n"
    "  <bookmark><title>Scope</title><page>2</page><x>36</x><y>150</y></bookmark>\n"
    "  <section><bookmark><title>Hidden by its wrapper</title><page>2</page></bookmark></section>\n"
    "  <bookmark><title>Terms</title><page>3</page>\n"
    "    <bookmark><title>Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x94 \xE4\xB8\xAD\xE6\x96\x87</title><page>4</page></bookmark>\n"
    "  </bookmark>\n"
    "</bookmark>\n"
    "<bookmark><title>Skipped</title><page>0</page><bookmark><title>Child of skipped</title><page>1</page></bookmark></bookmark>\n"
    "<bookmark><title>Beyond</title><page>9</page></bookmark>\n"
    "<bookmark><page>5</page></bookmark>\n"
    "<bookmark><title>No page</title><x>50</x><y>60</y></bookmark>\n"
    "</xml>\n";

}  // namespace

TEST(BookmarkImport, NestingOrderTitlesAndPagesReadBackByQpdfAndTheLibrary) {
    auto doc = load(simpleDoc(5));
    ASSERT_TRUE(importBookmarks(*doc, parsed(kNested)));
    std::string bytes = saved(*doc);
    std::string path = scratchFile(bytes, "nested.pdf");
    ASSERT_TRUE(qpdfCheckFile(path));

    // The helper lists items children first, siblings in order.
    std::vector<std::pair<std::string, int>> expected = {
        {"\"Scope\"", 2}, {"\"Hidden by its wrapper\"", 2},
        {"\"Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x94 \xE4\xB8\xAD\xE6\x96\x87\"", 4}, {"\"Terms\"", 3},
        {"\"Intro\"", 1}, {"\" \"", 5}, {"\"No page\"", 1}};
    // "Skipped", its child and "Beyond" must be absent from the list, which the comparison of
    // whole vectors ensures.
    EXPECT_EQ(outlines(path, ""), expected);

    auto back = load(bytes);
    PdfOutlineTree tree(back.get());
    // The number comes from loading the saved bytes again, so from here on the test sees what was
    // written and not what the import left in memory.
    int root = back->outlinesNumber;
    ASSERT_GT(root, 0);
    std::u16string wide = utf8ToUtf16("Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x94 \xE4\xB8\xAD\xE6\x96\x87");
    std::vector<int> top = tree.children(root);
    // Intro, the untitled one and "No page".
    ASSERT_EQ(top.size(), 3u);
    std::vector<int> intro = tree.children(top[0]);
    ASSERT_EQ(intro.size(), 3u);
    // intro[2] is Terms, whose single child carries the title with letters outside the ANSI range.
    EXPECT_EQ(tree.getTitle(tree.children(intro[2])[0]), wide);
    // 3 items at the top, 3 below Intro and 1 below Terms.
    EXPECT_EQ(checkCounts(tree, back->objects, root), 7);
}

TEST(BookmarkImport, DestinationsCarryThePositionOrThePageTop) {
    auto doc = load(simpleDoc(3));
    ASSERT_TRUE(importBookmarks(*doc, parsed(kNested)));
    PdfOutlineTree tree(doc.get());
    auto destOf = [&](int item) { return written(doc->objects.getTok(item)->get("/Dest")); };
    std::vector<int> top = tree.children(doc->outlinesNumber);
    // The untitled bookmark for page 5 is dropped here, which leaves Intro and "No page".
    ASSERT_EQ(top.size(), 2u) << "page 5 is beyond a 3-page document";
    std::vector<int> intro = tree.children(top[0]);
    ASSERT_EQ(intro.size(), 3u) << "page 4 is beyond too: Terms has no child";
    EXPECT_TRUE(tree.children(intro[2]).empty());
    // The lambda is called on the spot with index 1, so this is the reference to the second page,
    // where both Scope and the wrapped bookmark lead.
    std::string page = [&](int i) { return std::to_string(doc->pages[i]->number) + " 0 R"; }(1);
    EXPECT_EQ(destOf(intro[0]), "[" + page + " /XYZ 36 150 0]");
    // Without y the page's top (200); without a page no position is read.
    EXPECT_EQ(destOf(intro[1]), "[" + page + " /XYZ 0 200 0]");
    // "No page" does carry x 50 and y 60 in the XML, yet the result is the top of page 1.
    EXPECT_EQ(destOf(top[1]), "[" + std::to_string(doc->pages[0]->number) + " 0 R /XYZ 0 200 0]");
}

TEST(BookmarkImport, TheAddinsOwnXmlBecomesTheOutlineItWrote) {
    addin::BookmarkXmlWriter writer;
    writer.addBookmark(0, 1, "Contents");
    writer.addBookmark(1, 2, "Chapter <1> & \"more\"");
    writer.addBookmark(2, 3, "Section \xC3\xA9t\xC3\xA9");
    writer.addBookmark(0, 4, "Appendix");
    auto doc = load(simpleDoc(4));
    ASSERT_TRUE(importBookmarks(*doc, parsed(writer.xmlText())));
    std::string path = scratchFile(saved(*doc), "addin.pdf");
    ASSERT_TRUE(qpdfCheckFile(path));
    // Children come first in this list, so Section before Chapter before Contents shows three
    // nested levels. The markup characters in the Chapter title come back plain; the backslashes
    // before the inner quotes belong to the listing.
    std::vector<std::pair<std::string, int>> expected = {
        {"\"Section \xC3\xA9t\xC3\xA9\"", 3}, {"\"Chapter <1> & \\\"more\\\"\"", 2}, {"\"Contents\"", 1},
        {"\"Appendix\"", 4}};
    EXPECT_EQ(outlines(path, ""), expected);
}

TEST(BookmarkImport, ItemsGoAfterTheOutlineAFileHasAndNothingWithoutBookmarks) {
    // The root's /Last names object 9 and the old item's /Next names object 99, neither of which
    // exists. The new item can only land behind "Old" if the links are repaired before it is
    // appended.
    std::string base = makePdf({"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>",
                                "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
                                "<< /Type /Outlines /First 6 0 R /Last 9 0 R /Count 1 >>",
                                "<< /Title (Old) /Parent 5 0 R /Dest [4 0 R /Fit] /Next 99 0 R >>"},
                               "/Root 1 0 R");
    auto doc = load(base);
    // XML without a bookmark, and then an empty tree, must report that nothing was imported.
    EXPECT_FALSE(importBookmarks(*doc, parsed("<xml><link/></xml>")));
    EXPECT_FALSE(importBookmarks(*doc, XmlTree()));
    ASSERT_TRUE(importBookmarks(*doc, parsed("<xml><bookmark><title>New</title><page>1</page></bookmark></xml>")));
    std::string path = scratchFile(saved(*doc), "existing.pdf");
    ASSERT_TRUE(qpdfCheckFile(path));
    std::vector<std::pair<std::string, int>> expected = {{"\"Old\"", 2}, {"\"New\"", 1}};
    EXPECT_EQ(outlines(path, ""), expected);
}

TEST(PdfOutlineTree, MoveUnlinkAndDeleteKeepLinksAndCountsRight) {
    auto doc = load(simpleDoc(3));
    PdfOutlineTree tree(doc.get());
    bool made = false;
    int root = tree.getOutlinesRoot(&made);
    EXPECT_TRUE(made);
    // The new root must be reachable from the catalog, otherwise a reader of the file would not
    // find it.
    EXPECT_EQ(doc->objects.getTok(doc->rootNumber)->get("/Outlines")->intValue, root);
    int a = tree.addItem(root, u"A", 0, 0, 0);
    int b = tree.addItem(root, u"B", 1, 0, 0);
    int c = tree.addItem(root, u"C", 2, 0, 0);
    int b1 = tree.addItem(b, u"B1", 1, 0, 0);
    int b2 = tree.addItem(b, u"B2", 1, 0, 0);
    // No title, then a page index just past the end, then a negative one: 0 comes back and the
    // tree stays as it is, as the shape below confirms.
    EXPECT_EQ(tree.addItem(root, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(tree.addItem(root, u"x", 3, 0, 0), 0);
    EXPECT_EQ(tree.addItem(root, u"x", -1, 0, 0), 0);
    EXPECT_EQ(shape(tree, root), "A@1 B@2[B1@2 B2@2] C@3");
    // Five items plus the root itself.
    EXPECT_EQ(tree.recount(root), 6);

    EXPECT_FALSE(tree.moveItem(b, b));
    EXPECT_FALSE(tree.moveItem(b, b2)) << "into its own child";
    // From the top level to two levels below it: A was the first child, so the root's /First has
    // to pass to B.
    EXPECT_TRUE(tree.moveItem(a, b1));
    EXPECT_EQ(shape(tree, root), "B@2[B1@2[A@1] B2@2] C@3");
    // C was the last child of the root and now follows B2, which leaves B as the only item at the
    // top.
    EXPECT_TRUE(tree.moveItem(c, b));
    EXPECT_EQ(shape(tree, root), "B@2[B1@2[A@1] B2@2 C@3]");
    checkCounts(tree, doc->objects, root);

    tree.unlinkItem(b2);  // the middle one
    EXPECT_EQ(shape(tree, root), "B@2[B1@2[A@1] C@3]");
    // unlinkItem does not recount, so /Count is only compared after this call and the deletion
    // have brought it up to date.
    tree.appendChild(root, b2);
    EXPECT_EQ(shape(tree, root), "B@2[B1@2[A@1] C@3] B2@2");
    // Takes A along, since it was moved below B1; the lookup of `a` afterwards must find nothing.
    tree.deleteItemTree(b1);
    EXPECT_EQ(shape(tree, root), "B@2[C@3] B2@2");
    EXPECT_EQ(doc->objects.objectAt(a), nullptr);
    checkCounts(tree, doc->objects, root);
    std::string path = scratchFile(saved(*doc), "edited.pdf");
    ASSERT_TRUE(qpdfCheckFile(path));
    std::vector<std::pair<std::string, int>> expected = {{"\"C\"", 3}, {"\"B\"", 2}, {"\"B2\"", 2}};
    EXPECT_EQ(outlines(path, ""), expected);

    // The save renumbered the objects.
    root = doc->outlinesNumber;
    ASSERT_GT(root, 0);
    tree.deleteItemTree(root);
    EXPECT_EQ(shape(tree, root), "");
    EXPECT_NE(doc->objects.objectAt(root), nullptr) << "the root stays";
    ASSERT_TRUE(qpdfCheck(saved(*doc)));

    // A number past the end of the object table, for which these calls must throw instead of
    // returning quietly.
    int none = doc->objects.count + 5;
    EXPECT_THROW(tree.unlinkItem(none), Ex);
    EXPECT_THROW(tree.getTitle(none), Ex);
    EXPECT_THROW(tree.setItem(none, u"x", 0, nullptr, nullptr), Ex);
}

TEST(PdfOutlineTree, SetItemWritesValidDestinationsWithOrWithoutCoordinates) {
    double x = 5, y = 7.5;
    struct Case {
        const double* x;
        const double* y;
        // Whole numbers are written without decimals and 7.5 with three. The last value, the zoom,
        // is 0 only when both coordinates are given.
        const char* position;
    } cases[] = {{&x, &y, "5 7.500 0"}, {&x, nullptr, "5 null null"}, {nullptr, &y, "null 7.500 null"},
                 {nullptr, nullptr, "null null null"}};
    for (const Case& c : cases) {
        auto doc = load(simpleDoc(2));
        PdfOutlineTree tree(doc.get());
        // The item starts on page index 0 with coordinates 1 and 2, so setItem has to replace an
        // existing /Dest and not merely add one.
        int item = tree.addItem(tree.getOutlinesRoot(), u"t", 0, 1, 2);
        tree.setItem(item, u"\u00C9t\u00E9", 1, c.x, c.y);
        std::string dest = "[" + std::to_string(doc->pages[1]->number) + " 0 R /XYZ " + c.position + "]";
        EXPECT_EQ(written(doc->objects.getTok(item)->get("/Dest")), dest);
        EXPECT_EQ(tree.getTitle(item), u"\u00C9t\u00E9");
        // A page outside the document leaves the destination alone.
        tree.setItem(item, u"\u00C9t\u00E9", 7, &x, &y);
        // Index 7 is beyond the two pages, so the earlier destination must remain although x and y
        // were passed.
        EXPECT_EQ(written(doc->objects.getTok(item)->get("/Dest")), dest);
        std::string path = scratchFile(saved(*doc));
        ASSERT_TRUE(qpdfCheckFile(path));
        std::vector<std::pair<std::string, int>> expected = {{"\"\xC3\x89t\xC3\xA9\"", 2}};
        EXPECT_EQ(outlines(path, ""), expected) << dest;
    }
}

TEST(PdfOutlineTree, DestPageFollowsArraysReferencesAndNames) {
    std::string base =
        makePdf({"<< /Type /Catalog /Pages 2 0 R /Dests 5 0 R >>",
                 "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>",
                 "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
                 "<< /direct 8 0 R /viaD 6 0 R /noD 7 0 R /missing 99 0 R >>",
                 "<< /D [3 0 R /XYZ 0 0 0] >>", "<< /S /GoTo >>",
                 "[4 0 R /Fit]",                                             // 8
                 "<< /Dest [4 0 R /Fit] >>", "<< /Dest 8 0 R >>",            // 9, 10
                 "<< /Dest /direct >>", "<< /Dest /viaD >>", "<< /Dest /noD >>",  // 11-13
                 "<< /Dest /unknown >>", "<< /Dest /missing >>", "<< /Dest [] >>",  // 14-16 (the reader nulls 99 0 R)
                 "<< /Dest [1 /Fit] >>", "<< /Dest [1 0 R /Fit] >>", "<< /Title (x) >>"},  // 17-19
                "/Root 1 0 R");
    auto doc = load(base);
    PdfOutlineTree tree(doc.get());
    struct Case {
        int item;
        int page;
        const char* error;
    } cases[] = {{9, 1, ""},  {10, 1, ""},  {11, 1, ""},
                 {12, 0, ""}, {13, 0, "no /D "}, {14, 0, "invalid value found in /Dest"},
                 {15, 0, "expecting ob ref for name"}, {16, 0, "empty array"}, {17, 0, "expected ob ref"},
                 {18, 0, "invalid ob ref"}, {19, -1, ""}, {0, -1, ""}, {500, -1, ""}};
    for (const Case& c : cases) {
        std::string error;
        // destPage does not return -2, so a value left unset cannot pass as a result.
        int page = -2;
        try {
            page = tree.destPage(c.item);
        } catch (const Ex& e) {
            error = e.text();
        }
        if (*c.error) {
            // Only part of the message is compared, so text around it may differ.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.item << ": " << error;
        } else {
            EXPECT_EQ(error, "") << c.item;
            EXPECT_EQ(page, c.page) << c.item;
        }
    }
}

TEST(PdfOutlineTree, RepairCutsLoopsAndDanglingLinksOfAFile) {
    // 6 -> 7 -> 8 -> 7 (a loop), 8's /First points nowhere, 7's /Parent is wrong.
    std::string base = makePdf({"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>",
                                "<< /Type /Page /Parent 2 0 R >>", "<< /Producer (t) >>",
                                "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 5 >>",
                                "<< /Title (a) /Parent 5 0 R /Next 7 0 R /Prev 42 0 R >>",
                                "<< /Title (b) /Parent 1 0 R /Next 8 0 R >>",
                                "<< /Title (c) /Parent 5 0 R /Next 7 0 R /First 77 0 R /Last (x) >>"},
                               "/Root 1 0 R");
    auto doc = load(base);
    PdfOutlineTree tree(doc.get());
    // Set to true beforehand, so the check below proves that the call writes false for an existing
    // outline.
    bool made = true;
    int root = tree.getOutlinesRoot(&made);
    EXPECT_FALSE(made);
    EXPECT_EQ(root, 5);
    // The walk ends when 8 leads back to 7, and the repair then removes that /Next.
    EXPECT_EQ(tree.children(root), (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(doc->objects.getTok(6)->get("/Prev"), nullptr);
    EXPECT_EQ(doc->objects.getTok(8)->get("/First"), nullptr);
    // /Last was a string, not a reference, and 8 has no children left after its /First is gone.
    EXPECT_EQ(doc->objects.getTok(8)->get("/Last"), nullptr);
    EXPECT_EQ(doc->objects.getTok(7)->get("/Parent")->intValue, 5);
    // Three items plus the root. The file's own /Count of 5 is overwritten with 3.
    EXPECT_EQ(tree.recount(root), 4);
    EXPECT_FALSE(tree.moveItem(5, 8)) << "the root lies above every item";
    int added = tree.addItem(root, u"d", 0, 0, 0);
    EXPECT_GT(added, 0);
    // Now /Count itself is read, which leaves out the root: 6, 7, 8 and the added item.
    EXPECT_EQ(doc->objects.getTok(root)->getDictInt("/Count"), 4);
    // 7 sits in the middle of the former loop, so 6 and 8 have to be joined before the document is
    // written.
    tree.deleteItemTree(7);
    ASSERT_TRUE(qpdfCheck(saved(*doc)));
}
