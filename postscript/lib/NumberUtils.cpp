/*
 * Classifies and reads numeric objects, and does 32-bit arithmetic that wraps by going through
 * unsigned values, where overflow is defined as modulo 2^32.
 */
#include "NumberUtils.h"

#include "Ex.h"
#include "PostscriptObject.h"

bool isNumber(const PostscriptObject* object) {
    return object && (object->type == ps_integer || object->type == ps_real);
}

double numberValue(const PostscriptObject* object) {
    // A double holds every 32-bit integer exactly, so nothing is lost here.
    if (object && object->type == ps_integer) return static_cast<const IntegerObject*>(object)->value;
    if (object && object->type == ps_real) return static_cast<const RealObject*>(object)->value;
    throw Ex("NumberUtils.cpp", 32, "Unsupported number type");
}

int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The minimum has no positive counterpart, so -2147483648 comes back unchanged.
int32_t wrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
