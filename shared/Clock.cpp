#include "Clock.h"

namespace {

class SystemClock : public Clock {
public:
    DWORD now() override { return GetTickCount(); }
    DWORD wait(DWORD count, const HANDLE* handles, DWORD ms) override {
        if (count == 0) {
            Sleep(ms);
            return WAIT_TIMEOUT;
        }
        return WaitForMultipleObjects(count, handles, FALSE, ms);
    }
};

SystemClock g_system;
Clock* g_clock = &g_system;

}  // namespace

Clock& activeClock() { return *g_clock; }

Clock* setClock(Clock* clock) {
    Clock* old = g_clock;
    g_clock = clock ? clock : &g_system;
    return old;
}
