/*
 * Checks the exception's message format, then the bounded formatting, the blank test and the file
 * loader from Format.h. The loader test writes a scratch file in the current directory and removes
 * it before its last check.
 */
#include "Ex.h"
#include "Format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(Ex, MessageShowsTheFileNameLineAndText) {
    struct Case {
        const char* file;
        int line;
        const char* text;
        const char* expected;
    } cases[] = {
        {"C:\\src\\pdflib\\TokParser.cpp", 42, "bad token", "[TokParser.cpp:42] bad token\n"},
        {"/home/b/postscript/lib/Parser.cpp", 7, "x", "[Parser.cpp:7] x\n"},
        {"Interpreter.cpp", 1, "ends with newline\n", "[Interpreter.cpp:1] ends with newline\n"},
        {"a\\b/c", -3, "", "[c:-3] \n"},
    };
    for (const auto& c : cases) {
        Ex ex(c.file, c.line, c.text);
        EXPECT_STREQ(ex.message(), c.expected) << c.file;
        EXPECT_STREQ(ex.what(), c.expected);
    }
}

TEST(Ex, DefaultAndCopy) {
    Ex empty;
    EXPECT_STREQ(empty.message(), "[:0] \n");
    Ex a("x.cpp", 5, "boom");
    Ex b = a;
    EXPECT_STREQ(b.message(), "[x.cpp:5] boom\n");
    EXPECT_EQ(b.line(), 5);
    try {
        throw Ex(__FILE__, __LINE__, "thrown");
    } catch (const Ex& e) {
        EXPECT_NE(std::string(e.message()).find("] thrown\n"), std::string::npos);
        // __FILE__ may carry directories, and none of them may reach the message.
        EXPECT_EQ(std::string(e.message()).find('/'), std::string::npos);
    }
}

TEST(Format, CutsAt499Characters) {
    std::string long600(600, 'q');
    EXPECT_EQ(formatString("%s", long600.c_str()), std::string(499, 'q'));
    EXPECT_EQ(formatString("%d-%s", 12, "ab"), "12-ab");
    EXPECT_EQ(formatString("%s", ""), "");
    // The boundary itself: 499 characters pass uncut.
    std::string exact(499, 'z');
    EXPECT_EQ(formatString("%s", exact.c_str()), exact);
}

TEST(Format, IsSpace) {
    for (int c : {int('\t'), int('\n'), int('\r'), int(' ')}) EXPECT_TRUE(isSpace(c)) << c;
    // Form feed and vertical tab count as space for the C library's isspace but not here.
    for (int c : {int('\f'), int('\v'), 0, int('a'), 0xA0}) EXPECT_FALSE(isSpace(c)) << c;
}

TEST(Format, LoadFileReadsTheWholeFileOrNothing) {
    const char* path = "loadfile_test.bin";
    std::FILE* f = std::fopen(path, "wb");
    ASSERT_TRUE(f);
    const char data[] = "a\r\nb\0c";  // binary: no text translation, embedded zero kept
    // Six bytes are written; the literal's own terminator is left out.
    std::fwrite(data, 1, sizeof data - 1, f);
    std::fclose(f);
    long size = -1;
    char* buf = loadFile(path, &size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, static_cast<long>(sizeof data - 1));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), std::string(data, sizeof data - 1));
    // The added zero lies just past the six bytes and is not counted in size.
    EXPECT_EQ(buf[size], 0);
    delete[] buf;

    // Opening for writing cuts the file to zero length, which makes the empty case.
    f = std::fopen(path, "wb");
    std::fclose(f);
    EXPECT_EQ(loadFile(path, &size), nullptr);  // empty
    std::remove(path);
    EXPECT_EQ(loadFile(path, &size), nullptr);  // missing
    EXPECT_EQ(size, 0);
}
