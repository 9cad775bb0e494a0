// Matrices are six-element arrays [a b c d tx ty] of numbers.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(MatrixOperator, "matrix");
PS_DECLARE_OPERATOR(IdentmatrixOperator, "identmatrix");
PS_DECLARE_OPERATOR(ConcatmatrixOperator, "concatmatrix");

// The six numbers of a matrix array; a missing element is "No object at
// given array index", a non-number "Unsupported number type".
void readMatrix(const ArrayObject* array, double out[6]);
