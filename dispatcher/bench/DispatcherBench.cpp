// The benchmark of the dispatcher's part of a job: from the driver's call of
// DocEnd to the start of the viewer, with the progress window shown, over
// many jobs printed one after another through the real tvrmsnd.exe. Run it
// with dispatcher/bench/run-bench.sh (a Wine prefix of its own and a display).
//
// dispatcher_bench.exe [JOBS]
#include "DispatcherSeams.h"
#include "HandOffValues.h"
#include "LauncherProxy.h"
#include "PrinterOptions.h"
#include "testing/ChildProcess.h"
#include "testing/DispatcherFixture.h"
#include "testing/TestPrinter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill Dispatcher Bench");

// Takes the number after the word and one blank: "docend 1200" gives 1200 for "docend". The blank
// is part of the comparison, so a longer word with the same beginning does not match.
std::vector<long long> stamps(const std::vector<std::string>& lines, const std::string& word) {
    std::vector<long long> out;
    for (const std::string& l : lines)
        if (l.compare(0, word.size() + 1, word + " ") == 0) out.push_back(std::atoll(l.c_str() + word.size() + 1));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = argc > 1 ? std::atoi(argv[1]) : 50;
    // atoi gives 0 for text that is no number, so that too ends up as 50 jobs.
    if (jobs < 1) jobs = 50;
    // Windows does not let a running program's file be overwritten, so a dispatcher left running
    // has to end before the installation below.
    endDispatcher();
    if (!installTestPrinter(kPrinter, TEXT("LPT1:"))) {
        std::printf("could not add the printer\n");
        return 1;
    }
    if (!installProgram(TEXT("tvrmsnd.exe"), TEXT("tvrmsnd.exe")) ||
        !installProgram(TEXT("qm_standin_viewer.exe"), TEXT("tvrview.exe"))) {
        std::printf("could not fill the program directory\n");
        return 1;
    }
    TString out = tempPath(TEXT("qmbench\\"));
    CreateDirectory(out.c_str(), nullptr);
    TString record = tempPath(TEXT("qmbench-viewer.log")), log = tempPath(TEXT("qmbench-driver.log"));
    TString input = tempPath(TEXT("qmbench-input.pdf"));
    // Old lines in either record would spoil the counts compared after the run.
    DeleteFile(record.c_str());
    DeleteFile(log.c_str());
    std::ofstream(utf8(input), std::ios::binary) << std::string(20000, 'x');
    // Child processes inherit the environment as it is when they start, so both variables must be
    // set before the driver is started.
    SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), record.c_str());
    SetEnvironmentVariable(TEXT("QM_VIEWER_DELAY"), TEXT("0"));

    PrinterOptions options(kPrinter);
    options.setString(TEXT("DefaultSaveDir"), out.c_str());
    options.setDword(TEXT("SaveFilenameAction"), 4);  // random names: no collisions to walk
    options.setDword(handoff::kShowStatusWindow, 1);
    options.setDword(TEXT("NextAction"), 0);
    // Each job must start a viewer of its own; an append to a running one would leave no start to
    // measure.
    options.setDword(TEXT("AutoAppend"), 0);
    // Keeps the weekly update check from starting one more viewer during the run.
    options.setDword(TEXT("CheckVerTime"), static_cast<int>(static_cast<DWORD>(activeClock().secondsSince1970())));

    TString args = TEXT("\"log=") + log + TEXT("\" \"printer=") + kPrinter + TEXT("\" doc=bench \"in=") + input +
                   TEXT("\" chunk=4096 stamp=1 count=") + toTString(std::to_string(jobs).c_str());
    DWORD code = finishChild(startChild(TEXT("qmtestdrv.exe"), args), 600000);
    endDispatcher();

    std::vector<long long> ends = stamps(readRecord(log), "docend");
    std::vector<ViewerRun> starts = viewerStarts(record);
    // Call and start are paired by position, so one missing or extra line would shift all later
    // pairs. Equal counts are required before anything is computed.
    if (code != 0 || ends.size() != static_cast<size_t>(jobs) || starts.size() != ends.size()) {
        std::printf("the run failed: driver exit %lu, %zu DocEnd calls, %zu viewer starts\n",
                    static_cast<unsigned long>(code), ends.size(), starts.size());
        return 1;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> ms;
    // Both stamps are performance counter ticks: at 10000000 ticks a second, a difference of
    // 250000 is 25 ms.
    for (size_t i = 0; i < ends.size(); ++i)
        ms.push_back(1000.0 * static_cast<double>(starts[i].counter - ends[i]) /
                     static_cast<double>(frequency.QuadPart));
    std::sort(ms.begin(), ms.end());
    // For 50 jobs this is the mean of sorted entries 24 and 25, for 5 jobs entry 2. There is at
    // least one job, so the list is not empty.
    double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::printf("DocEnd to viewer start over %d jobs, progress window shown: median %.1f ms, best %.1f ms, "
                "worst %.1f ms\n",
                jobs, median, ms.front(), ms.back());
    return 0;
}
