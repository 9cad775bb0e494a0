// Every page of the PDF library's real-producer corpus (and of this folder's
// tiff2pdf files) compiles and replays; a replay from the cache gives the
// same calls; the same pages saved by the library and read back compile to
// the same records.
#include "PdfSecurityHandler.h"
#include "testing/TestFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace {

// The root is QM_SOURCE_DIR, or the current directory when that is unset. A folder that cannot be
// opened adds no paths and raises no error here; the test's minimum count catches that.
std::vector<std::string> files() {
    std::vector<std::string> paths;
    const char* root = std::getenv("QM_SOURCE_DIR");
    std::string base = root ? root : ".";
    for (std::string dir : {base + "/pdflib/testdata/corpus", base + "/tvrview/testdata"}) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 4 && n.substr(n.size() - 4) == ".pdf") names.push_back(dir + "/" + n);
            }
            closedir(d);
        }
        // readdir gives names in no fixed order, so each folder's names are sorted to keep runs
        // comparable.
        std::sort(names.begin(), names.end());
        paths.insert(paths.end(), names.begin(), names.end());
    }
    return paths;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The password comes from the file name: a path with "-user-" in it opens with "user", the others
// with an empty password.
std::string password(const std::string& path) { return path.find("-user-") != std::string::npos ? "user" : ""; }

// For an encrypted document the password is checked first, then needsPassword is cleared and the
// pages are loaded. The callers declare the byte string before the document, so the bytes outlive
// it. Widening char by char suits plain ASCII passwords like the ones used here.
std::unique_ptr<PdfMem> open(const std::string& bytes, const std::string& pw) {
    std::unique_ptr<PdfMem> doc(new PdfMem(bytes.data(), int(bytes.size())));
    if (doc->needsPassword) {
        std::u16string wide(pw.begin(), pw.end());
        if (!doc->security->checkUserPassword(wide.c_str())) throw std::runtime_error("password refused");
        doc->needsPassword = false;
        doc->loadAll();
    }
    return doc;
}

// Every page's calls and records.
struct Pass {
    std::vector<std::string> calls;
    std::vector<std::string> records;
    long recordCount = 0;
};

// Processes each page twice with one target and one cache. take() empties the recorded calls
// between the two runs, so each comparison covers one run alone.
Pass replayAll(PdfMem* doc, const std::string& name) {
    Pass pass;
    PdfCache<RecordingTarget> cache(doc);
    RecordingTarget target(&cache);
    for (int i = 0; i < doc->pages.count; ++i) {
        PageDict* page = doc->pages[i];
        target.page = page;
        try {
            target.processPage(page->number, false);
        } catch (const Ex& e) {
            ADD_FAILURE() << name << " page " << i + 1 << ": " << e.message();
        }
        std::string first = target.take();
        // From the cache: the same calls.
        target.processPage(page->number, false);
        EXPECT_EQ(target.take(), first) << name << " page " << i + 1;
        pass.calls.push_back(first);
        // The compiled stream is looked up by the page's list of content streams. A page without
        // any has an empty key and is not looked up.
        std::vector<int> key = pageContentStreams(doc, page->number);
        CompiledPdfDrawStream<RecordingTarget>* compiled = key.empty() ? nullptr : cache.find(key);
        if (compiled) {
            pass.records.emplace_back(reinterpret_cast<char*>(compiled->records.data), size_t(compiled->records.size));
            pass.recordCount += compiled->recordCount();
        } else {
            // An empty entry keeps records[i] in step with page i; the comparison of the two
            // passes indexes both by page.
            pass.records.emplace_back();
        }
    }
    return pass;
}

TEST(PageCorpus, EveryPageCompilesAndReplaysAndReadsBackToTheSameRecords) {
    std::vector<std::string> paths = files();
    // Without this minimum, a wrong root folder would leave the loop with nothing to do and the
    // test would pass.
    ASSERT_GE(paths.size(), 24u);
    long pages = 0, records = 0;
    for (const std::string& path : paths) {
        std::string name = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(name);
        std::string bytes = slurp(path);
        std::unique_ptr<PdfMem> doc = open(bytes, password(path));
        ASSERT_GT(doc->pages.count, 0);
        Pass first = replayAll(doc.get(), name);
        pages += doc->pages.count;
        records += first.recordCount;
        // Every page with content made records.
        for (size_t i = 0; i < first.records.size(); ++i) EXPECT_FALSE(first.calls[i].empty()) << "page " << i + 1;

        MemBuffer out;
        PdfWriter writer(doc.get(), &out);
        // The security handler is passed on only for an encrypted document, so its saved form is
        // encrypted too and opens below with the same password.
        ASSERT_TRUE(writer.write(&out, doc->encryptNumber ? doc->security : nullptr, false));
        std::string saved(reinterpret_cast<char*>(out.data), size_t(out.size));
        std::unique_ptr<PdfMem> again = open(saved, password(path));
        // Has to stop the test rather than only report: the loop below indexes both passes by the
        // first document's page count.
        ASSERT_EQ(again->pages.count, doc->pages.count);
        Pass second = replayAll(again.get(), name);
        for (int i = 0; i < doc->pages.count; ++i) {
            EXPECT_EQ(second.records[size_t(i)], first.records[size_t(i)]) << "page " << i + 1;
            EXPECT_EQ(second.calls[size_t(i)], first.calls[size_t(i)]) << "page " << i + 1;
        }
    }
    std::printf("%zu files, %ld pages, %ld records\n", paths.size(), pages, records);
}

}  // namespace
