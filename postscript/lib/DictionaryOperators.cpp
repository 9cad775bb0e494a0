/*
 * Carries out the operators that create, fill, search and stack dictionaries, and the pair that
 * reads and switches the current memory space. Operands come off the operand stack in reverse
 * order, so a key pushed after its dictionary is popped first. Searches by name go through the
 * interpreter's DictionarySet, from the top of the dictionary stack down, while known and undef
 * look only in the dictionary they are given.
 */
#include "DictionaryOperators.h"

#include "CompositeOperators.h"
#include "Ex.h"

void DictOperator::execute(Interpreter& in) {
    // The size is popped and not used further; the new dictionary is made without it.
    Operand<PostscriptObject> size(in.operandStack.pop());
    in.operandStack.push(in.newDictionary());
}

void BeginOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> d(in.operandStack.pop());
    if (d->type != ps_dictionary) throw Ex("BeginOperator.cpp", 23, "expecting dictionary on op stack");
    // The check comes before the push: with 255 entries begin still succeeds and makes 256, and
    // the next one fails.
    if (in.dictionaries->dictionaryStack.length() >= kMaxDictionaryStack)
        in.stacksExhausted("DictionaryOperators.cpp", __LINE__, "dictstackoverflow");
    in.dictionaries->dictionaryStack.push(d.release());
}

// Pops whatever dictionary is on top, the standard ones included.
void EndOperator::execute(Interpreter& in) { Operand<PostscriptObject> d(in.dictionaries->dictionaryStack.pop()); }

void DefOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> value(in.operandStack.pop());
    Operand<PostscriptObject> key(in.operandStack.pop());
    DictionaryObject* current = in.dictionaries->currentDictionary();
    if (!current) return;
    if (key->type == ps_name) {
        // A name that already found its value in the current dictionary
        // replaces it in place, as define would.
        DictionaryData* holder = nullptr;
        PostscriptObject** slot = static_cast<NameObject*>(key.get())->lookupSlot(in, &holder);
        // The slot may belong to a dictionary further down the stack. Writing there would change
        // an outer definition, so only a slot of the current dictionary is replaced in place;
        // other cases go on to define a new entry.
        if (slot && holder == current->data()) {
            PostscriptObject* old = *slot;
            *slot = value.release();
            // The new value is counted before the old one is released, so that defining a name as
            // the object it already holds does not free it.
            ++(*slot)->refCount;
            releaseObject(old);
            return;
        }
    }
    defineCharged(in, current->data(), key.get(), value.release());
}

void StoreOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> value(in.operandStack.pop());
    Operand<PostscriptObject> key(in.operandStack.pop());
    // Unlike def, this changes the entry where the key is found, even below the top; a key found
    // nowhere is defined in the current dictionary.
    DictionaryObject* holder = in.dictionaries->findHolder(key.get());
    if (!holder) holder = in.dictionaries->currentDictionary();
    if (holder) defineCharged(in, holder->data(), key.get(), value.release());
}

void LoadOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> key(in.operandStack.pop());
    PostscriptObject* value;
    if (key->type == ps_name) {
        PostscriptObject** slot = static_cast<NameObject*>(key.get())->lookupSlot(in);
        value = slot ? *slot : nullptr;
    } else {
        value = in.dictionaries->lookup(DictionaryData::keyText(key.get()));
    }
    if (!value) throw Ex("WhereOperator.cpp", 51, "Undefined name passed to load operator");
    // The value is pushed as an operand, not run, even when it is a procedure.
    in.operandStack.push(value);
}

void WhereOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> key(in.operandStack.pop());
    if (DictionaryObject* holder = in.dictionaries->findHolder(key.get())) {
        // The dictionary goes below the boolean; on a miss only false is pushed.
        in.operandStack.push(holder);
        in.operandStack.push(new BooleanObject(true));
    } else {
        in.operandStack.push(new BooleanObject(false));
    }
}

void KnownOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> key(in.operandStack.pop());
    Operand<DictionaryObject> d(static_cast<DictionaryObject*>(in.operandStack.popTyped(ps_dictionary, "known")));
    std::string scratch;
    in.operandStack.push(new BooleanObject(d->data()->has(DictionaryData::keyText(key.get(), scratch))));
}

// A first operand that is not a dictionary is dropped with the key.
void UndefOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> key(in.operandStack.pop());
    Operand<PostscriptObject> d(in.operandStack.pop());
    if (d->type == ps_dictionary) static_cast<DictionaryObject*>(d.get())->data()->erase(key.get());
}

void CurrentdictOperator::execute(Interpreter& in) {
    PostscriptObject* top = in.dictionaries->dictionaryStack.peek(0);
    if (!top) throw Ex("BeginOperator.cpp", 60, "The dictionary stack is empty");
    in.operandStack.push(top);
}

void CleardictstackOperator::execute(Interpreter& in) {
    DictionarySet& set = *in.dictionaries;
    for (;;) {
        PostscriptObject* top = set.dictionaryStack.peek(0);
        if (!top) return;
        if (top->type == ps_dictionary) {
            CompositeData* body = static_cast<DictionaryObject*>(top)->body;
            // The bodies are compared, not the objects, so another object over a standard
            // dictionary's body also ends the loop. Whatever lies beneath it stays.
            if (body == set.systemBody || body == set.globalBody || body == set.userBody) return;
        }
        Operand<PostscriptObject> popped(set.dictionaryStack.pop());
    }
}

void CurrentglobalOperator::execute(Interpreter& in) {
    in.operandStack.push(new BooleanObject(in.spaces.current == in.spaces.global));
}

void SetglobalOperator::execute(Interpreter& in) {
    Operand<BooleanObject> b(static_cast<BooleanObject*>(in.operandStack.popTyped(ps_boolean, "setglobal")));
    in.spaces.current = b->value ? in.spaces.global : in.spaces.local;
}
