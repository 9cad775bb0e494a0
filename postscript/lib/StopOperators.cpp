/*
 * Implements stop contexts with one class in two roles. Without an operand, StoppedOperator is the
 * operator itself; with one, it is a record on the execution stack, placed below the operand it
 * guards. If the operand finishes, the record is reached and pushes false. If stop runs first, it
 * pops everything down to and including the record and pushes true.
 */
#include "StopOperators.h"

#include "Ex.h"
#include "LoopOperators.h"

StoppedOperator::StoppedOperator() : NameObject("stopped") { isOperator = true; }

StoppedOperator::~StoppedOperator() { releaseRecordProcedure(operand_); }

void StoppedOperator::execute(Interpreter& in) {
    if (operand_) {
        // The operand ran to its end without stop.
        in.operandStack.push(new BooleanObject(false));
        return;
    }
    Operand<PostscriptObject> operand(in.operandStack.pop());
    StoppedOperator* record = new StoppedOperator();
    PostscriptObject* held = record->operand_ = operand.release();
    // The record's own reference keeps the operand alive while it runs; the destructor gives it
    // back.
    ++held->refCount;
    in.executionStack.push(record);
    if (held->type == ps_array && static_cast<ArrayObject*>(held)->isProcedure())
        in.runProcedure(held);
    else if (held->type == ps_name)
        in.executionStack.push(held);
    else
        throw Ex("StopOperators.cpp", 40, "Unsupported param type to stopped");
}

void StopOperator::execute(Interpreter& in) {
    for (;;) {
        PostscriptObject* object = in.executionStack.pop();
        if (object->type == ps_name && static_cast<NameObject*>(object)->text == "stopped") {
            deleteIfUnreferenced(object);
            break;
        }
        // A procedure keeps its read position in the array itself, so one cut short is rewound;
        // otherwise its next run would start in the middle.
        if (object->type == ps_array && static_cast<ArrayObject*>(object)->isProcedure()) {
            object->executable = false;
            static_cast<ArrayObject*>(object)->position = 0;
        }
        deleteIfUnreferenced(object);
    }
    in.operandStack.push(new BooleanObject(true));
}
