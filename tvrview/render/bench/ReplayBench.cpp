// Every page of the PDF library's real-producer corpus compiled and replayed
// into a counting target (file read, document opened, resources loaded),
// against pdftotext of the same files, the nearest outside job that also
// parses every content stream. A 500-page generated text document shows the
// same with process start-up out of the picture.
#include "PdfMem.h"
#include "bench/BenchFiles.h"
#include "testing/CountingTarget.h"
#include "testing/Files.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qm::pdf;

namespace {

// Reads, opens and replays every page; the count of calls.
long ours(const std::string& path) {
    std::string bytes = readBytes(path);
    std::unique_ptr<PdfMem> opened = openPdf(bytes, corpusPassword(path));
    PdfMem& doc = *opened;
    PdfCache<Counter<>> cache(&doc);
    Counter<> target(&cache);
    for (int i = 0; i < doc.pages.count; ++i) {
        target.page = doc.pages[i];
        target.processPage(doc.pages[i]->number, false);
    }
    return target.calls;
}

void BM_Ours_Corpus(benchmark::State& state) {
    long calls = 0;
    for (auto _ : state)
        for (const std::string& p : corpus()) calls = ours(p);
    benchmark::DoNotOptimize(calls);
    state.counters["files"] = double(corpus().size());
}

#ifndef _WIN32
void BM_Pdftotext_Corpus(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& p : corpus()) pdftotext(p);
}
#endif

void BM_Ours_500Pages(benchmark::State& state) {
    long calls = 0;
    for (auto _ : state) calls = ours(textDocument());
    state.counters["calls"] = double(calls);
}

#ifndef _WIN32
void BM_Pdftotext_500Pages(benchmark::State& state) {
    for (auto _ : state) pdftotext(textDocument());
}
#endif

BENCHMARK(BM_Ours_Corpus)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Pdftotext_Corpus)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours_500Pages)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Pdftotext_500Pages)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
