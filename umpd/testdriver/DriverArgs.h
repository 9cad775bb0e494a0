// What the project's test drivers share: their name=value arguments and
// whole-file reads.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <shellapi.h>

#include <map>
#include <string>

// "name=value" words of the command line; other words are left out.
inline std::map<std::string, WString> parseDriverArgs() {
    std::map<std::string, WString> args;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; ++i) {
        WString a = argv[i];
        std::size_t eq = a.find('=');
        if (eq == WString::npos) continue;
        args[toNarrowString(a.substr(0, eq).c_str(), CP_UTF8)] = a.substr(eq + 1);
    }
    LocalFree(argv);
    return args;
}

// Appends the whole file; false when it cannot be opened.
inline bool readDriverFile(const WCHAR* path, std::string* data) {
    ScopedHandle h(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return false;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) data->append(buf, got);
    return true;
}
