// The joined text of every page of the PDF library's real-producer corpus
// (file read, document opened, every page scanned and joined) against
// poppler's pdftotext -layout of the same files, in the same run; a
// generated 500-page text document shows the same with process start-up
// out of the picture.
#include "bench/BenchFiles.h"
#include "testing/Files.h"
#include "testing/PageText.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads, opens, scans and joins every page; the text's bytes.
size_t ours(const std::string& path) {
    std::string data = readBytes(path);
    std::unique_ptr<PdfMem> doc = openPdf(data, corpusPassword(path));
    size_t bytes = 0;
    for (const std::string& t : scanPageTexts(doc.get())) bytes += t.size();
    return bytes;
}

void BM_Ours_CorpusText(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state)
        for (const std::string& p : corpus()) bytes += ours(p);
    benchmark::DoNotOptimize(bytes);
}

#ifndef _WIN32
void BM_Pdftotext_CorpusText(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& p : corpus()) pdftotext(p, "-layout");
}
#endif

void BM_Ours_500PagesText(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) bytes += ours(textDocument());
    benchmark::DoNotOptimize(bytes);
}

#ifndef _WIN32
void BM_Pdftotext_500PagesText(benchmark::State& state) {
    for (auto _ : state) pdftotext(textDocument(), "-layout");
}
#endif

BENCHMARK(BM_Ours_CorpusText)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Pdftotext_CorpusText)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours_500PagesText)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Pdftotext_500PagesText)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
