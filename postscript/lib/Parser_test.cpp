/*
 * Feeds short PostScript texts to the scanner and compares the tokens it returns, or the error it
 * raises, with expected values. The scan helpers hand one or more buffers to a single Parser and
 * reduce each token to a line of text, so that whole sequences compare as string vectors. Tests
 * that need the token object, the input position or the state after an exception drive a Parser
 * directly. An Interpreter supplies the memory spaces and dictionaries.
 */
#include "Parser.h"

#include "DictionarySet.h"
#include "Ex.h"
#include "Interpreter.h"
#include "PostscriptObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A token as text: describe, the executable flag, and a string's filters.
std::string tokenText(const PostscriptObject* token) {
    std::string text = token->describe();
    // A hex or ASCII85 string keeps its undecoded bytes, so the filter names are needed to tell it
    // from a plain string with the same bytes.
    if (token->type == ps_string)
        for (const std::string& filter : static_cast<const StringObject*>(token)->data()->decodeFilters)
            text += " |" + filter;
    if (token->type == ps_name) text += token->executable ? " X" : " L";
    return text;
}

// Scans the buffers in turn and returns every token's text.
std::vector<std::string> scan(Interpreter& in, const std::vector<std::string>& buffers) {
    Parser parser(in.spaces, *in.dictionaries);
    std::vector<std::string> tokens;
    for (const std::string& buffer : buffers) {
        parser.setInput(buffer.data(), buffer.data() + buffer.size());
        // Null means that this buffer is used up, not that the text is over: an unfinished token
        // waits for the next setInput.
        while (PostscriptObject* token = parser.nextToken()) {
            tokens.push_back(tokenText(token));
            // A new token has count 0 and goes away here, whereas the value returned for //pop
            // belongs to a dictionary and must stay.
            deleteIfUnreferenced(token);
        }
    }
    return tokens;
}

std::vector<std::string> scan(const std::string& text) {
    Interpreter in;
    return scan(in, {text});
}

std::string scanError(const std::string& text) {
    Interpreter in;
    try {
        scan(in, {text});
    } catch (const Ex& e) {
        return e.message();
    }
    return "";
}

}  // namespace

TEST(Parser, Numbers) {
    // The radix numbers worked out: 16#FF is 15*16+15 = 255 and 8#777 is 7*64+7*8+7 = 511.
    std::vector<std::string> expected = {"ps_integer 12",     "ps_real 3.500000", "ps_integer 255",
                                         "ps_integer 511",    "ps_integer -7",    "ps_real 0.500000",
                                         "ps_real 100000.000000"};
    EXPECT_EQ(expected, scan("12 3.5 16#FF 8#777 -7 .5 1e5 "));
}

TEST(Parser, NumberRules) {
    struct Case {
        const char* token;
        const char* result;
    };
    // Integers beyond 32 bits are clamped to the nearest limit, in decimal and radix form alike,
    // while 1e999, too large for a double, falls back to a name. So do a signed exponent, a digit
    // outside the radix (16#G) and a radix outside 2 to 36.
    const Case cases[] = {
        {"1e-5", "ps_name 1e-5 X"},
        {"+", "ps_name + X"},
        {"-", "ps_name - X"},
        {"E", "ps_name E X"},
        {".", "ps_name . X"},
        {"+5", "ps_integer 5"},
        {"-0", "ps_integer 0"},
        {"2147483647", "ps_integer 2147483647"},
        {"2147483648", "ps_integer 2147483647"},
        {"-2147483649", "ps_integer -2147483648"},
        {"99999999999999999999", "ps_integer 2147483647"},
        {"-1.5", "ps_real -1.500000"},
        {"1.5e2", "ps_real 150.000000"},
        {"1.2.3", "ps_name 1.2.3 X"},
        {"1e5e", "ps_name 1e5e X"},
        {"1-2", "ps_name 1-2 X"},
        {"1e999", "ps_name 1e999 X"},
        {"2#101", "ps_integer 5"},
        {"36#Z", "ps_integer 35"},
        {"16#ffffffffff", "ps_integer 2147483647"},
        {"16#G", "ps_name 16#G X"},
        {"16#", "ps_name 16# X"},
        {"1#1", "ps_name 1#1 X"},
        {"37#1", "ps_name 37#1 X"},
        {"abc", "ps_name abc X"},
    };
    for (const Case& c : cases) {
        // The space ends the token; without a delimiter the scanner would hold it back and return
        // nothing.
        std::vector<std::string> tokens = scan(std::string(c.token) + " ");
        ASSERT_EQ(1u, tokens.size()) << c.token;
        EXPECT_EQ(c.result, tokens[0]) << c.token;
    }
}

TEST(Parser, Strings) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // An octal escape takes at most three digits and stops at the first character that is not one:
    // \1012 is \101 (65, 'A') followed by '2', and \78 is byte 7 followed by '8'. \777 is 511, of
    // which the low eight bits, 255, remain.
    const Case cases[] = {
        {"(a(b)c)", "a(b)c"},
        {"(\\101)", "A"},
        {"(\\7)", std::string(1, '\7')},
        {"(\\78)", std::string("\7") + "8"},
        {"(\\1012)", "A2"},
        {"(\\12x)", "\nx"},
        {"(a\\\nb)", "ab"},
        {"(a\\\r\nb)", "a\nb"},
        {"(a\\\n\rb)", "ab"},
        {"(\\(\\)\\\\)", "()\\"},
        {"(\\b\\f\\n\\r\\t)", "\b\f\n\r\t"},
        {"(\\777)", "\xFF"},
        {"()", ""},
    };
    for (const Case& c : cases) {
        Interpreter in;
        Parser parser(in.spaces, *in.dictionaries);
        parser.setInput(c.text.data(), c.text.data() + c.text.size());
        PostscriptObject* token = parser.nextToken();
        ASSERT_NE(nullptr, token) << c.text;
        ASSERT_EQ(ps_string, token->type) << c.text;
        EXPECT_EQ(c.bytes, static_cast<StringObject*>(token)->text()) << c.text;
        EXPECT_FALSE(token->executable);
        EXPECT_TRUE(static_cast<StringObject*>(token)->data()->decodeFilters.empty());
        delete token;
    }
}

TEST(Parser, HexAndAscii85Strings) {
    // The scanner does not decode the hex digits: the token holds the raw text with its closing
    // '>' and names the filter that decodes it.
    EXPECT_EQ(std::vector<std::string>{"ps_string 48 65> |ASCIIHexDecode"}, scan("<48 65>"));
    EXPECT_EQ(std::vector<std::string>{"ps_string ab~> |ASCII85Decode"}, scan("<~ab~>"));
    // A '>' inside ASCII85 data belongs to the data.
    EXPECT_EQ((std::vector<std::string>{"ps_string a>b~ |ASCII85Decode", "ps_integer 1"}), scan("<~a>b~> 1 "));
    // Level 2 dictionary brackets are not recognised.
    EXPECT_EQ((std::vector<std::string>{"ps_string </a 1> |ASCIIHexDecode", "ps_integer 2"}), scan("<</a 1>> 2 "));
}

TEST(Parser, NamesBracketsAndComments) {
    std::vector<std::string> expected = {"ps_name x L", "ps_name y L", "ps_name [ X", "ps_name ] X",
                                         "ps_name { X", "ps_name } X", "ps_name  L",  "ps_name z X"};
    EXPECT_EQ(expected, scan("/x/y[]{}/ % comment ( not a string\nz "));
    EXPECT_EQ(std::vector<std::string>{"ps_name / L"}, scan("// "));
    // A final token without a delimiter is never returned.
    EXPECT_TRUE(scan("abc").empty());
    EXPECT_TRUE(scan("/abc").empty());
}

TEST(Parser, ImmediatelyEvaluatedName) {
    Interpreter in;
    Parser parser(in.spaces, *in.dictionaries);
    std::string text = "//pop //nothing x ";
    parser.setInput(text.data(), text.data() + text.size());
    PostscriptObject* pop = parser.nextToken();
    // Pointer equality matters here: //pop returns the dictionary's own object, which is why the
    // test does not delete it.
    EXPECT_EQ(in.dictionaries->lookup("pop"), pop);
    try {
        parser.nextToken();
        FAIL();
    } catch (const Ex& e) {
        // The whole text is compared, so the bracketed Parser.cpp:147 has to change together with
        // the number the scanner reports.
        EXPECT_STREQ("[Parser.cpp:147] Undefined Immediately Evaluated Name\n", e.message());
    }
    // The scanner goes on after the error.
    PostscriptObject* x = parser.nextToken();
    ASSERT_NE(nullptr, x);
    EXPECT_EQ("ps_name x", x->describe());
    delete x;
}

TEST(Parser, Errors) {
    EXPECT_EQ("[Parser.cpp:235] Unsupported character escape in string\n", scanError("(\\q)"));
    Interpreter in;
    Parser parser(in.spaces, *in.dictionaries);
    // With start, position and end null there is neither a next character nor a previous one, so
    // the four calls below must throw.
    parser.setInput(nullptr, nullptr);
    std::string message;
    try { parser.nextChar(); } catch (const Ex& e) { message = e.message(); }
    EXPECT_EQ("[Parser.cpp:93] Cannot get next char when none left\n", message);
    try { parser.peekChar(); } catch (const Ex& e) { message = e.message(); }
    EXPECT_EQ("[Parser.cpp:108] Cannot peak next char when none left\n", message);
    try { parser.skipChar(); } catch (const Ex& e) { message = e.message(); }
    EXPECT_EQ("[Parser.cpp:116] Cannot skip when no chars left\n", message);
    try { parser.back(); } catch (const Ex& e) { message = e.message(); }
    EXPECT_EQ("[Parser.cpp:124] Cannot go back\n", message);
}

TEST(Parser, EscapeErrorGoesOnFromThere) {
    Interpreter in;
    Parser parser(in.spaces, *in.dictionaries);
    std::string text = "(a\\qb) ";
    parser.setInput(text.data(), text.data() + text.size());
    // The throw comes inside the string. The "a" already collected and the string state survive
    // it, \q itself is dropped, and the next call collects "b".
    EXPECT_THROW(parser.nextToken(), Ex);
    PostscriptObject* token = parser.nextToken();
    ASSERT_NE(nullptr, token);
    EXPECT_EQ("ab", static_cast<StringObject*>(token)->text());
    delete token;
}

TEST(Parser, ReadLineAndChars) {
    Interpreter in;
    Parser parser(in.spaces, *in.dictionaries);
    std::string text = "ab\ncd";
    parser.setInput(text.data(), text.data() + text.size());
    std::string line;
    EXPECT_TRUE(parser.readLine(&line));
    EXPECT_EQ("ab", line);
    EXPECT_EQ('\n', parser.peekChar());
    EXPECT_EQ('\n', parser.nextChar());
    // "cd" has no line end, so nothing is consumed and the position stays just after the line
    // feed, which back() then steps onto.
    EXPECT_FALSE(parser.readLine(&line));
    parser.back();
    EXPECT_EQ('\n', parser.nextChar());
}

// A program of tokens only, scanned whole and split into two buffers at every
// byte offset, gives the same tokens.
TEST(Parser, SplitAtEveryOffsetGivesTheSameTokens) {
    // Each program ends in a line feed so that its last token is completed.
    const std::string programs[] = {
        "12 3.5 16#FF 8#777 -7 .5 1e5 1e-5 + - E . abc /lit // /x//pop\n",
        "(a(b)c) (\\101\\7) (\\1012) (x\\\ny) (x\\\r\ny) (\\n\\t\\(\\)) <48 65> <~ab~> <~a>b~> <<1 2>>\n",
        "% a comment (with) {brackets}\n[ 1 { 2 } ] {}[] /a/b/c  \r\n\t\f%last\nend\n",
    };
    for (const std::string& program : programs) {
        Interpreter in;
        std::vector<std::string> whole = scan(in, {program});
        ASSERT_FALSE(whole.empty());
        for (size_t cut = 0; cut <= program.size(); ++cut) {
            std::vector<std::string> split = scan(in, {program.substr(0, cut), program.substr(cut)});
            ASSERT_EQ(whole, split) << "cut at " << cut << " of " << program;
        }
        // Every byte in its own buffer.
        std::vector<std::string> bytes;
        for (char c : program) bytes.push_back(std::string(1, c));
        EXPECT_EQ(whole, scan(in, bytes));
    }
}

TEST(Parser, StringAndCommentAcrossBuffers) {
    Interpreter in;
    EXPECT_EQ(std::vector<std::string>{"ps_string abc"}, scan(in, {"(ab", "c)"}));
    // The 3 still belongs to the comment begun in the first buffer; tokens resume after the line
    // feed.
    EXPECT_EQ((std::vector<std::string>{"ps_integer 1", "ps_integer 2"}), scan(in, {"1 % com", "ment 3\n2 "}));
}
