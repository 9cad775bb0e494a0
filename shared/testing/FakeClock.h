// Test clock: time passes only when the code under test waits or the test
// moves it. A plain sleep returns at once (unless realSleeps) with the clock
// moved on by its length; a wait for handles really waits (answers from other threads and
// processes arrive as they would) and moves the clock on by its length when it
// times out. The time of day (`seconds`) stays where the test puts it, and a
// wait made outside the clock lasts `shortWait` whatever length was asked for
// (asked() lists them). Installed while it lives; safe for several threads.
#pragma once

#include "Clock.h"
#include "Handles.h"

#include <atomic>
#include <functional>
#include <vector>

class FakeClock : public Clock {
public:
    FakeClock() : previous_(setClock(this)) {}
    ~FakeClock() override { setClock(previous_); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    DWORD now() override { return ticks.load(); }
    DWORD wait(DWORD count, const HANDLE* handles, DWORD ms) override {
        if (beforeWait) beforeWait(*this);
        if (count == 0) {
            {
                CsLock hold(lock_);
                sleeps.push_back(ms);
            }
            if (realSleeps) Sleep(ms);
            ticks += ms;
            return WAIT_TIMEOUT;
        }
        DWORD r = WaitForMultipleObjects(count, handles, FALSE, ms);
        if (r == WAIT_TIMEOUT) {
            ++timedOutWaits;
            ticks += ms;
        }
        return r;
    }
    long long secondsSince1970() override { return seconds.load(); }
    DWORD waitLength(DWORD ms) override {
        CsLock hold(lock_);
        asked_.push_back(ms);
        return shortWait;
    }

    // The lengths asked of waitLength, in turn.
    std::vector<DWORD> asked() {
        CsLock hold(lock_);
        return asked_;
    }

    // Milliseconds, as now() reads them.
    std::atomic<DWORD> ticks{100000};
    // The time of day, as secondsSince1970() reads it.
    std::atomic<long long> seconds{1700000000};
    // How long each wait made outside the clock lasts.
    DWORD shortWait = 50;
    // The lengths of the plain sleeps, in turn (read once the sleepers are done).
    std::vector<DWORD> sleeps;
    // Whether a plain sleep also lets its length really pass: for tests that
    // set the clock for the code under test while the library's polling
    // loops beside it (the launcher's end, the channel's sender) keep their
    // real pace.
    bool realSleeps = false;
    // How many waits for handles have timed out.
    std::atomic<int> timedOutWaits{0};
    // Runs on the waiting thread before each wait or sleep.
    std::function<void(FakeClock&)> beforeWait;

private:
    CriticalSection lock_;
    std::vector<DWORD> asked_;
    Clock* previous_;
};
