// Building the MIME text of a message with a 20 MB PDF, beside Python's email
// package building the same message (bench/python_mime.py, timed by itself).
#include "MimeMessage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

const size_t kPdfSize = 20 * 1024 * 1024;

mail::MailMessage message() {
    mail::MailMessage m;
    m.from = "sender@example.test";
    m.toList = {"anna@example.test", "bernd@example.test"};
    m.subject = "Rechnung f\xc3\xbcr M\xc3\xa4rz \xe2\x80\x93 1.234,56 \xe2\x82\xac";
    // In "Grüße" the final e is written as \x65 because a hex escape takes every hex digit after
    // it: a plain e behind \x9f would be read as part of that escape.
    for (int i = 0; i < 20; ++i) m.body += "Gr\xc3\xbc\xc3\x9f\x65 aus K\xc3\xb6ln\r\n";
    std::string pdf(kPdfSize, '\0');
    // The fixed seed gives the same PDF bytes on each run, so timings of different runs can be
    // compared.
    std::mt19937 gen(7);
    for (auto& c : pdf) c = char(gen());
    m.attachments.push_back({"report.pdf", std::move(pdf)});
    return m;
}

void BM_BuildMime20MB(benchmark::State& state) {
    // Built outside the loop, so filling 20 MB with random bytes is not timed.
    mail::MailMessage m = message();
    mail::MimeStamp stamp{"Sat, 19 Dec 2026 16:46:02 +0100", 1};
    for (auto _ : state) {
        std::string text = mail::buildMimeMessage(m, false, stamp);
        benchmark::DoNotOptimize(text.data());
    }
    // The rate counts PDF bytes, not the longer encoded text, as the Python benchmark does.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPdfSize));
}
BENCHMARK(BM_BuildMime20MB)->Unit(benchmark::kMillisecond);

void BM_PythonEmailBuild20MB(benchmark::State& state) {
    std::string cmd = std::string(QM_PYTHON) + " " + QM_PY_MIME_BENCH + " " + std::to_string(kPdfSize) + " 3";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double seconds = -1;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
        if (p) pclose(p);
        if (seconds < 0) {
            state.SkipWithError("python3 bench/python_mime.py failed");
            return;
        }
        // The time the script printed is what counts; starting the interpreter and the pipe stay
        // out of it.
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPdfSize));
}
BENCHMARK(BM_PythonEmailBuild20MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
