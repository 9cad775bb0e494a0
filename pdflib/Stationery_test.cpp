/*
 * Tests drawing the first page of one document under or over the pages of another, both through
 * the Pdf facade and directly on PdfMem. Results are judged from outside, by comparing renderings
 * with what qpdf produces, and from inside, by content pieces, object counts and saved bytes. The
 * tests write to a scratch directory and run qpdf and pdftotext, so those tools must be installed.
 */
#include "Ex.h"
#include "Pdf.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/PageContent.h"
#include "testing/Passwords.h"
#include "testing/TextPages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// A failed save is recorded as a failure but does not stop the test; the path is returned either
// way, and later checks on the file then report too.
std::string saved(Pdf& pdf, const std::string& name) {
    std::string out = scratchDir() + "/" + name;
    EXPECT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
    return out;
}

TEST(Stationery, PagesRenderAsQpdfPutsIt) {
    // testdata/pages/make-references.sh: qpdf's --underlay and --overlay of
    // the first page of edit-other.pdf.
    std::u16string other = wide(testFile("edits/edit-other.pdf"));
    // `first` counts from 0 and `end` is exclusive, with -1 for the end of the document: 0, 1 is
    // the first page alone, and 1, -1 is all pages but the first.
    struct Case {
        const char* reference;
        int first, end;
        bool above;
    } cases[] = {
        {"below", 0, -1, false},
        {"first", 0, 1, true},
        {"others", 1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        std::vector<std::string> expected = referenceRenderings(std::string("pages/ref-") + c.reference);
        // Fatal, so a missing or incomplete set of references cannot pass as a comparison of
        // nothing.
        ASSERT_EQ(expected.size(), 5u);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wide(testFile("edits/edit-base.pdf")).c_str(), nullptr));
        ASSERT_TRUE(pdf.addStationery(other.c_str(), c.first, c.end, c.above)) << errorOf(pdf);
        std::string out = saved(pdf, std::string("stationery-") + c.reference + ".pdf");
        EXPECT_TRUE(qpdfCheckFile(out));
        std::vector<std::string> pages = renderPages(out, "", 36, true);
        ASSERT_EQ(pages.size(), expected.size());
        // The comparison sits inside EXPECT_TRUE so that a difference names the page instead of
        // printing two whole renderings.
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(pages[i] == expected[i]) << "page " << i + 1;
    }
}

TEST(Stationery, OverPagesThatLeaveTheirStateChanged) {
    // The page scales and colours without restoring: what is drawn over it
    // must not be scaled or tinted.
    std::string content = "2 0 0 2 0 0 cm 1 0 0 rg 0 0 20 20 re f";
    std::string page = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Contents 4 0 R >>",
                                "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                    "\nendstream"},
                               "/Root 1 0 R");
    std::string pageFile = scratchFile(page, "unbalanced.pdf");
    std::string other = testFile("edits/edit-other.pdf");
    Pdf pdf;
    ASSERT_TRUE(pdf.open(wide(pageFile).c_str(), nullptr));
    ASSERT_TRUE(pdf.addStationery(wide(other).c_str(), 0, -1, true)) << errorOf(pdf);
    std::vector<std::string> pieces = contentPieces(*pdf.document(), 0);
    // The page's own stream now stands between two added ones. The "q" in front saves the initial
    // state and the "Q" behind restores it before the form is drawn, undoing the scale and the red
    // fill.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces.front(), "q\n");
    EXPECT_EQ(pieces.back(), "Q\n/XS0 Do\n");
    std::string out = saved(pdf, "unbalanced-over.pdf");
    std::string expected = scratchDir() + "/unbalanced-qpdf.pdf";
    // No stored reference exists for this page, so qpdf makes the expected file during the test
    // from the same two inputs.
    ToolRun run = runTool("qpdf '" + pageFile + "' --overlay '" + other + "' --from=1 -- '" + expected + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(renderPages(out, "", 36) == renderPages(expected, "", 36));
}

// Follows the copying of resources across documents: a shared object must be copied once, and a
// reference to a page must not draw in the page tree.
TEST(Stationery, WhatItsResourcesReferToIsCopiedAndNothingElse) {
    // The stationery page uses a font and a form (which uses the font
    // again); its resources also name its own page, which stays behind.
    std::string form = "BT /F1 12 Tf 10 10 Td (Form) Tj ET";
    std::string content = "BT /F1 30 Tf 20 60 Td (Draft) Tj ET /Fm Do";
    std::string stationery = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources 5 0 R /Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Font << /F1 6 0 R >> /XObject << /Fm 7 0 R >> /Back 3 0 R >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 6 0 R >> >> /Length " +
             std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
        "/Root 1 0 R");
    PdfMem from(stationery.data(), int(stationery.size()));
    std::string base = textPages(3, 200, 100);
    PdfMem doc(base.data(), int(base.size()));
    int before = doc.objects.count;
    // The last argument is the prefix of the resource name, which is why the pages below draw
    // "/ST0".
    doc.addStationery(from, 0, -1, false, "ST");
    // The resources, the font, the inner form and the stationery's own
    // form; a content stream for each page.
    EXPECT_EQ(doc.objects.count, before + 4 + 3);
    // Drawing below needs no q and Q around the page's content: the form comes first, before the
    // page can change any state.
    for (int i = 0; i < doc.pageCount(); ++i) EXPECT_EQ(contentPieces(doc, i).front(), "/ST0 Do\n");
    // The page named by the resources did not come along.
    Tok* resources = nullptr;
    // Added objects take the numbers from `before` upwards, and the copied resources are the one
    // dictionary among them with a /Back key.
    for (int n = before; n < doc.objects.count; ++n)
        if (Tok* t = doc.objects.getTok(n))
            if (t->get("/Back")) resources = t;
    ASSERT_NE(resources, nullptr);
    // /Back pointed at page 3. Following it would have led through /Parent to the page tree and on
    // to the second page, so the copier puts null there.
    EXPECT_EQ(resources->get("/Back")->type, T_NULL);
    std::string out = scratchFile(savedBytes(doc), "copied.pdf");
    EXPECT_TRUE(qpdfCheckFile(out));
    // "Draft" comes from the stationery's page, "Form" from the form nested in it, and the markers
    // from the base pages. Finding them all shows that both levels of resources still resolve and
    // that the original content survived.
    ToolRun text = runTool("pdftotext '" + out + "' -");
    EXPECT_EQ(text.status, 0);
    for (const char* word : {"Draft", "Form", "Marker1", "Marker3"})
        EXPECT_NE(text.output.find(word), std::string::npos) << word << " in " << text.output;
}

TEST(Stationery, EncryptedStationeryNeedsItsPassword) {
    std::u16string file =
        fileWith(encryptedCopy(readTestFile("edits/edit-other.pdf"), u"user", u"owner", -4, 16), "locked-stationery.pdf");
    std::u16string base = wide(testFile("edits/edit-base.pdf"));
    {
        // Without a password getter the call has to fail with a message that says why.
        Pdf pdf;
        ASSERT_TRUE(pdf.open(base.c_str(), nullptr));
        EXPECT_FALSE(pdf.addStationery(file.c_str(), 0, -1, false));
        EXPECT_NE(errorOf(pdf).find("needs a password"), std::string::npos) << errorOf(pdf);
    }
    // The base file opened without a getter above, so the password this one supplies is needed for
    // the stationery alone.
    ScriptedGetter getter(u"user");
    Pdf pdf;
    ASSERT_TRUE(pdf.open(base.c_str(), &getter));
    ASSERT_TRUE(pdf.addStationery(file.c_str(), 0, -1, false)) << errorOf(pdf);
    std::string out = saved(pdf, "locked-below.pdf");
    EXPECT_TRUE(qpdfCheckFile(out));
    // The same pages as with the file unlocked.
    EXPECT_TRUE(renderPages(out, "", 36, true) == referenceRenderings("pages/ref-below"));
}

TEST(Stationery, FailuresLeaveTheDocumentAsItWas) {
    std::string noPages = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
                                  "/Root 1 0 R");
    // The five bytes "not z" are no zlib data, so decoding fails while the form is being made,
    // which comes before the target document is changed.
    std::string brokenContent = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
         "<< /Length 5 /Filter /FlateDecode >>\nstream\nnot z\nendstream"},
        "/Root 1 0 R");
    // Neither the page nor its parent has a /MediaBox, so there is none to inherit.
    std::string noBox = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R >>"},
                                "/Root 1 0 R");
    // The cases fail at different stages: reading the file, parsing it, finding a page, decoding
    // its content and reading its box. `error` need only be part of the message.
    struct Case {
        std::u16string file;
        const char* error;
    } cases[] = {
        {u"/nonexistent/stationery.pdf", "the stationery file cannot be read"},
        {fileWith("not a PDF file"), "loadXrefTable failed"},
        {fileWith(noPages), "the stationery document has no pages"},
        {fileWith(brokenContent), "could not decode ob"},
        {fileWith(noBox), "no MediaBox or invalid MediaBox defined for /Page object"},
    };
    std::string base = readTestFile("edits/edit-base.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(base).c_str(), nullptr));
        // Whole saved files are compared, so even a stray unused object left by a failed call
        // would show up.
        std::string before = savedBytes(*pdf.document());
        EXPECT_FALSE(pdf.addStationery(c.file.c_str(), 0, -1, true));
        EXPECT_NE(errorOf(pdf).find(c.error), std::string::npos) << errorOf(pdf);
        EXPECT_EQ(savedBytes(*pdf.document()), before);
    }
    // Pages past the end draw nothing; the form is there for no page.
    Pdf pdf;
    // With 5 pages the end becomes 5, and a loop from 7 does not run. The call still succeeds, and
    // each page keeps its single content stream.
    ASSERT_TRUE(pdf.open(fileWith(base).c_str(), nullptr));
    ASSERT_TRUE(pdf.addStationery(wide(testFile("edits/edit-other.pdf")).c_str(), 7, -1, true));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(contentPieces(*pdf.document(), i).size(), 1u);
}

}  // namespace
