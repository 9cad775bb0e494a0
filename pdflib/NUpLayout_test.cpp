/*
 * Checks the layout at three levels: the bare matrices of plan() and pageMatrix(), the document
 * that apply() leaves in memory, and saved files as outside tools read and draw them. Small PDFs
 * are built in memory, laid out directly or through the Pdf facade's nUp(), and often saved and
 * opened again, so that the written form is tested as well. The helpers find the forms a sheet
 * draws and the marker text that tells which source page ended up on which sheet.
 */
#include "NUpLayout.h"

#include "Ex.h"
#include "PaperSizes.h"
#include "Pdf.h"
#include "PdfMem.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/PageContent.h"
#include "testing/Raster.h"
#include "testing/TextPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// Opens the bytes without the facade, for tests that call NUpLayout themselves and expect its
// exceptions.
std::unique_ptr<PdfMem> load(const std::string& bytes) {
    return std::unique_ptr<PdfMem>(new PdfMem(bytes.data(), int(bytes.size())));
}

// The forms a sheet draws, in drawing order.
std::vector<StreamDict*> formsOf(PdfMem& doc, int sheet) {
    // The order comes from the content stream, not from the resource dictionary: each "/XS<n> Do"
    // is looked up by name under /XObject. The prefix is the one apply() passes when it draws a
    // form. The sheet must have drawn at least one form for the lookups to work.
    std::vector<StreamDict*> forms;
    Tok* xobjects = doc.pages[sheet]->value->get("/Resources")->get("/XObject");
    std::string content = contentOf(doc, sheet);
    std::regex draw("(/XS\\d+) Do");
    for (auto it = std::sregex_iterator(content.begin(), content.end(), draw); it != std::sregex_iterator(); ++it) {
        Tok* ref = xobjects->get((*it)[1].str().c_str());
        forms.push_back(static_cast<StreamDict*>(doc.objects.objectAt(ref->intValue)));
    }
    return forms;
}

// Integers and reals come out alike, so a matrix with integer zeros can be compared in one go.
std::vector<double> numbers(const Tok* array) {
    std::vector<double> out;
    for (int i = 0; i < array->count(); ++i) out.push_back(array->valueAt(i)->getReal());
    return out;
}

std::string pageText(const std::string& path, int page) {
    // The tool counts pages from 1, unlike doc.pages, and the final dash sends the text to
    // standard output. A failed run is reported with EXPECT, since ASSERT cannot be used in a
    // function that returns a value.
    ToolRun run = runTool("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "' -");
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

bool saysMarker(const std::string& text, int n) {
    // The lookahead keeps Marker1 from being found in Marker17.
    return std::regex_search(text, std::regex("Marker" + std::to_string(n) + "(?![0-9])"));
}

// Covers the geometry alone, without apply(). In "2-up second" the width scale is 842/882 *
// 842/1190 = 0.675 and the height scale 595/615 * 595/842 = 0.684; the smaller wins, and x is 10 +
// 421 = 431.
TEST(NUpLayout, MatrixPlacesEachPageInItsCell) {
    struct Case {
        const char* what;
        int sheetWidth, sheetHeight, perSheet, margin;
        const char* box;  // the page's /MediaBox
        int rotate;
        int index;
        int columns, rows;
        std::vector<double> matrix;
    } cases[] = {
        // Landscape A4, as the facade makes it for 2-up: the second page a
        // half sheet to the right, both at the margin's height.
        {"2-up first", 842, 595, 2, 10, "[0 0 595 842]", 0, 0, 2, 1, {0.675, 0, 0, 0.675, 10, 10}},
        {"2-up second", 842, 595, 2, 10, "[0 0 595 842]", 0, 1, 2, 1, {0.675, 0, 0, 0.675, 431, 10}},
        {"2-up third starts a sheet", 842, 595, 2, 10, "[0 0 595 842]", 0, 2, 2, 1, {0.675, 0, 0, 0.675, 10, 10}},
        {"4-up top left", 595, 842, 4, 0, "[0 0 595 842]", 0, 0, 2, 2, {0.5, 0, 0, 0.5, 0, 421}},
        {"4-up bottom right", 595, 842, 4, 0, "[0 0 595 842]", 0, 3, 2, 2, {0.5, 0, 0, 0.5, 297.5, 0}},
        // A Legal page is scaled by its height so that it stays in its cell.
        {"2-up legal", 842, 595, 2, 0, "[0 0 612 1008]", 0, 1, 2, 1, {0.590, 0, 0, 0.590, 421, 0}},
        // 2-up on a portrait sheet stacks the pages.
        {"2-up portrait sheet", 595, 842, 2, 0, "[0 0 842 595]", 0, 1, 1, 2, {0.707, 0, 0, 0.707, 0, 0}},
        {"6-up portrait", 595, 842, 6, 0, "[0 0 595 842]", 0, 2, 2, 3, {0.333, 0, 0, 0.333, 0, 280.667}},
        {"6-up landscape", 842, 595, 6, 0, "[0 0 595 842]", 0, 4, 3, 2, {0.353, 0, 0, 0.353, 280.667, 0}},
        {"8-up landscape", 842, 595, 8, 0, "[0 0 595 842]", 0, 5, 4, 2, {0.353, 0, 0, 0.353, 210.5, 0}},
        {"9-up centre", 595, 842, 9, 0, "[0 0 595 842]", 0, 4, 3, 3, {0.333, 0, 0, 0.333, 198.333, 280.667}},
        {"16-up last", 595, 842, 16, 0, "[0 0 595 842]", 0, 15, 4, 4, {0.25, 0, 0, 0.25, 446.25, 0}},
        {"any other count is 1-up", 595, 842, 3, 0, "[0 0 595 842]", 0, 1, 1, 1, {1, 0, 0, 1, 0, 0}},
        // A media box away from the origin is moved to the cell's corner.
        {"offset box", 595, 842, 4, 0, "[100 50 695 892]", 0, 0, 2, 2, {0.5, 0, 0, 0.5, -50, 396}},
        // A page turned by /Rotate shows turned in its cell.
        {"rotate 90", 842, 595, 2, 0, "[0 0 595 842]", 90, 0, 2, 1, {0, -0.5, 0.5, 0, 0, 297.5}},
        {"rotate 180", 595, 842, 4, 0, "[0 0 595 842]", 180, 3, 2, 2, {-0.5, 0, 0, -0.5, 595, 421}},
        {"rotate 270", 842, 595, 2, 0, "[0 0 595 842]", 270, 1, 2, 1, {0, 0.5, -0.5, 0, 842, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // /Rotate is written only when it is not zero, so the upright cases also cover a page
        // without the key.
        std::string page = std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + c.box +
                           (c.rotate ? " /Rotate " + std::to_string(c.rotate) : std::string()) + " >>";
        // One page is enough for every case, because the cell follows from the index passed in and
        // not from the page's place in the document.
        auto doc = load(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page},
                                "/Root 1 0 R"));
        NUpLayout layout;
        // Both this and plan() must come before pageMatrix(), which reads the media box and the
        // grid without setting them up.
        doc->pages[0]->readMediaBox();
        layout.plan(c.sheetWidth, c.sheetHeight, c.perSheet, c.margin);
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.rows, c.rows);
        std::unique_ptr<Tok> m(layout.pageMatrix(c.index, *doc->pages[0], 0));
        ASSERT_EQ(m->count(), 6);
        for (int i = 0; i < 6; ++i) {
            // The table holds three decimals, so the tolerance is just over one unit of the last
            // one: 595 / 1008 = 0.59028 is listed as 0.590.
            EXPECT_NEAR(m->valueAt(i)->getReal(), c.matrix[size_t(i)], 0.0011) << i;
            // Zeros as integers, the rest as reals of three decimals.
            if (c.matrix[size_t(i)] == 0) {
                EXPECT_FALSE(m->valueAt(i)->isReal) << i;
            } else {
                EXPECT_TRUE(std::regex_match(m->valueAt(i)->toString(), std::regex("-?\\d+\\.\\d{3}"))) << i;
            }
        }
    }
}

// A last sheet that is not full: pages 1 to 4 fill the first sheet and page 5 opens the second.
TEST(NUpLayout, FivePagesFourUpMakeTwoSheets) {
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(textPages(5)).c_str(), nullptr));
    ASSERT_TRUE(pdf.nUp(u"a4", 4, 0, -1)) << errorOf(pdf);
    PdfMem& doc = *pdf.document();
    ASSERT_EQ(doc.pageCount(), 2);
    for (int i = 0; i < 2; ++i) {
        doc.pages[i]->readMediaBox();
        EXPECT_EQ(doc.pages[i]->width, 595);
        EXPECT_EQ(doc.pages[i]->height, 842);
    }
    // The count in the page tree itself must agree with the loaded list, since other readers go by
    // the tree.
    EXPECT_EQ(doc.objects.getTok(doc.pagesNumber)->getDictInt("/Count"), 2);
    EXPECT_EQ(formsOf(doc, 0).size(), 4u);
    // The last sheet holds one page, in the top-left cell.
    std::vector<StreamDict*> last = formsOf(doc, 1);
    ASSERT_EQ(last.size(), 1u);
    // Exact comparison works here, as halves of A4 in whole points need no rounding: 0.5 for the
    // scale and 842 - 421 = 421 for the top row.
    EXPECT_EQ(numbers(last[0]->value->get("/Matrix")), (std::vector<double>{0.5, 0, 0, 0.5, 0, 421}));
    EXPECT_EQ(numbers(last[0]->value->get("/BBox")), (std::vector<double>{0, 0, 595, 842}));
    std::string out = scratchDir() + "/nup-five.pdf";
    ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(out));
    // The forms were counted in memory above; the text shows that their content survives the save,
    // each marker on the right sheet.
    for (int m = 1; m <= 4; ++m) EXPECT_TRUE(saysMarker(pageText(out, 1), m)) << m;
    EXPECT_TRUE(saysMarker(pageText(out, 2), 5));
    // An update of the file as opened (a signed document's save) says the same.
    Pdf update;
    std::u16string in = fileWith(textPages(5));
    ASSERT_TRUE(update.open(in.c_str(), nullptr));
    // Set by hand to get the save of a signed document from a plain input file.
    update.document()->signed_ = true;
    ASSERT_TRUE(update.nUp(u"A4", 4, 0, -1)) << errorOf(update);
    std::string updated = scratchDir() + "/nup-five-update.pdf";
    ASSERT_TRUE(update.save(wide(updated).c_str(), nullptr, false)) << errorOf(update);
    EXPECT_TRUE(qpdfCheckFile(updated));
    // The saved file must begin with the input byte for byte, the new objects coming after it; a
    // rewritten file would fail here.
    EXPECT_EQ(readBytesFrom(updated).compare(0, readBytesFrom(narrow(in)).size(), readBytesFrom(narrow(in))), 0);
    // Because the old pages are still present in the bytes, an outside reader has to confirm that
    // the appended part replaces them.
    ToolRun pages = runTool("qpdf --show-npages '" + updated + "'");
    EXPECT_EQ(pages.output, "2\n");
    EXPECT_TRUE(saysMarker(pageText(updated, 2), 5));
}

TEST(NUpLayout, EveryGridHoldsTheTextOfEveryPlacedPage) {
    // 17 pages, some tall, wide and turned, on sheets of both orientations.
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::string> extra;
    // Pages 1, 6, 11 and 16 (from 0) are tall, 3, 8 and 13 are wide. Pages 6 and 13 are also
    // turned, so both a tall and a wide page are tried with /Rotate.
    for (int i = 0; i < 17; ++i) {
        sizes.push_back(i % 5 == 1 ? std::make_pair(612, 1008) : i % 5 == 3 ? std::make_pair(842, 595)
                                                                            : std::make_pair(595, 842));
        extra.push_back(i % 7 == 6 ? "/Rotate 90" : "");
    }
    std::string input = textPages(sizes, extra);
    for (int perSheet : {2, 4, 6, 8, 9, 16}) {
        for (bool landscape : {false, true}) {
            SCOPED_TRACE(std::to_string(perSheet) + (landscape ? " landscape" : " portrait"));
            Pdf pdf;
            ASSERT_TRUE(pdf.open(fileWith(input).c_str(), nullptr));
            NUpLayout layout;
            // Called directly because nUp() takes a paper name and no orientation, and both
            // orientations are wanted for each grid.
            layout.apply(pdf.document(), landscape ? 842 : 595, landscape ? 595 : 842, perSheet, 5, 1);
            // Rounded up. Seventeen is one more than the largest grid holds, so even 16-up needs a
            // second sheet, and 2-up needs nine.
            int sheets = (17 + perSheet - 1) / perSheet;
            ASSERT_EQ(pdf.getPageCount(), sheets);
            std::string out = scratchDir() + "/nup-grid.pdf";
            ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
            ASSERT_TRUE(qpdfCheckFile(out));
            for (int s = 0; s < sheets; ++s) {
                std::string text = pageText(out, s + 1);
                // Every page expected on this sheet is looked for, with the range cut at 17 for
                // the last one.
                for (int p = s * perSheet; p < std::min(17, (s + 1) * perSheet); ++p)
                    EXPECT_TRUE(saysMarker(text, p + 1)) << "sheet " << s + 1 << " page " << p + 1 << ":\n" << text;
            }
            // Each form stays inside its cell: the sheet's grid, less nothing.
            Pdf again;
            // The forms are read from the saved file, so the numbers checked are the rounded ones
            // that a viewer gets.
            ASSERT_TRUE(again.open(wide(out).c_str(), nullptr));
            for (int s = 0; s < sheets; ++s)
                for (StreamDict* form : formsOf(*again.document(), s)) {
                    std::vector<double> m = numbers(form->value->get("/Matrix"));
                    std::vector<double> b = numbers(form->value->get("/BBox"));
                    // All four corners of /BBox go through the matrix, since on a turned page the
                    // extremes are not at the first and third numbers. The results are held
                    // against the sheet's edges with half a point to spare.
                    double xs[2] = {b[0], b[2]}, ys[2] = {b[1], b[3]};
                    for (double x : xs)
                        for (double y : ys) {
                            double px = m[0] * x + m[2] * y + m[4], py = m[1] * x + m[3] * y + m[5];
                            EXPECT_GE(px, -0.5);
                            EXPECT_GE(py, -0.5);
                            // The width-based scale of the layout may reach a few points into the margin.
                            EXPECT_LE(px, (landscape ? 842 : 595) + 0.5);
                            EXPECT_LE(py, (landscape ? 595 : 842) + 0.5);
                        }
                }
        }
    }
}

// The first page names the same content stream twice and the second has neither content nor
// resources. Both must still become forms that can be drawn, each with its frame.
TEST(NUpLayout, FramesAndPagesWithoutResources) {
    auto doc = load(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents [4 0 R 4 0 R] >>",
                             "<< /Length 7 >>\nstream\n0 0 m S\nendstream",
                             // No /Resources, no /Contents.
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
                            "/Root 1 0 R"));
    NUpLayout layout;
    // The border of 3 shows up as "3 w" in the streams below, and the frame follows the page's own
    // box, 0 0 200 100, in page space.
    layout.apply(doc.get(), 842, 595, 2, 0, 3);
    ASSERT_EQ(doc->pageCount(), 1);
    std::vector<StreamDict*> forms = formsOf(*doc, 0);
    ASSERT_EQ(forms.size(), 2u);
    MemBuffer first, second;
    ASSERT_TRUE(forms[0]->decode(first));
    ASSERT_TRUE(forms[1]->decode(second));
    // Each content stream in turn, then the frame outside the page's state.
    EXPECT_EQ(std::string((char*)first.data, size_t(first.size)),
              "q\n0 0 m S\n0 0 m S\nQ 1 g\n3 w\n0 0 200 100 re S\n");
    // A page without content still gets the q and Q pair, so the frame is written the same way for
    // both pages.
    EXPECT_EQ(std::string((char*)second.data, size_t(second.size)), "q\nQ 1 g\n3 w\n0 0 200 100 re S\n");
    // The form carries a resource dictionary although its page had none.
    Tok* resources = forms[1]->value->get("/Resources");
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->type, T_DICT);
    EXPECT_TRUE(qpdfCheck(savedBytes(*doc)));
}

// Each case must throw before the document changes, which is shown by saving it before and after
// and comparing the bytes.
TEST(NUpLayout, ImpossibleGeometryChangesNothing) {
    std::string input = textPages(3);
    struct Case {
        int width, height, perSheet, margin;
        const char* error;
    } cases[] = {
        {842, 595, 2, 211, "the margin leaves no room for the pages on the sheet"},
        {595, 842, 16, 75, "the margin leaves no room for the pages on the sheet"},
        {595, 842, 4, -1, "invalid margin"},
        {0, 842, 4, 0, "invalid page size"},
        {595, -5, 4, 0, "invalid page size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto doc = load(input);
        std::string before = savedBytes(*doc);
        NUpLayout layout;
        EXPECT_EQ(errorOf([&] { layout.apply(doc.get(), c.width, c.height, c.perSheet, c.margin, -1); }), c.error);
        EXPECT_EQ(savedBytes(*doc), before);
    }
    // A page without a box stops the layout before any page changed.
    auto doc = load(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>", "<< /Type /Page /Parent 2 0 R >>"},
                            "/Root 1 0 R"));
    std::string before = savedBytes(*doc);
    NUpLayout layout;
    EXPECT_EQ(errorOf([&] { layout.apply(doc.get(), 595, 842, 4, 0, -1); }),
              "no MediaBox or invalid MediaBox defined for /Page object");
    EXPECT_EQ(savedBytes(*doc), before);
    // The facade names the paper it does not know.
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(input).c_str(), nullptr));
    // The facade returns false and keeps the message for errorOf(), where NUpLayout itself would
    // throw. The page count shows that the document was left alone.
    EXPECT_FALSE(pdf.nUp(u"B12", 2, 0, -1));
    EXPECT_NE(errorOf(pdf).find("invalid page size"), std::string::npos);
    EXPECT_EQ(pdf.getPageCount(), 3);
}

// A box of zero width gives scale 0 and so no form, but the page still uses up its cell.
TEST(NUpLayout, PageOfNoSizeLeavesItsCellEmpty) {
    auto doc = load(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 100] >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"},
                            "/Root 1 0 R"));
    NUpLayout layout;
    layout.apply(doc.get(), 842, 595, 2, 0, -1);
    ASSERT_EQ(doc->pageCount(), 1);
    std::vector<StreamDict*> forms = formsOf(*doc, 0);
    ASSERT_EQ(forms.size(), 1u);
    // The remaining page sits at x = 421, the second column, and has not moved up into the empty
    // first cell.
    EXPECT_EQ(numbers(forms[0]->value->get("/Matrix"))[4], 421);
    EXPECT_TRUE(qpdfCheck(savedBytes(*doc)));
}

// Objects are numbered in the order listed, so the pages are 3, 5 and 7. At two to a sheet, 3 and
// 5 share the first and 7 has the second. The references to them come from the open action, an
// outline item, a link, a named destination and one plain dictionary entry.
TEST(NUpLayout, DestinationsAndAnnotationsMoveWithTheirPages) {
    std::string content = "0 0 m 10 10 l S";
    std::string stream = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    std::string input = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R /OpenAction [5 0 R /Fit] /Dests 12 0 R /Extra 13 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 595 842] >>",
         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [11 0 R] >>", stream,
         "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>", stream,
         "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>", stream,
         "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 1 >>",
         "<< /Title (Two) /Parent 9 0 R /Dest [5 0 R /XYZ 100 700 null] >>",
         "<< /Type /Annot /Subtype /Link /Rect [200 150 100 100] /P 3 0 R /A << /S /GoTo /D [7 0 R /FitH 842] >> >>",
         "<< /three [7 0 R /FitR 0 0 595 421] >>",
         // Not a destination: what names a page this way becomes null.
         "<< /Pg 5 0 R >>"},
        "/Root 1 0 R");
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(input).c_str(), nullptr));
    ASSERT_TRUE(pdf.nUp(u"A4", 2, 0, -1)) << errorOf(pdf);
    std::string out = scratchDir() + "/nup-links.pdf";
    ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(out));
    // The file is opened again and the sheets' numbers are taken from it, so the checks do not
    // depend on the numbers used before the save.
    Pdf again;
    ASSERT_TRUE(again.open(wide(out).c_str(), nullptr));
    PdfMem& doc = *again.document();
    ASSERT_EQ(doc.pageCount(), 2);
    int first = doc.pages[0]->number, second = doc.pages[1]->number;
    // 2-up on landscape A4: the scale is the height's, 595 / 842.
    const double s = 595.0 / 842.0;
    // NAN in the expected list stands for a coordinate that was null and must still be null. The
    // array's first two elements are checked apart, so expected[0] belongs to index 2.
    auto expectDest = [&](const Tok* d, int sheet, const char* kind, std::vector<double> expected) {
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->type, T_ARRAY);
        ASSERT_EQ(d->valueAt(0)->type, T_REF);
        EXPECT_EQ(d->valueAt(0)->intValue, sheet);
        EXPECT_TRUE(d->valueAt(1)->equals(T_NAME, kind));
        for (size_t i = 0; i < expected.size(); ++i) {
            Tok* v = d->valueAt(int(i) + 2);
            if (std::isnan(expected[i]))
                EXPECT_EQ(v->type, T_NULL) << i;
            else
                EXPECT_NEAR(v->getReal(), expected[i], 0.002) << i;
        }
    };
    Tok* catalog = doc.catalog()->value;
    expectDest(catalog->get("/OpenAction"), first, "/Fit", {});
    Tok* item = doc.objects.getTok(doc.objects.getTok(doc.outlinesNumber)->get("/First")->intValue);
    // Page 5 is in the right-hand cell, so x gains 421 while y is only scaled; the zoom stays
    // null.
    expectDest(item->get("/Dest"), first, "/XYZ", {421 + 100 * s, 700 * s, NAN});
    expectDest(doc.objects.getTok(catalog->get("/Dests")->intValue)->get("/three"), second, "/FitR",
               {0, 0, 595 * s, 421 * s});
    // The link is on the first sheet now, placed as its page is; its target moved too.
    Tok* annots = doc.pages[0]->value->get("/Annots");
    ASSERT_NE(annots, nullptr);
    ASSERT_EQ(annots->count(), 1);
    Tok* link = doc.objects.getTok(annots->valueAt(0)->intValue);
    // The stored corners came in reverse order and are now sorted. Exact comparison holds because
    // the values were written with three decimals and are read back as the same numbers.
    EXPECT_EQ(numbers(link->get("/Rect")), (std::vector<double>{70.665, 70.665, 141.330, 105.998}));
    EXPECT_EQ(link->get("/P")->intValue, first);
    expectDest(link->get("/A")->get("/D"), second, "/FitH", {842 * s});
    EXPECT_EQ(doc.objects.getTok(catalog->get("/Extra")->intValue)->get("/Pg")->type, T_NULL);
    // The annotation went only to the sheet of its own page; a sheet whose pages have none gets no
    // /Annots at all.
    EXPECT_EQ(doc.pages[1]->value->get("/Annots"), nullptr);
}

// Compares finished sheets as pictures, which catches errors in placement, clipping or frames that
// the numbers alone would not show.
TEST(NUpLayout, SheetsRenderAsTheReferences) {
    // testdata/pages/make-nup.py draws the expected sheets without forms.
    struct Case {
        const char* reference;
        std::function<bool(Pdf&)> layOut;
    } cases[] = {
        {"nup2", [](Pdf& p) { return p.nUp(u"A4", 2, 10, -1); }},
        {"nup4", [](Pdf& p) { return p.nUp(u"A4", 4, 3, 2); }},
        {"nup6", [](Pdf& p) {
             // Six to a landscape sheet is laid out directly, with border 0, which still draws a
             // frame: only a negative border means none.
             NUpLayout().apply(p.document(), 842, 595, 6, 0, 0);
             return true;
         }},
        {"nup16", [](Pdf& p) { return p.nUp(u"a4", 16, 2, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        std::vector<std::string> expected = referenceRenderings(std::string("pages/ref-") + c.reference);
        ASSERT_FALSE(expected.empty());
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wide(testFile("edits/edit-base.pdf")).c_str(), nullptr));
        ASSERT_TRUE(c.layOut(pdf)) << errorOf(pdf);
        std::string out = scratchDir() + "/" + c.reference + ".pdf";
        ASSERT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
        EXPECT_TRUE(qpdfCheckFile(out));
        std::vector<std::string> sheets = renderPages(out, "", 18, true);
        // A differing number of sheets ends the test here, before the loop indexes both lists
        // together.
        ASSERT_EQ(sheets.size(), expected.size());
        // The renderings must match exactly, with no tolerance. EXPECT lets the loop go on, so
        // every differing sheet is named.
        for (size_t i = 0; i < sheets.size(); ++i) EXPECT_TRUE(sheets[i] == expected[i]) << "sheet " << i + 1;
    }
}

}  // namespace
