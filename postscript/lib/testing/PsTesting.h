// Helpers of the interpreter's tests: run program text, read the operand
// stack back as text, and a few stand-ins for dictionary operators that
// other operator groups provide.
#pragma once

#include "Interpreter.h"
#include "Operator.h"

#include <string>

// The operand stack, bottom first, each object's syntaxText separated by
// blanks.
std::string stackText(const Interpreter& interpreter);

// Runs one buffer. When the environment names QM_PS_RECLAIM_EVERY_RUN, the
// interpreter then reclaims its memory, also after an error, and inside the
// run as often as it may, so that a second run of the same tests proves
// reclamation changes nothing.
void feed(Interpreter& interpreter, const char* bytes, size_t length);
void feed(Interpreter& interpreter, const std::string& text);
bool reclaimEveryRun();

// Everything a program can see afterwards, as text: the stacks and the
// entries of userdict, globaldict, errordict and FontDirectory with the
// entries of the dictionaries they hold, one level deep.
std::string stateText(const Interpreter& interpreter);

// Runs the text and returns the error message ("" when none), without the
// "[file:line] " origin.
std::string runText(Interpreter& interpreter, const std::string& text);
// The same with the origin, "[Parser.cpp:235] ...".
std::string runTextWithOrigin(Interpreter& interpreter, const std::string& text);

// def, load, begin, end, dict, currentdict, array, astore and definefont in
// their plain form, for programs that need definitions.
void registerTestDictionaryOperators(Interpreter& interpreter);
