// The test driver's part for the older hand-off builds: tvrumpd (NT 4.0,
// standard-call exports under decorated names, the spooler hooks) and
// tvrumpd9 (9x, C-convention exports, narrow text). Every export is called
// by its exported name through a stack-measuring call, every debugger line
// the library writes is logged ("debug TEXT"), and at the end each export's
// stack effect is logged ("stack NAME BYTES"). 32-bit only.
#pragma once

#include "TString.h"

#include <map>
#include <string>

WString oldBuildDll(bool nineX);
int runOldBuild(std::map<std::string, WString>& args);
