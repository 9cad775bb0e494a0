// Every page of the PDF library's real-producer corpus (and of this folder's
// tiff2pdf files) compiles and replays; a replay from the cache gives the
// same calls; the same pages saved by the library and read back compile to
// the same records.
#include "testing/Files.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>


namespace {

std::vector<std::string> files() {
    std::vector<std::string> paths = filesIn(sourcePath("pdflib/testdata/corpus"), "", ".pdf");
    for (const std::string& p : filesIn(sourcePath("tvrview/render/testdata"), "", ".pdf")) paths.push_back(p);
    return paths;
}

// Every page's calls and records.
struct Pass {
    std::vector<std::string> calls;
    std::vector<std::string> records;
    long recordCount = 0;
};

// Replays each page twice through one cache and returns one entry per page in both lists, so two
// documents can be compared by page index.
Pass replayAll(PdfMem* doc, const std::string& name) {
    Pass pass;
    PdfCache<RecordingTarget> cache(doc);
    RecordingTarget target(&cache);
    for (int i = 0; i < doc->pages.count; ++i) {
        PageDict* page = doc->pages[i];
        target.page = page;
        try {
            // An Ex here is noted as a failure and the loop goes on with the calls made so far.
            // The second replay is not guarded, so an Ex from it leaves the function.
            target.processPage(page->number, false);
        } catch (const Ex& e) {
            ADD_FAILURE() << name << " page " << i + 1 << ": " << e.message();
        }
        std::string first = target.take();
        // From the cache: the same calls.
        target.processPage(page->number, false);
        EXPECT_EQ(target.take(), first) << name << " page " << i + 1;
        pass.calls.push_back(first);
        // The cache is keyed by the page's content stream numbers. A page without content has an
        // empty key and nothing to look up.
        std::vector<int> key = pageContentStreams(doc, page->number);
        CompiledPdfDrawStream<RecordingTarget>* compiled = key.empty() ? nullptr : cache.find(key);
        if (compiled) {
            // Copies the raw record bytes, since the cache ends with this function.
            pass.records.emplace_back(reinterpret_cast<char*>(compiled->records.data), size_t(compiled->records.size));
            pass.recordCount += compiled->recordCount();
        } else {
            // An empty entry keeps records in step with the page numbers.
            pass.records.emplace_back();
        }
    }
    return pass;
}

TEST(PageCorpus, EveryPageCompilesAndReplaysAndReadsBackToTheSameRecords) {
    std::vector<std::string> paths = files();
    // Guards against a missing or emptied folder, with which the loop below would pass without
    // testing anything.
    ASSERT_GE(paths.size(), 24u);
    long pages = 0, records = 0;
    for (const std::string& path : paths) {
        std::string name = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(name);
        std::string bytes = readBytes(path);
        std::unique_ptr<PdfMem> doc = openPdf(bytes, corpusPassword(path));
        ASSERT_GT(doc->pages.count, 0);
        Pass first = replayAll(doc.get(), name);
        pages += doc->pages.count;
        records += first.recordCount;
        // Every page with content made records.
        for (size_t i = 0; i < first.records.size(); ++i) EXPECT_FALSE(first.calls[i].empty()) << "page " << i + 1;

        MemBuffer out;
        PdfWriter writer(doc.get(), &out);
        // An encrypted document is saved with its own security settings, so the same corpus
        // password is used to open the copy.
        ASSERT_TRUE(writer.write(&out, doc->encryptNumber ? doc->security : nullptr, false));
        std::string saved(reinterpret_cast<char*>(out.data), size_t(out.size));
        std::unique_ptr<PdfMem> again = openPdf(saved, corpusPassword(path));
        // Must hold before the comparison below, which indexes the second pass by the first
        // document's page count.
        ASSERT_EQ(again->pages.count, doc->pages.count);
        Pass second = replayAll(again.get(), name);
        for (int i = 0; i < doc->pages.count; ++i) {
            // Records are compared byte for byte, so saving must not alter anything that compiling
            // a page depends on.
            EXPECT_EQ(second.records[size_t(i)], first.records[size_t(i)]) << "page " << i + 1;
            EXPECT_EQ(second.calls[size_t(i)], first.calls[size_t(i)]) << "page " << i + 1;
        }
    }
    std::printf("%zu files, %ld pages, %ld records\n", paths.size(), pages, records);
}

}  // namespace
