/*
 * Reads the debugger output back to check that a null sink restores the system's.
 */
#include "DebugOutput.h"

#include "testing/DebuggerOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void ignore(const char*) {}

}  // namespace

TEST(DebugOutput, TheSystemSinkIsTheDebuggerOutput) {
    DebuggerOutput viewer;
    ASSERT_TRUE(viewer.reading()) << GetLastError();
    DebugSink old = setDebugSink(ignore);
    // Were this to reach the debugger output, it would come before the line expected below.
    debugOut("swallowed\n");
    setDebugSink(nullptr);  // back to the system's
    debugOut("qm debug line\n");
    setDebugSink(old);
    EXPECT_EQ(viewer.firstOf(GetCurrentProcessId(), 30000), "qm debug line\n") << viewer.all();
}
