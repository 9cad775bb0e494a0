/*
 * Lets tests feed program text to an interpreter and compare the outcome as plain strings: the
 * operand stack, the wider interpreter state or the error. Program text passes through feed, which
 * can reclaim memory after each run when an environment variable asks for it, so the same tests
 * also exercise reclamation. A set of small dictionary, array and font operators stands at the
 * end, for tests that register them.
 */
#include "PsTesting.h"

#include "Ex.h"

#include <cstdlib>

// An Ex thrown by syntaxText goes on to the caller, unlike in valueText; stateText calls this too.
std::string stackText(const Interpreter& interpreter) {
    std::string text;
    for (PostscriptObject* object : interpreter.operandStack.elements()) {
        if (!text.empty()) text += ' ';
        text += object->syntaxText();
    }
    return text;
}

namespace {

std::string valueText(const PostscriptObject* object) {
    if (!object) return "(none)";
    try {
        return object->syntaxText();
    } catch (const Ex&) {
        // An array that holds itself.
        return object->describe();
    }
}

// Lists the entries, and with nested set also the contents of the dictionaries among them, one
// level deep. The inner call passes false, so dictionaries that hold each other cannot recurse
// without end, and the comparison with dict keeps one that holds itself from being listed twice.
void dictionaryText(std::string& text, const char* name, const DictionaryData* dict, bool nested) {
    text += std::string(name) + ":\n";
    for (auto& entry : dict->all()) {
        text += "  " + entry.first + " = " + valueText(entry.second) + "\n";
        if (nested && entry.second && entry.second->type == ps_dictionary &&
            static_cast<const DictionaryObject*>(entry.second)->data() != dict)
            dictionaryText(text, ("  " + entry.first).c_str(), static_cast<const DictionaryObject*>(entry.second)->data(),
                           false);
    }
}

}  // namespace

std::string stateText(const Interpreter& in) {
    std::string text = "operands: " + stackText(in) + "\n";
    text += "execution:";
    for (PostscriptObject* object : in.executionStack.elements()) text += " " + object->describe();
    text += "\ndeferred:";
    for (PostscriptObject* object : in.deferredStack.elements()) text += " " + valueText(object);
    text += "\ndictionaries:";
    for (PostscriptObject* object : in.dictionaries->dictionaryStack.elements()) text += " " + object->describe();
    text += "\n";
    dictionaryText(text, "userdict", in.dictionaries->userBody, true);
    dictionaryText(text, "globaldict", in.dictionaries->globalBody, true);
    dictionaryText(text, "errordict", in.dictionaries->errorBody, true);
    dictionaryText(text, "FontDirectory", in.dictionaries->fontDirectory->data(), true);
    return text;
}

// The variable is looked up once, at the first call; setting it later has no effect. Its value
// does not matter, even an empty one turns this on.
bool reclaimEveryRun() {
    static const bool on = std::getenv("QM_PS_RECLAIM_EVERY_RUN") != nullptr;
    return on;
}

// A reclaimAfterBodies of 0 is left alone; other values become 1 and stay so on this interpreter
// after the call.
void feed(Interpreter& interpreter, const char* bytes, size_t length) {
    // And as often as it may inside the run.
    if (reclaimEveryRun() && interpreter.reclaimAfterBodies != 0) interpreter.reclaimAfterBodies = 1;
    try {
        interpreter.run(bytes, length);
    } catch (...) {
        // Reclaims after a failed run as well, then passes the same exception on, so callers see
        // the error they would see without reclamation.
        if (reclaimEveryRun()) interpreter.reclaimMemory();
        throw;
    }
    if (reclaimEveryRun()) interpreter.reclaimMemory();
}

void feed(Interpreter& interpreter, const std::string& text) { feed(interpreter, text.data(), text.size()); }

// An empty string means the run succeeded. Exceptions other than Ex pass through to the caller.
std::string runText(Interpreter& interpreter, const std::string& text) {
    try {
        feed(interpreter, text);
    } catch (const Ex& e) {
        return e.text();
    }
    return std::string();
}

// Differs from runText in returning message() of the Ex instead of text().
std::string runTextWithOrigin(Interpreter& interpreter, const std::string& text) {
    try {
        feed(interpreter, text);
    } catch (const Ex& e) {
        return e.message();
    }
    return std::string();
}

namespace {

PS_DECLARE_OPERATOR(TestDefOperator, "def");
PS_DECLARE_OPERATOR(TestLoadOperator, "load");
PS_DECLARE_OPERATOR(TestBeginOperator, "begin");
PS_DECLARE_OPERATOR(TestEndOperator, "end");
PS_DECLARE_OPERATOR(TestDictOperator, "dict");
PS_DECLARE_OPERATOR(TestCurrentdictOperator, "currentdict");
PS_DECLARE_OPERATOR(TestArrayOperator, "array");
PS_DECLARE_OPERATOR(TestAstoreOperator, "astore");
PS_DECLARE_OPERATOR(TestDefinefontOperator, "definefont");

// The value lies on top and is popped first: "/x 1 def" takes 1, then /x.
void TestDefOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> value(in.operandStack.pop());
    Operand<PostscriptObject> key(in.operandStack.pop());
    in.dictionaries->define(key.get(), value.get());
}

// A name that is not found ends the run with an Ex, which runText turns into its result; the key
// has been popped by then.
void TestLoadOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> key(in.operandStack.pop());
    PostscriptObject* value = in.dictionaries->lookup(DictionaryData::keyText(key.get()));
    if (!value) throw Ex("test", 0, "undefined in load");
    in.operandStack.push(value);
}

// release() passes the popped dictionary itself on to the dictionary stack.
void TestBeginOperator::execute(Interpreter& in) {
    Operand<DictionaryObject> dict(in.operandStack.popDictionaryObject());
    in.dictionaries->dictionaryStack.push(dict.release());
}

// The popped dictionary is deleted only when nothing refers to it any more.
void TestEndOperator::execute(Interpreter& in) { deleteIfUnreferenced(in.dictionaries->dictionaryStack.pop()); }

// The size must be there and is popped, but its value is not used.
void TestDictOperator::execute(Interpreter& in) {
    Operand<IntegerObject> size(in.operandStack.popIntegerObject());
    in.operandStack.push(in.newDictionary());
}

void TestCurrentdictOperator::execute(Interpreter& in) {
    in.operandStack.push(in.dictionaries->currentDictionary()->copy(in.spaces.current));
}

// Gives an array of as many null objects as asked for: "3 array" holds three. With zero or a
// negative size the loop does not run and the array stays empty.
void TestArrayOperator::execute(Interpreter& in) {
    Operand<IntegerObject> size(in.operandStack.popIntegerObject());
    ArrayObject* array = in.newArray();
    for (int32_t i = 0; i < size->value; ++i) array->elements().push(new NullObject());
    in.operandStack.push(array);
}

void TestAstoreOperator::execute(Interpreter& in) {
    Operand<ArrayObject> array(in.operandStack.popArrayObject());
    // Fills from the last place down, because the top operand belongs at the end: "1 2 2 array
    // astore" puts 2 at index 1, then 1 at index 0, giving [1 2]. An empty array takes no
    // operands.
    for (int32_t i = array->elements().length(); i-- > 0;) {
        Operand<PostscriptObject> element(in.operandStack.pop());
        array->elements().put(i, element.get());
    }
    in.operandStack.push(array.release());
}

// Takes the font from the top and the key below it, enters the font in the font directory and
// leaves it on the stack as the result.
void TestDefinefontOperator::execute(Interpreter& in) {
    Operand<DictionaryObject> font(in.operandStack.popDictionaryObject());
    Operand<PostscriptObject> key(in.operandStack.pop());
    in.dictionaries->fontDirectory->data()->define(key.get(), font.get());
    in.operandStack.push(font.release());
}

}  // namespace

// An operator class added above takes effect only once it is registered here as well. The new
// objects are handed over as raw pointers and not kept here.
void registerTestDictionaryOperators(Interpreter& interpreter) {
    interpreter.registerOperator(new TestDefOperator());
    interpreter.registerOperator(new TestLoadOperator());
    interpreter.registerOperator(new TestBeginOperator());
    interpreter.registerOperator(new TestEndOperator());
    interpreter.registerOperator(new TestDictOperator());
    interpreter.registerOperator(new TestCurrentdictOperator());
    interpreter.registerOperator(new TestArrayOperator());
    interpreter.registerOperator(new TestAstoreOperator());
    interpreter.registerOperator(new TestDefinefontOperator());
}
