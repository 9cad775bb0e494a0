// Diagnostics for the debugger output. Tests replace the sink to read the lines.
#pragma once

using DebugSink = void (*)(const char* text);

// Installs `sink` (null: the system's debugger output); returns the previous one.
DebugSink setDebugSink(DebugSink sink);

// Writes `text` as it is (callers end their lines themselves).
void debugOut(const char* text);

// The system's debugger output, defined once per build: OutputDebugString in
// the Win32 kinds (DebugOutputWin32.cpp, with the Win32 half of the core),
// standard error in the portable build (DebugOutputStderr.cpp).
void systemDebugOut(const char* text);
