/*
 * Keeps one process-wide clock pointer that starts at the system clock. Callers look it up through
 * activeClock() at each use, so a clock put in place by setClock() serves the next lookup.
 */
#include "Clock.h"

#include "ProcessHook.h"

namespace {

class SystemClock : public Clock {
public:
    DWORD now() override { return GetTickCount(); }
    DWORD wait(DWORD count, const HANDLE* handles, DWORD ms) override {
        // WaitForMultipleObjects fails on a count of 0, so a pure delay sleeps instead and reports
        // the time-out.
        if (count == 0) {
            Sleep(ms);
            return WAIT_TIMEOUT;
        }
        return WaitForMultipleObjects(count, handles, FALSE, ms);
    }
};

SystemClock g_system;
ProcessHook<Clock*> g_clock(&g_system);

}  // namespace

long long Clock::secondsSince1970() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // 100-ns steps since 1601 to seconds since 1970.
    return static_cast<long long>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

Clock& activeClock() { return *g_clock.get(); }

Clock* setClock(Clock* clock) { return g_clock.set(clock); }
