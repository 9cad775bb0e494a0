/*
 * Rearranges, copies and counts the objects on the operand stack, and collects them into arrays
 * and procedures. A popped object sits in an Operand, which lets go of it at the end of the scope,
 * also when an exception leaves the method; release() hands it on to a stack or an array instead.
 * Square brackets build an array from what lies above a mark on the operand stack, while curly
 * braces build procedures on the separate deferred stack, so the two methods of each pair must
 * agree on where the unfinished object is kept.
 */
#include "StackOperators.h"

#include "Ex.h"

#include <vector>

void PopOperator::execute(Interpreter& in) { Operand<PostscriptObject> a(in.operandStack.pop()); }

void ExchOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> b(in.operandStack.pop());
    Operand<PostscriptObject> a(in.operandStack.pop());
    in.operandStack.push(b.release());
    in.operandStack.push(a.release());
}

void DupOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    PostscriptObject* object = a.release();
    in.operandStack.push(object);
    in.operandStack.push(object->copy(in.spaces.current));
}

void CopyOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> top(in.operandStack.pop());
    if (top->type == ps_integer) {
        int32_t n = static_cast<IntegerObject*>(top.get())->value;
        if (n <= 0) return;
        // The count itself is already popped, so the length covers just the objects that can be
        // copied.
        if (n > in.operandStack.length()) throw Ex("StackOperators.cpp", 208, "object not on stack");
        // The index stays at n - 1 because each push moves the sources one place deeper. With a b
        // c on the stack and n = 2, the first pass copies b, the second finds c at the same index,
        // and the result is a b c b c.
        for (int32_t i = 0; i < n; ++i)
            in.operandStack.push(in.operandStack.peek(n - 1)->copy(in.spaces.current));
        return;
    }
    Operand<PostscriptObject> source(in.operandStack.pop());
    if (source->type != top->type)
        throw Ex("StackOperators.cpp", 220, "expected parms to be the same for copy operator");
    // In the composite form the upper operand is the destination: it takes the contents of the one
    // below and is pushed back as the result, while the source is dropped.
    if (top->type == ps_array) {
        static_cast<ArrayObject*>(top.get())->data()->copyContents(*static_cast<ArrayObject*>(source.get())->data(),
                                                                  in.spaces.current);
    } else if (top->type == ps_dictionary) {
        static_cast<DictionaryObject*>(top.get())
            ->data()
            ->copyContents(*static_cast<DictionaryObject*>(source.get())->data(), in.spaces.current);
    } else {
        throw Ex("StackOperators.cpp", 239, "unsupported copy type");
    }
    in.operandStack.push(top.release());
}

void IndexOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> n(in.operandStack.pop());
    if (n->type != ps_integer) throw Ex("StackOperators.cpp", 167, "Illegal param type passed to index operator");
    PostscriptObject* object = in.operandStack.peek(static_cast<IntegerObject*>(n.get())->value);
    // The index operand is already popped, so 0 means the object that was directly below it.
    if (!object) throw Ex("StackOperators.cpp", 174, "Indexed object not on stack");
    in.operandStack.push(object->copy(in.spaces.current));
}

void RollOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> jObject(in.operandStack.pop());
    if (jObject->type != ps_integer) throw Ex("StackOperators.cpp", 102, "Illegal param type passed to roll operator");
    Operand<PostscriptObject> nObject(in.operandStack.pop());
    if (nObject->type != ps_integer) throw Ex("StackOperators.cpp", 102, "Illegal param type passed to roll operator");
    // The 64-bit type lets -j be formed even for the smallest 32-bit integer.
    int64_t n = static_cast<IntegerObject*>(nObject.get())->value;
    int64_t j = static_cast<IntegerObject*>(jObject.get())->value;
    if (n < 0) throw Ex("StackOperators.cpp", 108, "rolling - negative count of objects");
    if (n == 0) return;
    if (n > in.operandStack.length()) {
        // Popped objects are lost when the stack runs out, as with any pop.
        while (!in.operandStack.empty()) deleteIfUnreferenced(in.operandStack.pop());
        in.operandStack.pop();
    }
    // Object number k (from the deepest of the n) moves so that the objects
    // from start on come first; popping and pushing them again would leave
    // the same counts.
    int64_t start = j < 0 ? (-j) % n : j > 0 ? n - j % n : 0;
    // For a b c with n = 3, j = 1 gives start = 2 and the order c a b; j = -1 gives start = 1 and
    // b c a.
    in.operandStack.rotateTop(static_cast<size_t>(n), static_cast<size_t>(start));
}

void ClearOperator::execute(Interpreter& in) { in.operandStack.releaseAll(); }

void CountOperator::execute(Interpreter& in) { in.operandStack.push(new IntegerObject(in.operandStack.length())); }

void MarkOperator::execute(Interpreter& in) { in.operandStack.push(new MarkObject()); }

void LeftSquareBracketOperator::execute(Interpreter& in) { in.operandStack.push(new MarkObject()); }

void RightSquareBracketOperator::execute(Interpreter& in) {
    // Holding the objects here until the mark is found means they are still let go if a pop fails
    // because there is no mark.
    std::vector<Operand<PostscriptObject>> popped;
    for (;;) {
        Operand<PostscriptObject> object(in.operandStack.pop());
        if (object->type == ps_mark) break;
        popped.push_back(std::move(object));
    }
    ArrayObject* array = in.newArray('[');
    ObjectStack& elements = array->elements();
    elements.reserve(popped.size());
    // Objects were popped from the top down, so walking backwards restores the order in which the
    // program wrote them.
    for (size_t i = popped.size(); i-- > 0;) elements.push(popped[i].release());
    in.operandStack.push(array);
}

void CleartomarkOperator::execute(Interpreter& in) {
    for (;;) {
        Operand<PostscriptObject> object(in.operandStack.pop());
        if (object->type == ps_mark) return;
    }
}

void CounttomarkOperator::execute(Interpreter& in) {
    // The depth bound keeps peek inside the stack; when there is no mark the count is the whole
    // depth. Nothing is popped.
    int32_t depth = in.operandStack.length();
    int32_t count = 0;
    while (count < depth && in.operandStack.peek(count)->type != ps_mark) ++count;
    in.operandStack.push(new IntegerObject(count));
}

void LeftCurlyBraceOperator::execute(Interpreter& in) { in.deferredStack.push(in.newArray('{')); }

void RightCurlyBraceOperator::execute(Interpreter& in) {
    // A finished procedure becomes an element of the one still open around it, and reaches the
    // operand stack only when it is the outermost. In {1 {2} 3} the first closing brace adds {2}
    // to the outer array.
    Operand<PostscriptObject> procedure(in.deferredStack.popTyped(ps_array, "Mark execute"));
    if (!in.deferredStack.empty())
        static_cast<ArrayObject*>(in.deferredStack.peek(0))->elements().push(procedure.release());
    else
        in.operandStack.push(procedure.release());
}
