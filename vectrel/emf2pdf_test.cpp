// The handle interface and a document's life cycle, under Wine with real GDI.
#include "emf2pdf.h"
#include "vectrel.h"

#include "Handles.h"
#include "testing/EngineTesting.h"
#include "core/testing/PdfTools.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::vectrel {

namespace {

std::string lastError(HVECTREL handle, int size = 500) {
    // The '#' fill makes a call that writes nothing visible: the result would be `size` marks, not
    // a text that looks empty.
    std::string buf(static_cast<size_t>(size), '#');
    vectrelGetLastError(handle, &buf[0], size);
    return buf.c_str();
}

// The MediaBox of each page, in page order.
std::vector<std::string> mediaBoxes(const std::string& pdf) {
    std::vector<std::string> boxes;
    // The 11 is the length of the search text, bracket included, so "/MediaBox [0 0 595 842]"
    // gives "0 0 595 842". The boxes come in the order of their bytes in the file.
    for (size_t at = pdf.find("/MediaBox ["); at != std::string::npos; at = pdf.find("/MediaBox [", at + 1))
        boxes.push_back(pdf.substr(at + 11, pdf.find(']', at) - at - 11));
    return boxes;
}

// Names are matched without regard to case, and a null name keeps the size in force: 595 x 841 at
// first, Letter's 612 x 791 after the third page. The refused "A11" adds no page, so five calls
// leave four boxes.
TEST(VectrelHandles, PageSizesByNameAndTheLastNamedSizeForUnnamedPages) {
    EngineDoc doc("vectrel-sizes.pdf");
    EXPECT_NE(vectrelNewPage(doc.handle, nullptr), nullptr);  // 595 x 841 before any name
    EXPECT_NE(vectrelNewPage(doc.handle, "a4"), nullptr);
    EXPECT_NE(vectrelNewPage(doc.handle, "Letter"), nullptr);
    EXPECT_NE(vectrelNewPage(doc.handle, nullptr), nullptr);
    EXPECT_EQ(vectrelNewPage(doc.handle, "A11"), nullptr);
    EXPECT_EQ(lastError(doc.handle), "Invalid Page size [A11]");
    std::string pdf = doc.close();
    // The refused name still finished the page before it.
    std::vector<std::string> expected = {"0 0 595 841", "0 0 595 842", "0 0 612 791", "0 0 612 791"};
    EXPECT_EQ(mediaBoxes(pdf), expected);
    EXPECT_EQ(toolsRefuse(doc.unixPath), "");
    EXPECT_EQ(pdfinfoField(doc.unixPath, "Pages"), "4");
}

TEST(VectrelHandles, BlankPageHoldsOnlyTheStateOperators) {
    EngineDoc doc("vectrel-blank-page.pdf");
    doc.page("A4");
    std::string pdf = doc.close();
    std::vector<std::string> contents = pageContents(pdf);
    ASSERT_EQ(contents.size(), 1u);
    // One comparison of the whole stream, so an operator added to each page's start or end shows
    // up here first.
    EXPECT_EQ(contents[0], "q\n0 g\nQ\n");
    // Object 6 is the page of this one-page document. The number follows from the order in which
    // the writer allots its objects and moves when that order changes.
    EXPECT_NE(pdfObject(pdf, 6).find("/MediaBox [0 0 595 842]"), std::string::npos);
    EXPECT_EQ(toolsRefuse(doc.unixPath), "");
}

TEST(VectrelHandles, ADocumentWithoutPagesIsTheWritersEmptyDocument) {
    EngineDoc doc("vectrel-no-pages.pdf");
    std::string pdf = doc.close();
    const std::string head = "%PDF-1.3\n% created by Vectrel from Talvora Software 32 bit build 1258\n\n1 0 obj\n";
    EXPECT_EQ(pdf.compare(0, head.size(), head), 0) << pdf;
    EXPECT_NE(pdf.find("/Type /Pages\n/Count 0\n/Kids [\n]"), std::string::npos);
    // /Size is one more than the highest object number, so this document has the objects 1 to 3
    // and no page object.
    EXPECT_NE(pdf.find("trailer\n<<\n/Size 4 /Root 1 0 R\n>>\n"), std::string::npos);
    std::string said;
    EXPECT_EQ(runCommand("qpdf --check '" + doc.unixPath + "'", &said), 0) << said;  // poppler refuses zero pages
}

TEST(VectrelHandles, DeviceCapsForNamedPages) {
    EXPECT_EQ(getDeviceCapsForPage(HORZSIZE, "A4"), 210);
    EXPECT_EQ(getDeviceCapsForPage(VERTSIZE, "A4"), 297);
    EXPECT_EQ(getDeviceCapsForPage(HORZSIZE, "Letter"), 216);
    // The resolution is the screen's own and is asked here, so the test does not depend on one
    // setting. At 96 dpi the A4 width below comes to 210 / 25.4 * 96 = 793.7, rounded to 794.
    int dpi = GetDeviceCaps(ScopedWindowDC().get(), LOGPIXELSX);
    EXPECT_EQ(getDeviceCapsForPage(LOGPIXELSX, "A4"), dpi);
    EXPECT_EQ(getDeviceCapsForPage(HORZRES, "A4"), static_cast<int>(210 / 25.4 * dpi + 0.5));
    EXPECT_EQ(getDeviceCapsForPage(PHYSICALOFFSETX, "tabloid"), 0);

    EXPECT_EQ(vectrelOpen(nullptr), 0);  // clears the engine's text, sets its own
    // These calls name no document, so their failure is the value -1 and their text goes to the
    // engine's own, read with handle 0. Only parts of it are compared because the report also
    // carries a line number.
    EXPECT_EQ(getDeviceCapsForPage(BITSPIXEL, "A4"), -1);
    EXPECT_NE(lastError(0).find("getDeviceCaps - unsupported capability"), std::string::npos) << lastError(0);
    EXPECT_EQ(getDeviceCapsForPage(HORZSIZE, "A11"), -1);
    EXPECT_NE(lastError(0).find("Error: emf2pdf line "), std::string::npos);
    EXPECT_NE(lastError(0).find("getDeviceCapsForPage - invalid page size"), std::string::npos);
}

TEST(VectrelHandles, HandlesStayValidUntilClosedAndClosedOnesAreInvalid) {
    EngineDoc first("vectrel-first.pdf");
    EngineDoc second("vectrel-second.pdf");
    // Both documents are open at once; equal handles would make the checks below meaningless,
    // hence ASSERT.
    ASSERT_NE(first.handle, second.handle);
    EXPECT_NE(vectrelNewPage(second.handle, "A5"), nullptr);
    ASSERT_FALSE(first.close().empty());
    // Closing the first moves nothing: the second keeps its handle.
    EXPECT_NE(vectrelNewPage(second.handle, "A5"), nullptr);
    EXPECT_EQ(vectrelNewPage(first.handle, "A5"), nullptr);
    // A second close is refused with 0, and asking such a handle for its error gives a text naming
    // the number, just as for 4711, which was never handed out.
    EXPECT_EQ(vectrelClose(first.handle), 0);
    EXPECT_EQ(lastError(first.handle), "Invalid HVECTREL value [" + std::to_string(first.handle) + "]");
    EXPECT_EQ(lastError(4711), "Invalid HVECTREL value [4711]");
    EXPECT_EQ(vectrelClose(0), 0);
    std::string pdf = second.close();
    EXPECT_EQ(mediaBoxes(pdf).size(), 2u);
    EXPECT_EQ(toolsRefuse(second.unixPath), "");
}

TEST(VectrelHandles, OpenFailureAndErrorTextsPerDocument) {
    std::string missing = windowsPath(testFolder() + "no-such-folder/x.pdf");
    // A failed open has no handle to ask, so its reason is read with handle 0.
    EXPECT_EQ(vectrelOpen(missing.c_str()), 0);
    EXPECT_EQ(lastError(0), "Could not open file [" + missing + "] for writing.");
    // The caller's buffer size is kept, terminator included.
    EXPECT_EQ(lastError(0, 11), "Could not ");
    char one[1] = {'#'};
    // With room for one byte only the terminator is written.
    vectrelGetLastError(0, one, 1);
    EXPECT_EQ(one[0], 0);

    EngineDoc doc("vectrel-errors.pdf");
    EXPECT_EQ(lastError(doc.handle), "");
    EXPECT_EQ(lastError(0), "Invalid HVECTREL value [0]");  // vectrelOpen cleared the engine's text
    EXPECT_EQ(vectrelNewPage(doc.handle, "Nonsense"), nullptr);
    EXPECT_EQ(lastError(doc.handle), "Invalid Page size [Nonsense]");
    EXPECT_NE(vectrelNewPage(doc.handle, "A6"), nullptr);
    EXPECT_EQ(lastError(doc.handle), "") << "a success clears the text";
    // By the pattern above the message would have 19 + 700 + 1 = 720 characters; the 500-byte
    // buffer returns 499 of them and the terminator.
    std::string longName(700, 'x');
    EXPECT_EQ(vectrelNewPage(doc.handle, longName.c_str()), nullptr);
    EXPECT_EQ(lastError(doc.handle).size(), 499u);
    // Refused page names do not count as writer errors, so the close still succeeds.
    EXPECT_FALSE(doc.close().empty());
}

TEST(VectrelHandles, CloseWithWriterErrorsFailsAndRemovesTheFile) {
    EngineDoc doc("vectrel-failed.pdf");
    doc.page("A4");
    vectrelDocument(doc.handle)->writer->errors = 1;  // as a failed write leaves it
    EXPECT_EQ(vectrelClose(doc.handle), 0);
    // The close went past EngineDoc::close(), so the flag is set by hand; otherwise the destructor
    // would close the handle again.
    doc.closed = true;
    EXPECT_EQ(GetFileAttributesA(doc.winPath.c_str()), INVALID_FILE_ATTRIBUTES);
    // The reason stays readable with the old handle after the failed close.
    EXPECT_NE(lastError(doc.handle).find("pdfClose failed"), std::string::npos) << lastError(doc.handle);
}

TEST(VectrelHandles, DebugCopyOfEachPageOnlyWhenTheIniNamesOne) {
    // A fresh prefix has no Vectrel.ini: nothing is copied unless a test asks.
    char value[260] = "unset";
    GetPrivateProfileStringA("Vectrel", "debugEmf", "", value, sizeof value, "Vectrel.ini");
    EXPECT_STREQ(value, "");

    std::string copy = windowsPath(testFolder() + "vectrel-debug-copy.emf");
    // A copy left by an earlier run would let the check below pass without the engine writing one.
    DeleteFileA(copy.c_str());
    std::string ini = windowsPath(testFolder() + "vectrel-debug.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("Vectrel", "debugEmf", copy.c_str(), ini.c_str()));
    setVectrelIniFile(ini.c_str());
    EngineDoc doc("vectrel-debug.pdf");
    // The default returns before the first page is drawn, yet the copy is expected: the name has
    // to be taken while the document opens.
    setVectrelIniFile(nullptr);
    HDC dc = doc.page("A4");
    Rectangle(dc, 10, 10, 200, 100);
    doc.page("A4");  // finishes the drawn page: the copy is that page
    ScopedEnhMetaFile mf(GetEnhMetaFileA(copy.c_str()));
    ASSERT_TRUE(mf);
    ENHMETAHEADER header;
    ASSERT_NE(GetEnhMetaFileHeader(mf.get(), sizeof header, &header), 0u);
    // At least the header, the rectangle and the end record.
    EXPECT_GE(header.nRecords, 3u);
    // The metafile handle keeps the file in use, so it goes before the file is deleted further
    // down.
    mf.reset();
    EXPECT_FALSE(doc.close().empty());

    // With the copy gone, its absence after the second document proves that the default ini asks
    // for none.
    DeleteFileA(copy.c_str());
    EngineDoc plain("vectrel-nodebug.pdf");
    Rectangle(plain.page("A4"), 10, 10, 200, 100);
    EXPECT_FALSE(plain.close().empty());
    EXPECT_EQ(GetFileAttributesA(copy.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

}  // namespace qm::vectrel
