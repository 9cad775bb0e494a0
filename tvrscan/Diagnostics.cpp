/*
 * Formats one diagnostic line, with the file name cut to its last path component and the system's
 * message added when a last error is set, and sends it to the debugger output.
 */
#include "Diagnostics.h"

#include "DebugOutput.h"
#include "TString.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

void scanDiagnostic(const char* file, int line, const char* text) {
    // Read first, since later calls may change the thread's last error.
    DWORD error = GetLastError();
    const char* name = file;
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    // snprintf cuts at 999 characters plus the terminator, which can cost a long line its newline.
    char out[1000];
    if (error != 0) {
        char system[512] = "";
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                 system, sizeof system, nullptr);
        while (n > 0 && (system[n - 1] == '\n' || system[n - 1] == '\r')) system[--n] = 0;
        snprintf(out, sizeof out, "Error: %s line %d - %s. Sys Error: %s\n", name, line, text,
                 n ? system : "Error string not found");
    } else {
        snprintf(out, sizeof out, "Error: %s line %d - %s\n", name, line, text);
    }
    debugOut(out);
}
