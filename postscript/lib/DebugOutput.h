// Where the interpreter's and converter's diagnostic lines go. The Windows
// build binds the sink to the debugger output; tests capture it. Without a
// sink the lines go to standard error.
#pragma once

#include <functional>
#include <string>

using DebugOutputSink = std::function<void(const std::string& text)>;

// Installs a sink (an empty one restores standard error) and returns the
// previous one.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);
void debugOutput(const std::string& text);
