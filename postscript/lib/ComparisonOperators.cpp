/*
 * Compares PostScript values and carries out eq, ne, ge, gt, le and lt on the operand stack. The
 * four ordering operators go through compareObjects, which knows only numbers, strings, names and
 * booleans and throws for other pairs. eq and ne go through equalAt, which first settles shared
 * bodies, nulls, dictionaries and arrays, and falls back on compareObjects for the rest. Each
 * operator takes two operands and leaves one boolean.
 */
#include "ComparisonOperators.h"

#include "Ex.h"

#include <cstring>

namespace {

int sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// A string that has ended reads as zero, so a prefix sorts first: "ab" against "abc" compares 0
// with 'c' and gives -1. Bytes behind a zero do not count.
int compareBytes(std::string_view a, std::string_view b) {
    // Up to the first zero byte of either, bytes unsigned.
    size_t i = 0;
    for (;; ++i) {
        // Without the cast, bytes from 0x80 up could be negative and sort before the letters.
        unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

// The caller must have checked that the type is integer or real: whatever is not an integer is
// read as a real.
double numberValue(const PostscriptObject* o) {
    return o->type == ps_integer ? static_cast<const IntegerObject*>(o)->value
                                 : static_cast<const RealObject*>(o)->value;
}

// The types whose values refer to a body that other values may share.
bool isComposite(uint32_t type) {
    return type == ps_array || type == ps_dictionary || type == ps_string || type == ps_file;
}

// Equality of nested arrays and dictionaries recurses. Two values on one
// body are equal at once, so a value that holds itself (userdict through
// /U) compares with itself; two different bodies that each hold themselves
// would still recurse without end, hence the bound.
const int kMaxDepth = 200;

bool equalAt(const PostscriptObject* a, const PostscriptObject* b, int depth) {
    // The outermost call has depth 0, so 200 levels of nesting pass and the next one throws.
    if (depth > kMaxDepth) throw Ex("ComparisonOperators.cpp", 90, "Nesting too deep for comparison");
    if (!a || !b) throw Ex("ComparisonOperators.cpp", 122, "excpected items on stack");
    // Must come before the contents are looked at, since it is what ends the comparison of a value
    // that holds itself. It also makes a file equal to itself, although compareObjects has no
    // order for files.
    if (a->type == b->type && isComposite(a->type) &&
        static_cast<const CompositeObject*>(a)->body == static_cast<const CompositeObject*>(b)->body)
        return true;
    // A null equals only another null. Without this line the pair would reach compareObjects and
    // throw.
    if (a->type == ps_null || b->type == ps_null) return a->type == b->type;
    if (a->type == ps_dictionary && b->type == ps_dictionary) {
        const DictionaryData* da = static_cast<const DictionaryObject*>(a)->data();
        const DictionaryData* db = static_cast<const DictionaryObject*>(b)->data();
        // With equal counts, looking up a's keys in b is enough: if all are found, b has no room
        // for a further one.
        if (da->entryCount() != db->entryCount()) return false;
        for (auto& entry : da->all()) {
            PostscriptObject* other = db->find(entry.first);
            if (!other || !equalAt(entry.second, other, depth + 1)) return false;
        }
        return true;
    }
    if (a->type == ps_array && b->type == ps_array) {
        const ObjectStack& ea = static_cast<const ArrayObject*>(a)->elements();
        const ObjectStack& eb = static_cast<const ArrayObject*>(b)->elements();
        if (ea.length() != eb.length()) return false;
        for (int32_t i = 0; i < ea.length(); ++i)
            if (!equalAt(ea.at(i), eb.at(i), depth + 1)) return false;
        return true;
    }
    // Values inside containers end here too, so [1] equals [1.0], while an array against a number
    // throws.
    return compareObjects(a, b) == 0;
}

}  // namespace

int compareObjects(const PostscriptObject* a, const PostscriptObject* b) {
    uint32_t ta = a->type, tb = b->type;
    // Two integers are compared as they are; the difference of two int32 values could overflow.
    if (ta == ps_integer && tb == ps_integer) {
        int32_t x = static_cast<const IntegerObject*>(a)->value, y = static_cast<const IntegerObject*>(b)->value;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // A double holds each int32 exactly, so nothing is lost when an integer meets a real.
    if ((ta == ps_integer || ta == ps_real) && (tb == ps_integer || tb == ps_real))
        return sign(numberValue(a) - numberValue(b));
    if (ta == ps_string && tb == ps_string)
        return compareBytes(static_cast<const StringObject*>(a)->view(), static_cast<const StringObject*>(b)->view());
    if (ta == ps_name && tb == ps_name)
        return compareBytes(static_cast<const NameObject*>(a)->text, static_cast<const NameObject*>(b)->text);
    // False is below true: 0 - 1 gives -1.
    if (ta == ps_boolean && tb == ps_boolean)
        return static_cast<int>(static_cast<const BooleanObject*>(a)->value) -
               static_cast<int>(static_cast<const BooleanObject*>(b)->value);
    // Against an integer a boolean counts as 1 or 0, so 1 equals true and 2 is greater than true.
    // A boolean against a real has no order and throws.
    if ((ta == ps_integer && tb == ps_boolean) || (ta == ps_boolean && tb == ps_integer)) {
        int64_t x = ta == ps_integer ? static_cast<const IntegerObject*>(a)->value
                                     : static_cast<const BooleanObject*>(a)->value ? 1 : 0;
        int64_t y = tb == ps_integer ? static_cast<const IntegerObject*>(b)->value
                                     : static_cast<const BooleanObject*>(b)->value ? 1 : 0;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    throw Ex("ComparisonOperators.cpp", 72, "Unsupported type comparison");
}

bool objectsEqual(const PostscriptObject* a, const PostscriptObject* b) { return equalAt(a, b, 0); }

// The top of the stack is the right-hand side: in "3 5 lt" 5 is popped as b and 3 as a, the order
// is -1 and lt accepts it. The operands are held, so they are freed even when compareObjects
// throws.
void Comparer::compareAndPush(Interpreter& in, bool (*accept)(int order)) {
    Operand<PostscriptObject> b(in.operandStack.pop());
    Operand<PostscriptObject> a(in.operandStack.pop());
    in.operandStack.push(new BooleanObject(accept(compareObjects(a.get(), b.get()))));
}

namespace {

// ne is eq with the wanted answer turned round, so both throw for the same pairs.
void pushEquality(Interpreter& in, bool wanted) {
    Operand<PostscriptObject> b(in.operandStack.pop());
    Operand<PostscriptObject> a(in.operandStack.pop());
    in.operandStack.push(new BooleanObject(objectsEqual(a.get(), b.get()) == wanted));
}

}  // namespace

void EqOperator::execute(Interpreter& in) { pushEquality(in, true); }
void NeOperator::execute(Interpreter& in) { pushEquality(in, false); }
void GeOperator::execute(Interpreter& in) { compareAndPush(in, [](int o) { return o >= 0; }); }
void GtOperator::execute(Interpreter& in) { compareAndPush(in, [](int o) { return o > 0; }); }
void LeOperator::execute(Interpreter& in) { compareAndPush(in, [](int o) { return o <= 0; }); }
void LtOperator::execute(Interpreter& in) { compareAndPush(in, [](int o) { return o < 0; }); }
