#include "OutputOperators.h"

#include "CompositeOperators.h"
#include "Ex.h"

namespace {

// Output is memory the run holds too: a program that prints without end is
// stopped by the same budget as one that allocates without end.
void output(Interpreter& in, const std::string& text) {
    chargeMemory(in, static_cast<int64_t>(text.size()) + 1);
    in.appendOutput(text);
    in.appendOutput("\n");
}

}  // namespace

const char kProductBanner[] = "quiremill ps interpreter";

void EqualsOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    output(in, a->valueText());
}

void DoubleEqualsOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    output(in, a->syntaxText());
}

void StackOperator::execute(Interpreter& in) {
    for (int32_t depth = 0; depth < in.operandStack.length(); ++depth)
        output(in, in.operandStack.peek(depth)->valueText());
}

void VmstatusOperator::execute(Interpreter& in) {
    in.operandStack.push(new IntegerObject(in.saveLevel));
    in.operandStack.push(new IntegerObject(100000));
    in.operandStack.push(new IntegerObject(100000000));
}

// A new dictionary every time, so definitions made into one are not seen
// through the next.
void StatusdictOperator::execute(Interpreter& in) {
    DictionaryObject* d = in.newDictionary();
    in.operandStack.push(d);
    d->data()->define("product", in.newString(kProductBanner));
}

void DefinefontOperator::execute(Interpreter& in) {
    Operand<DictionaryObject> font(in.operandStack.popDictionaryObject());
    Operand<PostscriptObject> key(in.operandStack.pop());
    in.dictionaries->fontDirectory->data()->define(key.get(), font.get());
    in.operandStack.push(font.release());
}

// Every resource is reported present.
void ResourcestatusOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> category(in.operandStack.pop());
    Operand<PostscriptObject> key(in.operandStack.pop());
    in.operandStack.push(new IntegerObject(0));
    in.operandStack.push(new IntegerObject(0));
    in.operandStack.push(new BooleanObject(true));
}

// The match is removed from the string's own body, for every holder of it;
// from an interval of a body (getinterval's string), the interval moves on
// past it and the body stays.
void AnchorsearchOperator::execute(Interpreter& in) {
    Operand<StringObject> seek(in.operandStack.popStringObject());
    Operand<StringObject> string(in.operandStack.popStringObject());
    std::string_view bytes = string->view();
    std::string prefix = seek->text();
    if (bytes.size() >= prefix.size() && bytes.compare(0, prefix.size(), prefix) == 0) {
        if (string->isInterval()) {
            string->offset += static_cast<int32_t>(prefix.size());
            string->count = static_cast<int32_t>(bytes.size() - prefix.size());
        } else {
            string->bodyBytes().erase(0, prefix.size());
        }
        in.operandStack.push(string.release());
        in.operandStack.push(seek.release());
        in.operandStack.push(new BooleanObject(true));
    } else {
        in.operandStack.push(string.release());
        in.operandStack.push(new BooleanObject(false));
    }
}
