/*
 * Builds small PDF files in memory, loads them, applies one or more edits and checks the result
 * twice: in the object table, and in the saved file. Saves go through two helpers, one writing the
 * document anew and one appending an update to the bytes it was loaded from. The saved bytes are
 * then loaded again or handed to qpdf and poppler's pdfdetach, so those tools must be installed.
 * The tests share no document; where a save or a comparison uses one up, a new one is loaded.
 */
#include "PdfMem.h"

#include "Ex.h"
#include "Md5.h"
#include "PdfString.h"
#include "PdfWriter.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/PageContent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace qm::pdf;

namespace {

// The document reads from the caller's bytes only while it loads, so a temporary works as
// argument: load(simpleDoc(1)) keeps the string alive until the constructor is done.
std::unique_ptr<PdfMem> load(const std::string& bytes) {
    return std::unique_ptr<PdfMem>(new PdfMem(bytes.data(), int(bytes.size())));
}

// Goes by the size and not by a terminator, so zero bytes in the buffer are kept.
std::string text(const MemBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data), size_t(b.size)); }

// A failed write is recorded by EXPECT_TRUE but does not stop the test; the caller then gets
// whatever was written. The save may renumber the document's objects, so numbers read before it
// should not be used afterwards.
std::string fullSave(PdfMem& doc) {
    MemBuffer out;
    PdfWriter w(&doc, &out);
    EXPECT_TRUE(w.write(&out, nullptr, false));
    return text(out);
}

// `original` must be the very bytes the document was loaded from: the update is appended to them,
// and its offsets count from the start of the whole file.
std::string incrementalSave(PdfMem& doc, const std::string& original) {
    MemBuffer out;
    out.writeBytes(original.data(), int(original.size()));
    // Edits such as deletePage clear this flag, so it is set by hand before the writer is asked
    // for an update.
    doc.numberingClean = true;
    PdfWriter w(&doc, &out);
    EXPECT_TRUE(w.write(&out, nullptr, true));
    return text(out);
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and get the document as
// their argument. An edit that does not throw yields "no error", which no expected message
// matches.
std::string errorOf(void (*edit)(PdfMem&), PdfMem& doc) {
    try {
        edit(doc);
    } catch (const Ex& e) {
        return e.text();
    }
    return "no error";
}

MemBuffer bytesOf(const std::string& s) { return MemBuffer(s.data(), int(s.size())); }

TEST(PdfMemEdits, DeletingAPageKeepsTheTreeRight) {
    std::string original = simpleDoc(3);
    auto doc = load(original);
    // Noted before the deletion, because afterwards the page that leads to this number is gone.
    int content = doc->pages[1]->value->get("/Contents")->intValue;
    doc->deletePage(1);
    ASSERT_EQ(doc->pages.count, 2);
    EXPECT_EQ(doc->objects.getTok(doc->pagesNumber)->getDictInt("/Count"), 2);
    EXPECT_EQ(doc->objects.getTok(doc->pagesNumber)->get("/Kids")->count(), 2);
    EXPECT_NE(doc->objects.objectAt(content), nullptr);  // until a full save
    EXPECT_FALSE(doc->numberingClean);
    std::string update = incrementalSave(*doc, original);
    EXPECT_TRUE(qpdfCheck(update));
    auto updated = load(update);
    EXPECT_EQ(updated->pages.count, 2);
    // The former third page has moved up to index 1.
    EXPECT_EQ(contentOf(*updated, 1), "BT /F1 12 Tf 20 100 Td (page 3) Tj ET");
    // Loaded afresh, so that the full save is tested on a document that has not been through an
    // incremental one.
    doc = load(original);
    doc->deletePage(1);
    std::string full = fullSave(*doc);
    EXPECT_TRUE(qpdfCheck(full));
    // The content object was still in the table after the edit; a full save leaves it out because
    // nothing refers to it any more.
    EXPECT_EQ(full.find("(page 2)"), std::string::npos);
    // Two pages are left, so index 2 is just past the end.
    EXPECT_THROW(doc->deletePage(2), Ex);
}

TEST(PdfMemEdits, DeletingUnderNestedNodesAndFromOutlines) {
    // Root 2 -> node 3 -> pages 4, 5; page 6 under the root; an outline item
    // and a link point at page 5.
    std::string original = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 100 100] >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 3 0 R /Annots [10 0 R] >>", "<< /Type /Page /Parent 3 0 R >>",
         "<< /Type /Page /Parent 2 0 R >>", "",
         "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>",
         "<< /Title (To five) /Parent 8 0 R /Dest [5 0 R /XYZ 0 100 0] >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [5 0 R /Fit] >>"},
        "/Root 1 0 R");
    auto doc = load(original);
    // 5 is the object number; the page's index is 1.
    doc->deletePages({5});
    ASSERT_EQ(doc->pages.count, 2);
    // Each node above the page goes down once: node 3 from 2 to 1, the root from 3 to 2.
    EXPECT_EQ(doc->objects.getTok(3)->getDictInt("/Count"), 1);
    EXPECT_EQ(doc->objects.getTok(2)->getDictInt("/Count"), 2);
    Tok* dest = doc->objects.getTok(9)->get("/Dest");
    ASSERT_EQ(dest->count(), 5);  // not shortened: the page's place is null
    EXPECT_EQ(dest->at(0)->type, T_NULL);
    EXPECT_EQ(doc->objects.getTok(10)->get("/Dest")->at(0)->type, T_NULL);
    std::string update = incrementalSave(*doc, original);
    EXPECT_TRUE(qpdfCheck(update));
    // qpdf counts the pages of the updated file on its own, which fails if the tree and the
    // appended objects disagree.
    ToolRun pages = runTool("qpdf --show-npages '" + scratchFile(update) + "'");
    EXPECT_EQ(pages.output, "2\n");
    EXPECT_TRUE(qpdfCheck(fullSave(*doc)));
}

TEST(PdfMemEdits, PageContentGoesFirstOrLast) {
    for (bool append : {true, false}) {
        auto doc = load(simpleDoc(1));
        PdfObject* page = doc->pages[0];
        doc->addPageContent(page, append, bytesOf("0 0 1 rg 0 0 50 50 re f"));
        Tok* contents = page->value->get("/Contents");
        // simpleDoc gives the page a single reference, which the edit has to turn into an array
        // before it can hold two.
        ASSERT_EQ(contents->type, T_ARRAY);
        ASSERT_EQ(contents->count(), 2);
        std::vector<std::string> pieces = contentPieces(*doc, 0);
        EXPECT_EQ(pieces[append ? 1 : 0], "0 0 1 rg 0 0 50 50 re f");
        EXPECT_EQ(pieces[append ? 0 : 1], "BT /F1 12 Tf 20 100 Td (page 1) Tj ET");
        int added = contents->at(append ? 1 : 0)->intValue;
        EXPECT_TRUE(doc->objects.objectAt(added)->modified);
        // Searches for the array's own token, not for an equal one: the lists must hold the same
        // token, or a later deletion would miss it.
        EXPECT_GE(doc->objects.objectAt(added)->incomingRefs->indexOf(contents->at(append ? 1 : 0)), 0);
        std::string saved = fullSave(*doc);
        EXPECT_TRUE(qpdfCheck(saved));
        // Compares the order of the pieces after saving and loading again, so the new stream must
        // keep its place in the file too.
        EXPECT_EQ(contentPieces(*load(saved), 0), pieces);
    }
    // /Contents as an array object: that object takes the new stream.
    auto doc = load(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>", "[5 0 R]",
                             "<< /Length 3 >>\nstream\n0 g\nendstream"},
                            "/Root 1 0 R"));
    doc->addPageContent(doc->pages[0], true, bytesOf("1 g"));
    EXPECT_EQ(doc->objects.getTok(4)->count(), 2);
    // Object 4 is the array, so it is the one an update has to write again.
    EXPECT_TRUE(doc->objects.objectAt(4)->modified);
    EXPECT_TRUE(qpdfCheck(fullSave(*doc)));
    struct Case {
        // One page has no /Contents at all, the other a number where a reference or an array
        // belongs.
        const char* contents;
        const char* message;
    } cases[] = {{"", "no contents object for page"}, {"/Contents 7", "unexpected /Contents object in page"}};
    for (const Case& c : cases) {
        auto bad = load(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 std::string("<< /Type /Page /Parent 2 0 R ") + c.contents + " >>"},
                                "/Root 1 0 R"));
        try {
            bad->addPageContent(bad->pages[0], true, bytesOf("x"));
            // Reached only if the edit did not throw; the case is then named in the failure.
            ADD_FAILURE() << c.contents;
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), c.message);
        }
    }
}

TEST(PdfMemEdits, XObjectResourcesAreNamedInTurn) {
    // The page holds /XS0 and /XS1 already, in a /Resources object of its own.
    auto doc = load(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R /Resources 4 0 R >>",
                             "<< /XObject << /XS0 6 0 R /XS1 6 0 R >> >>",
                             "<< /Length 0 >>\nstream\n\nendstream",
                             "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 9 >>\nstream\n0 0 m S Q\nendstream"},
                            "/Root 1 0 R"));
    PdfObject* page = doc->pages[0];
    std::string name;
    // A null prefix means "XS". The numbers 0 and 1 are taken, so the search ends at 2.
    doc->addXObjectResource(6, page, nullptr, &name);
    EXPECT_EQ(name, "/XS2");
    EXPECT_TRUE(doc->objects.objectAt(4)->modified);
    // The changed dictionary belongs to object 4, which the page merely refers to. Marking the
    // page as well would put an unchanged object into an update.
    EXPECT_FALSE(page->modified);
    Tok* entry = doc->objects.getTok(4)->get("/XObject")->get("/XS2");
    ASSERT_EQ(entry->type, T_REF);
    EXPECT_GE(doc->objects.objectAt(6)->incomingRefs->indexOf(entry), 0);
    // Without a place to store a name the prefix is used as it is: /Fm, with no digit added.
    doc->addXObjectResource(6, page, "Fm", nullptr);
    EXPECT_NE(doc->objects.getTok(4)->get("/XObject")->get("/Fm"), nullptr);
    doc->drawXObjectOnPage(6, page, true, "Im");
    // No name starting with /Im exists yet, so numbering starts at 0. The drawing operator is a
    // stream of its own after the page's content.
    EXPECT_EQ(contentPieces(*doc, 0).back(), "/Im0 Do\n");
    EXPECT_TRUE(qpdfCheck(fullSave(*doc)));
    // Without /Resources both dictionaries are made in the page.
    auto plain = load(simpleDoc(1));
    // The edit enters a number without looking at what the object is, so object 4 serves here
    // although the test is only about naming.
    plain->addXObjectResource(4, plain->pages[0], "X", &name);
    EXPECT_EQ(name, "/X0");
    EXPECT_EQ(plain->pages[0]->value->get("/Resources")->get("/XObject")->get("/X0")->intValue, 4);
    EXPECT_TRUE(plain->pages[0]->modified);
}

TEST(PdfMemEdits, LinksAndTheirErrors) {
    auto doc = load(simpleDoc(2));
    int before = doc->objects.count;
    // Fractions show that the rectangle is cut to integers, and the accented letter shows that the
    // address survives as a text string.
    doc->addUriLink(0, 10.7, 20.2, 100.9, 50.5, u"https://example.org/caf\u00e9");
    doc->addGoToLink(1, 1, 2, 3, 4, 0, 12.5, 700);
    // Two links, each made of an annotation and an action.
    EXPECT_EQ(doc->objects.count, before + 4);
    Tok* annots = doc->pages[0]->value->get("/Annots");
    ASSERT_EQ(annots->count(), 1);
    Tok* link = doc->objects.getTok(annots->at(0)->intValue);
    EXPECT_TRUE(link->get("/Subtype")->equals(T_NAME, "/Link"));
    Tok* rect = link->get("/Rect");
    EXPECT_EQ(rect->at(0)->intValue, 10);
    EXPECT_EQ(rect->at(1)->intValue, 20);
    EXPECT_EQ(rect->at(2)->intValue, 100);
    EXPECT_EQ(rect->at(3)->intValue, 50);
    Tok* uri = doc->objects.getTok(link->get("/A")->intValue);
    EXPECT_TRUE(uri->get("/S")->equals(T_NAME, "/URI"));
    EXPECT_EQ(pdfStringToWide(uri->get("/URI")->text, uri->get("/URI")->length), u"https://example.org/caf\u00e9");
    // From the second page's /Annots to the annotation, from there through /A to the action.
    Tok* go = doc->objects.getTok(doc->objects.getTok(doc->pages[1]->value->get("/Annots")->at(0)->intValue)->get("/A")->intValue);
    Tok* d = go->get("/D");
    // The call gave index 0; the file holds the page's object number.
    EXPECT_EQ(d->at(0)->intValue, doc->pages[0]->number);
    EXPECT_TRUE(d->at(1)->equals(T_NAME, "/XYZ"));
    EXPECT_EQ(d->at(2)->toString(), "12.500");
    EXPECT_EQ(d->at(3)->toString(), "700.000");
    std::string saved = fullSave(*doc);
    EXPECT_TRUE(qpdfCheck(saved));
    // Range-checked before anything is made.
    int count = doc->objects.count;
    struct Case {
        void (*edit)(PdfMem&);
        const char* message;
    } cases[] = {
        {[](PdfMem& m) { m.addUriLink(2, 0, 0, 1, 1, u"x"); }, "invalid pagenum"},
        {[](PdfMem& m) { m.addUriLink(-1, 0, 0, 1, 1, u"x"); }, "invalid pagenum"},
        {[](PdfMem& m) { m.addGoToLink(0, 0, 0, 1, 1, 2, 0, 0); }, "invalid pagenum"},
        {[](PdfMem& m) { m.addGoToLink(5, 0, 0, 1, 1, 0, 0, 0); }, "invalid pagenum"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.edit, *doc), c.message);
    EXPECT_EQ(doc->objects.count, count);
}

TEST(PdfMemEdits, AttachedFilesAreKeyedInTurnAndReadBack) {
    auto doc = load(simpleDoc(1));
    // The second file is long and uniform, so its compressed size cannot be mistaken for the 5000
    // expected below.
    const std::string first = "first attachment\n", second(5000, 'z');
    doc->embedFile(first.data(), int(first.size()), u"one.txt", u"The first", 1136320200, 1136320300);
    doc->embedFile(second.data(), int(second.size()), u"tw\u00f6.bin", nullptr, 1136320200, 1136320300);
    Tok* cat = doc->objects.getTok(doc->rootNumber);
    EXPECT_TRUE(cat->get("/PageMode")->equals(T_NAME, "/UseAttachments"));
    // Follows the chain catalog, /Names object, /EmbeddedFiles node, /Names array.
    Tok* names = doc->objects.getTok(doc->objects.getTok(cat->get("/Names")->intValue)->get("/EmbeddedFiles")->intValue)->get("/Names");
    // Two files give two pairs, with keys at 0 and 2 and file specifications at 1 and 3.
    ASSERT_EQ(names->count(), 4);
    // This key was written by the first call and set again by the second, which renumbers the keys
    // it finds.
    EXPECT_TRUE(names->at(0)->equals(T_STRING, "(0000000)"));
    EXPECT_TRUE(names->at(2)->equals(T_STRING, "(0000001)"));
    Tok* spec = doc->objects.getTok(names->at(3)->intValue);
    EXPECT_TRUE(spec->get("/Type")->equals(T_NAME, "/Filespec"));
    EXPECT_EQ(pdfStringToWide(spec->get("/F")->text, spec->get("/F")->length), u"tw\u00f6.bin");
    Tok* stream = doc->objects.getTok(spec->get("/EF")->get("/F")->intValue);
    EXPECT_EQ(stream->getDictInt("/DL"), 5000);
    Tok* params = stream->get("/Params");
    EXPECT_EQ(params->getDictInt("/Size"), 5000);
    unsigned char digest[16];
    // Computed from the original bytes, since the checksum describes the file before compression.
    md5Digest(reinterpret_cast<const unsigned char*>(second.data()), second.size(), digest);
    EXPECT_EQ(params->get("/CheckSum")->toString(), toHexString(digest, 16));
    // Checks only the start: the opening parenthesis, the "D:" mark and the first digit of the
    // year.
    EXPECT_EQ(params->get("/ModDate")->toString().substr(0, 4), "(D:2");
    // poppler's pdfdetach finds both and gives the bytes back.
    std::string path = scratchFile(fullSave(*doc), "attached.pdf");
    EXPECT_TRUE(qpdfCheckFile(path));
    ToolRun list = runTool("pdfdetach -list '" + path + "'");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("2 embedded files"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("one.txt"), std::string::npos) << list.output;
    std::string extracted = scratchDir() + "/extracted-one.txt";
    // pdfdetach counts from 1, so this is the first file attached.
    ToolRun save = runTool("pdfdetach -save 1 -o '" + extracted + "' '" + path + "'");
    EXPECT_EQ(save.status, 0) << save.output;
    EXPECT_EQ(readBytesFrom(extracted), first);
}

TEST(PdfMemEdits, AttachingFromAPath) {
    auto doc = load(simpleDoc(1));
    std::string path = scratchFile("file content", "notes.txt");
    // Widens byte by byte, which is right only while the scratch path is plain ASCII.
    std::u16string wide(path.begin(), path.end());
    doc->embedFileFromPath(wide.c_str(), u"Notes");
    Tok* cat = doc->objects.getTok(doc->rootNumber);
    Tok* names = doc->objects.getTok(doc->objects.getTok(cat->get("/Names")->intValue)->get("/EmbeddedFiles")->intValue)->get("/Names");
    Tok* spec = doc->objects.getTok(names->at(1)->intValue);
    // Only the part after the last separator is stored, not the scratch directory.
    EXPECT_EQ(pdfStringToWide(spec->get("/F")->text, spec->get("/F")->length), u"notes.txt");
    EXPECT_EQ(pdfStringToWide(spec->get("/Desc")->text, spec->get("/Desc")->length), u"Notes");
    // An empty file attaches nothing; an unreadable one says why.
    int count = doc->objects.count;
    std::string empty = scratchFile("", "empty.txt");
    std::u16string emptyWide(empty.begin(), empty.end());
    doc->embedFileFromPath(emptyWide.c_str(), u"");
    // Returns before anything is made, so not even the catalog's name dictionaries appear.
    EXPECT_EQ(doc->objects.count, count);
    try {
        doc->embedFileFromPath(u"/nonexistent/missing.txt", u"");
        ADD_FAILURE();
    } catch (const Ex& e) {
        // The part after the colon is the system's own text for a file that does not exist, passed
        // on unchanged.
        EXPECT_EQ(e.text(), "embedFileFromPath - cannot read /nonexistent/missing.txt: No such file or directory");
    }
}

// The twelve /C2W numbers of the annotation's view.
std::vector<double> cameraMatrix(PdfMem& doc, int annot) {
    // From the annotation through /3DV to the view object, whose /C2W is a direct array.
    Tok* view = doc.objects.getTok(doc.objects.getTok(annot)->get("/3DV")->intValue);
    std::vector<double> m;
    Tok* c2w = view->get("/C2W");
    for (int i = 0; i < c2w->count(); ++i) m.push_back(c2w->at(i)->getReal());
    return m;
}

TEST(PdfMemEdits, ThreeDAnnotation) {
    auto doc = load(simpleDoc(1));
    // The length is given because the literal holds a zero byte, which would otherwise end the
    // string after "U3D".
    std::string model = scratchFile(std::string("U3D\0model bytes", 15), "model.u3d");
    Annot3dParams p;
    p.page = 0;
    p.x = 10;
    p.y = 20;
    p.width = 100;
    p.height = 60;
    p.modelPath = std::u16string(model.begin(), model.end());
    p.activation = "PO";
    p.deactivation = "PC";
    // The camera is at (0, 50, 0) and the target stays at the origin, so the distance written to
    // /CO is 50.
    p.cameraPosition[1] = 50;
    doc->add3d(p);
    int annot = doc->pages[0]->value->get("/Annots")->at(0)->intValue;
    Tok* a = doc->objects.getTok(annot);
    EXPECT_TRUE(a->get("/Subtype")->equals(T_NAME, "/3D"));
    EXPECT_TRUE(a->get("/3DA")->get("/A")->equals(T_NAME, "/PO"));
    EXPECT_EQ(a->get("/Rect")->at(2)->intValue, 110);
    EXPECT_EQ(a->get("/P")->intValue, doc->pages[0]->number);
    Tok* view = doc->objects.getTok(a->get("/3DV")->intValue);
    EXPECT_EQ(view->get("/CO")->toString(), "50.000");
    // f = (0, -1, 0), r = (0, 0, 1), v = (-1, 0, 0), each written x, z, y.
    const std::vector<double> expected = {0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 50};
    // Compared exactly, which works because these components come out as 0, 1, -1 and 50 without
    // rounding; a negative zero also equals 0.
    EXPECT_EQ(cameraMatrix(*doc, annot), expected);
    MemBuffer* data = doc->getStream(a->get("/3DD")->intValue);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data->data), size_t(data->size)), std::string("U3D\0model bytes", 15));
    EXPECT_TRUE(doc->objects.getTok(a->get("/3DD")->intValue)->get("/Subtype")->equals(T_NAME, "/U3D"));
    Tok* form = doc->objects.getTok(a->get("/AP")->get("/N")->intValue);
    EXPECT_EQ(form->get("/BBox")->at(2)->getReal(), 100);
    MemBuffer box;
    ASSERT_TRUE(static_cast<StreamDict*>(doc->objects.objectAt(a->get("/AP")->get("/N")->intValue))->decode(box));
    // No poster is given, so the form draws the frame: 100 - 2 by 60 - 2.
    EXPECT_EQ(text(box), "q\n1 g\n1 w\n1 1 98 58 re S\nQ\n");
    EXPECT_TRUE(qpdfCheck(fullSave(*doc)));

    // Looking along the roll vector, and from the target itself: defined matrices.
    for (double target : {10.0, 0.0}) {
        auto other = load(simpleDoc(1));
        Annot3dParams q = p;
        q.modelPath = u"/nonexistent.u3d";
        q.cameraPosition[1] = 0;
        q.cameraTarget[0] = target;
        other->add3d(q);
        int n = other->pages[0]->value->get("/Annots")->at(0)->intValue;
        std::vector<double> m = cameraMatrix(*other, n);
        // The length of a vector does not depend on the order of its components, so the exchange
        // of y and z can be ignored. A failed fallback would give 0 or NaN here instead of 1.
        double r = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        double v = std::sqrt(m[3] * m[3] + m[4] * m[4] + m[5] * m[5]);
        EXPECT_NEAR(r, 1, 1e-3) << target;
        EXPECT_NEAR(v, 1, 1e-3) << target;
        // The model path does not exist, and the annotation is made all the same.
        EXPECT_EQ(other->objects.getTok(n)->get("/3DD"), nullptr);  // no model
    }
    Annot3dParams bad = p;
    bad.page = 1;
    try {
        doc->add3d(bad);
        ADD_FAILURE();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "add3d() : Invalid pagenum");
    }
}

TEST(PdfMemEdits, NamedDestinationsThatNameNothingBecomeNull) {
    std::string pdf = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R /Names 5 0 R /Dests 6 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [4 0 R 8 0 R 9 0 R] >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest (missing) >>",
         "<< /Dests 10 0 R >>", "<< /old 7 0 R >>", "<< /D [3 0 R /Fit] >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest /gone >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest /old >>", "<< /Names [(chap1) 7 0 R (arr) 12 0 R] >>",
         "<< /S /GoTo /D (chap1) >>", "[3 0 R /FitH 50]"},
        "/Root 1 0 R");
    // The string (missing) and the name /gone match no entry. /old is found in the catalog's
    // /Dests and leads to object 7, whose /D is the destination.
    auto doc = load(pdf);
    doc->resolveNamedDests();
    EXPECT_EQ(doc->objects.getTok(4)->get("/Dest")->type, T_NULL);
    EXPECT_EQ(doc->objects.getTok(8)->get("/Dest")->type, T_NULL);
    EXPECT_EQ(doc->objects.getTok(9)->get("/Dest")->type, T_ARRAY);
    // A go-to action's named /D too, and a name whose value is the array itself.
    Tok* action = doc->objects.getTok(11)->get("/D");
    ASSERT_EQ(action->type, T_ARRAY);
    EXPECT_EQ(action->at(0)->intValue, 3);
    // Puts a named destination back in, this time one whose tree entry leads straight to the array
    // of object 12, without a dictionary and /D around it.
    doc->objects.setDictValue(11, "/D", new Tok(T_STRING, 11));
    doc->objects.getTok(11)->get("/D")->setText("(arr)", 5);
    doc->resolveNamedDests();
    EXPECT_TRUE(doc->objects.getTok(11)->get("/D")->at(1)->equals(T_NAME, "/FitH"));
    // A full save with names changed resolves them and still succeeds.
    auto again = load(pdf);
    again->namesChanged = true;
    std::string saved = fullSave(*again);
    EXPECT_TRUE(qpdfCheck(saved));
}

TEST(PdfMemEdits, SameContent) {
    std::string a = simpleDoc(2, "<< /Title (a) >>");
    struct Case {
        const char* what;
        std::string other;
        bool same;
    } cases[] = {
        {"itself", a, true},
        {"other information", simpleDoc(2, "<< /Title (b) >>"), true},
        {"a page more", simpleDoc(3), false},
        {"other structure", [&] {
             std::string s = a;
             // Both strings have 15 characters, so the offsets in the cross-reference table still
             // hold. The two pages now share object 4, where the first document has two separate
             // contents.
             s.replace(s.find("/Contents 6 0 R"), 15, "/Contents 4 0 R");
             return s;
         }(), false},
    };
    for (const Case& c : cases) {
        // Both are loaded for each case, because a comparison takes the objects out of the two
        // documents.
        auto x = load(a);
        auto y = load(c.other);
        EXPECT_EQ(x->sameContent(*y), c.same) << c.what;
    }
}

}  // namespace
