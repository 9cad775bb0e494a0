#include "Interpreter.h"

#include "DebugOutput.h"
#include "Ex.h"
#include "Operator.h"
#include "testing/PsTesting.h"

#include <gtest/gtest.h>

namespace {

// Captures the debugger output for the length of a test.
class CapturedDebugOutput {
public:
    CapturedDebugOutput() {
        captured().clear();
        previous_ = setDebugSink([](const char* text) { captured() += text; });
    }
    ~CapturedDebugOutput() { setDebugSink(previous_); }
    const std::string& text() const { return captured(); }

private:
    static std::string& captured() {
        static std::string text;
        return text;
    }
    DebugSink previous_;
};

}  // namespace

TEST(Interpreter, DefinitionsAndNames) {
    Interpreter in;
    registerTestDictionaryOperators(in);
    EXPECT_EQ("", runText(in, "/x 1 def x"));
    EXPECT_EQ("", runText(in, " "));  // the name x needs its delimiter
    EXPECT_EQ("1", stackText(in));
    EXPECT_EQ("NOTHING TO EXECUTE for y\n", runText(in, "y "));
    EXPECT_EQ("[NameObject.cpp:25] NOTHING TO EXECUTE for y\n", runTextWithOrigin(in, "y "));
}

TEST(Interpreter, ProcedureBuilding) {
    Interpreter in;
    runText(in, "{ 1 2 add } ");
    ASSERT_EQ(1, in.operandStack.length());
    ArrayObject* procedure = static_cast<ArrayObject*>(in.operandStack.peek(0));
    EXPECT_EQ(ps_array, procedure->type);
    EXPECT_FALSE(procedure->executable);
    EXPECT_TRUE(procedure->isProcedure());
    EXPECT_EQ("[1 2 add ]", procedure->syntaxText());
    in.operandStack.releaseAll();
    runText(in, "{ { 1 } } ");
    ASSERT_EQ(1, in.operandStack.length());
    EXPECT_EQ("[[1 ] ]", stackText(in));
    // Nothing of an unfinished procedure runs; the next buffer completes it.
    in.operandStack.releaseAll();
    EXPECT_EQ("", runText(in, "{ nothing "));
    EXPECT_EQ(1, in.deferredStack.length());
    EXPECT_EQ("", runText(in, "defined } "));
    EXPECT_EQ("[nothing defined ]", stackText(in));
    // An immediately evaluated name stores the operator object itself.
    in.operandStack.releaseAll();
    runText(in, "{ //pop } ");
    ArrayObject* withOperator = static_cast<ArrayObject*>(in.operandStack.peek(0));
    EXPECT_EQ(in.dictionaries->lookup("pop"), withOperator->elements().at(0));
    EXPECT_EQ("[ObjectStack.cpp:62] Expected ps_array at Mark execute\n",
              [] {
                  Interpreter other;
                  other.deferredStack.push(new IntegerObject(1));
                  return runTextWithOrigin(other, "} ");
              }());
}

TEST(Interpreter, ProcedureRunTwiceAndRecursion) {
    Interpreter in;
    registerTestDictionaryOperators(in);
    runText(in, "/p { 1 } def p p ");
    EXPECT_EQ("1 1", stackText(in));
    in.operandStack.releaseAll();
    // A procedure that enters itself again before it has finished: the outer
    // entry, now literal, goes to the operand stack.
    runText(in, "/q { r } def /r { /r { } def q } def q ");
    EXPECT_EQ("[r ]", stackText(in));
}

TEST(Interpreter, PlainValuesOfSystemdict) {
    Interpreter in;
    runText(in, "languagelevel version systemdict userdict globaldict errordict ");
    EXPECT_EQ("2 (49) -dict- -dict- -dict- -dict-", stackText(in));
    EXPECT_EQ(in.dictionaries->userdict, in.operandStack.peek(2));
}

TEST(Interpreter, ErrorLeavesRestOfProcedureForNextRun) {
    Interpreter in;
    registerTestDictionaryOperators(in);
    runText(in, "/p { 1 undefinedname 2 } def ");
    EXPECT_EQ("NOTHING TO EXECUTE for undefinedname\n", runText(in, "p 9 "));
    EXPECT_EQ("1", stackText(in));
    EXPECT_FALSE(in.executionStack.empty());
    runText(in, "3 ");
    EXPECT_EQ("1 2 3", stackText(in));
}

TEST(Interpreter, ExecutionBudgetEndsRunawayPrograms) {
    Interpreter in;
    EXPECT_EQ(50000000u, Interpreter::kDefaultExecutionBudget);
    in.setExecutionBudget(10000);
    EXPECT_EQ("Execution budget exhausted", runText(in, "{ } loop "));
    EXPECT_TRUE(in.executionStack.empty());
    // What the runaway piled up goes with it.
    EXPECT_EQ("Execution budget exhausted", runText(in, "0 0 1 { pop } for "));
    EXPECT_EQ("", stackText(in));
    // Each run has its own budget.
    EXPECT_EQ("", runText(in, "0 1 1000 { pop } for "));
    EXPECT_EQ("", runText(in, "0 1 1000 { pop } for "));
    EXPECT_EQ("", stackText(in));
}

// Runaways that grow a stack instead of allocating values: the stacks count
// against the memory budget and the run's allowance, so each ends within
// that allowance (by the interpreter's own account), and leaves the operand,
// execution and dictionary stacks cleared for the next buffer, with the
// definitions made before it intact.
TEST(Interpreter, RunawayStacksEndWithinTheAllowanceAndAreCleared) {
    struct Case {
        const char* program;
        const char* error;
    };
    const Case cases[] = {
        {"{ 1 } loop ", "Memory limit exceeded"},
        {"1 { count copy } loop ", "Memory limit exceeded"},
        {"/p { p } def p ", "Memory limit exceeded"},
        {"{ (abc) 1 2 getinterval dup } loop ", "Memory limit exceeded"},
        {"{ 100000 string } loop ", "Memory limit exceeded"},
        {"{ currentdict begin } loop ", "dictstackoverflow"},
        {"userdict begin 4 dict begin { 1 dict begin 1 } loop ", "dictstackoverflow"},
        {"0 1 2147483647 { } for ", "Memory limit exceeded"},
        {"{ } loop ", "Execution budget exhausted"},
    };
    for (const Case& c : cases) {
        Interpreter in;
        in.setExecutionBudget(20000000);
        EXPECT_EQ("", runText(in, "/kept 42 def "));
        EXPECT_EQ(c.error, runText(in, c.program)) << c.program;
        EXPECT_GE(Interpreter::kDefaultRunMemoryAllowance, in.runPeakCharge()) << c.program;
        EXPECT_EQ(0, in.operandStack.length()) << c.program;
        EXPECT_TRUE(in.executionStack.empty()) << c.program;
        EXPECT_EQ(3, in.dictionaries->dictionaryStack.length()) << c.program;
        // The stacks' charge is given back; the next buffer runs.
        EXPECT_EQ(0u, in.stackEntriesCharged()) << c.program;
        EXPECT_EQ("", runText(in, "kept 1 add ")) << c.program;
        EXPECT_EQ("43", stackText(in)) << c.program;
    }
}

TEST(Interpreter, RunProcsets) {
    CapturedDebugOutput debug;
    {
        // An error in a text stops the others; the interpreter stays usable.
        Interpreter in;
        feed(in, std::string("systemdict /load undef "));
        in.runProcsets();
        EXPECT_EQ("Exception in Procset:[NameObject.cpp:25] NOTHING TO EXECUTE for load\n", debug.text());
        EXPECT_EQ("", runText(in, "1 2 exch pop pop "));
    }
    Interpreter in;
    registerTestDictionaryOperators(in);
    // Stand-ins for the graphics operators the abbreviations load.
    const char* const graphics[] = {"translate", "rlineto", "gsave", "grestore", "newpath", "arc",
                                    "arcn", "ashow", "awidthshow", "closepath", "eofill", "lineto",
                                    "rcurveto", "rmoveto", "scale", "setfont", "setlinecap",
                                    "setlinejoin", "setlinewidth", "show", "showpage", "stroke",
                                    "widthshow"};
    for (const char* name : graphics) in.registerOperator(new NameObject(name));
    std::string before = debug.text();
    in.runProcsets();
    EXPECT_EQ(before, debug.text());
    EXPECT_EQ("", stackText(in));
    DictionaryData* user = in.dictionaries->userBody;
    EXPECT_EQ(in.dictionaries->lookup("def"), user->find("|"));
    EXPECT_EQ(in.dictionaries->lookup("exch"), user->find("~"));
    EXPECT_EQ(in.dictionaries->lookup("widthshow"), user->find("W"));
    EXPECT_EQ("[bind def ]", user->find("b")->syntaxText());
    // 38 abbreviations and StandardEncoding.
    EXPECT_EQ(39, user->entryCount());
    ArrayObject* encoding = static_cast<ArrayObject*>(user->find("StandardEncoding"));
    ASSERT_EQ(256, encoding->elements().length());
    EXPECT_EQ("space", encoding->elements().at(32)->syntaxText());
    EXPECT_EQ("germandbls", encoding->elements().at(251)->syntaxText());
    EXPECT_EQ(".notdef", encoding->elements().at(0)->syntaxText());
    PostscriptObject* font = in.dictionaries->fontDirectory->data()->find("Helvetica");
    ASSERT_NE(nullptr, font);
    DictionaryData* helvetica = static_cast<DictionaryObject*>(font)->data();
    EXPECT_EQ(7, helvetica->entryCount());
    EXPECT_EQ("[0.001000 0 0 0.001000 0 0 ]", helvetica->find("FontMatrix")->syntaxText());
    EXPECT_EQ("[-174 -285 1028 953 ]", helvetica->find("FontBBox")->syntaxText());
    EXPECT_EQ("15139632", helvetica->find("UniqueID")->syntaxText());
    EXPECT_EQ(encoding->body, static_cast<ArrayObject*>(helvetica->find("Encoding"))->body);
    // The abbreviations work as names of their operators.
    EXPECT_EQ("", runText(in, "1 2 ~ ! T F "));
    EXPECT_EQ("2 true false", stackText(in));
}

TEST(Interpreter, ReportUndefinedNames) {
    CapturedDebugOutput debug;
    Interpreter in;
    std::string program = "foo bar foo x Foo pop /lit (str) 12 zz zz zz a1 ";
    in.reportUndefinedNames(program.data(), program.size());
    EXPECT_EQ("bar (1)\nfoo (2)\nlit (1)\nzz (3)\n", debug.text());
    EXPECT_EQ("", stackText(in));
}

TEST(Interpreter, OutputText) {
    Interpreter in;
    in.appendOutput("abc");
    EXPECT_EQ("abc", in.output);
    runText(in, " ");
    EXPECT_EQ("", in.output);
}

namespace {

// A read operator in the manner of readstring: reads n characters of the
// current input and suspends the interpreter when the buffer ends first.
class ReadcharsOperator : public NameObject {
public:
    ReadcharsOperator() : NameObject("readchars") { isOperator = true; }
    void execute(Interpreter& in) override {
        Operand<IntegerObject> count(in.operandStack.popIntegerObject());
        while (static_cast<int32_t>(held_.size()) < count->value) {
            if (in.parser->atEnd()) {
                in.operandStack.push(count.release());
                in.executionStack.push(this);
                in.suspend = true;
                return;
            }
            held_ += in.parser->nextChar();
        }
        in.operandStack.push(newStringObject(in.spaces, held_));
        held_.clear();
    }

private:
    std::string held_;
};

}  // namespace

TEST(Interpreter, SuspendedReadFinishesFirstInTheNextBuffer) {
    Interpreter in;
    in.registerOperator(new ReadcharsOperator());
    EXPECT_EQ("", runText(in, "5 readchars xy"));
    EXPECT_EQ("5", stackText(in));
    EXPECT_EQ(1, in.executionStack.length());
    EXPECT_TRUE(in.suspend);
    // The rest of the read comes before anything else of the buffer is scanned.
    EXPECT_EQ("", runText(in, "zw 7 "));
    EXPECT_EQ("( xyzw) 7", stackText(in));
    EXPECT_FALSE(in.suspend);
    // Inside a procedure the suspension keeps the procedure's place.
    in.operandStack.releaseAll();
    EXPECT_EQ("", runText(in, "{ 2 readchars 8 } exec "));
    EXPECT_TRUE(in.suspend);
    EXPECT_EQ("", runText(in, "a 9 "));
    EXPECT_EQ("( a) 8 9", stackText(in));
}

// A loop over a number pushes the one number object again and again; the
// operators that pop it more than once must release it once per pop.
TEST(Interpreter, OneObjectSeveralTimesOnTheStack) {
    Interpreter in;
    EXPECT_EQ("", runText(in, "6 { 7 } repeat "));
    ASSERT_GE(in.operandStack.length(), 6);
    EXPECT_EQ(in.operandStack.at(0), in.operandStack.at(1));
    EXPECT_EQ("", runText(in, "eq 3 1 roll exch pop "));
    EXPECT_EQ("pop - expected item on stack", runText(in, "] "));
    EXPECT_EQ(0, in.operandStack.length());
}

namespace {

size_t liveBodies(const Interpreter& in) {
    size_t n = 0;
    for (const VirtualMemoryObject* space : {in.spaces.local, in.spaces.global})
        for (const CompositeData* body : space->bodies) n += body != nullptr;
    return n;
}

// Runs the buffers with a reclamation after each and returns the stack and
// the error of the last buffer.
std::string runReclaiming(Interpreter& in, std::initializer_list<const char*> buffers, bool reclaim = true) {
    std::string error;
    for (const char* buffer : buffers) {
        error = runTextWithOrigin(in, buffer);
        if (reclaim) in.reclaimMemory();
    }
    return stackText(in) + (error.empty() ? "" : " | " + error);
}

// Holds one value outside the interpreter, as the converter's graphics state
// holds its current font.
class HeldValue : public RootSource {
public:
    explicit HeldValue(PostscriptObject* value) : value_(value) { ++value_->refCount; }
    ~HeldValue() { releaseObject(value_); }
    void visitRoots(ReferenceVisitor& visit) const override { visit(value_); }
    PostscriptObject* value() const { return value_; }

private:
    PostscriptObject* value_;
};

}  // namespace

// Every kind of holder keeps its bodies through a reclamation between
// buffers; the next buffer finds them intact.
TEST(InterpreterReclaim, ReachableBodiesSurvive) {
    struct Case {
        const char* what;
        std::initializer_list<const char*> buffers;
        const char* expected;
    };
    const Case cases[] = {
        {"operand stack", {"[1 (two) [3]] ", "dup 1 get exch 2 get 0 get "}, "(two) 3"},
        {"procedure being built", {"{ (abc) [1 ", "] } exec "}, "(abc) [1 ]"},
        {"procedure left by an error", {"{ (a) nosuchname (b) [(c)] } exec ", " "}, "(a) (b) [(c) ]"},
        {"dictionary stack", {"5 dict begin /s (kept) def ", "s end "}, "(kept)"},
        {"userdict off the stack", {"userdict /u [(u)] put end end ", "userdict begin u 0 get "}, "(u)"},
        {"errordict", {"errordict /e (err) put ", "errordict /e get "}, "(err)"},
        {"global memory", {"true setglobal userdict /g [(g)] put false setglobal ", "g 0 get "}, "(g)"},
        {"for record", {"1 1 2 { [(x)] exch currentfile 1 string readstring pop } for\n", "a", "b "},
         "[(x) ] 1 (a) [(x) ] 2 (b)"},
        {"forall record", {"[(p) (q)] { currentfile 1 string readstring pop } forall\n", "a", "b "},
         "(p) (a) (q) (b)"},
        {"repeat record", {"2 { [(r)] currentfile 1 string readstring pop } repeat\n", "a", "b "},
         "[(r) ] (a) [(r) ] (b)"},
        {"loop record", {"{ (l) currentfile 1 string readstring pop exit } loop\n", "a "}, "(l) (a)"},
        {"stopped record", {"{ [(s)] currentfile 1 string readstring pop stop } stopped\n", "a "},
         "[(s) ] (a) true"},
        {"filter source", {"(4142>) /ASCIIHexDecode filter ", "3 string readstring "}, "(4142>) true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Interpreter in, plain;
        EXPECT_EQ(c.expected, runReclaiming(in, c.buffers));
        EXPECT_EQ(c.expected, runReclaiming(plain, c.buffers, false));
    }
    // Fonts live in FontDirectory only.
    Interpreter in;
    runReclaiming(in, {"/F 1 dict dup /M (m) put definefont pop "});
    PostscriptObject* font = in.dictionaries->fontDirectory->data()->find("F");
    ASSERT_NE(nullptr, font);
    EXPECT_EQ("(m)", static_cast<DictionaryObject*>(font)->data()->find("M")->syntaxText());
}

TEST(InterpreterReclaim, UnreachableBodiesAreFreedAndCharged) {
    Interpreter in;
    in.runProcsets();
    in.reclaimMemory();
    const size_t base = liveBodies(in);
    // Popped values, a dictionary ended, an array that holds itself, global
    // values and a replaced definition all become unreachable.
    // Run directly: the reclaiming test helpers would already free them.
    in.run(std::string("(abc) pop [1 [2] (x)] pop 3 dict begin /k (v) def end "
                       "/a [1 2] def a 0 a put /a null def "
                       "true setglobal [(g)] pop false setglobal "
                       "/d (first) def /d (second) def 1000 string pop "));
    EXPECT_LT(base, liveBodies(in));
    const uint64_t budget = in.memoryBudget;
    const size_t freed = in.reclaimMemory();
    EXPECT_LT(1000u, freed);
    // The one body left is the second definition of d.
    EXPECT_EQ(base + 1, liveBodies(in));
    EXPECT_LE(budget + 1000, in.memoryBudget);
    EXPECT_EQ(Interpreter::kDefaultMemoryBudget, in.memoryBudget + in.memoryCharged);
    EXPECT_EQ(0u, in.reclaimMemory());
    EXPECT_EQ("", runText(in, "d StandardEncoding 65 get "));
    EXPECT_EQ("(second) A", stackText(in));
    PostscriptObject* helvetica = in.dictionaries->fontDirectory->data()->find("Helvetica");
    ASSERT_NE(nullptr, helvetica);
    EXPECT_EQ("[0.001000 0 0 0.001000 0 0 ]",
              static_cast<DictionaryObject*>(helvetica)->data()->find("FontMatrix")->syntaxText());
    // New bodies take the places that were freed.
    const size_t places = in.spaces.local->bodies.size();
    EXPECT_EQ("", runText(in, "(n1) (n2) "));
    EXPECT_EQ(places, in.spaces.local->bodies.size());
}

TEST(InterpreterReclaim, RootSourcesKeepWhatTheyHold) {
    Interpreter in;
    runText(in, "10 dict dup /name (held) put ");
    HeldValue held(in.operandStack.pop());
    in.addRootSource(&held);
    const size_t base = liveBodies(in);
    in.reclaimMemory();
    EXPECT_EQ(base, liveBodies(in));
    EXPECT_EQ("(held)", static_cast<DictionaryObject*>(held.value())->data()->find("name")->syntaxText());
    in.removeRootSource(&held);
    in.reclaimMemory();
    EXPECT_EQ(base - 2, liveBodies(in));
}

// Inside one long run, what the program drops is reclaimed as it goes: a
// loop that makes and drops strings runs until its execution budget instead
// of its memory budget, and memory stays bounded.
TEST(InterpreterReclaim, LongRunsReclaimAsTheyGo) {
    const char kProgram[] = "/keep [(k)] def { 100 string pop keep 0 get pop } loop\n";
    Interpreter dropping;
    dropping.memoryBudget = 100000;
    dropping.reclaimAfterBodies = 50;
    dropping.setExecutionBudget(200000);
    EXPECT_EQ("Execution budget exhausted", runText(dropping, kProgram));
    EXPECT_GT(1000u, dropping.spaces.local->bodies.size());
    EXPECT_EQ("", runText(dropping, "keep 0 get "));
    EXPECT_EQ("(k)", stackText(dropping).substr(stackText(dropping).rfind(' ') + 1));
    Interpreter keeping;
    keeping.memoryBudget = 100000;
    keeping.reclaimAfterBodies = 0;
    keeping.setExecutionBudget(200000);
    EXPECT_EQ("Memory limit exceeded", runText(keeping, kProgram));
    // Few large bodies: the bytes charged start a reclamation too.
    Interpreter large;
    large.setExecutionBudget(20000);
    EXPECT_EQ("Execution budget exhausted", runText(large, "{ 1000000 string pop } loop\n"));
    EXPECT_GT(64u << 20, large.memoryCharged);
}

namespace {

// Reclaims from inside an operator, which must do nothing: the operator's
// popped operand is held by nothing the reclamation can see.
PS_DECLARE_OPERATOR(ReclaimnowOperator, "reclaimnow");

void ReclaimnowOperator::execute(Interpreter& in) {
    Operand<PostscriptObject> held(in.operandStack.pop());
    const size_t freed = in.reclaimMemory();
    in.operandStack.push(new IntegerObject(static_cast<int32_t>(freed)));
    in.operandStack.push(held.release());
}

}  // namespace

TEST(InterpreterReclaim, NothingIsReclaimedFromInsideAnOperator) {
    Interpreter in;
    in.registerOperator(new ReclaimnowOperator());
    EXPECT_EQ("", runText(in, "(dropped) pop [(held)] reclaimnow 0 get "));
    EXPECT_EQ("0 (held)", stackText(in));
}
