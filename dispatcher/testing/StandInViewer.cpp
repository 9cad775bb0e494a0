// Stand-in for the viewer tvrview.exe in the dispatcher's tests, copied into
// the program directory under that name. It appends one line to the file
// named by QM_VIEWER_RECORD:
//   start <performance counter>|<arguments>|<lastfile>|<DocName>
// with the values of the per-user current printer. Started with
// "-useRegistryParams" it then says it is up (the event "TvrmsndWaiting"),
// after QM_VIEWER_DELAY milliseconds, and records "up <counter>"; with
// QM_VIEWER_SILENT=1 it never does.
#include "HandOffValues.h"
#include "NamedObjects.h"
#include "PrinterOptions.h"
#include "testing/StandInRecord.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void record(const std::string& line) { appendStandInRecord("QM_VIEWER_RECORD", line); }

std::string counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::to_string(now.QuadPart);
}

std::string arguments() {
    std::string cmd = GetCommandLineA();
    size_t start = cmd.empty() ? 0 : cmd[0] == '"' ? cmd.find('"', 1) + 1 : cmd.find(' ');
    if (start == std::string::npos || start >= cmd.size()) return std::string();
    while (start < cmd.size() && cmd[start] == ' ') ++start;
    return cmd.substr(start);
}

}  // namespace

int main() {
    std::string stamp = counter();
    std::string args = arguments();
    PrinterOptions current;
    TCHAR lastfile[780], docName[260];
    current.getRegString(handoff::kLastFile, lastfile, 780, TEXT(""));
    current.getRegString(handoff::kDocName, docName, 260, TEXT(""));
    record("start " + stamp + "|" + args + "|" + lastfile + "|" + docName);
    if (args.find("-useRegistryParams") == std::string::npos || standInEnv("QM_VIEWER_SILENT") == "1") return 0;
    int delay = std::atoi(standInEnv("QM_VIEWER_DELAY").c_str());
    if (delay > 0) Sleep(static_cast<DWORD>(delay));
    record("up " + counter());
    NamedEvent waiting(TEXT("TvrmsndWaiting"), false, true);
    waiting.set();
    return 0;
}
