/*
 * Checks the object stack on its own and then the dictionary set built on it. The stack tests
 * follow reference counts through push, pop and put and pin the exact error texts. The dictionary
 * tests use a whole interpreter, whose constructor sets up the standard dictionaries, and look at
 * search order, hiding and repeated registration. Objects made here by hand must end up owned by a
 * stack or dictionary, or be freed by the test.
 */
#include "ObjectStack.h"

#include "DictionarySet.h"
#include "Ex.h"
#include "PostscriptObject.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns the full message with its origin, or an empty string when nothing was thrown, so a
// missing error shows up as a failed comparison. Exceptions other than Ex pass through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Ex& e) {
        return e.message();
    }
    return "";
}

}  // namespace

TEST(ObjectStack, PushPopCounts) {
    ObjectStack stack("Operand Stack");
    IntegerObject* one = new IntegerObject(1);
    stack.push(one);
    EXPECT_EQ(1, one->refCount);
    // The same object is now on the stack twice but counted once, which shows that pushRaw leaves
    // the count alone.
    stack.pushRaw(one);
    EXPECT_EQ(1, one->refCount);
    EXPECT_EQ(2, stack.length());
    EXPECT_EQ(one, stack.pop());
    // pop cannot tell a raw entry from a counted one, so it uncounts here and the entry below
    // remains with a count of 0.
    EXPECT_EQ(0, one->refCount);
    EXPECT_EQ(one, stack.peek(0));
    EXPECT_EQ(nullptr, stack.peek(1));
    EXPECT_EQ(nullptr, stack.peek(-1));
    EXPECT_EQ(one, stack.at(0));
    EXPECT_EQ(nullptr, stack.at(1));
    stack.pop();
    // pop never deletes, so the test has to free the integer itself.
    delete one;
}

TEST(ObjectStack, Errors) {
    ObjectStack stack("Operand Stack");
    EXPECT_EQ("[ObjectStack.cpp:40] cannot push null item onto stack\n", errorOf([&] { stack.push(nullptr); }));
    EXPECT_EQ("[ObjectStack.cpp:48] pop - expected item on stack\n", errorOf([&] { stack.pop(); }));
    // An empty stack gives the pop error, not the type error.
    EXPECT_EQ("[ObjectStack.cpp:48] pop - expected item on stack\n", errorOf([&] { stack.popStringObject(); }));
    // No pointer is kept, because the failing pop below deletes the integer once nothing counts
    // it.
    stack.push(new IntegerObject(1));
    EXPECT_EQ("[ObjectStack.cpp:62] Expected ps_string at popStringObject\n",
              errorOf([&] { stack.popStringObject(); }));
    EXPECT_TRUE(stack.empty());  // the wrong object stays off the stack

    struct Case {
        // The common return type is the base pointer, to which each typed result converts.
        std::function<PostscriptObject*(ObjectStack&)> pop;
        const char* message;
    };
    Case cases[] = {
        {[](ObjectStack& s) { return s.popBooleanObject(); }, "Expected ps_boolean at popBooleanObject"},
        {[](ObjectStack& s) { return s.popDictionaryObject(); }, "Expected ps_dictionary at popDictionaryObject"},
        {[](ObjectStack& s) { return s.popIntegerObject(); }, "Expected ps_integer at popIntegerObject"},
        {[](ObjectStack& s) { return s.popArrayObject(); }, "Expected ps_array at popArrayObject"},
        {[](ObjectStack& s) { return s.popMarkObject(); }, "Expected ps_mark at popMarkObject"},
        {[](ObjectStack& s) { return s.popTyped(ps_integer, "array"); }, "Expected ps_integer at array"},
    };
    for (Case& c : cases) {
        // Each round needs a new object, since the type error deletes the wrong one. A name fits
        // because none of the table's pops accepts it.
        stack.push(new NameObject("x"));
        EXPECT_EQ(std::string("[ObjectStack.cpp:62] ") + c.message + "\n", errorOf([&] { c.pop(stack); }));
    }
    stack.push(new IntegerObject(3));
    IntegerObject* three = stack.popIntegerObject();
    EXPECT_EQ(3, three->value);
    // A successful typed pop hands over an object with a count of 0, so the caller must delete it
    // or store it again.
    delete three;
}

TEST(ObjectStack, PutReplacesAppendsOrFails) {
    ObjectStack stack("Array [ Stack");
    stack.push(new IntegerObject(0));
    stack.push(new IntegerObject(1));
    // On failure put itself deletes an object that nothing counts, so the new integers in these
    // two lines do not leak.
    EXPECT_EQ("[ObjectStack.cpp:133] Illegal array index\n", errorOf([&] { stack.put(3, new IntegerObject(9)); }));
    EXPECT_EQ("[ObjectStack.cpp:133] Illegal array index\n", errorOf([&] { stack.put(-1, new IntegerObject(9)); }));
    // The length is 2, so index 2 appends, while 3 just above was out of range.
    stack.put(2, new IntegerObject(2));
    EXPECT_EQ(3, stack.length());
    IntegerObject* kept = new IntegerObject(7);
    // The test holds a reference of its own, so the object outlives its replacement and its count
    // can still be read: 1, then 2 in the stack, then 1 again.
    kept->refCount = 1;
    stack.put(0, kept);
    EXPECT_EQ(2, kept->refCount);
    stack.put(0, new IntegerObject(8));
    EXPECT_EQ(1, kept->refCount);
    EXPECT_EQ(8, static_cast<IntegerObject*>(stack.at(0))->value);
    stack.releaseAll();
    EXPECT_TRUE(stack.empty());
    // Gives back the reference taken by hand above, the last one left.
    releaseObject(kept);
}

TEST(DictionarySet, StandardDictionariesAndStack) {
    Interpreter in;
    DictionarySet& d = *in.dictionaries;
    EXPECT_EQ("System", d.systemBody->name);
    EXPECT_EQ("Global", d.globalBody->name);
    EXPECT_EQ("User", d.userBody->name);
    EXPECT_EQ("Error", d.errorBody->name);
    EXPECT_EQ("Font", d.fontDirectory->data()->name);
    EXPECT_EQ(in.spaces.global, d.systemdict->space);
    EXPECT_EQ(in.spaces.global, d.globaldict->space);
    EXPECT_EQ(in.spaces.local, d.userdict->space);
    EXPECT_EQ(in.spaces.local, d.errordict->space);
    EXPECT_EQ(in.spaces.global, d.fontDirectory->space);
    // The length must hold before the entries are compared. Index 0 is the bottom, so userdict
    // lies on top and is the current dictionary.
    ASSERT_EQ(3, d.dictionaryStack.length());
    EXPECT_EQ(d.systemdict, d.dictionaryStack.at(0));
    EXPECT_EQ(d.globaldict, d.dictionaryStack.at(1));
    EXPECT_EQ(d.userdict, d.dictionaryStack.at(2));
    EXPECT_EQ(d.userdict, d.currentDictionary());
    EXPECT_EQ("Dictionary Stack", d.dictionaryStack.name());
}

TEST(DictionarySet, LookupHidesAndFindsAgain) {
    Interpreter in;
    DictionarySet& d = *in.dictionaries;
    d.systemBody->define("x", new IntegerObject(1));
    EXPECT_EQ(1, static_cast<IntegerObject*>(d.lookup("x"))->value);
    // define writes to the current dictionary, here userdict, so the system value is hidden and
    // not overwritten.
    d.define("x", new IntegerObject(2));
    EXPECT_EQ(2, static_cast<IntegerObject*>(d.lookup("x"))->value);
    EXPECT_EQ(d.userdict, d.findHolder("x"));
    // pop only uncounts, so the object has to be offered for deletion. With userdict off the
    // stack, the search reaches the value in systemdict again.
    deleteIfUnreferenced(d.dictionaryStack.pop());  // end
    EXPECT_EQ(1, static_cast<IntegerObject*>(d.lookup("x"))->value);
    EXPECT_EQ(d.systemdict, d.findHolder("x"));
    EXPECT_EQ(nullptr, d.lookup("nothing"));
    EXPECT_EQ(nullptr, d.lookupByText("nothing"));
    // A non-dictionary on the dictionary stack ends the search.
    d.dictionaryStack.push(new IntegerObject(1));
    // The definition in systemdict still exists, but the search goes from the top and stops at the
    // integer.
    EXPECT_EQ(nullptr, d.lookup("x"));
}

TEST(DictionarySet, LastRegistrationWins) {
    Interpreter in;
    DictionarySet& d = *in.dictionaries;
    // Building the interpreter may already have replaced names, so only the growth from here on is
    // compared.
    size_t replaced = d.replacedNames.size();
    NameObject* first = new NameObject("myop");
    d.registerGeneratedOperator(first);
    EXPECT_EQ("myop", d.generatedNames.back());
    // Read before the second registration, which takes the place of this object and may delete it.
    EXPECT_EQ(1, first->refCount);
    NameObject* second = new NameObject("myop");
    d.registerOperator(second);
    EXPECT_EQ(second, d.lookup("myop"));
    // The two registrations together add one entry: the first finds no earlier myop, the second
    // replaces it.
    EXPECT_EQ(replaced + 1, d.replacedNames.size());
    EXPECT_EQ("myop", d.replacedNames.back());
}
