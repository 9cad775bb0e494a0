// The portable build has no debugger output: its lines go to standard error.
#include "DebugOutput.h"

#include <cstdio>

void systemDebugOut(const char* text) { std::fputs(text, stderr); }
