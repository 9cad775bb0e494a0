/*
 * Implements the matrix operators on ordinary PostScript arrays. Operands come off the operand
 * stack, are read into plain doubles where a product is needed, and the six results are written
 * back as new reals. The two operators that take a target change that array in place and push it
 * again, so whoever shares its body sees the new values.
 */
#include "MatrixOperators.h"

#include "Ex.h"
#include "NumberUtils.h"

namespace {

const double kIdentity[6] = {1, 0, 0, 1, 0, 0};

// Stores six new reals at the indices 0 to 5, replacing or appending.
void storeMatrix(ArrayObject* array, const double values[6]) {
    // The order must ascend, because put appends only at an index equal to the length. An empty
    // array thus grows to six, and one of seven keeps its last element.
    for (int i = 0; i < 6; ++i) array->elements().put(i, new RealObject(values[i]));
}

}  // namespace

void readMatrix(const ArrayObject* array, double out[6]) {
    for (int i = 0; i < 6; ++i) {
        PostscriptObject* element = array->elements().at(i);
        if (!element) throw Ex("ArrayObject.cpp", 78, "No object at given array index");
        out[i] = numberValue(element);
    }
}

void MatrixOperator::execute(Interpreter& in) {
    ArrayObject* array = in.newArray('[');
    in.operandStack.push(array);
    storeMatrix(array, kIdentity);
}

void IdentmatrixOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type != ps_array) throw Ex("MatrixOperators.cpp", 49, "Illegal param type to identmatrix");
    storeMatrix(static_cast<ArrayObject*>(a.get()), kIdentity);
    in.operandStack.push(a.release());
}

void ConcatmatrixOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> m3(in.operandStack.pop());
    Operand<PostscriptObject> m2(in.operandStack.pop());
    Operand<PostscriptObject> m1(in.operandStack.pop());
    if (m1->type != ps_array || m2->type != ps_array || m3->type != ps_array)
        throw Ex("MatrixOperators.cpp", 80, "Illegal param type to concatmatrix");
    double a[6], b[6];
    readMatrix(static_cast<ArrayObject*>(m1.get()), a);
    readMatrix(static_cast<ArrayObject*>(m2.get()), b);
    // The product is complete in local doubles before the target is touched, since the target may
    // share its body with a factor.
    const double product[6] = {
        a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
        a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
        a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5],
    };
    ArrayObject* target = static_cast<ArrayObject*>(m3.get());
    // Emptying the target first makes the result exactly six elements long, whatever length it
    // had.
    target->elements().releaseAll();
    storeMatrix(target, product);
    in.operandStack.push(m3.release());
}
