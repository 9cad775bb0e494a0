// Test clock: time passes only when the code under test waits. A plain sleep
// returns at once with the clock moved on by its length; a wait for handles
// really waits (answers from other threads and processes arrive as they
// would) and moves the clock on by its length when it times out. Installed
// while it lives; meant for one waiting thread at a time.
#pragma once

#include "Clock.h"

#include <functional>
#include <vector>

class FakeClock : public Clock {
public:
    FakeClock() : previous_(setClock(this)) {}
    ~FakeClock() override { setClock(previous_); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    DWORD now() override { return now_; }
    DWORD wait(DWORD count, const HANDLE* handles, DWORD ms) override {
        if (beforeWait) beforeWait(*this);
        if (count == 0) {
            sleeps.push_back(ms);
            now_ += ms;
            return WAIT_TIMEOUT;
        }
        DWORD r = WaitForMultipleObjects(count, handles, FALSE, ms);
        if (r == WAIT_TIMEOUT) {
            ++timedOutWaits;
            now_ += ms;
        }
        return r;
    }

    // The lengths of the plain sleeps, in turn.
    std::vector<DWORD> sleeps;
    // How many waits for handles have timed out.
    int timedOutWaits = 0;
    // Runs on the waiting thread before each wait or sleep.
    std::function<void(FakeClock&)> beforeWait;

private:
    DWORD now_ = 100000;
    Clock* previous_;
};
