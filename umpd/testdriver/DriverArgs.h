// What the project's test drivers share: their name=value arguments,
// whole-file reads and the spooled job they print on.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <shellapi.h>
#include <winspool.h>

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

// Opens the printer and starts a spooled RAW job of that document name on it,
// as an application's job begins; false when the printer cannot be opened.
inline bool startSpooledJob(WString printer, WString doc, HANDLE* printerOut, DWORD* jobId) {
    if (!OpenPrinterW(&printer[0], printerOut, nullptr)) return false;
    WCHAR raw[] = {'R', 'A', 'W', 0};
    DOC_INFO_1W di = {&doc[0], nullptr, raw};
    *jobId = StartDocPrinterW(*printerOut, 1, reinterpret_cast<LPBYTE>(&di));
    return true;
}
