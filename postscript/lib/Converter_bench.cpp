// The converter on driver-style PostScript, beside Ghostscript's ps2pdf on
// the same file, and the converter's peak memory on a long job.
//
// converter_bench                      the benchmarks
// converter_bench --convert FILE       converts FILE page by page in pieces of
//                                      4 KB, reading it as a driver hands it
//                                      over; prints the peak memory in KB
#include "ConverterExports.h"
#include "DebugOutput.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A prolog of abbreviations through bind def and a re-encoded font, then
// pages as a Windows driver writes them: each inside save ... restore, with
// font selections, text runs, rules, boxes, arcs, colours and a clip.
std::string driverJob(int pages) {
    std::string ps =
        "%!PS-Adobe-3.0\n%%Title: benchmark\n%%BoundingBox: 0 0 612 792\n%%Pages: " + std::to_string(pages) +
        "\n%%EndComments\n%%BeginProlog\n"
        "/QMBench 100 dict def QMBench begin /bd {bind def} bind def /ld {load def} bd\n"
        "/M /moveto ld /L /lineto ld /RL /rlineto ld /CP /closepath ld /S /show ld /ST /stroke ld /FI /fill ld\n"
        "/RGB /setrgbcolor ld /G /setgray ld /GS /gsave ld /GR /grestore ld /LW /setlinewidth ld\n"
        "/R { 4 2 roll M 1 index 0 RL 0 exch RL neg 0 RL CP } bd\n"
        "/F { findfont exch scalefont setfont } bd\n"
        "/T { 3 1 roll M S } bd\n"
        "/RE { findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
        "  /Encoding exch def /FontName 1 index def currentdict end definefont pop } bd\n"
        "end\n%%EndProlog\n%%BeginSetup\nQMBench begin\n"
        "/Helvetica-R StandardEncoding /Helvetica RE /Times-R StandardEncoding /Times-Roman RE\n%%EndSetup\n";
    unsigned n = 7;
    char line[256];
    for (int p = 1; p <= pages; ++p) {
        ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n/pgsave save def\n0 792 translate 0.24 -0.24 scale\n";
        for (int block = 0; block < 12; ++block) {
            std::snprintf(line, sizeof line, "%d /Helvetica-R F 0 G\n", 30 + block % 3 * 4);
            ps += line;
            for (int row = 0; row < 100; ++row) {
                n = n * 1103515245u + 12345u;
                std::snprintf(line, sizeof line, "%u %u (Quarterly figures, line %d of block %d, value %u.%02u) T\n",
                              300 + (n >> 20) % 40, 200 + block * 250 + row * 2, row, block, (n >> 8) % 10000,
                              (n >> 4) % 100);
                ps += line;
            }
            std::snprintf(line, sizeof line,
                          "GS 0.%u 0.4 0.6 RGB 300 %d 1900 200 R FI GR 2 LW 300 %d M 2200 %d L ST\n"
                          "GS 300 %d 1900 220 R clip newpath 1200 %d 150 0 360 arc 0.9 G FI GR\n",
                          block % 10, 200 + block * 250, 420 + block * 250, 420 + block * 250, 200 + block * 250,
                          300 + block * 250);
            ps += line;
        }
        ps += "pgsave restore\nshowpage\n";
    }
    ps += "%%Trailer\nend\n%%EOF\n";
    return ps;
}

std::string writeJob(int pages) {
    std::string path = "/tmp/qm-converter-bench-" + std::to_string(pages) + ".ps";
    std::ofstream(path, std::ios::binary) << driverJob(pages);
    return path;
}

double childSeconds() {
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads the job a line at a time, as a driver hands it over, and converts it
// page by page in pieces of 4 KB. Returns the peak memory in KB, or -1.
long convertFile(const char* path) {
    setDebugSink([](const char*) {});
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    void* h = psOpen(identity);
    std::string piece, line;
    size_t content = 0;
    auto flush = [&]() {
        int32_t length = static_cast<int32_t>(piece.size());
        if (psConvertToPdf(h, piece.data(), &length)) content += static_cast<size_t>(length);
        piece.clear();
    };
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "%%Page:") == 0) {
            flush();
            psStartPage(h, identity);
        }
        piece += line;
        piece += '\n';
        if (piece.size() >= 4096) flush();
    }
    flush();
    psClose(h);
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    std::fprintf(stderr, "content text: %zu bytes\n", content);
    return u.ru_maxrss;
}

void BM_Converter50Pages(benchmark::State& state) {
    static const std::string job = driverJob(50);
    setDebugSink([](const char*) {});
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    for (auto _ : state) {
        void* h = psOpen(identity);
        size_t at = 0;
        while (at < job.size()) {
            size_t page = job.find("\n%%Page:", at);
            size_t end = page == std::string::npos ? job.size() : page + 1;
            if (at > 0) psStartPage(h, identity);
            for (size_t i = at; i < end; i += 4096) {
                int32_t length = static_cast<int32_t>(std::min<size_t>(4096, end - i));
                if (!psConvertToPdf(h, job.data() + i, &length)) state.SkipWithError(psGetErrorStr(h));
            }
            at = end;
        }
        psClose(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(job.size()));
}
BENCHMARK(BM_Converter50Pages)->Unit(benchmark::kMillisecond);

// Ghostscript's ps2pdf on the same file: its processor time, start-up
// included, taken from the finished child.
void BM_Ps2pdf50Pages(benchmark::State& state) {
    static const std::string path = writeJob(50);
    const std::string command = "ps2pdf " + path + " /tmp/qm-converter-bench-gs.pdf >/dev/null 2>&1";
    for (auto _ : state) {
        double before = childSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ps2pdf failed");
            break;
        }
        state.SetIterationTime(childSeconds() - before);
    }
}
BENCHMARK(BM_Ps2pdf50Pages)->Unit(benchmark::kMillisecond)->UseManualTime();

// Peak memory of a child converting the job, and of ps2pdf on it.
void peakMemory(benchmark::State& state, int pages) {
    static std::string self;
    if (self.empty()) {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        self.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    std::string path = writeJob(pages);
    for (auto _ : state) {
        std::string out;
        FILE* p = popen((self + " --convert " + path + " 2>/dev/null").c_str(), "r");
        char buf[128];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        state.counters["converter_peak_MB"] = std::atol(out.c_str()) / 1024.0;
        std::string gs = "/usr/bin/time -f %M ps2pdf " + path + " /tmp/qm-converter-bench-gs.pdf 2>&1 >/dev/null";
        p = popen(gs.c_str(), "r");
        out.clear();
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        state.counters["ps2pdf_peak_MB"] = std::atol(out.c_str()) / 1024.0;
    }
}
void BM_PeakMemory50Pages(benchmark::State& state) { peakMemory(state, 50); }
void BM_PeakMemory500Pages(benchmark::State& state) { peakMemory(state, 500); }
BENCHMARK(BM_PeakMemory50Pages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory500Pages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--convert") == 0) {
        long peak = convertFile(argv[2]);
        std::printf("%ld\n", peak);
        return peak < 0 ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
