/*
 * Turns one popped value into another type and pushes the result. The operand is held in an
 * Operand and its type is checked before it is cast; a value that cannot be converted ends in an
 * Ex. cvi and cvr read strings through one shared number scan, while cvs also writes into a buffer
 * the program supplies.
 */
#include "ConvertOperators.h"

#include "CompositeOperators.h"
#include "Ex.h"
#include "Parser.h"

namespace {

// A string read by the scanner's number rules: an integer, a real or null.
PostscriptObject* scanNumber(const StringObject* s) {
    PostscriptObject* token = makeNumberOrName(s->valueText());
    // A token of another type, such as a name, has no owner yet, so it is deleted here before null
    // is returned. A null token passes straight through.
    if (token && token->type != ps_integer && token->type != ps_real) {
        deleteIfUnreferenced(token);
        return nullptr;
    }
    return token;
}

}  // namespace

void CvnOperator::execute(Interpreter& in) {
    Operand<StringObject> s(static_cast<StringObject*>(in.operandStack.popTyped(ps_string, "cvn")));
    NameObject* name = new NameObject(s->text());
    // The attribute carries over, so (abc) cvx cvn gives an executable name.
    name->executable = s->executable;
    in.operandStack.push(name);
}

void CvsOperator::execute(Interpreter& in) {
    Operand<StringObject> s(in.operandStack.popStringObject());
    Operand<PostscriptObject> object(in.operandStack.pop());
    // The text is a copy taken before the buffer is written, so the object may be the buffer
    // itself.
    std::string text = object->valueText();
    size_t room = s->size();
    char* bytes = s->writable();
    for (size_t i = 0; i < text.size(); ++i) {
        if (i >= room) throw Ex("StringObject.cpp", 54, "String index out of range");
        bytes[i] = text[i];
    }
    // Charged before the new string is made. The result is only as long as the text: 42 in a
    // 10-byte buffer gives (42).
    chargeMemory(in, static_cast<int64_t>(text.size()));
    in.operandStack.push(newStringObject(in.spaces, std::move(text)));
}

void CviOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type == ps_integer) {
        in.operandStack.push(new IntegerObject(static_cast<IntegerObject*>(a.get())->value));
    } else if (a->type == ps_real) {
        // The fraction is dropped and the range clamped: -3.7 gives -3 and 1e300 gives 2147483647.
        in.operandStack.push(new IntegerObject(clampToInt32(static_cast<RealObject*>(a.get())->value)));
    } else if (a->type == ps_string) {
        Operand<PostscriptObject> number(scanNumber(static_cast<StringObject*>(a.get())));
        if (!number) throw Ex("ConvertOperators.cpp", 41, "Unable to convert in cvi");
        if (number->type == ps_integer)
            in.operandStack.push(number.release());
        else
            in.operandStack.push(new IntegerObject(clampToInt32(static_cast<RealObject*>(number.get())->value)));
    } else {
        throw Ex("ConvertOperators.cpp", 34, "Unsupported conversion type for cvi");
    }
}

void CvrOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    if (a->type == ps_real) {
        in.operandStack.push(new RealObject(static_cast<RealObject*>(a.get())->value));
    } else if (a->type == ps_integer) {
        in.operandStack.push(new RealObject(static_cast<IntegerObject*>(a.get())->value));
    } else if (a->type == ps_string) {
        Operand<PostscriptObject> number(scanNumber(static_cast<StringObject*>(a.get())));
        if (!number) throw Ex("ConvertOperators.cpp", 90, "Unable to convert in cvr");
        if (number->type == ps_real)
            in.operandStack.push(number.release());
        else
            in.operandStack.push(new RealObject(static_cast<IntegerObject*>(number.get())->value));
    } else {
        throw Ex("ConvertOperators.cpp", 83, "Unsupported conversion type for cvr");
    }
}

void TypeOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    in.operandStack.push(new NameObject(typeResultName(a->type)));
}
