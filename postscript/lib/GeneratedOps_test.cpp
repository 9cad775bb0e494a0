/*
 * Checks the generated operators against hand-kept lists: their signatures, what running them does
 * to the stack, and which systemdict entries they still occupy. The lists split the generated
 * names into never replaced, hand-written, graphics and plain values, and the registration test
 * proves that this split is complete and free of overlaps. The signature rows also drive the first
 * test, which builds a program and its expected stack text from the kinds in each row. Moving an
 * operator from one group to another therefore means changing the lists and the literal counts
 * together.
 */
#include "GeneratedOps.h"

#include "ImplementedGenOps.h"
#include "OperatorTestSupport.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <typeinfo>
#include <vector>

using pstest::Case;

namespace {

// Splits on whitespace, so an empty kinds text gives no words and a row without operands adds
// nothing to its program.
std::vector<std::string> words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The generated operators of the table the classes are made from, in
// registration order: the first field of every line, comments dropped.
std::vector<std::string> tableNames() {
    std::vector<std::string> names;
    FILE* f = std::fopen(QM_POSTSCRIPT_GENOPS_TABLE, "r");
    // A table that can't be opened gives an empty list, which the caller's check for 316 names
    // reports together with the path.
    if (!f) return names;
    char line[512];
    // A line has to fit in 511 characters with its line feed; the rest of a longer one would be
    // read as a line of its own and could add a false name.
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        // Without a '#', find returns npos and substr keeps the whole line. The same holds for '|'
        // below. A line such as "abc | x # note" gives "abc", while blank and comment-only lines
        // give no word and are skipped.
        text = text.substr(0, text.find('#'));
        std::istringstream fields(text.substr(0, text.find('|')));
        std::string name;
        if (fields >> name) names.push_back(name);
    }
    std::fclose(f);
    return names;
}

// The operators that are never replaced, grouped by signature: operand kinds
// deepest first, result kinds in push order.
struct SignatureRow {
    // Kinds separated by spaces, compared as exact text with the signature table, so spacing and
    // order count. Empty means none.
    const char* operands;
    const char* results;
    const char* names;
};
// A name may stand in one row only: the first test counts names row by row and expects 151, and
// the registration test adds the size of their set to the other groups. A new or moved name
// changes both totals.
const SignatureRow kNeverReplaced[] = {
    {"", "", "quit start executeonly noaccess flush pstack executive prompt clipsave cliprestore grestoreall initgraphics currentcolor currentscreen currentcolorscreen initmatrix flattenpath reversepath strokepath ucache erasepage copypage nulldevice undefinefont makefont rootfont selectfont xshow xyshow yshow glyphshow"},
    {"integer", "", "srand setobjectformat execuserobject undefineuserobject vmreclaim setvmthreshold setcachelimit"},
    {"any", "", "closefile flushfile resetfile setgstate setcolor setsmoothness ustrokepath uappend ustroke ufill ueofill execform"},
    {"string", "", "run deletefile"},
    {"boolean", "", "echo"},
    {"array", "", "setblackgeneration setundercolorremoval"},
    {"dictionary", "", "setcolorrendering shfill setpagedevice setsystemparams setuserparams"},
    {"any integer", "", "write"},
    {"any string", "", "writehexstring writestring printobject"},
    {"string string", "", "renamefile"},
    {"any any", "", "setfileposition undefineresource setcharwidth"},
    {"integer any", "", "defineuserobject"},
    {"string boolean", "", "charpath"},
    {"array string", "", "cshow kshow"},
    {"string dictionary", "", "setdevparams"},
    {"mark any", "", "setucacheparams"},
    {"string array any", "", "filenameforall"},
    {"any any string", "", "writeobject ashow"},
    {"string array any any", "", "resourceforall"},
    {"any any any any", "", "setbbox pathforall rectstroke rectfill"},
    {"any any string string", "", "widthshow"},
    {"mark integer integer integer", "", "setcacheparams"},
    {"any any string any any string", "", "awidthshow"},
    {"any any any any any any", "", "setcachedevice"},
    {"", "integer", "rand rrand countexecstack currentobjectformat realtime usertime revision serialnumber currentlinecap currentlinejoin"},
    {"", "integer", "countdictstack"},
    {"", "boolean", "btrue bfalse rcheck wcheck"},
    {"", "array", "UserObjects currentcolorspace currentblackgeneration currentundercolorremoval StandardEncoding ISOLatinEncoding"},
    {"", "string", "product"},
    {"", "real", "gstate currentmiterlimit currentsmoothness"},
    {"", "dictionary", "currentcolorrendering currentpagedevice currentsystemparams currentuserparams"},
    {"", "array real", "currentdash"},
    {"", "real real real real", "pathbbox"},
    {"", "mark integer integer integer", "currentcacheparams"},
    {"", "mark real real real real real", "ucachestatus"},
    {"", "real real real real real real real", "cachestatus"},
    {"any", "real", "truncate ln log cvlit fileposition currentgstate"},
    {"array", "array", "dictstack execstack"},
    {"any", "integer", "bytesavailable"},
    {"any", "boolean", "status gcheck"},
    {"boolean", "real", "upath"},
    {"any", "array", "findencoding"},
    {"string", "dictionary", "currentdevparams"},
    {"any", "name boolean", "findcolorrendering"},
    {"string", "real real boolean", "token"},
    {"any any", "real", "exp findresource"},
    {"integer integer", "integer", "bitshift"},
    {"string any", "real", "file"},
    {"boolean any", "boolean", "startjob"},
    {"array array", "array", "invertmatrix"},
    {"any any", "boolean", "infill ineofill instroke"},
    {"string string", "real real real boolean", "search"},
    {"any any string", "string", "cvrs"},
    {"any any any", "real", "defineresource"},
    {"any any any", "boolean", "inufill inueofill inustroke"},
};

// The hand-written operators in registration order.
const char* const kHandWritten =
    "{ } [ ] mark cleartomark counttomark where known ifelse if true false null not and or xor pop ge gt eq "
    "ne lt le dup put get store dict undef currentdict begin def for forall loop repeat exit end sub add mul "
    "div idiv cos sin atan sqrt neg abs mod bind matrix identmatrix concatmatrix clear count cleardictstack "
    "exch roll index load currentfile read readline readhexstring currentglobal setglobal filter string "
    "readstring stopped stop exec cvx xcheck array packedarray setpacking currentpacking floor ceiling round "
    "copy readonly aload astore type cvr cvi cvn cvs length maxlength putinterval getinterval stack = == "
    "vmstatus statusdict definefont resourcestatus anchorsearch";

// The names the converter's graphics operators take over later; until then
// the generated classes serve them.
const char* const kGraphicsNames =
    "print save restore gsave grestore setlinewidth currentlinewidth setlinecap setlinejoin setmiterlimit "
    "setstrokeadjust currentstrokeadjust setdash setcolorspace setgray currentgray sethsbcolor "
    "currenthsbcolor setrgbcolor setcmykcolor currentcmykcolor sethalftone currenthalftone setscreen "
    "setcolorscreen settransfer currenttransfer setcolortransfer currentcolortransfer setflat currentflat "
    "setoverprint currentoverprint defaultmatrix currentmatrix setmatrix translate scale rotate concat "
    "transform dtransform itransform idtransform newpath currentpoint moveto rmoveto lineto rlineto arc arcn "
    "arct arcto curveto rcurveto closepath clippath initclip clip eoclip rectclip stroke fill eofill image "
    "colorimage imagemask makepattern setpattern showpage findfont scalefont setfont currentfont show "
    "stringwidth FontDirectory GlobalFontDirectory";

// These names are in the generated table too, but their systemdict entries are neither generated
// classes nor checked as named operators below.
const char* const kPlainValues = "errordict userdict globaldict languagelevel version";

bool isGeneratedClass(const PostscriptObject* object) {
    // typeid on the dereferenced pointer gives the dynamic class. The text of name() depends on
    // the compiler and may be mangled, hence the search for a part of it instead of a comparison.
    // Null counts as not generated, so a failed lookup can be passed in directly.
    return object && std::strstr(typeid(*object).name(), "GeneratedOp") != nullptr;
}

// Program text for an operand of a kind, and the == text of a placeholder.
std::string operandText(const std::string& kind) {
    // Integer, boolean, string and array operands differ from the placeholders of the same kind (1
    // against 0, false against true), so an operand left on the stack can't pass for a result. An
    // unlisted kind makes at() throw instead of quietly shortening the program.
    static const std::map<std::string, std::string> texts = {
        {"integer", "1"}, {"boolean", "false"}, {"string", "(s)"}, {"array", "[9]"},
        {"dictionary", "1 dict"}, {"mark", "mark"}, {"any", "7"}};
    return texts.at(kind);
}

std::string placeholderText(const std::string& kind) {
    // These texts mirror the values that executeGenerated pushes before the call, as the stack
    // printer shows them. Changing a placeholder there means changing its text here.
    static const std::map<std::string, std::string> texts = {
        {"integer", "0"}, {"real", "0.000000"}, {"boolean", "true"}, {"name", ""}, {"string", "()"},
        {"array", "[]"}, {"dictionary", "-dict-"}, {"mark", "-mark-"}, {"null", "null"}};
    return texts.at(kind);
}

// A wrong operand for a typed kind, and the pop that names it.
std::pair<std::string, std::string> wrongOperand(const std::string& kind) {
    // The message names the pop that failed, not the operator, so one text per kind serves every
    // row that ends in that kind.
    if (kind == "integer") return {"(x)", "Expected ps_integer at popIntegerObject"};
    if (kind == "boolean") return {"1", "Expected ps_boolean at popBooleanObject"};
    if (kind == "string") return {"1", "Expected ps_string at popStringObject"};
    if (kind == "array") return {"1", "Expected ps_array at popArrayObject"};
    if (kind == "dictionary") return {"1", "Expected ps_dictionary at popDictionaryObject"};
    if (kind == "mark") return {"1", "Expected ps_mark at popMarkObject"};
    // An operand of kind any accepts every object, so there is no wrong one; the empty pair tells
    // the caller to skip the check.
    return {"", ""};
}

}  // namespace

// The signature table the classes are generated from agrees with the
// operators that are never replaced, row by row, and each of those classes
// behaves as its row says.
TEST(GeneratedOps, NeverReplacedOperatorsMatchTheirTable) {
    std::map<std::string, const GeneratedSignature*> signatures;
    // The map holds pointers into the static table, so they stay valid for the whole test.
    for (size_t i = 0; i < kGeneratedSignatureCount; ++i) signatures[kGeneratedSignatures[i].name] = &kGeneratedSignatures[i];
    size_t rows = 0;
    for (const SignatureRow& row : kNeverReplaced) {
        for (const std::string& name : words(row.names)) {
            SCOPED_TRACE(name);
            ++rows;
            // This must stop the test on an unknown name: the lookups below use operator[], which
            // would insert a null pointer and then dereference it.
            ASSERT_EQ(1u, signatures.count(name));
            EXPECT_EQ(row.operands, std::string(signatures[name]->operands));
            EXPECT_EQ(row.results, std::string(signatures[name]->results));

            // Run the systemdict entry over operands of the row's kinds.
            std::string program = "(below) ";
            // The row lists the deepest operand first, so writing the texts in order leaves the
            // last one on top, where the first pop takes it. The string under them shows that
            // nothing more than the operands is consumed.
            for (const std::string& kind : words(row.operands)) program += operandText(kind) + " ";
            // Fetching the entry from systemdict runs that very object, whatever a dictionary
            // higher on the stack may hold under the same name.
            program += "systemdict /" + name + " get exec";
            std::string expected = "(below)";
            for (const std::string& kind : words(row.results)) expected += " " + placeholderText(kind);
            // These two operations fill in their result, so the placeholder text doesn't apply:
            // three dictionaries are on the stack of a new interpreter, and the product string is
            // fixed.
            if (name == "countdictstack") expected = "(below) 3";
            if (name == "product") expected = "(below) (quiremill ps interpreter)";
            Interpreter in;
            EXPECT_EQ("", pstest::runProgram(in, program));
            EXPECT_EQ(expected, pstest::stackText(in));
            PostscriptObject* op = in.dictionaries->systemBody->find(name);
            EXPECT_TRUE(isGeneratedClass(op));
            // After the run the stack is the sole holder of each object left. A higher count would
            // mean that a reference taken during the call was not given back.
            for (PostscriptObject* o : in.operandStack.elements()) EXPECT_EQ(1, o->refCount);

            // A wrong first-popped operand names its typed pop.
            std::vector<std::string> operands = words(row.operands);
            // Only the last kind is tested, since it is popped first and fails before anything
            // below it is touched.
            if (!operands.empty()) {
                auto wrong = wrongOperand(operands.back());
                if (!wrong.first.empty()) {
                    std::string bad;
                    // For cvrs, with operands "any any string", this builds "7 7 1 cvrs". The
                    // string pop takes the 1 and throws, so the two sevens remain, which is the
                    // operand count less one.
                    for (size_t i = 0; i + 1 < operands.size(); ++i) bad += operandText(operands[i]) + " ";
                    bad += wrong.first + " " + name;
                    Interpreter in2;
                    EXPECT_EQ("[ObjectStack.cpp:62] " + wrong.second + "\n", pstest::runProgram(in2, bad));
                    EXPECT_EQ(static_cast<int32_t>(operands.size() - 1), in2.operandStack.length());
                }
            }
        }
    }
    // Guards against names dropped from the rows, which the loop alone would not notice.
    EXPECT_EQ(151u, rows);
}

// 316 generated registrations, then 105 hand-written ones, of which 81 take a
// generated name; the plain values take 5 more; the 79 graphics names stay
// generated until the converter registers its operators.
TEST(GeneratedOps, RegistrationNamesAndCounts) {
    Interpreter in;
    const std::vector<std::string> registration = tableNames();
    ASSERT_EQ(316u, registration.size()) << QM_POSTSCRIPT_GENOPS_TABLE;
    // Three sources have to agree in content and order: the table text, the names the interpreter
    // recorded while registering, and the compiled signatures. The size checks come first, so that
    // indexing registration in the loop stays within its bounds.
    EXPECT_EQ(registration, in.dictionaries->generatedNames);
    ASSERT_EQ(316u, kGeneratedSignatureCount);
    for (size_t i = 0; i < kGeneratedSignatureCount; ++i) EXPECT_EQ(registration[i], kGeneratedSignatures[i].name);

    const std::set<std::string> generated(registration.begin(), registration.end());
    const std::vector<std::string> hand = words(kHandWritten);
    ASSERT_EQ(105u, hand.size());
    std::vector<std::string> namesakes, withoutNamesake;
    // Sorts the hand-written names by whether a generated operator has the same name. Both lists
    // keep registration order, which the comparisons below rely on: 81 with a namesake and 24
    // without make up the 105.
    for (const std::string& name : hand) (generated.count(name) ? namesakes : withoutNamesake).push_back(name);
    EXPECT_EQ(81u, namesakes.size());
    EXPECT_EQ(words("{ } [ ] mark cleartomark counttomark where ifelse if true false pop dup put for clear count "
                    "exch roll index copy = =="),
              withoutNamesake);
    // The replace rule recorded exactly the hand-written namesakes, in order.
    EXPECT_EQ(namesakes, in.dictionaries->replacedNames);

    // A set, because the loop over systemdict below looks up each entry in it.
    std::set<std::string> neverReplaced;
    for (const SignatureRow& row : kNeverReplaced)
        for (const std::string& name : words(row.names)) neverReplaced.insert(name);
    const std::vector<std::string> graphics = words(kGraphicsNames);
    EXPECT_EQ(79u, graphics.size());
    const std::vector<std::string> plain = words(kPlainValues);

    // Every generated name falls in exactly one of the four groups.
    std::set<std::string> groups;
    for (const std::string& n : namesakes) groups.insert(n);
    for (const std::string& n : plain) groups.insert(n);
    for (const std::string& n : graphics) groups.insert(n);
    for (const std::string& n : neverReplaced) groups.insert(n);
    // Equality shows that no generated name is left out and that no list holds a name unknown to
    // the table. It can't show overlaps, because the set merges them.
    EXPECT_EQ(generated, groups);
    // The sum does show overlaps: 81 + 5 + 79 + 151 is 316, and a name listed in two groups would
    // push it above the size of the union.
    EXPECT_EQ(316u, namesakes.size() + plain.size() + graphics.size() + neverReplaced.size());

    size_t generatedEntries = 0;
    for (auto& entry : in.dictionaries->systemBody->all()) {
        const bool isGenerated = isGeneratedClass(entry.second);
        if (isGenerated) ++generatedEntries;
        // Tested in both directions: an entry of these two groups must still be a generated class,
        // and every other entry must not be, including those that never had a generated namesake.
        const bool shouldBe = neverReplaced.count(entry.first) || std::count(graphics.begin(), graphics.end(), entry.first);
        EXPECT_EQ(shouldBe, isGenerated) << entry.first;
    }
    // The loop sees only entries that exist, so the total of 230 is what catches one missing from
    // systemdict.
    EXPECT_EQ(151u + 79u, generatedEntries);
    for (const std::string& name : hand) {
        PostscriptObject* op = in.dictionaries->systemBody->find(name);
        // Stops at a missing entry, because the text and reference count are read through the
        // pointer below.
        ASSERT_NE(nullptr, op) << name;
        EXPECT_FALSE(isGeneratedClass(op)) << name;
        EXPECT_EQ(name, static_cast<NameObject*>(op)->text);
        // The dictionary is the only holder of a registered operator in a new interpreter.
        EXPECT_EQ(1, op->refCount) << name;
    }
    // Plain values are checked by what they leave on the stack: an integer and a string. The
    // lambda gives the check an interpreter of its own.
    EXPECT_EQ("2 (49)", [] {
        Interpreter i;
        feed(i, std::string("languagelevel version "));
        return pstest::stackText(i);
    }());
}

TEST(GeneratedOps, CaseTable) {
    // Each row holds a program, the stack text and the error. Failing rows show how far the pops
    // got: "1 2 3 4 setcacheparams" takes three integers and then fails on the 1 where a mark is
    // due, so nothing is left, while "0 0 65 (a) widthshow" takes the string, fails on 65 and
    // leaves the two zeros. Others pin the fixed operand count, as with setcolor, which takes one
    // operand and leaves "1 2". The pathbbox row shows that a program's own definition is found
    // before the systemdict entry.
    const Case cases[] = {
        {"countdictstack", "3", nullptr},
        {"userdict begin countdictstack", "4", nullptr},
        {"product type", "stringtype", nullptr},
        {"5 1.5 srand", "5", "[ObjectStack.cpp:62] Expected ps_integer at popIntegerObject\n"},
        {"mark 1 2 3 setcacheparams", "", nullptr},
        {"1 2 3 4 setcacheparams", "", "[ObjectStack.cpp:62] Expected ps_mark at popMarkObject\n"},
        {"5 bfalse btrue", "5 true true", nullptr},
        {"5 rcheck wcheck", "5 true true", nullptr},
        {"5 cvlit 2.0 truncate 3 4 exp", "0.000000 0.000000 0.000000", nullptr},
        {"9 1 2 3 4 rectfill", "9", nullptr},
        {"1 dict matrix makefont", "-dict- [1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 ]", nullptr},
        {"0 0 65 (a) widthshow", "0 0", "[ObjectStack.cpp:62] Expected ps_string at popStringObject\n"},
        {"(abc) (b) search", "0.000000 0.000000 0.000000 true", nullptr},
        {"currentdash", "[] 0.000000", nullptr},
        {"pathbbox", "0.000000 0.000000 0.000000 0.000000", nullptr},
        {"currentcacheparams", "-mark- 0 0 0", nullptr},
        {"1 2 3 setcolor", "1 2", nullptr},
        {"currentcolor", "", nullptr},
        {"(12 abc) token", "0.000000 0.000000 true", nullptr},
        {"/p (abc) kshow", nullptr, "[ObjectStack.cpp:62] Expected ps_array at popArrayObject\n"},
        {"1 2 3 4 5 6 awidthshow", nullptr, "[ObjectStack.cpp:62] Expected ps_string at popStringObject\n"},
        {"quit 5", "5", nullptr},
        {"/pathbbox { 0 0 612 792 } def pathbbox", "0 0 612 792", nullptr},
        {"findcolorrendering", nullptr, "[ObjectStack.cpp:48] pop - expected item on stack\n"},
    };
    pstest::checkCases(cases);

    // The generated pstack has no operands, no results and an empty body, so it neither prints nor
    // disturbs the stack.
    Interpreter in;
    feed(in, std::string("1 2 pstack "));
    EXPECT_EQ("", in.outputText());
    EXPECT_EQ("1 2", pstest::stackText(in));

    // After the built-in texts, the name finds userdict's encoding; the
    // systemdict entry, executed, still pushes an empty array.
    Interpreter procsets;
    procsets.runProcsets();
    // The first two uses go by name and reach the filled encoding, with 256 entries and A at 65.
    // The closing countdictstack shows that running the built-in texts leaves the dictionary stack
    // at its starting depth of 3.
    feed(procsets, std::string("StandardEncoding length StandardEncoding 65 get systemdict /StandardEncoding get exec "
                             "countdictstack "));
    EXPECT_EQ("256 A [] 3", pstest::stackText(procsets));
}

// Calls the operations directly, without executeGenerated, so the results come from the test and
// can start with values other than the placeholders.
TEST(GeneratedOps, ImplementedOperationsWorkOnTheirResults) {
    Interpreter in;
    ImplementedGenOps ops(&in);
    IntegerObject depth(0);
    ops.countdictstack(&depth);
    EXPECT_EQ(3, depth.value);
    // The starting "x" shows that product appends to the string it is given. The operator gives
    // the plain banner only because its placeholder string is empty.
    StringObject* banner = in.newString("x");
    ops.product(banner);
    EXPECT_EQ("xquiremill ps interpreter", banner->text());
    // This string was never pushed on a stack, so no release frees it and the test has to delete
    // it.
    delete banner;
    // Every other operation is the interface's empty body.
    GeneratedOps& base = ops;
    // The value 1.5 survives the call, which shows that an empty body leaves its argument alone.
    // This is why currentmiterlimit gives a program the placeholder 0.000000.
    RealObject r(1.5);
    base.currentmiterlimit(&r);
    EXPECT_EQ(1.5, r.value);
}
