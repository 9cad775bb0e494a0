/*
 * Checks the escapes, the counted length and the NUL behind it, with zero and high bytes passing
 * through; that row gives explicit lengths because it holds a zero byte.
 */
#include "PdfTextString.h"

#include <gtest/gtest.h>

#include <string>

TEST(PdfLiteralString, EscapesOnlyWhatTheSyntaxNeeds) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"A(b)", "(A\\(b\\))"},
        {"a\\b", "(a\\\\b)"},
        {"\b\t\n\f\r", "(\\b\\t\\n\\f\\r)"},
        {std::string("\0\x80\xff z", 5), std::string("(\0\x80\xff z)", 7)},
        {"", "()"},
    };
    for (const Case& c : cases) {
        int n = 0;
        char* s = pdfLiteralString((const unsigned char*)c.in.data(), int(c.in.size()), &n);
        EXPECT_EQ(std::string(s, size_t(n)), c.out);
        EXPECT_EQ(s[n], 0);
        delete[] s;
    }
}
