// How an operator is declared: a NameObject subclass whose text is the
// operator's name and whose execute does the work.
#pragma once

#include "Interpreter.h"
#include "PostscriptObject.h"

#define PS_DECLARE_OPERATOR(Class, text)                          \
    class Class : public NameObject {                             \
    public:                                                       \
        Class() : NameObject(text) { isOperator = true; }         \
        void execute(Interpreter& interpreter) override;          \
    }
