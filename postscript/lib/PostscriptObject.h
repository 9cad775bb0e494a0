// The values of the PostScript interpreter. Objects are counted by hand:
// +1 when pushed or stored, -1 when popped or replaced; whoever popped an
// object deletes it once its count is 0 or less. Composite values (arrays,
// strings, dictionaries, files) keep their contents in a body shared by
// every copy of the value; a body belongs to the memory space it was made in
// and is freed with that space, or earlier by the interpreter's
// reclamation once nothing reachable refers to it.
#pragma once

#include "ObjectPool.h"
#include "ObjectStack.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Interpreter;
class VirtualMemoryObject;
class CompositeData;
class DictionaryData;
class PostscriptObject;

// Called with every value a holder keeps (stacks, bodies, loop records,
// outside holders), to find what is still reachable.
class ReferenceVisitor {
public:
    virtual void operator()(const PostscriptObject* object) = 0;

protected:
    ~ReferenceVisitor() = default;
};

// Type tags; the numbers are part of the interpreter's interface.
enum PsType : uint32_t {
    ps_boolean = 0,
    ps_fontID = 1,
    ps_integer = 2,
    ps_mark = 3,
    ps_name = 4,
    ps_null = 5,
    ps_operator = 6,
    ps_real = 7,
    ps_array = 8,
    ps_dictionary = 9,
    ps_file = 10,
    ps_gstate = 11,
    ps_packedarray = 12,
    ps_save = 13,
    ps_string = 14,
};

// "ps_integer" and so on; "unknown" for any other tag.
const char* typeName(uint32_t type);
// The name the `type` operator returns ("integertype"); "unknown" otherwise.
const char* typeResultName(uint32_t type);

class PostscriptObject {
public:
    explicit PostscriptObject(uint32_t type);
    PostscriptObject(const PostscriptObject& other);
    PostscriptObject& operator=(const PostscriptObject&) = delete;
    virtual ~PostscriptObject();

    // Default: push the object itself onto the operand stack.
    virtual void execute(Interpreter& interpreter);
    virtual std::string describe() const;
    virtual std::string syntaxText() const;
    virtual std::string valueText() const;
    // A new object equal to this one, count 0.
    virtual PostscriptObject* copy(VirtualMemoryObject* space) const = 0;
    // The values this object counts besides a composite's body (a loop
    // record's procedure and operands); none by default.
    virtual void visitReferences(ReferenceVisitor& visit) const;

    const char* typeText() const { return typeName(type); }

    static void* operator new(std::size_t size) { return allocateObject(size); }
    static void operator delete(void* block, std::size_t size) noexcept { freeObject(block, size); }

    bool executable;
    // Set by operators: a name whose value is an operator runs it at once
    // instead of passing it through the execution stack.
    bool isOperator = false;
    int32_t refCount;
    uint32_t type;
};

// Subtract 1 and delete at 0 or less.
inline void releaseObject(PostscriptObject* object) {
    if (object && --object->refCount <= 0) delete object;
}
// Delete an object that has been popped once nothing counts it any more.
inline void deleteIfUnreferenced(PostscriptObject* object) {
    if (object && object->refCount <= 0) delete object;
}

// Holds a popped operand for the length of an operator's work: it counts the
// object while held and releases it afterwards (deleting it when nothing else
// counts it), also when the operator throws. Counting makes it safe for one
// object to be popped several times by the same operator.
template <class T>
class Operand {
public:
    explicit Operand(T* object = nullptr) : object_(object) {
        if (object_) ++object_->refCount;
    }
    Operand(Operand&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;
    ~Operand() { releaseObject(object_); }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Gives up the hold and the count it added: the object goes somewhere
    // that counts it.
    T* release() {
        T* o = object_;
        object_ = nullptr;
        if (o) --o->refCount;
        return o;
    }

private:
    T* object_;
};

// The nearest signed 32-bit integer of a real, NaN giving 0; no undefined
// conversion happens.
int32_t clampToInt32(double value);
int32_t clampToInt32(int64_t value);

class IntegerObject : public PostscriptObject {
public:
    explicit IntegerObject(int32_t value = 0);
    std::string describe() const override;
    std::string syntaxText() const override;
    std::string valueText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;
    // Adds an integer (wrapping) or a real (its nearest integer) to the value.
    void add(const PostscriptObject* increment);

    int32_t value;
};

class RealObject : public PostscriptObject {
public:
    explicit RealObject(double value = 0.0);
    std::string describe() const override;
    std::string syntaxText() const override;
    std::string valueText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;
    void add(const PostscriptObject* increment);

    double value;
};

class BooleanObject : public PostscriptObject {
public:
    explicit BooleanObject(bool value = false);
    std::string describe() const override;
    std::string syntaxText() const override;
    std::string valueText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;

    bool value;
};

class NullObject : public PostscriptObject {
public:
    NullObject();
    std::string describe() const override;
    std::string syntaxText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;
};

class MarkObject : public PostscriptObject {
public:
    MarkObject();
    // A mark met on the execution stack vanishes.
    void execute(Interpreter& interpreter) override;
    std::string describe() const override;
    std::string syntaxText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;
};

// A name; every operator is a subclass whose execute does its work.
class NameObject : public PostscriptObject {
public:
    explicit NameObject(const char* text);
    explicit NameObject(std::string text);
    NameObject(const char* text, size_t length);
    // Looks the name up through the dictionary stack and pushes the value
    // onto the execution stack (a procedure made executable first).
    void execute(Interpreter& interpreter) override;
    std::string describe() const override;
    std::string syntaxText() const override;
    std::string valueText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;
    // The place of the name's value through the dictionary stack (null when
    // undefined) and the body that holds it, kept between lookups; copies of
    // the name start with what the original knew.
    PostscriptObject** lookupSlot(Interpreter& interpreter, DictionaryData** holder = nullptr) {
        if (cachedGeneration_ != dictionaryGeneration.load(std::memory_order_relaxed))
            return lookupSlotAgain(interpreter, holder);
        if (holder) *holder = cachedHolder_;
        return cachedSlot_;
    }

    std::string text;

private:
    PostscriptObject** lookupSlotAgain(Interpreter& interpreter, DictionaryData** holder);

    // Where the last lookup found the name, and the dictionary generation
    // that place is valid for: the generation moves when a key is added or
    // removed anywhere or the dictionary stack changes, not when a value is
    // replaced, which the slot sees.
    PostscriptObject** cachedSlot_ = nullptr;
    DictionaryData* cachedHolder_ = nullptr;
    uint64_t cachedGeneration_ = 0;
};

// Bodies of the composite values.
class CompositeData {
public:
    explicit CompositeData(uint32_t type) : type(type) {}
    CompositeData(const CompositeData&) = delete;
    CompositeData& operator=(const CompositeData&) = delete;
    virtual ~CompositeData() = default;
    // The values the body holds.
    virtual void visitReferences(ReferenceVisitor& visit) const = 0;
    // About the bytes the body takes, for the reclamation's account.
    virtual size_t footprint() const = 0;

    static void* operator new(std::size_t size) { return allocateObject(size); }
    static void operator delete(void* block, std::size_t size) noexcept { freeObject(block, size); }

    uint32_t type;
    // Set while a reclamation finds the body reachable.
    bool marked = false;
};

class ArrayData : public CompositeData {
public:
    // kind '[' for an array, '{' for a procedure.
    explicit ArrayData(char kind);
    // Releases the elements, then stores a copy of every source element at
    // the same index.
    void copyContents(const ArrayData& source, VirtualMemoryObject* space);
    void visitReferences(ReferenceVisitor& visit) const override;
    size_t footprint() const override;

    char kind;
    ObjectStack elements;
};

class StringData : public CompositeData {
public:
    StringData(const char* bytes, int length);
    explicit StringData(const char* text);
    explicit StringData(std::string bytes);
    void visitReferences(ReferenceVisitor&) const override {}
    size_t footprint() const override;

    std::string bytes;
    // Filters that decode the bytes ("ASCIIHexDecode", "ASCII85Decode"); the
    // bytes stay encoded.
    std::vector<std::string> decodeFilters;
};

class DictionaryData : public CompositeData {
public:
    DictionaryData();
    explicit DictionaryData(std::string name);
    ~DictionaryData() override;

    // The text a key is stored under: a name's text, a string's bytes up to
    // the first zero byte, else the key's describe text.
    static std::string keyText(const PostscriptObject* key);
    // The same without a copy for a name (its own text); other keys are
    // made into scratch.
    static const std::string& keyText(const PostscriptObject* key, std::string& scratch);

    // Counts the value, releases an old value under the key, stores the value.
    void define(const std::string& key, PostscriptObject* value);
    void define(const PostscriptObject* key, PostscriptObject* value);
    // Removes the entry and releases its value; an absent key does nothing.
    void erase(const std::string& key);
    void erase(const PostscriptObject* key);
    PostscriptObject* dictionaryGet(const PostscriptObject* key) const;
    PostscriptObject* dictionaryGetByText(const char* key) const;
    PostscriptObject* find(const std::string& key) const;
    // The place of the key's value, stable until the key is removed or the
    // body freed (both of which move the dictionary generation); null when
    // absent.
    PostscriptObject** findSlot(const std::string& key);
    bool has(const std::string& key) const { return find(key) != nullptr; }
    void releaseAll();
    // Empties this dictionary, then stores a copy of every source value
    // under the same key text.
    void copyContents(const DictionaryData& source, VirtualMemoryObject* space);
    void visitReferences(ReferenceVisitor& visit) const override;
    size_t footprint() const override;

    int32_t entryCount() const { return static_cast<int32_t>(entries.size()); }
    // The entry at a place in key order; false beyond the end.
    bool entryAt(int32_t index, std::string* key, PostscriptObject** value) const;
    const std::map<std::string, PostscriptObject*>& all() const { return entries; }

    std::string name;

private:
    using Entries = std::map<std::string, PostscriptObject*>;
    Entries entries;
    // Hashed access to the same entries, for name lookup.
    std::unordered_map<std::string_view, Entries::iterator> index_;
    // A cursor that makes walking the entries in key order linear.
    mutable std::map<std::string, PostscriptObject*>::const_iterator cursor_;
    mutable int32_t cursorIndex_ = -1;
};

class FileData : public CompositeData {
public:
    enum Kind : int32_t { None = 0, CurrentInput = 1, Filter = 2 };
    // The current input.
    FileData();
    // A filter over a string or file source (counted).
    FileData(PostscriptObject* source, std::string filterName);
    ~FileData() override;
    void visitReferences(ReferenceVisitor& visit) const override;
    size_t footprint() const override { return sizeof(FileData) + filterName.capacity(); }

    int32_t kind;
    PostscriptObject* source;
    std::string filterName;
};

class CompositeObject : public PostscriptObject {
public:
    // Appends the body to the space's list and records its place.
    CompositeObject(VirtualMemoryObject* space, CompositeData* body);
    CompositeObject(const CompositeObject& other) = default;

    VirtualMemoryObject* space;
    int32_t bodyIndex;
    CompositeData* body;
};

class ArrayObject : public CompositeObject {
public:
    ArrayObject(VirtualMemoryObject* space, ArrayData* body);
    ArrayObject(const ArrayObject& other) = default;
    // Steps through a procedure, one element per call.
    void execute(Interpreter& interpreter) override;
    std::string describe() const override;
    std::string syntaxText() const override;
    std::string valueText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;

    ArrayData* data() const { return static_cast<ArrayData*>(body); }
    ObjectStack& elements() const { return data()->elements; }
    bool isProcedure() const { return data()->kind == '{'; }

    int32_t position;
};

class StringObject : public CompositeObject {
public:
    StringObject(VirtualMemoryObject* space, StringData* body);
    StringObject(const StringObject& other) = default;
    std::string describe() const override;
    std::string syntaxText() const override;
    // The bytes up to the first zero byte.
    std::string valueText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;

    StringData* data() const { return static_cast<StringData*>(body); }
    // The whole body's bytes; a string made by getinterval sees only its
    // interval of them (below).
    std::string& bodyBytes() const { return data()->bytes; }

    // getinterval's strings share their body, as in PostScript: the string
    // is the `count` bytes from `offset` on (count -1: the whole body). A
    // body that shrank since leaves the interval shorter.
    bool isInterval() const { return count >= 0; }
    size_t size() const {
        const std::string& b = data()->bytes;
        if (count < 0) return b.size();
        size_t from = static_cast<size_t>(offset);
        return from >= b.size() ? 0 : std::min(b.size() - from, static_cast<size_t>(count));
    }
    std::string_view view() const {
        const std::string& b = data()->bytes;
        return count < 0 ? std::string_view(b) : std::string_view(b.data() + std::min<size_t>(offset, b.size()), size());
    }
    std::string text() const { return std::string(view()); }
    // The interval's first byte in the body, writable (size() of them).
    char* writable() const { return &data()->bytes[0] + (count < 0 ? 0 : std::min<size_t>(offset, data()->bytes.size())); }

    int32_t offset = 0;
    int32_t count = -1;
};

class DictionaryObject : public CompositeObject {
public:
    DictionaryObject(VirtualMemoryObject* space, DictionaryData* body);
    DictionaryObject(const DictionaryObject& other) = default;
    std::string describe() const override;
    std::string syntaxText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;

    DictionaryData* data() const { return static_cast<DictionaryData*>(body); }
};

class FileObject : public CompositeObject {
public:
    FileObject(VirtualMemoryObject* space, FileData* body);
    FileObject(const FileObject& other) = default;
    std::string describe() const override;
    std::string syntaxText() const override;
    PostscriptObject* copy(VirtualMemoryObject* space) const override;

    FileData* data() const { return static_cast<FileData*>(body); }
};

// A memory space: its name and every body made in it, freed with it. Save
// objects are memory spaces too.
class VirtualMemoryObject : public PostscriptObject {
public:
    explicit VirtualMemoryObject(std::string name);
    ~VirtualMemoryObject() override;
    std::string describe() const override;
    std::string syntaxText() const override;
    // A new, empty space named "Copy of " + name.
    PostscriptObject* copy(VirtualMemoryObject* space) const override;

    // Takes the body; returns its index in the list.
    int32_t add(CompositeData* body);
    // Frees every body that is not marked and clears the marks of the rest;
    // returns the bytes freed. A freed body's place is empty (null) until a
    // new body takes it, so the indexes of live bodies stay as they are.
    size_t sweep();

    // Live bodies; null where a reclaimed body was.
    std::vector<CompositeData*> bodies;
    std::string name;
    // Bodies live after the last sweep.
    size_t liveBodies = 0;
    // Counts every body made in this space, when set.
    uint64_t* madeCounter = nullptr;

private:
    std::vector<int32_t> freePlaces_;
};

// The interpreter's two spaces and the current one.
struct MemorySpaces {
    MemorySpaces();
    ~MemorySpaces();
    MemorySpaces(const MemorySpaces&) = delete;
    MemorySpaces& operator=(const MemorySpaces&) = delete;

    VirtualMemoryObject* local;
    VirtualMemoryObject* global;
    VirtualMemoryObject* current;
    // Bodies made in either space so far.
    uint64_t bodiesMade = 0;
};

// New values in the current space, count 0.
DictionaryObject* newDictionaryObject(MemorySpaces& spaces);
DictionaryObject* newDictionaryObject(MemorySpaces& spaces, std::string name, VirtualMemoryObject* space);
StringObject* newStringObject(MemorySpaces& spaces, const char* text);
StringObject* newStringObject(MemorySpaces& spaces, std::string bytes);
ArrayObject* newArrayObject(MemorySpaces& spaces, char kind = '[');

// The stack operations every operator uses, inline for the execution loop.
inline void ObjectStack::push(PostscriptObject* object) {
    if (!object) nullError();
    if (holdsDictionaries_) dictionariesChanged();
    ++object->refCount;
    elements_.push_back(object);
}

inline PostscriptObject* ObjectStack::pop() {
    if (elements_.empty()) emptyError();
    if (holdsDictionaries_) dictionariesChanged();
    PostscriptObject* object = elements_.back();
    elements_.pop_back();
    if (object) --object->refCount;
    return object;
}
