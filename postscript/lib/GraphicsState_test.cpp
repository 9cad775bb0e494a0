#include "GraphicsState.h"

#include "Ex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(FormatPdfNumber, PrecisionByMagnitude) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},
        {2, "2"},
        {12.5, "12.5"},
        {99999.5, "100000"},     // no decimals from 10000 on
        {10000, "10000"},
        {-10000.6, "-10001"},
        {999.9999, "1000"},      // three decimals give 1000.000
        {1234.56, "1234.6"},
        {1000, "1000"},
        {9.99999, "10"},
        {-12.34567, "-12.346"},
        {10, "10"},
        {1.23456, "1.2346"},
        {0.123456, "0.12346"},
        {0.000001, "0"},
        {-0.000001, "0"},        // "-0" is written "0"
        {-0.0, "0"},
        {0, "0"},
        {-0.5, "-0.5"},
        {100, "100"},
        {0.00001, "0.00001"},
        {1e20, "100000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, formatPdfNumber(c.value)) << c.value;
    // NaN takes the five-decimal format; the converter never writes one.
    EXPECT_EQ("nan", formatPdfNumber(std::numeric_limits<double>::quiet_NaN()).substr(0, 3));
}

TEST(FormatMatrix, TextOrNothing) {
    EXPECT_EQ("1 0 0 1 72 72 cm\n", formatMatrix({1, 0, 0, 1, 72, 72}, "cm"));
    EXPECT_EQ("1 0 0 1 0 0 cm\n", formatMatrix({1, 0, 0, 1, 0, 0}, "cm"));
    // Only a, b, c and d decide; the translation is not looked at.
    EXPECT_EQ("", formatMatrix({0.00001, 0, 0, 0.00001, 5, 5}, "cm"));
    EXPECT_EQ("", formatMatrix({0, 0, 0, 0, 0, 0}, "cm"));
    EXPECT_EQ("0 0 0 0.0001 0 0 cm\n", formatMatrix({0, 0, 0, 0.0001, 0, 0}, "cm"));
}

TEST(MatrixArithmetic, ProductInverseAndTransforms) {
    const Matrix scale = {2, 0, 0, 3, 0, 0}, move = {1, 0, 0, 1, 10, 20};
    // Scale first, then move.
    EXPECT_EQ((Matrix{2, 0, 0, 3, 10, 20}), multiplyMatrix(scale, move));
    EXPECT_EQ((Matrix{2, 0, 0, 3, 20, 60}), multiplyMatrix(move, scale));

    const Matrix m = {2, 1, -1, 3, 5, -7};
    Matrix back = multiplyMatrix(m, invertMatrix(m));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(kIdentityMatrix[i], back[i], 1e-12) << i;

    double x, y;
    transformPoint(move, 1, 2, &x, &y);
    EXPECT_EQ(11, x);
    EXPECT_EQ(22, y);
    transformDelta(move, 1, 2, &x, &y);
    EXPECT_EQ(1, x);
    EXPECT_EQ(2, y);

    // A singular matrix has no inverse: an error, never inf or nan.
    try {
        invertMatrix({0, 0, 0, 0, 1, 1});
        FAIL() << "no error";
    } catch (const Ex& e) {
        EXPECT_EQ("undefinedresult: the matrix cannot be inverted", e.text());
        EXPECT_STREQ("GraphicsState.cpp", e.file());
    }
    EXPECT_THROW(invertMatrix({1e-320, 0, 0, 1e-320, 0, 0}), Ex);
}
