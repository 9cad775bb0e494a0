// Speed of the execution loop on a loop-heavy program, measured beside
// Ghostscript running the same program, and of the scanner on 10 MB of
// driver-style PostScript.
#include "Ex.h"
#include "Interpreter.h"
#include "Parser.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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

// Ghostscript's processor time for a program, taken from the finished child
// process, so that it compares with the CPU column of the interpreter's own
// benchmark even on a busy machine.
void runGhostscript(benchmark::State& state, const std::string& program) {
    std::string command = "gs -dNODISPLAY -dBATCH -q -c '" + program + "' >/dev/null 2>&1";
    for (auto _ : state) {
        struct rusage before, after;
        getrusage(RUSAGE_CHILDREN, &before);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("gs failed");
            break;
        }
        getrusage(RUSAGE_CHILDREN, &after);
        auto seconds = [](const struct rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        state.SetIterationTime(seconds(after) - seconds(before));
    }
}

// Ghostscript on the same program, start-up included; the next benchmark is
// its start-up alone.
void BM_GhostscriptLoop(benchmark::State& state) { runGhostscript(state, kLoopProgram); }
BENCHMARK(BM_GhostscriptLoop)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_GhostscriptStartup(benchmark::State& state) { runGhostscript(state, ""); }
BENCHMARK(BM_GhostscriptStartup)->Unit(benchmark::kMillisecond)->UseManualTime();

// Text as a printer driver writes it: a prolog of definitions, then pages of
// coordinates, abbreviations, strings, hex data and comments.
std::string driverText(size_t size) {
    std::string text =
        "%!PS-Adobe-3.0\n%%Creator: driver\n/bd { bind def } bind def\n"
        "/M { moveto } bd /L { lineto } bd /RGB { setrgbcolor } bd\n";
    unsigned n = 1;
    char line[256];
    while (text.size() < size) {
        n = n * 1103515245u + 12345u;
        unsigned a = (n >> 8) % 5000, b = (n >> 4) % 7000;
        std::snprintf(line, sizeof line,
                      "%u %u M %u %u L S\n0.%03u 0.5 0.25 RGB\n(Text line %u of the page) %u %u A\n"
                      "/F%u 12 Tf <48656C6C6F20%04X> show\n%% comment %u\n[1 0 0 -1 %u.5 %u.25] concat\n",
                      a, b, b, a, a % 1000, n % 97, a, b, n % 9, a, n % 13, a, b);
        text += line;
    }
    return text;
}

void BM_Scanner(benchmark::State& state) {
    static const std::string text = driverText(10 * 1024 * 1024);
    Interpreter interpreter;
    std::vector<CompositeData*>& bodies = interpreter.spaces.current->bodies;
    const size_t kept = bodies.size();
    for (auto _ : state) {
        Parser parser(interpreter.spaces, *interpreter.dictionaries);
        parser.setInput(text.data(), text.data() + text.size());
        size_t tokens = 0;
        while (PostscriptObject* token = parser.nextToken()) {
            ++tokens;
            deleteIfUnreferenced(token);
        }
        benchmark::DoNotOptimize(tokens);
        // String bodies stay in the memory space; make room between rounds.
        state.PauseTiming();
        for (size_t i = kept; i < bodies.size(); ++i) delete bodies[i];
        bodies.resize(kept);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Scanner)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
