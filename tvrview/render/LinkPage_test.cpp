// A printed web page with its link frames, as the suite's own GDI-to-PDF
// engine writes it: the links XML of the browser band gives the expected
// links, and after the rewrite and a save poppler's pdftoppm draws the page
// exactly as the same page printed without frames.
#include "LinkExtractor.h"
#include "testing/LinksXml.h"
#include "testing/PageDocs.h"
#include "testing/PageText.h"
#include "testing/Render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <string>
#include <vector>

using namespace qm::render;

namespace {

// The page as the engine prints it (testing/LinkPagePrint.cpp), with the
// frames or without.
std::string printPage(bool frames) {
    TempFolder dir;
    std::string path = dir.path + "/page.pdf";
    commandOutput(std::string("'") + QM_LINK_PAGE_PRINT + "' " + (frames ? "frames" : "plain") + " '" + path + "'");
    return readBytes(path);
}

const char* kLinksXml =
    "<xml>\n<link><url>http://example.org/docs/a.html</url><name></name><id>16644850</id></link>"
    "\n<link><url internal=\"true\">http://example.org/docs/guide.html#usage</url><name></name><id>16644851</id></link>"
    "\n<link><url></url><name>usage</name><id>16644852</id></link>\n</xml>";

TEST(LinkPage, APrintedPageGivesItsLinksAndLosesItsFrames) {
    TestDoc doc(printPage(true));
    LinksDocument links(XmlLinkSource::fromText(kLinksXml));
    PdfCache<LinkExtractor> cache(doc.get());
    LinkExtractor extractor(&cache, &links);
    extractor.pageIndex = 0;
    extractor.page = doc->pages[0];
    extractor.processPage(doc.page(0), false);
    EXPECT_TRUE(extractor.contentChanged);
    EXPECT_EQ(links.log(), "");

    // Logical (x, y) is (0.75 x, 842 - 0.75 y) on the page.
    auto box = [](double x0, double y0, double x1, double y1) {
        char b[100];
        std::snprintf(b, sizeof b, "%.3f %.3f %.3f %.3f", x0, y0, x1, y1);
        return std::string(b);
    };
    ASSERT_EQ(extractor.urlLinks.size(), 1u);
    const UrlLink& u = extractor.urlLinks[0];
    EXPECT_EQ(u.url, "http://example.org/docs/a.html");
    EXPECT_EQ(box(u.x0, u.y0, u.x1, u.y1), box(72, 842 - 87, 222, 842 - 72));
    ASSERT_EQ(extractor.internalLinks.size(), 1u);
    const InternalLink& in = extractor.internalLinks[0];
    EXPECT_EQ(in.target, "usage");
    EXPECT_EQ(box(in.x0, in.y0, in.x1, in.y1), box(72, 842 - 172.5, 300, 842 - 150));
    ASSERT_EQ(extractor.linkTargets.size(), 1u);
    const LinkTarget& t = extractor.linkTargets[0];
    EXPECT_EQ(t.name, "usage");
    EXPECT_EQ(box(t.x, t.y, 0, 0), box(375, 842 - 480, 0, 0));

    TestDoc saved = doc.saved();
    TempFolder dir;
    std::string path = dir.path + "/saved.pdf";
    std::ofstream(path, std::ios::binary).write(saved.bytes.data(), std::streamsize(saved.bytes.size()));
    EXPECT_EQ(commandOutput("qpdf --check '" + path + "' >/dev/null 2>&1 && echo ok"), "ok\n");
    std::vector<Bitmap> after = pdftoppmPages(path, 96);
    std::vector<Bitmap> plain = pdftoppmBytes(printPage(false), 96);
    std::vector<Bitmap> before = pdftoppmBytes(printPage(true), 96);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_GT(plain[0].inked(), 1000) << "the link texts are drawn";
    // The frames' colour is light: any change from white counts.
    EXPECT_GT(before[0].inked(0), plain[0].inked(0)) << "the frames show before the rewrite";
    EXPECT_EQ(after[0].inked(0), plain[0].inked(0));
    EXPECT_TRUE(after[0].rgb == plain[0].rgb) << "the saved page looks like the page printed without frames";
    if (after[0].rgb != plain[0].rgb) writePng(artifactPath("link-page.png"), {&before[0], &after[0], &plain[0]});
}

}  // namespace
