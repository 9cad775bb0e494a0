// Operators that rearrange the operand stack, build arrays and procedures
// from it and count it.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(PopOperator, "pop");
PS_DECLARE_OPERATOR(ExchOperator, "exch");
PS_DECLARE_OPERATOR(DupOperator, "dup");
PS_DECLARE_OPERATOR(CopyOperator, "copy");
PS_DECLARE_OPERATOR(IndexOperator, "index");
PS_DECLARE_OPERATOR(RollOperator, "roll");
PS_DECLARE_OPERATOR(ClearOperator, "clear");
PS_DECLARE_OPERATOR(CountOperator, "count");
PS_DECLARE_OPERATOR(MarkOperator, "mark");
PS_DECLARE_OPERATOR(LeftSquareBracketOperator, "[");
PS_DECLARE_OPERATOR(RightSquareBracketOperator, "]");
PS_DECLARE_OPERATOR(CleartomarkOperator, "cleartomark");
PS_DECLARE_OPERATOR(CounttomarkOperator, "counttomark");
// Procedure building: "{" opens a procedure on the deferred stack, "}"
// finishes it.
PS_DECLARE_OPERATOR(LeftCurlyBraceOperator, "{");
PS_DECLARE_OPERATOR(RightCurlyBraceOperator, "}");
