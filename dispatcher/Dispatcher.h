// The dispatcher process: ends a dispatcher that already runs, starts the
// printers-folder watcher, and receives on channel tvrsend until the quit
// message or a time without messages ends it.
#pragma once

#include "TString.h"

// The program's work for its command-line arguments; the exit code. With
// "-exit" it only ends a running dispatcher.
int runDispatcher(const TCHAR* arguments);
