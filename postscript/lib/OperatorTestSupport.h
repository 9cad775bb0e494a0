// Helpers for the operator tests: run a program in a fresh interpreter and
// read the operand stack back as text.
#pragma once

#include "Ex.h"
#include "Interpreter.h"

#include <gtest/gtest.h>

#include <string>

namespace pstest {

// The operand stack bottom first, each object's == text, separated by blanks.
inline std::string stackText(const Interpreter& in) {
    std::string text;
    for (PostscriptObject* object : in.operandStack.elements()) {
        if (!text.empty()) text += ' ';
        text += object->syntaxText();
    }
    return text;
}

// One case of an operator table: a program and either the stack it leaves or
// the message of the error it raises ("[origin:line] text\n").
struct Case {
    const char* program;
    const char* stack;
    const char* error;
};

// Runs the program with the built-in texts loaded first when asked; returns
// the error message, empty when none.
inline std::string runProgram(Interpreter& in, const std::string& program) {
    try {
        // A final token needs a delimiter after it to be complete.
        in.run(program + "\n");
    } catch (const Ex& e) {
        return e.message();
    }
    return std::string();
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
