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

// Takes the bytes from the interpreter's memory budget; "Memory limit
// exceeded" when it has not that much left.
void chargeMemory(Interpreter& in, int64_t bytes);
// What one array element is charged.
const int64_t kArrayElementCost = 64;
