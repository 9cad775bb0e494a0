/*
 * Checks page size, corner, rotation and inherited attributes on small PDFs built in memory, then
 * the table of paper sizes. makePdf numbers the objects by their place in the list, starting at 1,
 * which is what references such as 3 0 R in the texts rely on. PdfMem already applies inheritance
 * while it opens the file, so the tests read the geometry straight afterwards. Failures are
 * recognised by the text of the thrown Ex.
 */
#include "Ex.h"
#include "PaperSizes.h"
#include "PdfMem.h"
#include "testing/MakePdf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace qm::pdf;

namespace {

TEST(PageGeometry, MediaBoxGivesSizeAndCorner) {
    // Sizes are cut, not rounded: 612.9 has to give 612. The row with 1e300 is finite but lies
    // beyond the million points that readMediaBox accepts.
    struct Case {
        const char* box;  // the page's /MediaBox, or a whole key-value text
        int width, height, left, bottom;
        // Null for a box that must be accepted; otherwise the exact message, and the numbers in
        // the row are not looked at.
        const char* error;
    } cases[] = {
        {"/MediaBox [0 0 612.9 792.4]", 612, 792, 0, 0, nullptr},
        // Integer parts of each corner, then the distances.
        {"/MediaBox [-10.5 20.9 100.2 -30]", 110, 50, -10, 20, nullptr},
        {"/MediaBox [100 200 0 0]", 100, 200, 100, 200, nullptr},
        {"/MediaBox 9 0 R", 300, 400, 0, 0, nullptr},
        {"/MediaBox [0 0 9 0 R]", 0, 0, 0, 0, "expected valid MediaBox"},  // 9 is an array, not a number
        {"/MediaBox [0 0 612]", 0, 0, 0, 0, "expected valid MediaBox"},
        {"/MediaBox [0 0 (a) 5]", 0, 0, 0, 0, "expected valid MediaBox"},
        {"/MediaBox [0 0 1e300 5]", 0, 0, 0, 0, "expected valid MediaBox"},
        {"/MediaBox 10 0 R", 0, 0, 0, 0, "no MediaBox or invalid MediaBox defined for /Page object"},
        {"", 0, 0, 0, 0, "no MediaBox or invalid MediaBox defined for /Page object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        // The five empty strings fill objects 4 to 8, so that the array becomes object 9 and the
        // string object 10, as the cases refer to them.
        std::string pdf = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   std::string("<< /Type /Page /Parent 2 0 R ") + c.box + " >>", "", "", "", "", "",
                                   "[0 0 300 400]", "(not a box)"},
                                  "/Root 1 0 R");
        PdfMem doc(pdf.data(), int(pdf.size()));
        PageDict* page = doc.pages[0];
        std::string error;
        try {
            page->readMediaBox();
        } catch (const Ex& e) {
            error = e.text();
        }
        // readMediaBox throws before it sets any size, so there is nothing more to check for a bad
        // box.
        if (c.error) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(page->width, c.width);
        EXPECT_EQ(page->height, c.height);
        EXPECT_EQ(page->mediaX, c.left);
        EXPECT_EQ(page->mediaY, c.bottom);
    }
}

// The root, object 2, holds an inner node 3 and a page 4; pages 5 and 6 hang under the inner node.
// Both nodes set /MediaBox and /Rotate, so a value taken from the wrong level shows up in the
// numbers.
TEST(PageGeometry, BoxesAndTurnsComeFromTheNearestAncestor) {
    std::string pdf = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 612 792] /CropBox [10 10 600 780] /Rotate 90 >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox 7 0 R /Rotate -90 >>",
         "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 3 0 R /Rotate 45 >>",
         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 50] >>", "[0 0 842 595]"},
        "/Root 1 0 R");
    PdfMem doc(pdf.data(), int(pdf.size()));
    ASSERT_EQ(doc.pageCount(), 3);
    // In reading order, not object order: the inner node comes first among the root's kids, so the
    // pages are objects 5, 6 and 4.
    struct Expected {
        int width, height, rotation;
        bool cropped;
    } expected[] = {
        {842, 595, 0, true},    // the nearer node's box, by reference; /Rotate 45 is no turn
        {100, 50, 270, true},   // its own box; -90 from the nearer node
        {612, 792, 90, true},   // straight under the root
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PageDict* page = doc.pages[i];
        page->readMediaBox();
        EXPECT_EQ(page->width, expected[i].width);
        EXPECT_EQ(page->height, expected[i].height);
        // The first page's own 45 hides the -90 above it and then counts as no turn, so the result
        // is 0 and not 270.
        EXPECT_EQ(page->readRotation(), expected[i].rotation);
        // Only the root has a /CropBox, so for the first two pages it has to pass through the
        // inner node, which has none.
        EXPECT_EQ(page->value->get("/CropBox") != nullptr, expected[i].cropped);
    }
}

TEST(PageGeometry, InheritanceNeedsParentReferences) {
    // The reader inherits at the open; a broken chain ends the open.
    struct Case {
        // In the first case /Parent is a string. The page itself is well formed, so the error only
        // arises one step up the chain, when the node's own parent is followed.
        const char* node;  // object 3, the page's parent
        const char* error;
    } cases[] = {
        {"<< /Type /Pages /Kids [4 0 R] /Count 1 /Parent (two) >>", "addInheritedPageAttributes - expecting obref"},
        {"<< /Type /Pages /Kids [4 0 R] /Count 1 /Parent 2 0 R >>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        std::string pdf = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   c.node, "<< /Type /Page /Parent 3 0 R >>"},
                                  "/Root 1 0 R");
        std::string error;
        try {
            // Constructing the document is the whole check, since the walk up the tree happens
            // inside it.
            PdfMem doc(pdf.data(), int(pdf.size()));
        } catch (const Ex& e) {
            error = e.text();
        }
        EXPECT_EQ(error.substr(0, c.error ? std::strlen(c.error) : 0), c.error ? c.error : "");
    }
    // An ancestor given by the caller whose parent is gone.
    std::string pdf = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R >>"},
                              "/Root 1 0 R");
    PdfMem doc(pdf.data(), int(pdf.size()));
    // Stays owned by the test; the walk only reads from it. Its one key, /Parent, is not
    // inherited, so nothing is copied into the page before the error.
    std::unique_ptr<Tok> orphan(Tok::newDict(0));
    // The file has only objects 1 to 3, so number 9 leads nowhere.
    orphan->add("/Parent", Tok::newRef(9, 0));
    std::string error;
    try {
        doc.pages[0]->addInheritedPageAttributes(orphan.get());
    } catch (const Ex& e) {
        error = e.text();
    }
    EXPECT_EQ(error, "addInheritedPageAttributes - expecting parentDict");
}

TEST(PaperSizes, TableByNameAndIndex) {
    struct Case {
        const char16_t* name;
        // In these rows 1 and 4 give the sizes as the table has them, while 2 and 8 swap them: A4
        // is 595 x 842 with 4 and 842 x 595 with 8.
        int orientation;
        int width, height;
    } cases[] = {
        {u"a4", 1, 595, 842},   {u"A4", 2, 842, 595},   {u"A4", 8, 842, 595},    {u"A4", 4, 595, 842},
        {u"Letter", 4, 612, 791}, {u"LEGAL", 1, 612, 1009}, {u"DL", 1, 312, 624}, {u"4A", 1, 4768, 6741},
        {u"c7/6", 2, 459, 230}, {u"A3 extra", 1, 914, 1262}, {u"Tabloid", 1, 791, 1225},
    };
    // The names also show that letter case is ignored, as "a4" and "LEGAL" are found.
    for (const Case& c : cases) {
        int w = 0, h = 0;
        ASSERT_TRUE(getPaperSize(c.name, c.orientation, &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // A value no paper has, to show that a failed lookup leaves the caller's width alone. The
    // names must match as a whole: a trailing space or just "A" finds nothing.
    int w = -1, h = -1;
    for (const char16_t* bad : {u"", u"A4 ", u"B12", u"A"}) EXPECT_FALSE(getPaperSize(bad, 1, &w, &h));
    EXPECT_FALSE(getPaperSize(nullptr, 1, &w, &h));
    EXPECT_EQ(w, -1);
    // 52 rows in the options page's order, then nothing.
    EXPECT_EQ(std::u16string(paperSizeName(0)), u"4A");
    EXPECT_EQ(std::u16string(paperSizeName(7)), u"A4");
    EXPECT_EQ(std::u16string(paperSizeName(51)), u"Tabloid");
    // One past the last row and a negative index both give null, so a caller can list the names
    // until null comes back.
    EXPECT_EQ(paperSizeName(52), nullptr);
    EXPECT_EQ(paperSizeName(-1), nullptr);
    // Each listed name must be found again by the lookup, so names and sizes cannot drift apart.
    for (int i = 0; i < 52; ++i) EXPECT_TRUE(getPaperSize(paperSizeName(i), 1, &w, &h)) << i;
}

}  // namespace
