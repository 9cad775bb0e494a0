/*
 * Runs the for, forall, loop and repeat loops, and the exit that leaves them. The first execute
 * pops the operands into a fresh record and calls its step; later executes find procedure_ set and
 * only advance. Each step either puts the record back on the execution stack with the procedure
 * above it, or returns without pushing, which is how a loop ends by itself. exit instead unwinds
 * that stack down to the nearest loop name. What a record keeps is counted, and its destructor
 * gives it back.
 */
#include "LoopOperators.h"

#include "ComparisonOperators.h"
#include "Ex.h"
#include "NumberUtils.h"

#include <cstring>

// The reset comes before the release because the release may free the object. If something else
// still holds the array, its next run starts at the first element. Null is accepted because an
// operator that never became a record has no procedure.
void releaseRecordProcedure(PostscriptObject* procedure) {
    if (!procedure) return;
    if (procedure->type == ps_array) {
        procedure->executable = false;
        static_cast<ArrayObject*>(procedure)->position = 0;
    }
    releaseObject(procedure);
}

namespace {

// Moves a popped operand into a record, which counts it from now on.
template <class T>
PostscriptObject* hold(Operand<T>& operand) {
    // The operand gives up its hold first, so the record's count replaces it and the object is not
    // released when the operand goes out of scope.
    T* object = operand.release();
    if (object) ++object->refCount;
    return object;
}

// For objects that never were operands, such as the control value made in ForOperator::execute.
PostscriptObject* hold(PostscriptObject* object) {
    if (object) ++object->refCount;
    return object;
}


}  // namespace

// ---------------------------------------------------------------------------

ForOperator::ForOperator() : NameObject("for") { isOperator = true; }

ForOperator::~ForOperator() {
    releaseObject(control_);
    releaseRecordProcedure(procedure_);
    releaseObject(limit_);
    releaseObject(increment_);
    releaseObject(initial_);
}

// Covers the same five fields the destructor releases; a new counted field has to be added in both
// places.
void ForOperator::visitReferences(ReferenceVisitor& visit) const {
    visit(control_);
    visit(procedure_);
    visit(limit_);
    visit(increment_);
    visit(initial_);
}

void ForOperator::execute(Interpreter& in) {
    // Only a record has procedure_ set, so this tells the next iteration from a first call on the
    // registered operator.
    if (procedure_) {
        // The next iteration: add the increment, then go on as at the start.
        if (control_->type == ps_integer && increment_->type == ps_integer) {
            // Changing the value in place is possible because step pushes a separate object, so no
            // number already handed to the program changes with it.
            IntegerObject* control = static_cast<IntegerObject*>(control_);
            control->value = wrapAdd(control->value, static_cast<IntegerObject*>(increment_)->value);
        } else if (control_->type == ps_real)
            static_cast<RealObject*>(control_)->add(increment_);
        else if (control_->type == ps_integer)
            static_cast<IntegerObject*>(control_)->add(increment_);
        else
            throw Ex("LoopOperators.cpp", 80, "Unsupported type in addXtoY");
        step(in);
        return;
    }
    // Operands come off in reverse: for "1 2 9 {...} for" the procedure is popped first, then 9, 2
    // and 1.
    Operand<PostscriptObject> procedure(in.operandStack.pop());
    Operand<PostscriptObject> limit(in.operandStack.pop());
    Operand<PostscriptObject> increment(in.operandStack.pop());
    Operand<PostscriptObject> initial(in.operandStack.pop());
    Operand<ForOperator> record(new ForOperator());
    // hold empties the operands, so the code below works through these plain pointers, which stay
    // valid as long as the record holds its counts.
    PostscriptObject* first = record->initial_ = hold(initial);
    PostscriptObject* by = record->increment_ = hold(increment);
    PostscriptObject* to = record->limit_ = hold(limit);
    record->procedure_ = hold(procedure);
    PostscriptObject* control;
    // One real among the three makes the control real: "0 0.5 2" starts from 0.0, so adding 0.5
    // gives 0.5, 1.0, 1.5 and 2.0. An integer control could not take those steps.
    if (first->type == ps_real || by->type == ps_real || to->type == ps_real) {
        if (first->type == ps_real)
            control = first->copy(in.spaces.current);
        else if (first->type == ps_integer)
            control = new RealObject(static_cast<IntegerObject*>(first)->value);
        else
            throw Ex("LoopOperators.cpp", 36, "Unsupported number type in initial for loop value");
    } else {
        // A copy, because later iterations add to the control and must leave initial_ as it was.
        control = first->copy(in.spaces.current);
    }
    record->control_ = hold(control);
    // Has to come before the direction test, which treats an increment that is not an integer as a
    // real.
    if (!isNumber(by)) throw Ex("LoopOperators.cpp", 50, "Unsupported increment type in for loop");
    // Fixed once for the whole loop. A zero increment counts as upward, so "1 0 5" keeps running
    // with 1 until exit, while "1 0 0" never runs.
    record->upward_ = by->type == ps_integer ? static_cast<IntegerObject*>(by)->value >= 0
                                             : static_cast<RealObject*>(by)->value >= 0;
    record->step(in);
}

// Tests before each run, the first included, so a loop whose start is already past the limit runs
// zero times.
void ForOperator::step(Interpreter& in) {
    if (control_->type == ps_integer && limit_->type == ps_integer) {
        // The common loop over integers, as compareObjects and copy would.
        int32_t value = static_cast<IntegerObject*>(control_)->value;
        int32_t limit = static_cast<IntegerObject*>(limit_)->value;
        // The limit itself is still run: "10 -3 1" pushes 10, 7, 4 and 1, then stops because -2 is
        // below 1.
        if (upward_ ? value > limit : value < limit) return;
        // The record goes on first so that it lies under the procedure and is reached again only
        // after the procedure has finished.
        in.executionStack.push(this);
        in.runProcedure(procedure_);
        in.operandStack.push(new IntegerObject(value));
        return;
    }
    int order = compareObjects(control_, limit_);
    if (upward_ ? order > 0 : order < 0) return;
    in.executionStack.push(this);
    in.runProcedure(procedure_);
    // The procedure gets its own copy, since the control must survive unchanged until the next
    // addition.
    in.operandStack.push(control_->copy(in.spaces.current));
}

// ---------------------------------------------------------------------------

ForallOperator::ForallOperator() : NameObject("forall") { isOperator = true; }

ForallOperator::~ForallOperator() {
    releaseRecordProcedure(procedure_);
    releaseObject(composite_);
}

// Only the procedure and the composite are references; index_ is a plain position.
void ForallOperator::visitReferences(ReferenceVisitor& visit) const {
    visit(procedure_);
    visit(composite_);
}

void ForallOperator::execute(Interpreter& in) {
    if (procedure_) {
        step(in);
        return;
    }
    Operand<PostscriptObject> procedure(in.operandStack.pop());
    Operand<PostscriptObject> composite(in.operandStack.pop());
    Operand<ForallOperator> record(new ForallOperator());
    record->procedure_ = hold(procedure);
    record->composite_ = hold(composite);
    record->step(in);
}

// Fetches the element at index_ before touching the execution stack, so running out of elements
// simply returns and drops the loop.
void ForallOperator::step(Interpreter& in) {
    PostscriptObject* key = nullptr;
    PostscriptObject* value = nullptr;
    switch (composite_->type) {
    case ps_array: {
        ArrayObject* array = static_cast<ArrayObject*>(composite_);
        if (index_ >= array->elements().length()) return;
        value = array->elements().at(index_);
        // An empty slot ends the loop even when more elements follow.
        if (!value) return;
        break;
    }
    case ps_string: {
        std::string_view bytes = static_cast<StringObject*>(composite_)->view();
        if (index_ < 0 || static_cast<size_t>(index_) >= bytes.size()) return;
        // The unsigned cast keeps bytes in 0 to 255: byte 0xE9 is pushed as 233, not as -23.
        value = new IntegerObject(static_cast<unsigned char>(bytes[static_cast<size_t>(index_)]));
        break;
    }
    case ps_dictionary: {
        std::string text;
        // Entries are addressed by position, and a false result means there is none at index_.
        // text receives the key, which becomes a new name object.
        if (!static_cast<DictionaryObject*>(composite_)->data()->entryAt(index_, &text, &value)) return;
        key = new NameObject(std::move(text));
        break;
    }
    default:
        throw Ex("LoopOperators.cpp", 203, "Unsupported forall elements param");
    }
    in.executionStack.push(this);
    in.runProcedure(procedure_);
    // Only dictionaries set key. It goes below the value, so the procedure finds the value on top.
    if (key) in.operandStack.push(key);
    in.operandStack.push(value);
    // Kept in the record, so its next execution takes the following element.
    ++index_;
}

// ---------------------------------------------------------------------------

LoopOperator::LoopOperator() : NameObject("loop") { isOperator = true; }

LoopOperator::~LoopOperator() { releaseRecordProcedure(procedure_); }

void LoopOperator::visitReferences(ReferenceVisitor& visit) const { visit(procedure_); }

void LoopOperator::execute(Interpreter& in) {
    if (procedure_) {
        step(in);
        return;
    }
    Operand<PostscriptObject> procedure(in.operandStack.pop());
    Operand<LoopOperator> record(new LoopOperator());
    record->procedure_ = hold(procedure);
    record->step(in);
}

// There is no end test: the record goes back every time, and the loop runs until something such as
// exit removes it.
void LoopOperator::step(Interpreter& in) {
    in.executionStack.push(this);
    in.runProcedure(procedure_);
}

// ---------------------------------------------------------------------------

RepeatOperator::RepeatOperator() : NameObject("repeat") { isOperator = true; }

RepeatOperator::~RepeatOperator() { releaseRecordProcedure(procedure_); }

void RepeatOperator::visitReferences(ReferenceVisitor& visit) const { visit(procedure_); }

void RepeatOperator::execute(Interpreter& in) {
    if (procedure_) {
        step(in);
        return;
    }
    Operand<PostscriptObject> procedure(in.operandStack.pop());
    // The count lies under the procedure, so it can be popped only after it, and it must be an
    // integer.
    Operand<IntegerObject> count(static_cast<IntegerObject*>(in.operandStack.popTyped(ps_integer, "repeat")));
    Operand<RepeatOperator> record(new RepeatOperator());
    record->procedure_ = hold(procedure);
    record->remaining_ = count->value;
    record->step(in);
}

// A count of 3 runs the procedure with remaining_ at 3, 2 and 1; the fourth step sees 0 and
// returns. Zero or a negative count never runs it.
void RepeatOperator::step(Interpreter& in) {
    if (remaining_ <= 0) return;
    in.executionStack.push(this);
    in.runProcedure(procedure_);
    --remaining_;
}

// ---------------------------------------------------------------------------

namespace {

// Includes looping operators implemented elsewhere, so exit stops at their records too. The match
// is by text alone; a new looping operator needs its name here or exit unwinds past it.
bool isLoopName(const std::string& text) {
    static const char* const kLoops[] = {"cshow", "forall", "pathforall", "filenameforall", "kshow",
                                         "repeat", "for", "loop", "resourceforall"};
    for (const char* loop : kLoops)
        if (text == loop) return true;
    return false;
}

}  // namespace

void ExitOperator::execute(Interpreter& in) {
    for (;;) {
        PostscriptObject* object = in.executionStack.pop();
        if (object->type == ps_name && isLoopName(static_cast<NameObject*>(object)->text)) {
            // Dropping the record can run its destructor, which releases the loop's procedure and
            // other operands.
            deleteIfUnreferenced(object);
            return;
        }
        // Procedures cut short between exit and the loop are rewound, so a later run does not
        // resume in the middle. This precedes the delete, which may free the object.
        if (object->type == ps_array && static_cast<ArrayObject*>(object)->isProcedure()) {
            object->executable = false;
            static_cast<ArrayObject*>(object)->position = 0;
        }
        deleteIfUnreferenced(object);
    }
}
