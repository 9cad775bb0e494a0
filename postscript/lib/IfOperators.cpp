/*
 * Runs the conditionals, the constants and the logical operators by taking operands off the
 * operand stack. A conditional tests its boolean and hands the chosen procedure to runProcedure().
 * The two-operand operators share binary(), which picks a boolean or a bitwise function by the
 * operands' types and pushes one new object.
 */
#include "IfOperators.h"

#include "Ex.h"

void IfOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> procedure(in.operandStack.pop());
    Operand<PostscriptObject> condition(in.operandStack.popTyped(ps_boolean, "if"));
    if (static_cast<BooleanObject*>(condition.get())->value) in.runProcedure(procedure.release());
}

// The false branch lies on top, so it is popped first. The branch not chosen stays with its
// holder, as release() is called only on the one to run.
void IfElseOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> whenFalse(in.operandStack.pop());
    Operand<PostscriptObject> whenTrue(in.operandStack.pop());
    Operand<PostscriptObject> condition(in.operandStack.popTyped(ps_boolean, "ifelse"));
    if (static_cast<BooleanObject*>(condition.get())->value)
        in.runProcedure(whenTrue.release());
    else
        in.runProcedure(whenFalse.release());
}

// The constants go onto the execution stack; the loop moves them on.
void TrueOperator::execute(Interpreter& in) { in.executionStack.push(new BooleanObject(true)); }
void FalseOperator::execute(Interpreter& in) { in.executionStack.push(new BooleanObject(false)); }
void NullOperator::execute(Interpreter& in) { in.executionStack.push(new NullObject()); }

// Integers are inverted bit by bit, so 5 gives -6; only booleans are negated logically.
void NotOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type == ps_boolean)
        in.operandStack.push(new BooleanObject(!static_cast<BooleanObject*>(a.get())->value));
    else if (a->type == ps_integer)
        in.operandStack.push(new IntegerObject(~static_cast<IntegerObject*>(a.get())->value));
    else
        throw Ex("IfOperators.cpp", 142, "Unsupported type of param to not");
}

namespace {

// The types must match: a boolean with an integer raises the caller's message with the caller's
// line. For 6 and 3, "and" gives 2, "or" 7 and "xor" 5. Both operands are popped before the types
// are looked at.
template <class BoolOp, class IntOp>
void binary(Interpreter& in, int line, const char* message, BoolOp boolOp, IntOp intOp) {
    Operand<PostscriptObject> b(in.operandStack.pop());
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type == ps_boolean && b->type == ps_boolean) {
        in.operandStack.push(new BooleanObject(
            boolOp(static_cast<BooleanObject*>(a.get())->value, static_cast<BooleanObject*>(b.get())->value)));
    } else if (a->type == ps_integer && b->type == ps_integer) {
        in.operandStack.push(new IntegerObject(
            intOp(static_cast<IntegerObject*>(a.get())->value, static_cast<IntegerObject*>(b.get())->value)));
    } else {
        throw Ex("IfOperators.cpp", line, message);
    }
}

}  // namespace

void AndOperator::execute(Interpreter& in) {
    binary(in, 177, "Unsupported type of param to and", [](bool a, bool b) { return a && b; },
           [](int32_t a, int32_t b) { return a & b; });
}

void OrOperator::execute(Interpreter& in) {
    binary(in, 213, "Unsupported type of param to or", [](bool a, bool b) { return a || b; },
           [](int32_t a, int32_t b) { return a | b; });
}

void XOrOperator::execute(Interpreter& in) {
    binary(in, 249, "Unsupported type of param to xor", [](bool a, bool b) { return a != b; },
           [](int32_t a, int32_t b) { return a ^ b; });
}
