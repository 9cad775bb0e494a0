/*
 * Pins down the observable rules of the interpreter's values: their text forms, default flags,
 * reference counts, and the sharing of bodies between copies. Fresh values start at count 0, so
 * the tests can hold them in a unique_ptr, which deletes without consulting the count; a value
 * given to a stack, dictionary or filter is counted by that holder instead. Composite bodies stay
 * with the memory space they were made in, so the interpreter or spaces object has to outlive the
 * values that point into it. Failure cases compare the complete exception text.
 */
#include "PostscriptObject.h"

#include "Ex.h"
#include "Interpreter.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST(PostscriptObject, TypeNamesAndTypeResults) {
    const char* const names[] = {"ps_boolean", "ps_fontID", "ps_integer", "ps_mark", "ps_name",
                                 "ps_null", "ps_operator", "ps_real", "ps_array", "ps_dictionary",
                                 "ps_file", "ps_gstate", "ps_packedarray", "ps_save", "ps_string"};
    const char* const results[] = {"booleantype", "fonttype", "integertype", "marktype", "nametype",
                                   "nulltype", "operatortype", "realtype", "arraytype", "dicttype",
                                   "filetype", "gstatetype", "packedarraytype", "savetype", "stringtype"};
    // The tag is the index into both tables, so their order has to follow the numbers of PsType, 0
    // for ps_boolean up to 14 for ps_string.
    for (uint32_t tag = 0; tag < 15; ++tag) {
        EXPECT_STREQ(names[tag], typeName(tag));
        EXPECT_STREQ(results[tag], typeResultName(tag));
    }
    // 15 is the first number past ps_string; it and the largest uint32_t cover both ends of the
    // range that must fall back to "unknown" instead of reading beyond a table.
    EXPECT_STREQ("unknown", typeName(15));
    EXPECT_STREQ("unknown", typeName(0xFFFFFFFFu));
    EXPECT_STREQ("ps_real", RealObject(1).typeText());
}

TEST(PostscriptObject, TextFormsOfPlainValues) {
    MemorySpaces spaces;
    struct Case {
        std::unique_ptr<PostscriptObject> object;
        const char* describe;
        const char* syntax;
        const char* value;
        bool executable;
    };
    // Of these plain values only the numbers start out literal. Types without a text value of
    // their own, null and mark, give the placeholder --nostringval--.
    Case cases[] = {
        {std::make_unique<IntegerObject>(-7), "ps_integer -7", "-7", "-7", false},
        {std::make_unique<RealObject>(2.5), "ps_real 2.500000", "2.500000", "2.500000", false},
        {std::make_unique<BooleanObject>(true), "ps_boolean true", "true", "true", true},
        {std::make_unique<BooleanObject>(false), "ps_boolean false", "false", "false", true},
        {std::make_unique<NullObject>(), "ps_null", "null", "--nostringval--", true},
        {std::make_unique<MarkObject>(), "ps_mark", "-mark-", "--nostringval--", true},
        {std::make_unique<NameObject>("moveto"), "ps_name moveto", "moveto", "moveto", true},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.describe, c.object->describe());
        EXPECT_EQ(c.syntax, c.object->syntaxText());
        EXPECT_EQ(c.value, c.object->valueText());
        EXPECT_EQ(c.executable, c.object->executable) << c.describe;
        EXPECT_EQ(0, c.object->refCount);
        // The copy has to start at count 0 like its original, or the first holder to release it
        // would not bring it down to deletion.
        std::unique_ptr<PostscriptObject> copy(c.object->copy(spaces.current));
        EXPECT_EQ(c.describe, copy->describe());
        EXPECT_EQ(c.object->executable, copy->executable);
        EXPECT_EQ(0, copy->refCount);
    }
}

TEST(PostscriptObject, TextFormsOfComposites) {
    // Declared first and so destroyed last: the values below point to bodies owned by its spaces.
    Interpreter in;
    std::unique_ptr<ArrayObject> array(in.newArray());
    // push raises each new element from 0 to 1, so the array's body is what holds it and the test
    // keeps no pointer to delete.
    array->elements().push(new IntegerObject(1));
    array->elements().push(new RealObject(2.5));
    array->elements().push(in.newString("a"));
    EXPECT_EQ("[1 2.500000 (a) ]", array->syntaxText());
    EXPECT_EQ("--nostringval--", array->valueText());
    EXPECT_EQ("ps_array, size=3", array->describe());
    array->executable = true;
    array->position = 2;
    EXPECT_EQ("ps_array, size=3, exec index=2", array->describe());
    // push reports an error for null, so pushRaw is what gets an empty element into the array; the
    // text form must survive it.
    array->elements().pushRaw(nullptr);
    EXPECT_EQ("[1 2.500000 (a) -invalid null ob- ]", array->syntaxText());

    // The explicit length keeps the zero byte and what follows: the body holds 5 bytes, while both
    // text forms stop after "ab".
    std::unique_ptr<StringObject> string(newStringObject(in.spaces, std::string("ab\0cd", 5)));
    EXPECT_EQ("ab", string->valueText());
    EXPECT_EQ("(ab)", string->syntaxText());
    EXPECT_FALSE(string->executable);

    std::unique_ptr<DictionaryObject> dict(in.newDictionary());
    dict->data()->define("a", new IntegerObject(1));
    EXPECT_EQ("ps_dictionary 1 entries (ps_save Local Memory)", dict->describe());
    EXPECT_EQ("-dict-", dict->syntaxText());
    EXPECT_EQ("--nostringval--", dict->valueText());
    // Only the beginning and the end of the text are compared, which leaves the number of system
    // entries free to change.
    std::string system = in.dictionaries->systemdict->describe();
    EXPECT_EQ(0u, system.find("ps_dictionary System  ")) << system;
    EXPECT_NE(std::string::npos, system.find("entries (ps_save Global Memory)")) << system;

    std::unique_ptr<FileObject> file(new FileObject(in.spaces.current, new FileData()));
    EXPECT_EQ("ps_file", file->describe());
    EXPECT_EQ("ps_file", file->syntaxText());
    EXPECT_EQ("--nostringval--", file->valueText());
}

TEST(PostscriptObject, CopiesShareBodiesAndKeepFlags) {
    Interpreter in;
    std::unique_ptr<StringObject> string(in.newString("abc"));
    std::unique_ptr<PostscriptObject> copy(string->copy(in.spaces.current));
    // Writing through the copy changes what the original reads, because copying a string
    // duplicates the value but not its bytes.
    static_cast<StringObject*>(copy.get())->bodyBytes()[0] = 'x';
    EXPECT_EQ("xbc", string->valueText());

    std::unique_ptr<ArrayObject> procedure(in.newArray('{'));
    procedure->executable = true;
    // The position belongs to the value, not the body, so two copies of one procedure can stand at
    // different elements; a copy starts from where its original stood.
    procedure->position = 1;
    std::unique_ptr<ArrayObject> procCopy(static_cast<ArrayObject*>(procedure->copy(in.spaces.current)));
    EXPECT_TRUE(procCopy->executable);
    EXPECT_EQ(1, procCopy->position);
    EXPECT_EQ(procedure->body, procCopy->body);

    NameObject literal("x");
    // Names are executable by default, so the flag is cleared here to tell a copied flag from a
    // freshly set default.
    literal.executable = false;
    std::unique_ptr<PostscriptObject> literalCopy(literal.copy(in.spaces.current));
    EXPECT_FALSE(literalCopy->executable);
}

TEST(PostscriptObject, KeyTextRule) {
    Interpreter in;
    std::unique_ptr<DictionaryObject> dict(in.newDictionary());
    IntegerObject five(5);
    dict->data()->define(&five, new IntegerObject(1));
    // A key that is neither name nor string is stored under its describe text, so the integer 5
    // and the string "ps_integer 5" reach the same entry.
    std::unique_ptr<StringObject> key(in.newString("ps_integer 5"));
    ASSERT_NE(nullptr, dict->data()->dictionaryGet(key.get()));
    EXPECT_EQ(1, static_cast<IntegerObject*>(dict->data()->dictionaryGet(key.get()))->value);
    std::unique_ptr<StringObject> zero(newStringObject(in.spaces, std::string("ab\0c", 4)));
    EXPECT_EQ("ab", DictionaryData::keyText(zero.get()));
    NameObject name("ab");
    EXPECT_EQ("ab", DictionaryData::keyText(&name));
}

TEST(PostscriptObject, DictionaryDefineReplacesAndReleases) {
    Interpreter in;
    std::unique_ptr<DictionaryObject> dict(in.newDictionary());
    IntegerObject* first = new IntegerObject(1);
    // This count stands for the test's own hold: define takes it from 1 to 2, and replacing the
    // value brings it back to 1. Starting from 0, the replacement would delete the object and the
    // next check would read freed memory.
    first->refCount = 1;  // held elsewhere too
    dict->data()->define("k", first);
    EXPECT_EQ(2, first->refCount);
    dict->data()->define("k", new IntegerObject(2));
    EXPECT_EQ(1, first->refCount);
    EXPECT_EQ(1, dict->data()->entryCount());
    dict->data()->erase("k");
    dict->data()->erase("absent");
    EXPECT_EQ(0, dict->data()->entryCount());
    // The remaining count is the test's own, so the object is deleted directly.
    delete first;
}

TEST(PostscriptObject, MemorySpaces) {
    MemorySpaces spaces;
    EXPECT_EQ("Local Memory", spaces.local->name);
    EXPECT_EQ("Global Memory", spaces.global->name);
    EXPECT_EQ(spaces.local, spaces.current);
    std::unique_ptr<ArrayObject> a(newArrayObject(spaces));
    std::unique_ptr<ArrayObject> b(newArrayObject(spaces));
    // A body's index is its place in the space's list, and a new space starts empty, hence 0 and
    // then 1.
    EXPECT_EQ(0, a->bodyIndex);
    EXPECT_EQ(1, b->bodyIndex);
    EXPECT_EQ(2u, spaces.local->bodies.size());
    // Deleting the value keeps the body for the other references.
    ArrayData* body = a->data();
    a.reset();
    EXPECT_EQ(body, spaces.local->bodies[0]);

    std::unique_ptr<PostscriptObject> copy(spaces.local->copy(spaces.current));
    EXPECT_EQ("ps_save Copy of Local Memory", copy->describe());
    // Copying a space takes over its name but none of its bodies, so no body ends up with two
    // owners.
    EXPECT_TRUE(static_cast<VirtualMemoryObject*>(copy.get())->bodies.empty());
}

TEST(PostscriptObject, FileBodies) {
    MemorySpaces spaces;
    EXPECT_EQ(FileData::CurrentInput, FileData().kind);
    StringObject* source = newStringObject(spaces, "abc");
    {
        FileData filter(source, "ASCIIHexDecode");
        EXPECT_EQ(FileData::Filter, filter.kind);
        // The filter's count is the only one on source, and the test does not delete it; source
        // must not be used once the block has ended.
        EXPECT_EQ(1, source->refCount);
    }
    IntegerObject number(1);
    try {
        // The constructor throws, so no destructor runs for bad, and number, which lives on the
        // stack, must not be left to a holder that would delete it.
        FileData bad(&number, "x");
        FAIL();
    } catch (const Ex& e) {
        EXPECT_STREQ("[FileObject.cpp:50] Unsupported FileData source object type\n", e.message());
    }
}

TEST(PostscriptObject, IntegerAdditionWrapsAndRealAdds) {
    IntegerObject i(2147483647);
    IntegerObject one(1);
    i.add(&one);
    // 2147483647 + 1 wraps to -2147483648, written as a subtraction because 2147483648 does not
    // fit an int literal.
    EXPECT_EQ(-2147483647 - 1, i.value);
    RealObject r(0.5);
    r.add(&one);
    EXPECT_DOUBLE_EQ(1.5, r.value);
    NameObject name("x");
    try {
        i.add(&name);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_STREQ("[IntegerObject.cpp:12] Unsupported number type for IntegerObject adding\n", e.message());
    }
    try {
        r.add(&name);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_STREQ("[RealObject.cpp:12] Unsupported number type for adding\n", e.message());
    }
    // Reals beyond the 32-bit range stop at its nearest end, unlike the wrapping integer addition
    // above; NaN has no nearest integer and becomes 0.
    EXPECT_EQ(2147483647, clampToInt32(1e300));
    EXPECT_EQ(-2147483647 - 1, clampToInt32(-1e300));
    EXPECT_EQ(0, clampToInt32(std::nan("")));
}
