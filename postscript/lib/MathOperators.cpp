/*
 * Implements the arithmetic, trigonometric and rounding operators, which pop their operands from
 * the operand stack and push one number. The five binary operators share MathOperator::calculate,
 * which picks integer or real arithmetic from the operand types, while cos and sin share
 * TrigOperator::calculate and supply only the function. Operands sit in holders while the result
 * is computed, and calculate and mod may turn the first operand into the result instead of
 * allocating. Unsupported types raise Ex.
 */
#include "MathOperators.h"

#include "Ex.h"
#include "NumberUtils.h"

#include <cmath>
#include <cstdlib>
#include <limits>

void MathOperator::calculate(Interpreter& in) {
    // The second operand is on top: "8 3 sub" pops b = 3, then a = 8, and gives 5.
    Operand<PostscriptObject> b(in.operandStack.pop());
    Operand<PostscriptObject> a(in.operandStack.pop());
    bool integerResult;
    int32_t integer = 0;
    double real = 0;
    if (a->type == ps_integer && b->type == ps_integer) {
        const int32_t x = static_cast<IntegerObject*>(a.get())->value;
        const int32_t y = static_cast<IntegerObject*>(b.get())->value;
        // Two integers stay integer except under div: "7 2 div" gives 3.5, "7 2 idiv" gives 3.
        integerResult = kind_ != Div;
        switch (kind_) {
        case Add: integer = wrapAdd(x, y); break;
        case Sub: integer = wrapSub(x, y); break;
        case Mul: integer = wrapMul(x, y); break;
        case Div: real = static_cast<double>(x) / static_cast<double>(y); break;
        case Idiv:
            // Both tests must precede the division, which C++ leaves undefined in these cases:
            // -2147483648 / -1 would be 2147483648, one more than int32_t can hold.
            if (y == 0) throw Ex("MathOperators.cpp", 150, "Division by zero in idiv");
            if (x == std::numeric_limits<int32_t>::min() && y == -1)
                throw Ex("MathOperators.cpp", 152, "Quotient out of range in idiv");
            integer = x / y;
            break;
        }
    } else if (a->type == ps_real || b->type == ps_real) {
        // Either may still be no number: that is the error of numberValue.
        const double x = numberValue(a.get());
        const double y = numberValue(b.get());
        // idiv gives an integer even for reals: "7.5 2 idiv" divides as doubles to 3.75 and then
        // converts. The other four kinds give a real as soon as one operand is real.
        integerResult = kind_ == Idiv;
        switch (kind_) {
        case Add: real = x + y; break;
        case Sub: real = x - y; break;
        case Mul: real = x * y; break;
        case Div: real = x / y; break;
        // A quotient outside the 32-bit range (or not a number) is clamped.
        case Idiv: integer = clampToInt32(x / y); break;
        }
    } else {
        throw Ex("MathOperators.cpp", 37, "Unsupported number type in calc");
    }
    // The result goes into a when nothing else holds it.
    if (a.get() != b.get()) {
        if (integerResult) {
            // Only a is tried, and its type must match the result: in "1 2.5 add" a is an integer
            // but the sum is real, so a new object is made below.
            if (IntegerObject* same = reusableInteger(a.get())) {
                same->value = integer;
                // release hands the object over to the stack, so the holder no longer frees it on
                // return.
                in.operandStack.push(a.release());
                return;
            }
        } else if (RealObject* same = reusableReal(a.get())) {
            same->value = real;
            in.operandStack.push(a.release());
            return;
        }
    }
    // The cast gives both branches one pointer type, which the conditional needs because the two
    // classes are otherwise unrelated to it.
    in.operandStack.push(integerResult ? static_cast<PostscriptObject*>(new IntegerObject(integer))
                                       : new RealObject(real));
}

// numberValue lets integers and reals share one path, and the result is real for both.
void TrigOperator::calculate(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    in.operandStack.push(new RealObject(function(numberValue(a.get()))));
}

// Because kPsPi is cut short, "90 cos" comes out near 4.5e-11 rather than nearer to zero; changing
// the constant changes such results.
double CosOperator::function(double degrees) { return std::cos(degrees * kPsPi / 180.0); }
double SinOperator::function(double degrees) { return std::sin(degrees * kPsPi / 180.0); }

// The denominator is on top. Passing both values to atan2, not their quotient, keeps their signs
// and allows a zero denominator: "1 1 atan" gives about 45 and "1 0 atan" about 90.
void AtanOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> den(in.operandStack.pop());
    Operand<PostscriptObject> num(in.operandStack.pop());
    double y = numberValue(num.get());
    double x = numberValue(den.get());
    in.operandStack.push(new RealObject(std::atan2(y, x) * 180.0 / kPsPi));
}

// The result is real even for an integer operand: "9 sqrt" pushes 3.0.
void SqrtOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    in.operandStack.push(new RealObject(std::sqrt(numberValue(a.get()))));
}

// Keeps the operand's type. Integer negation wraps, so -2147483648, which has no positive
// counterpart, stays as it is.
void NegOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type == ps_integer)
        in.operandStack.push(new IntegerObject(wrapNeg(static_cast<IntegerObject*>(a.get())->value)));
    else if (a->type == ps_real)
        in.operandStack.push(new RealObject(-static_cast<RealObject*>(a.get())->value));
    else
        throw Ex("MathOperators.cpp", 210, "Unsupported number type in neg");
}

void AbsOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type == ps_integer) {
        int32_t v = static_cast<IntegerObject*>(a.get())->value;
        // Only negative values are negated, with the same wrap as neg at the lowest integer.
        in.operandStack.push(new IntegerObject(v < 0 ? wrapNeg(v) : v));
    } else if (a->type == ps_real) {
        in.operandStack.push(new RealObject(std::fabs(static_cast<RealObject*>(a.get())->value)));
    } else {
        throw Ex("MathOperators.cpp", 242, "Unsupported number type in abs");
    }
}

void ModOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> b(in.operandStack.pop());
    Operand<PostscriptObject> a(in.operandStack.pop());
    // There is no real form here: a real operand is an error even when its value is whole, as in
    // "7.0 2 mod".
    if (a->type != ps_integer || b->type != ps_integer)
        throw Ex("MathOperators.cpp", 263, "Illegal param types for mod operator");
    int32_t x = static_cast<IntegerObject*>(a.get())->value;
    int32_t y = static_cast<IntegerObject*>(b.get())->value;
    // Must come before the % below, which is undefined for a zero divisor.
    if (y == 0) throw Ex("MathOperators.cpp", 266, "Division by zero in mod");
    // 32-bit division (x % -1 is 0 and the one quotient that overflows);
    // the remainder's magnitude always fits, as an unsigned value.
    int32_t remainder = y == -1 ? 0 : x % y;
    int32_t result = static_cast<int32_t>(remainder < 0 ? 0u - static_cast<uint32_t>(remainder)
                                                        : static_cast<uint32_t>(remainder));
    // Same reuse as in calculate. x and y were already read into locals, so overwriting a cannot
    // disturb the computation.
    if (IntegerObject* same = a.get() != b.get() ? reusableInteger(a.get()) : nullptr) {
        same->value = result;
        in.operandStack.push(a.release());
        return;
    }
    in.operandStack.push(new IntegerObject(result));
}

namespace {

// ceiling, floor and round: a real gives a real, an integer itself.
template <class F>
void roundingOperator(Interpreter& in, F f, int line, const char* message) {
    // line and message are passed in so that the error names the operator that called, not this
    // shared routine.
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type == ps_real)
        in.operandStack.push(new RealObject(f(static_cast<RealObject*>(a.get())->value)));
    else if (a->type == ps_integer)
        in.operandStack.push(new IntegerObject(static_cast<IntegerObject*>(a.get())->value));
    else
        throw Ex("MathOperators.cpp", line, message);
}

}  // namespace

void CeilingOperator::execute(Interpreter& in) {
    // Rounds toward positive infinity: -2.5 becomes -2.0.
    roundingOperator(in, [](double v) { return std::ceil(v); }, 304, "Unsupported number type in ceiling");
}

void FloorOperator::execute(Interpreter& in) {
    // Rounds toward negative infinity: -2.5 becomes -3.0.
    roundingOperator(in, [](double v) { return std::floor(v); }, 334, "Unsupported number type in floor");
}

// Half away from zero, truncated to the 32-bit range.
void RoundOperator::execute(Interpreter& in) {
    // Adding the half and then truncating does the rounding: 2.5 becomes 3.0, and 2.4 becomes 2.9
    // and then 2.0. The cast back to double keeps the result real.
    roundingOperator(
        in, [](double v) { return static_cast<double>(clampToInt32(v > 0 ? v + 0.5 : v - 0.5)); }, 369,
        "Unsupported number type in round");
}
