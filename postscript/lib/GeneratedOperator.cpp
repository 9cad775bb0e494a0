// The one pattern of the generated operator classes, driven by their
// signature table.
#include "GeneratedOps.h"

#include "ImplementedGenOps.h"
#include "Interpreter.h"

namespace {

// A typed pop throws when the top object has another type. Kinds without a case here, real and
// name among them, take whatever is on top, so a signature that lists them gets no type check.
PostscriptObject* popOperand(ObjectStack& stack, GeneratedKind kind) {
    switch (kind) {
    case kGenInteger: return stack.popIntegerObject();
    case kGenBoolean: return stack.popBooleanObject();
    case kGenString: return stack.popStringObject();
    case kGenArray: return stack.popArrayObject();
    case kGenDictionary: return stack.popDictionaryObject();
    case kGenMark: return stack.popMarkObject();
    default: return stack.pop();
    }
}

// Each result starts as a new object with a neutral value: zero, true, or empty. An operation with
// an empty body therefore leaves exactly this value for the program.
PostscriptObject* placeholder(Interpreter& in, GeneratedKind kind) {
    switch (kind) {
    case kGenInteger: return new IntegerObject(0);
    case kGenReal: return new RealObject(0.0);
    case kGenBoolean: return new BooleanObject(true);
    case kGenName: return new NameObject("");
    case kGenString: return newStringObject(in.spaces, std::string());
    case kGenArray: return newArrayObject(in.spaces, '[');
    case kGenDictionary: return newDictionaryObject(in.spaces);
    case kGenMark: return new MarkObject();
    default: return new NullObject();
    }
}

}  // namespace

// Operands fill the front of the array and results follow. For two operands and one result,
// kinds[1] is popped first into arguments[1], kinds[0] into arguments[0], and the result goes to
// arguments[2].
void executeGenerated(Interpreter& in, const GeneratedSignature& signature, GeneratedCall call) {
    ObjectStack& stack = in.operandStack;
    const int operands = signature.operandCount;
    PostscriptObject* arguments[kMaxGeneratedArguments];
    // Popped operands are held (counted) until the end, and released in
    // signature order, also when a later pop or the operation throws.
    int first = operands;
    // It captures first by reference, so after a failed pop it covers only the slots already
    // filled.
    auto releaseHeld = [&] {
        for (int i = first; i < operands; ++i) releaseObject(arguments[i]);
    };
    try {
        while (first > 0) {
            PostscriptObject* operand = popOperand(stack, signature.kinds[first - 1]);
            ++operand->refCount;
            arguments[--first] = operand;
        }
        // Results are pushed before the call, so the operation writes into objects that already
        // lie on the stack.
        for (int r = 0; r < signature.resultCount; ++r) {
            PostscriptObject* result = placeholder(in, signature.kinds[operands + r]);
            stack.push(result);
            arguments[operands + r] = result;
        }
        call(*in.implementation, arguments);
    } catch (...) {
        releaseHeld();
        throw;
    }
    releaseHeld();
}
