/*
 * Builds the standard dictionaries, stacks three of them and resolves names through that stack.
 * The system, global and user dictionaries are pushed in this order, so a user definition hides a
 * global one and both hide an operator. Lookups walk from the top down and stop with nothing found
 * at an entry that is not a dictionary. Operators are defined straight into the system body,
 * whatever dictionary is current.
 */
#include "DictionarySet.h"

DictionarySet::DictionarySet(MemorySpaces& spaces)
    : spaces(spaces), dictionaryStack("Dictionary Stack") {
    systemdict = newDictionaryObject(spaces, "System", spaces.global);
    systemBody = systemdict->data();
    globaldict = newDictionaryObject(spaces, "Global", spaces.global);
    globalBody = globaldict->data();
    userdict = newDictionaryObject(spaces, "User", spaces.local);
    userBody = userdict->data();
    errordict = newDictionaryObject(spaces, "Error", spaces.local);
    errorBody = errordict->data();
    // errordict is on no stack; this count keeps it alive all the same.
    errordict->refCount += 1;
    fontDirectory = newDictionaryObject(spaces, "Font", spaces.global);
    fontDirectory->refCount += 1;
    dictionaryStack.setHoldsDictionaries();
    dictionaryStack.push(systemdict);
    dictionaryStack.push(globaldict);
    dictionaryStack.push(userdict);
}

DictionarySet::~DictionarySet() {
    // These entries go first: a dictionary that holds itself or its neighbours by name would keep
    // their counts from reaching zero. They must also go before the stack is released, while
    // systemBody is still certain to exist.
    systemBody->erase("systemdict");
    systemBody->erase("globaldict");
    systemBody->erase("userdict");
    systemBody->erase("errordict");
    releaseObject(errordict);
    releaseObject(fontDirectory);
    dictionaryStack.releaseAll();
}

PostscriptObject* DictionarySet::lookup(const std::string& text) const {
    const std::vector<PostscriptObject*>& stack = dictionaryStack.elements();
    // The test reads i before lowering it, so three entries are visited as 2, 1, 0 and an empty
    // stack ends the loop without wrapping the unsigned index.
    for (size_t i = stack.size(); i-- > 0;) {
        PostscriptObject* entry = stack[i];
        if (!entry || entry->type != ps_dictionary) return nullptr;
        if (PostscriptObject* value = static_cast<DictionaryObject*>(entry)->data()->find(text)) return value;
    }
    return nullptr;
}

PostscriptObject** DictionarySet::lookupSlot(const std::string& text, DictionaryData** holder) const {
    const std::vector<PostscriptObject*>& stack = dictionaryStack.elements();
    // Cleared up front, so that a caller comparing the holder after a miss sees null and not an
    // old value.
    if (holder) *holder = nullptr;
    for (size_t i = stack.size(); i-- > 0;) {
        PostscriptObject* entry = stack[i];
        if (!entry || entry->type != ps_dictionary) return nullptr;
        DictionaryData* body = static_cast<DictionaryObject*>(entry)->data();
        PostscriptObject** slot = body->findSlot(text);
        // A slot that holds no value counts as not found, and the search goes on below.
        if (slot && *slot) {
            if (holder) *holder = body;
            return slot;
        }
    }
    return nullptr;
}

DictionaryObject* DictionarySet::findHolder(const std::string& key) const {
    const std::vector<PostscriptObject*>& stack = dictionaryStack.elements();
    for (size_t i = stack.size(); i-- > 0;) {
        PostscriptObject* entry = stack[i];
        if (!entry || entry->type != ps_dictionary) return nullptr;
        if (static_cast<DictionaryObject*>(entry)->data()->has(key)) return static_cast<DictionaryObject*>(entry);
    }
    return nullptr;
}

DictionaryObject* DictionarySet::currentDictionary() const {
    PostscriptObject* top = dictionaryStack.peek(0);
    return top && top->type == ps_dictionary ? static_cast<DictionaryObject*>(top) : nullptr;
}

void DictionarySet::define(const std::string& key, PostscriptObject* value) {
    // Without a dictionary on top, nothing is defined.
    if (DictionaryObject* current = currentDictionary()) current->data()->define(key, value);
}

void DictionarySet::registerOperator(NameObject* op) {
    // The old entry is looked at before define replaces it, as its text is copied from the object
    // itself.
    if (PostscriptObject* old = systemBody->find(op->text)) {
        if (old->type == ps_name) replacedNames.push_back(static_cast<NameObject*>(old)->text);
    }
    systemBody->define(op->text, op);
}

void DictionarySet::registerGeneratedOperator(NameObject* op) {
    generatedNames.push_back(op->text);
    registerOperator(op);
}
