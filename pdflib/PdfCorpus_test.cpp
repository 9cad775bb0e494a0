// Real files made by other producers: read, saved fully and incrementally,
// and judged by qpdf and poppler against the input.
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfSecurityHandler.h"
#include "PdfWriter.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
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

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/pdfcorpusXXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

std::string tempDir() {
    static TempDir dir;
    return dir.path;
}

void writeFile(const std::string& path, const void* data, size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(n));
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The pages rendered at a low resolution, all in one string.
std::string render(const std::string& pdf, const std::string& password, const std::string& prefix) {
    std::string pw = password.empty() ? "" : " -upw " + password;
    run("pdftoppm -r 18 -l 4" + pw + " '" + pdf + "' '" + prefix + "'");
    std::string all;
    for (int page = 1; page <= 40; ++page) {
        for (const char* fmt : {"%s-%d.ppm", "%s-%02d.ppm", "%s-%03d.ppm"}) {
            char name[512];
            std::snprintf(name, sizeof name, fmt, prefix.c_str(), page);
            std::ifstream f(name, std::ios::binary);
            if (!f) continue;
            all += slurp(name);
            std::remove(name);
        }
    }
    return all;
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
    std::string dir = tempDir();
    std::string saved = dir + "/full-" + name;
    writeFile(saved, out.data, size_t(out.size));
    std::string pw = password.empty() ? "" : " --password=" + password;
    EXPECT_EQ(run("qpdf --check" + pw + " '" + saved + "'"), 0) << saved;
    EXPECT_EQ(render(testFile("corpus/" + name), password, dir + "/a"), render(saved, password, dir + "/b")) << name;
    // Read back: the same pages.
    std::string bytes(reinterpret_cast<char*>(out.data), size_t(out.size));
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
    std::string saved = tempDir() + "/incr-" + name;
    writeFile(saved, out.data, size_t(out.size));
    std::string pw = password.empty() ? "" : " --password=" + password;
    EXPECT_EQ(run("qpdf --check" + pw + " '" + saved + "'"), 0) << saved;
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
