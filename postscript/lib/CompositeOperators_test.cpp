/*
 * Runs short PostScript programs through an Interpreter and checks the operand stack they leave or
 * the error text they end with. One large table covers ordinary results and failures, a program to
 * a row. The later tests look at what the stack's text cannot show: which object a slot points to,
 * its reference count, the space it was made in and what is left of the memory budget. They run a
 * program and then read the Interpreter's fields, or call execute directly when names can no
 * longer be looked up.
 */
#include "CompositeOperators.h"
#include "DictionaryOperators.h"

#include "OperatorTestSupport.h"

using pstest::Case;

// Arrays, strings, dictionaries and conversions, one table.
TEST(CompositeOperators, CaseTable) {
    // A row is a program, the stack's text with the bottom first, and the error text; a row that
    // must fail has nullptr for the stack. Index limits differ by type: an array takes a put at
    // its length, so [1 2] grows at index 2 but refuses 3, while (ab) refuses 2. A string interval
    // is cut to what is there, (ab) 1 5 giving (b), but an array interval must fit. put keeps a
    // number's low byte: 321 - 256 = 65, which is A.
    const Case cases[] = {
        // Arrays.
        {"3 array", "[null null null ]", nullptr},
        {"0 array length -1 array length", "0 0", nullptr},
        {"1 2 3 3 packedarray", "[1 2 3 ]", nullptr},
        {"9 1 2 3 3 packedarray exch", "[1 2 3 ] 9", nullptr},
        {"0 packedarray", "[]", nullptr},
        {"1 2 3 packedarray", nullptr, "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"(x) packedarray", nullptr, "[ObjectStack.cpp:62] Expected ps_integer at packedarray\n"},
        {"(x) array", nullptr, "[ObjectStack.cpp:62] Expected ps_integer at array\n"},
        {"true setpacking currentpacking", "true", nullptr},
        {"1 setpacking", nullptr, "[ObjectStack.cpp:62] Expected ps_boolean at setpacking\n"},
        {"[1 2] aload", "1 2 [1 2 ]", nullptr},
        {"5 aload", nullptr, "[ObjectStack.cpp:62] Expected ps_array at aload\n"},
        {"7 8 9 2 array astore", "7 [8 9 ]", nullptr},
        {"1 2 3 array astore", nullptr, "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        // Element access.
        {"(abc) 1 get", "98", nullptr},
        {"(a\\310c) 1 get", "200", nullptr},
        {"[5 6 7] 2 get", "7", nullptr},
        {"userdict /x 4 put userdict /x get", "4", nullptr},
        {"[5 6] 2 get", nullptr, "[PutOperator.cpp:92] Array index out of bounds\n"},
        {"[5 6] -1 get", nullptr, "[PutOperator.cpp:92] Array index out of bounds\n"},
        {"(ab) 2 get", nullptr, "[PutOperator.cpp:103] String index out of bounds\n"},
        {"userdict (x) get", nullptr, "[PutOperator.cpp:108] Unsupported parameter types to get\n"},
        {"5 0 get", nullptr, "[PutOperator.cpp:108] Unsupported parameter types to get\n"},
        {"userdict /nothing get", nullptr, "[PutOperator.cpp:111] get could not find element\n"},
        {"(abc) dup 0 65 put", "(Abc)", nullptr},
        {"(abc) dup dup 0 321 put", "(Abc) (Abc)", nullptr},
        {"[1 2] dup 2 3 put", "[1 2 3 ]", nullptr},
        {"[1 2] dup 0 (z) put", "[(z) 2 ]", nullptr},
        {"[1 2] 3 3 put", nullptr, "[ObjectStack.cpp:133] Illegal array index\n"},
        {"(ab) 2 65 put", nullptr, "[PutOperator.cpp:47] Illegal string index passed to put\n"},
        {"(ab) 0 (c) put", nullptr, "[PutOperator.cpp:52] Unsupported parameter types to put\n"},
        {"5 0 0 put", nullptr, "[PutOperator.cpp:52] Unsupported parameter types to put\n"},
        // Intervals.
        {"(abcdef) 2 3 getinterval", "(cde)", nullptr},
        {"(ab) 1 5 getinterval", "(b)", nullptr},
        {"(ab) 2 1 getinterval", "()", nullptr},
        {"[1 2 3 4] 1 2 getinterval", "[2 3 ]", nullptr},
        {"[1 2 3 4] 3 2 getinterval", nullptr, "[StackOperators.cpp:360] invlaid array\n"},
        {"(ab) 3 1 getinterval", nullptr, "[StackOperators.cpp:370] getinterval index beyond the end of the string\n"},
        {"5 0 1 getinterval", nullptr, "[StackOperators.cpp:373] currently unsupported \n"},
        {"(ab) 0 (x) getinterval", nullptr, "[ObjectStack.cpp:62] Expected ps_integer at popIntegerObject\n"},
        // A string's interval shares its bytes, as in PostScript: what is
        // put or written into it shows in the string it came from.
        {"(abcdef) dup 1 3 getinterval 0 88 put", "(aXcdef)", nullptr},
        {"(abcdef) dup 2 3 getinterval 1 1 getinterval 0 (Z) putinterval", "(abcZef)", nullptr},
        {"(abcdef) 1 4 getinterval 1 2 getinterval dup length", "(cd) 2", nullptr},
        {"(abcdef) 2 3 getinterval 1 get", "100", nullptr},
        {"(abcdef) 2 2 getinterval (cd) eq", "true", nullptr},
        {"(abcdef) 2 4 getinterval { } forall", "99 100 101 102", nullptr},
        {"(abc) 1 2 getinterval cvn", "bc", nullptr},
        {"(abcdef) dup 2 3 getinterval 99 exch cvs pop", "(ab99ef)", nullptr},
        {"(abcdef) 0 4 getinterval (ab) anchorsearch", "(cd) (ab) true", nullptr},
        {"(abcdef) dup 0 4 getinterval (ab) anchorsearch pop pop pop", "(abcdef)", nullptr},
        // An interval cannot grow: its body is another string's.
        {"(abcd) 1 2 getinterval 1 (xy) putinterval", nullptr, "[StackOperators.cpp:306] invalid args to putinterval\n"},
        {"(abcd) 1 2 getinterval 2 1 put", nullptr, "[PutOperator.cpp:47] Illegal string index passed to put\n"},
        {"(abcd) 1 2 getinterval 3 0 getinterval", nullptr,
         "[StackOperators.cpp:370] getinterval index beyond the end of the string\n"},
        {"(abc) dup 1 (XYZ) putinterval", "(aXYZ)", nullptr},
        {"(abcdef) dup 1 (XY) putinterval", "(aXYdef)", nullptr},
        {"(ab) dup 2 (cd) putinterval", "(abcd)", nullptr},
        {"(ab) 3 (cd) putinterval", nullptr, "[StackOperators.cpp:306] invalid args to putinterval\n"},
        {"[1 2 3 4] dup 1 [8 9] putinterval", "[1 8 9 4 ]", nullptr},
        {"[1 2 3] dup 2 [8 9] putinterval", nullptr, "[StackOperators.cpp:291] invalid args to putinterval\n"},
        {"(abc) 0 [1] putinterval", nullptr, "[StackOperators.cpp:288] putinterval- only expecting array \n"},
        {"[1 2] 0 (a) putinterval", nullptr, "[StackOperators.cpp:304] putinterval- only expecting ps_string\n"},
        {"(abc) 0 5 putinterval", nullptr, "[StackOperators.cpp:317] putinterval expected array or string\n"},
        {"0 (a) putinterval", nullptr, "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        // Lengths and strings.
        {"(abc) length /abcd length [1 2] length 5 dict length", "3 4 2 0", nullptr},
        {"5 length", nullptr, "[LengthOperators.cpp:42] Unsupported param to length\n"},
        {"5 dict maxlength", "10", nullptr},
        {"currentdict length /x 1 def currentdict length exch sub", "1", nullptr},
        {"5 maxlength", nullptr, "[ObjectStack.cpp:62] Expected ps_dictionary at maxlength\n"},
        {"3 string length", "3", nullptr},
        {"/x string", nullptr, "[ObjectStack.cpp:62] Expected ps_integer at length of string\n"},
        {"-1 string", nullptr, "[CompositeOperators.cpp:180] Negative string length\n"},
        // Conversions.
        {"(abc) cvn", "abc", nullptr},
        {"(abc) cvn xcheck (abc) cvx cvn xcheck", "false true", nullptr},
        {"5 cvn", nullptr, "[ObjectStack.cpp:62] Expected ps_string at cvn\n"},
        {"42 10 string cvs", "(42)", nullptr},
        {"42 10 string dup 3 1 roll cvs pop dup 0 get exch 1 get", "52 50", nullptr},
        {"2.5 (        ) cvs", "(2.500000)", nullptr},
        {"2.5 (       ) cvs", nullptr, "[StringObject.cpp:54] String index out of range\n"},
        {"/name 4 string cvs [1] 20 string cvs", "(name) (--nostringval--)", nullptr},
        {"1 2 cvs", nullptr, "[ObjectStack.cpp:62] Expected ps_string at popStringObject\n"},
        {"3.7 cvi -3.7 cvi 5 cvi (12) cvi (1.5) cvi (8#17) cvi", "3 -3 5 12 1 15", nullptr},
        {"1e300 cvi", "2147483647", nullptr},
        {"(x) cvi", nullptr, "[ConvertOperators.cpp:41] Unable to convert in cvi\n"},
        {"/x cvi", nullptr, "[ConvertOperators.cpp:34] Unsupported conversion type for cvi\n"},
        {"(1.5) cvr (12) cvr 3 cvr 2.5 cvr", "1.500000 12.000000 3.000000 2.500000", nullptr},
        {"(x) cvr", nullptr, "[ConvertOperators.cpp:90] Unable to convert in cvr\n"},
        {"[1] cvr", nullptr, "[ConvertOperators.cpp:83] Unsupported conversion type for cvr\n"},
        {"/abc type 1 type 1.0 type (a) type [1] type userdict type true type null type mark type",
         "nametype integertype realtype stringtype arraytype dicttype booleantype nulltype marktype", nullptr},
        {"/abc type xcheck", "true", nullptr},
        {"currentfile type", "filetype", nullptr},
        // Dictionaries and the dictionary stack.
        {"5 /a known", nullptr, "[ObjectStack.cpp:62] Expected ps_dictionary at known\n"},
        {"5 dict dup /a 1 put dup /a known exch /b known", "true false", nullptr},
        {"/k (v) def (k) load", "(v)", nullptr},
        {"(k) 7 def /k load", "7", nullptr},
        {"5 /n exch def n", "5", nullptr},
        {"/nothing load", nullptr, "[WhereOperator.cpp:51] Undefined name passed to load operator\n"},
        {"/add where exch /add known", "true true", nullptr},
        {"/nothing where", "false", nullptr},
        {"/x 1 def 5 dict begin /x 2 def x end x", "2 1", nullptr},
        {"/x 1 def 5 dict begin /x 2 store end x", "2", nullptr},
        {"5 dict begin /y 2 store end /y where", "false", nullptr},
        {"5 begin", nullptr, "[BeginOperator.cpp:23] expecting dictionary on op stack\n"},
        {"/x 1 def userdict /x undef /x where", "false", nullptr},
        {"/x 1 def 5 /x undef x", "1", nullptr},
        {"userdict /absent undef", "", nullptr},
        {"currentdict userdict eq", "true", nullptr},
        {"end end end 5", "5", nullptr},
        {"1 dict begin 1 dict begin cleardictstack currentdict userdict eq", "true", nullptr},
        // end pops whatever is on top, even the standard dictionaries.
        {"end currentdict globaldict eq", "true", nullptr},
        {"currentglobal true setglobal currentglobal false setglobal currentglobal", "false true false", nullptr},
        {"5 setglobal", nullptr, "[ObjectStack.cpp:62] Expected ps_boolean at setglobal\n"},
    };
    // The bracketed file and line of an error are compared as text. For cvi and cvr they are
    // literals handed to Ex, so changing one there breaks its row here. Two cvs rows sit on the
    // limit: 2.5 becomes the eight characters 2.500000, so eight spaces are enough and seven are
    // not.
    pstest::checkCases(cases);
}

TEST(CompositeOperators, ValuesTakenOutAreTheStoredObjects) {
    Interpreter in;
    // The string is fetched from one array by get, and 88 (X) goes to index 0; a second array is
    // spread by aload, the array it leaves on top is popped, and 89 (Y) goes to index 1. Both
    // writes reach the string that s names, so (abc) ends as (XYc).
    feed(in, std::string("/s (abc) def [s] 0 get 0 88 put [s] aload pop 1 89 put s "));
    EXPECT_EQ("(XYc)", pstest::stackText(in));
    // A string copy and the original share one body.
    Interpreter in2;
    // put takes one of the three references, so two are left, and both show 66 (B) at index 1.
    feed(in2, std::string("(abc) dup dup 1 66 put "));
    EXPECT_EQ("(aBc) (aBc)", pstest::stackText(in2));
}

TEST(CompositeOperators, NewCompositesGoIntoTheCurrentSpace) {
    Interpreter in;
    // The first array, the string and the dictionary are made while the flag is true, the last
    // array after it is false again. setglobal takes its boolean off the stack, so four objects
    // are left, with at(0) the first one made.
    feed(in, std::string("true setglobal 2 array (s) 3 dict false setglobal 1 array "));
    ASSERT_EQ(4, in.operandStack.length());
    EXPECT_EQ(in.spaces.global, static_cast<CompositeObject*>(in.operandStack.at(0))->space);
    EXPECT_EQ(in.spaces.global, static_cast<CompositeObject*>(in.operandStack.at(1))->space);
    EXPECT_EQ(in.spaces.global, static_cast<CompositeObject*>(in.operandStack.at(2))->space);
    EXPECT_EQ(in.spaces.local, static_cast<CompositeObject*>(in.operandStack.at(3))->space);
    // Each object is counted once, for its stack slot; belonging to a space adds no reference.
    for (PostscriptObject* o : in.operandStack.elements()) EXPECT_EQ(1, o->refCount);
}

TEST(CompositeOperators, MemoryBudgetStopsRunawayAllocation) {
    const std::string kLimit = "[CompositeOperators.cpp:12] Memory limit exceeded\n";
    Interpreter in;
    // At 64 bytes an element this array would be charged 137438953408 bytes, which is past 32
    // bits, so the product has to be worked out in int64_t.
    EXPECT_EQ(kLimit, pstest::runProgram(in, "2147483647 array"));
    EXPECT_EQ(kLimit, pstest::runProgram(in, "2147483647 string"));
    // packedarray takes its elements from the stack, so a huge count runs out of operands first
    // and the error is the missing item, not the memory limit.
    EXPECT_EQ("[ObjectStack.cpp:48] pop - expected item on stack\n", pstest::runProgram(in, "1 2147483647 packedarray"));
    // Until memory is reclaimed the budget is spent across runs;
    // reclamation gives back what an unreachable body took.
    Interpreter small;
    small.memoryBudget = 1000;
    auto runUnreclaimed = [&small](const char* program) {
        try {
            small.run(std::string(program) + "\n");
        } catch (const Ex& e) {
            return std::string(e.message());
        }
        return std::string();
    };
    EXPECT_EQ("", runUnreclaimed("600 string pop"));
    // Popping the first string did not return its 600 bytes: 400 of the 1000 are left, too few for
    // a second. The refused request takes nothing, so 400 remain.
    EXPECT_EQ(kLimit, runUnreclaimed("600 string pop"));
    EXPECT_EQ(400u, small.memoryBudget);
    // The popped string is unreachable, so at least its 600 bytes come back and the same program
    // fits again.
    EXPECT_LE(600u, small.reclaimMemory());
    EXPECT_EQ(1000u, small.memoryBudget);
    EXPECT_EQ("", runUnreclaimed("600 string pop"));
    // Growing a string by putinterval is charged too.
    Interpreter grow;
    grow.memoryBudget = 100000;
    // Each round appends the string to itself: three dups give four references, length turns the
    // top one into the index, exch puts the source back on top, and putinterval writes at the end,
    // leaving one reference for the next round. Thirty doublings of 4 bytes would make 4294967296,
    // far past the budget of 100000.
    EXPECT_EQ(kLimit, pstest::runProgram(grow, "(abcd) 30 { dup dup dup length exch putinterval } repeat"));
    // So are copies out of array intervals and conversions, and output (a
    // string's interval shares its body and costs nothing).
    const char* const copies[] = {
        "[1 2 3] { dup 0 3 getinterval pop } loop",
        "(abcdefgh) 8 string { 2 copy cvs pop } loop",
        "(abcdefgh) { stack } loop",
        "{ (abcdefgh) = } loop",
    };
    // None of these loops has an exit, so a charge has to stop them. cvs, for one, charges the 8
    // bytes of its text each round, which uses up 100000 in at most 12500 rounds.
    for (const char* program : copies) {
        Interpreter spend;
        spend.memoryBudget = 100000;
        // Reclamation inside the run would give the dropped copies back.
        spend.reclaimAfterBodies = 0;
        EXPECT_EQ(kLimit, pstest::runProgram(spend, program)) << program;
    }
}

// The same object twice on the operand stack and nowhere else (the array
// that held it got a new element): operators that pop both delete it once.
TEST(CompositeOperators, OneObjectPoppedTwiceIsDeletedOnce) {
    // With A for the array and s for its string, the stack goes from A to s A after the first
    // aload, pop and exch, and to s s A after the second. The final put replaces element 0 with 1
    // and takes A off, so the two stack slots hold the only references to s.
    const std::string twice = "[ (s) ] dup aload pop exch dup aload pop exch 0 1 put ";
    // Each row repeats that program and adds one operator that pops both slots: by failing on
    // their type, by using them up, by moving them into a new array, or by running out of items
    // part way. An empty stack text beside an error means that nothing is left on the stack after
    // the failure.
    const Case cases[] = {
        {"[ (s) ] dup aload pop exch dup aload pop exch 0 1 put add", "",
         "[MathOperators.cpp:37] Unsupported number type in calc\n"},
        {"[ (s) ] dup aload pop exch dup aload pop exch 0 1 put renamefile", "", nullptr},
        {"[ (s) ] dup aload pop exch dup aload pop exch 0 1 put 2 packedarray", "[(s) (s) ]", nullptr},
        {"[ (s) ] dup aload pop exch dup aload pop exch 0 1 put 3 packedarray", "",
         "[ObjectStack.cpp:48] pop - expected item on stack\n"},
        {"[ (s) ] dup aload pop exch dup aload pop exch 0 1 put ]", "",
         "[ObjectStack.cpp:48] pop - expected item on stack\n"},
    };
    pstest::checkCases(cases);
    Interpreter in;
    EXPECT_EQ("", pstest::runProgram(in, twice));
    ASSERT_EQ(2, in.operandStack.length());
    EXPECT_EQ(in.operandStack.at(0), in.operandStack.at(1));
    // One count for each stack slot; the array gave up its own when put replaced the element.
    EXPECT_EQ(2, in.operandStack.at(0)->refCount);
}

// With the dictionary stack emptied by end, no name is found any more; the
// operators themselves still fail cleanly.
TEST(CompositeOperators, EmptyDictionaryStack) {
    Interpreter in;
    // A new interpreter starts with three dictionaries on the stack, and end takes off one at a
    // time.
    feed(in, std::string("end end end "));
    EXPECT_EQ(0, in.dictionaries->dictionaryStack.length());
    EXPECT_EQ("[NameObject.cpp:25] NOTHING TO EXECUTE for currentdict\n", pstest::runProgram(in, "currentdict"));
    // The name currentdict already fails at lookup, so the operator's own handling of an empty
    // stack can only be reached by calling execute on it.
    CurrentdictOperator currentdict;
    EXPECT_THROW(currentdict.execute(in), Ex);
    CleardictstackOperator cleardictstack;
    // This must not throw on an empty stack; that end still throws afterwards shows no dictionary
    // was put back.
    cleardictstack.execute(in);
    EndOperator end;
    EXPECT_THROW(end.execute(in), Ex);
    in.operandStack.push(new NameObject("x"));
    in.operandStack.push(new IntegerObject(1));
    // There is no dictionary to define into, yet def must return without throwing and take both
    // the key and the value off the stack.
    DefOperator def;
    def.execute(in);
    EXPECT_EQ(0, in.operandStack.length());
}
