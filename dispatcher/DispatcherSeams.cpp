#include "DispatcherSeams.h"

#include "DebugOutput.h"
#include "RunProgram.h"

namespace {

DispatcherClock g_systemClock;
ProgramStarter g_systemStarter;
DispatcherClock* g_clock = &g_systemClock;
ProgramStarter* g_starter = &g_systemStarter;

}  // namespace

long long DispatcherClock::now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // 100-ns steps since 1601 to seconds since 1970.
    return static_cast<long long>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

DWORD DispatcherClock::ticks() { return GetTickCount(); }

bool ProgramStarter::start(const TCHAR* commandLine, bool wait) {
    DWORD code = 0;
    return runProgram(commandLine, nullptr, wait, wait ? &code : nullptr, 0) == 1;
}

DispatcherClock& dispatcherClock() { return *g_clock; }

ProgramStarter& programStarter() { return *g_starter; }

DispatcherClock* setDispatcherClock(DispatcherClock* clock) {
    DispatcherClock* old = g_clock;
    g_clock = clock ? clock : &g_systemClock;
    return old;
}

ProgramStarter* setProgramStarter(ProgramStarter* starter) {
    ProgramStarter* old = g_starter;
    g_starter = starter ? starter : &g_systemStarter;
    return old;
}

void dispatcherLog(const TString& text) {
    debugOut(fromTString((TEXT("tvrmsnd: ") + text + TEXT("\n")).c_str()).c_str());
}
