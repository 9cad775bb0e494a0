// Every page of the PDF library's real-producer corpus drawn at 150 dpi
// (file read, document opened, every page drawn into a white 24-bit buffer)
// against pdftoppm -r 150 and mutool draw -r 150 of the same files, in the
// same run, their pictures written to /dev/null. Peak memory: the largest
// of one fresh process per file, ours and the peers'.
#include "DrawPdf.h"
#include "PdfMem.h"
#include "testing/FakeFonts.h"
#include "testing/Files.h"
#include "testing/PeakMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <algorithm>
#include <cstring>
#include <vector>

using namespace qm::pdf;

using namespace qm::render;

namespace {

const int kDpi = 150;

// The whole corpus (set 0), or its pages without the two files of
// pdfTeX's Type 1 fonts (set 1: the files whose glyphs are found by name
// through the fonts' own maps), for the time of the other pages alone.
const std::vector<std::string>& corpus(int set) {
    static const std::vector<std::string> all = filesIn(sourcePath("pdflib/testdata/corpus"), "", ".pdf");
    static const std::vector<std::string> drawn = [] {
        std::vector<std::string> out;
        for (const std::string& p : all)
            if (p.find("mime-spec") == std::string::npos) out.push_back(p);
        return out;
    }();
    return set ? drawn : all;
}

// Draws every page of one file; the pages drawn.
int ours(const std::string& path, std::vector<unsigned char>& pixels) {
    std::string bytes = readBytes(path);
    std::unique_ptr<PdfMem> doc = openPdf(bytes, corpusPassword(path));
    Gfx gfx;
    DrawPdf target(doc.get(), &gfx);
    double zoom = kDpi / 72.0;
    for (int i = 0; i < doc->pages.count; ++i) {
        int w, h, x, y;
        target.getPageSize(i, &w, &h, &x, &y);
        int width = int(std::ceil(w * zoom)), height = int(std::ceil(h * zoom));
        pixels.assign(size_t(width) * size_t(height) * 3, 255);
        gfx.attach(pixels.data(), width, height, width * 3);
        try {
            target.drawPage(i, zoom, 0, 0);
        } catch (const Ex&) {
            // A page the renderer gives up on costs what it cost.
        }
    }
    return doc->pages.count;
}

std::vector<std::string> withPassword(std::vector<std::string> args, const std::string& path) {
    std::string pw = corpusPassword(path);
    if (!pw.empty()) {
        args.push_back(args[0] == "pdftoppm" ? "-upw" : "-p");
        args.push_back(pw);
    }
    args.push_back(path);
    return args;
}

// The largest peak of the program over the corpus's files, each run afresh.
double peakOverCorpus(const std::vector<std::string>& program, int set) {
    double peak = 0;
    for (const std::string& p : corpus(set)) peak = std::max(peak, peakMb(withPassword(program, p)));
    return peak;
}

// The peers are Linux programs: a PE build times only its own side, set
// beside the host run's peer figures.
#ifndef _WIN32
void runPeer(const std::vector<std::string>& program, int set) {
    for (const std::string& p : corpus(set))
        if (runQuietly(withPassword(program, p)) != 0) std::abort();
}

const std::vector<std::string> pdftoppm = {"pdftoppm", "-r", "150"};
const std::vector<std::string> mutool = {"mutool", "draw", "-q", "-r", "150", "-F", "pnm", "-o", "/dev/null"};
#endif

void BM_Ours_Corpus150dpi(benchmark::State& state) {
    std::vector<unsigned char> pixels;
    int pages = 0;
    for (auto _ : state) {
        pages = 0;
        for (const std::string& p : corpus(int(state.range(0)))) pages += ours(p, pixels);
    }
    state.counters["pages"] = pages;
    state.counters["peak_MB"] = peakOverCorpus({benchmarkSelf(), "--job"}, int(state.range(0)));
}

#ifndef _WIN32
void BM_Pdftoppm_Corpus150dpi(benchmark::State& state) {
    for (auto _ : state) runPeer(pdftoppm, int(state.range(0)));
    state.counters["peak_MB"] = peakOverCorpus(pdftoppm, int(state.range(0)));
}

void BM_Mutool_Corpus150dpi(benchmark::State& state) {
    if (std::system("command -v mutool >/dev/null 2>&1") != 0) {
        state.SkipWithError("mutool is not installed");
        return;
    }
    for (auto _ : state) runPeer(mutool, int(state.range(0)));
    state.counters["peak_MB"] = peakOverCorpus(mutool, int(state.range(0)));
}
#endif

BENCHMARK(BM_Ours_Corpus150dpi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(BM_Pdftoppm_Corpus150dpi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mutool_Corpus150dpi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    FakeFonts fonts;
    if (servePeak(argc, argv)) return 0;
    // One file drawn in a fresh process, for its peak memory.
    if (argc >= 3 && std::strcmp(argv[1], "--job") == 0) {
        std::vector<unsigned char> pixels;
        return ours(argv[2], pixels) > 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
