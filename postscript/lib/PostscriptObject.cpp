/*
 * Implements PostScript values: their texts, copying, execution, and the storage behind composite
 * ones. Simple values carry their content themselves; arrays, strings, dictionaries and files are
 * small handles on a body owned by a VirtualMemoryObject. Executing a name looks it up through the
 * dictionary stack, then runs an operator at once or pushes the value found on the execution
 * stack, where a procedure hands out its elements one by one. Objects live by reference count,
 * whereas bodies go with their space or when sweep finds them unmarked, so marking has to come
 * first. Names cache the dictionary slots they found, so structural changes must call
 * dictionariesChanged.
 */
#include "PostscriptObject.h"

#include "DictionarySet.h"
#include "Ex.h"
#include "Format.h"
#include "Interpreter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Indexed by an object's type number, so the order must follow the numbering of the ps_ constants.
// kTypeResults has the same order, and a new type needs an entry at the same place in both.
const char* const kTypeNames[] = {
    "ps_boolean", "ps_fontID", "ps_integer", "ps_mark", "ps_name",
    "ps_null", "ps_operator", "ps_real", "ps_array", "ps_dictionary",
    "ps_file", "ps_gstate", "ps_packedarray", "ps_save", "ps_string",
};

const char* const kTypeResults[] = {
    "booleantype", "fonttype", "integertype", "marktype", "nametype",
    "nulltype", "operatortype", "realtype", "arraytype", "dicttype",
    "filetype", "gstatetype", "packedarraytype", "savetype", "stringtype",
};

// Texts of nested arrays are built recursively; an array that holds itself
// would recurse without end.
const int kMaxTextDepth = 200;
// Counts the TextDepth guards alive on this thread, so texts built on different threads do not add
// to each other's depth.
thread_local int textDepth = 0;

// Held for the length of one nested call. The 200th level still passes and the 201st throws;
// unwinding then destroys the 200 outer guards and brings the count back to 0.
struct TextDepth {
    TextDepth() {
        if (++textDepth > kMaxTextDepth) {
            // A constructor that throws gets no destructor call, so this level has to be taken
            // back by hand.
            --textDepth;
            throw Ex("ArrayObject.cpp", 60, "Array nesting too deep for text");
        }
    }
    ~TextDepth() { --textDepth; }
};

}  // namespace

const char* typeName(uint32_t type) {
    return type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[type] : "unknown";
}

const char* typeResultName(uint32_t type) {
    return type < sizeof kTypeResults / sizeof kTypeResults[0] ? kTypeResults[type] : "unknown";
}

// Truncates toward zero and saturates: 2.9 gives 2, -2.9 gives -2, 3e9 gives 2147483647, and NaN
// gives 0. The range tests come before the cast because casting an out-of-range double to int32_t
// is undefined.
int32_t clampToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t clampToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------

PostscriptObject::PostscriptObject(uint32_t type) : executable(true), refCount(0), type(type) {}

// The count belongs to the holders of one particular object, so a copy starts at 0 whatever the
// original's count is.
PostscriptObject::PostscriptObject(const PostscriptObject& other)
    : executable(other.executable), refCount(0), type(other.type) {}

PostscriptObject::~PostscriptObject() = default;

// The default for values that stand for themselves: executing one puts it on the operand stack.
void PostscriptObject::execute(Interpreter& interpreter) { interpreter.operandStack.push(this); }

std::string PostscriptObject::describe() const { return typeText(); }

std::string PostscriptObject::syntaxText() const { return describe(); }

std::string PostscriptObject::valueText() const { return "--nostringval--"; }

// For values that hold no others. Bodies that do hold some override this, since a reference left
// unreported could let a sweep delete a body still in use.
void PostscriptObject::visitReferences(ReferenceVisitor&) const {}


// ---------------------------------------------------------------------------

IntegerObject::IntegerObject(int32_t value) : PostscriptObject(ps_integer), value(value) {
    // The base constructor starts objects as executable; numbers are literal, so they switch it
    // off.
    executable = false;
}

std::string IntegerObject::describe() const { return formatString("ps_integer %d", value); }
namespace {

// The "%d" text, without the cost of a formatted print.
std::string decimalText(int32_t value) {
    // The longest text, "-2147483648", takes 11 characters. to_chars writes no terminating zero,
    // which is why the string is built from the end pointer.
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

}  // namespace

std::string IntegerObject::syntaxText() const { return decimalText(value); }
std::string IntegerObject::valueText() const { return decimalText(value); }

PostscriptObject* IntegerObject::copy(VirtualMemoryObject*) const { return new IntegerObject(value); }

// Changes this object in place and keeps it an integer whatever the increment is. An integer
// increment wraps, so 2147483647 plus 1 gives -2147483648; a real one saturates, so 2147483647
// plus 1.0 stays 2147483647.
void IntegerObject::add(const PostscriptObject* increment) {
    if (increment && increment->type == ps_integer) {
        // Wraps like the machine's 32-bit addition, without undefined behaviour.
        uint32_t sum = static_cast<uint32_t>(value) +
                       static_cast<uint32_t>(static_cast<const IntegerObject*>(increment)->value);
        value = static_cast<int32_t>(sum);
    } else if (increment && increment->type == ps_real) {
        // The increment is truncated before the addition, so 5 plus 2.9 gives 7. Adding in 64 bits
        // keeps the sum of two 32-bit values exact until the outer clamp.
        value = clampToInt32(static_cast<int64_t>(value) +
                             static_cast<int64_t>(clampToInt32(static_cast<const RealObject*>(increment)->value)));
    } else {
        // A null increment ends up here too, not just one of another type.
        throw Ex("IntegerObject.cpp", 12, "Unsupported number type for IntegerObject adding");
    }
}

RealObject::RealObject(double value) : PostscriptObject(ps_real), value(value) { executable = false; }

std::string RealObject::describe() const { return formatString("ps_real %f", value); }
std::string RealObject::syntaxText() const { return formatString("%f", value); }
std::string RealObject::valueText() const { return formatString("%f", value); }

PostscriptObject* RealObject::copy(VirtualMemoryObject*) const { return new RealObject(value); }

// The result stays real for an integer increment as well; a 32-bit integer converts to double
// without loss.
void RealObject::add(const PostscriptObject* increment) {
    if (increment && increment->type == ps_real)
        value += static_cast<const RealObject*>(increment)->value;
    else if (increment && increment->type == ps_integer)
        value += static_cast<const IntegerObject*>(increment)->value;
    else
        throw Ex("RealObject.cpp", 12, "Unsupported number type for adding");
}

BooleanObject::BooleanObject(bool value) : PostscriptObject(ps_boolean), value(value) {}

std::string BooleanObject::describe() const { return value ? "ps_boolean true" : "ps_boolean false"; }
std::string BooleanObject::syntaxText() const { return value ? "true" : "false"; }
std::string BooleanObject::valueText() const { return value ? "true" : "false"; }

PostscriptObject* BooleanObject::copy(VirtualMemoryObject*) const { return new BooleanObject(value); }

NullObject::NullObject() : PostscriptObject(ps_null) {}
std::string NullObject::describe() const { return "ps_null"; }
std::string NullObject::syntaxText() const { return "null"; }
PostscriptObject* NullObject::copy(VirtualMemoryObject*) const { return new NullObject(); }

MarkObject::MarkObject() : PostscriptObject(ps_mark) {}
// Overrides the base behaviour of pushing itself: a mark that is executed leaves the operand stack
// as it was.
void MarkObject::execute(Interpreter&) {}
std::string MarkObject::describe() const { return "ps_mark"; }
std::string MarkObject::syntaxText() const { return "-mark-"; }
PostscriptObject* MarkObject::copy(VirtualMemoryObject*) const { return new MarkObject(); }

// ---------------------------------------------------------------------------

NameObject::NameObject(const char* text) : PostscriptObject(ps_name), text(text ? text : "") {}
NameObject::NameObject(std::string text) : PostscriptObject(ps_name), text(std::move(text)) {}
// The length is explicit, so the characters need no terminating zero and may be a piece of a
// larger buffer.
NameObject::NameObject(const char* text, size_t length) : PostscriptObject(ps_name), text(text, length) {}

void NameObject::execute(Interpreter& interpreter) {
    // The slot is a place inside a dictionary. An absent name and an entry that holds null both
    // end in the error below.
    PostscriptObject** slot = lookupSlot(interpreter);
    PostscriptObject* value = slot ? *slot : nullptr;
    if (!value)
        throw Ex("NameObject.cpp", 25, formatString("NOTHING TO EXECUTE for %s\n", text.c_str()));
    if (value->type == ps_array && static_cast<ArrayObject*>(value)->isProcedure()) {
        // A finished run leaves the array literal, so calling it by name has to make it executable
        // again. The position goes back to 0 because a run that stopped early may have left it
        // partway.
        value->executable = true;
        static_cast<ArrayObject*>(value)->position = 0;
    }
    if (value->isOperator) {
        // As if pushed and popped straight away: the operator is counted by
        // its dictionary all along.
        interpreter.spend(1);
        // The operator may redefine or erase its own dictionary entry while it runs. This extra
        // count keeps the object alive until execute has returned, and must be given back on both
        // ways out.
        ++value->refCount;
        try {
            value->execute(interpreter);
        } catch (...) {
            // Without this release an operator that fails would keep one count too many and never
            // be freed.
            releaseObject(value);
            throw;
        }
        releaseObject(value);
        return;
    }
    // Procedures and other values are not run from here, so nested procedure calls do not nest C++
    // calls.
    interpreter.executionStack.push(value);
}

// Does the full search through the dictionary stack and remembers slot, holder and generation
// together. The three belong to one lookup and must be replaced together, since the slot can be
// trusted no longer than its generation.
PostscriptObject** NameObject::lookupSlotAgain(Interpreter& interpreter, DictionaryData** holder) {
    // A deep dictionary stack makes every lookup long: past the usual few,
    // each dictionary searched costs as much as four executed objects.
    size_t depth = interpreter.dictionaries->dictionaryStack.elements().size();
    // With 10 dictionaries on the stack this spends 40; with 8 it spends nothing.
    if (depth > 8) interpreter.spend(depth * 4);
    cachedGeneration_ = dictionaryGeneration.load(std::memory_order_relaxed);
    cachedSlot_ = interpreter.dictionaries->lookupSlot(text, &cachedHolder_);
    if (holder) *holder = cachedHolder_;
    return cachedSlot_;
}

std::string NameObject::describe() const { return "ps_name " + text; }
std::string NameObject::syntaxText() const { return text; }
std::string NameObject::valueText() const { return text; }

// The copy takes over the cached lookup, so it need not search again while that is current. The
// executable flag has to be carried by hand, because the constructor would turn a literal name
// into an executable one.
PostscriptObject* NameObject::copy(VirtualMemoryObject*) const {
    NameObject* name = new NameObject(text);
    name->executable = executable;
    name->cachedSlot_ = cachedSlot_;
    name->cachedHolder_ = cachedHolder_;
    name->cachedGeneration_ = cachedGeneration_;
    return name;
}

// ---------------------------------------------------------------------------

ArrayData::ArrayData(char kind)
    : CompositeData(ps_array), kind(kind), elements(std::string("Array ") + kind + " Stack") {}

// Replaces the elements rather than adding to them. Nested composites are copied as handles, so an
// inner array still shares its body with the source.
void ArrayData::copyContents(const ArrayData& source, VirtualMemoryObject* space) {
    // Copies first: the source may be this very body.
    std::vector<PostscriptObject*> copies;
    copies.reserve(source.elements.elements().size());
    for (PostscriptObject* element : source.elements.elements())
        copies.push_back(element ? element->copy(space) : nullptr);
    // Must come after the copying loop: when source is this body, releasing first would destroy
    // the elements to be copied.
    elements.releaseAll();
    for (size_t i = 0; i < copies.size(); ++i) elements.put(static_cast<int64_t>(i), copies[i]);
}

// Empty places are passed on as null, so a visitor has to accept null.
void ArrayData::visitReferences(ReferenceVisitor& visit) const {
    for (PostscriptObject* element : elements.elements()) visit(element);
}

// Uses the capacity, not the length, because spare room is memory taken too. The element objects
// themselves are not included.
size_t ArrayData::footprint() const {
    return sizeof(ArrayData) + elements.elements().capacity() * sizeof(PostscriptObject*);
}

size_t StringData::footprint() const {
    // Short texts are taken to lie inside the std::string object, which sizeof already covers. A
    // capacity of 15 adds nothing, while 30 adds 31 with the terminating zero.
    size_t bytesTaken = bytes.capacity() > 15 ? bytes.capacity() + 1 : 0;
    for (const std::string& filter : decodeFilters) bytesTaken += sizeof filter;
    return sizeof(StringData) + bytesTaken;
}

// Keeps zero bytes inside the data, unlike the constructor from plain text, which stops at the
// first one. A null pointer or a length of 0 or less gives an empty string.
StringData::StringData(const char* bytes, int length) : CompositeData(ps_string) {
    if (bytes && length > 0) this->bytes.assign(bytes, static_cast<size_t>(length));
}

StringData::StringData(const char* text) : CompositeData(ps_string), bytes(text ? text : "") {}

StringData::StringData(std::string bytes) : CompositeData(ps_string), bytes(std::move(bytes)) {}

DictionaryData::DictionaryData() : CompositeData(ps_dictionary) {}

DictionaryData::DictionaryData(std::string name) : CompositeData(ps_dictionary), name(std::move(name)) {}

DictionaryData::~DictionaryData() { releaseAll(); }

// Reduces a key object to the text that entries are stored under. The name abc and the string
// (abc) reach the same entry, the integer 5 is stored as "ps_integer 5", and a null key gives the
// empty text.
std::string DictionaryData::keyText(const PostscriptObject* key) {
    if (!key) return std::string();
    if (key->type == ps_name) return static_cast<const NameObject*>(key)->text;
    if (key->type == ps_string) return static_cast<const StringObject*>(key)->valueText();
    return key->describe();
}

// The new value is counted before the old one is released, so defining a key again with the value
// it already has cannot free that value on the way.
void DictionaryData::define(const std::string& key, PostscriptObject* value) {
    if (value) ++value->refCount;
    auto found = index_.find(std::string_view(key));
    if (found != index_.end()) {
        // The entry stays where it is, so names that found it still do.
        PostscriptObject* old = found->second->second;
        // A null value counts as absent for lookup.
        if (!old || !value) dictionariesChanged();
        // The slot gets its new value before the old one is released, so whatever that release
        // sets off never sees a freed pointer here.
        found->second->second = value;
        releaseObject(old);
        return;
    }
    // A new entry can hide one of the same name in a dictionary deeper on the stack, so lookups
    // cached earlier may now be wrong.
    dictionariesChanged();
    auto entry = entries.emplace(key, value).first;
    // The index key is a view of the string inside the map node. Map nodes do not move when others
    // are added or removed, so the view holds as long as the entry does.
    index_.emplace(std::string_view(entry->first), entry);
    // An insertion can shift the numbering that entryAt goes by, so its cursor has to start over.
    cursorIndex_ = -1;
}

// Spares a string copy for names by returning their own text. For other keys the result refers to
// scratch, so both key and scratch must outlive its use.
const std::string& DictionaryData::keyText(const PostscriptObject* key, std::string& scratch) {
    if (key && key->type == ps_name) return static_cast<const NameObject*>(key)->text;
    scratch = keyText(key);
    return scratch;
}

void DictionaryData::define(const PostscriptObject* key, PostscriptObject* value) {
    std::string scratch;
    define(keyText(key, scratch), value);
}

// Erasing an absent key does nothing and leaves cached lookups valid.
void DictionaryData::erase(const std::string& key) {
    auto found = index_.find(std::string_view(key));
    if (found == index_.end()) return;
    dictionariesChanged();
    Entries::iterator entry = found->second;
    PostscriptObject* old = entry->second;
    // The index goes first, because its key is a view of the string that the map entry owns.
    index_.erase(found);
    entries.erase(entry);
    cursorIndex_ = -1;
    // Released last, when map, index and cursor agree again, since freeing a value can set off
    // further deletions.
    releaseObject(old);
}

void DictionaryData::erase(const PostscriptObject* key) {
    std::string scratch;
    erase(keyText(key, scratch));
}

// Returns null both for an absent key and for a key stored with a null value; findSlot tells the
// two apart. The result is not counted for the caller.
PostscriptObject* DictionaryData::find(const std::string& key) const {
    auto found = index_.find(std::string_view(key));
    return found == index_.end() ? nullptr : found->second->second;
}

// The address survives a redefinition, which writes into the same slot, but dangles once the entry
// is erased or the dictionary is emptied.
PostscriptObject** DictionaryData::findSlot(const std::string& key) {
    auto found = index_.find(std::string_view(key));
    return found == index_.end() ? nullptr : &found->second->second;
}

PostscriptObject* DictionaryData::dictionaryGet(const PostscriptObject* key) const {
    std::string scratch;
    return find(keyText(key, scratch));
}

PostscriptObject* DictionaryData::dictionaryGetByText(const char* key) const { return find(key ? key : ""); }

void DictionaryData::releaseAll() {
    dictionariesChanged();
    Entries old;
    // The entries are moved out first, so the dictionary is already empty and consistent while the
    // values are released. The keys the index views stay alive in the local map until the function
    // returns.
    old.swap(entries);
    index_.clear();
    cursorIndex_ = -1;
    for (auto& entry : old) releaseObject(entry.second);
}

void DictionaryData::copyContents(const DictionaryData& source, VirtualMemoryObject* space) {
    std::vector<std::pair<std::string, PostscriptObject*>> copies;
    for (auto& entry : source.entries)
        copies.emplace_back(entry.first, entry.second ? entry.second->copy(space) : nullptr);
    // Earlier entries are dropped, not merged. The copies are made beforehand because source may
    // be this dictionary, which is emptied here.
    releaseAll();
    for (auto& entry : copies) define(entry.first, entry.second);
}

void DictionaryData::visitReferences(ReferenceVisitor& visit) const {
    for (auto& entry : entries) visit(entry.second);
}

size_t DictionaryData::footprint() const {
    // A map node and a hash node per entry, and the key's own bytes.
    size_t bytes = sizeof(DictionaryData) + index_.bucket_count() * sizeof(void*);
    for (auto& entry : entries)
        bytes += 48 + sizeof(std::string) + sizeof(void*) + 32 + (entry.first.capacity() > 15 ? entry.first.capacity() + 1 : 0);
    return bytes;
}

// Numbers the entries in map order and keeps a cursor between calls. Asking for 0, 1, 2 in turn
// moves one step per call, while asking for 5 after 7 walks again from the start. The cursor moves
// although the method is const, so concurrent readers of one dictionary would disturb each other.
bool DictionaryData::entryAt(int32_t index, std::string* key, PostscriptObject** value) const {
    if (index < 0 || index >= entryCount()) return false;
    if (cursorIndex_ < 0 || cursorIndex_ > index) {
        cursor_ = entries.begin();
        cursorIndex_ = 0;
    }
    while (cursorIndex_ < index) {
        ++cursor_;
        ++cursorIndex_;
    }
    if (key) *key = cursor_->first;
    if (value) *value = cursor_->second;
    return true;
}

FileData::FileData() : CompositeData(ps_file), kind(CurrentInput), source(nullptr) {}

FileData::FileData(PostscriptObject* source, std::string filterName)
    : CompositeData(ps_file), kind(Filter), source(source), filterName(std::move(filterName)) {
    // The check comes before the count is taken. When it throws, the destructor does not run, so
    // the source keeps the count it had.
    if (!source || (source->type != ps_string && source->type != ps_file))
        throw Ex("FileObject.cpp", 50, "Unsupported FileData source object type");
    ++source->refCount;
}

FileData::~FileData() { releaseObject(source); }

// The source is null for the current input, another case where a visitor is given null.
void FileData::visitReferences(ReferenceVisitor& visit) const { visit(source); }

// ---------------------------------------------------------------------------

CompositeObject::CompositeObject(VirtualMemoryObject* space, CompositeData* body)
    : PostscriptObject(body->type), space(space), bodyIndex(space->add(body)), body(body) {}

// The space takes ownership of the body through add; the handle just points at it. A new array
// starts as a literal.
ArrayObject::ArrayObject(VirtualMemoryObject* space, ArrayData* body) : CompositeObject(space, body), position(0) {
    executable = false;
}

// Runs one element per call. For { 1 2 } the first call pushes the array and then 1, the second
// the array and then 2, and the third finds position 2 equal to the count and ends. An empty array
// ends at once.
void ArrayObject::execute(Interpreter& interpreter) {
    ObjectStack& list = elements();
    int32_t count = list.length();
    if (position < count) {
        int32_t at = position++;
        // The array goes below its element, so the element, even a whole nested procedure, is
        // finished before the array comes round again.
        interpreter.executionStack.push(this);
        interpreter.executionStack.push(list.at(at));
        return;
    }
    executable = false;
    position = 0;
}

std::string ArrayObject::describe() const {
    std::string text = formatString("ps_array, size=%d", elements().length());
    if (executable) text += formatString(", exec index=%d", position);
    return text;
}

// A space follows the last element too, so an array of 1 and 2 reads "[1 2 ]". Procedures get the
// same square brackets.
std::string ArrayObject::syntaxText() const {
    TextDepth depth;
    std::string text = "[";
    for (PostscriptObject* element : elements().elements()) {
        text += element ? element->syntaxText() : "-invalid null ob-";
        text += ' ';
    }
    text += ']';
    return text;
}

std::string ArrayObject::valueText() const { return "--nostringval--"; }

// Makes a second handle on the same body: a changed element shows through both, while position and
// the executable flag belong to each handle.
PostscriptObject* ArrayObject::copy(VirtualMemoryObject*) const { return new ArrayObject(*this); }

StringObject::StringObject(VirtualMemoryObject* space, StringData* body) : CompositeObject(space, body) {
    executable = false;
}

std::string StringObject::describe() const { return "ps_string " + text(); }
std::string StringObject::syntaxText() const { return "(" + valueText() + ")"; }

std::string StringObject::valueText() const {
    std::string_view b = view();
    // The text ends at the first zero byte, or takes in the whole string when there is none. As
    // keyText uses it, strings that differ only after a zero byte name the same entry.
    size_t end = b.find('\0');
    return std::string(b.substr(0, end));
}

PostscriptObject* StringObject::copy(VirtualMemoryObject*) const { return new StringObject(*this); }

DictionaryObject::DictionaryObject(VirtualMemoryObject* space, DictionaryData* body)
    : CompositeObject(space, body) {}

std::string DictionaryObject::describe() const {
    std::string text = "ps_dictionary";
    if (!data()->name.empty()) text += " " + data()->name + " ";
    text += formatString(" %d entries (%s)", data()->entryCount(), space->describe().c_str());
    return text;
}

std::string DictionaryObject::syntaxText() const { return "-dict-"; }

PostscriptObject* DictionaryObject::copy(VirtualMemoryObject*) const { return new DictionaryObject(*this); }

FileObject::FileObject(VirtualMemoryObject* space, FileData* body) : CompositeObject(space, body) {}
std::string FileObject::describe() const { return "ps_file"; }
std::string FileObject::syntaxText() const { return "ps_file"; }
PostscriptObject* FileObject::copy(VirtualMemoryObject*) const { return new FileObject(*this); }

// ---------------------------------------------------------------------------

VirtualMemoryObject::VirtualMemoryObject(std::string name) : PostscriptObject(ps_save), name(std::move(name)) {}

VirtualMemoryObject::~VirtualMemoryObject() {
    // Bodies hold values that may be composites of this space; those never
    // touch their bodies when deleted, so any order will do.
    for (CompositeData* body : bodies) delete body;
}

// Expects the bodies in use to be marked already and deletes the rest, returning the estimated
// bytes freed. Marks are cleared on the way, ready for the next round.
size_t VirtualMemoryObject::sweep() {
    // Deleting a body releases its values, which may delete objects but
    // never makes a body, so the list stays as it is while this runs.
    size_t freed = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        CompositeData* body = bodies[i];
        if (!body) continue;
        if (body->marked) {
            body->marked = false;
            continue;
        }
        // The place is emptied, not removed from the list, because surviving handles keep their
        // body's index. If 1 and 3 of five bodies go, three are live and the next add reuses place
        // 3.
        bodies[i] = nullptr;
        freePlaces_.push_back(static_cast<int32_t>(i));
        // Has to be read before the delete, as the body computes it from its own contents.
        freed += body->footprint();
        delete body;
    }
    liveBodies = bodies.size() - freePlaces_.size();
    return freed;
}

std::string VirtualMemoryObject::describe() const { return "ps_save " + name; }
std::string VirtualMemoryObject::syntaxText() const { return describe(); }

// The new space starts without bodies; just the name is derived from this one.
PostscriptObject* VirtualMemoryObject::copy(VirtualMemoryObject*) const {
    return new VirtualMemoryObject("Copy of " + name);
}

// Takes ownership of the body and returns its place, preferring one that sweep emptied. The
// counter goes up for reused places too, so it tells how many bodies were made, not how many
// exist.
int32_t VirtualMemoryObject::add(CompositeData* body) {
    if (madeCounter) ++*madeCounter;
    if (!freePlaces_.empty()) {
        int32_t place = freePlaces_.back();
        freePlaces_.pop_back();
        bodies[static_cast<size_t>(place)] = body;
        return place;
    }
    bodies.push_back(body);
    return static_cast<int32_t>(bodies.size() - 1);
}

MemorySpaces::MemorySpaces()
    : local(new VirtualMemoryObject("Local Memory")), global(new VirtualMemoryObject("Global Memory")),
      current(local) {
    // These counts stand for the MemorySpaces object itself and are given back in its destructor.
    // The pointer current is a plain alias and has none.
    local->refCount = 1;
    global->refCount = 1;
    // Both spaces share one counter, so bodiesMade is their total.
    local->madeCounter = &bodiesMade;
    global->madeCounter = &bodiesMade;
}

MemorySpaces::~MemorySpaces() {
    releaseObject(local);
    releaseObject(global);
}

// The body belongs to the current space from here on, but the object returned has a count of 0 and
// needs a holder to count it.
DictionaryObject* newDictionaryObject(MemorySpaces& spaces) {
    return new DictionaryObject(spaces.current, new DictionaryData());
}

// Uses the space given, not the current one, so a dictionary can be placed in either memory
// whatever is selected.
DictionaryObject* newDictionaryObject(MemorySpaces&, std::string name, VirtualMemoryObject* space) {
    return new DictionaryObject(space, new DictionaryData(std::move(name)));
}

StringObject* newStringObject(MemorySpaces& spaces, const char* text) {
    return new StringObject(spaces.current, new StringData(text));
}

StringObject* newStringObject(MemorySpaces& spaces, std::string bytes) {
    return new StringObject(spaces.current, new StringData(std::move(bytes)));
}

ArrayObject* newArrayObject(MemorySpaces& spaces, char kind) {
    return new ArrayObject(spaces.current, new ArrayData(kind));
}
