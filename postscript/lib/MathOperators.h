// The numeric operators. Integers are signed 32-bit and wrap; reals are
// doubles; every result is a new object.
#pragma once

#include "Operator.h"

// Second base of the two-operand operators: the operands of the call being
// computed and the operator's real and integer forms.
// The five binary operators share one routine: two integers give the
// integer form (a real for div), anything with a real the real form.
class MathOperator {
public:
    enum Kind { Add, Sub, Mul, Div, Idiv };
    explicit MathOperator(Kind kind) : kind_(kind) {}
    virtual ~MathOperator() = default;

protected:
    // Pops b, then a, and pushes the result of the form that applies.
    void calculate(Interpreter& in);

private:
    Kind kind_;
};

// The popped operand as the result object when only the popping operator
// holds it (its count is 1, the holder's) and it has the result's type: the
// value changes in place instead of an object being made and another freed.
inline IntegerObject* reusableInteger(PostscriptObject* operand) {
    if (operand->refCount != 1 || operand->type != ps_integer) return nullptr;
    operand->executable = false;
    return static_cast<IntegerObject*>(operand);
}
inline RealObject* reusableReal(PostscriptObject* operand) {
    if (operand->refCount != 1 || operand->type != ps_real) return nullptr;
    operand->executable = false;
    return static_cast<RealObject*>(operand);
}

#define PS_DECLARE_MATH_OPERATOR(Class, text, kind)                          \
    class Class : public NameObject, public MathOperator {                   \
    public:                                                                  \
        Class() : NameObject(text), MathOperator(kind) { isOperator = true; } \
        void execute(Interpreter& in) override { calculate(in); }            \
    }

PS_DECLARE_MATH_OPERATOR(AddOperator, "add", MathOperator::Add);
PS_DECLARE_MATH_OPERATOR(SubOperator, "sub", MathOperator::Sub);
PS_DECLARE_MATH_OPERATOR(MulOperator, "mul", MathOperator::Mul);
PS_DECLARE_MATH_OPERATOR(DivOperator, "div", MathOperator::Div);
PS_DECLARE_MATH_OPERATOR(IdivOperator, "idiv", MathOperator::Idiv);

// Second base of cos and sin: the function of an angle in degrees.
class TrigOperator {
public:
    virtual ~TrigOperator() = default;

protected:
    void calculate(Interpreter& in);
    virtual double function(double degrees) = 0;
};

#define PS_DECLARE_TRIG_OPERATOR(Class, text)                         \
    class Class : public NameObject, public TrigOperator {            \
    public:                                                           \
        Class() : NameObject(text) { isOperator = true; }             \
        void execute(Interpreter& in) override { calculate(in); }     \
                                                                      \
    protected:                                                        \
        double function(double degrees) override;                     \
    }

PS_DECLARE_TRIG_OPERATOR(CosOperator, "cos");
PS_DECLARE_TRIG_OPERATOR(SinOperator, "sin");

PS_DECLARE_OPERATOR(ModOperator, "mod");
PS_DECLARE_OPERATOR(NegOperator, "neg");
PS_DECLARE_OPERATOR(AbsOperator, "abs");
PS_DECLARE_OPERATOR(SqrtOperator, "sqrt");
PS_DECLARE_OPERATOR(CeilingOperator, "ceiling");
PS_DECLARE_OPERATOR(FloorOperator, "floor");
PS_DECLARE_OPERATOR(RoundOperator, "round");
PS_DECLARE_OPERATOR(AtanOperator, "atan");

// Degrees and radians convert with this value, not a more precise pi.
const double kPsPi = 3.1415926535;
