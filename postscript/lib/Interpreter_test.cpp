#include "Interpreter.h"

#include "DebugOutput.h"
#include "Ex.h"
#include "StandardEncoding.h"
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
    EXPECT_EQ(500000000u, Interpreter::kDefaultExecutionBudget);
    in.setExecutionBudget(10000);
    EXPECT_EQ("Execution budget exhausted", runText(in, "{ } loop "));
    EXPECT_TRUE(in.executionStack.empty());
    EXPECT_EQ("Execution budget exhausted", runText(in, "0 0 1 { pop } for "));
    in.operandStack.releaseAll();
    // Each run has its own budget.
    EXPECT_EQ("", runText(in, "0 1 1000 { pop } for "));
    EXPECT_EQ("", runText(in, "0 1 1000 { pop } for "));
    EXPECT_EQ("", stackText(in));
}

TEST(Interpreter, RunProcsets) {
    CapturedDebugOutput debug;
    {
        // An error in a text stops the others; the interpreter stays usable.
        Interpreter in;
        in.run(std::string("systemdict /load undef "));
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

// The encoding table against an independent reading of the same table.
TEST(Interpreter, StandardEncodingMatchesGhostscript) {
    FILE* pipe = popen("gs -dNODISPLAY -dBATCH -q -c '0 1 255 { StandardEncoding exch get = } for' 2>/dev/null", "r");
    ASSERT_NE(nullptr, pipe);
    char line[128];
    int code = 0;
    while (fgets(line, sizeof line, pipe)) {
        std::string name(line);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        EXPECT_EQ(name, standardEncodingName(code)) << code;
        ++code;
    }
    pclose(pipe);
    if (code == 0) GTEST_SKIP() << "Ghostscript not available";
    EXPECT_EQ(256, code);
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
    in.setExecutionBudget(60);
    EXPECT_EQ("Execution budget exhausted", runText(in, "7 loop "));
    ASSERT_GE(in.operandStack.length(), 6);
    EXPECT_EQ(in.operandStack.at(0), in.operandStack.at(1));
    EXPECT_EQ("", runText(in, "eq 3 1 roll exch pop "));
    EXPECT_EQ("pop - expected item on stack", runText(in, "] "));
    EXPECT_EQ(0, in.operandStack.length());
}
