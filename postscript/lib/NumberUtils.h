// Numbers as the operators see them: integers and reals, and the
// conversions between them that never leave the 32-bit range.
#pragma once

#include <cstdint>

class PostscriptObject;

// An integer or a real.
bool isNumber(const PostscriptObject* object);
// The value of an integer or real as a double; anything else is the error
// "Unsupported number type".
double numberValue(const PostscriptObject* object);
// Wrapping 32-bit arithmetic, computed without signed overflow.
int32_t wrapAdd(int32_t a, int32_t b);
int32_t wrapSub(int32_t a, int32_t b);
int32_t wrapMul(int32_t a, int32_t b);
int32_t wrapNeg(int32_t a);
