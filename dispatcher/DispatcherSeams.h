// What the dispatcher takes from the world around it and tests replace: the
// clock with the length of its own waits, and the start of other programs.
#pragma once

#include "TString.h"

class DispatcherClock {
public:
    virtual ~DispatcherClock() = default;
    // Seconds since 1970.
    virtual long long now();
    // Milliseconds since the system started.
    virtual DWORD ticks();
    // How long a wait of `ms` that the dispatcher makes really lasts
    // (receive time-outs, the wait for the viewer).
    virtual DWORD waitLength(DWORD ms) { return ms; }
};

class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    // Starts the command line (runProgram); with `wait`, until it has ended.
    // False when it could not be started.
    virtual bool start(const TCHAR* commandLine, bool wait);
};

DispatcherClock& dispatcherClock();
ProgramStarter& programStarter();
// Replace the clock or the starter (null: the system's); return the old one.
DispatcherClock* setDispatcherClock(DispatcherClock* clock);
ProgramStarter* setProgramStarter(ProgramStarter* starter);

// One line "tvrmsnd: <text>" to the debugger output.
void dispatcherLog(const TString& text);
