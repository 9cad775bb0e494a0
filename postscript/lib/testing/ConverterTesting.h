// Helpers of the converter's tests: run program text through a fresh
// converter and read back the content text, the error and the stack.
#pragma once

#include "Postscript2Pdf.h"

#include <string>

struct ConverterCase {
    const char* program;
    const char* content;  // the content text of the run (null: not checked)
    const char* stack;    // the operand stack afterwards, bottom first (null: not checked)
    const char* error;    // the error message without origin and line, or ""
};

// The message of an error text "Exception:[unit:line] message\n".
std::string messageOf(const std::string& errorText);
// The unit of an error text ("Postscript2Pdf.cpp").
std::string unitOf(const std::string& errorText);

// Runs the program with a line feed after it, so that its last token ends
// inside the buffer.
bool convertText(Postscript2Pdf& converter, const std::string& program);

// Runs every case in a converter of its own (identity page matrix).
void runConverterCases(const ConverterCase* cases, size_t count);

#define RUN_CONVERTER_CASES(cases) runConverterCases(cases, sizeof(cases) / sizeof(cases[0]))
