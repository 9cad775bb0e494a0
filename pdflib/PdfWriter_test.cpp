/*
 * Builds small PDFs in memory, saves them and checks the result in up to three ways: exact output
 * bytes, an outside syntax check and a second load of what was written. The usual path runs from
 * PDF text through load, an edit and PdfWriter::write into a MemBuffer, then back through load.
 * Tests of incremental saves first copy the original bytes into the sink, because the writer only
 * appends to them. A successful save also changes the document (numbering, modified flags,
 * startxref), so a test either reuses the same document to look at that state or loads a fresh one
 * to avoid it.
 */
#include "PdfWriter.h"

#include "Ex.h"
#include "FilterChain.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/PageContent.h"
#include "testing/ParseDict.h"
#include "testing/RecordingSink.h"
#include "testing/TestBytes.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

using namespace qm::pdf;

namespace {

std::unique_ptr<PdfMem> load(const std::string& bytes) {
    return std::unique_ptr<PdfMem>(new PdfMem(bytes.data(), int(bytes.size())));
}

// Takes the length from the buffer and does not stop at a zero byte, so compressed and encrypted
// output arrives whole.
std::string text(const MemBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data), size_t(b.size)); }

// The document is not const because a full save renumbers it. A failed write is recorded but does
// not stop the test, so the caller still gets whatever bytes came out. Without a security handler
// the output is plain.
std::string fullSave(PdfMem& doc, PdfSecurityHandler* security = nullptr) {
    MemBuffer out;
    PdfWriter w(&doc, &out);
    EXPECT_TRUE(w.write(&out, security, false));
    return text(out);
}

// Serialises one value tree without its "obj" frame. The tree stays the caller's, and with no
// security handler its strings come out readable.
std::string written(const Tok* t) {
    MemBuffer out;
    TokWriter w(&out, nullptr);
    w.write(t);
    return text(out);
}

// Pins the exact spacing and line breaks. An array of eight elements is broken over lines while
// one of seven stays on one line, and a dictionary breaks from two entries on.
TEST(TokWriter, SerialisationRules) {
    std::unique_ptr<Tok> eight(parseDict("<< /A [1 2 3 4 5 6 7 8] >>"));
    EXPECT_EQ(written(eight->get("/A")), "[\n1 2 3 4 5 6 7 8 \n]\n");
    // Seven elements, not nine: "7 0 R" is a single reference token. In the output the string is
    // followed directly by /N, since its closing parenthesis already ends it, while numbers, names
    // and keywords take a trailing space.
    std::unique_ptr<Tok> seven(parseDict("<< /A [1 (s) /N true false null 7 0 R] >>"));
    EXPECT_EQ(written(seven->get("/A")), "[1 (s)/N true false null 7 0 R ]");
    // Entries come out in file order; a built dictionary in reverse adding order.
    std::unique_ptr<Tok> parsed(parseDict("<< /Type /Font /Size 3 >>"));
    EXPECT_EQ(written(parsed.get()), "<<\n/Type /Font \n/Size 3 \n>>\n");
    std::unique_ptr<Tok> built(Tok::newDict(0));
    built->addName("/Type", "/Annot");
    built->addName("/Subtype", "/Text");
    EXPECT_EQ(written(built.get()), "<<\n/Subtype /Text \n/Type /Annot \n>>\n");
    std::unique_ptr<Tok> one(parseDict("<< /Inner << /X 1 >> >>"));
    EXPECT_EQ(written(one.get()), "<</Inner <</X 1 >>\n>>\n");
    std::unique_ptr<Tok> number(Tok::newInt(-42, 0));
    EXPECT_EQ(written(number.get()), "-42 ");
    // The byte 0x01 must keep its leading zero, as a hex string is read in pairs of digits.
    EXPECT_EQ(toHexString(reinterpret_cast<const unsigned char*>("\x01\xab"), 2), "<01ab>");
}

// Object 3 is empty in the source and stays unwritten, which splits the table in two: "0 3" covers
// numbers 0 to 2 and "4 2" covers 4 and 5. /Size is the highest number plus one, so 6.
TEST(PdfWriter, XrefSectionsFollowRunsOfWrittenObjects) {
    std::string original = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                    "", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>", "(five)"},
                                   "/Root 1 0 R");
    auto doc = load(original);
    // Sets the flag directly, so the objects are written again although their content is
    // unchanged.
    for (int n : {1, 2, 4, 5}) doc->objects.objectAt(n)->modified = true;
    MemBuffer buffer;
    buffer.writeBytes(original.data(), int(original.size()));
    PdfWriter w(doc.get(), &buffer);
    ASSERT_TRUE(w.write(&buffer, nullptr, true));
    std::string out = text(buffer);
    // The leading line feed in the pattern keeps "startxref" from matching, and searching from the
    // end finds the update's table and not the original's. The +1 skips that line feed.
    std::string xref = out.substr(out.rfind("\nxref\n") + 1);
    // A table entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter,
    // then a space and a line feed. Readers seek by that width, so the space before the line feed
    // matters. The skipped object 3 is not listed as free either.
    std::regex entry("^(xref\n0 3\n0000000000 65535 f \n\\d{10} 00000 n \n\\d{10} 00000 n \n4 2\n\\d{10} 00000 n \n\\d{10} 00000 n \ntrailer\n<<\n/Size 6\n/Root 1 0 R\n/Prev \\d+\n>>\nstartxref\n\\d+\n%%EOF\n)$");
    EXPECT_TRUE(std::regex_match(xref, entry)) << xref;
    // After a successful update the document points at the new table, which is what the next
    // update has to name as its /Prev.
    EXPECT_EQ(doc->startxref, long(out.rfind("\nxref\n") + 1));
    // A full save writes the header and every slot.
    std::string full = fullSave(*doc);
    EXPECT_EQ(full.compare(0, 9, "%PDF-1.3\n"), 0);
    // The version line is nine bytes long with its line feed, so this line begins at offset 9,
    // directly after it.
    EXPECT_EQ(full.find("% created by Quiremill from Talvora Software  - ver [1.0] build [606]\n"), 9u);
}

// Catalog 1, root 2 -> node 3 -> node 4 -> pages; an orphan font 9.
std::string threeLevels() {
    // /MediaBox stands only on the root and /Rotate 90 only on node 4, so pages 5 and 6 inherit
    // the rotation and page 8 does not. All three pages share content stream 7. Flattening
    // therefore has to copy inherited values down before the middle nodes go.
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
                    "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 2 >>",
                    "<< /Type /Pages /Parent 3 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate 90 >>",
                    "<< /Type /Page /Parent 4 0 R /Contents 7 0 R >>",
                    "<< /Type /Page /Parent 4 0 R /Contents 7 0 R >>",
                    "<< /Length 7 >>\nstream\n0 0 m S\nendstream",
                    "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
                   "/Root 1 0 R");
}

TEST(PdfWriter, FullSaveFlattensThePageTreeAndDropsOrphans) {
    auto doc = load(threeLevels());
    std::string out = fullSave(*doc);
    EXPECT_TRUE(qpdfCheck(out));
    // Font 9 is reachable from nothing, and a full save writes only what the references lead to.
    EXPECT_EQ(out.find("/Courier"), std::string::npos);
    auto again = load(out);
    ASSERT_EQ(again->pages.count, 3);
    int pagesObjects = 0;
    // Starts at 1 because object 0 is the head of the free list. Slots without a value give null
    // and are passed over.
    for (int i = 1; i < again->objects.count; ++i)
        if (Tok* v = again->objects.getTok(i))
            if (v->hasType("/Pages")) ++pagesObjects;
    // Nodes 2, 3 and 4 have become one flat node, which is the /Parent of all three pages.
    EXPECT_EQ(pagesObjects, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(again->pages[i]->value->get("/Parent")->intValue, again->pagesNumber);
        EXPECT_EQ(contentOf(*again, i), "0 0 m S");
    }
    // The rotation now stands in the page's own dictionary; page 8, the third one, must not pick
    // it up from its former neighbours.
    EXPECT_EQ(again->pages[0]->value->getDictInt("/Rotate"), 90);
    EXPECT_EQ(again->pages[2]->value->get("/Rotate"), nullptr);
    // The document took the written numbering: a second save is not renumbered.
    EXPECT_TRUE(doc->numberingClean);
    EXPECT_EQ(doc->pagesNumber, again->pagesNumber);
    std::string second = fullSave(*doc);
    // Comparing the bytes is stricter than counting pages: object order, numbers and offsets all
    // have to repeat.
    EXPECT_EQ(second, out);
    EXPECT_EQ(load(second)->pages.count, 3);
}

// A full save has to map references that lead nowhere, and an update has to write them again in
// the page it changes. Neither may fail or produce a file the outside check rejects.
TEST(PdfWriter, ReferenceToAMissingObjectIsNull) {
    // 9 0 R lies past the table, 5 0 R is a free entry of it.
    std::string original = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Gone 9 0 R /Annots [5 0 R] >>",
                                    "<< /Length 7 >>\nstream\n0 0 m S\nendstream", ""},
                                   "/Root 1 0 R");
    auto doc = load(original);
    ASSERT_EQ(doc->pages.count, 1);
    std::string out = fullSave(*doc);
    EXPECT_TRUE(qpdfCheck(out));
    auto again = load(out);
    ASSERT_EQ(again->pages.count, 1);
    EXPECT_EQ(contentOf(*again, 0), "0 0 m S");
    // Both results are right, as PDF treats an entry whose value is null like an absent one.
    Tok* gone = again->pages[0]->value->get("/Gone");
    EXPECT_TRUE(!gone || gone->type == T_NULL);

    // Loaded again because the full save gave the first document new numbers, while an update must
    // use those of the original bytes it is appended to.
    doc = load(original);
    doc->objects.setInt(3, "/Rotate", 90);
    MemBuffer update;
    update.writeBytes(original.data(), int(original.size()));
    PdfWriter w(doc.get(), &update);
    ASSERT_TRUE(w.write(&update, nullptr, true));
    EXPECT_TRUE(qpdfCheck(text(update)));
    EXPECT_EQ(load(text(update))->pages[0]->value->getDictInt("/Rotate"), 90);
}

TEST(PdfWriter, IncrementalSaveAppendsOnlyModifiedObjects) {
    std::string original = threeLevels();
    auto doc = load(original);
    // An update goes by the modified flag and not by reachability, so this orphan is written
    // although a full save would drop it.
    doc->objects.setInt(9, "/FirstChar", 32);  // the orphan, now modified
    doc->objects.setInt(5, "/Rotate", 180);
    MemBuffer out;
    out.writeBytes(original.data(), int(original.size()));
    PdfWriter w(doc.get(), &out);
    ASSERT_TRUE(w.write(&out, nullptr, true));
    std::string bytes = text(out);
    EXPECT_EQ(bytes.compare(0, original.size(), original), 0);
    // The checks look only at the appended part, since the original holds headers for the same
    // object numbers.
    std::string tail = bytes.substr(original.size());
    EXPECT_NE(tail.find("5 0 obj"), std::string::npos);
    EXPECT_NE(tail.find("9 0 obj"), std::string::npos);
    EXPECT_EQ(tail.find("1 0 obj"), std::string::npos);
    // /Prev holds the byte offset of the original table, counted from the start of the file.
    EXPECT_NE(tail.find("/Prev " + std::to_string(original.rfind("\nxref\n") + 1)), std::string::npos);
    // Object 9 is the highest, so /Size is 10.
    EXPECT_NE(tail.find("/Size 10"), std::string::npos);
    EXPECT_TRUE(qpdfCheck(bytes));
    auto again = load(bytes);
    EXPECT_EQ(again->pages[0]->value->getDictInt("/Rotate"), 180);
    // Nothing modified since: the next update is empty of objects.
    MemBuffer next;
    next.writeBytes(bytes.data(), int(bytes.size()));
    // The same writer is used a second time, so neither its own state nor the document's flags may
    // bring back objects from the first save. The string " 0 obj" would match the header of any
    // object of generation 0.
    ASSERT_TRUE(w.write(&next, nullptr, true));
    EXPECT_EQ(text(next).substr(bytes.size()).find(" 0 obj"), std::string::npos);
}

TEST(PdfWriter, EncryptedSavesOpenWithTheirPasswords) {
    // The length is in bytes: 5 (40 bits) must give /R 2 and 16 (128 bits) must give /R 3.
    for (int keyLength : {5, 16}) {
        auto doc = load(simpleDoc(2, "<< /Title (Secret report) >>"));
        PdfSecurityHandler handler;
        handler.setup(u"user", u"owner", -44, keyLength);
        std::string out = fullSave(*doc, &handler);
        // Strings and streams are encrypted separately, so both are tested: the title is a string,
        // "page 1" is page content.
        EXPECT_EQ(out.find("Secret report"), std::string::npos);
        EXPECT_EQ(out.find("page 1"), std::string::npos);
        EXPECT_NE(out.find(keyLength == 5 ? "/R 2" : "/R 3"), std::string::npos);
        // The standard key derivation mixes in the first /ID string, so an encrypted file needs
        // one for its passwords to work.
        EXPECT_NE(out.find("/ID [<"), std::string::npos);
        EXPECT_TRUE(qpdfCheck(out, "user")) << keyLength;
        auto again = load(out);
        EXPECT_TRUE(again->needsPassword);
        // The password has to be accepted before loadAll, because the title and the page content
        // can be decrypted only once the key is known.
        ASSERT_TRUE(again->security->checkUserPassword(u"user"));
        again->loadAll();
        EXPECT_EQ(again->objects.getText(again->infoNumber, "/Title"), u"Secret report");
        EXPECT_EQ(contentOf(*again, 1), "BT /F1 12 Tf 20 100 Td (page 2) Tj ET");
        EXPECT_EQ(again->security->keyLength, keyLength);
    }
}

TEST(PdfWriter, SavesKeepTheFilesId) {
    std::string original = readTestFile("plain.pdf");
    const std::string id = "/ID [<a42878ffaf0d404d10184b702a8df8be><a42878ffaf0d404d10184b702a8df8be>]";
    // Guards the test file itself: if its ID were different, the searches below would fail for a
    // reason that has nothing to do with saving.
    ASSERT_NE(original.find("<a42878ffaf0d404d10184b702a8df8be>"), std::string::npos);
    auto doc = load(original);
    doc->objects.setText(doc->infoNumber, "/Title", u"changed");
    MemBuffer update;
    update.writeBytes(original.data(), int(original.size()));
    PdfWriter w(doc.get(), &update);
    ASSERT_TRUE(w.write(&update, nullptr, true));
    std::string incremental = text(update).substr(original.size());
    EXPECT_NE(incremental.find(id), std::string::npos) << incremental;
    EXPECT_TRUE(qpdfCheck(text(update)));
    // The same document goes on from the update to a full save, so renumbering has to keep the ID
    // too.
    std::string full = fullSave(*doc);
    EXPECT_NE(full.find(id), std::string::npos);
    EXPECT_TRUE(qpdfCheck(full));
    auto again = load(full);
    EXPECT_EQ(again->fileId, doc->fileId);
    // The 32 hex digits in the file are held as 16 raw bytes.
    EXPECT_EQ(again->fileId.size(), 16u);
}

// The refusal must come back as false from write; a throw is kept for documents that cannot be
// saved.
TEST(PdfWriter, RefusingSinkIsAFailedSave) {
    auto doc = load(simpleDoc(1));
    RecordingSink sink;
    sink.failWrites = true;
    PdfWriter w(doc.get(), &sink);
    EXPECT_FALSE(w.write(&sink, nullptr, false));
}

// Takes bytes up to a limit and refuses every write that would pass it.
class SinkFullAt : public WriteBytes {
public:
    explicit SinkFullAt(size_t limit) : limit_(limit) {}
    // A refused write takes nothing, not even the part that would fit. With a limit of 10 and 8
    // bytes held, 3 more are refused but 2 are still accepted, so a writer has to remember an
    // earlier refusal instead of trusting its last write.
    bool writeBytes(const void* data, int length) override {
        if (bytes.size() + size_t(length) > limit_) return false;
        bytes.append(static_cast<const char*>(data), size_t(length));
        return true;
    }
    // The cast keeps bytes from 0x80 up positive; an empty sink reports 0.
    int lastByteWritten() const override { return bytes.empty() ? 0 : (unsigned char)bytes.back(); }
    long bytesWritten() const override { return long(bytes.size()); }
    std::string bytes;

private:
    // The limit is for the total held, so in the test below it includes the original file.
    size_t limit_;
};

TEST(PdfWriter, FailedUpdateLeavesTheDocumentForTheNextOne) {
    std::string original = threeLevels();
    // Used for each freshly loaded document, so their updates can be compared byte for byte.
    auto edit = [](PdfMem& doc) {
        doc.objects.setInt(5, "/Rotate", 180);
        doc.objects.setInt(9, "/FirstChar", 32);
    };
    // Where the sink fills up: in an object, in the cross-reference table,
    // in the trailer, in the last line.
    std::string update;
    {
        auto doc = load(original);
        edit(*doc);
        MemBuffer out;
        out.writeBytes(original.data(), int(original.size()));
        PdfWriter w(doc.get(), &out);
        ASSERT_TRUE(w.write(&out, nullptr, true));
        update = text(out).substr(original.size());
    }
    for (const char* at : {"9 0 obj", " 00000 n", "/Prev", "%%EOF"}) {
        SCOPED_TRACE(at);
        size_t cut = update.find(at);
        ASSERT_NE(cut, std::string::npos);
        auto doc = load(original);
        edit(*doc);
        long startxref = doc->startxref;
        // The limit falls three bytes into the marker: for "/Prev" there is room up to "/Pr" at
        // most, so the piece holding the marker is refused.
        SinkFullAt full(original.size() + cut + 3);
        full.writeBytes(original.data(), int(original.size()));
        PdfWriter failing(doc.get(), &full);
        EXPECT_FALSE(failing.write(&full, nullptr, true));
        // The new offset and the cleared flags may be taken over only once the whole update is
        // out. For the three later markers both objects had already been written completely, and
        // they still have to count as modified.
        EXPECT_EQ(doc->startxref, startxref);
        EXPECT_TRUE(doc->objects.objectAt(5)->modified);
        EXPECT_TRUE(doc->objects.objectAt(9)->modified);

        MemBuffer out;
        out.writeBytes(original.data(), int(original.size()));
        PdfWriter w(doc.get(), &out);
        ASSERT_TRUE(w.write(&out, nullptr, true));
        // The retry must equal the update of a document that never failed, so the failed attempt
        // has left no trace in numbers, offsets or content.
        EXPECT_EQ(text(out).substr(original.size()), update);
        EXPECT_TRUE(qpdfCheck(text(out)));
        EXPECT_EQ(load(text(out))->pages[0]->value->getDictInt("/Rotate"), 180);
    }
}

TEST(PdfWriter, RecompressedStreamsSayWhatTheirDataIs) {
    // Content streams whose dictionaries describe other data: an indirect
    // /Length, a filter chain with parameters and /DL, an external file.
    const std::string a85 = ascii85("BT ET");
    const std::vector<std::string> streams = {
        "<< /Length 6 0 R /Filter [/ASCII85Decode /LZWDecode] /DecodeParms [null << /EarlyChange 0 >>] /DL 99 >>"
        "\nstream\n" + a85 + "\nendstream",
        "<< /Length 0 /F (elsewhere.bin) /FFilter /LZWDecode /FDecodeParms << /EarlyChange 0 >> >>\nstream\n"
        "\nendstream",
    };
    const std::string content = "0 0 m 150 150 l S 20 w 10 190 m 190 10 l S\n";
    for (const std::string& stream : streams) {
        for (bool incremental : {false, true}) {
            SCOPED_TRACE(stream + (incremental ? " incremental" : " full"));
            // Numbers follow the position in this list: the stream is object 4, the empty string
            // leaves 5 free, and 6 is the length that the first stream refers to.
            std::string original = makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
                                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", stream, "",
                                            std::to_string(a85.size())},
                                           "/Root 1 0 R");
            auto doc = load(original);
            PdfObject* o = doc->getObject(4);
            ASSERT_TRUE(o && o->kind == PdfObject::STREAM);
            // Takes plain bytes and compresses them itself. It gets the object table because
            // replacing an indirect /Length also has to unlink the reference recorded at object 6.
            static_cast<StreamDict*>(o)->setCompressedData(doc->objects, content.data(), int(content.size()));
            // The old /Length reference is gone from both ends.
            EXPECT_EQ(o->outgoingRefs ? o->outgoingRefs->count : 0, 0);
            // A missing list and an empty one both mean that nothing refers to the object.
            if (PdfObject* length = doc->getObject(6))
                EXPECT_EQ(length->incomingRefs ? length->incomingRefs->count : 0, 0);
            MemBuffer out;
            if (incremental) out.writeBytes(original.data(), int(original.size()));
            PdfWriter w(doc.get(), &out);
            ASSERT_TRUE(w.write(&out, nullptr, incremental));
            std::string bytes = text(out);
            EXPECT_TRUE(qpdfCheck(bytes));
            auto again = load(bytes);
            EXPECT_EQ(contentOf(*again, 0), content);
            const Tok* dict = again->getObject(again->pages[0]->value->get("/Contents")->intValue)->value;
            // Each of these keys would spoil the new data: old /DecodeParms would be applied to
            // the new filter, and /F makes a reader take the data from the external file and
            // ignore the bytes in the stream.
            for (const char* stale : {"/DecodeParms", "/DL", "/F", "/FFilter", "/FDecodeParms"})
                EXPECT_EQ(dict->get(stale), nullptr) << stale;
            // The length must now be a direct number, since object 6 still holds the size of the
            // old data.
            EXPECT_EQ(dict->get("/Length")->type, T_NUMBER);
        }
    }
}

TEST(PdfWriter, RefusedDocumentsStayWhole) {
    // The catalog names a page as the tree root; a page lost its /Parent.
    std::string rootIsPage = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page /MediaBox [0 0 9 9] >>"},
                                     "/Root 1 0 R");
    std::string noParent = makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /MediaBox [0 0 9 9] >>"},
                                   "/Root 1 0 R");
    for (const std::string& pdf : {rootIsPage, noParent}) {
        auto doc = load(pdf);
        MemBuffer out;
        PdfWriter w(doc.get(), &out);
        // A broken page tree throws, unlike a refusing sink. It must be noticed before any object
        // is moved, or the page checked below would be gone from the document.
        EXPECT_THROW(w.write(&out, nullptr, false), Ex);
        ASSERT_EQ(doc->pages.count, 1);
        EXPECT_TRUE(doc->pages[0]->value->hasType("/Page"));
    }
}

// A document that was never loaded from bytes and has no pages must still give a valid file with a
// catalog and an empty page node.
TEST(PdfWriter, NewDocumentSaves) {
    PdfMem doc;
    std::string out = fullSave(doc);
    EXPECT_TRUE(qpdfCheck(out));
    auto again = load(out);
    EXPECT_EQ(again->pages.count, 0);
    EXPECT_EQ(again->pagesNumber, 1);  // the flat node is placed first
    EXPECT_EQ(again->rootNumber, 2);
}

TEST(PdfWriter, RoundTripKeepsPagesContentsOutlinesAndInfo) {
    std::string pdf = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
         "<< /Length 7 >>\nstream\n1 1 m S\nendstream",
         "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
         "<< /Length 7 >>\nstream\n2 2 m S\nendstream",
         "<< /Type /Outlines /First 8 0 R /Last 9 0 R /Count 2 >>",
         "<< /Title (Chapter one) /Parent 7 0 R /Next 9 0 R /Dest [3 0 R /Fit] >>",
         "<< /Title <feff00e9> /Parent 7 0 R /Prev 8 0 R /Dest [5 0 R /Fit] >>",
         "<< /Title (Round trip) /Author (Someone) >>"},
        "/Root 1 0 R /Info 10 0 R");
    auto doc = load(pdf);
    std::string out = fullSave(*doc);
    EXPECT_TRUE(qpdfCheck(out));
    auto again = load(out);
    ASSERT_EQ(again->pages.count, 2);
    EXPECT_EQ(contentOf(*again, 0), "1 1 m S");
    EXPECT_EQ(contentOf(*again, 1), "2 2 m S");
    EXPECT_EQ(again->objects.getText(again->infoNumber, "/Title"), u"Round trip");
    EXPECT_EQ(again->objects.getText(again->infoNumber, "/Author"), u"Someone");
    // Walks the outline by its references, as the save may have given the items other numbers.
    Tok* first = again->objects.getTok(again->outlinesNumber)->get("/First");
    EXPECT_EQ(again->objects.getText(first->intValue, "/Title"), u"Chapter one");
    Tok* next = again->objects.getTok(first->intValue)->get("/Next");
    // The source string is UTF-16 with a byte order mark, FE FF and then 00E9, so it reads as one
    // accented letter.
    EXPECT_EQ(again->objects.getText(next->intValue, "/Title"), u"\u00e9");
    Tok* dest = again->objects.getTok(next->intValue)->get("/Dest");
    // The destination must name the second page by its new number; a reference left with the old
    // one could lead to a different object.
    EXPECT_EQ(dest->at(0)->intValue, again->pages[1]->number);
}

// A document of `pages` pages with an outline item per page and, when
// `file` is given, an attached file.
std::string docWithOutline(int pages, const char* label, const char* file) {
    // Object numbers follow from the order of the pushes, so that order must match the sums here.
    // With two pages, the pages are 3 and 5, their contents 4 and 6, the outline root 7, its items
    // 8 and 9, and the names dictionary 10, followed by 11 to 13 for the attached file.
    std::vector<std::string> objs;
    int pageStart = 3;
    int outlineRoot = pageStart + 2 * pages;
    int names = outlineRoot + pages + 1;
    std::string cat = "<< /Type /Catalog /Pages 2 0 R /Outlines " + std::to_string(outlineRoot) + " 0 R";
    if (file) cat += " /Names " + std::to_string(names) + " 0 R";
    objs.push_back(cat + " >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(pageStart + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 100 100] >>");
    for (int i = 0; i < pages; ++i) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(pageStart + 2 * i + 1) + " 0 R >>");
        // The content is only a label, not drawing operators. It has a space ("A 0") where the
        // outline title has none ("A0"), so the two cannot be confused in the checks.
        std::string c = std::string(label) + " " + std::to_string(i);
        objs.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
    }
    objs.push_back("<< /Type /Outlines /First " + std::to_string(outlineRoot + 1) + " 0 R /Last " +
                   std::to_string(outlineRoot + pages) + " 0 R /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        std::string item = "<< /Title (" + std::string(label) + std::to_string(i) + ") /Parent " +
                           std::to_string(outlineRoot) + " 0 R /Dest [" + std::to_string(pageStart + 2 * i) + " 0 R /Fit]";
        // Item i is object outlineRoot + 1 + i, so its neighbours are at outlineRoot + i and
        // outlineRoot + i + 2. The first item gets no /Prev and the last no /Next.
        if (i > 0) item += " /Prev " + std::to_string(outlineRoot + i) + " 0 R";
        if (i + 1 < pages) item += " /Next " + std::to_string(outlineRoot + i + 2) + " 0 R";
        objs.push_back(item + " >>");
    }
    // A chain of four objects: the names dictionary, the name tree with one key and value pair,
    // the file specification and the stream with the file's bytes.
    if (file) {
        objs.push_back("<< /EmbeddedFiles " + std::to_string(names + 1) + " 0 R >>");
        objs.push_back("<< /Names [(" + std::string(file) + ") " + std::to_string(names + 2) + " 0 R] >>");
        objs.push_back("<< /Type /Filespec /F (" + std::string(file) + ") /EF << /F " + std::to_string(names + 3) + " 0 R >> >>");
        objs.push_back("<< /Type /EmbeddedFile /Length 5 >>\nstream\nhello\nendstream");
    }
    return makePdf(objs, "/Root 1 0 R");
}

TEST(PdfWriter, MergeAppendsPagesOutlinesAndFiles) {
    auto a = load(docWithOutline(2, "A", "a.txt"));
    auto b = load(docWithOutline(3, "B", "b.txt"));
    MemBuffer out;
    ASSERT_TRUE(PdfWriter::writeMerged(a.get(), b.get(), &out, u"Second part"));
    std::string bytes = text(out);
    EXPECT_TRUE(qpdfCheck(bytes));
    auto m = load(bytes);
    ASSERT_EQ(m->pages.count, 5);
    // The flat node has to count the pages of both documents, 2 + 3.
    EXPECT_EQ(m->objects.getTok(m->pagesNumber)->getDictInt("/Count"), 5);
    const char* expected[] = {"A 0", "A 1", "B 0", "B 1", "B 2"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(contentOf(*m, i), expected[i]);
    // The root shows A's two items, the new one and, as it is open, B's three.
    Tok* root = m->objects.getTok(m->outlinesNumber);
    EXPECT_EQ(root->getDictInt("/Count"), 6);
    int item = root->get("/Last")->intValue;
    EXPECT_EQ(m->objects.getText(item, "/Title"), u"Second part");
    EXPECT_EQ(m->objects.getTok(item)->getDictInt("/Count"), 3);
    Tok* dest = m->objects.getTok(item)->get("/Dest");
    ASSERT_EQ(dest->count(), 5);
    // B's pages follow A's two, so the new item leads to index 2, the first page of B.
    EXPECT_EQ(dest->at(0)->intValue, m->pages[2]->number);
    EXPECT_TRUE(dest->at(1)->equals(T_NAME, "/XYZ"));
    // A null after /XYZ leaves that setting as the viewer has it; the last one is the zoom.
    EXPECT_EQ(dest->at(4)->type, T_NULL);
    // B's own items hang below the new one.
    int firstB = m->objects.getTok(item)->get("/First")->intValue;
    EXPECT_EQ(m->objects.getText(firstB, "/Title"), u"B0");
    // Attached files: A's keys by pair index, B's after them.
    Tok* names = m->objects.getTok(m->rootNumber)->get("/Names");
    Tok* ef = m->objects.getTok(m->objects.getTok(names->intValue)->get("/EmbeddedFiles")->intValue)->get("/Names");
    // Two files make four elements, as keys and file specifications alternate: keys at 0 and 2,
    // specifications at 1 and 3.
    ASSERT_EQ(ef->count(), 4);
    // A name tree has to be sorted by key. With seven padded digits, text order and numeric order
    // agree, and equal file names in A and B cannot collide.
    EXPECT_TRUE(ef->at(0)->equals(T_STRING, "(0000000)"));
    EXPECT_TRUE(ef->at(2)->equals(T_STRING, "(0000001)"));
    EXPECT_EQ(m->objects.getText(ef->at(3)->intValue, "/F"), u"b.txt");
}

// A has no /Names entry at all, so B's attachments cannot be added to an existing tree and the
// merged catalog has to gain one.
TEST(PdfWriter, MergeIntoDocumentWithoutFilesAttachesB) {
    auto a = load(docWithOutline(1, "A", nullptr));
    auto b = load(docWithOutline(1, "B", "b.txt"));
    MemBuffer out;
    ASSERT_TRUE(PdfWriter::writeMerged(a.get(), b.get(), &out, u"B"));
    std::string bytes = text(out);
    EXPECT_TRUE(qpdfCheck(bytes));
    auto m = load(bytes);
    EXPECT_EQ(m->pages.count, 2);
    Tok* cat = m->objects.getTok(m->rootNumber);
    // This page mode makes a viewer open with its attachments panel showing.
    EXPECT_TRUE(cat->get("/PageMode")->equals(T_NAME, "/UseAttachments"));
}

TEST(PdfWriter, DatesAndFormXObjects) {
    char date[40];
    ASSERT_TRUE(makePdfDate(1136320200, date, sizeof date));
    // Only the form is checked here, because the result depends on the time zone of the machine.
    EXPECT_TRUE(std::regex_match(std::string(date), std::regex("D:\\d{14}[+-]\\d\\d'\\d\\d'"))) << date;
    // The text is 23 characters and a terminating zero, so ten bytes cannot hold it and the call
    // must fail instead of cutting it short.
    EXPECT_FALSE(makePdfDate(0, date, 10));
    // The offset is that of the moment, daylight saving included.
    struct Zone {
        // POSIX zone strings count westward, the reverse of the PDF offset: "CET-1" is one hour
        // ahead of UTC and "EST5" five hours behind.
        const char* tz;
        long long when;
        const char* expected;
    } zones[] = {
        {"UTC0", 1136320200, "D:20060103203000-00'00'"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1136320200, "D:20060103213000+01'00'"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1152000000, "D:20060704100000+02'00'"},
        {"EST5EDT,M3.2.0,M11.1.0", 1152000000, "D:20060704040000-04'00'"},
        {"IST-5:30", 1136320200, "D:20060104020000+05'30'"},
        {"NPT-5:45", 1136320200, "D:20060104021500+05'45'"},
        // Across midnight into the previous day.
        {"HST10", 1136336400, "D:20060103150000-10'00'"},
    };
    const char* saved = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer from getenv. After this, the
    // pointer only tells whether the variable was set.
    std::string old = saved ? saved : "";
    for (const Zone& z : zones) {
        setenv("TZ", z.tz, 1);
        // The loop does not call tzset, so makePdfDate itself has to notice the changed zone.
        ASSERT_TRUE(makePdfDate(z.when, date, sizeof date));
        EXPECT_STREQ(date, z.expected) << z.tz;
    }
    if (saved) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
    // Brings the C library's zone back in line with the restored variable for tests that run
    // later.
    tzset();
    XObjectDict form(7, nullptr, 50, 60, "0 0 m 50 60 l S", 0 + 15);
    EXPECT_TRUE(form.value->get("/Filter")->equals(T_NAME, "/FlateDecode"));
    EXPECT_EQ(form.value->getDictInt("/FormType"), 1);
    // /Length must be the size of the compressed data, not that of the 15 characters passed in.
    EXPECT_EQ(form.value->getDictInt("/Length"), form.data.size);
    EXPECT_EQ(form.value->get("/Matrix")->count(), 6);
    MemBuffer decoded;
    // Decoding gives back the original text, so the constructor compressed the plain content it
    // was given.
    ASSERT_TRUE(form.decode(decoded));
    EXPECT_EQ(text(decoded), "0 0 m 50 60 l S");
}

}  // namespace
