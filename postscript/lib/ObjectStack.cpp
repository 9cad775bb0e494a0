/*
 * Keeps a list of objects and their reference counts in step. Storing an object counts it, popping
 * uncounts it without deleting, and replacing or emptying releases what was held. A stack marked
 * as holding dictionaries also raises the shared generation on a change, so that cached name
 * lookups expire.
 */
#include "ObjectStack.h"

#include "Ex.h"
#include "Format.h"
#include "PostscriptObject.h"

#include <algorithm>

std::atomic<uint64_t> dictionaryGeneration{1};

ObjectStack::ObjectStack(std::string name) : name_(std::move(name)) {}

ObjectStack::~ObjectStack() { releaseAll(); }

void ObjectStack::nullError() { throw Ex("ObjectStack.cpp", 40, "cannot push null item onto stack"); }

void ObjectStack::emptyError() { throw Ex("ObjectStack.cpp", 48, "pop - expected item on stack"); }

PostscriptObject* ObjectStack::popTyped(uint32_t type, const char* operation) {
    PostscriptObject* object = pop();
    // The object can be null because pushRaw does not check for it. After the pop nothing on this
    // stack counts the object, so a wrong one must be deleted here or it would leak.
    if (!object || object->type != type) {
        deleteIfUnreferenced(object);
        throw Ex("ObjectStack.cpp", 62, formatString("Expected %s at %s", typeName(type), operation));
    }
    return object;
}

BooleanObject* ObjectStack::popBooleanObject() {
    return static_cast<BooleanObject*>(popTyped(ps_boolean, "popBooleanObject"));
}

DictionaryObject* ObjectStack::popDictionaryObject() {
    return static_cast<DictionaryObject*>(popTyped(ps_dictionary, "popDictionaryObject"));
}

IntegerObject* ObjectStack::popIntegerObject() {
    return static_cast<IntegerObject*>(popTyped(ps_integer, "popIntegerObject"));
}

ArrayObject* ObjectStack::popArrayObject() {
    return static_cast<ArrayObject*>(popTyped(ps_array, "popArrayObject"));
}

StringObject* ObjectStack::popStringObject() {
    return static_cast<StringObject*>(popTyped(ps_string, "popStringObject"));
}

MarkObject* ObjectStack::popMarkObject() {
    return static_cast<MarkObject*>(popTyped(ps_mark, "popMarkObject"));
}

void ObjectStack::put(int64_t index, PostscriptObject* object) {
    int64_t size = static_cast<int64_t>(elements_.size());
    // An index equal to the size is allowed and means append: with two elements, 2 appends and 3
    // fails.
    if (index < 0 || index > size) {
        deleteIfUnreferenced(object);
        throw Ex("ObjectStack.cpp", 133, "Illegal array index");
    }
    if (holdsDictionaries_) dictionariesChanged();
    // Counting the new object before releasing the old one keeps it alive when both are the same
    // object.
    if (object) ++object->refCount;
    if (index == size) {
        elements_.push_back(object);
        return;
    }
    PostscriptObject* old = elements_[static_cast<size_t>(index)];
    elements_[static_cast<size_t>(index)] = object;
    // The release comes last, when the slot already holds the new object, so a destructor run from
    // here does not find the old one in it.
    releaseObject(old);
}

void ObjectStack::releaseAll() {
    // Releasing an element may run destructors that touch other stacks, never
    // this one; take the elements out first all the same.
    if (holdsDictionaries_) dictionariesChanged();
    std::vector<PostscriptObject*> old;
    old.swap(elements_);
    for (PostscriptObject* object : old) releaseObject(object);
}

void ObjectStack::rotateTop(size_t n, size_t start) {
    auto first = elements_.end() - static_cast<std::ptrdiff_t>(n);
    // With 1 2 3 on top, n = 3 and start = 1 give 2 3 1. Counts do not change, as the same objects
    // stay on the stack.
    std::rotate(first, first + static_cast<std::ptrdiff_t>(start), elements_.end());
}
