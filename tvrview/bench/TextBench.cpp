// The joined text of every page of the PDF library's real-producer corpus
// (file read, document opened, every page scanned and joined) against
// poppler's pdftotext -layout of the same files, in the same run; a
// generated 500-page text document shows the same with process start-up
// out of the picture.
#include "bench/TextDocument.h"
#include "testing/Files.h"
#include "testing/PageText.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> paths = filesIn(sourcePath("pdflib/testdata/corpus"), "", ".pdf");
    return paths;
}

// Reads, opens, scans and joins every page; the text's bytes.
size_t ours(const std::string& path) {
    std::string data = readBytes(path);
    std::unique_ptr<PdfMem> doc = openPdf(data, corpusPassword(path));
    size_t bytes = 0;
    for (const std::string& t : scanPageTexts(doc.get())) bytes += t.size();
    return bytes;
}

void pdftotext(const std::string& path) {
    std::string pw = corpusPassword(path);
    std::string command = "pdftotext -q -layout " + (pw.empty() ? "" : "-upw " + pw + " ") + "'" + path + "' /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
}

void BM_Ours_CorpusText(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state)
        for (const std::string& p : corpus()) bytes += ours(p);
    benchmark::DoNotOptimize(bytes);
}

void BM_Pdftotext_CorpusText(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& p : corpus()) pdftotext(p);
}

void BM_Ours_500PagesText(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) bytes += ours(textDocument());
    benchmark::DoNotOptimize(bytes);
}

void BM_Pdftotext_500PagesText(benchmark::State& state) {
    for (auto _ : state) pdftotext(textDocument());
}

BENCHMARK(BM_Ours_CorpusText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftotext_CorpusText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_500PagesText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftotext_500PagesText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
