/*
 * Keeps two copies of the transformation in step: the CTM in the converter's graphics state and
 * the one a PDF reader builds from the cm operators in the page text. Operators that change the
 * CTM write the matrix first and update the state after it. Those given a matrix operand work on
 * that array and leave both copies alone. State saving and restoring is left to the converter.
 */
#include "TransformOperators.h"

#include "NumberUtils.h"

#include <cmath>

namespace {

// False on an empty stack too, so the caller's next pop reports the missing operand.
bool topIsArray(Interpreter& in) {
    PostscriptObject* top = in.operandStack.peek(0);
    return top && top->type == ps_array;
}

// translate, scale and rotate: with a matrix operand the array is refilled
// and pushed back; otherwise the CTM changes and the text gets a cm.
void applyOrFill(Postscript2Pdf& c, Interpreter& in, Operand<PostscriptObject>& array, const Matrix& m) {
    if (array) {
        setMatrix(static_cast<ArrayObject*>(array.get()), m);
        in.operandStack.push(array.release());
        return;
    }
    // Writing comes before the update because it can throw, for instance on a number that is not
    // finite, and the CTM must then stay as it was.
    c.writeMatrix(m, "cm");
    GraphicsState& s = c.currentState();
    // The new matrix stands on the left, so it applies to points before the old CTM. After a
    // translation by 5 5, scaling by 2 gives [2 0 0 2 5 5]; the other order would double the
    // offset as well.
    s.ctm = multiplyMatrix(m, s.ctm);
}

}  // namespace

void GsaveOperator::execute(Interpreter&) { converter->gsave(); }

void GrestoreOperator::execute(Interpreter&) { converter->grestore(); }

void SaveOperator::execute(Interpreter& in) { in.operandStack.push(converter->save()); }

void RestoreOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> save(in.operandStack.pop());
    converter->restore(save.get());
}

void TranslateOperator::execute(Interpreter& in) {
    // The optional matrix lies on top of the numbers and has to be taken off first. The numbers
    // then come in reverse, y before x.
    Operand<PostscriptObject> array(topIsArray(in) ? in.operandStack.pop() : nullptr);
    Operand<PostscriptObject> ty(in.operandStack.pop());
    Operand<PostscriptObject> tx(in.operandStack.pop());
    applyOrFill(*converter, in, array, {1, 0, 0, 1, numberValue(tx.get()), numberValue(ty.get())});
}

void ScaleOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> array(topIsArray(in) ? in.operandStack.pop() : nullptr);
    Operand<PostscriptObject> sy(in.operandStack.pop());
    Operand<PostscriptObject> sx(in.operandStack.pop());
    applyOrFill(*converter, in, array, {numberValue(sx.get()), 0, 0, numberValue(sy.get()), 0, 0});
}

void RotateOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> array(topIsArray(in) ? in.operandStack.pop() : nullptr);
    Operand<PostscriptObject> angle(in.operandStack.pop());
    // Degrees to radians; 90 gives the matrix [0 1 -1 0 0 0], a counterclockwise turn.
    double theta = numberValue(angle.get()) * kPi / 180;
    double c = std::cos(theta), s = std::sin(theta);
    applyOrFill(*converter, in, array, {c, s, -s, c, 0, 0});
}

void ConcatOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> array(in.operandStack.pop());
    if (array->type != ps_array) converterError(__LINE__, "Illegal param to concat operator");
    Matrix m = readMatrixArray(static_cast<ArrayObject*>(array.get()));
    converter->writeMatrix(m, "cm");
    GraphicsState& s = converter->currentState();
    s.ctm = multiplyMatrix(m, s.ctm);
}

void SetmatrixOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> array(in.operandStack.pop());
    if (array->type != ps_array) converterError(__LINE__, "Matrix param expected for setmatrix operator");
    Matrix m = readMatrixArray(static_cast<ArrayObject*>(array.get()));
    GraphicsState& s = converter->currentState();
    // cm multiplies onto what the PDF side has, which is the CTM.
    converter->writeMatrix(multiplyMatrix(m, invertMatrix(s.ctm)), "cm");
    s.ctm = m;
}

void CurrentmatrixOperator::execute(Interpreter& in) {
    Operand<ArrayObject> array(static_cast<ArrayObject*>(in.operandStack.popTyped(ps_array, "currentmatrix")));
    // The array is refilled whatever its length, so one of three elements comes back with six.
    setMatrix(array.get(), converter->currentState().ctm);
    in.operandStack.push(array.release());
}

void DefaultmatrixOperator::execute(Interpreter& in) {
    // The array is only peeked at and filled in place, so it needs no push afterwards, and a wrong
    // operand is still on the stack when the error is raised.
    PostscriptObject* top = in.operandStack.peek(0);
    if (!top || top->type != ps_array) converterError(__LINE__, "Illegal param type to defaultmatrix");
    setMatrix(static_cast<ArrayObject*>(top), converter->pageMatrix());
}

// Shared by the operators declared with PS_DECLARE_TRANSFORMER. A matrix operand replaces the CTM
// for this one calculation, and inversion works on the local copy. With [1 0 0 1 5 5], the point 6
// 7 inverts to 1 2.
void Transformer::transform(Interpreter& in, bool invert, bool noTranslation) {
    Operand<PostscriptObject> array(topIsArray(in) ? in.operandStack.pop() : nullptr);
    Operand<PostscriptObject> y(in.operandStack.pop());
    Operand<PostscriptObject> x(in.operandStack.pop());
    Matrix m = array ? readMatrixArray(static_cast<ArrayObject*>(array.get())) : converter->currentState().ctm;
    if (invert) m = invertMatrix(m);
    double outX, outY;
    if (noTranslation)
        transformDelta(m, numberValue(x.get()), numberValue(y.get()), &outX, &outY);
    else
        transformPoint(m, numberValue(x.get()), numberValue(y.get()), &outX, &outY);
    in.operandStack.push(new RealObject(outX));
    in.operandStack.push(new RealObject(outY));
}

void DtransformOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> array(topIsArray(in) ? in.operandStack.pop() : nullptr);
    Operand<PostscriptObject> dy(in.operandStack.pop());
    Operand<PostscriptObject> dx(in.operandStack.pop());
    Matrix m = array ? readMatrixArray(static_cast<ArrayObject*>(array.get())) : converter->currentState().ctm;
    double outX, outY;
    // A distance ignores the translation: 1 2 through [1 0 0 1 5 5] stays 1 2, where transform
    // would give 6 7.
    transformDelta(m, numberValue(dx.get()), numberValue(dy.get()), &outX, &outY);
    in.operandStack.push(new RealObject(outX));
    in.operandStack.push(new RealObject(outY));
}
