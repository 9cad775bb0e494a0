// Operators that make and take apart arrays and strings: array building,
// element and interval access, length and string making.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(ArrayOperator, "array");
PS_DECLARE_OPERATOR(PackedarrayOperator, "packedarray");
PS_DECLARE_OPERATOR(SetpackingOperator, "setpacking");
PS_DECLARE_OPERATOR(CurrentpackingOperator, "currentpacking");
PS_DECLARE_OPERATOR(AloadOperator, "aload");
PS_DECLARE_OPERATOR(AstoreOperator, "astore");
PS_DECLARE_OPERATOR(GetOperator, "get");
PS_DECLARE_OPERATOR(PutOperator, "put");
PS_DECLARE_OPERATOR(GetintervalOperator, "getinterval");
PS_DECLARE_OPERATOR(PutintervalOperator, "putinterval");
PS_DECLARE_OPERATOR(LengthOperator, "length");
PS_DECLARE_OPERATOR(MaxlengthOperator, "maxlength");
PS_DECLARE_OPERATOR(StringOperator, "string");

// Takes the bytes from the interpreter's memory budget (and a kilobyte's
// worth as one executed object from the execution budget); "Memory limit
// exceeded" when the budget or the run's allowance has not that much left.
void chargeMemory(Interpreter& in, int64_t bytes);
// What one array element is charged.
const int64_t kArrayElementCost = 64;
// What a new dictionary entry is charged besides its key's bytes.
const int64_t kDictionaryEntryCost = 128;
// Defines the key and charges the entry when it is new.
void defineCharged(Interpreter& in, DictionaryData* dictionary, const PostscriptObject* key, PostscriptObject* value);
