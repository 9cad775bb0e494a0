/*
 * Builds, reads, edits, copies and compares PDF values held as trees of Tok. A value's text is
 * either borrowed, pointing into a larger byte block, or owned and freed with the token; clone,
 * makeOwned and relocate move a tree to another block. Arrays fill values alone, while
 * dictionaries keep keys and values as two vectors matched by index. Both vectors hold plain
 * pointers, so the Tok destructor deletes the members, whereas a TokStack deletes what is still on
 * it. A real number is read back from its text, not from intValue.
 */
#include "Tok.h"

#include "Cp1252.h"
#include "DecimalReader.h"
#include "Ex.h"
#include "PdfString.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace qm::pdf {

// The extra byte gives even an empty or negative length a valid buffer holding just the NUL, to be
// released with delete[].
char* copyBytes(const char* text, int length) {
    if (length < 0) length = 0;
    char* out = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (!out) throw Ex("Tok.cpp", 57, "out of memory");
    if (length > 0) std::memcpy(out, text, static_cast<size_t>(length));
    out[length] = 0;
    return out;
}

// --- TokVector --------------------------------------------------------------

void TokVector::insertFront(Tok* t) {
    if (count == 0) {
        add(t);
        return;
    }
    Tok* lastOne = elements[count - 1];
    // Adding the last element a second time makes room at the end. With [a, b, c], add gives [a,
    // b, c, c], the memmove shifts count - 2 = 2 pointers to give [a, a, b, c], and t then
    // replaces the first. If the add fails, nothing has moved.
    if (!add(lastOne)) return;
    std::memmove(static_cast<void*>(elements + 1), elements, sizeof(Tok*) * (count - 2));
    elements[0] = t;
}

TokVector* TokVector::copy() const {
    TokVector* out = new TokVector(firstAllocation);
    for (int i = 0; i < count; ++i) out->add(elements[i] ? elements[i]->clone() : nullptr);
    return out;
}

void TokVector::collectRefs(Tok* tree) {
    if (!tree) return;
    if (tree->type == T_REF) {
        tree->oldNumber = 0;
        add(tree);
        return;
    }
    for (int i = 0; i < tree->count(); ++i) collectRefs(tree->values->elements[i]);
}

bool TokVector::removeToken(Tok* t) {
    int i = indexOf(t);
    return i >= 0 && removeAt(i);
}

void TokVector::removeRefs(Tok* tree) {
    if (!tree) return;
    if (tree->type == T_REF) {
        removeToken(tree);
        return;
    }
    for (int i = 0; i < tree->count(); ++i) removeRefs(tree->values->elements[i]);
}

// --- TokStack ---------------------------------------------------------------

Tok* TokStack::pop() {
    if (count == 0) return nullptr;
    Tok* t = elements[--count];
    // The token now belongs to the caller, and the emptied slot keeps no second pointer to it.
    elements[count] = nullptr;
    return t;
}

bool TokStack::popDelete() {
    if (count == 0) return false;
    delete pop();
    return true;
}

void TokStack::clear() {
    while (count > 0) delete pop();
}

bool TokStack::expect1(int type) {
    Tok* t = top();
    if (!t || t->type != type) throw Ex("TokStack.cpp", 102, "Expecting 1 parameter");
    return true;
}

bool TokStack::expect2(int topType, int belowType) {
    if (count < 2 || !elements[count - 1] || !elements[count - 2] || elements[count - 1]->type != topType ||
        elements[count - 2]->type != belowType)
        throw Ex("TokStack.cpp", 91, "Expecting 2 parameters");
    return true;
}

// --- Tok --------------------------------------------------------------------

Tok::~Tok() {
    // Members may borrow from the text released here, but their destructors read no borrowed bytes
    // and free just what they own, so this order works.
    freeText();
    if (values) {
        for (int i = 0; i < values->count; ++i) delete values->elements[i];
        delete values;
    }
    if (keys) {
        for (int i = 0; i < keys->count; ++i) delete keys->elements[i];
        delete keys;
    }
}

void Tok::freeText() {
    if (ownsText) delete[] const_cast<char*>(text);
    ownsText = false;
    text = nullptr;
    length = 0;
}

void Tok::init(int t, int ownerNumber) {
    type = t;
    owner = ownerNumber;
    intValue = 0;
    isReal = 0;
    text = nullptr;
    length = 0;
    oldNumber = 0;
    ownsText = false;
    linked = false;
    values = nullptr;
    keys = nullptr;
}

void Tok::setText(const char* newText, int newLength) {
    // The copy is made before the old text goes, because newText may point into that very text, as
    // when relocateWithin passes the token's own.
    char* copy = copyBytes(newText, newLength);
    freeText();
    text = copy;
    length = newLength < 0 ? 0 : newLength;
    ownsText = true;
}

Tok* Tok::newInt(int value, int owner) {
    Tok* t = new Tok(T_NUMBER, owner);
    t->intValue = value;
    return t;
}

Tok* Tok::newReal(double value, int owner) {
    Tok* t = new Tok(T_NUMBER, owner);
    t->isReal = 1;
    if (!std::isfinite(value)) value = 0;
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.3f", value);
    // Three decimals fit for ordinary sizes: 2.5 gives "2.500" with intValue 2. 1e30 would need 35
    // characters, so it takes the setReal path, which leaves intValue at 0.
    if (n < 0 || n >= static_cast<int>(sizeof buf)) {
        // Beyond what fits, the shortest form keeps the digits that matter.
        t->setReal(value);
        return t;
    }
    t->setText(buf, n);
    t->intValue = static_cast<int>(value);
    return t;
}

Tok* Tok::newBool(bool value, int owner) {
    Tok* t = new Tok(T_BOOL, owner);
    t->intValue = value ? 1 : 0;
    return t;
}

Tok* Tok::newRef(int number, int owner) {
    Tok* t = new Tok(T_REF, owner);
    t->intValue = number;
    return t;
}

Tok* Tok::newName(const char* text, int owner) {
    Tok* t = new Tok(T_NAME, owner);
    if (text) t->setText(text, static_cast<int>(std::strlen(text)));
    return t;
}

Tok* Tok::newNameW(const char16_t* text, int owner) {
    std::string ansi = wideToAnsi(text);
    Tok* t = new Tok(T_NAME, owner);
    t->setText(ansi.data(), static_cast<int>(ansi.size()));
    return t;
}

Tok* Tok::newTextString(const char16_t* text, int owner) {
    Tok* t = new Tok(T_STRING, owner);
    int n = 0;
    t->text = pdfTextString(text, &n);
    t->length = n;
    t->ownsText = true;
    return t;
}

Tok* Tok::newDict(int owner) { return new Tok(T_DICT, owner); }
Tok* Tok::newArray(int owner) { return new Tok(T_ARRAY, owner); }

Tok* Tok::newIntArray3(int a, int b, int c, int owner) {
    Tok* t = newArray(owner);
    for (int v : {a, b, c}) t->push(newInt(v, owner));
    return t;
}

Tok* Tok::newIntArray4(int a, int b, int c, int d, int owner) {
    Tok* t = newArray(owner);
    for (int v : {a, b, c, d}) t->push(newInt(v, owner));
    return t;
}

Tok* Tok::newMatrix(int a, int b, int c, int d, int e, int f, int owner) {
    Tok* t = newArray(owner);
    for (int v : {a, b, c, d, e, f}) t->push(newInt(v, owner));
    return t;
}

Tok* Tok::get(const char* key) const {
    if (!values || !keys || !key) return nullptr;
    // Keys and values pair up by index; taking the shorter count keeps the scan inside both
    // vectors. The result still belongs to this token.
    int n = keys->count < values->count ? keys->count : values->count;
    for (int i = 0; i < n; ++i) {
        Tok* k = keys->elements[i];
        if (k && k->equals(T_NAME, key)) return values->elements[i];
    }
    return nullptr;
}

int Tok::getDictInt(const char* key) const {
    Tok* v = get(key);
    return v ? v->intValue : 0;
}

bool Tok::hasType(const char* name) const {
    if (type != T_DICT) return false;
    Tok* t = get("/Type");
    return t && t->equals(T_NAME, name);
}

Tok* Tok::valueAt(int i) const { return values ? values->get(i) : nullptr; }
Tok* Tok::keyAt(int i) const { return keys ? keys->get(i) : nullptr; }

void Tok::push(Tok* value) {
    if (!values) values = new TokVector();
    values->add(value);
}

void Tok::add(const char* key, Tok* value) {
    if (!keys) keys = new TokVector();
    // The key goes in at the same index as its value, which get relies on. Existing keys are not
    // searched, so adding a key twice leaves get returning the earlier value.
    keys->add(newName(key, 0));
    push(value);
}

void Tok::addName(const char* key, const char* name) { add(key, newName(name, 0)); }
void Tok::addInt(const char* key, int value) { add(key, newInt(value, 0)); }

bool Tok::equals(int t, const char* s) const {
    if (type != t || !text || length <= 0 || !s) return false;
    size_t n = std::strlen(s);
    return n == static_cast<size_t>(length) && std::memcmp(text, s, n) == 0;
}

double Tok::getReal() const {
    if (type != T_NUMBER) return 0;
    if (!isReal) return intValue;
    if (!text) throw Ex("Tok.cpp", 279, "expected string");
    // At most the first 30 bytes count.
    int n = length < 0 ? 0 : length < 30 ? length : 30;
    return qm::readDecimal(text, static_cast<size_t>(n)).value;
}

void Tok::getRect(const char* key, double rect[4]) const {
    Tok* a = get(key);
    if (!a || a->type != T_ARRAY || a->count() != 4) return;
    for (int i = 0; i < 4; ++i) rect[i] = a->valueAt(i) ? a->valueAt(i)->getReal() : 0;
    if (rect[0] > rect[2]) std::swap(rect[0], rect[2]);
    if (rect[1] > rect[3]) std::swap(rect[1], rect[3]);
}

void Tok::setRealArray(const char* key, const double* v, int n) {
    Tok* a = get(key);
    if (a) {
        // An existing array is rewritten in place through setReal and keeps its size; a differing
        // n throws before any element changes. New elements come from newReal, which writes three
        // decimals instead of setReal's significant digits.
        if (a->count() != n) throw Ex("Tok.cpp", 425, "invalid array size");
        for (int i = 0; i < n; ++i)
            if (a->valueAt(i)) a->valueAt(i)->setReal(v[i]);
        return;
    }
    a = newArray(owner);
    for (int i = 0; i < n; ++i) a->push(newReal(v[i], owner));
    add(key, a);
}

void Tok::setInt(int value) {
    freeText();
    type = T_NUMBER;
    intValue = value;
    isReal = 0;
}

void Tok::setReal(double value) {
    freeText();
    type = T_NUMBER;
    intValue = 0;
    isReal = 1;
    if (!std::isfinite(value)) value = 0;
    double magnitude = std::fabs(value);
    // Larger numbers get more significant digits. 0.012345 has exponent -2, so decimals is 3 - 1 +
    // 2 = 4 and the text 0.0123; 1234.6 gets four digits, no decimals, and becomes 1235. From
    // 100000 up decimals would go negative and is held at 0, so whole digits are not rounded away.
    int digits = magnitude < 1000 ? 3 : magnitude < 10000 ? 4 : 5;
    // Fixed-point text with that many significant digits: PDF has no
    // exponent form.
    int decimals = 0;
    if (magnitude > 0) {
        int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
        decimals = digits - 1 - exponent;
        if (decimals < 0) decimals = 0;
        if (decimals > 40) decimals = 40;
    }
    // The largest double has 309 whole digits and gets no decimals here, so 400 bytes hold it.
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) n = std::snprintf(buf, sizeof buf, "0");
    // Zeros are stripped only when there is a decimal point: 2.50 becomes 2.5 and 3.00 becomes 3,
    // while 1200 must keep its zeros.
    if (std::memchr(buf, '.', static_cast<size_t>(n))) {
        while (n > 0 && buf[n - 1] == '0') --n;
        if (n > 0 && buf[n - 1] == '.') --n;
    }
    buf[n] = 0;
    // A value such as -1e-50 hits the limit of 40 decimals, prints as zeros and strips down to
    // "-0".
    if (std::strcmp(buf, "-0") == 0) n = std::snprintf(buf, sizeof buf, "0");
    setText(buf, n);
}

char* Tok::dupString() const { return copyBytes(text, text ? length : 0); }

std::string Tok::toString() const { return text ? std::string(text, static_cast<size_t>(length)) : std::string(); }

void Tok::setObNum(int number) {
    // Changes the owning object of the whole tree, keys included. The targets of references, held
    // in intValue, stay as they are.
    owner = number;
    for (int i = 0; i < count(); ++i)
        if (values->elements[i]) values->elements[i]->setObNum(number);
    for (int i = 0; i < keyCount(); ++i)
        if (keys->elements[i]) keys->elements[i]->setObNum(number);
}

void Tok::getRefs(Vector<long>& numbers) const {
    if (type == T_REF || type == T_NUMBER) {
        numbers.add(intValue);
        return;
    }
    // One level deep: [4 0 R 7 0 R] adds 4 and 7, and nested arrays are not entered.
    for (int i = 0; i < count(); ++i)
        if (values->elements[i]) numbers.add(values->elements[i]->intValue);
}

namespace {

// A copy of `s` whose texts inside [base, base + span) point at the same
// place in `newBase`; a token with text elsewhere is cloned on its own.
Tok* cloneWithin(const Tok* s, const char* base, int span, const char* newBase) {
    if (!s) return nullptr;
    bool hasText = s->text && s->length > 0;
    // The whole text must lie in the range. With base at 1000 and span 40, a text at 1012 of
    // length 5 qualifies and becomes newBase + 12; one at 1038 would end past 1040 and is cloned
    // apart.
    bool inside = hasText && s->text >= base && s->text + s->length <= base + span;
    if (hasText && !inside) return s->clone();
    // The unique_ptr drops the half-built copy if something below throws. linked stays false,
    // since the copy is in no incoming list.
    std::unique_ptr<Tok> t(new Tok(s->type, s->owner));
    t->intValue = s->intValue;
    t->isReal = s->isReal;
    t->oldNumber = s->oldNumber;
    if (inside) {
        t->text = newBase + (s->text - base);
        t->length = s->length;
    }
    if (s->values) {
        t->values = new TokVector(s->values->count + 1);
        for (int i = 0; i < s->values->count; ++i) t->values->add(cloneWithin(s->values->elements[i], base, span, newBase));
    }
    if (s->keys) {
        t->keys = new TokVector(s->keys->count + 1);
        for (int i = 0; i < s->keys->count; ++i) t->keys->add(cloneWithin(s->keys->elements[i], base, span, newBase));
    }
    return t.release();
}

}  // namespace

// The copy owns one buffer with this token's text, and its members point
// into it, so it stays valid whatever happens to the tree it came from.
Tok* Tok::clone() const {
    std::unique_ptr<Tok> t(new Tok(type, owner));
    t->intValue = intValue;
    t->isReal = isReal;
    t->oldNumber = oldNumber;
    // Without text of its own there is no shared buffer, so each member is cloned separately. With
    // one, members inside it borrow from this copy's buffer and must not outlive it.
    int span = text && length > 0 ? length : 0;
    if (span) t->setText(text, span);
    if (values) {
        t->values = new TokVector(values->count + 1);
        for (int i = 0; i < values->count; ++i)
            t->values->add(span ? cloneWithin(values->elements[i], text, span, t->text) : values->elements[i] ? values->elements[i]->clone() : nullptr);
    }
    if (keys) {
        t->keys = new TokVector(keys->count + 1);
        for (int i = 0; i < keys->count; ++i)
            t->keys->add(span ? cloneWithin(keys->elements[i], text, span, t->text) : keys->elements[i] ? keys->elements[i]->clone() : nullptr);
    }
    return t.release();
}

namespace {

bool sameBytes(const Tok* a, const Tok* b) {
    return a->length == b->length && (a->length == 0 || std::memcmp(a->text, b->text, static_cast<size_t>(a->length)) == 0);
}

bool sameString(const Tok* a, const Tok* b) {
    int na = 0, nb = 0;
    char* da = decodePdfString(a->text, a->length, &na);
    char* db = decodePdfString(b->text, b->length, &nb);
    // Strings are equal when their decoded bytes are, whatever their spelling. If both decodes
    // return null the raw bytes decide; if just one does, the strings differ.
    bool same = da && db ? na == nb && std::memcmp(da, db, static_cast<size_t>(na)) == 0 : da == db && sameBytes(a, b);
    delete[] da;
    delete[] db;
    return same;
}

bool vectorsEqual(const TokVector* a, const TokVector* b) {
    int na = a ? a->count : 0, nb = b ? b->count : 0;
    if (na != nb) return false;
    // Compares by position, so dictionaries with the same entries in another order count as
    // different.
    for (int i = 0; i < na; ++i)
        if (!a->elements[i]->deepEquals(b->elements[i])) return false;
    return true;
}

}  // namespace

bool Tok::deepEquals(const Tok* other) const {
    if (!other) return false;
    if (type != other->type) return false;
    switch (type) {
    case T_NUMBER:
        if (intValue != other->intValue) return false;
        break;
    case T_BOOL:
    case T_REF:
        if (intValue != other->intValue) return false;
        break;
    case T_NAME:
    case T_KEYWORD:
        if (!sameBytes(this, other)) return false;
        break;
    case T_STRING:
        if (!sameString(this, other)) return false;
        break;
    default:
        break;
    }
    return vectorsEqual(values, other->values) && vectorsEqual(keys, other->keys);
}

void Tok::makeOwned() {
    if (ownsText) return;
    if (type == T_NULL || type == T_BOOL || type == T_REF) {
        text = nullptr;
        length = 0;
        return;
    }
    const char* oldBase = text;
    int span = text ? length : 0;
    char* buffer = copyBytes(text, span);
    // Must run while ownsText is still false, because relocateWithin returns at once for an owning
    // token. It needs the old text pointer too, since members are moved by their offset from it.
    relocateWithin(oldBase, span, buffer);
    text = buffer;
    length = span;
    ownsText = true;
}

// A span of -1 turns the range check off: borrowed text is taken to lie in the old block, and a
// text at oldBase + 25 moves to newBase + 25.
void Tok::relocate(const char* oldBase, const char* newBase) { relocateWithin(oldBase, -1, newBase); }

void Tok::relocateWithin(const char* oldBase, int span, const char* newBase) {
    // Members are not visited either; after makeOwned they already point into this token's buffer
    // or own their text.
    if (ownsText) return;
    if (type == T_NULL || type == T_BOOL || type == T_REF) {
        text = nullptr;
        length = 0;
        return;
    }
    for (int i = 0; i < count(); ++i)
        if (values->elements[i]) values->elements[i]->relocateWithin(oldBase, span, newBase);
    for (int i = 0; i < keyCount(); ++i)
        if (keys->elements[i]) keys->elements[i]->relocateWithin(oldBase, span, newBase);
    if (!text || !length) {
        text = nullptr;
        length = 0;
        return;
    }
    bool inside = span < 0 || (oldBase && text >= oldBase && text + length <= oldBase + span);
    if (inside) {
        text = newBase + (text - oldBase);
    } else {
        // Text from elsewhere (a value put in by hand) gets a copy of its own.
        setText(text, length);
    }
}

}  // namespace qm::pdf
