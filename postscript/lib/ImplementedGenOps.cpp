/*
 * These operators write their answer into the result object the caller supplies, cast without a
 * check to the expected type.
 */
#include "ImplementedGenOps.h"

#include "Interpreter.h"
#include "OutputOperators.h"

void ImplementedGenOps::countdictstack(PostscriptObject* result) {
    static_cast<IntegerObject*>(result)->value = interpreter->dictionaries->dictionaryStack.length();
}

void ImplementedGenOps::product(PostscriptObject* result) {
    static_cast<StringObject*>(result)->bodyBytes() += kProductBanner;
}
