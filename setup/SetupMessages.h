// How every message and error of setup reaches the user: a box, or in quiet
// mode a line of the log file; the log itself; the process-wide quiet flag
// and error detail; the numbered strings in the configured language.
#pragma once

#include "TString.h"

#include <cstdio>
#include <string>

// Quiet mode: messages go to the log instead of boxes.
void setQuietMode(bool quiet);
bool quietMode();

// A detail that a failing step adds to the next error report.
void setErrorDetail(const TCHAR* detail);
const TCHAR* errorDetail();

// The language of the numbered strings ("EN", "DE", "FR", "ES"; others
// leave the system's language).
void setSetupLanguage(const TCHAR* code);
// String `id` of the program's table in the setup language, else English.
TString setupString(unsigned id);

// The log of one process, opened for appending at its first line.
class LogManager {
public:
    virtual ~LogManager();
    // The log's file (before its first line); empty: the default.
    void setFileName(const TString& name);
    const TString& fileName();
    // Writes the line unless its level is 3 or more.
    void write(int level, const std::string& text);
    // Closes and deletes the log file; nothing is written afterwards.
    void discard();

private:
    TString name_;
    std::FILE* file_ = nullptr;
    bool discarded_ = false;
};
LogManager& setupLog();
// "errorLog.txt" in the suite's folder (the program directory), else in the
// setup program's own folder.
TString defaultLogFileName();

void logLine(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A box captioned "Message" with OK; in quiet mode a log line of level -1.
void showSetupMessage(const TCHAR* format, ...);
// A question with Yes and No (`style` adds the icon); in quiet mode the
// question is logged and `quietAnswer` is the answer.
int askSetupQuestion(const TCHAR* text, UINT style, int quietAnswer);
// The error report: logged, and shown with the system text of `code` (or of
// the last error) and the error detail.
void reportSetupError(const TCHAR* text, DWORD code);
void reportSetupString(unsigned id);
// String 25 with the function's name and the last error.
void reportFunctionFailure(const TCHAR* name);
// A box of the given caption and style that quiet mode logs instead.
int setupBox(const TCHAR* text, const TCHAR* caption, UINT style);
