/*
 * Runs or marks the top operand: exec moves an executable object to the execution stack and puts
 * any other back as an operand.
 */
#include "ExecOperators.h"

#include "Ex.h"

void ExecOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> object(in.operandStack.pop());
    if (object->type == ps_array && static_cast<ArrayObject*>(object.get())->isProcedure()) {
        object->executable = true;
        // A procedure keeps its own reading position, so it is rewound to start at its first
        // element.
        static_cast<ArrayObject*>(object.get())->position = 0;
    }
    if (object->type == ps_string && object->executable)
        throw Ex("ExecOperators.cpp", 32, "Does not currently support execing a string");
    if (object->executable)
        in.executionStack.push(object.release());
    else
        in.operandStack.push(object.release());
}

void CvxOperator::execute(Interpreter& in) {
    PostscriptObject* top = in.operandStack.peek(0);
    if (!top) throw Ex("ExecOperators.cpp", 60, "cvx - expected item on stack");
    // The object is marked in place, not copied, so other holders of it see the change.
    top->executable = true;
}

void XcheckOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> object(in.operandStack.pop());
    in.operandStack.push(new BooleanObject(object->executable));
}

void BindOperator::execute(Interpreter&) {}

void ReadonlyOperator::execute(Interpreter&) {}
