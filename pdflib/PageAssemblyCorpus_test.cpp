// N-up and stationery on the real-producer corpus, encrypted files too:
// valid files, every source page in its cell, stationery as qpdf puts it.
#include "NUpLayout.h"
#include "Pdf.h"
#include "PdfMem.h"
#include "testing/Corpus.h"
#include "testing/FacadeFiles.h"
#include "testing/OutsideTools.h"
#include "testing/Raster.h"
#include "testing/TextPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// Each test opens its corpus file with the file's password.
class CorpusAssembly : public ::testing::TestWithParam<std::string> {
protected:
    // A fatal failure here makes gtest skip the test body, so both tests can count on an open
    // document. The same getter later answers the open of the saved file, which is expected to
    // take the same password.
    void SetUp() override {
        name = GetParam();
        file = testFile("corpus/" + name);
        password = passwordFor(name);
        getter.open = wide(password);
        ASSERT_TRUE(pdf.open(wide(file).c_str(), &getter));
    }
    std::string name, file, password;
    // Declared before pdf and so destroyed after it, because pdf.open is given its address.
    ScriptedGetter getter;
    Pdf pdf;
};

// A page of one pdftoppm run (grey) as pixels.
Raster renderOne(const std::string& path, const std::string& password, int page, const std::string& size) {
    // The password sits in single quotes so that the shell passes characters such as $ or a space
    // through unchanged. An empty password adds no option.
    std::string pw = password.empty() ? "" : " -upw '" + password + "'";
    // One fixed prefix serves each call: -singlefile makes pdftoppm write plain one.pgm with no
    // page number, and the file is read and removed before the function returns.
    std::string prefix = scratchDir() + "/one";
    ToolRun run = runTool("pdftoppm -gray -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                          size + pw + " '" + path + "' '" + prefix + "'");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only compile in functions that return
    // void.
    EXPECT_EQ(run.status, 0) << run.output;
    Raster r = Raster::parse(readBytesFrom(prefix + ".pgm"));
    std::remove((prefix + ".pgm").c_str());
    return r;
}

// The forms' matrices and boxes, sheet by sheet in drawing order.
struct Placed {
    int sheet;
    double m[6];
    double box[4];
};

// Reads back what the saved sheets really draw instead of asking the layout code. The result has
// one entry per draw, so in a correct n-up entry i belongs to source page i + 1.
std::vector<Placed> placements(PdfMem& doc) {
    std::vector<Placed> out;
    for (int s = 0; s < doc.pageCount(); ++s) {
        Tok* xobjects = doc.pages[s]->value->get("/Resources")->get("/XObject");
        std::string content;
        for (int n : doc.pages[s]->contentStreams()) {
            // The bytes are copied into content before releaseStream, because b is only borrowed
            // between the two calls.
            MemBuffer* b = doc.getStream(n);
            content.append(reinterpret_cast<char*>(b->data), size_t(b->size));
            doc.releaseStream(n);
        }
        // Only XObjects named /XS and a number count as placed pages. The captured name, such as
        // /XS3, is then the key into the sheet's /XObject dictionary.
        std::regex draw("(/XS\\d+) Do");
        for (auto it = std::sregex_iterator(content.begin(), content.end(), draw); it != std::sregex_iterator(); ++it) {
            Tok* form = doc.objects.getTok(xobjects->get((*it)[1].str().c_str())->intValue);
            Placed p{s, {}, {}};
            for (int i = 0; i < 6; ++i) p.m[i] = form->get("/Matrix")->valueAt(i)->getReal();
            for (int i = 0; i < 4; ++i) p.box[i] = form->get("/BBox")->valueAt(i)->getReal();
            out.push_back(p);
        }
    }
    return out;
}

TEST_P(CorpusAssembly, FourUpShowsEveryPageInItsCell) {
    int pages = pdf.getPageCount();
    // Pairs of title and page number, taken from the source file to compare with the saved one at
    // the end.
    auto before = outlines(file, password);
    ASSERT_TRUE(pdf.nUp(u"A4", 4, 3, 1)) << errorOf(pdf);
    // Encrypted files stay encrypted.
    std::string out = scratchDir() + "/4up-" + name;
    PdfMem* doc = pdf.document();
    ASSERT_TRUE(pdf.save(wide(out).c_str(), doc->encryptNumber ? doc->security : nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(out, password));
    Pdf again;
    ASSERT_TRUE(again.open(wide(out).c_str(), &getter));
    // Rounded up, since a part-filled last sheet still counts: 5 pages give (5 + 3) / 4 = 2
    // sheets, 4 pages give 1.
    ASSERT_EQ(again.getPageCount(), (pages + 3) / 4);
    std::vector<Placed> placed = placements(*again.document());
    // Fatal, because the loop below indexes placed by source page.
    ASSERT_EQ(int(placed.size()), pages);
    // At 72 dpi one PDF point is one pixel. The value has to agree with the -r 72 given to
    // pdftoppm two lines down.
    const int dpi = 72;
    std::vector<Raster> sheets;
    for (int s = 0; s < again.getPageCount(); ++s) sheets.push_back(renderOne(out, password, s + 1, "-r 72"));
    for (int i = 0; i < pages; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const Placed& p = placed[size_t(i)];
        EXPECT_EQ(p.sheet, i / 4);
        // The page's box through its matrix, in the sheet's pixels.
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        // Each of the four corners is transformed, because under a quarter turn the box's lower
        // left corner is no longer the lower left one on the sheet. The minimum and maximum then
        // give an upright rectangle.
        for (double x : {p.box[0], p.box[2]})
            for (double y : {p.box[1], p.box[3]}) {
                double px = p.m[0] * x + p.m[2] * y + p.m[4], py = p.m[1] * x + p.m[3] * y + p.m[5];
                x0 = std::fmin(x0, px), x1 = std::fmax(x1, px), y0 = std::fmin(y0, py), y1 = std::fmax(y1, py);
            }
        const Raster& sheet = sheets[size_t(p.sheet)];
        int left = int(std::lround(x0 * dpi / 72)), right = int(std::lround(x1 * dpi / 72));
        // PDF's y grows upwards and raster rows grow downwards, so the upper edge y1 gives the top
        // row: on a sheet 842 rows high, y1 = 800 gives row 42.
        int top = sheet.height - int(std::lround(y1 * dpi / 72)), bottom = sheet.height - int(std::lround(y0 * dpi / 72));
        // Inside the frame drawn round the page.
        Raster cell = sheet.crop(left + 1, top + 1, right - left - 2, bottom - top - 2);
        // The source page is rendered at exactly the cell's pixel size, so the two can be compared
        // block by block without resampling. With edges at 20 and 300 the cell starts at column 21
        // and is 278 wide.
        Raster page = renderOne(file, password, i + 1,
                                "-scale-to-x " + std::to_string(cell.width) + " -scale-to-y " +
                                    std::to_string(cell.height));
        ASSERT_GT(cell.width, 0);
        double own = blockDifference(cell, page);
        EXPECT_LT(own, 3.5);
        // Closer to its own page than to the next one.
        if (pages > 1) {
            // The page after this one, with the last wrapping to the first: for 3 pages and i = 2
            // it is 3 % 3 + 1 = 1. A single page would be compared with itself, hence the
            // condition.
            Raster next = renderOne(file, password, (i + 1) % pages + 1,
                                    "-scale-to-x " + std::to_string(cell.width) + " -scale-to-y " +
                                        std::to_string(cell.height));
            // The ratio catches pages in the wrong cells even when the pages are mostly white and
            // the absolute limit above is easily met. It needs neighbouring pages that look
            // different: for two identical ones, own could not be below 0.6 of itself.
            EXPECT_LT(own, 0.6 * blockDifference(cell, next));
        }
        // A blank cell would not pass for a page with something on it.
        if (page.mean() < 250) EXPECT_LT(cell.mean(), 252);
    }
    // Outline items lead to the sheet that holds their page.
    auto after = outlines(out, password);
    ASSERT_EQ(after.size(), before.size());
    // Page numbers here start at 1: an item on page 5 must now lead to sheet (5 + 3) / 4 = 2. An
    // item with page 0 has to keep 0.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].second, before[i].second ? (before[i].second + 3) / 4 : 0) << before[i].first;
}

TEST_P(CorpusAssembly, StationeryUnderEveryPageAsQpdfPutsIt) {
    PageDict* first = pdf.document()->pages[0];
    // Fills in width and height, which the stationery's size and file name are made from.
    first->readMediaBox();
    // Stationery of the page's own size, so that qpdf places it unscaled.
    std::string stationery =
        scratchFile(textPages({{first->width, first->height}}), "stationery-" + std::to_string(first->width) + "x" +
                                                                   std::to_string(first->height) + ".pdf");
    ASSERT_TRUE(pdf.addStationery(wide(stationery).c_str(), 0, -1, false)) << errorOf(pdf);
    std::string out = scratchDir() + "/below-" + name;
    PdfMem* doc = pdf.document();
    ASSERT_TRUE(pdf.save(wide(out).c_str(), doc->encryptNumber ? doc->security : nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(out, password));
    std::string pw = password.empty() ? "" : " --password=" + password;
    std::string expected = scratchDir() + "/qpdf-below-" + name;
    // The empty --from together with --repeat=1 makes qpdf put the stationery's first page under
    // each page of the file.
    ToolRun run = runTool("qpdf" + pw + " '" + file + "' --underlay '" + stationery + "' --from= --repeat=1 -- '" +
                          expected + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // Both files go through the same renderer with the same settings, so a difference comes from
    // how the stationery was placed and not from how the page itself is drawn.
    std::vector<std::string> ours = renderPages(out, password, 36, true);
    std::vector<std::string> theirs = renderPages(expected, password, 36, true);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_LT(blockDifference(Raster::parse(ours[i]), Raster::parse(theirs[i]), 40), 0.1) << "page " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusAssembly, ::testing::ValuesIn(corpusFiles()), corpusTestName);

}  // namespace
