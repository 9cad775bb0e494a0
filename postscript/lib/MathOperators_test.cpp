/*
 * Runs small PostScript programs through the interpreter and checks the numbers and matrices they
 * leave, or the exact error they raise. A table covers the cases whose result can be compared as
 * text, and separate tests take what that text cannot show: the last digits of a real, reference
 * counts and the plain number helpers. The origin and line in a matrix or number error are literal
 * arguments at the point where Ex is thrown, so these strings are fixed text and do not follow the
 * source lines.
 */
#include "MathOperators.h"

#include "NumberUtils.h"
#include "OperatorTestSupport.h"

#include <cmath>
#include <limits>

using pstest::Case;

TEST(MathOperators, CaseTable) {
    // A null error means the program must raise none, and a null stack means the stack is not
    // compared, as in the failing cases. Integer sums and products keep their low 32 bits: 65536 *
    // 65536 is 2^32, which leaves 0. A real operand makes the result of add or mul real, shown
    // with six decimals. In the concatmatrix rows, [1 2 3 4 5 6] by [6 5 4 3 2 1] starts with 1*6
    // + 2*4 = 14, and its fifth element is 5*6 + 6*4 + 2 = 56.
    const Case cases[] = {
        {"1 2 add", "3", nullptr},
        {"1 2.5 add", "3.500000", nullptr},
        {"2147483647 1 add", "-2147483648", nullptr},
        {"-2147483648 1 sub", "2147483647", nullptr},
        {"65536 65536 mul", "0", nullptr},
        {"5 3 sub 2.0 mul", "4.000000", nullptr},
        {"7 2 div", "3.500000", nullptr},
        {"6 2 div", "3.000000", nullptr},
        {"7 2 idiv", "3", nullptr},
        {"-7 2 idiv", "-3", nullptr},
        {"7.0 2 idiv", "3", nullptr},
        {"-7 3 mod", "1", nullptr},
        {"7 -3 mod", "1", nullptr},
        {"-2147483648 -1 mod", "0", nullptr},
        {"5 neg -2.5 neg", "-5 2.500000", nullptr},
        {"-2147483648 neg", "-2147483648", nullptr},
        {"-5 abs -2.5 abs 3 abs", "5 2.500000 3", nullptr},
        {"16 sqrt", "4.000000", nullptr},
        {"2.5 round -2.5 round 2.4 round 5 round", "3.000000 -3.000000 2.000000 5", nullptr},
        {"1.5 ceiling -1.5 floor 4 ceiling 4 floor", "2.000000 -2.000000 4 4", nullptr},
        {"0 cos", "1.000000", nullptr},
        {"1 0.0 div", "inf", nullptr},
        // Out-of-range and undefined quotients clamp instead of overflowing.
        {"1 0.0 div round", "2147483647.000000", nullptr},
        {"1e300 round", "2147483647.000000", nullptr},
        {"-1e300 2 idiv", "-2147483648", nullptr},
        {"0.0 0.0 div 1 idiv", "0", nullptr},
        {"0.0 0.0 div round", "0.000000", nullptr},
        {"1 (a) add", nullptr, "[MathOperators.cpp:37] Unsupported number type in calc\n"},
        {"/x 2 add", nullptr, "[MathOperators.cpp:37] Unsupported number type in calc\n"},
        {"1.5 (a) add", nullptr, "[NumberUtils.cpp:32] Unsupported number type\n"},
        {"(a) 1.5 mul", nullptr, "[NumberUtils.cpp:32] Unsupported number type\n"},
        {"(a) sqrt", nullptr, "[NumberUtils.cpp:32] Unsupported number type\n"},
        {"/x cos", nullptr, "[NumberUtils.cpp:32] Unsupported number type\n"},
        {"1 (a) atan", nullptr, "[NumberUtils.cpp:32] Unsupported number type\n"},
        {"(a) neg", nullptr, "[MathOperators.cpp:210] Unsupported number type in neg\n"},
        {"(a) abs", nullptr, "[MathOperators.cpp:242] Unsupported number type in abs\n"},
        {"7.0 2 mod", nullptr, "[MathOperators.cpp:263] Illegal param types for mod operator\n"},
        {"(a) ceiling", nullptr, "[MathOperators.cpp:304] Unsupported number type in ceiling\n"},
        {"(a) floor", nullptr, "[MathOperators.cpp:334] Unsupported number type in floor\n"},
        {"(a) round", nullptr, "[MathOperators.cpp:369] Unsupported number type in round\n"},
        {"1 0 idiv", nullptr, "[MathOperators.cpp:150] Division by zero in idiv\n"},
        {"-2147483648 -1 idiv", nullptr, "[MathOperators.cpp:152] Quotient out of range in idiv\n"},
        {"1 0 mod", nullptr, "[MathOperators.cpp:266] Division by zero in mod\n"},
        {"1 add", nullptr, "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"matrix", "[1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 ]", nullptr},
        {"[1 2] identmatrix", "[1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 ]", nullptr},
        {"[1 2 3 4 5 6 7] identmatrix length", "7", nullptr},
        {"[2 0 0 2 0 0] [1 0 0 1 10 20] matrix concatmatrix",
         "[2.000000 0.000000 0.000000 2.000000 10.000000 20.000000 ]", nullptr},
        {"[1 2 3 4 5 6] [6 5 4 3 2 1] [0] concatmatrix",
         "[14.000000 11.000000 34.000000 27.000000 56.000000 44.000000 ]", nullptr},
        // The target may be one of the factors.
        {"[2 0 0 2 1 1] dup dup concatmatrix", "[4.000000 0.000000 0.000000 4.000000 3.000000 3.000000 ]", nullptr},
        {"5 identmatrix", nullptr, "[MatrixOperators.cpp:49] Illegal param type to identmatrix\n"},
        {"matrix matrix 5 concatmatrix", nullptr, "[MatrixOperators.cpp:80] Illegal param type to concatmatrix\n"},
        {"[1 2 3] matrix matrix concatmatrix", nullptr, "[ArrayObject.cpp:78] No object at given array index\n"},
        {"[1 2 3 4 5 /x] matrix matrix concatmatrix", nullptr, "[NumberUtils.cpp:32] Unsupported number type\n"},
    };
    // The array overload takes the count from the type of the table, so a new row needs no other
    // change. Each row gets its own interpreter and cannot see what an earlier one left behind.
    pstest::checkCases(cases);
}

TEST(MathOperators, TrigonometryUsesTenDecimalPi) {
    struct {
        const char* program;
        double expected;
    } cases[] = {
        {"90 sin", 1.0},
        {"0 -1 atan", 180.0},
        {"-1 0 atan", -90.0},
        {"1 1 atan", 45.0},
        {"180 cos", -1.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.program);
        Interpreter in;
        feed(in, std::string(c.program) + "\n");
        // peek gives null on an empty stack, so the length and then the type must hold before the
        // cast below.
        ASSERT_EQ(1, in.operandStack.length());
        PostscriptObject* top = in.operandStack.peek(0);
        ASSERT_EQ(ps_real, top->type);
        // With the shortened pi, 0 -1 atan comes to about 180.000000005, so the comparison needs a
        // tolerance.
        EXPECT_NEAR(c.expected, static_cast<RealObject*>(top)->value, 0.00001);
    }
    // The conversion constant, not the precise pi, decides the last digits.
    Interpreter in;
    feed(in, std::string("0 -1 atan "));
    // EXPECT_DOUBLE_EQ allows only 4 units in the last place, far less than the 5e-9 by which the
    // two values of pi move this result.
    EXPECT_DOUBLE_EQ(std::atan2(0.0, -1.0) * 180.0 / 3.1415926535,
                     static_cast<RealObject*>(in.operandStack.peek(0))->value);
}

TEST(MathOperators, OperandsAreReleasedAndResultsAreNew) {
    Interpreter in;
    // Both names are looked up twice and consumed twice: 2.5 + 3 = 5.5 and 2.5 * 3 = 7.5.
    feed(in, std::string("/a 2.5 def /b 3 def a b add a b mul "));
    ASSERT_EQ(2, in.operandStack.length());
    // The values stored in userdict are untouched and still counted once.
    PostscriptObject* a = in.dictionaries->userBody->find("a");
    ASSERT_NE(nullptr, a);
    // Only the reference of the dictionary may be left: a higher count would be a leak, a lower
    // one an early delete.
    EXPECT_EQ(1, a->refCount);
    EXPECT_EQ("5.500000 7.500000", pstest::stackText(in));
}

TEST(NumberUtils, WrapAndClampWithoutOverflow) {
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(kMin, wrapAdd(kMax, 1));
    EXPECT_EQ(kMax, wrapSub(kMin, 1));
    EXPECT_EQ(kMin, wrapNeg(kMin));
    // (2^31 - 1)^2 is 2^62 - 2^32 + 1, whose low 32 bits are 1.
    EXPECT_EQ(1, wrapMul(kMax, kMax));
    // NaN has no nearest integer and gets the fixed result 0. Infinities and large values go to
    // the nearer end of the range, and fractions are cut toward zero.
    EXPECT_EQ(0, clampToInt32(std::nan("")));
    EXPECT_EQ(kMax, clampToInt32(1e20));
    EXPECT_EQ(kMin, clampToInt32(-1e20));
    EXPECT_EQ(kMax, clampToInt32(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(-3, clampToInt32(-3.7));
    // These objects live on the C++ stack, so they must not be put on an ObjectStack, which would
    // release them.
    IntegerObject i(4);
    RealObject r(0.5);
    NameObject n("x");
    EXPECT_TRUE(isNumber(&i));
    EXPECT_TRUE(isNumber(&r));
    EXPECT_FALSE(isNumber(&n));
    EXPECT_EQ(4.0, numberValue(&i));
    EXPECT_THROW(numberValue(&n), Ex);
}
