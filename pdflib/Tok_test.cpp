/*
 * Tests the token type and its containers: growth and removal in vectors, stack checks, the
 * factories, dictionary access, number formatting, comparison and copying. Values come either from
 * the factories or from `parse`, which reads one object and detaches it from its source text. Much
 * of the code is about ownership: a stack deletes its tokens, a vector does not, and a detached
 * tree keeps its text in a buffer held by the root. Several tests overwrite or free the original
 * storage before reading a value, so that a pointer left behind shows up.
 */
#include "Tok.h"

#include "Ex.h"
#include "InStream.h"
#include "OpCodes.h"
#include "TokParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace qm::pdf;

namespace {

// The value of one object text, owned by the caller.
std::unique_ptr<Tok> parse(const std::string& text) {
    InStream in(text.data(), static_cast<int>(text.size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    Tok* value = nullptr;
    // Only the list is freed; the reference tokens in it are part of the value.
    delete parser.readObject(1, &value);
    // The tokens still point into `text`, often a temporary of the caller, so they need their own
    // copy before this returns. The value is null when the text holds no object.
    if (value) value->makeOwned();
    return std::unique_ptr<Tok>(value);
}

}  // namespace

TEST(Vector, GrowsByHalfFromTheFirstAllocation) {
    Vector<void*> v(5);
    std::vector<int> capacities;
    for (int i = 0; i < 23; ++i) {
        v.add(&v);
        if (capacities.empty() || capacities.back() != v.capacity) capacities.push_back(v.capacity);
    }
    // Each step adds half the capacity, rounded down: 5 + 2 = 7, 7 + 3 = 10, 10 + 5 = 15, 15 + 7 =
    // 22, 22 + 11 = 33. The last step comes with the 23rd element.
    EXPECT_EQ(capacities, (std::vector<int>{5, 7, 10, 15, 22, 33}));
    EXPECT_EQ(v.count, 23);
    // Spare slots are kept null, not left uninitialized.
    for (int i = v.count; i < v.capacity; ++i) EXPECT_EQ(v.elements[i], nullptr);
}

TEST(Vector, SetAtAndRemoveAt) {
    Vector<void*> v(5);
    int x;
    // Writing past the end grows the vector from its capacity of 5 and fills the gap with nulls,
    // so the count becomes 10.
    EXPECT_TRUE(v.setAt(9, &x));
    EXPECT_EQ(v.count, 10);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], nullptr);
    EXPECT_EQ(v[9], &x);
    // Index 10 equals the count and is already out of range.
    EXPECT_FALSE(v.removeAt(10));
    EXPECT_FALSE(v.removeAt(-1));
    EXPECT_FALSE(v.setAt(-1, &x));
    EXPECT_TRUE(v.removeAt(0));
    EXPECT_EQ(v.count, 9);
    // Removal closes the gap, so the last element moves from 9 to 8.
    EXPECT_EQ(v[8], &x);

    // The argument is a capacity, not a count: the first add() lands at index 0.
    Vector<long> numbers(200);
    numbers.add(7);
    numbers.add(8);
    EXPECT_TRUE(numbers.removeAt(0));
    EXPECT_EQ(numbers[0], 8);
}

TEST(TokStack, PopExpectAndOwnership) {
    TokStack s;
    EXPECT_EQ(s.pop(), nullptr);
    EXPECT_FALSE(s.popDelete());
    // The stack takes the token over and deletes it in its destructor, so the test keeps no
    // pointer.
    s.add(Tok::newInt(1, 0));
    s.add(Tok::newName("/A", 0));
    EXPECT_TRUE(s.expect1(T_NAME));
    // The first type is for the top token, the second for the one below it. The checks pop
    // nothing, which is why the same two tokens serve all of them.
    EXPECT_TRUE(s.expect2(T_NAME, T_NUMBER));
    try {
        s.expect1(T_NUMBER);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "Expecting 1 parameter");
        EXPECT_EQ(e.line(), 102);
    }
    try {
        s.expect2(T_NUMBER, T_NUMBER);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "Expecting 2 parameters");
        EXPECT_EQ(e.line(), 91);
    }
    TokStack one;
    one.add(Tok::newInt(1, 0));
    // The single token has the right type, but a missing second one fails the check as well.
    EXPECT_THROW(one.expect2(T_NUMBER, T_NUMBER), Ex);
    // The rest are deleted with the stacks (the sanitizer build checks).
}

TEST(TokVector, InsertFrontLastAndCopy) {
    TokVector v;
    EXPECT_EQ(v.last(), nullptr);
    v.pushNonNull(nullptr);
    EXPECT_EQ(v.count, 0);
    // The unique_ptrs keep ownership, since a TokVector does not delete its tokens.
    std::unique_ptr<Tok> a(Tok::newInt(1, 0)), b(Tok::newInt(2, 0)), c(Tok::newInt(3, 0));
    v.insertFront(a.get());
    v.insertFront(b.get());
    v.insertFront(c.get());
    ASSERT_EQ(v.count, 3);
    EXPECT_EQ(v[0], c.get());
    EXPECT_EQ(v[2], a.get());
    EXPECT_EQ(v.last(), a.get());
    std::unique_ptr<TokVector> copy(v.copy());
    ASSERT_EQ(copy->count, 3);
    EXPECT_NE((*copy)[0], c.get());
    EXPECT_EQ((*copy)[0]->intValue, 3);
    // The copy holds new tokens, and deleting the vector would free only the list, so they are
    // deleted one by one.
    for (int i = 0; i < copy->count; ++i) delete (*copy)[i];
}

TEST(Tok, Factories) {
    std::unique_ptr<Tok> real(Tok::newReal(2.5, 4));
    EXPECT_EQ(real->type, T_NUMBER);
    EXPECT_TRUE(real->isReal);
    // newReal() writes a fixed three decimals, unlike setReal(), which drops trailing zeros.
    EXPECT_EQ(real->toString(), "2.500");
    EXPECT_EQ(real->owner, 4);
    EXPECT_DOUBLE_EQ(real->getReal(), 2.5);
    // Far beyond the fixed buffer: still a number, never an overflow.
    std::unique_ptr<Tok> huge(Tok::newReal(1e300, 0));
    EXPECT_EQ(huge->toString().substr(0, 6), "100000");
    // Written out, 1e300 has 301 digits before the decimal point; the result ends there, without
    // the three decimals.
    EXPECT_EQ(huge->toString().size(), 301u);

    std::unique_ptr<Tok> b(Tok::newBool(true, 0));
    EXPECT_EQ(b->type, T_BOOL);
    EXPECT_EQ(b->intValue, 1);
    std::unique_ptr<Tok> r(Tok::newRef(12, 3));
    EXPECT_EQ(r->type, T_REF);
    EXPECT_EQ(r->intValue, 12);
    std::unique_ptr<Tok> n(Tok::newName("/Page", 0));
    EXPECT_TRUE(n->equals(T_NAME, "/Page"));
    EXPECT_TRUE(n->ownsText);
    std::unique_ptr<Tok> w(Tok::newNameW(u"/Gr\u00fc\u20ac", 0));
    // Each character becomes one byte: the euro sign U+20AC turns into 0x80, its Windows-1252
    // code.
    EXPECT_EQ(w->toString(), "/Gr\xfc\x80");
    std::unique_ptr<Tok> ts(Tok::newTextString(u"A(b)", 0));
    EXPECT_EQ(ts->type, T_STRING);
    // Parentheses are escaped even when they are balanced.
    EXPECT_EQ(ts->toString(), "(A\\(b\\))");
    std::unique_ptr<Tok> m(Tok::newMatrix(1, 0, 0, 1, 5, 6, 9));
    ASSERT_EQ(m->count(), 6);
    EXPECT_EQ(m->valueAt(4)->intValue, 5);
    EXPECT_EQ(m->valueAt(5)->owner, 9);
    std::unique_ptr<Tok> a3(Tok::newIntArray3(1, 2, 3, 0)), a4(Tok::newIntArray4(0, 0, 612, 792, 0));
    EXPECT_EQ(a3->count(), 3);
    EXPECT_EQ(a4->valueAt(3)->intValue, 792);
}

TEST(Tok, DictionaryAccess) {
    auto d = parse("<< /A 1 /B 2 /Type /Page /R [100 200 50 20] /S (x) >>");
    ASSERT_TRUE(d);
    // Code that walks a dictionary by index must not expect the order of the file.
    EXPECT_TRUE(d->keyAt(0)->equals(T_NAME, "/S"));  // reverse file order
    EXPECT_EQ(d->get("/A")->intValue, 1);
    EXPECT_EQ(d->getDictInt("/B"), 2);
    EXPECT_EQ(d->getDictInt("/Missing"), 0);
    EXPECT_EQ(d->get("/Missing"), nullptr);
    EXPECT_TRUE(d->hasType("/Page"));
    EXPECT_FALSE(d->hasType("/Pages"));
    EXPECT_EQ(d->count(), 5);
    EXPECT_EQ(d->keyCount(), 5);
    EXPECT_EQ(d->valueAt(5), nullptr);
    EXPECT_EQ(d->keyAt(-1), nullptr);
    EXPECT_EQ(d->at(99), nullptr);
    double rect[4] = {9, 9, 9, 9};
    d->getRect("/R", rect);
    // The corners are sorted: from 100 200 50 20 the smaller x and y come first, then the larger
    // ones.
    EXPECT_EQ(rect[0], 50);
    EXPECT_EQ(rect[1], 20);
    EXPECT_EQ(rect[2], 100);
    EXPECT_EQ(rect[3], 200);
    double untouched[4] = {1, 2, 3, 4};
    // /A is a number and not an array, so the caller's buffer keeps its former contents.
    d->getRect("/A", untouched);
    EXPECT_EQ(untouched[0], 1);

    d->add("/A", Tok::newInt(5, 0));  // no check for an existing key
    // The added pair is a duplicate that lookup does not reach: the earlier value 1 still wins.
    EXPECT_EQ(d->get("/A")->intValue, 1);
    d->addName("/N", "/X");
    d->addInt("/I", 7);
    EXPECT_TRUE(d->get("/N")->equals(T_NAME, "/X"));
    EXPECT_EQ(d->getDictInt("/I"), 7);
    std::unique_ptr<Tok> number(Tok::newInt(3, 0));
    EXPECT_EQ(number->get("/A"), nullptr);
    EXPECT_FALSE(number->hasType("/Page"));
}

TEST(Tok, EqualsNeedsTypeTextAndLength) {
    std::unique_ptr<Tok> n(Tok::newName("/Page", 0));
    EXPECT_TRUE(n->equals(T_NAME, "/Page"));
    EXPECT_FALSE(n->equals(T_NAME, "/Pag"));
    EXPECT_FALSE(n->equals(T_NAME, "/Pages"));
    EXPECT_FALSE(n->equals(T_STRING, "/Page"));
    Tok empty(T_NAME, 0);
    EXPECT_FALSE(empty.equals(T_NAME, ""));
}

TEST(Tok, GetReal) {
    auto a = parse("[1.5 -.5 7 (s) 1.2345678901234567890123456789012345678]");
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->valueAt(0)->getReal(), 1.5);
    EXPECT_EQ(a->valueAt(0)->intValue, 1);
    EXPECT_DOUBLE_EQ(a->valueAt(1)->getReal(), -0.5);
    EXPECT_EQ(a->valueAt(1)->intValue, 0);
    EXPECT_EQ(a->valueAt(2)->getReal(), 7);
    // A token that is not a number gives 0 and does not throw.
    EXPECT_EQ(a->valueAt(3)->getReal(), 0);
    // Only the first 30 bytes count.
    EXPECT_DOUBLE_EQ(a->valueAt(4)->getReal(), 1.2345678901234567890123456789);
    Tok bare(T_NUMBER, 0);
    // A real is computed from its text, so the flag without text is an error. An integer uses
    // intValue and needs none.
    bare.isReal = 1;
    try {
        bare.getReal();
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "expected string");
        EXPECT_EQ(e.line(), 279);
    }
}

TEST(Tok, SetRealUsesSignificantDigitsWithoutExponent) {
    struct Case {
        // Three significant digits are kept, but the integer part is never shortened: 12345.6
        // gives 12346, and 0.001234 gives 0.00123. The tie 1234.5 goes to the even 1234. Large and
        // small values are written out, since PDF numbers have no exponent form.
        double value;
        const char* text;
    } cases[] = {
        {999.9, "1000"},  {123.456, "123"},   {1234.5, "1234"}, {12345.6, "12346"}, {0.5, "0.5"},
        {0.001234, "0.00123"}, {-2.25, "-2.25"}, {0, "0"},      {-0.0001, "-0.0001"}, {1e7, "10000000"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Tok> t(Tok::newInt(3, 0));
        t->setReal(c.value);
        EXPECT_EQ(t->toString(), c.text) << c.value;
        EXPECT_TRUE(t->isReal);
        // After setReal() the value lives in the text alone, so code reading intValue gets 0 even
        // for 999.9.
        EXPECT_EQ(t->intValue, 0);
        EXPECT_EQ(t->type, T_NUMBER);
    }
    std::unique_ptr<Tok> t(Tok::newReal(3.75, 0));
    t->setInt(12);
    EXPECT_EQ(t->getReal(), 12);
    EXPECT_FALSE(t->isReal);
    // setInt() drops the old text, which would otherwise still say 3.750.
    EXPECT_EQ(t->text, nullptr);
}

TEST(Tok, SetRealArray) {
    auto d = parse("<< /M [1 2 3 4] >>");
    const double v[4] = {0.5, 1.5, 2.5, 3.5};
    d->setRealArray("/M", v, 4);
    // An existing array is rewritten element by element through the setReal() format, hence "2.5";
    // a missing one is built anew with three decimals, hence "1.500" below.
    EXPECT_EQ(d->get("/M")->valueAt(2)->toString(), "2.5");
    d->setRealArray("/New", v, 2);
    EXPECT_EQ(d->get("/New")->count(), 2);
    EXPECT_EQ(d->get("/New")->valueAt(1)->toString(), "1.500");
    try {
        // The array has 4 elements and is not resized, so 3 values are refused.
        d->setRealArray("/M", v, 3);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "invalid array size");
        EXPECT_EQ(e.line(), 425);
    }
}

TEST(Tok, RefsObNumCloneAndStrings) {
    auto a = parse("[1 0 R 5 0 R /X]");
    Vector<long> numbers(200);
    a->getRefs(numbers);
    // The count is 3 with only two references in the array: the direct element /X takes an entry
    // too, so a caller cannot use the count as the number of references.
    ASSERT_EQ(numbers.count, 3);
    EXPECT_EQ(numbers[0], 1);
    EXPECT_EQ(numbers[1], 5);
    std::unique_ptr<Tok> r(Tok::newRef(8, 0));
    Vector<long> one(200);
    r->getRefs(one);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one[0], 8);

    a->setObNum(42);
    // The new number reaches the elements as well as the array itself.
    EXPECT_EQ(a->owner, 42);
    EXPECT_EQ(a->valueAt(2)->owner, 42);

    std::unique_ptr<Tok> c(a->clone());
    EXPECT_TRUE(c->deepEquals(a.get()));
    EXPECT_NE(c->valueAt(2), a->valueAt(2));
    EXPECT_EQ(c->toString(), a->toString());
    // The result is a terminated copy made with new[], so the caller frees it with delete[].
    char* s = a->valueAt(2)->dupString();
    EXPECT_STREQ(s, "/X");
    delete[] s;
}

TEST(Tok, DeepEqualsComparesEveryPayload) {
    // Equality is looser than equal text: (AB) matches <4142> because strings are decoded first,
    // and 1.2 matches 1.7 because both have the integer part 1. A true result therefore does not
    // prove that two numbers are the same.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"<< /A 1 /B [1 2] >>", "<< /A 1 /B [1 2] >>", true},
        {"<< /A 1 >>", "<< /A 2 >>", false},
        {"<< /A 1 >>", "<< /B 1 >>", false},          // keys count
        {"[(abc)]", "[(abd)]", false},                 // strings by value
        {"[(AB)]", "[<4142>]", true},
        {"[true]", "[false]", false},
        {"[1 0 R]", "[2 0 R]", false},
        {"[/X]", "[/Y]", false},
        {"[1 2]", "[1 2 3]", false},
        {"[1.2]", "[1.7]", true},                      // numbers by integer part
        {"[null]", "[null]", true},
        {"[[1]]", "[<< >>]", false},
    };
    for (const Case& c : cases) {
        auto a = parse(c.a), b = parse(c.b);
        ASSERT_TRUE(a && b) << c.a;
        EXPECT_EQ(a->deepEquals(b.get()), c.equal) << c.a << " vs " << c.b;
    }
    auto a = parse("[1]");
    EXPECT_FALSE(a->deepEquals(nullptr));
}

TEST(Tok, MakeOwnedOutlivesTheSource) {
    std::string* text = new std::string("<< /Kids [3 0 R 4 0 R] /Name /Abc /Num -12.5 /S (hi) /Sub << /T true >> >>");
    InStream in(text->data(), static_cast<int>(text->size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    Tok* raw = nullptr;
    delete parser.readObject(1, &raw);
    std::unique_ptr<Tok> d(raw);
    ASSERT_TRUE(d);
    d->makeOwned();
    // The bytes are overwritten before they are freed, so a leftover pointer would read x's even
    // in a build without a sanitizer.
    std::memset(&(*text)[0], 'x', text->size());
    delete text;
    EXPECT_TRUE(d->ownsText);
    EXPECT_TRUE(d->get("/Name")->equals(T_NAME, "/Abc"));
    EXPECT_DOUBLE_EQ(d->get("/Num")->getReal(), -12.5);
    EXPECT_EQ(d->get("/S")->toString(), "(hi)");
    EXPECT_EQ(d->get("/Sub")->get("/T")->intValue, 1);
    // Booleans and references are complete in intValue, so their text is dropped and not copied.
    EXPECT_EQ(d->get("/Sub")->get("/T")->text, nullptr);
    EXPECT_EQ(d->get("/Kids")->valueAt(1)->intValue, 4);
    EXPECT_EQ(d->get("/Kids")->valueAt(1)->text, nullptr);
    // The root alone owns the buffer and its members point into it. A member taken from the tree
    // must be cloned if it is to outlive the root.
    EXPECT_FALSE(d->get("/Name")->ownsText);
    // A value added by hand from elsewhere keeps a copy of its own.
    std::string other = "/Other";
    Tok* loose = new Tok(T_NAME, 0);
    // This text lies outside the array's own, so it cannot be covered by copying one buffer for
    // the root.
    loose->text = other.data();
    loose->length = static_cast<int>(other.size());
    std::unique_ptr<Tok> holder(Tok::newArray(0));
    holder->push(loose);
    holder->makeOwned();
    // The same length is assigned, so the old bytes are overwritten in place.
    other.assign(other.size(), 'y');
    EXPECT_TRUE(holder->valueAt(0)->equals(T_NAME, "/Other"));
}

TEST(Tok, CloneOutlivesTheOriginal) {
    auto d = parse("<< /Kids [3 0 R 4 0 R] /Name /Abc /S (hi) /Sub << /T /Deep /A [1 (x)] >> >>");
    ASSERT_TRUE(d);
    std::unique_ptr<Tok> whole(d->clone());
    // A member of an owned tree points into its root's buffer; its copy must not.
    std::unique_ptr<Tok> sub(d->get("/Sub")->clone());
    std::unique_ptr<Tok> name(d->get("/Name")->clone());
    std::unique_ptr<TokVector> values(d->values->copy());
    // Frees the root's buffer, and with it the text of every member of the original tree.
    d.reset();
    EXPECT_TRUE(whole->get("/Name")->equals(T_NAME, "/Abc"));
    EXPECT_EQ(whole->get("/S")->toString(), "(hi)");
    EXPECT_TRUE(whole->get("/Sub")->get("/T")->equals(T_NAME, "/Deep"));
    EXPECT_EQ(whole->get("/Kids")->valueAt(1)->intValue, 4);
    EXPECT_TRUE(sub->get("/T")->equals(T_NAME, "/Deep"));
    EXPECT_EQ(sub->get("/A")->valueAt(1)->toString(), "(x)");
    EXPECT_TRUE(name->equals(T_NAME, "/Abc"));
    ASSERT_EQ(values->count, 4);
    int deep = 0;
    // get() gives null for a value that is not a dictionary, so the loop can try all four and
    // count only the copy of /Sub, without relying on the reversed order.
    for (int i = 0; i < values->count; ++i)
        if (values->elements[i]->get("/T")) deep += values->elements[i]->get("/T")->equals(T_NAME, "/Deep");
    EXPECT_EQ(deep, 1);
    for (int i = 0; i < values->count; ++i) delete values->elements[i];
}

TEST(Tok, ParsedTextsIncludeTheirClosingDelimiter) {
    for (const char* text : {"[1 2 /X]", "[]", "[[1] (a)]", "<< /A [1] >>", "<< >>"}) {
        auto v = parse(text);
        ASSERT_TRUE(v) << text;
        // The text includes both delimiters, also for empty containers, because it is a slice of
        // the source and not rebuilt from the elements.
        EXPECT_EQ(v->toString(), text);
    }
    auto d = parse("<< /A [1  2] >>");
    // The double blank survives for the same reason, and a nested array gets its own slice.
    EXPECT_EQ(d->get("/A")->toString(), "[1  2]");
}
