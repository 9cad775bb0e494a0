/*
 * Starts programs for the dispatcher through a hook whose starter can be replaced, at first the
 * system one, and writes its prefixed debug lines.
 */
#include "DispatcherSeams.h"

#include "DebugOutput.h"
#include "ProcessHook.h"
#include "RunProgram.h"

namespace {

ProgramStarter g_systemStarter;
ProcessHook<ProgramStarter*> g_starter(&g_systemStarter);

}  // namespace

bool ProgramStarter::start(const TCHAR* commandLine, bool wait) {
    DWORD code = 0;
    // The exit code is requested only when waiting and is not passed on.
    return runProgram(commandLine, nullptr, wait, wait ? &code : nullptr, 0) == 1;
}

ProgramStarter& programStarter() { return *g_starter.get(); }

ProgramStarter* setProgramStarter(ProgramStarter* starter) { return g_starter.set(starter); }

void dispatcherLog(const TString& text) {
    debugOut(fromTString((TEXT("tvrmsnd: ") + text + TEXT("\n")).c_str()).c_str());
}
