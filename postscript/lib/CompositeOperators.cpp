/*
 * Carries out the operators that make, read and change arrays, strings and dictionaries. Each pops
 * its operands, topmost first, into holders that free them when it ends or throws, checks types
 * and ranges, and pushes its result if it has one. Operators that create or enlarge values report
 * the size to chargeMemory, which draws on a budget and a count of work kept in the interpreter.
 * Strings may share one body between several values, so writes can show through in others, and the
 * copying operators allow for that.
 */
#include "CompositeOperators.h"

#include "Ex.h"

#include <cstring>
#include <vector>

// Asks whether the budget allows the amount before anything is booked; zero and negative amounts
// cost nothing. The work is counted in whole kilobytes: 4096 bytes cost 4, fewer than 1024 cost
// none.
void chargeMemory(Interpreter& in, int64_t bytes) {
    if (bytes <= 0) return;
    if (!in.mayCharge(static_cast<uint64_t>(bytes))) in.memoryExhausted();
    // Making a large value is work too: a kilobyte costs as much as one
    // executed object.
    in.spend(static_cast<uint64_t>(bytes) >> 10);
    // The budget falls and the total rises by the same amount, so the two must be changed
    // together.
    in.memoryBudget -= static_cast<uint64_t>(bytes);
    in.memoryCharged += static_cast<uint64_t>(bytes);
    in.charged();
}

// Whether the key is new shows only in the entry count, so the charge follows the definition.
// Replacing the value of a known key leaves the count alone and costs nothing; a new key pays a
// fixed price plus the length of its text. The dictionary takes over the value, while the key
// stays with the caller.
void defineCharged(Interpreter& in, DictionaryData* dictionary, const PostscriptObject* key, PostscriptObject* value) {
    int32_t before = dictionary->entryCount();
    dictionary->define(key, value);
    if (dictionary->entryCount() > before)
        chargeMemory(in, kDictionaryEntryCost + static_cast<int64_t>(DictionaryData::keyText(key).size()));
}

void ArrayOperator::execute(Interpreter& in) {
    Operand<IntegerObject> n(static_cast<IntegerObject*>(in.operandStack.popTyped(ps_integer, "array")));
    // Widened before multiplying, so a large count cannot overflow 32 bits, and charged before the
    // elements are made.
    chargeMemory(in, static_cast<int64_t>(n->value) * kArrayElementCost);
    ArrayObject* array = in.newArray('[');
    // Pushed before it is filled, so the stack already holds the array if a later step fails.
    in.operandStack.push(array);
    ObjectStack& elements = array->elements();
    elements.reserve(n->value > 0 ? static_cast<size_t>(n->value) : 0);
    for (int32_t i = 0; i < n->value; ++i) elements.push(new NullObject());
}

void PackedarrayOperator::execute(Interpreter& in) {
    Operand<IntegerObject> n(static_cast<IntegerObject*>(in.operandStack.popTyped(ps_integer, "packedarray")));
    // Popped objects are held until the array takes them, so that a stack that
    // runs short deletes them instead of losing them.
    std::vector<Operand<PostscriptObject>> objects;
    // Popping gives the objects last first: for "1 2 3 3 packedarray" the vector holds 3, 2, 1.
    for (int32_t i = 0; i < n->value; ++i) objects.emplace_back(in.operandStack.pop());
    ArrayObject* array = in.newArray('[');
    in.operandStack.push(array);
    // Walks the vector backwards to restore the order 1, 2, 3. The index is tested before it is
    // lowered, as an unsigned one never gets below zero. release() hands each object to the array,
    // so its holder no longer frees it.
    for (size_t i = objects.size(); i-- > 0;) array->elements().push(objects[i].release());
}

// The operand must be a boolean but is then dropped: currentpacking answers true whatever was set,
// and packedarray makes the same kind of array as the array operator.
void SetpackingOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> b(in.operandStack.popTyped(ps_boolean, "setpacking"));
}

void CurrentpackingOperator::execute(Interpreter& in) { in.operandStack.push(new BooleanObject(true)); }

// Leaves the elements in order with the array itself on top: "[1 2] aload" gives 1, 2, [1 2].
void AloadOperator::execute(Interpreter& in) {
    Operand<ArrayObject> array(static_cast<ArrayObject*>(in.operandStack.popTyped(ps_array, "aload")));
    for (PostscriptObject* element : array->elements().elements()) in.operandStack.push(element);
    in.operandStack.push(array.release());
}

void AstoreOperator::execute(Interpreter& in) {
    Operand<ArrayObject> array(static_cast<ArrayObject*>(in.operandStack.popTyped(ps_array, "astore")));
    ObjectStack& elements = array->elements();
    // The top of the stack belongs in the last place, so the array is filled from its end: with 1
    // 2 3 below a three-element array, 3 goes to index 2 first.
    for (int32_t i = elements.length(); i-- > 0;) {
        Operand<PostscriptObject> object(in.operandStack.pop());
        elements.put(i, object.release());
    }
    in.operandStack.push(array.release());
}

// The key is on top and the container below it. The pair of types chooses the branch: a dictionary
// takes a name, an array or a string takes an integer, and other pairs throw.
void GetOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> key(in.operandStack.pop());
    Operand<PostscriptObject> container(in.operandStack.pop());
    if (container->type == ps_dictionary && key->type == ps_name) {
        PostscriptObject* value = static_cast<DictionaryObject*>(container.get())->data()->dictionaryGet(key.get());
        if (!value) throw Ex("PutOperator.cpp", 111, "get could not find element");
        in.operandStack.push(value);
    } else if (container->type == ps_array && key->type == ps_integer) {
        PostscriptObject* element =
            static_cast<ArrayObject*>(container.get())->elements().at(static_cast<IntegerObject*>(key.get())->value);
        // at() answers null for an index outside the array, so this is the bounds check.
        if (!element) throw Ex("PutOperator.cpp", 92, "Array index out of bounds");
        in.operandStack.push(element);
    } else if (container->type == ps_string && key->type == ps_integer) {
        std::string_view bytes = static_cast<StringObject*>(container.get())->view();
        int32_t index = static_cast<IntegerObject*>(key.get())->value;
        if (index < 0 || static_cast<size_t>(index) >= bytes.size())
            throw Ex("PutOperator.cpp", 103, "String index out of bounds");
        // Read as unsigned, so the byte 0xFF gives 255 and not -1.
        in.operandStack.push(new IntegerObject(static_cast<unsigned char>(bytes[static_cast<size_t>(index)])));
    } else {
        throw Ex("PutOperator.cpp", 108, "Unsupported parameter types to get");
    }
}

void PutOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> value(in.operandStack.pop());
    Operand<PostscriptObject> key(in.operandStack.pop());
    Operand<PostscriptObject> container(in.operandStack.pop());
    if (container->type == ps_dictionary && key->type == ps_name) {
        // The dictionary becomes the owner of the value, hence release().
        defineCharged(in, static_cast<DictionaryObject*>(container.get())->data(), key.get(), value.release());
    } else if (container->type == ps_array && key->type == ps_integer) {
        // The value is released only after put has returned. If put throws, its holder still owns
        // and frees it.
        static_cast<ArrayObject*>(container.get())
            ->elements()
            .put(static_cast<IntegerObject*>(key.get())->value, value.get());
        value.release();
    } else if (container->type == ps_string && key->type == ps_integer && value->type == ps_integer) {
        StringObject* string = static_cast<StringObject*>(container.get());
        int32_t index = static_cast<IntegerObject*>(key.get())->value;
        if (index < 0 || static_cast<size_t>(index) >= string->size())
            throw Ex("PutOperator.cpp", 47, "Illegal string index passed to put");
        // Only the low eight bits are kept: 300 is stored as 44 and -1 as 255. Intervals that
        // share this body see the change.
        string->writable()[index] = static_cast<char>(static_cast<IntegerObject*>(value.get())->value & 0xFF);
    } else {
        throw Ex("PutOperator.cpp", 52, "Unsupported parameter types to put");
    }
}

void GetintervalOperator::execute(Interpreter& in) {
    Operand<IntegerObject> count(in.operandStack.popIntegerObject());
    Operand<IntegerObject> index(in.operandStack.popIntegerObject());
    Operand<PostscriptObject> source(in.operandStack.pop());
    // 64 bits keep the sum of the two 32-bit operands from overflowing in the range check.
    int64_t first = index->value;
    int64_t n = count->value;
    if (source->type == ps_array) {
        ObjectStack& elements = static_cast<ArrayObject*>(source.get())->elements();
        // An array interval must lie wholly inside its source, whereas a string interval is cut at
        // the end.
        if (first < 0 || n < 0 || first + n > elements.length())
            throw Ex("StackOperators.cpp", 360, "invlaid array");
        // The elements go into a new array, which is why this is charged while a string interval
        // that shares its body is not.
        chargeMemory(in, n * kArrayElementCost);
        ArrayObject* array = in.newArray('[');
        in.operandStack.push(array);
        for (int64_t i = 0; i < n; ++i) array->elements().push(elements.at(first + i));
    } else if (source->type == ps_string) {
        StringObject* string = static_cast<StringObject*>(source.get());
        size_t length = string->size();
        if (first < 0 || n < 0 || static_cast<size_t>(first) > length)
            throw Ex("StackOperators.cpp", 370, "getinterval index beyond the end of the string");
        // From "abcde", start 3 and count 10 take min(10, 5 - 3) = 2 bytes, "de". A start equal to
        // the length gives an empty string.
        size_t taken = std::min(static_cast<size_t>(n), length - static_cast<size_t>(first));
        if (!string->data()->decodeFilters.empty()) {
            // A literal kept encoded (hexadecimal, ASCII85) has no bytes to
            // share: the interval of its text, as before.
            std::string part(string->view().substr(static_cast<size_t>(first), taken));
            chargeMemory(in, static_cast<int64_t>(part.size()));
            in.operandStack.push(newStringObject(in.spaces, std::move(part)));
            return;
        }
        // The interval shares the body, as in PostScript: a put or a read
        // into it changes the string it came from.
        StringObject* interval = new StringObject(*string);
        // Offsets count from the start of the body, not of the source: an interval starting at 3
        // within one that starts at 2 begins at 5. A string that is no interval begins at 0.
        interval->offset = (string->isInterval() ? string->offset : 0) + static_cast<int32_t>(first);
        interval->count = static_cast<int32_t>(taken);
        in.operandStack.push(interval);
    } else {
        throw Ex("StackOperators.cpp", 373, "currently unsupported ");
    }
}

// Overwrites part of the destination and pushes nothing. Arrays keep their length, and so do
// string intervals; a string that is no interval may grow.
void PutintervalOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> source(in.operandStack.pop());
    Operand<IntegerObject> index(in.operandStack.popIntegerObject());
    Operand<PostscriptObject> destination(in.operandStack.pop());
    int64_t first = index->value;
    if (source->type == ps_array) {
        if (destination->type != ps_array) throw Ex("StackOperators.cpp", 288, "putinterval- only expecting array ");
        ObjectStack& from = static_cast<ArrayObject*>(source.get())->elements();
        ObjectStack& to = static_cast<ArrayObject*>(destination.get())->elements();
        // The whole source must fit: two elements put at index 2 of a three-element array need
        // length 4 and throw.
        if (first < 0 || to.length() < first + from.length())
            throw Ex("StackOperators.cpp", 291, "invalid args to putinterval");
        // The same body may be on both sides: take the elements first.
        std::vector<PostscriptObject*> elements = from.elements();
        for (size_t i = 0; i < elements.size(); ++i) to.put(first + static_cast<int64_t>(i), elements[i]);
    } else if (source->type == ps_string) {
        if (destination->type != ps_string) throw Ex("StackOperators.cpp", 304, "putinterval- only expecting ps_string");
        StringObject* target = static_cast<StringObject*>(destination.get());
        // The source is copied first: it may share the destination's body.
        std::string source_bytes = static_cast<StringObject*>(source.get())->text();
        // The copy counts as work even when the destination does not grow and no memory is
        // charged.
        in.spend(source_bytes.size() >> 10);
        if (target->isInterval()) {
            // An interval cannot grow: its body is another string's.
            if (first < 0 || static_cast<size_t>(first) + source_bytes.size() > target->size())
                throw Ex("StackOperators.cpp", 306, "invalid args to putinterval");
            // Writes into the shared body, so the string this interval was taken from changes as
            // well.
            if (!source_bytes.empty()) std::memcpy(target->writable() + first, source_bytes.data(), source_bytes.size());
            return;
        }
        std::string& to = target->bodyBytes();
        // The destination may grow past its end, never start past it.
        if (first < 0 || static_cast<size_t>(first) > to.size())
            throw Ex("StackOperators.cpp", 306, "invalid args to putinterval");
        size_t at = static_cast<size_t>(first);
        // Only the growth is paid for, and before it happens: 4 bytes put at 8 in a 10-byte string
        // end at 12 and charge 2.
        if (at + source_bytes.size() > to.size())
            chargeMemory(in, static_cast<int64_t>(at + source_bytes.size() - to.size()));
        const std::string& from = source_bytes;
        if (at + from.size() > to.size()) to.resize(at + from.size());
        // An empty source is skipped because `at` may equal the size, where there is no byte to
        // write.
        if (!from.empty()) std::memmove(&to[at], from.data(), from.size());
    } else {
        throw Ex("StackOperators.cpp", 317, "putinterval expected array or string");
    }
}

// Bytes for strings and names, elements for arrays, present entries for dictionaries; other types
// throw.
void LengthOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> a(in.operandStack.pop());
    int32_t length;
    switch (a->type) {
    case ps_string: length = static_cast<int32_t>(static_cast<StringObject*>(a.get())->size()); break;
    case ps_name: length = static_cast<int32_t>(static_cast<NameObject*>(a.get())->text.size()); break;
    case ps_array: length = static_cast<ArrayObject*>(a.get())->elements().length(); break;
    case ps_dictionary: length = static_cast<DictionaryObject*>(a.get())->data()->entryCount(); break;
    default: throw Ex("LengthOperators.cpp", 42, "Unsupported param to length");
    }
    in.operandStack.push(new IntegerObject(length));
}

void MaxlengthOperator::execute(Interpreter& in) {
    Operand<DictionaryObject> d(static_cast<DictionaryObject*>(in.operandStack.popTyped(ps_dictionary, "maxlength")));
    // Put checks no capacity, so the answer is simply the present count plus ten: an empty
    // dictionary gives 10, one with 5 entries gives 15.
    in.operandStack.push(new IntegerObject(d->data()->entryCount() + 10));
}

void StringOperator::execute(Interpreter& in) {
    Operand<IntegerObject> n(static_cast<IntegerObject*>(in.operandStack.popTyped(ps_integer, "length of string")));
    // Has to come before the cast below, where a negative length would turn into a huge unsigned
    // one.
    if (n->value < 0) throw Ex("CompositeOperators.cpp", 180, "Negative string length");
    // Charged before the string is built, so the budget is asked before the memory is taken.
    chargeMemory(in, n->value);
    in.operandStack.push(newStringObject(in.spaces, std::string(static_cast<size_t>(n->value), '\0')));
}
