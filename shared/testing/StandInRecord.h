// The record of a stand-in program: the file its environment names, one
// line appended per event, whole lines even when several stand-ins append
// at once.
#pragma once

#include "Handles.h"

#include <string>

// An environment variable of the stand-in (narrow), empty when unset.
inline std::string standInEnv(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Appends `line` to the file named by the variable `recordVariable`;
// nothing when it is unset.
inline void appendStandInRecord(const char* recordVariable, const std::string& line) {
    std::string path = standInEnv(recordVariable);
    if (path.empty()) return;
    ScopedHandle f(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
