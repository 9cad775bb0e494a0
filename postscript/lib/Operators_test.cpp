// The control, stack, boolean and comparison operators, case by case: each
// program runs in a fresh interpreter and leaves an operand stack or an error.
#include "ComparisonOperators.h"
#include "Ex.h"
#include "Interpreter.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

namespace {

// Both strings are compared in every case, so neither may be null. An empty stack or the lack of
// an error is written as "".
struct Case {
    const char* program;
    const char* stack;  // the operand stack afterwards, bottom first
    const char* error;  // the message with its origin, or ""
};

// Runs each row in an interpreter of its own and compares both the error and the stack. A failing
// row therefore also fixes which operands were consumed before the error was raised. The program
// text is printed on a mismatch, as the rows have no names.
void runCases(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        Interpreter in;
        registerTestDictionaryOperators(in);
        // The space completes the last token, which would otherwise still wait for a delimiter.
        std::string error = runTextWithOrigin(in, std::string(c.program) + " ");
        EXPECT_EQ(c.error, error) << c.program;
        EXPECT_EQ(c.stack, stackText(in)) << c.program;
    }
}

// The count comes from sizeof, so the argument must be the array itself and not a pointer to it.
#define RUN_CASES(cases) runCases(cases, sizeof(cases) / sizeof(cases[0]))

}  // namespace

TEST(ControlOperators, Conditionals) {
    // A failed type check has already taken the operands, so the stack is empty after 1 { 1 } if.
    // In the last row, f runs the empty procedure for true and pushes 1 only for the false in the
    // middle. This shows that an empty body does not disturb the later runs of f.
    const Case cases[] = {
        {"true { 1 } if", "1", ""},
        {"false { 1 } if", "", ""},
        {"true { 1 } { 2 } ifelse", "1", ""},
        {"false { 1 } { 2 } ifelse", "2", ""},
        {"1 { 1 } if", "", "[ObjectStack.cpp:62] Expected ps_boolean at if\n"},
        {"1 { 1 } { 2 } ifelse", "", "[ObjectStack.cpp:62] Expected ps_boolean at ifelse\n"},
        {"{ 1 } if", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        // An empty procedure run from a procedure that runs again.
        {"/f { { } { 1 } ifelse } def true f false f true f", "1", ""},
    };
    RUN_CASES(cases);
}

TEST(ControlOperators, For) {
    // One real among start, step and limit makes every control value real, so 0 1 2.5 counts 0.0,
    // 1.0, 2.0. The sign of the step decides the direction of the end test: 3 -1 1 runs down, and
    // 0 1 -1 does not run at all. The control value is pushed before the body, so the 2 that
    // triggers exit is still on the stack afterwards.
    const Case cases[] = {
        {"1 1 3 { } for", "1 2 3", ""},
        {"3 -1 1 { } for", "3 2 1", ""},
        {"0 1 -1 { } for", "", ""},
        {"0 0.5 1 { } for", "0.000000 0.500000 1.000000", ""},
        {"0 1 2.5 { } for", "0.000000 1.000000 2.000000", ""},
        {"1.5 1 3 { } for", "1.500000 2.500000", ""},
        {"0 2 5 { 10 add } for", "10 12 14", ""},
        {"0 1 4 { dup 2 eq { exit } if } for", "0 1 2", ""},
        {"(a) 1 2.0 { } for", "", "[LoopOperators.cpp:36] Unsupported number type in initial for loop value\n"},
        {"0 (a) 2 { } for", "", "[LoopOperators.cpp:50] Unsupported increment type in for loop\n"},
        {"0 1 (a) { } for", "", "[ComparisonOperators.cpp:72] Unsupported type comparison\n"},
        {"2147483646 1 2147483647 { } for", "2147483646 2147483647", "[ComparisonOperators.cpp:72] x"},
    };
    // The last case loops for ever once the control value wraps; it has its
    // own test below.
    runCases(cases, sizeof(cases) / sizeof(cases[0]) - 1);
}

TEST(ControlOperators, ForWrapsAtTheIntegerEnd) {
    Interpreter in;
    // No 32-bit integer is above 2147483647, so the limit never ends this loop. The body leaves it
    // at the first negative value, which is what the step after the maximum wraps to.
    EXPECT_EQ("", runText(in, "2147483646 1 2147483647 { dup 0 lt { exit } if } for "));
    // at gives null outside the stack, so the length has to be checked before the three elements
    // are read.
    ASSERT_GE(in.operandStack.length(), 3);
    EXPECT_EQ("2147483646", in.operandStack.at(0)->syntaxText());
    EXPECT_EQ("2147483647", in.operandStack.at(1)->syntaxText());
    EXPECT_EQ("-2147483648", in.operandStack.at(2)->syntaxText());
}

TEST(ControlOperators, ForallRepeatLoop) {
    // A string yields its character codes, 97 and 98 for (ab). A dictionary yields key and value,
    // with a before b although b was defined first, and the keys come out executable. Counts of 0
    // and -1 both run repeat zero times. In the row that ends with 1 3, the first pass turns 0
    // into 1 3 and the second finds the 3 and exits. In the last row, the inner repeat has
    // finished before exit, so exit leaves the outer loop.
    const Case cases[] = {
        {"[ 1 2 3 ] { } forall", "1 2 3", ""},
        {"[ ] { 1 } forall", "", ""},
        {"(ab) { } forall", "97 98", ""},
        {"/d 2 dict def d begin /b 2 def /a 1 def end d { } forall", "a 1 b 2", ""},
        {"/d 2 dict def d begin /b 2 def /a 1 def end d { pop xcheck } forall", "true true", ""},
        {"1 { } forall", "", "[LoopOperators.cpp:203] Unsupported forall elements param\n"},
        {"[ 1 2 3 ] { dup 2 eq { exit } if } forall", "1 2", ""},
        {"5 { 1 } repeat", "1 1 1 1 1", ""},
        {"5 { } repeat", "", ""},
        {"0 { 1 } repeat", "", ""},
        {"-1 { 1 } repeat", "", ""},
        {"1.5 { 1 } repeat", "", "[ObjectStack.cpp:62] Expected ps_integer at repeat\n"},
        {"3 { 1 exit } repeat", "1", ""},
        {"{ 1 exit 2 } loop", "1", ""},
        {"0 { 1 add dup 3 eq { exit } if } loop", "3", ""},
        {"0 { dup 3 eq { exit } if 1 exch pop 3 } loop", "1 3", ""},
        {"1 3 { 2 { 5 } repeat 7 exit } loop", "1 3 5 5 7", ""},
    };
    RUN_CASES(cases);
}

TEST(ControlOperators, StoppedStopExit) {
    // stopped leaves true after a stop and false after a normal end, above whatever the procedure
    // pushed: { 1 stop 2 } gives 1 true, and the 2 is never reached. A stop also unwinds through
    // loop and repeat on its way out. In the row that ends with 6, exit leaves the enclosing loop,
    // so neither a boolean nor the 5 is pushed.
    const Case cases[] = {
        {"{ stop } stopped", "true", ""},
        {"{ 1 } stopped", "1 false", ""},
        {"{ 1 stop 2 } stopped", "1 true", ""},
        {"{ { stop } loop } stopped", "true", ""},
        {"{ 1 { stop } repeat } stopped", "true", ""},
        {"/p { 7 } def /p load stopped", "7 false", ""},
        {"/p { 7 } def /p cvx stopped", "7 false", ""},
        {"1 stopped", "", "[StopOperators.cpp:40] Unsupported param type to stopped\n"},
        {"stop", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"exit", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        // exit outside any loop unwinds through the stopped record too.
        {"{ exit } stopped", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"{ { exit } stopped 5 } loop 6", "6", ""},
        // stopped does not catch errors.
        {"{ nothing } stopped", "", "[NameObject.cpp:25] NOTHING TO EXECUTE for nothing\n"},
    };
    RUN_CASES(cases);
}

TEST(ControlOperators, StopOutsideStoppedEmptiesTheExecutionStack) {
    Interpreter in;
    // The message has no origin here, unlike in the tables. The search for a stopped record takes
    // everything off the execution stack and ends with the pop error of the empty stack.
    EXPECT_EQ("pop - expected item on stack", runText(in, "{ 1 stop 2 } exec "));
    EXPECT_TRUE(in.executionStack.empty());
    // Operands pushed before the stop are kept, as only the execution stack is unwound.
    EXPECT_EQ("1", stackText(in));
}

TEST(ControlOperators, ExecAndAttributes) {
    // A procedure in braces is literal to xcheck until cvx is applied, yet exec runs it either
    // way. An array in brackets is pushed back by exec and runs element by element only after cvx.
    // An executable string is refused with an error, while a literal one is simply pushed. bind
    // and readonly change nothing here and need no operand, as the row on an empty stack shows.
    const Case cases[] = {
        {"{ 1 2 } exec", "1 2", ""},
        {"1 exec", "1", ""},
        {"[ 1 ] exec", "[1 ]", ""},
        {"/pop cvx exec", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"5 /pop cvx exec", "", ""},
        {"(abc) exec", "(abc)", ""},
        {"(abc) cvx exec", "", "[ExecOperators.cpp:32] Does not currently support execing a string\n"},
        {"{ 1 } xcheck", "false", ""},
        {"{ 1 } cvx xcheck", "true", ""},
        {"/a xcheck", "false", ""},
        {"/a cvx xcheck", "true", ""},
        {"1 xcheck", "false", ""},
        {"{ 1 } cvx exec", "1", ""},
        {"[ 1 2 ] cvx exec", "1 2", ""},
        {"cvx", "", "[ExecOperators.cpp:60] cvx - expected item on stack\n"},
        {"{ 1 } bind readonly", "[1 ]", ""},
        {"bind readonly", "", ""},
        {"exec", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
    };
    RUN_CASES(cases);
}

TEST(StackOperators, Rearranging) {
    // The roll amount is taken modulo the count: 7 by 3 elements acts as 1. The lowest integer is
    // -2 modulo 3, which is again 1, so both give 3 1 2. A count of 0 or -1 makes copy do nothing,
    // but a negative count is an error for roll. A failed copy or index has used up only its own
    // number, while a roll of 5 with three elements loses those three as well.
    const Case cases[] = {
        {"1 2 pop", "1", ""},
        {"pop", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"1 2 exch", "2 1", ""},
        {"1 exch", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"1 dup", "1 1", ""},
        {"dup", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"1 2 3 2 copy", "1 2 3 2 3", ""},
        {"1 2 0 copy", "1 2", ""},
        {"1 2 -1 copy", "1 2", ""},
        {"1 2 3 copy", "1 2", "[StackOperators.cpp:208] object not on stack\n"},
        {"1 2 3 0 index", "1 2 3 3", ""},
        {"1 2 3 2 index", "1 2 3 1", ""},
        {"1 2 3 3 index", "1 2 3", "[StackOperators.cpp:174] Indexed object not on stack\n"},
        {"1 2 3 -1 index", "1 2 3", "[StackOperators.cpp:174] Indexed object not on stack\n"},
        {"1 (a) index", "1", "[StackOperators.cpp:167] Illegal param type passed to index operator\n"},
        {"1 2 3 3 1 roll", "3 1 2", ""},
        {"1 2 3 3 -1 roll", "2 3 1", ""},
        {"1 2 3 3 3 roll", "1 2 3", ""},
        {"1 2 3 3 0 roll", "1 2 3", ""},
        {"1 2 3 3 7 roll", "3 1 2", ""},
        {"1 2 3 3 -2147483648 roll", "3 1 2", ""},
        {"1 2 3 0 1 roll", "1 2 3", ""},
        {"1 2 3 2 1 roll", "1 3 2", ""},
        {"1 2 3 5 1 roll", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"1 2 3 -1 1 roll", "1 2 3", "[StackOperators.cpp:108] rolling - negative count of objects\n"},
        {"1 2 (a) 1 roll", "1 2", "[StackOperators.cpp:102] Illegal param type passed to roll operator\n"},
        {"1 2 3 1.0 roll", "1 2 3", "[StackOperators.cpp:102] Illegal param type passed to roll operator\n"},
        {"1 2 3 clear", "", ""},
        {"1 2 3 count", "1 2 3 3", ""},
        {"count", "0", ""},
    };
    RUN_CASES(cases);
}

TEST(StackOperators, MarksAndArrays) {
    // Without a mark, ] and cleartomark pop until the stack is empty and then raise the pop error,
    // so the operands are lost. counttomark only looks: with no mark it returns the full depth, 4
    // for four numbers, and leaves them in place.
    const Case cases[] = {
        {"[ 1 2 3 ]", "[1 2 3 ]", ""},
        {"[ ]", "[]", ""},
        {"[ 1 [ 2 ] ]", "[1 [2 ] ]", ""},
        {"1 2 ]", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"mark 1 2 counttomark", "-mark- 1 2 2", ""},
        {"1 2 3 4 counttomark", "1 2 3 4 4", ""},
        {"1 mark 2 3 cleartomark", "1", ""},
        {"1 2 cleartomark", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"mark", "-mark-", ""},
        {"true false null", "true false null", ""},
    };
    RUN_CASES(cases);
}

TEST(StackOperators, CopyOfComposites) {
    // The target takes over the content of the source completely. An array of three that receives
    // [1 2] ends with two elements, and the dictionary that held b ends with a alone. In the last
    // row, source and target share one body, so the copy must not empty the target before it has
    // read the source.
    const Case cases[] = {
        {"[ 1 2 ] [ 3 4 5 ] copy", "[1 2 ]", ""},
        {"/s 1 dict def s begin /a 1 def end /d 1 dict def d begin /b 2 def end s d copy { } forall", "a 1", ""},
        {"[ 1 ] 1 dict copy", "", "[StackOperators.cpp:220] expected parms to be the same for copy operator\n"},
        {"(a) (b) copy", "", "[StackOperators.cpp:239] unsupported copy type\n"},
        {"/a /b copy", "", "[StackOperators.cpp:239] unsupported copy type\n"},
        {"[ 1 2 ] dup dup copy", "[1 2 ] [1 2 ]", ""},
    };
    RUN_CASES(cases);
}

TEST(StackOperators, DupSharesBodies) {
    Interpreter in;
    runText(in, "[ 1 ] dup ");
    ASSERT_EQ(2, in.operandStack.length());
    // dup makes a second object for the array, but both point to the same body, so a change of an
    // element through one is visible through the other.
    EXPECT_NE(in.operandStack.at(0), in.operandStack.at(1));
    EXPECT_EQ(static_cast<ArrayObject*>(in.operandStack.at(0))->body,
              static_cast<ArrayObject*>(in.operandStack.at(1))->body);
}

TEST(BooleanOperators, Cases) {
    // Integers are combined bit by bit: 12 is 1100 and 10 is 1010, which gives 1000, 1110 and
    // 0110, or 8, 14 and 6. not flips all bits, so 5 becomes -6. A boolean mixed with an integer
    // is an error, and so is a real.
    const Case cases[] = {
        {"5 not", "-6", ""},
        {"true not", "false", ""},
        {"-2147483648 not", "2147483647", ""},
        {"(a) not", "", "[IfOperators.cpp:142] Unsupported type of param to not\n"},
        {"12 10 and", "8", ""},
        {"12 10 or", "14", ""},
        {"12 10 xor", "6", ""},
        {"true false and", "false", ""},
        {"true false or", "true", ""},
        {"true true xor", "false", ""},
        {"true 1 and", "", "[IfOperators.cpp:177] Unsupported type of param to and\n"},
        {"1.0 1 or", "", "[IfOperators.cpp:213] Unsupported type of param to or\n"},
        {"(a) (b) xor", "", "[IfOperators.cpp:249] Unsupported type of param to xor\n"},
    };
    RUN_CASES(cases);
}

TEST(ComparisonOperators, Cases) {
    // 2147483647 and -2 must not be compared by a 32-bit difference, which would wrap and turn the
    // answer round. The character \377 counts as 255, above the 97 of a. Against an integer, true
    // acts as 1 and false as 0. Arrays are compared element by element and dictionaries by key,
    // whatever the order of definition. For eq and ne, null may meet another type without an
    // error. The row with [a] [a] has different outer bodies and ends at the shared inner one.
    const Case cases[] = {
        {"1 1.0 eq", "true", ""},
        {"1 2 ne", "true", ""},
        {"(abc) (abd) lt", "true", ""},
        {"(abc) (abc) eq", "true", ""},
        {"(ab) (abc) lt", "true", ""},
        {"(\\377) (a) gt", "true", ""},
        {"/a /b lt", "true", ""},
        {"/a (a) eq", "", "[ComparisonOperators.cpp:72] Unsupported type comparison\n"},
        {"[ 1 2 ] [ 1 2 ] eq", "true", ""},
        {"[ 1 2 ] [ 1 3 ] eq", "false", ""},
        {"[ 1 2 ] [ 1 ] eq", "false", ""},
        {"[ [ 1 ] (a) ] [ [ 1.0 ] (a) ] eq", "true", ""},
        {"/a 2 dict def a begin /x 1 def /y (s) def end /b 2 dict def b begin /y (s) def /x 1 def end a b eq", "true", ""},
        {"/a 1 dict def a begin /x 1 def end /b 1 dict def b begin /z 1 def end a b eq", "false", ""},
        {"/a 1 dict def a begin /x 1 def end /b 1 dict def b begin /x 2 def end a b ne", "true", ""},
        {"null null eq", "true", ""},
        {"null 1 eq", "false", ""},
        {"1 null ne", "true", ""},
        {"1 (a) eq", "", "[ComparisonOperators.cpp:72] Unsupported type comparison\n"},
        {"true 1 lt", "false", ""},
        {"false 1 lt", "true", ""},
        {"true false gt", "true", ""},
        {"1 true eq", "true", ""},
        {"2147483647 -2 gt", "true", ""},
        {"-2147483648 2147483647 lt", "true", ""},
        {"1 2 ge", "false", ""},
        {"2 2 ge", "true", ""},
        {"2 2 le", "true", ""},
        {"2.5 2 gt", "true", ""},
        {"mark mark eq", "", "[ComparisonOperators.cpp:72] Unsupported type comparison\n"},
        {"1 eq", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"1 lt", "", "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        // Values that hold themselves: one body is equal to itself at once.
        {"userdict userdict eq", "true", ""},
        {"currentdict userdict eq", "true", ""},
        {"systemdict systemdict eq", "true", ""},
        {"userdict userdict ne", "false", ""},
        {"/a [1 2] def a 0 a put a a eq", "true", ""},
        {"/a [1 2] def a 0 a put a a ne", "false", ""},
        {"/a [1 2] def a 0 a put [a] [a] eq", "true", ""},
        {"userdict systemdict eq", "false", ""},
        {"currentfile dup eq", "true", ""},
        // Two bodies that each hold themselves keep the bound.
        {"/a [0] def a 0 a put /b [0] def b 0 b put a b eq", "",
         "[ComparisonOperators.cpp:90] Nesting too deep for comparison\n"},
    };
    RUN_CASES(cases);
    // After the built-in texts userdict holds itself under /U.
    Interpreter in;
    // The table helper does not load the built-in texts, so this check needs an interpreter that
    // does.
    in.runProcsets();
    // All three comparisons meet the same body on both sides, so they end at once although
    // userdict contains itself. The last one uses ne and therefore leaves false.
    EXPECT_EQ("", runTextWithOrigin(in, "userdict userdict eq currentdict userdict eq U userdict ne "));
    EXPECT_EQ("true true false", stackText(in));
}
