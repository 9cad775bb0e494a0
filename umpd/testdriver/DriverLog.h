// The test drivers' record of what happened: one log file of lines, the
// message boxes of the process read, logged ("box CAPTION|TEXT") and closed
// by a watcher thread so that no job waits on a user.
#pragma once

#include "TString.h"

#include <string>

void setDriverLog(const WString& path);
void logLine(const std::string& line);
std::string utf8(const WCHAR* s);
// Starts the watcher thread for the life of the process.
void watchBoxes();
// The folder of the driver program, with a trailing "\".
WString programFolder();
