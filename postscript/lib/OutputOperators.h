// Output into the interpreter's output text, and the fixed answers to the
// status questions prologs ask.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(EqualsOperator, "=");
PS_DECLARE_OPERATOR(DoubleEqualsOperator, "==");
PS_DECLARE_OPERATOR(StackOperator, "stack");
PS_DECLARE_OPERATOR(VmstatusOperator, "vmstatus");
PS_DECLARE_OPERATOR(StatusdictOperator, "statusdict");
PS_DECLARE_OPERATOR(DefinefontOperator, "definefont");
PS_DECLARE_OPERATOR(ResourcestatusOperator, "resourcestatus");
PS_DECLARE_OPERATOR(AnchorsearchOperator, "anchorsearch");

// The text `product` and statusdict's product entry give.
extern const char kProductBanner[];
