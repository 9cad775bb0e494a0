// The scanning program's diagnostic lines: debugger output only, at most 999
// characters, naming the source file and line; the system's text for the
// last error is added when there is one.
#pragma once

void scanDiagnostic(const char* file, int line, const char* text);

#define SCAN_DIAGNOSTIC(text) scanDiagnostic(__FILE__, __LINE__, (text))
