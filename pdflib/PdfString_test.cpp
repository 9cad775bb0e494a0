/*
 * Tests that decode PDF string syntax to bytes, turn it into UTF-16, write it back and check the
 * Windows-1252 table. Most cases sit in tables of input and expected output, and the input text is
 * streamed into many of the failure messages. Decoders and writers return new[] buffers with the
 * length in an out parameter, so the tests release each buffer and compare by length rather than
 * by a terminating zero.
 */
#include "PdfString.h"

#include "Cp1252.h"
#include "Ex.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm::pdf;

namespace {

// Wraps the decoder for the table below. A null result becomes the text "<null>", so a refused
// input can be told from an empty string. It also checks that a zero byte follows the counted
// bytes.
std::string decoded(const std::string& text) {
    int n = -1;
    char* bytes = decodePdfString(text.data(), static_cast<int>(text.size()), &n);
    if (!bytes) return "<null>";
    std::string out(bytes, static_cast<size_t>(n));
    EXPECT_EQ(bytes[n], 0);
    delete[] bytes;
    return out;
}

}  // namespace

TEST(PdfString, DecodeLiteralAndHex) {
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"(abc)", "abc"},
        {"(\\101\\102)", "AB"},
        {"(\\12)", "\n"},                  // one to three octal digits
        {"(\\0053)", std::string("\005" "3", 2)},
        {"(\\7)", "\a"},
        {"(\\777)", "\xff"},               // high-order overflow ignored
        {"(a\\qb)", "ab"},
        {"(\\(\\)\\\\)", "()\\"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(a\\\nb)", "ab"},                // line continuation
        {"(a\\\r\nb)", "ab"},
        {"(a(b)c)", "a(b)c"},
        {"()", ""},
        {"(", ""},
        {"<414>", "A@"},                   // final odd digit: implied 0
        {"<41 42\n43>", "ABC"},            // white space skipped
        {"<>", ""},
        {"<6a6B>", "jk"},
        {"/Name", "<null>"},
    };
    // The octal rows show where an escape ends: \0053 takes three digits, giving byte 5 and then
    // the character 3. \777 is 0x1FF, of which the low eight bits 0xFF remain. In <414> the last
    // digit pairs with an implied 0, giving 0x41 0x40.
    for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
    // The count starts at 5 so that the check proves the decoder sets it to 0 for null input.
    int n = 5;
    char* empty = decodePdfString(nullptr, 0, &n);
    EXPECT_EQ(n, 0);
    delete[] empty;
}

TEST(PdfString, HexStringErrorsAndBounds) {
    int n;
    // FAIL returns from the test when nothing is thrown. The delete[] runs only in that case, so
    // an unexpected result is not leaked. Each error is told apart by its text and by the number
    // it carries.
    try {
        delete[] decodeHexString("(41)", &n);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "expecting '<' at start of string");
        EXPECT_EQ(e.line(), 69);
    }
    try {
        delete[] decodeHexString("<4142", &n);
        FAIL();
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), "could not find trailing '>' in string");
        EXPECT_EQ(e.line(), 74);
    }
    // The search stops at the given length even when a '>' follows it.
    const char text[] = {'<', '4', '1', '>'};
    EXPECT_THROW(delete[] decodeHexString(text, 3, &n), Ex);
    char* ok = decodeHexString(text, 4, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ok[0], 'A');
    delete[] ok;
}

TEST(PdfString, HexHelpers) {
    EXPECT_EQ(hexByte("4e"), 0x4E);
    EXPECT_EQ(hexByte("FF"), 255);
    EXPECT_EQ(hexWord("20ac"), 0x20AC);
    EXPECT_TRUE(isHexDigit('a'));
    EXPECT_TRUE(isHexDigit('F'));
    EXPECT_FALSE(isHexDigit('g'));
    EXPECT_FALSE(isHexDigit(' '));
}

TEST(PdfString, ToWide) {
    struct Case {
        std::string text;
        std::u16string wide;
    } cases[] = {
        {"<feff00410042>", u"AB"},
        {"<FEFF00410042>", u"AB"},
        {"<FE FF 20 AC>", u"\u20AC"},
        {std::string("(\xfe\xff\x00\x41\x20\xac)", 8), u"A\u20AC"},  // UTF-16BE literal
        {"(\\376\\377\\000A)", u"A"},
        // PDFDocEncoding, not a code page: 0x80 is the bullet, 0xA0 the euro,
        // 0x18 a breve; undefined bytes read as the character of their number.
        {"(Gr\xfc\xdf\x80\xa0\x18)", u"Gr\u00fc\u00df\u2022\u20ac\u02d8"},
        {"(\x81\x9f\xad)", u"\u2020\u009f\u00ad"},
        {"<41>", u"A"},
        {"(", u""},
        {"", u""},
    };
    // A leading FE FF selects UTF-16BE in hex and literal strings alike, also when it is spelled
    // with octal escapes. Without it each byte is read through PDFDocEncoding. The row with a zero
    // byte gives its length of 8, since a plain C string would end there.
    for (const Case& c : cases)
        EXPECT_EQ(pdfStringToWide(c.text.data(), static_cast<int>(c.text.size())), c.wide) << c.text;
    EXPECT_EQ(pdfStringToWide(nullptr, 5), u"");
}

TEST(PdfString, WritersRoundTrip) {
    int n = 0;
    char* lit = pdfLiteralString("a(b)\\\n\r\t\b\f\x80", 11, &n);
    EXPECT_EQ(std::string(lit, static_cast<size_t>(n)), "(a\\(b\\)\\\\\\n\\r\\t\\b\\f\x80)");
    delete[] lit;

    struct Case {
        std::u16string wide;
        std::string text;
    } cases[] = {
        {u"A(b)", "(A\\(b\\))"},
        {u"\u20AC", "<feff20ac>"},
        {u"\u20AC(", "<feff20ac0028>"},
        {u"caf\u00e9", "(caf\xe9)"},
        {u"\u0085", "<feff0085>"},   // below 256 but not in PDFDocEncoding
        {u"\u00a0", "<feff00a0>"},   // 0xA0 is the euro there
        {u"\u00ad", "<feff00ad>"},
        {u"\u0019", "<feff0019>"},   // 0x19 is the caron there
        {u"\u00fc\u00ff", "(\xfc\xff)"},
        // Line breaks stay in both forms.
        {u"a\r\n\u4e2d", "<feff0061000d000a4e2d>"},
        {u"a\r\nb", "(a\\r\\nb)"},
        {u"", "()"},
    };
    // The literal form is expected when PDFDocEncoding holds each character, and one character
    // outside it turns the whole string into hex with a feff mark. Reading the result back must
    // give the same text either way.
    for (const Case& c : cases) {
        char* t = pdfTextString(c.wide.c_str(), &n);
        EXPECT_EQ(std::string(t, static_cast<size_t>(n)), c.text);
        EXPECT_EQ(pdfStringToWide(t, n), c.wide);
        delete[] t;
    }
    // Every character PDFDocEncoding holds below 256 goes the literal way and reads back.
    for (char16_t c = 1; c < 256; ++c) {
        // The writer takes no length, so the text needs its closing zero. The loop begins at 1
        // because character 0 would read as an empty string.
        const char16_t one[2] = {c, 0};
        char* t = pdfTextString(one, &n);
        EXPECT_EQ(pdfStringToWide(t, n), std::u16string(one)) << int(c);
        delete[] t;
    }
}

TEST(Cp1252, Table) {
    EXPECT_EQ(cp1252ToWide(0x80), 0x20AC);
    EXPECT_EQ(cp1252ToWide(0x9F), 0x0178);
    EXPECT_EQ(cp1252ToWide(0x8D), 0x008D);
    EXPECT_EQ(cp1252ToWide('A'), 'A');
    EXPECT_EQ(cp1252ToWide(0xE9), 0xE9);
    // Undefined bytes such as 0x8D map to the character of the same number, so all 256 bytes
    // survive the trip through UTF-16 and back.
    for (int b = 0; b < 256; ++b) {
        bool mapped = false;
        EXPECT_EQ(wideToCp1252(cp1252ToWide(static_cast<unsigned char>(b)), &mapped), b);
        EXPECT_TRUE(mapped);
    }
    // Each flag starts as true so that the check proves the call clears it when '?' stands in for
    // a character.
    bool mapped = true;
    EXPECT_EQ(wideToCp1252(0x4E2D, &mapped), '?');
    EXPECT_FALSE(mapped);
    bool lossless = true;
    EXPECT_EQ(wideToAnsi(u"a\u4e2d", &lossless), "a?");
    EXPECT_FALSE(lossless);
}
