// Helpers of the tests that run the suite's real programs: the processes of
// a program and their windows, and the program directory the hand-off and
// the dispatcher start programs from.
#pragma once

#include "TString.h"

#include <windows.h>

#include <vector>

// The processes running `exe` (a file name) now.
std::vector<DWORD> processesNamed(const TCHAR* exe);
// The visible top-level windows of a process.
std::vector<HWND> visibleWindowsOf(DWORD pid);
// The first visible top-level window of class `windowClass` that belongs to
// a process running `exe`, or null.
HWND visibleWindowOfProgram(const TCHAR* exe, const TCHAR* windowClass);

// The program directory with a trailing "\", created when missing (empty
// when the system names none).
TString programDirectory();
// Copies `file` from the test's folder into the program directory as `as`,
// replacing an older copy once it no longer runs.
bool installProgram(const TCHAR* file, const TCHAR* as);
// Deletes a program of the program directory once it no longer runs.
bool removeProgram(const TCHAR* name);
