/*
 * Runs small PostScript programs through a fresh Interpreter and compares what they leave behind:
 * the output text, the operand stack as text, or an error message. Two tables cover the ordinary
 * cases, and the later tests reach into the interpreter for what a stack listing cannot show, such
 * as object identity, reference counts and the save level.
 */
#include "OutputOperators.h"

#include "OperatorTestSupport.h"

using pstest::Case;

TEST(OutputOperators, OutputText) {
    struct {
        const char* program;
        const char* output;
        // Operands left once the program has ended: empty where the operator consumed its operand,
        // unchanged for `stack`, which only peeks.
        const char* stack;
    } cases[] = {
        {"5 =", "5\n", ""},
        {"(ab) ==", "(ab)\n", ""},
        {"2.5 =", "2.500000\n", ""},
        {"/x ==", "x\n", ""},
        {"(ab) =", "ab\n", ""},
        {"[1 2.5 (a)] ==", "[1 2.500000 (a) ]\n", ""},
        {"[1] = 1 dict = null = mark =", "--nostringval--\n--nostringval--\n--nostringval--\n--nostringval--\n", ""},
        {"1 (a) stack", "a\n1\n", "1 (a)"},
        {"stack", "", ""},
        {"true == 1 dict ==", "true\n-dict-\n", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.program);
        Interpreter in;
        EXPECT_EQ("", pstest::runProgram(in, c.program));
        EXPECT_EQ(c.output, in.outputText());
        EXPECT_EQ(c.stack, pstest::stackText(in));
    }
    // Each run starts with an empty output text.
    Interpreter in;
    feed(in, std::string("1 = "));
    feed(in, std::string("2 = "));
    EXPECT_EQ("2\n", in.outputText());
}

TEST(OutputOperators, StatusCaseTable) {
    // A row gives either the expected stack or the expected error text, with null for the other.
    // The error texts include the source position they are raised with, so they change along with
    // it.
    const Case cases[] = {
        {"vmstatus", "1 100000 100000000", nullptr},
        {"/Helvetica /Font resourcestatus", "0 0 true", nullptr},
        {"/Font resourcestatus", nullptr, "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"statusdict /product get", "(quiremill ps interpreter)", nullptr},
        {"statusdict dup /x 1 put pop statusdict /x known", "false", nullptr},
        {"/F 1 dict definefont type", "dicttype", nullptr},
        {"/F 1 definefont", nullptr, "[ObjectStack.cpp:62] Expected ps_dictionary at popDictionaryObject\n"},
        {"1 dict definefont", nullptr, "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"(abcdef) (abc) anchorsearch", "(def) (abc) true", nullptr},
        {"(abcdef) (x) anchorsearch", "(abcdef) false", nullptr},
        {"(ab) (abc) anchorsearch", "(ab) false", nullptr},
        {"(abc) () anchorsearch", "(abc) () true", nullptr},
        {"/s (abcdef) def s (abc) anchorsearch pop pop pop s", "(def)", nullptr},
        {"(a) 1 anchorsearch", nullptr, "[ObjectStack.cpp:62] Expected ps_string at popStringObject\n"},
    };
    pstest::checkCases(cases);
}

TEST(OutputOperators, DefinefontStoresInFontDirectory) {
    Interpreter in;
    feed(in, std::string("/F 1 dict dup /Marker 7 put definefont "));
    PostscriptObject* font = in.dictionaries->fontDirectory->data()->find("F");
    ASSERT_NE(nullptr, font);
    EXPECT_EQ(in.operandStack.peek(0), font);
    // One reference is the operand stack's and the other the font directory's; the copy made by
    // `dup` was used up by `put`.
    EXPECT_EQ(2, font->refCount);
    // The built-in Helvetica is defined through it too.
    Interpreter procsets;
    procsets.runProcsets();
    PostscriptObject* helvetica = procsets.dictionaries->fontDirectory->data()->find("Helvetica");
    ASSERT_NE(nullptr, helvetica);
    EXPECT_EQ(ps_dictionary, helvetica->type);
    // Running the procsets must leave no operands behind for the program that follows.
    EXPECT_EQ(0, procsets.operandStack.length());
}

TEST(OutputOperators, VmstatusReportsTheSaveLevel) {
    Interpreter in;
    // A new interpreter is at save level 1, so this makes 3. The two pops then drop the fixed
    // figures above it.
    in.saveLevel += 2;
    feed(in, std::string("vmstatus pop pop "));
    EXPECT_EQ("3", pstest::stackText(in));
}
