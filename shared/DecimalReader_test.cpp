#include "DecimalReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

TEST(DecimalReader, ReadsTheLongestNumberAtTheStart) {
    const struct {
        const char* text;
        double value;
        size_t used;
    } cases[] = {
        {"1.5", 1.5, 3}, {"+5", 5, 2}, {"-.5", -0.5, 3}, {"5.", 5, 2}, {".25", 0.25, 3}, {"0.1", 0.1, 3},
        {"-12.34567", -12.34567, 9}, {"007", 7, 3}, {"1.5x", 1.5, 3}, {"3.7.2", 3.7, 3}, {"42 0 R", 42, 2},
        // Exponents, and an "e" that does not begin one.
        {"1e5", 1e5, 3}, {"1E5", 1e5, 3}, {"2.5e-3", 2.5e-3, 6}, {"2.5e+3", 2.5e3, 6}, {".5e1", 5, 4},
        {"1e", 1, 1}, {"1e+", 1, 1}, {"1ex", 1, 1}, {"1e5.5", 1e5, 3},
        // Nothing: no digit at all.
        {"", 0, 0}, {".", 0, 0}, {"-", 0, 0}, {"+.", 0, 0}, {"e5", 0, 0}, {"-e5", 0, 0}, {"x1", 0, 0},
        // Long and short: past the exact path, the general conversion rounds.
        {"123456789012345678901234567890", 1.2345678901234568e29, 30},
        {"9007199254740993", 9007199254740992.0, 16},
        {"0.000000000000000000000123456789012345", 1.23456789012345e-22, 38},
        {"1.7976931348623157e308", 1.7976931348623157e308, 22},
        {"4.9e-324", 4.9e-324, 8},
        {"0e400", 0, 5},
        // 15 digits whose quotient the x87 rounds twice, one unit too high.
        {"20.5343980863094", 20.5343980863094, 16},
    };
    for (const auto& c : cases) {
        qm::DecimalRead r = qm::readDecimal(c.text, std::strlen(c.text));
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.used, c.used) << c.text;
        EXPECT_FALSE(r.outOfRange) << c.text;
    }
    // Only the given length counts.
    EXPECT_EQ(qm::readDecimal("12345", 2).value, 12);
    // A negative zero keeps its sign, as strtod's does.
    EXPECT_TRUE(std::signbit(qm::readDecimal("-0.0", 4).value));
}

TEST(DecimalReader, OutOfRangeAndWords) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0}, {"-1e-400", 0},
        {"123456789e99999999", HUGE_VAL}, {"0.0000001e-400", 0},
    };
    for (const auto& c : cases) {
        qm::DecimalRead r = qm::readDecimal(c.text, std::strlen(c.text));
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_TRUE(r.outOfRange) << c.text;
        EXPECT_EQ(r.used, std::strlen(c.text)) << c.text;
    }
    EXPECT_EQ(qm::readDecimal("inf", 3).value, HUGE_VAL);
    EXPECT_EQ(qm::readDecimal("-infinity", 9).value, -HUGE_VAL);
    EXPECT_EQ(qm::readDecimal("-infinity", 9).used, 9u);
    EXPECT_TRUE(std::isnan(qm::readDecimal("nan", 3).value));
}

TEST(DecimalReader, AgreesWithStrtodBitForBit) {
    // Random decimal texts of every shape the lexers make: short and long
    // mantissas, points anywhere, with and without exponents.
    std::mt19937 rng(7);
    auto digitText = [&rng](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        if (rng() % 3 == 0) text += rng() % 2 ? '-' : '+';
        text += digitText(static_cast<int>(rng() % 12));
        if (rng() % 4) text += '.' + digitText(static_cast<int>(rng() % 20));
        if (rng() % 5 == 0) text += 'e' + std::to_string(static_cast<int>(rng() % 80) - 40);
        errno = 0;
        char* end = nullptr;
        double expected = std::strtod(text.c_str(), &end);
        qm::DecimalRead r = qm::readDecimal(text.data(), text.size());
        ASSERT_EQ(r.used, static_cast<size_t>(end - text.c_str())) << text;
        // Without a conversion strtod's zero takes no sign ("-." gives +0 in
        // glibc and -0 in mingw-w64); the reader's is always +0.
        if (r.used == 0) {
            ASSERT_EQ(r.value, 0) << text;
            ASSERT_FALSE(std::signbit(r.value)) << text;
            continue;
        }
        ASSERT_EQ(std::memcmp(&r.value, &expected, sizeof expected), 0) << text;
    }
}

}  // namespace
