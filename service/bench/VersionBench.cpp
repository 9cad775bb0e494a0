// 1,000 sequential version:get requests over loopback, each on a connection
// of its own as setup's client makes them, against the service's SOAP thread
// reading tvrconf.ini for every answer: requests per second and the 99th
// percentile of the latency.
#include "SoapServerThread.h"

#include "ProgramDirectory.h"
#include "SoapClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Failures go to stderr, so a port that cannot be bound is seen without mixing into the results on
// standard output.
class NoLog : public ServiceLog {
public:
    void logEvent(const TCHAR*) override {}
    void logFailure(const TCHAR* text) override { std::fprintf(stderr, "%s\n", fromTString(text).c_str()); }
};

void BM_SequentialVersionGet(benchmark::State& state) {
    TCHAR temp[MAX_PATH];
    GetTempPath(MAX_PATH, temp);
    TString dir = TString(temp) + TEXT("qmservice-bench\\");
    CreateDirectory(dir.c_str(), nullptr);
    setProgramDirectoryForTesting(dir.c_str());
    TString ini = dir + TEXT("tvrconf.ini");
    WritePrivateProfileString(TEXT("init"), TEXT("DriverVersion"), TEXT("2.5.1.7"), ini.c_str());

    NoLog log;
    SoapServerThread soap(freePort(), log);
    if (!soap.start()) {
        state.SkipWithError("the SOAP thread did not start");
        return;
    }
    // Built once, outside the timing. The loop below tries up to 200 times with 50 ms between, so
    // it allows at least 10 s for the bind.
    const std::string request = httpPost(versionGetEnvelope());
    // The thread binds its port after it has started.
    for (int i = 0; i < 200 && responseVersion(sendRaw(soap.port(), request)) != "2.5.1.7"; ++i) Sleep(50);
    const int requests = static_cast<int>(state.range(0));
    std::vector<double> latencies;
    double seconds = 0;
    int wrong = 0;
    for (auto _ : state) {
        // Only the last iteration's samples are kept; the counters below describe that one.
        latencies.clear();
        auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < requests; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            std::string answer = sendRaw(soap.port(), request);
            // Taken before the answer is parsed, so checking it counts in the total time but not
            // in the latency.
            auto t1 = std::chrono::steady_clock::now();
            latencies.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            if (responseVersion(answer) != "2.5.1.7") ++wrong;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["requests_per_s"] = requests / seconds;
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    // Multiplied before dividing, as 99 / 100 alone would be 0 in integers. With 1000 samples this
    // is index 990 of the sorted list, with nine samples after it.
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["wrong_answers"] = wrong;
    if (wrong) state.SkipWithError("some answers were not the ini's version");

    // The thread reads the ini for each answer, so it is stopped before the file and directory go.
    soap.requestStop();
    WaitForSingleObject(soap.handle(), 20000);
    DeleteFile(ini.c_str());
    RemoveDirectory(dir.c_str());
    setProgramDirectoryForTesting(nullptr);
}
// One iteration is already 1000 requests. Real time is used because the work is done on the
// server's thread and in socket waits, which this thread's CPU time would leave out.
BENCHMARK(BM_SequentialVersionGet)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
