/*
 * Drives the PDF writer through its plain functions into a memory output and checks the bytes that
 * come back. A test opens a Doc, writes pages between the page begin and page end calls, closes
 * the document and then searches the returned file. Offsets and lengths are worked out from those
 * bytes, so a wrong cross-reference or stream length shows up even where the text looks right.
 * Several tests also hand the file on disk to outside PDF tools. Failure cases rely on the
 * writer's running error count and on the result of the close.
 */
#include "PdfWriter.h"

#include "PdfDocument.h"
#include "PdfText.h"

#include "testing/PdfTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qm::vectrel {

namespace {

// The output is declared before the writer because the writer's initialiser takes its address.
// Members are destroyed after the destructor body, so the output still exists while pdfFree runs.
struct Doc {
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    ~Doc() { pdfFree(w); }
    // Closes the document and hands back the file, also written to disk for the tools.
    std::string close(const std::string& name, bool* ok = nullptr) {
        // The close comes before the bytes are read, because it adds the page tree, the
        // cross-reference table and the trailer.
        bool closed = pdfClose(w);
        if (ok) *ok = closed;
        path = testing::TempDir() + name;
        writeFileBytes(path, out.bytes);
        return out.bytes;
    }
    std::string path;
};

std::string number(double v) {
    char text[40];
    formatPdfNumber(v, text);
    return text;
}

TEST(PdfWriter, EmptyDocumentIsExactlyCatalogPagesOutlinesXrefAndTrailer) {
    Doc doc;
    std::string pdf = doc.close("vectrel-empty.pdf");

    std::string expected = "%PDF-1.3\n% created by Vectrel from Talvora Software 32 bit build 1258\n\n";
    // Each offset is the length of the text so far, taken just before its object is appended, so
    // it is the position of the object's first byte.
    size_t o1 = expected.size();
    expected += "1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n/Outlines 3 0 R\n>>\nendobj\n\n";
    // Object 3 stands before object 2 in the file, while the table below lists offsets by object
    // number: o1, o2, o3.
    size_t o3 = expected.size();
    expected += "3 0 obj\n<<\n/Type /Outlines\n/Count 0\n>>\nendobj\n";
    size_t o2 = expected.size();
    expected += "2 0 obj\n<<\n/Type /Pages\n/Count 0\n/Kids [\n]\n>>\nendobj\n";
    size_t xref = expected.size();
    char entries[200];
    // A cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, a space and a newline. Three of them take 60 bytes of the buffer.
    std::snprintf(entries, sizeof entries, "%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n", o1, o2, o3);
    expected += std::string("xref\n0 4\n0000000000 65535 f \n") + entries;
    expected += "trailer\n<<\n/Size 4 /Root 1 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    EXPECT_EQ(pdf, expected);
    // poppler refuses any file without pages ("Invalid page count 0"), so
    // only qpdf judges this one.
    std::string said;
    EXPECT_EQ(runCommand("qpdf --check '" + doc.path + "'", &said), 0) << said;
}

TEST(PdfWriter, BlankPageIsContentStreamItsLengthAndThePageObject) {
    Doc doc;
    pdfPageBegin(doc.w, 595, 842);
    pdfPageEnd(doc.w);
    std::string pdf = doc.close("vectrel-blank.pdf");

    std::vector<std::string> streams = pdfStreams(pdf);
    ASSERT_EQ(streams.size(), 1u);
    // Even a blank page saves the graphics state, sets black fill and restores the state at its
    // end.
    EXPECT_EQ(streams[0], "q\n0 g\nQ\n");
    // Numbers 1 to 3 belong to the catalog, the page tree and the outlines, so the first page gets
    // 4 for its content, 5 for the length and 6 for itself. The length is a reference, so the
    // dictionary can be written before the compressed size is known.
    EXPECT_NE(pdfObject(pdf, 4).find("/Filter /FlateDecode\n/Length 5 0 R\n"), std::string::npos);
    std::string page = pdfObject(pdf, 6);
    EXPECT_NE(page.find("/Type /Page\n/Parent 2 0 R\n"), std::string::npos);
    EXPECT_NE(page.find("/MediaBox [0 0 595 842]\n/Contents 4 0 R\n"), std::string::npos);
    // The length object holds the stream's byte count.
    size_t data = pdf.find("stream\n") + 7;
    // The newline before endstream is not part of the data, and the 7 added above skips the word
    // stream with its own newline.
    size_t end = pdf.find("\nendstream", data);
    EXPECT_EQ(pdfObject(pdf, 5), std::to_string(end - data) + "\n");
    EXPECT_NE(pdfObject(pdf, 2).find("/Count 1\n/Kids [\n6 0 R\n]"), std::string::npos);
    EXPECT_EQ(toolsRefuse(doc.path), "");
    EXPECT_EQ(pdfinfoField(doc.path, "Page size"), "595 x 842 pts (A4)");
}

TEST(PdfWriter, EveryCrossReferenceOffsetIsTheFirstByteOfItsObject) {
    Doc doc;
    // Taken right after the three fixed objects, this is number 4; the nine padding zeros in the
    // free list check below need it to be a single digit.
    long reserved = pdfReserveObject(doc.w);  // never written
    for (int i = 0; i < 3; ++i) {
        pdfPageBegin(doc.w, 612, 792);
        pdfPrint(doc.w, "0 0 m 100 100 l S\n");
        pdfPageEnd(doc.w);
    }
    std::string pdf = doc.close("vectrel-offsets.pdf");

    std::vector<long long> offsets = xrefOffsets(pdf);
    // Entry 0 and the three fixed objects make 4, the reserved number adds 1, and three pages of
    // content, length and page object add 9, giving 14.
    ASSERT_EQ(offsets.size(), 4u + 1 + 3 * 3);
    for (size_t n = 1; n < offsets.size(); ++n) {
        if (static_cast<long>(n) == reserved) {
            EXPECT_EQ(offsets[n], -1) << "the reserved object is a free entry";
            continue;
        }
        std::string head = std::to_string(n) + " 0 obj\n";
        // An unexpected free entry would turn -1 into a huge position, and compare would throw,
        // which fails the test too.
        EXPECT_EQ(pdf.compare(static_cast<size_t>(offsets[n]), head.size(), head), 0) << "object " << n;
    }
    // The free list runs from entry 0 to the reserved number and back to 0.
    EXPECT_NE(pdf.find("xref\n0 14\n" + std::string(9, '0') + std::to_string(reserved) + " 65535 f \n"),
              std::string::npos);
    EXPECT_NE(pdf.find("0000000000 00000 f \n"), std::string::npos);
    EXPECT_EQ(toolsRefuse(doc.path), "");
    EXPECT_EQ(pdfinfoField(doc.path, "Pages"), "3");
}

TEST(PdfWriter, NumbersFollowThePrecisionRule) {
    // Larger values keep fewer decimals: 0.333333 keeps five, 123.4567 three, 1234.56 one and
    // 12345.6 none. Trailing zeros go, a tiny negative value becomes 0 without a sign, and 1e300
    // is held at 1 followed by fifteen zeros.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},         {2, "2"},          {0.333333, "0.33333"}, {123.4567, "123.457"},
        {12345.6, "12346"},   {-0.000001, "0"},  {0.5, "0.5"},          {100, "100"},
        {99.9999, "100"},     {-0.0000004, "0"}, {-2.25, "-2.25"},      {1234.56, "1234.6"},
        {9999.96, "10000"},   {10000, "10000"},  {0.000005, "0.00001"}, {-842, "-842"},
        {0.75, "0.75"},       {1.00004, "1"},    {-12345.5, "-12346"},  {0, "0"},
        {1e300, "1000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.value;

    Doc doc;
    pdfPageBegin(doc.w, 100, 100);
    pdfNumber(doc.w, 0.5);
    pdfNumber(doc.w, 99.9999);
    // A divisor of 0 gives 0 instead of infinity; the next call gives 3 over 4, or 0.75. A space
    // follows each number in the stream.
    pdfFraction(doc.w, 3, 1, 0);
    pdfFraction(doc.w, 3, 1, 4);
    pdfPageEnd(doc.w);
    std::string pdf = doc.close("vectrel-numbers.pdf");
    EXPECT_EQ(pdfStreams(pdf)[0], "q\n0 g\n0.5 100 0 0.75 Q\n");
}

TEST(PdfWriter, ColoursAreGrayWhenTheComponentsAreEqual) {
    // Red is the low byte, so 0xFF8000 has red 0, green 128 and blue 255, written as 0 0.50196 1.
    // Lower-case operators set the fill colour and upper-case ones the stroke colour.
    const struct {
        uint32_t color;
        bool fill;
        const char* text;
    } cases[] = {
        {0x000000, true, "0 g\n"},
        {0xFFFFFF, false, "1 G\n"},
        {0x808080, true, "0.50196 g\n"},
        {0x0000FF, true, "1 0 0 rg\n"},
        {0xFF8000, false, "0 0.50196 1 RG\n"},
    };
    for (const auto& c : cases) {
        Doc doc;
        pdfPageBegin(doc.w, 10, 10);
        pdfColor(doc.w, c.color, c.fill);
        pdfPageEnd(doc.w);
        EXPECT_EQ(pdfStreams(doc.close("vectrel-colour.pdf"))[0], std::string("q\n0 g\n") + c.text + "Q\n");
    }
}

TEST(PdfWriter, LongStreamsInflateWholeAcrossBufferGrowthAndFlushRequests) {
    Doc doc;
    pdfPageBegin(doc.w, 200, 200);
    std::string expected = "q\n0 g\n";
    for (int i = 0; i < 40000; ++i) {
        char line[64];
        // A line has at least 14 bytes, so the content passes 560,000 bytes. The 199 among the
        // 200s lets the lines repeat only after 39,800 of them.
        std::snprintf(line, sizeof line, "%d %d m %d %d l S\n", i % 200, (i * 7) % 200, (i * 13) % 200, i % 199);
        pdfPrint(doc.w, line);
        expected += line;
        // Set at 0, 5000 and so on up to 35000, eight times in all; the inflated text must not
        // show where.
        if (i % 5000 == 0) doc.w->flushRequest = 2;
    }
    pdfPageEnd(doc.w);
    expected += "Q\n";
    bool ok = false;
    std::string pdf = doc.close("vectrel-long.pdf", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(pdfStreams(pdf)[0], expected);
    EXPECT_EQ(toolsRefuse(doc.path), "");
}

TEST(PdfWriter, FailuresAreCountedAndTheDocumentEndRefuses) {
    {
        Doc doc;  // a full temporary buffer takes nothing
        unsigned char buf[8];
        pdfBeginTempBuffer(doc.w, buf, sizeof buf);
        pdfPrint(doc.w, "1234");
        // These four bytes would fill the buffer to exactly 8, yet the piece is refused whole: the
        // length stays 4 and one error is counted.
        pdfPrint(doc.w, "5678");
        EXPECT_EQ(pdfTempBufferLength(doc.w), 4u);
        EXPECT_EQ(std::memcmp(buf, "1234", 4), 0);
        pdfEndTempBuffer(doc.w);
        EXPECT_EQ(doc.w->errors, 1);
        // Starts as true so that a false can come only from the close.
        bool ok = true;
        doc.close("vectrel-temp.pdf", &ok);
        EXPECT_FALSE(ok);
    }
    {
        Doc doc;  // a formatted piece that does not fit is an error, not a cut text
        std::string name(1200, 'x');
        pdfPrintf(doc.w, "/%s", name.c_str());
        EXPECT_EQ(doc.w->errors, 1);
        EXPECT_EQ(doc.out.bytes.find("xxxx"), std::string::npos);
    }
    {
        Doc doc;  // the output refuses: the page is not flushed and the end fails
        doc.out.refuseAfter = 10;
        pdfPageBegin(doc.w, 10, 10);
        pdfPageEnd(doc.w);
        EXPECT_GT(doc.w->errors, 0);
        bool ok = true;
        doc.close("vectrel-refused.pdf", &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(doc.out.bytes.find("xref"), std::string::npos);
    }
}

TEST(PdfWriter, TilingPatternsAndLinksAreWrittenAsTheirObjects) {
    Doc doc;
    PdfPattern hatch;
    hatch.content = "0 w 1 J 1 j\n0 3 m\n6 3 l\nS\n";
    hatch.x1 = hatch.y1 = 6;
    hatch.objectNumber = pdfReserveObject(doc.w);
    hatch.usedOnPage = true;
    doc.w->patterns.push_back(hatch);
    PdfPattern unused = hatch;  // a pattern of another page is not this page's resource
    unused.objectNumber = pdfReserveObject(doc.w);
    unused.usedOnPage = false;
    doc.w->patterns.push_back(unused);
    pdfPageBegin(doc.w, 200, 200);
    // The pattern has no colour of its own (PaintType 2), so the three numbers before its name
    // paint it red. The name P0 follows its place in the pattern list.
    pdfPrint(doc.w, "/CsP cs 1 0 0 /P0 scn\n10 10 100 100 re f\n");
    PdfLink link;
    link.text = "http://a.b";
    link.x = 10;
    link.y = 20;
    link.height = 12;
    link.drawnLength = 10;
    doc.w->links.push_back(link);
    pdfPageEnd(doc.w);
    std::string pdf = doc.close("vectrel-pattern.pdf");

    std::string pattern = pdfObject(pdf, hatch.objectNumber);
    EXPECT_NE(pattern.find("/PatternType 1\n/PaintType 2\n/TilingType 1\n/BBox [0 0 6 6 ]\n/XStep 6 /YStep 6 "),
              std::string::npos)
        << pattern;
    // The content lines are 12, 6, 6 and 2 bytes long, 26 in all. The last newline is counted as
    // data, so endstream follows it directly.
    EXPECT_NE(pattern.find("/Length 26\n>>\nstream\n0 w 1 J 1 j\n0 3 m\n6 3 l\nS\nendstream\n"), std::string::npos);
    EXPECT_NE(pdf.find("/ColorSpace <</CsP [/Pattern /DeviceRGB]>>\n/Pattern <<\n/P0 4 0 R\n>>\n"),
              std::string::npos);
    // The top edge is 20 + 12 = 32. The address is written as hexadecimal, so brackets or
    // backslashes in it would need no escaping.
    EXPECT_NE(pdf.find("/Rect [10 20 90 32 ]\n/A << /URI <687474703A2F2F612E62>/S /URI >>"), std::string::npos);
    // Patterns hold 4 and 5, the page content 6 and its length 7, which leaves 8 for the link.
    EXPECT_NE(pdf.find("/Annots [8 0 R ]\n"), std::string::npos);
    EXPECT_EQ(pdf.find("/P1 "), std::string::npos);
    EXPECT_EQ(toolsRefuse(doc.path), "");
}

}  // namespace

}  // namespace qm::vectrel
