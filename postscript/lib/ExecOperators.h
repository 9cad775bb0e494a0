// exec and the attribute operators.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(ExecOperator, "exec");
PS_DECLARE_OPERATOR(CvxOperator, "cvx");
PS_DECLARE_OPERATOR(XcheckOperator, "xcheck");
// No access attributes exist: these leave their operand where it is.
PS_DECLARE_OPERATOR(BindOperator, "bind");
PS_DECLARE_OPERATOR(ReadonlyOperator, "readonly");
