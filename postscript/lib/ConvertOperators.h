// Conversions between types: cvn, cvs, cvi, cvr and type.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(CvnOperator, "cvn");
PS_DECLARE_OPERATOR(CvsOperator, "cvs");
PS_DECLARE_OPERATOR(CviOperator, "cvi");
PS_DECLARE_OPERATOR(CvrOperator, "cvr");
PS_DECLARE_OPERATOR(TypeOperator, "type");
