/*
 * Loads PDF files into PdfMem, most of them built as text in the test, and checks the object
 * table, page list and streams that result, or the exact error. Object texts go through makePdf,
 * whose list position plus one is the object number, then through load or errorOf, and the tests
 * look straight into the document's public tables and tokens. Several tests also write the
 * document out with fullSave, have it checked by qpdf and load it again, so a repair made on
 * reading must survive a save. The tests share no state, but some need steps in order: the
 * password before loadAll, and one releaseStream for each getStream.
 */
#include "PdfMem.h"

#include "Ex.h"
#include "PdfSecurityHandler.h"
#include "PdfWriter.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/PageContent.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>

using namespace qm::pdf;

namespace {

// Takes the size from the string, so an empty file or one with zero bytes is passed whole. Several
// tests hand in a temporary string and go on using the document, so they rely on PdfMem not
// needing the caller's bytes once it is constructed. A file that cannot be read throws Ex out of
// here and fails the test.
std::unique_ptr<PdfMem> load(const std::string& bytes) {
    return std::unique_ptr<PdfMem>(new PdfMem(bytes.data(), int(bytes.size())));
}

// Only Ex is turned into text; another exception escapes and fails the test. The text ends with
// the position of the error where the reader knows one, so callers compare the start and the rest
// apart.
std::string errorOf(const std::string& bytes) {
    try {
        PdfMem doc(bytes.data(), int(bytes.size()));
    } catch (const Ex& e) {
        return e.text();
    }
    // Matches none of the expected messages, so a bad file that loads without complaint fails the
    // comparison.
    return "no error";
}

TEST(PdfMem, ReadsPagesInTreeOrderWithInheritedAttributes) {
    // Two levels: the inner node's /MediaBox is nearer than the root's.
    std::string pdf = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 100 100] /Resources << /Font << /F1 6 0 R >> >> >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 /MediaBox [0 0 300 300] /Rotate 90 >>",
         "<< /Type /Page /Parent 2 0 R /StructParents 3 /PieceInfo << >> /B [] >>",
         "<< /Type /Page /Parent 3 0 R >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Count 0 >>"},
        "/Root 1 0 R");
    auto doc = load(pdf);
    // The root claims /Count 3 but the tree holds two pages: the number comes from walking /Kids,
    // not from /Count. The walk goes down into node 3 first, so its page 5 comes before page 4.
    ASSERT_EQ(doc->pages.count, 2);
    EXPECT_EQ(doc->pages[0]->number, 5);
    EXPECT_EQ(doc->pages[1]->number, 4);
    EXPECT_EQ(doc->rootNumber, 1);
    EXPECT_EQ(doc->pagesNumber, 2);
    EXPECT_EQ(doc->outlinesNumber, 7);
    Tok* first = doc->pages[0]->value;
    EXPECT_EQ(first->get("/MediaBox")->at(3)->intValue, 300);
    EXPECT_EQ(first->getDictInt("/Rotate"), 90);
    EXPECT_EQ(doc->pages[1]->value->get("/MediaBox")->at(3)->intValue, 100);
    // The inherited reference is recorded: the font knows both pages use it.
    Tok* font = first->get("/Resources")->get("/Font")->get("/F1");
    ASSERT_EQ(font->type, T_REF);
    // One reference from the root's own /Resources and one from the copy in each of the two pages
    // make three.
    EXPECT_EQ(doc->objects.objectAt(6)->incomingRefs->count, 3);
    Tok* second = doc->pages[1]->value;
    // Page 4 had these three keys in the file; loading drops them from the page.
    EXPECT_EQ(second->get("/StructParents"), nullptr);
    EXPECT_EQ(second->get("/PieceInfo"), nullptr);
    EXPECT_EQ(second->get("/B"), nullptr);
    EXPECT_FALSE(doc->signed_);
    EXPECT_FALSE(doc->needsPassword);
}

TEST(PdfMem, NewestDefinitionsOfAnUpdatedFileWin) {
    std::string base = simpleDoc(1, "<< /Title (old) >>");
    // The update writes a new catalog (7) and a new /Info (8) and redefines page 3.
    std::string updated = appendUpdate(
        base,
        {{3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Rotate 180 >>"},
         {7, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>"},
         {8, "<< /Title (new) >>"}},
        "/Size 9 /Root 7 0 R /Info 8 0 R");
    auto doc = load(updated);
    EXPECT_EQ(doc->rootNumber, 7);
    EXPECT_EQ(doc->infoNumber, 8);
    EXPECT_EQ(doc->objects.getText(8, "/Title"), u"new");
    EXPECT_EQ(doc->pages[0]->value->getDictInt("/Rotate"), 180);
    // The leading newline keeps the search from matching the end of "startxref"; adding 1 steps
    // over it to the table itself. The last table is the update's, and that is the one the
    // document must remember.
    EXPECT_EQ(doc->startxref, long(updated.rfind("\nxref\n") + 1));
}

// /Root 9 names no object, so the catalogs are searched for: 2 and 3 both qualify and 2 wins. When
// /Root names 3, a usable catalog, it is kept although 2 has the lower number.
TEST(PdfMem, BrokenRootFallsBackToTheLowestNumberedCatalog) {
    std::string pdf = makePdf({"<< /Type /Pages /Kids [4 0 R] /Count 1 >>", "<< /Type /Catalog /Pages 1 0 R >>",
                               "<< /Type /Catalog /Pages 1 0 R /Lang (x) >>",
                               "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 10 10] >>"},
                              "/Root 9 0 R");
    EXPECT_EQ(load(pdf)->rootNumber, 2);
    std::string named = makePdf({"<< /Type /Pages /Kids [4 0 R] /Count 1 >>", "<< /Type /Catalog /Pages 1 0 R >>",
                                 "<< /Type /Catalog /Pages 1 0 R /Lang (x) >>",
                                 "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 10 10] >>"},
                                "/Root 3 0 R");
    EXPECT_EQ(load(named)->rootNumber, 3);
}

TEST(PdfMem, StartxrefAndOffsetOnOneLine) {
    std::string pdf = simpleDoc(1);
    size_t at = pdf.rfind("startxref\n");
    // "startxref" has nine letters, so this is the newline after it. Swapping one character for
    // another leaves all offsets valid.
    pdf[at + 9] = ' ';
    EXPECT_EQ(load(pdf)->pages.count, 1);
    // Garbage after the last "%%EOF" does not matter.
    EXPECT_EQ(load(pdf + "garbage\n\x01\x02")->pages.count, 1);
}

// The stream is object 4 and its /Length is object 5, which stands later in the file, so the
// reader must fetch 5 before it can tell where the data of 4 ends.
TEST(PdfMem, IndirectLengthLoadedFirstAndStreamCacheCounts) {
    std::string pdf = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
                               "<< /Length 5 0 R >>\nstream\n0 0 m S\nendstream", "7"},
                              "/Root 1 0 R");
    auto doc = load(pdf);
    EXPECT_EQ(contentOf(*doc, 0), "0 0 m S");
    MemBuffer* a = doc->getStream(4);
    MemBuffer* b = doc->getStream(4);
    EXPECT_EQ(a, b);
    // Two getStream calls give the same buffer and a count of two, so contentOf above has left no
    // use of its own behind. The buffer stays cached after the first release and is dropped by the
    // second; a pointer from getStream is good only until then.
    EXPECT_EQ(doc->findCachedStream(4)->useCount, 2);
    doc->releaseStream(4);
    EXPECT_NE(doc->findCachedStream(4), nullptr);
    doc->releaseStream(4);
    EXPECT_EQ(doc->findCachedStream(4), nullptr);
    // Object 3 is the page dictionary and has no stream: that is an error, not a null result.
    EXPECT_THROW(doc->getStream(3), Ex);
}

TEST(PdfMem, MissingEndobjEndsAtTheNextHeader) {
    std::string pdf = simpleDoc(1);
    size_t at = pdf.find("endobj");  // the catalog's
    // Six blanks for six letters, so the cross-reference table still points at the right places
    // and only the end mark is gone.
    pdf.replace(at, 6, "      ");
    EXPECT_EQ(load(pdf)->pages.count, 1);
}

// Writes the whole document into memory and returns the bytes, for qpdf and for loading again. A
// failed write is recorded as a test failure but does not stop the test, so the string may then be
// incomplete.
std::string fullSave(PdfMem& doc) {
    MemBuffer out;
    PdfWriter w(&doc, &out);
    EXPECT_TRUE(w.write(&out, nullptr, false));
    return std::string(reinterpret_cast<char*>(out.data), size_t(out.size));
}

// A catalog, one page and its content stream (object 4, written by `stream`),
// with the document information `info`.
std::string onePage(const std::string& stream, const std::string& info = "<< >>",
                    const std::string& extra = "") {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
                                     stream, info};
    // Becomes object 6, which a stream's /Length may refer to. It is added only when given, so the
    // other files have five objects.
    if (!extra.empty()) objs.push_back(extra);
    return makePdf(objs, "/Root 1 0 R /Info 5 0 R");
}

// The same letters "endobj%" are an error where an object really ends, as the bad input test
// shows; inside a string or stream data they are plain content. The reader therefore has to follow
// strings and /Length, not just search for the word.
TEST(PdfMem, EndobjInsideStreamDataOrAStringDoesNotEndTheObject) {
    const std::string content = "BT /F1 12 Tf 10 50 Td (see endobj) Tj ET";
    std::string pdf = onePage("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                  "\nendstream",
                              "<< /Title (about endobj%) /Subject (endobj) >>");
    // Makes sure the input itself is valid, so that a failure below is the reader's.
    ASSERT_TRUE(qpdfCheck(pdf));
    auto doc = load(pdf);
    EXPECT_EQ(contentOf(*doc, 0), content);
    EXPECT_EQ(doc->objects.getText(5, "/Title"), u"about endobj%");
    EXPECT_EQ(doc->objects.getText(5, "/Subject"), u"endobj");
}

TEST(PdfMem, StreamLengthThatMissesEndstreamIsCorrected) {
    // 1563 bytes of drawing.
    std::string content;
    while (content.size() < 1563) content += "10 10 m 190 90 l S\n";
    // A line is 19 bytes, so the loop stops at 83 lines or 1577 bytes, and this cuts the last line
    // down to "10 10". The data then ends in a digit, and a correction that is off by one byte
    // shows up in the comparison.
    content.resize(1563, ' ');
    // One wrong /Length: the text is put into the stream dictionary as it stands, so it can also
    // be a reference or no integer at all.
    struct Case {
        const char* what;
        std::string length;
        std::string lengthObject;  // object 6, when /Length refers to it
    };
    const Case cases[] = {
        {"too short", "1063", ""},
        {"too long", "1600", ""},
        {"past the end of the file", "99999", ""},
        {"not an integer", "1.63", ""},
        {"negative", "-1563", ""},
        {"indirect, too short", "6 0 R", "1063"},
        {"indirect, not an integer", "6 0 R", "15.63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pdf = onePage("<< /Length " + c.length + " >>\nstream\n" + content + "\nendstream", "<< >>",
                                  c.lengthObject);
        auto doc = load(pdf);
        EXPECT_EQ(contentOf(*doc, 0), content);
        // The corrected value is a direct number in the stream's own dictionary, also where
        // /Length was "6 0 R". The object is marked modified because its text no longer matches
        // the file.
        Tok* length = doc->objects.getTok(4)->get("/Length");
        EXPECT_EQ(length->type, T_NUMBER);
        EXPECT_EQ(length->intValue, 1563);
        EXPECT_TRUE(doc->objects.objectAt(4)->modified);
        std::string saved = fullSave(*doc);
        EXPECT_TRUE(qpdfCheck(saved));
        EXPECT_NE(saved.find("/Length 1563"), std::string::npos);
        auto again = load(saved);
        EXPECT_EQ(contentOf(*again, 0), content);
    }
    // A right /Length is kept even when the data holds "endstream" itself.
    std::string tricky = "(endstream) Tj";
    // The data is 14 bytes: 11 for "(endstream)" and 3 for " Tj". Searching for the first
    // "endstream" would cut it after one byte, so the search may only run when the given /Length
    // does not lead to the end mark. The object then stays unmodified.
    auto doc = load(onePage("<< /Length 14 >>\nstream\n" + tricky + "\nendstream"));
    EXPECT_EQ(contentOf(*doc, 0), tricky);
    EXPECT_FALSE(doc->objects.objectAt(4)->modified);
}

TEST(PdfMem, PageThatIsItsOwnParentLoads) {
    // Found by the document fuzz target: the walk up the tree never ended.
    auto doc = load(readTestFile("fuzz-document/page-own-parent.pdf"));
    // Ending the walk is not enough: the page must stay in the list with its /MediaBox, and the
    // saved file must load with one page.
    ASSERT_EQ(doc->pages.count, 1);
    EXPECT_EQ(doc->pages[0]->value->get("/MediaBox")->at(2)->intValue, 200);
    std::string saved = fullSave(*doc);
    EXPECT_TRUE(qpdfCheck(saved));
    EXPECT_EQ(load(saved)->pages.count, 1);
}

TEST(PdfMem, InheritedValuesAreSharedAndBounded) {
    // A /Resources of more than 32 tokens in the root becomes one object
    // that every page refers to; the small /MediaBox is copied into each.
    std::string fonts;
    // Twenty names and twenty references are 40 tokens, above the limit of 32. All of them point
    // to object 6, which makes the references easy to count below.
    for (int i = 0; i < 20; ++i) fonts += "/F" + std::to_string(i) + " 6 0 R ";
    std::string pdf = makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] "
                               "/Resources << /Font << " + fonts + ">> >> >>",
                               "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
                               "<< /Type /Page /Parent 2 0 R /Resources << >> >>",
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                              "/Root 1 0 R");
    auto doc = load(pdf);
    Tok* first = doc->pages[0]->value->get("/Resources");
    Tok* second = doc->pages[1]->value->get("/Resources");
    ASSERT_EQ(first->type, T_REF);
    // Both pages name the same object, so a change to that shared dictionary changes every page
    // that inherited it.
    EXPECT_EQ(first->intValue, second->intValue);
    Tok* shared = doc->objects.getTok(first->intValue);
    EXPECT_TRUE(shared->deepEquals(doc->objects.getTok(2)->get("/Resources")));
    EXPECT_EQ(doc->pages[2]->value->get("/Resources")->type, T_DICT);  // its own
    EXPECT_EQ(doc->pages[0]->value->get("/MediaBox")->type, T_ARRAY);
    // The font is referred to by the root and the shared copy, 20 times each.
    EXPECT_EQ(doc->objects.objectAt(6)->incomingRefs->count, 40);
    std::string saved = fullSave(*doc);
    EXPECT_TRUE(qpdfCheck(saved));
    auto again = load(saved);
    // After saving and loading, the page still refers to an object of its resources instead of
    // carrying a copy.
    EXPECT_EQ(again->pages[1]->value->get("/Resources")->type, T_REF);

    // A root with thousands of keys over thousands of pages would copy
    // millions of values: refused instead.
    std::string junk, kids;
    // The second entry is the tree root, filled in after the loop, when its /Kids and keys are
    // known. It has to hold its place now, since the pages are numbered from 3.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (int i = 0; i < 2000; ++i) {
        junk += "/K" + std::to_string(i) + " " + std::to_string(i) + " ";
        kids += std::to_string(i + 3) + " 0 R ";
        objs.push_back("<< /Type /Page /Parent 2 0 R >>");
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 2000 /MediaBox [0 0 10 10] " + junk + ">>";
    // 2000 keys for 2000 pages would be four million copies. 48 is the length of the expected
    // text, so whatever follows it is left out of the comparison.
    EXPECT_EQ(errorOf(makePdf(objs, "/Root 1 0 R")).substr(0, 48), "addInheritedPageAttributes - too much to inherit");
}

// " (object N, byte offset B)" with the offset where the text occurs.
std::string at(int object, const std::string& bytes, const std::string& text) {
    // Takes the first place where the text occurs, so "3 0 obj" must not appear earlier, for
    // example inside "13 0 obj". A text that is not found gives a huge number, which matches no
    // real error.
    return " (object " + std::to_string(object) + ", byte offset " + std::to_string(bytes.find(text)) + ")";
}

// Each file is broken in one way, and both the message and the position after it are checked. Most
// changes replace text by text of equal length, so that the remaining offsets stay right and the
// reader gets as far as the intended fault.
TEST(PdfMem, BadInputEndsInAClearErrorThatSaysWhere) {
    std::string good = simpleDoc(2);
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
        std::string where;  // "byte": some " (byte offset N)"
    };
    std::string endobjPercent = good;
    // The first "endobj" belongs to object 1, which is why the error is expected there.
    endobjPercent.replace(endobjPercent.find("endobj\n"), 7, "endobj%");
    std::string wrongStart = good;
    // Offset 5 is still inside the first line of the file, where no table can stand.
    wrongStart = wrongStart.substr(0, wrongStart.rfind("startxref\n")) + "startxref\n5\n%%EOF\n";
    std::string noTrailer = good;
    // The misspelt word is taken for the start of another table section, so the message complains
    // about an object number and not about the trailer.
    noTrailer.replace(noTrailer.find("trailer"), 7, "trailor");
    std::string wrongHeader = good;
    // The table's entry for object 3 now leads to a header that says 9. The expected position is
    // looked up in the unchanged file, since the changed one no longer has the text; equal lengths
    // make the offset the same.
    wrongHeader.replace(wrongHeader.find("3 0 obj"), 7, "9 0 obj");
    std::string beyond = good;
    // The entry with offset 9 is that of object 1, directly after the header line. Only its ten
    // offset digits change.
    beyond.replace(beyond.find("0000000009 00000 n"), 10, "0099999999");
    // One object numbered near PDF's limit in a file of a few hundred bytes:
    // its table would take hundreds of megabytes.
    std::string sparse = good;
    // A second section with a single entry. It goes in behind the start of the table, so the
    // offset after startxref still holds.
    sparse.insert(sparse.find("trailer"), "8388000 1\n0000000009 00000 n \n");
    // Cuts the file off inside the trailer dictionary and closes it again with a /Prev that holds
    // the offset of the very same table.
    std::string loop = good.substr(0, good.rfind(">>\nstartxref")) + "/Prev " +
                       std::to_string(good.rfind("\nxref\n") + 1) + " >>\nstartxref\n" +
                       std::to_string(good.rfind("\nxref\n") + 1) + "\n%%EOF\n";
    std::string kidsLoop = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"},
                                   "/Root 1 0 R");
    std::string badCrypt = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                    "<< /Filter /Other /V 1 /R 2 >>"},
                                   "/Root 1 0 R /Encrypt 3 0 R /ID [<00112233445566778899aabbccddeeff> <00>]");
    // The standard handler's /O and /U are 32 bytes long for this revision; here each has five.
    std::string badKeys = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                   "<< /Filter /Standard /V 1 /R 2 /O (short) /U (short) /P -4 >>"},
                                  "/Root 1 0 R /Encrypt 3 0 R /ID [<00112233445566778899aabbccddeeff> <00>]");
    // A wrong /Length is corrected by looking for "endstream", but a missing one is an error even
    // though "endstream" is there.
    std::string noLength = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                    "<< /Filter /FlateDecode >>\nstream\nxx\nendstream"},
                                   "/Root 1 0 R");
    // No "endstream" anywhere to find the real end by.
    std::string longStream = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                      "<< /Length 999999 >>\nstream\nxx"},
                                     "/Root 1 0 R");
    // /Root names a page tree node, and the search for a catalog to use instead finds none.
    std::string noCatalog = makePdf({"<< /Type /Pages /Kids [] /Count 0 >>"}, "/Root 1 0 R");
    std::string xrefStream = readTestFile("xref-stream.pdf");
    std::string aes128 = readTestFile("enc-aes128.pdf");
    std::string aes256 = readTestFile("enc-aes256.pdf");
    // Thirty objects that each open a string the file never closes: read
    // one by one, each would run to the end of the file.
    std::vector<std::string> open;
    // The long string comes last, so each of the thirty objects would run over its 20000 bytes,
    // about 600000 in all for a file of some 20000. The reader is expected to stop at the sixth
    // object.
    for (int i = 0; i < 30; ++i) open.push_back(i == 29 ? "(" + std::string(20000, 'a') : "(");
    std::string overlapping = makePdf(open, "/Root 1 0 R");
    const Case cases[] = {
        {"empty", "", "loadXrefTable failed", " (byte offset 0)"},
        {"truncated", good.substr(0, good.size() / 2), "loadXrefTable failed", ""},
        {"no startxref number", good.substr(0, good.rfind("startxref")) + "startxref\nx\n%%EOF\n",
         "Failed to read 'cross-reference table start address'", "byte"},
        {"endobj then %", endobjPercent, "endobj not followed by valid seperator char",
         at(1, endobjPercent, "endobj%")},
        {"wrong startxref", wrongStart, "Could not find xref", "byte"},
        {"missing trailer", noTrailer, "Failed to read cross-reference table starting object number", "byte"},
        {"header mismatch", wrongHeader, "object 3: header does not match the cross-reference table",
         at(3, good, "3 0 obj")},
        {"offset beyond the end", beyond, "object offset beyond the end of the file", " (object 1, byte offset 99999999)"},
        {"/Prev loop", loop, "cross-reference tables form a loop", "byte"},
        {"object number beyond the file's size", sparse, "cross-reference table section out of range", "byte"},
        {"/Kids loop", kidsLoop, "could not load pages tree", at(2, kidsLoop, "2 0 obj")},
        {"unknown security handler", badCrypt, "Encrypted with an unsupported security handler",
         at(3, badCrypt, "3 0 obj")},
        {"short keys", badKeys, "Expected keys in encrypted document", at(3, badKeys, "3 0 obj")},
        {"AES-128", aes128, "Encrypted with an unsupported algorithm: /V 4, /R 4, crypt filter /AESV2",
         at(7, aes128, "7 0 obj")},
        {"AES-256", aes256, "Encrypted with an unsupported algorithm: /V 5, /R 6, crypt filter /AESV3",
         at(7, aes256, "7 0 obj")},
        {"stream without /Length", noLength, "Invalid stream object - invalid or missing 'Length' attribute.",
         at(3, noLength, "3 0 obj")},
        {"stream past the end", longStream, "stream data runs past the end of the file",
         at(3, longStream, "3 0 obj")},
        {"overlapping objects", overlapping, "objects overlap each other in the file", at(6, overlapping, "6 0 obj")},
        {"no catalog", noCatalog, "no catalog object found", ""},
        {"cross-reference stream", xrefStream,
         "cross-reference streams (PDF 1.5 and later) are not supported; save the file without them first", "byte"},
    };
    for (const Case& c : cases) {
        std::string error = errorOf(c.bytes);
        // The error is split at the length of the expected message, and the rest must be exactly
        // the position. Below, the cut uses the size of this part and not of the expected text,
        // since substr throws when it starts beyond the end of a shorter error.
        std::string message = error.substr(0, std::strlen(c.message));
        EXPECT_EQ(message, c.message) << c.what;
        std::string where = error.substr(message.size());
        // Where the exact offset is not worked out, only its form is checked.
        if (c.where == "byte")
            EXPECT_TRUE(std::regex_match(where, std::regex(" \\(byte offset \\d+\\)"))) << c.what << ": " << where;
        else
            EXPECT_EQ(where, c.where) << c.what;
    }
}

TEST(PdfMem, SparseObjectNumbersReadUpToTheBoundOfTheFilesSize) {
    // Numbers below 2^20 are fine in any file; the section check above
    // refuses 8388000 in the same small file.
    std::string updated = appendUpdate(simpleDoc(1), {{1000000, "(far)"}}, "/Size 1000001 /Root 1 0 R");
    auto doc = load(updated);
    // The object is found under its own number, 1000000, which is below 2^20 = 1048576. The
    // numbers between the small ones and this one have no object.
    ASSERT_NE(doc->getObject(1000000), nullptr);
    EXPECT_EQ(doc->getObject(1000000)->value->toString(), "(far)");
    EXPECT_EQ(doc->pages.count, 1);
}

// The constructor stops at the encryption: needsPassword is set and the page list stays empty. The
// caller has to check a password first and then call loadAll, since strings and streams can only
// be decrypted once the key is known.
TEST(PdfMem, PasswordProtectedFileWaitsForThePassword) {
    std::string bytes = readTestFile("enc-r3-user.pdf");
    auto doc = load(bytes);
    EXPECT_TRUE(doc->needsPassword);
    EXPECT_EQ(doc->pages.count, 0);
    ASSERT_TRUE(doc->security->checkUserPassword(u"user"));
    doc->loadAll();
    EXPECT_EQ(doc->pages.count, 1);
    std::string plain = readTestFile("plain.pdf");
    auto reference = load(plain);
    // The unprotected file with the same content shows that both streams and strings were
    // decrypted, not merely that pages were found.
    EXPECT_EQ(contentOf(*doc, 0), contentOf(*reference, 0));
    EXPECT_EQ(doc->objects.getText(doc->infoNumber, "/Title"), reference->objects.getText(reference->infoNumber, "/Title"));
    // Forgets the encryption dictionary and the file identifier as well; 0 stands for no such
    // object.
    doc->removeEncryption();
    EXPECT_EQ(doc->encryptNumber, 0);
    EXPECT_FALSE(doc->hasFileId);
}

TEST(PdfMem, LinearizedFileReadFromItsFirstPageTable) {
    std::string lin = readTestFile("corpus/lin-arch.pdf");
    auto doc = load(lin);
    // The first "xref" in the file is the table of the first page, which stands ahead of the main
    // one in a linearized file. That offset is kept, not the one after the last "startxref".
    EXPECT_EQ(doc->startxref, long(lin.find("xref")));
    EXPECT_GT(doc->pages.count, 0);
    // An update makes /L smaller than the file: the final table is read first.
    std::string updated = appendUpdate(lin, {{int(doc->offsets.count), "<< /Title (later) >>"}},
                                       "/Size " + std::to_string(doc->offsets.count + 1) + " /Root " +
                                           std::to_string(doc->rootNumber) + " 0 R /Info " +
                                           std::to_string(doc->offsets.count) + " 0 R");
    auto again = load(updated);
    // The new /Info has the first unused number, the count of the offsets, and is listed only in
    // the table at the end. Starting from the first page's table would miss it and give the old
    // title.
    EXPECT_EQ(again->objects.getText(again->infoNumber, "/Title"), u"later");
    EXPECT_EQ(again->pages.count, doc->pages.count);
}

TEST(PdfMem, LinearizationTextThatIsNotTheFirstObjectIsData) {
    // A stream copied from a linearized file, near the start of another one:
    // its linearization dictionary and table are data, not this file's.
    std::string copied = "4 0 obj\n<< /Linearized 1 /L 99999 /E 99999 >>\nendobj\nxref\n0 1\n-1 x y\n";
    std::string stream = "<< /Length " + std::to_string(copied.size()) + " >>\nstream\n" + copied + "\nendstream";
    std::string pdf = makePdf({"<< /Type /Catalog /Pages 3 0 R >>", stream,
                               "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
                               "<< /Type /Page /Parent 3 0 R /Contents 2 0 R >>"},
                              "/Root 1 0 R");
    // Linearization is looked for near the start of a file, so the copied text must lie there for
    // the test to prove anything. Its table entry "-1 x y" cannot be read, so taking it for the
    // file's own table would not go unnoticed.
    ASSERT_LT(pdf.find("/Linearized"), 1024u);
    auto doc = load(pdf);
    EXPECT_EQ(doc->startxref, long(pdf.rfind("\nxref") + 1));
    EXPECT_EQ(doc->pages.count, 1);
    // Nor is a first object that only names the key inside a value.
    std::string inside = makePdf({"<< /Type /Catalog /Pages 2 0 R /E 9999 /X << /Linearized 1 >> >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R >>",
                                  "<< /Length " + std::to_string(copied.size()) + " >>\nstream\n" + copied +
                                      "\nendstream"},
                                 "/Root 1 0 R");
    // Here /Linearized belongs to the dictionary under /X and not to the first object itself,
    // which is an ordinary catalog.
    EXPECT_EQ(load(inside)->pages.count, 1);
}

TEST(PdfMem, BufferWrittenToAFile) {
    MemBuffer b;
    // An empty buffer is reported as a failure.
    EXPECT_FALSE(b.writeToFile(u"/tmp/qm-membuffer-test.bin"));
    b.writeBytes("abc", 3);
    ASSERT_TRUE(b.writeToFile(u"/tmp/qm-membuffer-test.bin"));
    FILE* f = std::fopen("/tmp/qm-membuffer-test.bin", "rb");
    char back[4] = {};
    ASSERT_TRUE(f);
    // Asks for four bytes and must get three, so nothing is written after the content. The fourth
    // byte of the array stays zero and ends the string for the comparison below.
    EXPECT_EQ(std::fread(back, 1, 4, f), 3u);
    std::fclose(f);
    std::remove("/tmp/qm-membuffer-test.bin");
    EXPECT_STREQ(back, "abc");
    EXPECT_FALSE(b.writeToFile(u"/nonexistent-dir/x"));
}

TEST(PdfMem, InfoDictionaryMadeOnDemand) {
    auto doc = load(simpleDoc(1));
    EXPECT_EQ(doc->infoNumber, 0);
    // The first call creates the object and records its number in the document; the second finds
    // it there, so repeated calls do not add more dictionaries.
    PdfObject* info = doc->getInfoDict();
    EXPECT_EQ(doc->infoNumber, info->number);
    EXPECT_EQ(doc->getInfoDict(), info);
    std::string bad = simpleDoc(1);
    // The trailer stands behind the table, so making it longer does not disturb the offset after
    // startxref. The file loads although object 99 does not exist; the error comes only when the
    // dictionary is asked for.
    bad.replace(bad.find("/Root 1 0 R"), 11, "/Root 1 0 R /Info 99 0 R");
    auto broken = load(bad);
    try {
        broken->getInfoDict();
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "invalid /Info object number");
    }
}

// The flags count only when /AcroForm is a reference to an object and /SigFlags there is not zero.
// The same flags in a dictionary written directly into the catalog leave the document unsigned.
TEST(PdfMem, SignedWhenTheFormObjectHasSigFlags) {
    struct Case {
        const char* acroForm;
        const char* formObject;
        bool isSigned;
    } cases[] = {
        {"/AcroForm 3 0 R", "<< /Fields [] /SigFlags 3 >>", true},
        {"/AcroForm 3 0 R", "<< /Fields [] /SigFlags 0 >>", false},
        {"/AcroForm << /SigFlags 3 >>", "<< >>", false},
        {"", "<< >>", false},
    };
    for (const Case& c : cases) {
        auto doc = load(makePdf({"<< /Type /Catalog /Pages 2 0 R " + std::string(c.acroForm) + " >>",
                                 "<< /Type /Pages /Kids [] /Count 0 >>", c.formObject},
                                "/Root 1 0 R"));
        EXPECT_EQ(doc->signed_, c.isSigned) << c.acroForm << " " << c.formObject;
    }
}

// Numbers in a new document begin at 0, so rootNumber 0 is a real object here and does not mean
// that there is no catalog.
TEST(PdfMem, NewDocumentHasCatalogAndEmptyTree) {
    PdfMem doc;
    EXPECT_EQ(doc.rootNumber, 0);
    EXPECT_EQ(doc.pagesNumber, 1);
    EXPECT_TRUE(doc.objects.get(0)->value->hasType("/Catalog"));
    EXPECT_EQ(doc.objects.get(1)->value->getDictInt("/Count"), 0);
}

// Two ways lead to object 7: the string (chap1) through the name tree, from node 9 to its kid 10,
// and the name /old through the catalog's /Dests dictionary, object 6.
TEST(PdfMem, NamedDestinationsResolved) {
    std::string pdf = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R /Names 5 0 R /Dests 6 0 R >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [4 0 R 8 0 R] >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest (chap1) >>",
         "<< /Dests 9 0 R >>",
         "<< /old 7 0 R >>",
         "<< /D [3 0 R /Fit] >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest /old >>",
         "<< /Kids [10 0 R] >>",
         "<< /Names [(chap1) 7 0 R] >>"},
        "/Root 1 0 R");
    auto doc = load(pdf);
    Tok key(T_STRING, 0);
    // The token keeps the string as it is written in the file, so the parentheses belong to the
    // text and to the length of 7. The 7 expected below is the number of the destination object.
    key.text = "(chap1)";
    key.length = 7;
    EXPECT_EQ(doc->findInNameTree(&key, 9), 7);
    EXPECT_EQ(doc->findNamedDest(&key), 7);
    // Each link's name is replaced by a copy of the array under /D in object 7, so the link goes
    // straight to page 3 and no longer depends on the name tables.
    doc->resolveNamedDests();
    for (int n : {4, 8}) {
        Tok* dest = doc->objects.getTok(n)->get("/Dest");
        ASSERT_EQ(dest->type, T_ARRAY);
        ASSERT_EQ(dest->count(), 2);
        EXPECT_EQ(dest->at(0)->intValue, 3);
        EXPECT_TRUE(dest->at(1)->equals(T_NAME, "/Fit"));
        // The copy is recorded as a reference to the page.
        EXPECT_GE(doc->objects.objectAt(3)->incomingRefs->indexOf(dest->at(0)), 0);
    }
}

}  // namespace
