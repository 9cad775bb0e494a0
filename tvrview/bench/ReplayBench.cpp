// Every page of the PDF library's real-producer corpus compiled and replayed
// into a counting target (file read, document opened, resources loaded),
// against pdftotext of the same files, the nearest outside job that also
// parses every content stream. A 500-page generated text document shows the
// same with process start-up out of the picture.
#include "PdfMem.h"
#include "testing/CountingTarget.h"
#include "testing/Files.h"
#include "testing/MakePdf.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> paths = filesIn(sourcePath("pdflib/testdata/corpus"), "", ".pdf");
    return paths;
}

// A document of text pages, 50 lines each, every page with its own stream.
const std::string& textDocument() {
    static std::string path;
    if (!path.empty()) return path;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    std::mt19937 rng(1);
    for (int p = 0; p < 500; ++p) {
        int page = int(objects.size()) + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents " + std::to_string(page + 1) + " 0 R >>");
        std::string content;
        for (int l = 0; l < 50; ++l)
            content += "BT /F1 10 Tf 40 " + std::to_string(750 - 14 * l) + " Td [(Line " + std::to_string(l) +
                       ") -250 (of page " + std::to_string(p) + " " + std::to_string(rng()) + ")] TJ ET\n" +
                       "0.5 g 40 " + std::to_string(745 - 14 * l) + " 300 0.5 re f\n";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 500 >>";
    std::string out = makePdf(objects, "/Root 1 0 R");
    path = "/tmp/qm-replay-bench-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
    return path;
}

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

void pdftotext(const std::string& path) {
    std::string pw = corpusPassword(path);
    std::string command = "pdftotext " + (pw.empty() ? "" : "-upw " + pw + " ") + "'" + path + "' /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
}

void BM_Ours_Corpus(benchmark::State& state) {
    long calls = 0;
    for (auto _ : state)
        for (const std::string& p : corpus()) calls = ours(p);
    benchmark::DoNotOptimize(calls);
    state.counters["files"] = double(corpus().size());
}

void BM_Pdftotext_Corpus(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& p : corpus()) pdftotext(p);
}

void BM_Ours_500Pages(benchmark::State& state) {
    long calls = 0;
    for (auto _ : state) calls = ours(textDocument());
    state.counters["calls"] = double(calls);
}

void BM_Pdftotext_500Pages(benchmark::State& state) {
    for (auto _ : state) pdftotext(textDocument());
}

BENCHMARK(BM_Ours_Corpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftotext_Corpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_500Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftotext_500Pages)->Unit(benchmark::kMillisecond);

struct Cleanup {
    ~Cleanup() { std::remove(("/tmp/qm-replay-bench-" + std::to_string(getpid()) + ".pdf").c_str()); }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
