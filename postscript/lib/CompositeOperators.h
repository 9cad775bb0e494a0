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

// Largest array and string the operators make: a program that asks for more
// is refused instead of exhausting memory (bodies live as long as the
// interpreter).
const int32_t kMaxArrayLength = 1 << 20;
const int32_t kMaxStringLength = 1 << 24;
