/*
 * Runs short PDF texts through the lexer and compares the tokens left on its stack, the objects
 * built from them, the errors thrown and the position reached in the input. The parser tests build
 * the same chain by hand: an InStream over a std::string, usually an OpCodes dispatcher, and a
 * TokParser joining them, with no PdfObjects. Tokens can point into the input, so the string has
 * to stay alive while they are examined. Values and reference lists returned by the parser belong
 * to the test, which holds them in unique_ptrs or deletes them. The last test drives the InStream
 * cursor alone.
 */
#include "TokParser.h"

#include "Ex.h"
#include "InStream.h"
#include "OpCodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// Gives a token a short printable form, so that a failed comparison shows what was lexed. Numbers
// carry both the integer part and the source text, as in "real:3:3.7". Arrays and dictionaries
// show only their element count, so a wrong element inside one goes unnoticed here.
std::string describe(const Tok* t) {
    if (!t) return "<nullptr>";
    std::string text = t->toString();
    switch (t->type) {
    case T_NULL: return "null";
    case T_BOOL: return t->intValue ? "true" : "false";
    case T_NUMBER: return (t->isReal ? "real:" : "int:") + std::to_string(t->intValue) + ":" + text;
    case T_STRING: return "str:" + text;
    case T_REF: return "ref:" + std::to_string(t->intValue);
    case T_ARRAY: return "array:" + std::to_string(t->count());
    case T_DICT: return "dict:" + std::to_string(t->count());
    case T_KEYWORD: return "kw:" + text;
    case T_NAME: return "name:" + text;
    default: return "?";
    }
}

// Every token the lexer leaves on the stack for the input, bottom first.
std::vector<std::string> lexAll(const std::string& text) {
    InStream in(text.data(), static_cast<int>(text.size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    // Keywords are dispatched as they are met, so "[1 [2] (x)]" ends as one array token and not as
    // its parts.
    while (parser.next() != 0) {
    }
    std::vector<std::string> out;
    // The descriptions are copies, so they outlive the parser and its stack.
    for (int i = 0; i < parser.stack->count; ++i) out.push_back(describe((*parser.stack)[i]));
    return out;
}

typedef std::vector<std::string> Toks;

}  // namespace

TEST(TokParser, TokenRules) {
    // The integer part is cut toward zero (-.5 gives 0) and saturates: 99999999999 becomes
    // 2147483647 while the text keeps all its digits. A sign without digits is the integer 0. A
    // string or hex string that is not closed before the input ends yields no token. A reference
    // to object 0 becomes null. Strings keep their delimiters and escapes, since decoding is not
    // done by the lexer.
    struct Case {
        std::string input;
        Toks toks;
    } cases[] = {
        {"12 -3 +4 3.7 -.5 .25", {"int:12:12", "int:-3:-3", "int:4:+4", "real:3:3.7", "real:0:-.5", "real:0:.25"}},
        {"+", {"int:0:+"}},
        {"007", {"int:7:007"}},
        {"99999999999", {"int:2147483647:99999999999"}},
        {"42", {"int:42:42"}},                              // at the very end
        {"12abc", {"int:12:12", "kw:abc"}},
        {"/Name /A#20B /", {"name:/Name", "name:/A#20B", "name:/"}},
        {"/A/B(x)", {"name:/A", "name:/B", "str:(x)"}},
        {"(a(b)c)", {"str:(a(b)c)"}},
        {"(a\\)b) (x\\\\)", {"str:(a\\)b)", "str:(x\\\\)"}},
        {"<41 42> <4142>", {"str:<41 42>", "str:<4142>"}},
        {"<> < 41 >", {"str:<>", "str:< 41 >"}},
        {"<x", {"kw:", "kw:x"}},
        {"true false null", {"true", "false", "null"}},
        {"nullx", {"null", "kw:x"}},
        {"f fill F* tr", {"kw:f", "kw:f", "kw:fill", "kw:F*", "kw:tr"}},  // the fill operator pushes its copy
        {"1 2 % comment ( [\n3", {"int:1:1", "int:2:2", "int:3:3"}},
        {"% only a comment", {}},
        {"", {}},
        {" \t\r\n", {}},
        {"BT ET {x} )", {"kw:BT", "kw:ET", "kw:{x}", "kw:"}},
        {"(unterminated", {}},
        {"<4142", {}},
        {"[1 [2] (x)]", {"array:3"}},
        {"<< /A 1 >>", {"dict:1"}},
        {"1 0 R 0 0 R", {"ref:1", "null"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lexAll(c.input), c.toks) << c.input;
}

TEST(TokParser, TooManyDecimalPoints) {
    try {
        // The exception passes through lexAll, whose parser is destroyed on the way out.
        lexAll("1.2.3");
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "invalid number - too many decimal points");
        EXPECT_EQ(e.line(), 221);
    }
}

TEST(TokParser, NextReportsEndAndKeywordsWithoutDispatcher) {
    std::string text = "x";
    InStream in(text.data(), 1);
    TokParser parser(nullptr, &in, nullptr);
    // Without a dispatcher a keyword is simply pushed and next() reports 1. The second call finds
    // the end, returns 0 and leaves the stack as it was.
    EXPECT_EQ(parser.next(), 1);
    EXPECT_EQ(parser.next(), 0);
    EXPECT_TRUE(parser.stack->top()->isKeyword("x"));
}

TEST(TokParser, Expect) {
    std::string text = "/Type 12";
    InStream in(text.data(), static_cast<int>(text.size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    EXPECT_TRUE(parser.expect(T_NAME, "want a name"));
    // The token is a number, and a null message turns the mismatch into a false result. The 12 has
    // still been consumed.
    EXPECT_FALSE(parser.expect(T_NAME, nullptr));
    try {
        // Nothing is left to read, so this call fails for lack of a name and throws because a
        // message is given.
        parser.expect(T_NAME, "want a name");
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "want a name");
        EXPECT_EQ(e.line(), 323);
    }
}

TEST(TokParser, ReadObjectWithReferences) {
    std::string text = "<< /Type /Page /Parent 3 0 R /Kids [4 0 R 5 0 R] /Zero 0 0 R >>\nendobj\n2 0 obj";
    InStream in(text.data(), static_cast<int>(text.size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    Tok* raw = nullptr;
    // The list and the value are freed separately: deleting the list does not delete the tokens in
    // it, which belong to the value.
    std::unique_ptr<TokVector> refs(parser.readObject(7, &raw));
    std::unique_ptr<Tok> value(raw);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, T_DICT);
    EXPECT_EQ(value->owner, 7);
    // The dictionary's text is the exact slice of the input from "<<" to ">>".
    EXPECT_EQ(value->toString(), text.substr(0, text.find("\nendobj")));
    ASSERT_TRUE(refs);
    // Four references are written but three are listed, in file order: "0 0 R" has become a null
    // token, as checked below.
    ASSERT_EQ(refs->count, 3);
    EXPECT_EQ((*refs)[0]->intValue, 3);
    EXPECT_EQ((*refs)[1]->intValue, 4);
    EXPECT_EQ((*refs)[2]->intValue, 5);
    EXPECT_EQ((*refs)[0]->owner, 7);
    EXPECT_EQ(value->get("/Zero")->type, T_NULL);
    EXPECT_EQ(parser.streamKeyword, nullptr);
    EXPECT_EQ(parser.stack->count, 0);
    EXPECT_EQ(parser.references, nullptr);
    // The position is after "endobj": the next object header follows.
    EXPECT_EQ(text.substr(static_cast<size_t>(in.position)), "\n2 0 obj");
}

TEST(TokParser, ReadObjectStopsAtTheNextHeaderAndReportsStream) {
    // An object also ends at the next header or at a cross-reference keyword, so a missing
    // "endobj" loses nothing. In "(no end) 3 0 obj" the 3 and 0 are already on the stack when
    // "obj" ends the object; only the bottom token is returned and they are dropped.
    struct Case {
        std::string text;
        std::string value;
        bool stream;
        bool refs;
    } cases[] = {
        {"42 endobj", "int:42:42", false, false},
        {"(no end) 3 0 obj", "str:(no end)", false, false},   // missing endobj
        {"[1 2] startxref 99", "array:2", false, false},
        {"<< /A 1 >>\nxref\n0 1\n0000000000 65535 f", "dict:1", false, false},
        {"<< /Length 5 >>\nstream\r\nhello\nendstream endobj", "dict:1", true, false},
        {"5 0 R 6 0 R endobj", "ref:5", false, true},          // only the bottom token stays
        {"", "<nullptr>", false, false},
        {"endobj", "<nullptr>", false, false},
    };
    for (const Case& c : cases) {
        InStream in(c.text.data(), static_cast<int>(c.text.size()));
        OpCodes ops;
        TokParser parser(&ops, &in, nullptr);
        Tok* raw = nullptr;
        std::unique_ptr<TokVector> refs(parser.readObject(1, &raw));
        std::unique_ptr<Tok> value(raw);
        EXPECT_EQ(describe(value.get()), c.value) << c.text;
        EXPECT_EQ(parser.streamKeyword != nullptr, c.stream) << c.text;
        EXPECT_EQ(refs != nullptr, c.refs) << c.text;
        if (refs) {
            // "5 0 R 6 0 R" leaves one entry: the reference to 6 is dropped from the list together
            // with its token. The entry is the value itself, not a copy.
            ASSERT_EQ(refs->count, 1);
            EXPECT_EQ((*refs)[0], value.get());
        }
        // The keyword's text points into the input, so the stream data can be read past it: 6
        // skips "stream", and the next 7 bytes are the line end and "hello".
        if (c.stream) EXPECT_EQ(std::string(parser.streamKeyword->text + 6, 7), "\r\nhello");
    }
}

TEST(TokParser, BrokenObjectsThrowAndLeaveTheParserClean) {
    // The two dictionary messages separate a missing "<<" from a "<<" whose contents cannot be
    // closed, such as a key without a value or an array still open. The last three cases run out
    // of input or meet "endobj" with a bracket still open.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"<< /A 1 /B >>", "Invalid dictionary2. Could not find start of it."},
        {"/A 1 >>", "Invalid dictionary. Could not find start of it."},
        {"1 2 ]", "Invalid array. Could not find start."},
        {"/X R", "Expecting 2 parameters"},
        {"<< /K [1 0 R 2 0 R >> endobj", "Invalid dictionary2. Could not find start of it."},
        {"<< /A 1", "object ends inside an array or dictionary"},
        {"<< /A [1 2 endobj", "object ends inside an array or dictionary"},
        {"[ (a) <41", "object ends inside an array or dictionary"},
    };
    for (const Case& c : cases) {
        InStream in(c.text.data(), static_cast<int>(c.text.size()));
        OpCodes ops;
        TokParser parser(&ops, &in, nullptr);
        Tok* value = nullptr;
        try {
            delete parser.readObject(1, &value);
            ADD_FAILURE() << c.text;
        } catch (const Ex& e) {
            EXPECT_EQ(e.text(), c.message) << c.text;
        }
        // After a throw the caller has nothing to free, and the parser holds no leftovers that
        // could leak into the next object.
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(parser.stack->count, 0);
        EXPECT_EQ(parser.references, nullptr);
    }
}

TEST(TokParser, NestingIsBounded) {
    // Exactly 256 open brackets are accepted; the limit itself is still legal.
    std::string deep(TokParser::maxNesting, '[');
    deep += std::string(TokParser::maxNesting, ']');
    InStream in(deep.data(), static_cast<int>(deep.size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    Tok* raw = nullptr;
    delete parser.readObject(1, &raw);
    std::unique_ptr<Tok> value(raw);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, T_ARRAY);

    // Dictionaries and arrays share one counter: "<<" takes the first level, so the 256th bracket
    // would be level 257.
    std::string deeper = "<<" + std::string(TokParser::maxNesting, '[');
    InStream in2(deeper.data(), static_cast<int>(deeper.size()));
    TokParser parser2(&ops, &in2, nullptr);
    try {
        // The first array already belongs to `value`, so `raw` can be passed again without losing
        // it.
        delete parser2.readObject(1, &raw);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "arrays and dictionaries nested too deep");
    }
}

TEST(TokParser, ParseUntil) {
    std::string text = "1 2 BT 3 ET 4";
    InStream in(text.data(), static_cast<int>(text.size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    parser.parseUntil(true, "ET");
    // The stop keyword is consumed but not pushed, so the next call goes on behind it and adds
    // just the 4.
    EXPECT_EQ(parser.stack->count, 4);  // 1 2 BT 3
    EXPECT_TRUE(parser.stack->top()->equals(T_NUMBER, "3"));
    parser.parseUntil(true, nullptr);
    EXPECT_EQ(parser.stack->count, 5);
    EXPECT_TRUE(in.atEnd());

    // An operation whose keyword stays off the stack leaves it empty: with
    // the flag off that ends the loop.
    struct Quiet : OpCodes {
        int opBeginText() override {
            // Keeps the keyword off the stack, while the result 1 lets the lexing go on.
            pushCurrent = false;
            return 1;
        }
    } quiet;
    std::string text2 = "BT 1";
    InStream in2(text2.data(), static_cast<int>(text2.size()));
    TokParser parser2(&quiet, &in2, nullptr);
    parser2.parseUntil(false, nullptr);
    EXPECT_EQ(parser2.stack->count, 0);
    // The loop stopped after BT with " 1" unread; the same parser picks it up once the flag is on.
    EXPECT_FALSE(in2.atEnd());
    parser2.parseUntil(true, nullptr);
    EXPECT_EQ(parser2.stack->count, 1);

    // A refusing operation ends the loop like the end of input.
    struct Refuse : OpCodes {
        int opSaveState() override { return 0; }
    } refuse;
    std::string text3 = "1 q 2";
    InStream in3(text3.data(), static_cast<int>(text3.size()));
    TokParser parser3(&refuse, &in3, nullptr);
    parser3.parseUntil(true, nullptr);
    // The result 0 for q ended the loop, so the 2 after it was not read.
    EXPECT_FALSE(in3.atEnd());
}

TEST(TokParser, ReadDict) {
    std::string text = " << /Size 6 /Root 1 0 R >>\nstartxref";
    InStream in(text.data(), static_cast<int>(text.size()));
    OpCodes ops;
    TokParser parser(&ops, &in, nullptr);
    std::unique_ptr<Tok> d(parser.readDict());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getDictInt("/Size"), 6);
    EXPECT_EQ(d->get("/Root")->type, T_REF);

    std::string none = "1 2 3";
    InStream in2(none.data(), static_cast<int>(none.size()));
    TokParser parser2(&ops, &in2, nullptr);
    // Three numbers and no dictionary: the search runs to the end of the input and gives null, not
    // an exception.
    EXPECT_EQ(parser2.readDict(), nullptr);
}

TEST(InStream, Cursor) {
    std::string text = "ab\r\n  word%%EOF\nxref";
    InStream in(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(in.peek(0), 'a');
    // Peeking past the end gives -1 and does not move the cursor.
    EXPECT_EQ(in.peek(100), -1);
    EXPECT_EQ(in.getc(), 'a');
    in.skipLine();
    // skipLine() stops on the line end, at the carriage return in position 2, and does not step
    // over it.
    EXPECT_EQ(in.position, 2);
    EXPECT_TRUE(in.matchWord("wo"));
    // matchWord() skips the line end and the blanks first: "word" starts at 6, and matching "wo"
    // moves to 8.
    EXPECT_EQ(in.position, 8);
    EXPECT_FALSE(in.matchWord("xx"));
    EXPECT_TRUE(in.search("%%EOF"));
    // A search leaves the cursor behind the match: "%%EOF" covers 10 to 14, hence 15.
    EXPECT_EQ(in.position, 15);
    in.position = 0;
    EXPECT_FALSE(in.search("zz", 4));
    // A failed search stops where its limit ends, here 0 + 4; a limit beyond the input stops at
    // its end.
    EXPECT_EQ(in.position, 4);
    EXPECT_FALSE(in.search("zz", 1000));
    EXPECT_EQ(in.position, static_cast<int>(text.size()));
    EXPECT_EQ(in.getc(), -1);

    EXPECT_TRUE(in.searchFromEnd("%%EOF"));
    EXPECT_EQ(in.position, 15);
    // Searching backward also ends behind the match, at 2 and not at 0.
    EXPECT_TRUE(in.searchBack("ab"));
    EXPECT_EQ(in.position, 2);
    in.position = 1;
    EXPECT_FALSE(in.searchBack("zz"));
    EXPECT_EQ(in.position, 1);  // fewer bytes than the text before it
    in.position = 10;
    EXPECT_FALSE(in.searchBack("q"));
    // Unlike the forward search, a failed backward search puts the cursor at -1, where getc()
    // reports the end. A caller has to set a position before reading on.
    EXPECT_EQ(in.position, -1);
    EXPECT_EQ(in.getc(), -1);

    in.position = static_cast<int>(text.size());
    // The result is the index of the line feed before "xref", not of the x at 16.
    EXPECT_EQ(in.backToLineStart(), 15);
    in.position = 3;
    // No line feed lies before position 3, and the carriage return at 2 is not taken as one.
    EXPECT_EQ(in.backToLineStart(), -1);
}
