#include "PdfNumber.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// The rule as written with the C library: "%.Nf", trailing zeros and point
// removed, "-0" as "0" (the test process runs in the C locale).
std::string byPrintf(double x) {
    double a = std::fabs(x);
    char text[400];
    if (a >= 10000) {
        std::snprintf(text, sizeof text, "%.0f", x);
        return text;
    }
    std::snprintf(text, sizeof text, a >= 1000 ? "%.1f" : a >= 10 ? "%.3f" : a >= 1 ? "%.4f" : "%.5f", x);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.size() > 1 && s.back() == '0') s.pop_back();
        if (s.size() > 1 && s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

TEST(PdfNumber, PrecisionByMagnitudeAndRoundingEdges) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        // Each magnitude's format and its boundaries.
        {0.5, "0.5"}, {2, "2"}, {12.5, "12.5"}, {0.333333, "0.33333"}, {1.23456, "1.2346"}, {123.4567, "123.457"},
        {1234.56, "1234.6"}, {12345.6, "12346"}, {10000, "10000"}, {1000, "1000"}, {10, "10"}, {1, "1"},
        {0.00001, "0.00001"}, {100, "100"},
        // Rounding up into the next magnitude keeps the smaller one's format.
        {99999.5, "100000"}, {9999.96, "10000"}, {999.9999, "1000"}, {9.99999, "10"}, {0.999996, "1"},
        // True ties of the double's exact value go to the even digit, as printf does.
        {10000.5, "10000"}, {10001.5, "10002"}, {-12345.5, "-12346"}, {1000.25, "1000.2"}, {1000.75, "1000.8"},
        {10.0625, "10.062"}, {1.03125, "1.0312"}, {0.015625, "0.01562"}, {0.046875, "0.04688"},
        // Decimal ties that the double holds a little above or below.
        {2.00005, "2"}, {0.000015, "0.00002"}, {0.000005, "0.00001"}, {1.00004, "1"},
        // Negative zero and what rounds to it.
        {-0.0, "0"}, {0, "0"}, {-0.000001, "0"}, {-0.000004, "0"}, {-0.000006, "-0.00001"}, {-0.5, "-0.5"},
        {-2.25, "-2.25"}, {-10000.6, "-10001"},
        // Large and tiny.
        {1e20, "100000000000000000000"}, {-1e15, "-1000000000000000"}, {4.9e-324, "0"}, {-4.9e-324, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::formatPdfNumber(c.value), c.text) << c.value;
        EXPECT_EQ(byPrintf(c.value), c.text) << "the rule's own printf disagrees at " << c.value;
    }
    // Not finite: printf's words.
    EXPECT_EQ(qm::formatPdfNumber(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(qm::formatPdfNumber(HUGE_VAL), "inf");
    EXPECT_EQ(qm::formatPdfNumber(-HUGE_VAL), "-inf");
}

TEST(PdfNumber, TheLongestTextFitsAndAppendingKeepsWhatWasThere) {
    char text[qm::kPdfNumberRoom];
    size_t n = qm::formatPdfNumber(-DBL_MAX, text);
    EXPECT_EQ(n, 310u);  // a sign and 309 digits
    EXPECT_EQ(std::strlen(text), n);
    EXPECT_EQ(std::string(text), byPrintf(-DBL_MAX));

    std::string out = "x ";
    qm::appendPdfNumber(out, 1.5);
    qm::appendPdfNumber(out, -0.0);
    EXPECT_EQ(out, "x 1.50");
}

TEST(PdfNumber, AgreesWithPrintfAcrossMagnitudes) {
    // Random values over every magnitude the formats tell apart, and values
    // on the decimal grid where ties hide.
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-7, 7);
    for (int i = 0; i < 200000; ++i) {
        double x = mantissa(rng) * std::pow(10.0, exponent(rng));
        ASSERT_EQ(qm::formatPdfNumber(x), byPrintf(x)) << x;
    }
    for (long k = -200000; k <= 200000; k += 7) {
        for (double scale : {1e-5, 5e-6, 1e-4, 5e-5, 1e-3, 5e-4, 0.05, 0.5}) {
            double x = static_cast<double>(k) * scale;
            ASSERT_EQ(qm::formatPdfNumber(x), byPrintf(x)) << x;
        }
    }
}

}  // namespace
