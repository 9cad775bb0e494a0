// Test stand-in for a debugger: collects what any module of this process
// writes with OutputDebugString (the libraries under test have their own
// copies of the debugger-output sink, so DebugCapture cannot see them).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class DebugStrings {
public:
    DebugStrings();
    ~DebugStrings();
    DebugStrings(const DebugStrings&) = delete;
    DebugStrings& operator=(const DebugStrings&) = delete;

    // Everything written so far, as UTF-8.
    std::string text() const;
    // The texts of the single calls, in order.
    std::vector<std::string> calls() const;
    void clear();

private:
    static LONG CALLBACK handler(EXCEPTION_POINTERS* info);
    void* handle_;
};
