/*
 * Passes each non-null text to the sink installed at that moment.
 */
#include "DebugOutput.h"

#include "ProcessHook.h"

namespace {

ProcessHook<DebugSink> g_sink(systemDebugOut);

}  // namespace

DebugSink setDebugSink(DebugSink sink) { return g_sink.set(sink); }

void debugOut(const char* text) {
    if (text) g_sink.get()(text);
}
