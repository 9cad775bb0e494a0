// Real files made by other producers: read, saved fully and incrementally,
// and judged by qpdf and poppler against the input.
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "PdfWriter.h"
#include "testing/OutsideTools.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    std::string dir = testFile("corpus");
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".pdf") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every page of both files at 36 dpi, where text is legible: the same pixels.
void expectSameRendering(const std::string& original, const std::string& saved, const std::string& password) {
    std::vector<std::string> a = renderPages(original, password);
    std::vector<std::string> b = renderPages(saved, password);
    ASSERT_EQ(a.size(), b.size()) << saved;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == b[i]) << saved << " page " << i + 1;
}

std::string passwordFor(const std::string& name) { return name.find("-user-") != std::string::npos ? "user" : ""; }

std::unique_ptr<PdfMem> open(const std::string& bytes, const std::string& password) {
    std::unique_ptr<PdfMem> doc(new PdfMem(bytes.data(), int(bytes.size())));
    if (doc->needsPassword) {
        std::u16string pw(password.begin(), password.end());
        if (!doc->security->checkUserPassword(pw.c_str())) throw std::runtime_error("password refused");
        doc->needsPassword = false;
        doc->loadAll();
    }
    return doc;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST(CorpusFiles, AtLeastTwentyFromOtherProducers) { EXPECT_GE(corpusFiles().size(), 20u); }

TEST_P(Corpus, FullSavePassesQpdfAndRendersTheSame) {
    std::string name = GetParam();
    std::string input = readTestFile("corpus/" + name);
    std::string password = passwordFor(name);
    std::unique_ptr<PdfMem> doc = open(input, password);
    int pages = doc->pages.count;
    ASSERT_GT(pages, 0);
    MemBuffer out;
    bool encrypted = doc->encryptNumber != 0;
    PdfWriter writer(doc.get(), &out);
    ASSERT_TRUE(writer.write(&out, encrypted ? doc->security : nullptr, false));
    std::string bytes(reinterpret_cast<char*>(out.data), size_t(out.size));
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
    doc->objects.setText(info->number, "/Title", u"Incremental \u00e9t\u00e9");
    MemBuffer out;
    out.writeBytes(input.data(), int(input.size()));
    PdfWriter writer(doc.get(), &out);
    ASSERT_TRUE(writer.write(&out, doc->encryptNumber ? doc->security : nullptr, true));
    std::string bytes(reinterpret_cast<char*>(out.data), size_t(out.size));
    ASSERT_GT(bytes.size(), input.size());
    EXPECT_EQ(bytes.compare(0, input.size(), input), 0);
    std::string saved = scratchFile(bytes, "incr-" + name);
    EXPECT_TRUE(qpdfCheckFile(saved, password));
    std::unique_ptr<PdfMem> again = open(bytes, password);
    EXPECT_EQ(again->pages.count, doc->pages.count);
    EXPECT_EQ(again->objects.getText(again->infoNumber, "/Title"), u"Incremental \u00e9t\u00e9");
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(corpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string s = p.param.substr(0, p.param.size() - 4);
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

}  // namespace
