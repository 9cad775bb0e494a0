// Test stand-in for the debugger output: collects every line written while it lives.
#pragma once

#include "DebugOutput.h"

#include <string>

class DebugCapture {
public:
    DebugCapture() : previous_(setDebugSink(&DebugCapture::collect)) { text().clear(); }
    ~DebugCapture() { setDebugSink(previous_); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    static std::string& text() {
        static std::string all;
        return all;
    }

private:
    static void collect(const char* line) { text() += line; }
    DebugSink previous_;
};
