// The one container of the interpreter: operand, execution, deferred and
// dictionary stacks, and the element list of every array body.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class PostscriptObject;
class BooleanObject;
class DictionaryObject;
class IntegerObject;
class ArrayObject;
class StringObject;
class MarkObject;

// Goes up with every change to any dictionary or dictionary stack, so that a
// name can keep the result of its last lookup until something changes.
extern std::atomic<uint64_t> dictionaryGeneration;
inline void dictionariesChanged() { dictionaryGeneration.fetch_add(1, std::memory_order_relaxed); }

class ObjectStack {
public:
    explicit ObjectStack(std::string name);
    ObjectStack(const ObjectStack&) = delete;
    ObjectStack& operator=(const ObjectStack&) = delete;
    ~ObjectStack();

    // Appends and counts; a null object is an error.
    void push(PostscriptObject* object);
    // Appends without counting.
    void pushRaw(PostscriptObject* object) {
        if (holdsDictionaries_) dictionariesChanged();
        elements_.push_back(object);
    }
    // Removes the top object and uncounts it; it is not deleted.
    PostscriptObject* pop();
    // As pop; a wrong type is "Expected %s at %s" and the object stays off
    // the stack (deleted when nothing counts it).
    PostscriptObject* popTyped(uint32_t type, const char* operation);
    BooleanObject* popBooleanObject();
    DictionaryObject* popDictionaryObject();
    IntegerObject* popIntegerObject();
    ArrayObject* popArrayObject();
    StringObject* popStringObject();
    MarkObject* popMarkObject();

    // The object at a depth, 0 the top; null beyond the bottom.
    PostscriptObject* peek(int64_t depth) const {
        if (depth < 0 || depth >= static_cast<int64_t>(elements_.size())) return nullptr;
        return elements_[elements_.size() - 1 - static_cast<size_t>(depth)];
    }
    // The object at an index from the bottom; null out of range.
    PostscriptObject* at(int64_t index) const {
        if (index < 0 || index >= static_cast<int64_t>(elements_.size())) return nullptr;
        return elements_[static_cast<size_t>(index)];
    }
    // Counts the object; inside the stack it replaces (and releases) the old
    // one, at the length it appends, anywhere else it is an error (and an
    // object nothing counts is deleted).
    void put(int64_t index, PostscriptObject* object);
    // Releases every element and empties the stack.
    void releaseAll();
    // Of the top n elements, the one start places above the deepest becomes
    // the deepest (std::rotate); n must not exceed the length.
    void rotateTop(size_t n, size_t start);

    int32_t length() const { return static_cast<int32_t>(elements_.size()); }
    bool empty() const { return elements_.empty(); }
    const std::string& name() const { return name_; }
    // Bottom first.
    const std::vector<PostscriptObject*>& elements() const { return elements_; }
    void reserve(size_t n) { elements_.reserve(n); }
    // The dictionary stack: every change counts as a change of dictionaries.
    void setHoldsDictionaries() { holdsDictionaries_ = true; }

private:
    [[noreturn]] static void nullError();
    [[noreturn]] static void emptyError();

    std::vector<PostscriptObject*> elements_;
    std::string name_;
    bool holdsDictionaries_ = false;
};
