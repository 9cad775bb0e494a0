// Starting the suite's programs and other command lines.
#pragma once

#include "TString.h"

// The one way the suite creates a process: normal priority, detached from any
// console; the show mode is put into the start-up information when
// `useShowMode` is set. On success `info` holds both handles (the caller
// closes them); on failure the last error is CreateProcess's.
bool startProcess(const TCHAR* commandLine, const TCHAR* workingDirectory, bool useShowMode, WORD showMode,
                  PROCESS_INFORMATION& info);

// Starts the command line; with `wait`, waits without time-out and hands out
// the exit code. Returns 1 when started. When the process cannot be created a
// box captioned "CreateProcess failed" shows the system text and the command
// line, and the result is 0. A show mode of 0 leaves the default.
int runProgram(const TCHAR* commandLine, const TCHAR* workingDirectory, bool wait, DWORD* exitCode,
               WORD showMode);

// The viewer of the program directory with the arguments behind a blank;
// while it runs, this thread's window messages are dispatched, the process
// being tested every 333 ms. The viewer's exit code, -999 when the command
// line cannot be built within 780 characters, -998 when it cannot be started.
int runViewerAndWait(const TCHAR* arguments);

// `"path" arguments` for a program of the program directory: the path quoted
// so that a directory with blanks starts the right file. False when the
// program directory is unknown, or the path does not fit a buffer of
// `pathLimit` characters or the whole line one of `lineLimit` (terminators
// included).
bool buildProgramCommandLine(TString& out, const TCHAR* fileName, const TCHAR* arguments, size_t pathLimit,
                             size_t lineLimit);

// True when the printer name may stand between the double quotes of a
// tvrsetup command line. A name with a double quote would end its argument
// and add switches of its own: it is refused with a box naming it.
bool checkSetupPrinterName(const TCHAR* printer);
