// Helpers of the cross-process tests: start this test program (or a program
// beside it) as a child with a role, and wait for it.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <string>
#include <vector>

// The folder of the running program, with a trailing "\".
TString testProgramFolder();

// Starts `program` (a file name beside the test, or null for the test program
// itself) with the arguments; no handle when CreateProcess failed.
ScopedHandle startChild(const TCHAR* program, const TString& args);

// Waits at most `ms` for the process; the exit code, or `timeoutCode` when it
// did not end in time (it is then terminated).
DWORD finishChild(ScopedHandle process, DWORD ms, DWORD timeoutCode = 0xDEAD);

// Dispatches a child role: when the command line holds "--child=" the role's
// function runs with the rest of the command line, and the process exits with
// its result. Call from a static initialiser of the test program.
using ChildRole = int (*)(const std::string& args);
void registerChildRole(const char* role, ChildRole fn);
void runChildRoleIfAsked();

// The narrow text of the whole command line after the role word.
std::string childArgWord(const std::string& args, int index);

// Copies the stand-in program (testing/StandInProgram.cpp) to `destination`.
bool copyStandIn(const TString& destination);

// A program that has just ended may still hold its file for a moment: copy
// over it, or delete it, once it is free (for at most 10 s).
bool copyWhenFree(const TString& source, const TString& destination);
bool deleteWhenFree(const TString& path);

// The files (not folders) of `folder`, which ends with "\", as full paths.
std::vector<TString> filesInFolder(const TString& folder);

// A path in the user's temporary folder.
TString tempPath(const TCHAR* name);

// The lines of a stand-in's record file (none when it is missing).
std::vector<std::string> readRecord(const TString& path);

// Polls `test` every 20 ms for at most `ms`; its last answer.
template <class F>
bool waitUntil(F test, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        if (test()) return true;
        if (GetTickCount() - start >= ms) return false;
        Sleep(20);
    }
}
