/*
 * Checks which operation a keyword reaches and what stays on the parser's stack, running short
 * content strings through InStream and TokParser. Recorder notes a slot number for the operations
 * called; record parses a string with it, returns those calls and can hand over the leftover
 * tokens. Other tests derive small classes to change the flags or the filter, or query the tables
 * directly. Broken input is checked by the exception it raises, in places with its line and the
 * debug output.
 */
#include "DebugOutput.h"
#include "OpCodes.h"

#include "Ex.h"
#include "Filters.h"
#include "InStream.h"
#include "TokParser.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace qm::pdf;

namespace {

// Records which slot each keyword reached, and how many operands waited.
class Recorder : public OpCodes {
public:
    // The keyword's text and its slot, in the order of the calls.
    std::vector<std::pair<std::string, int>> calls;

    int note(int slot) {
        calls.emplace_back(current->toString(), slot);
        return 1;
    }
// Defines an override that notes its slot and returns 1, as the base no-ops do.
#define SLOT(n, name) \
    int name() override { return note(n); }
    // Slots 2, 8, 9, 22 and 28 are not in this list: their overrides are written out below because
    // they must also run the base version.
    SLOT(3, opBeginText)
    SLOT(4, opEndText)
    SLOT(5, opShowText)
    SLOT(6, opShowSpacedText)
    SLOT(7, opShowTextArray)
    SLOT(10, opMoveText)
    SLOT(11, opConcatMatrix)
    SLOT(12, opTextMatrix)
    SLOT(13, opMoveTextLeading)
    SLOT(14, opRestoreState)
    SLOT(15, opSaveState)
    SLOT(16, opCurveTo)
    SLOT(17, opCurveToV)
    SLOT(18, opCurveToY)
    SLOT(19, opUnused)
    SLOT(20, opFillRgb)
    SLOT(21, opStrokeRgb)
    SLOT(23, opBeginInlineImageData)
    SLOT(24, opEndInlineImage)
    SLOT(25, opFillGray)
    SLOT(26, opStrokeGray)
    SLOT(27, opRectangle)
    SLOT(29, opStroke)
    SLOT(30, opFillStroke)
    SLOT(31, opClip)
    SLOT(32, opMoveTo)
    SLOT(33, opLineTo)
    SLOT(34, opClosePath)
    SLOT(35, opEndObject)
    SLOT(36, opEndBfChar)
    SLOT(37, opEndBfRange)
    SLOT(38, opXObject)
    SLOT(39, opSetColorN)
    SLOT(40, opColorSpace)
    SLOT(41, opGraphicsState)
    SLOT(42, opNextLine)
    SLOT(43, opTextState)
    SLOT(44, opEndPath)
    SLOT(45, opLineWidth)
    SLOT(46, opLineCap)
    SLOT(47, opLineJoin)
    SLOT(48, opMiterLimit)
    SLOT(49, opDash)
    SLOT(50, opFillCmyk)
    SLOT(51, opStrokeCmyk)
#undef SLOT
    int opFill() override {
        note(28);
        return OpCodes::opFill();
    }
    int opReference() override {
        // Noted first, because the base version deletes the R token and puts the reference in
        // current.
        note(2);
        return OpCodes::opReference();
    }
    int opEndDictionary() override {
        note(8);
        return OpCodes::opEndDictionary();
    }
    int opEndArray() override {
        note(9);
        return OpCodes::opEndArray();
    }
    int opBeginInlineImage() override {
        // Noted first, while the text is still "BI"; the base version stretches it to the closing
        // EI.
        note(22);
        return OpCodes::opBeginInlineImage();
    }
};

std::vector<std::pair<std::string, int>> record(const std::string& content, TokStack* left = nullptr) {
    // The size is passed along, so the content may hold zero bytes.
    InStream in(content.data(), static_cast<int>(content.size()));
    Recorder rec;
    TokParser parser(&rec, &in, nullptr);
    parser.parseUntil(true, nullptr);
    if (left) {
        // Popping takes the top token first and each goes in at the front, so the original order
        // is kept.
        while (Tok* t = parser.stack->pop()) {
            t->makeOwned();  // the content goes with this call
            left->insertFront(t);
        }
    }
    return rec.calls;
}

}  // namespace

TEST(OpCodes, EveryKeywordReachesItsSlot) {
    // Follows the order of the keywords in content-ops.txt, so the two must change together. The
    // "]" entries close the arrays that TJ and d take as operands.
    std::vector<std::pair<std::string, int>> expected = {
        {"q", 15},   {"cm", 11},  {"BT", 3},   {"Tf", 43},  {"TL", 43},  {"Tc", 43},  {"Tr", 43},  {"Ts", 43},
        {"Tw", 43},  {"Tz", 43},  {"Td", 10},  {"TD", 13},  {"Tm", 12},  {"T*", 42},  {"Tj", 5},   {"'", 5},
        {"\"", 6},   {"]", 9},    {"TJ", 7},   {"ET", 4},   {"rg", 20},  {"RG", 21},  {"g", 25},   {"G", 26},
        {"k", 50},   {"K", 51},   {"w", 45},   {"J", 46},   {"j", 47},   {"M", 48},   {"]", 9},    {"d", 49},
        {"gs", 41},  {"cs", 40},  {"scn", 39}, {"m", 32},   {"l", 33},   {"c", 16},   {"v", 17},   {"y", 18},
        {"h", 34},   {"re", 27},  {"f", 28},   {"F", 28},   {"f*", 28},  {"S", 29},   {"s", 29},   {"B", 30},
        {"b", 30},   {"B*", 30},  {"b*", 30},  {"W", 31},   {"W*", 31},  {"n", 44},   {"Do", 38},  {"Q", 14},
        {"endbfchar", 36}, {"endbfrange", 37}, {"endobj", 35},
    };
    EXPECT_EQ(record(readTestFile("content-ops.txt")), expected);
}

TEST(OpCodes, UnboundKeywordsStayOnTheStack) {
    // Names must match in case and length: "cs" and "scn" are bound, while "CS" and "sc" are not.
    // Unbound keywords are pushed because keepKeywords is on by default.
    TokStack left;
    auto calls = record("sh ri i d0 d1 sc SC CS SCN BDC BMC EMC MP DP BX EX", &left);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(left.count, 16);
    EXPECT_TRUE(left[0]->isKeyword("sh"));
    EXPECT_TRUE(left[15]->isKeyword("EX"));
}

TEST(OpCodes, KeywordsArePushedAfterTheirOperation) {
    TokStack left;
    // The no-op operations do not consume operands, so the numbers stay below their keyword.
    record("4 M 0 0 m f", &left);
    // The fill operation pushes its own copy of the keyword, then the keyword.
    std::vector<std::string> texts;
    for (int i = 0; i < left.count; ++i) texts.push_back(left[i]->toString());
    EXPECT_EQ(texts, (std::vector<std::string>{"4", "M", "0", "0", "m", "f", "f"}));

    struct Plain : OpCodes {
        Plain() {
            // Both flags have to be off to keep "f" off the stack, as opFill pushes its copy
            // without looking at keepKeywords.
            keepKeywords = false;
            pushFillKeyword = false;
        }
    } plain;
    std::string text = "4 M f x";
    InStream in(text.data(), static_cast<int>(text.size()));
    TokParser parser(&plain, &in, nullptr);
    parser.parseUntil(true, nullptr);
    // Only the number 4 is left; M, f and the unbound x are deleted.
    EXPECT_EQ(parser.stack->count, 1);
}

TEST(OpCodes, TableLookup) {
    OpCodes ops;
    EXPECT_EQ(ops.pairRows, OpCodes::pairCount);
    // Strictly ascending order is what the binary search needs, and it rules out duplicate names
    // too.
    for (int i = 1; i < ops.pairRows; ++i) EXPECT_LT(ops.pairTable[i - 1].name, ops.pairTable[i].name);
    EXPECT_EQ(OpCodes::findOperator(ops.pairTable, 0, 28, 'B' * 256 + '*'), 0);
    EXPECT_EQ(OpCodes::findOperator(ops.pairTable, 0, 28, 'r' * 256 + 'g'), 28);
    // Misses at both ends and in the middle: insertion point 0 gives -1, 29 gives -30 and 2 gives
    // -3.
    EXPECT_EQ(OpCodes::findOperator(ops.pairTable, 0, 28, 'A' * 256 + 'A'), -1);
    EXPECT_EQ(OpCodes::findOperator(ops.pairTable, 0, 28, 'z' * 256 + 'z'), -30);
    EXPECT_EQ(OpCodes::findOperator(ops.pairTable, 0, 28, 'B' * 256 + 'J'), -3);  // between BI and BT
    EXPECT_EQ(ops.singleTable[static_cast<unsigned char>('M')], &OpCodes::opMiterLimit);
    EXPECT_EQ(ops.singleTable[static_cast<unsigned char>('j')], &OpCodes::opLineJoin);
    EXPECT_EQ(ops.singleTable[static_cast<unsigned char>('x')], nullptr);
}

TEST(OpCodes, FilterPushesUnhandled) {
    struct Filtered : OpCodes {
        int saves = 0;
        Filtered() { useFilter = true; }
        bool filter(Tok* keyword) override { return keyword->isKeyword("q"); }
        int opSaveState() override {
            ++saves;
            return 1;
        }
        int opRestoreState() override {
            // Shares the counter with opSaveState, so a "q" that slipped past the filter would
            // raise the total to 2.
            ++saves;
            return 1;
        }
    } filtered;
    std::string text = "q Q";
    InStream in(text.data(), static_cast<int>(text.size()));
    TokParser parser(&filtered, &in, nullptr);
    parser.parseUntil(true, nullptr);
    EXPECT_EQ(filtered.saves, 1);
    // Both keywords are on the stack: "q" pushed by the filter, "Q" after its operation.
    EXPECT_EQ(parser.stack->count, 2);
}

TEST(OpCodes, Reductions) {
    TokStack left;
    record("1 0 R 0 0 R [1 2 3] << /A 1 /B 2 >>", &left);
    // Each group is reduced to one token: a reference, a null, an array and a dictionary.
    ASSERT_EQ(left.count, 4);
    EXPECT_EQ(left[0]->type, T_REF);
    EXPECT_EQ(left[0]->intValue, 1);
    EXPECT_EQ(left[1]->type, T_NULL);
    Tok* array = left[2];
    ASSERT_EQ(array->type, T_ARRAY);
    EXPECT_EQ(array->valueAt(0)->intValue, 1);
    EXPECT_EQ(array->valueAt(2)->intValue, 3);
    EXPECT_EQ(array->toString(), "[1 2 3]");
    Tok* dict = left[3];
    ASSERT_EQ(dict->type, T_DICT);
    // Entries are stored last to first, while the text below keeps the order of the input.
    EXPECT_TRUE(dict->keyAt(0)->equals(T_NAME, "/B"));
    EXPECT_EQ(dict->toString(), "<< /A 1 /B 2 >>");
    // Here an operand is missing; in the next case the first one is a name instead of a number.
    EXPECT_THROW(record("1 R"), Ex);
    EXPECT_THROW(record("/A 0 R"), Ex);
}

TEST(OpCodes, BrokenDictionaryIsReportedAndRaised) {
    std::string seen;
    // The lambda captures nothing, so it reaches the local string through this static pointer.
    static std::string* sink;
    sink = &seen;
    setDebugSink([](const char* text) { *sink += text; });
    try {
        record(">>");
        // Does not leave the test as FAIL would, so the sink is still reset below.
        ADD_FAILURE();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "Invalid dictionary. Could not find start of it.");
    }
    // Must happen before seen goes out of scope, or later output would be written through a
    // dangling pointer.
    setDebugSink(nullptr);
    EXPECT_NE(seen.find("Invalid dictionary. Could not find start of it."), std::string::npos);
    try {
        record("]");
        ADD_FAILURE();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "Invalid array. Could not find start.");
        EXPECT_EQ(e.line(), 259);
    }
}

TEST(OpCodes, InlineImageEndsAtAnEiBetweenWhiteSpace) {
    // The last case holds zero bytes, so its lengths are given: 6 + 2 + 5 = 13 for the image, and
    // 5 more for the line end and "0 g" make 18. Its image runs past the first EI, so a zero byte
    // before EI is not expected to count as white space.
    struct Case {
        std::string content;
        std::string image;   // the BI token's text
        std::string after;   // the keywords after it
    } cases[] = {
        {"BI /W 1 ID \x01\x02 EI Q", "BI /W 1 ID \x01\x02 EI", "Q"},
        {"BI /W 1 ID xEIx EI\nBT", "BI /W 1 ID xEIx EI", "BT"},
        {"BI ID aEI EIQ EI", "BI ID aEI EIQ EI", ""},   // at the very end
        {std::string("BI ID \0\0" "EI EI\r\n0 g", 18), std::string("BI ID \0\0" "EI EI", 13), "g"},
    };
    for (const Case& c : cases) {
        TokStack left;
        auto calls = record(c.content, &left);
        ASSERT_FALSE(calls.empty()) << c.content;
        EXPECT_EQ(calls[0].second, 22);
        ASSERT_GE(left.count, 1);
        EXPECT_EQ(left[0]->toString(), c.image);
        std::string after;
        // Only keywords are joined, so the operand of "0 g" is left out.
        for (int i = 1; i < left.count; ++i)
            if (left[i]->type == T_KEYWORD) after += left[i]->toString();
        EXPECT_EQ(after, c.after);
    }
    try {
        // Neither EI qualifies: the first has no white space before it, the second is followed by
        // Q.
        record("BI /W 1 ID xxEI yyEIQ");
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "opBeginInlineImage EI notfound");
        EXPECT_EQ(e.line(), 450);
    }
}
