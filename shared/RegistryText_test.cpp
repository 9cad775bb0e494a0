/*
 * Checks the text rules of the registry layer without touching a registry: key names made from
 * printer names, the choice between number and text, and the reading of leading decimal numbers.
 * Narrow and char16_t texts both go through the templates, so neither character type is tied to a
 * platform's TCHAR.
 */
#include "RegistryText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(RegistryText, PrinterKeyNames) {
    EXPECT_EQ(printerKeyPath("\\\\srv\\p"), "Software\\Quiremill\\,,srv,p");
    EXPECT_EQ(printerKeyPath("Quiremill"), "Software\\Quiremill\\Quiremill");
    // The character type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(printerKeyPath<char>(nullptr), "Software\\Quiremill\\");
    EXPECT_EQ(printerKeyPath(u"\\\\srv\\p\u00e9"), u"Software\\Quiremill\\,,srv,p\u00e9");

    char inPlace[] = "a\\b\\\\c";
    keyNameFromPrinterName(inPlace);
    EXPECT_STREQ(inPlace, "a,b,,c");
    keyNameFromPrinterName(static_cast<char*>(nullptr));  // no crash
}

TEST(RegistryText, TextChoosesItsRegistryType) {
    struct Case {
        const char* text;
        bool dword;
        std::uint32_t value;
    } cases[] = {
        {"0042", true, 42},
        {"", true, 0},
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},  // does not fit: kept as text
        {"99999999999999999999999", false, 0},
        {"42a", false, 0},
        {"a42", false, 0},
        {" 42", false, 0},
        {"-1", false, 0},
        {"4.2", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so the cases giving 0 pass only if textAsDword
        // really wrote it.
        std::uint32_t v = 7;
        EXPECT_EQ(textAsDword(c.text, v), c.dword) << c.text;
        if (c.dword) EXPECT_EQ(v, c.value) << c.text;
    }
    std::uint32_t v;
    EXPECT_FALSE(textAsDword<char>(nullptr, v));
    EXPECT_TRUE(textAsDword(u"0042", v));
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(textAsDword(u"4\u0662", v));  // a non-ASCII digit is no digit here
}

TEST(RegistryText, LeadingDecimal) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"75", 75},       {"-64", -64},     {"+3", 3},         {"  12x", 12}, {"x12", 0},
        {"", 0},          {"2147483647", 2147483647},          {"99999999999", 2147483647},
        {"-2147483648", -2147483647 - 1}, {"-99999999999", -2147483647 - 1},
    };
    // The lower limit is written as -2147483647 - 1 because 2147483648 does not fit an int, and
    // the minus sign is applied after the literal.
    for (const Case& c : cases) EXPECT_EQ(leadingDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(leadingDecimal<char>(nullptr), 0);
    // What the store writes reads back unchanged.
    for (long long n : {0LL, 45LL, -64LL, 2147483647LL, -2147483648LL})
        EXPECT_EQ(leadingDecimal(decimalText<char16_t>(n).c_str()), n);
}
