/*
 * Checks the bookmark writer and the heading rules against exact strings, so a change in line
 * feeds, element order or escaping fails a test. The first tests drive the writer directly, the
 * next one checks headingBookmark line by line, and the last runs a whole table of contents
 * through addHeadings.
 */
#include "BookmarkXml.h"

#include <gtest/gtest.h>

namespace addin {
namespace {

TEST(BookmarkXml, ChapterWithSection) {
    BookmarkXmlWriter w;
    EXPECT_FALSE(w.hasContent());
    // A line feed comes with a bookmark, so the empty document has none.
    EXPECT_EQ(w.xmlText(), "<xml></xml>");
    w.addBookmark(0, "1", "Chapter", 72, 700);
    // Zero and negative positions both leave out their element.
    w.addBookmark(1, "2", "Section", 0, -5);
    EXPECT_TRUE(w.hasContent());
    EXPECT_EQ(w.xmlText(),
              "<xml>\n<bookmark><title>Chapter</title><page>1</page><x>72</x><y>700</y>"
              "\n<bookmark><title>Section</title><page>2</page></bookmark></bookmark></xml>");
}

TEST(BookmarkXml, SkippedLevelsGetFillersAndLevelsClimbBack) {
    BookmarkXmlWriter w;
    w.addBookmark(0, "1", "A", 0, 0);
    w.addBookmark(2, "3", "A.x.1", 10, 20);
    // Going from level 2 back to 1 climbs out of the filler, so "A.2" becomes its sibling inside
    // "A".
    w.addBookmark(1, "4", "A.2", 0, 0);
    // An empty page text still writes an empty page element.
    w.addBookmark(0, "", "B & <C>", 0, 0);
    EXPECT_EQ(w.xmlText(),
              "<xml>"
              "\n<bookmark><title>A</title><page>1</page>"
              "\n<bookmark><title> </title><page>3</page><x>10</x><y>20</y>"
              "\n<bookmark><title>A.x.1</title><page>3</page><x>10</x><y>20</y></bookmark></bookmark>"
              "\n<bookmark><title>A.2</title><page>4</page></bookmark></bookmark>"
              "\n<bookmark><title>B &amp; &lt;C&gt;</title><page></page></bookmark>"
              "</xml>");
}

// With no earlier bookmark to enter, level 1 needs a filler directly under the root, and it takes
// the page of the bookmark below it.
TEST(BookmarkXml, DeepFirstBookmarkFillsFromTheRoot) {
    BookmarkXmlWriter w;
    w.addBookmark(1, 5, "Deep");
    EXPECT_EQ(w.xmlText(),
              "<xml>\n<bookmark><title> </title><page>5</page>"
              "\n<bookmark><title>Deep</title><page>5</page></bookmark></bookmark></xml>");
}

TEST(Headings, TitleAndPageRules) {
    // Levels expected below are positions in this list, so an indent of 10 means level 1.
    std::vector<float> indents = {0, 10, 20};
    struct Case {
        HeadingEntry entry;
        int level;
        const char* title;
        const char* page;
    } cases[] = {
        {{0, "Intro\t3", 0}, 0, "Intro", "3"},                 // printed page, no hyperlink
        {{10, "  Scope\t12\r", 0}, 1, "Scope", "12"},          // the whole number, not its last digit
        {{20, "Windows 2000", 0}, 2, "Windows 2000", ""},     // digits of the title stay
        {{0, "Results\t9", 14, 72, 300}, 0, "Results", "14"},  // the hyperlink's page wins
        {{10, "Annex 4\t", 6}, 1, "Annex 4", "6"},
        {{0, "\t7", 0}, 0, "", "7"},
        {{0, "123", 0}, 0, "123", ""},
    };
    for (const Case& c : cases) {
        HeadingBookmark b = headingBookmark(c.entry, indents);
        EXPECT_EQ(b.level, c.level) << c.entry.text;
        EXPECT_EQ(b.title, c.title) << c.entry.text;
        EXPECT_EQ(b.pageText, c.page) << c.entry.text;
    }
    // Fractions are cut off, not rounded: 72.8 must give 72.
    HeadingBookmark pos = headingBookmark({0, "Results\t9", 14, 72.8f, 300.2f}, indents);
    EXPECT_EQ(pos.x, 72);
    EXPECT_EQ(pos.y, 300);
}

// A table of contents of three indents, a level-2 line right after a level-0
// one, pages of two digits, with and without hyperlinks.
TEST(Headings, TableOfContentsFixtureByteExact) {
    // The second line jumps from level 0 to 2 and forces a filler, which carries the printed page
    // 2. "1.1 Scope" then climbs one level to sit beside that filler, and "1.1.1 Range" nests in
    // it without needing another.
    std::vector<HeadingEntry> toc = {
        {0, "1 Overview\t1", 1, 72, 720},
        {20, "1.0.1 Detail\t2", 0},
        {10, "1.1 Scope\t10", 0},
        {20, "1.1.1 Range\t11", 11, 90, 410},
        {0, "2 Results\t12", 0},
    };
    // The repeated indents 0 and 20 must each appear once.
    EXPECT_EQ(headingIndents(toc), (std::vector<float>{0, 10, 20}));
    BookmarkXmlWriter w;
    addHeadings(w, toc);
    EXPECT_EQ(w.xmlText(),
              "<xml>"
              "\n<bookmark><title>1 Overview</title><page>1</page><x>72</x><y>720</y>"
              "\n<bookmark><title> </title><page>2</page>"
              "\n<bookmark><title>1.0.1 Detail</title><page>2</page></bookmark></bookmark>"
              "\n<bookmark><title>1.1 Scope</title><page>10</page>"
              "\n<bookmark><title>1.1.1 Range</title><page>11</page><x>90</x><y>410</y></bookmark></bookmark>"
              "</bookmark>"
              "\n<bookmark><title>2 Results</title><page>12</page></bookmark>"
              "</xml>");
}

}  // namespace
}  // namespace addin
