#include "DebugOutput.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace {

void systemSink(const char* text) {
#ifdef _WIN32
    OutputDebugStringA(text);
#else
    std::fputs(text, stderr);
#endif
}

DebugSink g_sink = systemSink;

}  // namespace

DebugSink setDebugSink(DebugSink sink) {
    DebugSink old = g_sink;
    g_sink = sink ? sink : systemSink;
    return old;
}

void debugOut(const char* text) {
    if (text) g_sink(text);
}
