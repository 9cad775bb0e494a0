// Throughput of Flate decoding, RC4 and MD5 over a few MB of page-content-like
// data, with zlib's own uncompress and qpdf decoding the same stream beside.
#include "Filters.h"
#include "Md5.h"
#include "Rc4.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace qm::pdf;

namespace {

// The text is built once, on the first call, and shared by the benchmarks below. The fixed seed
// keeps it the same from run to run of one build. C++ leaves open the order in which the rng()
// arguments of one call are evaluated, so another compiler may produce other bytes.
const std::string& plain() {
    static const std::string text = [] {
        std::mt19937 rng(42);
        std::string s;
        char line[128];
        while (s.size() < (4u << 20)) {
            // The longest possible line has 52 characters, so it fits in the buffer and n is the
            // number of characters really written.
            int n = std::snprintf(line, sizeof line, "%u %u m %u %u l S BT /F%u %u Tf (%08x) Tj ET\n",
                                  unsigned(rng() % 600), unsigned(rng() % 800), unsigned(rng() % 600),
                                  unsigned(rng() % 800), unsigned(rng() % 4), unsigned(8 + rng() % 6),
                                  unsigned(rng()));
            s.append(line, size_t(n));
        }
        return s;
    }();
    return text;
}

// A zlib stream of plain() at level 6, built once. The three decoders timed below all read these
// same bytes, so their figures can be set side by side.
const std::string& compressed() {
    static const std::string z = [] {
        // compress2 reads n as the room available and overwrites it with the length used. It
        // therefore starts at the worst case and the string is cut back afterwards.
        uLongf n = compressBound(uLong(plain().size()));
        std::string out(n, '\0');
        compress2((Bytef*)&out[0], &n, (const Bytef*)plain().data(), uLong(plain().size()), 6);
        out.resize(n);
        return out;
    }();
    return z;
}

// flateDecode allocates the output and the caller releases it with free, so the allocation is part
// of the measured time.
void BM_FlateDecode(benchmark::State& state) {
    for (auto _ : state) {
        unsigned char* out = nullptr;
        long n = 0;
        if (!flateDecode((const unsigned char*)compressed().data(), long(compressed().size()), &out, &n))
            state.SkipWithError("decode failed");
        // Keeps the compiler from treating the decoded buffer as unused and dropping work.
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    // The rate counts decoded bytes, not compressed ones, as in the other decode benchmarks.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}
BENCHMARK(BM_FlateDecode)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
    for (auto _ : state) {
        // The output size is known here, which flateDecode cannot know.
        uLongf n = uLongf(plain().size());
        // Allocated inside the loop so that this side also pays for a fresh buffer on each pass.
        unsigned char* out = (unsigned char*)std::malloc(n);
        if (uncompress(out, &n, (const Bytef*)compressed().data(), uLong(compressed().size())) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// The peers are Linux programs: a PE build times only its own side, set
// beside the host run's peer figures.
#ifndef _WIN32
// qpdf writing the decoded stream of a one-object file: its parse and process
// start are included, so an empty stream is timed too for the difference.
std::string writeStreamFile(const std::string& data, const char* name) {
    // The process id keeps two runs at the same time from overwriting each other's file.
    std::string path = std::string("/tmp/qm_bench_") + std::to_string(getpid()) + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string head = "%PDF-1.3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                       "3 0 obj\n<< /Length " + std::to_string(data.size()) +
                       " /Filter /FlateDecode >>\nstream\n";
    std::fwrite(head.data(), 1, head.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::string tail = "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R /Size 4 >>\n%%EOF\n";
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
    return path;
}

// The file is written once before the loop and removed after it, so only the shell, qpdf's start,
// its parse and the decoding are timed.
void qpdfDecode(benchmark::State& state, const std::string& data, const char* name, bool count) {
    std::string path = writeStreamFile(data, name);
    std::string command = "qpdf --show-object=3 --filtered-stream-data " + path + " >/dev/null 2>&1";
    for (auto _ : state) {
        // Exit status 3 is qpdf's "succeeded with warnings" (no xref table here).
        int rc = std::system(command.c_str());
        // system() returns a wait status, not an exit code: -1 means no child was started, and
        // WEXITSTATUS has a meaning only after WIFEXITED holds.
        if (rc == -1 || !WIFEXITED(rc) || (WEXITSTATUS(rc) != 0 && WEXITSTATUS(rc) != 3))
            state.SkipWithError("qpdf failed (is it installed?)");
    }
    std::remove(path.c_str());
    // The run on the empty stream passes false, since a byte rate would mean nothing there.
    if (count) state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}

void BM_QpdfDecode(benchmark::State& state) { qpdfDecode(state, compressed(), "big.pdf", true); }
// The work happens in a child process, which this process's CPU time does not include, so wall
// time is used.
BENCHMARK(BM_QpdfDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Subtract this time from BM_QpdfDecode's to get the cost of decoding alone.
void BM_QpdfDecodeEmptyStream(benchmark::State& state) {
    static const std::string empty = [] {
        uLongf n = 64;
        std::string out(n, '\0');
        compress2((Bytef*)&out[0], &n, (const Bytef*)"", 0, 6);
        out.resize(n);
        return out;
    }();
    qpdfDecode(state, empty, "empty.pdf", false);
}
BENCHMARK(BM_QpdfDecodeEmptyStream)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_Rc4(benchmark::State& state) {
    // A private copy, because the cipher works in place and plain() must stay unchanged for the
    // others. Each pass encrypts the result of the one before, which does not matter for speed:
    // RC4 does the same work whatever the data.
    std::string buffer = plain();
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        rc4Crypt(key, 16, (unsigned char*)&buffer[0], (unsigned char*)&buffer[0], buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_Rc4)->Unit(benchmark::kMillisecond);

void BM_Md5(benchmark::State& state) {
    unsigned char digest[16];
    for (auto _ : state) {
        md5Digest((const unsigned char*)plain().data(), plain().size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain().size()));
}
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);

}  // namespace

// compressed() calls plain(), so one call builds both shared strings.
int main(int argc, char** argv) {
    // Make the data before any timing starts.
    compressed();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
