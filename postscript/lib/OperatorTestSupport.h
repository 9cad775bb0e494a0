// Case tables of the operator tests over the interpreter tests' helpers.
#pragma once

#include "Ex.h"
#include "Interpreter.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace pstest {

using ::stackText;

// One case of an operator table: a program and either the stack it leaves or
// the message of the error it raises ("[origin:line] text\n").
struct Case {
    const char* program;
    const char* stack;
    const char* error;
};

// Runs the program followed by a line feed (a final token needs a delimiter
// to be complete); returns the error message with its origin, empty when
// none.
inline std::string runProgram(Interpreter& in, const std::string& program) {
    return runTextWithOrigin(in, program + "\n");
}

inline void checkCases(const Case* cases, size_t count, bool procsets = false) {
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.program);
        Interpreter in;
        if (procsets) in.runProcsets();
        std::string error = runProgram(in, c.program);
        EXPECT_EQ(c.error ? c.error : "", error);
        if (c.stack) EXPECT_EQ(c.stack, stackText(in));
    }
}

template <size_t N>
void checkCases(const Case (&cases)[N], bool procsets = false) {
    checkCases(cases, N, procsets);
}

}  // namespace pstest
