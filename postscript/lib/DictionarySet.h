// The five standard dictionaries, the dictionary stack and name lookup.
#pragma once

#include "ObjectStack.h"
#include "PostscriptObject.h"

#include <string>
#include <vector>

class DictionarySet {
public:
    explicit DictionarySet(MemorySpaces& spaces);
    ~DictionarySet();
    DictionarySet(const DictionarySet&) = delete;
    DictionarySet& operator=(const DictionarySet&) = delete;

    // The value of a name in the topmost dictionary of the dictionary stack
    // that has it (the object itself, uncounted), or null.
    PostscriptObject* lookup(const std::string& text) const;
    // The place of that value, for names that keep it between lookups.
    PostscriptObject** lookupSlot(const std::string& text, DictionaryData** holder = nullptr) const;
    PostscriptObject* lookup(const NameObject* name) const { return lookup(name->text); }
    PostscriptObject* lookupByText(const char* text) const { return lookup(std::string(text ? text : "")); }
    // The topmost dictionary that has the key, or null.
    DictionaryObject* findHolder(const std::string& key) const;
    DictionaryObject* findHolder(const PostscriptObject* key) const {
        std::string scratch;
        return findHolder(DictionaryData::keyText(key, scratch));
    }
    // The top of the dictionary stack.
    DictionaryObject* currentDictionary() const;
    // `def`: defines in the current dictionary.
    void define(const std::string& key, PostscriptObject* value);
    void define(const PostscriptObject* key, PostscriptObject* value) {
        std::string scratch;
        define(DictionaryData::keyText(key, scratch), value);
    }

    // Defines an operator in systemdict under its name; the last
    // registration of a name wins.
    void registerOperator(NameObject* op);
    // The same for the generated operators, whose names are also listed.
    void registerGeneratedOperator(NameObject* op);

    std::vector<std::string> replacedNames;
    std::vector<std::string> generatedNames;
    DictionaryData* systemBody;
    DictionaryObject* systemdict;
    DictionaryData* globalBody;
    DictionaryObject* globaldict;
    DictionaryData* userBody;
    DictionaryObject* userdict;
    DictionaryData* errorBody;
    DictionaryObject* errordict;
    MemorySpaces& spaces;
    DictionaryObject* fontDirectory;
    ObjectStack dictionaryStack;
};
