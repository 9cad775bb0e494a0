#include "DebugOutput.h"

namespace {

DebugSink g_sink = systemDebugOut;

}  // namespace

DebugSink setDebugSink(DebugSink sink) {
    DebugSink old = g_sink;
    g_sink = sink ? sink : systemDebugOut;
    return old;
}

void debugOut(const char* text) {
    if (text) g_sink(text);
}
