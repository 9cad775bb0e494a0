/*
 * Runs the link pass on small hand-written pages and checks the links, targets and rewritten
 * content that come out, then checks the colour look-up and the id parser on their own. The page
 * tests build content from colour() and frame(), pack it into a document through Pass, replay
 * every page with run() and read the extractor's results or the decoded content stream. The
 * LinkColour tests skip the pages: they call matchLinkColour or readLinkId directly and compare
 * the match and the log text. Ids are written as kStart + n and must agree with those in the
 * fixture XML.
 */
#include "LinkExtractor.h"

#include "testing/Files.h"
#include "testing/LinksXml.h"
#include "testing/PageDocs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace qm::render;

namespace {

// The band's default start colour: link n of a page is framed in 16644849 + n.
const int kStart = 16644849;

std::string fixtureXml() { return readBytes(sourcePath("tvrview/render/testdata/links.xml")); }

// Throws on malformed XML instead of passing null on, because a LinksDocument with a null source
// simply has no links, and a typo in a test's XML would then look like a page without matches.
std::unique_ptr<LinkSource> xmlSource(const std::string& xml) {
    std::unique_ptr<XmlLinkSource> s = XmlLinkSource::fromText(xml);
    if (!s) throw std::runtime_error("not well formed: " + xml);
    return std::unique_ptr<LinkSource>(std::move(s));
}

// "r g b rg" of a 24-bit colour, optionally moved by (dr, dg, db).
std::string colour(int id, double dr = 0, double dg = 0, double db = 0) {
    char b[100];
    // Splits the id as 0xRRGGBB, the same way matchLinkColour does. Seven decimals keep the
    // rounding error below 0.0000001, far inside the look-up tolerance of 0.002, so only dr, dg
    // and db can push a colour out of range.
    std::snprintf(b, sizeof b, "%.7f %.7f %.7f rg", ((id >> 16) & 255) / 255.0 + dr, ((id >> 8) & 255) / 255.0 + dg,
                  (id & 255) / 255.0 + db);
    return b;
}

// A frame as the band's border comes out of the printer: two even-odd
// fills, the top and left edges, then the bottom and right ones.
std::string frame(int id, double x0, double y0, double x1, double y1, const char* fill = "f*") {
    auto n = [](double v) { return std::to_string(v); };
    // The first path touches all four outer corners except the lower right, so its box is already
    // x0, y0, x1, y1. The second one spans x0 + 1 to x1 and y0 to y1 - 1, which lies inside it.
    // The union is therefore the full rectangle: for 10, 20, 90, 32 the boxes are 10 20 90 32 and
    // 11 20 90 31. Passing "f" or "F" as fill gives the same shape without the even-odd rule.
    return colour(id) + " " + n(x0) + " " + n(y1) + " m " + n(x1) + " " + n(y1) + " l " + n(x1) + " " + n(y1 - 1) +
           " l " + n(x0 + 1) + " " + n(y1 - 1) + " l " + n(x0 + 1) + " " + n(y0) + " l " + n(x0) + " " + n(y0) +
           " l h " + fill + " " + n(x1) + " " + n(y0) + " m " + n(x0 + 1) + " " + n(y0) + " l " + n(x0 + 1) + " " +
           n(y0 + 1) + " l " + n(x1 - 1) + " " + n(y0 + 1) + " l " + n(x1 - 1) + " " + n(y1 - 1) + " l " + n(x1) +
           " " + n(y1 - 1) + " l h " + fill + "\n";
}

// Expects /Contents to be a single reference, as pagesOf writes it, and uses its object number to
// fetch the stream. The text is copied before releaseStream gives the buffer back.
std::string decoded(PdfMem* doc, int page) {
    int n = doc->pages[page]->value->get("/Contents")->intValue;
    MemBuffer* b = doc->getStream(n);
    std::string s(reinterpret_cast<char*>(b->data), size_t(b->size));
    doc->releaseStream(n);
    return s;
}

// One document's link pass; pages 0, 1, ... hold the contents.
struct Pass {
    // The declaration order matters: members are initialised in this order, the cache is built on
    // the document, and the extractor keeps pointers to the cache and the links. An empty xml
    // gives a null source, which means no links at all.
    TestDoc doc;
    LinksDocument links;
    PdfCache<LinkExtractor> cache;
    LinkExtractor extractor;
    std::vector<bool> changed;

    Pass(const std::vector<std::string>& contents, const std::string& xml)
        : doc(pagesOf(contents)), links(xml.empty() ? nullptr : xmlSource(xml)), cache(doc.get()),
          extractor(&cache, &links) {}

    static std::string pagesOf(const std::vector<std::string>& contents) {
        std::vector<std::string> entries, objects;
        for (size_t i = 0; i < contents.size(); ++i) {
            // Page objects start at number 3 and the content streams follow them, so page i of n
            // has its content in object 3 + n + i. With two pages the streams are objects 5 and 6.
            entries.push_back("/Resources << >> /Contents " + std::to_string(3 + contents.size() + i) + " 0 R");
            objects.push_back(streamObject("", contents[i]));
        }
        return pagesDoc(entries, objects);
    }

    // Only contentChanged is reset for each page. Links, targets, the pending link and the changed
    // list are kept, so a fill can be completed on a later page and a second run appends to the
    // results of the first.
    void run() {
        for (int i = 0; i < doc->pages.count; ++i) {
            extractor.pageIndex = i;
            extractor.page = doc->pages[i];
            extractor.contentChanged = false;
            extractor.processPage(doc.page(i), false);
            changed.push_back(extractor.contentChanged);
        }
    }
};

TEST(LinkExtractor, AFrameInALinksColourIsAWebLinkOverBothFillsAndIsNoLongerPainted) {
    // The blue fill is even-odd too but has no link's colour, so it must survive. The cm moves the
    // frame by 100, 200: the corner 10, 20 becomes 110, 220 and 90, 32 becomes 190, 232.
    std::string content = "0 0 1 rg 0 0 m 5 5 l f* q 1 0 0 1 100 200 cm " + frame(kStart + 1, 10, 20, 90, 32) + "Q";
    Pass p({content}, fixtureXml());
    p.run();
    ASSERT_EQ(p.extractor.urlLinks.size(), 1u);
    const UrlLink& u = p.extractor.urlLinks[0];
    EXPECT_EQ(u.url, "http://example.org/docs/a.html?x=1&y=2");
    // In default user space: the state's matrix applied.
    EXPECT_DOUBLE_EQ(u.x0, 110);
    EXPECT_DOUBLE_EQ(u.y0, 220);
    EXPECT_DOUBLE_EQ(u.x1, 190);
    EXPECT_DOUBLE_EQ(u.y1, 232);
    EXPECT_TRUE(p.extractor.internalLinks.empty());
    EXPECT_TRUE(p.extractor.linkTargets.empty());
    EXPECT_TRUE(p.changed[0]);
    EXPECT_EQ(p.links.log(), "");

    // Replayed again from the cache: the same link, and nothing to overwrite
    // (the content is gone) or write back.
    std::string written = decoded(p.doc.get(), 0);
    p.run();
    // Nothing clears urlLinks between the runs, so the link of the second replay stands at index
    // 1.
    ASSERT_EQ(p.extractor.urlLinks.size(), 2u);
    EXPECT_DOUBLE_EQ(p.extractor.urlLinks[1].y1, 232);
    EXPECT_EQ(decoded(p.doc.get(), 0), written);

    // Saved and read back: both frame fills are "n ", the blue fill stays.
    TestDoc again = p.doc.saved();
    std::string saved = decoded(again.get(), 0);
    std::string expected = content;
    // Only the frame's fills follow an "h"; the blue one follows an "l" and is not found. The
    // replacement has the same length, so offsets hold, and the replaced text no longer matches,
    // which moves the search on from the same position.
    for (size_t at = expected.find("h f*", 30); at != std::string::npos; at = expected.find("h f*", at))
        expected.replace(at + 2, 2, "n ");
    EXPECT_EQ(saved, expected);
    // A second pass over the saved page finds no frame any more.
    Pass second({saved}, fixtureXml());
    second.run();
    EXPECT_TRUE(second.extractor.urlLinks.empty());
}

TEST(LinkExtractor, InternalLinksTargetsAndWhatIsNoFrame) {
    struct Case {
        const char* what;
        std::string content;
        // The urls entries hold just the box, since each web link in the table comes from link
        // kStart + 1, whose address the test above compares. The last number of the case name rows
        // is in default user space, with no matrix set.
        std::vector<std::string> urls, internal, targets;  // "page target x0 y0 x1 y1", "name page x y"
        bool changed;
    } cases[] = {
        {"an internal link: the fragment after the last #", frame(kStart + 2, 10, 20, 50, 30), {},
         {"0 ch2 10 20 50 30"}, {}, true},
        {"an internal link without #: the whole URL", frame(kStart + 4, 10, 20, 50, 30), {},
         {"0 guide.html 10 20 50 30"}, {}, true},
        {"a name without URL: a target at the lower left, not a content change", frame(kStart + 3, 10, 20, 50, 30),
         {}, {}, {"ch2 0 10 20"}, false},
        {"f and F fills are no frames", frame(kStart + 1, 10, 20, 50, 30, "f") + frame(kStart + 1, 10, 20, 50, 30, "F"),
         {}, {}, {}, false},
        {"a colour no link has", frame(kStart + 9, 10, 20, 50, 30), {}, {}, {}, false},
        {"within 0.3/255 of the colour still matches",
         colour(kStart + 1, 0.3 / 255) + " 0 0 m 10 10 l f* 0 0 m 10 10 l f*", {"0 0 10 10"}, {}, {}, true},
        {"1/255 off in green does not", colour(kStart + 1, 0, 1 / 255.0) + " 0 0 m 10 10 l f* 0 0 m 10 10 l f*", {},
         {}, {}, false},
        {"a fill in another colour between the two fills: no link",
         colour(kStart + 1) + " 0 0 m 9 9 l f* 0 g 0 0 m 1 1 l f* " + colour(kStart + 1) + " 0 0 m 9 9 l f*", {}, {},
         {}, false},
        {"two links one after the other",
         frame(kStart + 1, 0, 0, 10, 10) + frame(kStart + 2, 20, 20, 40, 30),
         {"0 0 10 10"}, {"0 ch2 20 20 40 30"}, {}, true},
        {"three fills: the third starts a link of its own that stays pending",
         colour(kStart + 1) + " 0 0 m 9 9 l f* 0 0 m 9 9 l f* 50 50 m 60 60 l f*", {"0 0 9 9"}, {}, {}, true},
        {"the second fill has a box of its own path, its m included",
         colour(kStart + 1) + " 5 5 m 9 9 l f* 100 100 m 0 0 l f*", {"0 0 100 100"}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pass p({c.content}, fixtureXml());
        p.run();
        std::vector<std::string> urls, internal, targets;
        // "%g" drops trailing zeros, so a coordinate of 10.0 compares as "10" in the expected
        // strings.
        auto n = [](double v) {
            char b[40];
            std::snprintf(b, sizeof b, "%g", v);
            return std::string(b);
        };
        for (const UrlLink& u : p.extractor.urlLinks) urls.push_back(n(u.x0) + " " + n(u.y0) + " " + n(u.x1) + " " + n(u.y1));
        for (const InternalLink& l : p.extractor.internalLinks)
            internal.push_back(std::to_string(l.page) + " " + l.target + " " + n(l.x0) + " " + n(l.y0) + " " + n(l.x1) +
                               " " + n(l.y1));
        for (const LinkTarget& t : p.extractor.linkTargets)
            targets.push_back(t.name + " " + std::to_string(t.page) + " " + n(t.x) + " " + n(t.y));
        EXPECT_EQ(urls, c.urls);
        EXPECT_EQ(internal, c.internal);
        EXPECT_EQ(targets, c.targets);
        EXPECT_EQ(p.changed[0], c.changed);
    }
}

// The pending link carries over a page break: the second fill on the next
// page completes it, under the first page's index.
TEST(LinkExtractor, AFrameSplitOverAPageBreakKeepsTheFirstPagesIndex) {
    // The leading black "f" fill is ordinary content. The first page's box runs from y 700 to 720
    // and the second page's from 0 to 10, so the union spans 0 to 720. Only the page whose fill
    // completes the link reports a content change, hence false, then true.
    Pass p({"0 g 0 0 m 1 1 l f " + colour(kStart + 2) + " 10 700 m 50 720 l f*",
            colour(kStart + 2) + " 10 0 m 50 10 l f*"},
           fixtureXml());
    p.run();
    ASSERT_EQ(p.extractor.internalLinks.size(), 1u);
    EXPECT_EQ(p.extractor.internalLinks[0].page, 0);
    EXPECT_EQ(p.extractor.internalLinks[0].y0, 0);
    EXPECT_EQ(p.extractor.internalLinks[0].y1, 720);
    EXPECT_EQ(p.changed, (std::vector<bool>{false, true}));
}

TEST(LinkExtractor, WithoutLinksNothingMatchesAndNothingChanges) {
    Pass p({frame(kStart + 1, 10, 20, 50, 30)}, "");
    p.run();
    EXPECT_TRUE(p.extractor.urlLinks.empty());
    EXPECT_FALSE(p.changed[0]);
    EXPECT_EQ(decoded(p.doc.get(), 0), frame(kStart + 1, 10, 20, 50, 30));
    // A null LinksDocument pointer must work as well as a document without a source. This
    // extractor shares the cache, so it can replay what the first one compiled.
    LinkExtractor none(&p.cache, nullptr);
    none.page = p.doc->pages[0];
    none.processPage(p.doc.page(0), false);
    EXPECT_TRUE(none.urlLinks.empty());
}

// --- the colour look-up ----------------------------------------------------------

TEST(LinkColour, ToleranceBoundsIncluded) {
    LinksDocument links(xmlSource(fixtureXml()));
    // These are the bytes of 16644850, the id of link kStart + 1: 253 * 65536 + 250 * 256 + 242.
    // The offsets below sit just inside and just outside 0.002; a whole colour step, 1/255, is
    // about 0.0039 and must miss.
    const double r = 253 / 255.0, g = 250 / 255.0, b = 242 / 255.0;
    struct Case {
        double dr, dg, db;
        bool found;
    } cases[] = {
        {0, 0, 0, true},          {0.0019999, 0, 0, true},  {-0.0019999, 0, 0, true}, {0.3 / 255, 0, 0, true},
        {0.00201, 0, 0, false},   {0, -0.00201, 0, false},  {0, 0, -1 / 255.0, false}, {1 / 255.0, 0, 0, false},
    };
    for (const Case& c : cases) {
        LinkMatch m = links.matchLinkColour(r + c.dr, g + c.dg, b + c.db);
        EXPECT_EQ(m.found, c.found) << c.dr << " " << c.dg << " " << c.db;
        if (m.found) EXPECT_EQ(m.url, "http://example.org/docs/a.html?x=1&y=2");
    }
    // One step up in blue is the next id. Link 243 has the internal attribute and an empty name;
    // link 244 has a name but an empty url, which is what makes it a target.
    LinkMatch internal = links.matchLinkColour(r, g, 243 / 255.0);
    EXPECT_TRUE(internal.found && internal.internal);
    EXPECT_EQ(internal.name, "");
    LinkMatch target = links.matchLinkColour(r, g, 244 / 255.0);
    EXPECT_EQ(target.url, "");
    EXPECT_EQ(target.name, "ch2");
    EXPECT_FALSE(target.internal);
    EXPECT_FALSE(LinksDocument().matchLinkColour(r, g, b).found) << "no links XML";
    EXPECT_EQ(links.log(), "");
}

// Values from the outside: each bad link is logged and skipped on every
// look-up, and the look-up goes on to the links after it.
TEST(LinkColour, BadIdsAreLoggedAndSkipped) {
    std::string xml = "<xml>\n<link><url>a</url></link>\n<link><url>b</url><id>blue</id></link>\n"
                      "<link><url>c</url><id>99999999999999</id></link>\n<link><url>d</url><id></id></link>\n"
                      "<group><link><url>e</url><id> 16644850xyz</id></link></group>\n</xml>";
    // The four bad links come before the good one in document order, so the look-up has to pass
    // all of them, logging one line each, before it reaches "e".
    LinksDocument links(xmlSource(xml));
    LinkMatch m = links.matchLinkColour(253 / 255.0, 250 / 255.0, 242 / 255.0);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.url, "e") << "a link at any depth; the id read as %d reads it";
    EXPECT_EQ(links.log(),
              "link 0 does not contain an id\n"
              "link 1 does not contain a valid id\n"
              "link 2 does not contain a valid id\n"
              "link 3 does not contain a valid id\n");
    // Black matches no link, but the ids are read again on this look-up, so the same four lines
    // are appended and the log doubles in length.
    links.matchLinkColour(0, 0, 0);
    EXPECT_EQ(links.log().size(), 2 * std::string("link 0 does not contain an id\n"
                                                  "link 1 does not contain a valid id\n"
                                                  "link 2 does not contain a valid id\n"
                                                  "link 3 does not contain a valid id\n")
                                          .size());
}

TEST(LinkColour, TheSourcesFailuresAreLoggedAsNotFound) {
    // Reports one link and throws as soon as its id is asked for, so each kind reaches a different
    // handler in matchLinkColour: the source's own text, the COM error, and for the int 42 the
    // catch-all.
    struct Failing : LinkSource {
        int kind;
        explicit Failing(int k) : kind(k) {}
        int linkCount() override { return 1; }
        bool childText(int, const char*, std::string*) override {
            if (kind == 0) throw LinkSourceText{"bad text"};
            if (kind == 1) throw LinkSourceComError{"Unspecified error"};
            throw 42;
        }
        // Not reached, because childText throws first.
        bool childHasAttribute(int, const char*, const char*) override { return false; }
    };
    const char* expected[] = {"XML link url 0.500000 0.250000 1.000000 - bad text\n",
                              "XML link url 0.500000 0.250000 1.000000 com exception - Unspecified error\n",
                              "XML link url 0.500000 0.250000 1.000000 unhandled exception\n"};
    for (int kind = 0; kind < 3; ++kind) {
        LinksDocument links(std::unique_ptr<LinkSource>(new Failing(kind)));
        EXPECT_FALSE(links.matchLinkColour(0.5, 0.25, 1).found);
        EXPECT_EQ(links.log(), expected[kind]);
    }
}

TEST(LinkColour, IdsReadAsDecimal) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"16644850", true, 16644850}, {"  +12", true, 12},  {"-7", true, -7},          {"12abc", true, 12},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},   {"2147483648", false, 0},
        {"", false, 0},                {"abc", false, 0},   {"- 5", false, 0},        {"0x10", true, 0},
    };
    for (const Case& c : cases) {
        // The value is compared only on success, as readLinkId leaves the output alone when it
        // fails. In the table "0x10" gives 0 because reading stops at the x, and "- 5" fails
        // because digits must follow the sign directly.
        int v = -99;
        EXPECT_EQ(readLinkId(c.text, &v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
    }
}

}  // namespace
