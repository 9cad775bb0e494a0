// Conditionals, the boolean constants and the boolean and bitwise operators.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(IfOperator, "if");
PS_DECLARE_OPERATOR(IfElseOperator, "ifelse");
PS_DECLARE_OPERATOR(TrueOperator, "true");
PS_DECLARE_OPERATOR(FalseOperator, "false");
PS_DECLARE_OPERATOR(NullOperator, "null");
PS_DECLARE_OPERATOR(NotOperator, "not");
PS_DECLARE_OPERATOR(AndOperator, "and");
PS_DECLARE_OPERATOR(OrOperator, "or");
PS_DECLARE_OPERATOR(XOrOperator, "xor");
