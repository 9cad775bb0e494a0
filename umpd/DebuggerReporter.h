// The older hand-off builds run inside the spooler, where nobody answers a
// message box: there every box of the common library becomes a line on the
// debugger output instead, and the call that showed it fails as before.
#pragma once

// Installs the reporter for the rest of the process.
void reportToDebugger();
