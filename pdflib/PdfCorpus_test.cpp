// Real files made by other producers: read, saved fully and incrementally,
// and judged by qpdf and poppler against the input.
#include "MemBuffer.h"
#include "Pdf.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "PdfWriter.h"
#include "testing/Corpus.h"
#include "testing/OutsideTools.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// Every page of both files at 36 dpi, where text is legible: the same pixels.
void expectSameRendering(const std::string& original, const std::string& saved, const std::string& password) {
    // Both files are rendered with the one password, so an encrypted save must still accept the
    // password of its input.
    std::vector<std::string> a = renderPages(original, password);
    std::vector<std::string> b = renderPages(saved, password);
    // A fatal assertion here leaves only this helper, not the calling test; it also keeps the loop
    // from reading past the shorter list.
    ASSERT_EQ(a.size(), b.size()) << saved;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == b[i]) << saved << " page " << i + 1;
}

// Parses the bytes and, when the document asks for a password, checks it first, clears the flag
// and only then loads the rest. A refused password throws, which gtest reports as a failure of the
// running test.
std::unique_ptr<PdfMem> open(const std::string& bytes, const std::string& password) {
    std::unique_ptr<PdfMem> doc(new PdfMem(bytes.data(), int(bytes.size())));
    if (doc->needsPassword) {
        // Each byte becomes one UTF-16 unit, which gives the same text only for ASCII passwords.
        std::u16string pw(password.begin(), password.end());
        if (!doc->security->checkUserPassword(pw.c_str())) throw std::runtime_error("password refused");
        doc->needsPassword = false;
        doc->loadAll();
    }
    return doc;
}

// The parameter is a file name inside the corpus folder; each test body asks passwordFor() for the
// password that goes with it.
class Corpus : public ::testing::TestWithParam<std::string> {};

// The parameterised tests say nothing about files that are not there, so the size of the corpus is
// checked by itself.
TEST(CorpusFiles, AtLeastTwentyFromOtherProducers) { EXPECT_GE(corpusFiles().size(), 20u); }

TEST_P(Corpus, FullSavePassesQpdfAndRendersTheSame) {
    std::string name = GetParam();
    std::string input = readTestFile("corpus/" + name);
    std::string password = passwordFor(name);
    std::unique_ptr<PdfMem> doc = open(input, password);
    int pages = doc->pages.count;
    ASSERT_GT(pages, 0);
    MemBuffer out;
    // The security handler goes to the writer only for an encrypted input; the saved file is then
    // checked and opened with the input's password.
    bool encrypted = doc->encryptNumber != 0;
    PdfWriter writer(doc.get(), &out);
    ASSERT_TRUE(writer.write(&out, encrypted ? doc->security : nullptr, false));
    std::string bytes(reinterpret_cast<char*>(out.data), size_t(out.size));
    // The prefix keeps this output apart from that of the incremental test, which runs on the same
    // names.
    std::string saved = scratchFile(bytes, "full-" + name);
    EXPECT_TRUE(qpdfCheckFile(saved, password));
    expectSameRendering(testFile("corpus/" + name), saved, password);
    // Read back: the same pages.
    std::unique_ptr<PdfMem> again = open(bytes, password);
    EXPECT_EQ(again->pages.count, pages);
}

TEST_P(Corpus, IncrementalSaveKeepsThePrefix) {
    std::string name = GetParam();
    std::string input = readTestFile("corpus/" + name);
    std::string password = passwordFor(name);
    std::unique_ptr<PdfMem> doc = open(input, password);
    PdfObject* info = doc->getInfoDict();
    // The new title gives the update something to write, and its accented letters test text beyond
    // ASCII.
    doc->objects.setText(info->number, "/Title", u"Incremental \u00e9t\u00e9");
    MemBuffer out;
    // The input must be in the buffer before the writer runs, so that the update lands after it
    // and the old bytes stay as the prefix.
    out.writeBytes(input.data(), int(input.size()));
    PdfWriter writer(doc.get(), &out);
    ASSERT_TRUE(writer.write(&out, doc->encryptNumber ? doc->security : nullptr, true));
    std::string bytes(reinterpret_cast<char*>(out.data), size_t(out.size));
    ASSERT_GT(bytes.size(), input.size());
    // An incremental save may only append: the first input.size() bytes must equal the input byte
    // for byte.
    EXPECT_EQ(bytes.compare(0, input.size(), input), 0);
    std::string saved = scratchFile(bytes, "incr-" + name);
    EXPECT_TRUE(qpdfCheckFile(saved, password));
    std::unique_ptr<PdfMem> again = open(bytes, password);
    EXPECT_EQ(again->pages.count, doc->pages.count);
    EXPECT_EQ(again->objects.getText(again->infoNumber, "/Title"), u"Incremental \u00e9t\u00e9");
}

TEST_P(Corpus, AppendedAndInsertedKeepPagesAndOutlines) {
    std::string name = GetParam();
    std::string file = testFile("corpus/" + name);
    std::string password = passwordFor(name);
    std::u16string wideFile(file.begin(), file.end());
    std::string base = testFile("edits/edit-base.pdf");
    std::u16string wideBase(base.begin(), base.end());
    std::vector<std::string> basePages = renderPages(base);
    std::vector<std::string> filePages = renderPages(file, password);
    auto fileOutlines = outlines(file, password);
    ASSERT_EQ(basePages.size(), 5u);
    int leading = 0;
    // An item's second value is its page counted from 1, with 0 for a page that could not be told.
    // If all were 0, the page comparison further down would prove nothing.
    for (auto& item : fileOutlines) leading += item.second > 0;
    if (!fileOutlines.empty()) EXPECT_GT(leading, 0) << "no outline item whose page qpdf could tell";
    // Appended after the five pages, and inserted after the second.
    for (int position : {5, 2}) {
        SCOPED_TRACE(position == 5 ? "appended" : "inserted");
        ScriptedGetter getter(std::u16string(password.begin(), password.end()));
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wideBase.c_str(), &getter));
        bool ok = position == 5 ? pdf.appendFile(wideFile.c_str(), &getter, u"")
                                : pdf.insertFile(wideFile.c_str(), position, u"");
        ASSERT_TRUE(ok) << std::string(pdf.lastError().begin(), pdf.lastError().end());
        // Position and name are both in the path, so no run overwrites the output of another.
        std::string out = scratchDir() + "/merged-" + std::to_string(position) + "-" + name;
        std::u16string wideOut(out.begin(), out.end());
        ASSERT_TRUE(pdf.save(wideOut.c_str(), nullptr, false));
        // The merged file was saved with no security handler, so it is checked and rendered
        // without a password even when the inserted file needed one.
        EXPECT_TRUE(qpdfCheckFile(out));
        std::vector<std::string> merged = renderPages(out);
        ASSERT_EQ(merged.size(), basePages.size() + filePages.size());
        for (size_t i = 0; i < merged.size(); ++i) {
            // Maps a merged page back to its source. With position 2 and a file of 3 pages, merged
            // indexes 0 and 1 are base pages 0 and 1, indexes 2 to 4 are file pages 0 to 2, and
            // indexes 5 to 7 are base pages 2 to 4.
            bool fromFile = i >= size_t(position) && i < position + filePages.size();
            const std::string& expected = fromFile ? filePages[i - size_t(position)]
                                                   : basePages[i < size_t(position) ? i : i - filePages.size()];
            EXPECT_TRUE(merged[i] == expected) << "page " << i + 1;
        }
        // The file's outline items, each still leading to its page.
        auto mergedOutlines = outlines(out, "");
        // The counts agree only if the base file adds no outline items of its own.
        ASSERT_EQ(mergedOutlines.size(), fileOutlines.size());
        for (size_t i = 0; i < fileOutlines.size(); ++i) {
            EXPECT_EQ(mergedOutlines[i].first, fileOutlines[i].first);
            // Pages move by the number of base pages in front: an item for page 1 leads to page 6
            // when appended and to page 3 when inserted. An unknown page stays 0.
            EXPECT_EQ(mergedOutlines[i].second, fileOutlines[i].second ? fileOutlines[i].second + position : 0)
                << fileOutlines[i].first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(corpusFiles()), corpusTestName);

}  // namespace
