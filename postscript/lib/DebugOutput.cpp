/*
 * Keeps one program-wide sink for diagnostic text, built on first use; while it is empty, text
 * goes to standard error.
 */
#include "DebugOutput.h"

#include <cstdio>

namespace {
DebugOutputSink& sink() {
    static DebugOutputSink current;
    return current;
}
}  // namespace

DebugOutputSink setDebugOutputSink(DebugOutputSink newSink) {
    DebugOutputSink previous = std::move(sink());
    sink() = std::move(newSink);
    return previous;
}

void debugOutput(const std::string& text) {
    if (sink()) sink()(text);
    else std::fputs(text.c_str(), stderr);
}
