// What the dispatcher takes from the world around it and tests replace: the
// start of other programs. Its time and the length of its own waits come from
// the common library's active clock (Clock.h).
#pragma once

#include "Clock.h"
#include "TString.h"

class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    // Starts the command line (runProgram); with `wait`, until it has ended.
    // False when it could not be started.
    virtual bool start(const TCHAR* commandLine, bool wait);
};

ProgramStarter& programStarter();
// Replaces the starter (null: the system's); returns the old one.
ProgramStarter* setProgramStarter(ProgramStarter* starter);

// One line "tvrmsnd: <text>" to the debugger output.
void dispatcherLog(const TString& text);
