// Time and waits of the common library's polling loops (the channel's sender,
// the dispatcher's shutdown, the domain-controller cache, the hand-off's
// start of the dispatcher) and the dispatcher's schedules (the setup queue's
// gaps, the version check's and the inactivity limit's wall-clock times).
// Tests put a clock of their own in its place, so that a time-out or a
// polling schedule is checked without real time passing.
#pragma once

#include <windows.h>

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds, as GetTickCount counts them.
    virtual DWORD now() = 0;
    // Waits for any of `count` handles for at most `ms`, with
    // WaitForMultipleObjects' result; a count of 0 only lets `ms` pass.
    virtual DWORD wait(DWORD count, const HANDLE* handles, DWORD ms) = 0;
    // Seconds since 1970 (UTC), from the system's time of day.
    virtual long long secondsSince1970();
    // How long a wait of `ms` made outside the clock (a wait that pumps
    // messages, a channel's receive time-out) really lasts: `ms` itself,
    // unless a test shortens it.
    virtual DWORD waitLength(DWORD ms) { return ms; }

    DWORD waitFor(HANDLE handle, DWORD ms) { return wait(1, &handle, ms); }
    void sleep(DWORD ms) { wait(0, nullptr, ms); }
};

// The clock in use: the system's unless a test has put another in its place.
Clock& activeClock();
// Puts `clock` in place (null: the system's); returns the previous one.
Clock* setClock(Clock* clock);
