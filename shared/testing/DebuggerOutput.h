// Test stand-in for a debugger viewer: while it lives, collects what every
// process of the Wine prefix writes with OutputDebugString, each text with
// its writer's process id. A writer waits for the one system-wide buffer to
// be free, so the texts are taken on a thread of their own. Only one viewer
// can read that buffer: tests that make one hold the resource lock
// "debugview".
#pragma once

#include "Handles.h"

#include <string>
#include <vector>

class DebuggerOutput {
public:
    DebuggerOutput();
    ~DebuggerOutput();
    DebuggerOutput(const DebuggerOutput&) = delete;
    DebuggerOutput& operator=(const DebuggerOutput&) = delete;

    // The buffer and its events were made and the reading thread runs.
    bool reading() const { return static_cast<bool>(reader_); }

    struct Text {
        DWORD pid;
        std::string text;
    };
    std::vector<Text> texts() const;
    // Every text so far, each as "[pid] text" on a line of its own.
    std::string all() const;
    // Waits at most `ms` for a text of process `pid`; the first one, or
    // empty when none came.
    std::string firstOf(DWORD pid, DWORD ms) const;

private:
    static DWORD WINAPI readerMain(LPVOID self);
    void read();

    ScopedHandle mutex_, bufferReady_, dataReady_, mapping_, stop_, arrived_;
    const char* view_ = nullptr;
    mutable CriticalSection lock_;
    std::vector<Text> texts_;
    ScopedHandle reader_;
};
