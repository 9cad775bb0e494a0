// Speed of the interpreter beside Ghostscript on the shapes of program that
// matter (tight arithmetic, string building, dictionary-heavy def/load,
// array get/put, scanning and running driver-style text), each measured as
// processor time of a whole run on both sides; and peak memory of a long
// driver-style job with and without reclamation between pages.
//
// The Google Benchmark part times the execution loop and the scanner alone;
// the table at the end ("shape ratios", "memory") gives the comparison with
// Ghostscript. --shapes or --memory prints only that table.
#include "DebugOutput.h"
#include "Ex.h"
#include "Interpreter.h"
#include "Parser.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kGhostscript[] = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER";

// Uses only the control, stack and comparison operators, so both
// interpreters do the same work: a million iterations of a procedure with a
// conditional, plus nested repeat and for loops.
const char kLoopProgram[] =
    "1 1 1000000 { dup dup eq { pop } { pop } ifelse } for "
    "1000 { 1 1 1000 { 1 2 exch pop pop pop } for } repeat "
    "1 1 200000 { 3 2 1 3 1 roll 1 index pop pop pop pop pop } for ";

void BM_ExecutionLoop(benchmark::State& state) {
    Interpreter interpreter;
    for (auto _ : state) {
        interpreter.run(kLoopProgram, sizeof kLoopProgram - 1);
        if (interpreter.operandStack.length() != 0) state.SkipWithError("stack not empty");
    }
}
BENCHMARK(BM_ExecutionLoop)->Unit(benchmark::kMillisecond);

// One call of a program that never ends, with the default budgets: the
// execution budget or the memory allowance (which the stacks count
// against) ends it; the goal is well under a second and 64 MB per call.
const char* const kRunaways[] = {
    "{ } loop ",                  // only the execution budget ends it
    "{ 1 } loop ",                // the operand stack grows
    "/p { p } def p ",            // the execution stack grows
    "{ currentdict begin } loop ",  // the dictionary stack grows
    "{ 1000 string } loop ",      // values pile up on the operand stack
    "1 { count copy } loop ",     // the operand stack doubles
};

void BM_RunawayCall(benchmark::State& state) {
    const char* program = kRunaways[state.range(0)];
    state.SetLabel(program);
    uint64_t charged = 0;
    for (auto _ : state) {
        Interpreter interpreter;
        try {
            interpreter.run(program, std::strlen(program));
        } catch (const Ex&) {
        }
        charged = interpreter.runPeakCharge();
    }
    state.counters["MB"] = static_cast<double>(charged) / (1 << 20);
}
BENCHMARK(BM_RunawayCall)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

double seconds(const struct rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Ghostscript's processor time and peak memory for a program file, taken
// from the finished child process, so that it compares with our own
// processor time even on a busy machine.
struct ChildCost {
    bool ok = false;
    double cpuSeconds = 0;
    long peakKb = 0;
};

ChildCost runGhostscriptFile(const std::string& path) {
    ChildCost cost;
    if (std::getenv("QM_BENCH_SHOW_GS")) std::system((std::string(kGhostscript) + " '" + path + "' 2>&1 | head -20").c_str());
    pid_t child = fork();
    if (child < 0) return cost;
    if (child == 0) {
        std::string command = std::string("exec ") + kGhostscript + " '" + path + "' >/dev/null 2>&1";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return cost;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = seconds(usage);
    cost.peakKb = usage.ru_maxrss;
    return cost;
}

std::string writeTemporary(const std::string& name, const std::string& text) {
    std::string path = std::string("/tmp/qm-bench-") + std::to_string(getpid()) + "-" + name + ".ps";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

void BM_GhostscriptLoop(benchmark::State& state) {
    const std::string path = writeTemporary("loop", kLoopProgram);
    for (auto _ : state) {
        ChildCost cost = runGhostscriptFile(path);
        if (!cost.ok) {
            state.SkipWithError("gs failed");
            break;
        }
        state.SetIterationTime(cost.cpuSeconds);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_GhostscriptLoop)->Unit(benchmark::kMillisecond)->UseManualTime();

// Text as a printer driver writes it: a prolog of definitions through bind
// def and a re-encoding procedure, then pages wrapped in save ... restore,
// each defining a re-encoded font and making strings, arrays and
// dictionaries between coordinates, colours, text, hex data and comments.
// Ghostscript runs the same text without error.
const char kDriverProlog[] =
    "%!PS-Adobe-3.0\n%%Creator: driver\n%%EndComments\n%%BeginProlog\n"
    "/QM 60 dict def QM begin\n/bd { bind def } bind def\n"
    "/M { moveto } bd /L { lineto } bd /K { stroke } bd /RGB { setrgbcolor } bd\n"
    "/T { 3 -1 roll pop moveto } bd /Tf { pop pop } bd\n"
    "/RE { findfont dup length 1 add dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
    "  /Encoding StandardEncoding 256 array copy def currentdict end definefont pop } bd\n"
    "/SF { findfont exch scalefont setfont } bd\nend\n%%EndProlog\n";

std::string driverPage(unsigned page, unsigned lines, unsigned* seed) {
    std::string text;
    char line[320];
    std::snprintf(line, sizeof line,
                  "%%%%Page: %u %u\n/pgsave save def QM begin\n/F1 /Helvetica RE 12 /F1 SF\n"
                  "/arr 20 array def 0 1 19 { arr exch dup put } for\n"
                  "/tmp 10 dict def tmp /k (value of page %u) put tmp /n arr put\n",
                  page, page, page);
    text += line;
    for (unsigned i = 0; i < lines; ++i) {
        unsigned n = *seed = *seed * 1103515245u + 12345u;
        unsigned a = (n >> 8) % 5000, b = (n >> 4) % 7000;
        std::snprintf(line, sizeof line,
                      "%u %u M %u %u L K\n0.%03u 0.5 0.25 RGB\n(Text line %u of the page) %u %u T\n"
                      "/F%u 12 Tf <48656C6C6F20%04X> pop\n%% comment %u\n"
                      "gsave [1 0 0 -1 %u.5 %u.25] concat grestore\n",
                      a, b, b, a, a % 1000, n % 97, a, b, n % 9, a, n % 13, a, b);
        text += line;
    }
    text += "end pgsave restore showpage\n";
    return text;
}

// A prolog followed by pages of about the given size until the text reaches
// the given length; the start of every page is recorded.
std::string driverJob(size_t size, unsigned linesPerPage, std::vector<size_t>* pageStarts = nullptr) {
    std::string text = kDriverProlog;
    unsigned seed = 1;
    for (unsigned page = 1; text.size() < size; ++page) {
        if (pageStarts) pageStarts->push_back(text.size());
        text += driverPage(page, linesPerPage, &seed);
    }
    return text;
}

std::string driverJobPages(unsigned pages, unsigned linesPerPage, std::vector<size_t>* pageStarts) {
    std::string text = kDriverProlog;
    unsigned seed = 1;
    for (unsigned page = 1; page <= pages; ++page) {
        pageStarts->push_back(text.size());
        text += driverPage(page, linesPerPage, &seed);
    }
    return text;
}

void BM_Scanner(benchmark::State& state) {
    static const std::string text = driverJob(10 * 1024 * 1024, 60);
    Interpreter interpreter;
    for (auto _ : state) {
        Parser parser(interpreter.spaces, *interpreter.dictionaries);
        parser.setInput(text.data(), text.data() + text.size());
        size_t tokens = 0;
        while (PostscriptObject* token = parser.nextToken()) {
            ++tokens;
            deleteIfUnreferenced(token);
        }
        benchmark::DoNotOptimize(tokens);
        state.PauseTiming();
        interpreter.reclaimMemory();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Scanner)->Unit(benchmark::kMillisecond);

// --- Shapes beside Ghostscript ----------------------------------------------

std::string dictionaryProgram() {
    std::string keys;
    for (int i = 0; i < 100; ++i) keys += "/k" + std::to_string(i) + " ";
    return "/keys [ " + keys + "] def /d 100 dict def d begin keys { 0 def } forall\n"
           "1 1 120000 { pop keys { dup load 1 add def } forall } for end\n";
}

struct Shape {
    const char* name;
    std::string program;
};

std::vector<Shape> shapes() {
    return {
        {"arithmetic loop", "0 1 1 20000000 { 7 mod add 13 mod } for pop\n"},
        {"string building",
         "1 1 4000000 { 12 string cvs 40 string dup 0 (abcdefgh) putinterval dup 8 3 index putinterval "
         "length pop pop } for\n"},
        {"dictionary def/load", dictionaryProgram()},
        {"array get/put sort",
         "/a 600 array def /seed 1 def\n"
         "/fill { 0 1 a length 1 sub { a exch seed 75 mul 74 add 65537 mod dup /seed exch def 1000 mod put } "
         "for } def\n"
         "/bs { a length 1 sub -1 1 { /i exch def 0 1 i 1 sub { /j exch def a j get a j 1 add get 2 copy gt "
         "{ a j 3 -1 roll put a j 1 add 3 -1 roll put } { pop pop } ifelse } for } for } def\n"
         "1 1 28 { pop fill bs } for\n"},
        {"driver text 50 MB", driverJob(50u << 20, 60)},
    };
}

// Our side of a shape: a new interpreter with its built-in texts, then the
// program in buffers of 64 KB with memory reclaimed after each, as the
// converter feeds it.
double runOurs(const std::string& program, std::string* error) {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    {
        Interpreter interpreter;
        // The shapes run far longer in one buffer than a driver's pieces
        // ever do: no runaway limit ends them.
        interpreter.setExecutionBudget(~0ULL);
        interpreter.runMemoryAllowance = ~0ULL;
        interpreter.runProcsets();
        const size_t kBuffer = 64 * 1024;
        try {
            for (size_t at = 0; at < program.size(); at += kBuffer) {
                interpreter.run(program.data() + at, std::min(kBuffer, program.size() - at));
                interpreter.reclaimMemory();
            }
        } catch (const Ex& e) {
            *error = e.message();
        }
        if (error->empty() && (interpreter.operandStack.length() != 0 || !interpreter.executionStack.empty()))
            *error = "left " + std::to_string(interpreter.operandStack.length()) + " operands";
    }
    getrusage(RUSAGE_SELF, &after);
    return seconds(after) - seconds(before);
}

void printShapeRatios() {
    std::printf("\nshape ratios (processor time of the whole run, ours / Ghostscript; best of 5, interleaved)\n");
    std::printf("%-22s %10s %10s %8s\n", "shape", "ours s", "gs s", "ratio");
    for (const Shape& shape : shapes()) {
        const std::string path = writeTemporary("shape", shape.program);
        double ours = 1e9, theirs = 1e9;
        std::string error;
        bool gsOk = true;
        for (int round = 0; round < 5; ++round) {
            ours = std::min(ours, runOurs(shape.program, &error));
            ChildCost gs = runGhostscriptFile(path);
            gsOk = gsOk && gs.ok;
            theirs = std::min(theirs, gs.cpuSeconds);
        }
        std::remove(path.c_str());
        std::printf("%-22s %10.3f %10.3f %8.2f%s%s\n", shape.name, ours, theirs, ours / theirs,
                    gsOk ? "" : "  (gs failed)", error.empty() ? "" : ("  (ours: " + error + ")").c_str());
        std::fflush(stdout);
    }
}

// Peak memory of a job run in a child process that makes the job page by
// page (so that the text itself is not held) and feeds each page in 4 KB
// buffers, reclaiming memory at every page start (and inside runs, as by
// default) when asked, never at all otherwise. The pages stop at the page
// count or at the size, whichever comes first.
long childPeakKb(unsigned pages, size_t size, unsigned lines, bool reclaim) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        Interpreter interpreter;
        if (!reclaim) interpreter.reclaimAfterBodies = 0;
        interpreter.runProcsets();
        const size_t kBuffer = 4096;
        unsigned seed = 1;
        size_t done = 0;
        auto feed = [&](const std::string& text) {
            for (size_t at = 0; at < text.size(); at += kBuffer)
                interpreter.run(text.data() + at, std::min(kBuffer, text.size() - at));
            done += text.size();
        };
        try {
            feed(kDriverProlog);
            for (unsigned page = 1; page <= pages && done < size; ++page) {
                if (reclaim) interpreter.reclaimMemory();
                feed(driverPage(page, lines, &seed));
            }
        } catch (const Ex& e) {
            std::fprintf(stderr, "job failed: %s", e.message());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void printMemory() {
    std::printf("\nmemory (peak resident size of the whole process)\n");
    // Every child of ours first, while this process is still small.
    const unsigned kLines[] = {60, 600};
    long reclaimed[2], kept[2];
    for (int i = 0; i < 2; ++i) {
        reclaimed[i] = childPeakKb(500, ~size_t(0), kLines[i], true);
        kept[i] = childPeakKb(500, ~size_t(0), kLines[i], false);
    }
    const long bigReclaimed = childPeakKb(~0u, 50u << 20, 60, true);
    const long bigKept = childPeakKb(~0u, 50u << 20, 60, false);
    for (int i = 0; i < 2; ++i) {
        std::vector<size_t> pageStarts;
        std::string job = driverJobPages(500, kLines[i], &pageStarts);
        const double megabytes = job.size() / 1048576.0;
        const std::string path = writeTemporary("job", job);
        std::string().swap(job);
        ChildCost gs = runGhostscriptFile(path);
        std::remove(path.c_str());
        std::printf("500 pages of %u lines (%.1f MB): reclaimed at every page %.1f MB, never reclaimed %.1f MB, "
                    "Ghostscript %.1f MB%s\n",
                    kLines[i], megabytes, reclaimed[i] / 1024.0, kept[i] / 1024.0, gs.peakKb / 1024.0,
                    gs.ok ? "" : " (gs failed)");
    }
    std::printf("driver text 50 MB: reclaimed at every page %.1f MB, never reclaimed %.1f MB\n", bigReclaimed / 1024.0,
                bigKept / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    setDebugSink([](const char*) {});
    bool shapesOnly = false, memoryOnly = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shapes") == 0)
            shapesOnly = true;
        else if (std::strcmp(argv[i], "--memory") == 0)
            memoryOnly = true;
        else
            rest.push_back(argv[i]);
    }
    if (!shapesOnly && !memoryOnly) {
        int count = static_cast<int>(rest.size());
        benchmark::Initialize(&count, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // Memory first, while this process is still small: the children start
    // from its pages.
    if (!shapesOnly) printMemory();
    if (!memoryOnly) printShapeRatios();
    return 0;
}
