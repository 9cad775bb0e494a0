#include "FileOperators.h"

#include "OperatorTestSupport.h"

#include <string>
#include <vector>

using pstest::Case;

namespace {

// Programs that read their own inline data. The booleans of the reads are
// popped: they say whether the buffer had input left, which depends on
// where the buffer ends.
const char* const kReadingPrograms[] = {
    "/s 3 string def currentfile s readhexstring\n41 42 0A\npop (end) ",
    "/s 4 string def currentfile s readhexstring 4 1 x 4 2 4 3 . 4 4 pop (end) ",
    "/s 5 string def { currentfile s readstring pop } exec\nab\tc\n (end) ",
    "/s 6 string def { currentfile s readstring pop } exec\n \r\n  ) 1 2 add ",
    "{ currentfile 80 string readline pop } exec\nfirst line\n (end) ",
    "{ currentfile 80 string readline pop } exec\nline one\r\n{ currentfile 80 string readline pop } exec\n\n (end) ",
    "/p { currentfile 2 string readhexstring pop } def p 6869 p 6A6B 2 { p } repeat 6c6d 6e6f count ",
    // What pnmtops -rle writes: each read fills an interval of the row, and
    // the row is what the procedure gives.
    "/row (......) def /rd { currentfile row 0 3 getinterval readhexstring pop pop "
    "currentfile row 3 3 getinterval readstring pop pop row } def rd 414243def (end) ",
};

std::string runWhole(const std::string& program) {
    Interpreter in;
    std::string error = pstest::runProgram(in, program);
    EXPECT_EQ("", error) << program;
    return pstest::stackText(in);
}

}  // namespace

TEST(FileOperators, ReadsGiveTheSameResultWhereverTheBufferSplits) {
    const char* const expected[] = {
        "(AB\n) (end)",
        "(ABCD) (end)",
        "(ab\tc\n) (end)",
        "( \r\n  \)) 3",
        "(first line) (end)",
        "(line one) () (end)",
        "(hi) (jk) (lm) (no) 4",
        "(ABCdef) (end)",
    };
    for (size_t p = 0; p < sizeof kReadingPrograms / sizeof kReadingPrograms[0]; ++p) {
        const std::string program = kReadingPrograms[p];
        SCOPED_TRACE(program);
        const std::string whole = runWhole(program);
        EXPECT_EQ(expected[p], whole);
        // Two buffers, split at every offset.
        for (size_t at = 0; at <= program.size(); ++at) {
            Interpreter in;
            const std::string first = program.substr(0, at), second = program.substr(at);
            std::string error;
            try {
                feed(in, first);
                feed(in, second);
            } catch (const Ex& e) {
                error = e.message();
            }
            EXPECT_EQ("", error) << "split at " << at;
            EXPECT_EQ(whole, pstest::stackText(in)) << "split at " << at;
        }
        // One byte per buffer.
        Interpreter in;
        for (char c : program) feed(in, std::string(1, c));
        EXPECT_EQ(whole, pstest::stackText(in)) << "byte by byte";
    }
}

TEST(FileOperators, ReadStatusAndSuspension) {
    // More input after the data: true; the data ends the buffer: false.
    Interpreter in;
    feed(in, std::string("currentfile 3 string readhexstring 41 42 0A "));
    EXPECT_EQ("(AB\n) true", pstest::stackText(in));
    Interpreter exact;
    feed(exact, std::string("currentfile 3 string readhexstring 41 42 0A"));
    EXPECT_EQ("(AB\n) false", pstest::stackText(exact));

    // The buffer ends inside the data: the run returns with the read on the
    // execution stack, its operands back on the operand stack.
    Interpreter split;
    std::string first = "currentfile 3 string readhexstring 4 1 4";
    feed(split, first);
    EXPECT_TRUE(split.suspend);
    ASSERT_EQ(2, split.operandStack.length());
    EXPECT_EQ(ps_file, split.operandStack.at(0)->type);
    EXPECT_EQ(ps_string, split.operandStack.at(1)->type);
    ASSERT_EQ(1, split.executionStack.length());
    EXPECT_EQ("readhexstring", static_cast<NameObject*>(split.executionStack.peek(0))->text);
    feed(split, std::string("2 0A 5 "));
    EXPECT_EQ("(AB\n) true 5", pstest::stackText(split));

    // A line feed right after the name read is the first byte read.
    Interpreter read;
    feed(read, std::string("currentfile read\n"));
    EXPECT_EQ("10 true", pstest::stackText(read));
    Interpreter zero;
    feed(zero, std::string("{ currentfile read } exec\n\0 ", 28));
    EXPECT_EQ("false", pstest::stackText(zero));

    // readstring keeps the held bytes across buffers and empties them after.
    Interpreter held;
    feed(held, std::string("{ currentfile 4 string readstring pop } exec\na "));
    feed(held, std::string("\tb"));
    feed(held, std::string(" { currentfile 1 string readstring pop } exec\nz "));
    EXPECT_EQ("(a \tb) (z)", pstest::stackText(held));
}

TEST(FileOperators, Filters) {
    Interpreter in;
    feed(in, std::string("(abc) /ASCIIHexDecode filter dup type exch 1 string readstring "));
    ASSERT_EQ(3, in.operandStack.length());
    EXPECT_EQ("filetype (abc) true", pstest::stackText(in));
    StringObject* read = static_cast<StringObject*>(in.operandStack.at(1));
    EXPECT_EQ(std::vector<std::string>{"ASCIIHexDecode"}, read->data()->decodeFilters);

    // The chain's names, SubFileDecode left out, then the base string's own
    // decode filters at the front.
    Interpreter chain;
    feed(chain, std::string("<4142> 0 () /SubFileDecode filter /ASCII85Decode filter /RunLengthDecode filter "
                          "/s 1 string def s readstring pop s "));
    ASSERT_EQ(2, chain.operandStack.length());
    StringObject* bytes = static_cast<StringObject*>(chain.operandStack.at(0));
    EXPECT_EQ("4142>", bytes->text());
    EXPECT_EQ((std::vector<std::string>{"ASCIIHexDecode", "RunLengthDecode", "ASCII85Decode"}),
              bytes->data()->decodeFilters);
    // The operand string, still held by s, got the bytes too.
    EXPECT_EQ(std::string("\0" "4142>", 6), static_cast<StringObject*>(chain.operandStack.at(1))->text());

    // A procedure source runs first, then filter runs on its result, its
    // other operands back in place.
    Interpreter proc;
    feed(proc, std::string("{ (xy) } 0 () /SubFileDecode filter 1 string readstring "));
    EXPECT_EQ("(xy) true", pstest::stackText(proc));
}

TEST(FileOperators, ErrorTable) {
    const Case cases[] = {
        {"(abc) read", nullptr, "[ObjectStack.cpp:62] Expected ps_file at read operator\n"},
        {"(abc) /X filter read", nullptr, "[FileObject.cpp:83] Read not supported on this file type\n"},
        {"(abc) /X filter 1 string readline", nullptr, "[FileOperators.cpp:264] Only supports readline from currentfile\n"},
        {"(abc) /X filter 1 string readhexstring", nullptr,
         "[FileOperators.cpp:340] Only supports readhexstring from currentfile\n"},
        {"currentfile /X filter 1 string readstring", nullptr,
         "[FileOperators.cpp:226] Expected base object to be string\n"},
        {"currentfile 5 readstring", nullptr, "[ObjectStack.cpp:62] Expected ps_string at readstring\n"},
        {"5 (s) readstring", nullptr, "[ObjectStack.cpp:62] Expected ps_file at readstring\n"},
        {"5 (s) readline", nullptr, "[ObjectStack.cpp:62] Expected ps_file at readline\n"},
        {"5 (s) readhexstring", nullptr, "[ObjectStack.cpp:62] Expected ps_file at readhexstring\n"},
        {"(abc) (X) filter", nullptr, "[ObjectStack.cpp:62] Expected ps_name at filter operator\n"},
        {"(abc) 0 () /SubFileDecode filter", "ps_file", nullptr},
        {"(abc) 1 () /SubFileDecode filter", nullptr, "[FileOperators.cpp:101] Unsupported SubFileDecode EOD params\n"},
        {"(abc) 0 (%%EOF) /SubFileDecode filter", nullptr,
         "[FileOperators.cpp:101] Unsupported SubFileDecode EOD params\n"},
        {"(abc) 0 5 /SubFileDecode filter", nullptr,
         "[ObjectStack.cpp:62] Expected ps_string at SubFileDecode EODString param\n"},
        {"(abc) () () /SubFileDecode filter", nullptr,
         "[ObjectStack.cpp:62] Expected ps_integer at SubFileDecode EODCount param\n"},
        {"5 /ASCIIHexDecode filter", nullptr, "[FileOperators.cpp:124] SubFileDecode expected string or proc param\n"},
        {"{ 5 } /ASCIIHexDecode filter", nullptr, "[FileOperators.cpp:124] SubFileDecode expected string or proc param\n"},
    };
    pstest::checkCases(cases);

    // read does not suspend: at the end of the buffer it fails.
    Interpreter in;
    std::string buffer = "currentfile ";
    feed(in, buffer);
    ReadOperator read;
    EXPECT_EQ(1, in.operandStack.length());
    try {
        read.execute(in);
        ADD_FAILURE() << "no error";
    } catch (const Ex& e) {
        EXPECT_STREQ(
            "[FileObject.cpp:76] Progam attempting to read char when insufficient current file is loaded\n",
            e.message());
    }
}
