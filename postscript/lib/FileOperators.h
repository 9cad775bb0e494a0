// Reading the program's own inline data: the current input (the scanner's
// buffer) and filters over strings and files. The string readers suspend the
// interpreter when the buffer ends first and finish in the next buffer.
#pragma once

#include "Operator.h"

#include <string>

PS_DECLARE_OPERATOR(CurrentfileOperator, "currentfile");
PS_DECLARE_OPERATOR(ReadOperator, "read");
PS_DECLARE_OPERATOR(FilterOperator, "filter");

// The registered instance keeps the progress of a suspended read; the same
// instance is executed again when the read resumes.
class ReadstringOperator : public NameObject {
public:
    ReadstringOperator() : NameObject("readstring") { isOperator = true; }
    void execute(Interpreter& in) override;

    std::string held;
};

class ReadhexstringOperator : public NameObject {
public:
    ReadhexstringOperator() : NameObject("readhexstring") { isOperator = true; }
    void execute(Interpreter& in) override;

    std::string held;
    int pendingHigh = -1;
};

class ReadlineOperator : public NameObject {
public:
    ReadlineOperator() : NameObject("readline") { isOperator = true; }
    void execute(Interpreter& in) override;

    std::string held;
};
