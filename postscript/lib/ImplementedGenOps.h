// The interpreter's implementation of the generated operators' interface:
// real work for countdictstack and product, placeholders for the rest.
#pragma once

#include "GeneratedOps.h"

class Interpreter;

class ImplementedGenOps : public GeneratedOps {
public:
    explicit ImplementedGenOps(Interpreter* interpreter) : interpreter(interpreter) {}

    // Sets the integer result to the depth of the dictionary stack.
    void countdictstack(PostscriptObject* result) override;
    // Appends the banner to the string result.
    void product(PostscriptObject* result) override;

    Interpreter* interpreter;
};
