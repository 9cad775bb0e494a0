/*
 * Does arithmetic on six-number matrices and moves them between PostScript arrays, doubles and PDF
 * content text. readMatrixArray() takes the numbers out of an array, multiplyMatrix() and
 * invertMatrix() combine them, and formatMatrix() or setMatrix() turns a result into text or new
 * array elements. The functions keep no state between calls.
 */
#include "GraphicsState.h"

#include "Ex.h"
#include "MatrixOperators.h"
#include "PostscriptObject.h"

#include <cmath>
#include <cstdio>
#include <cstring>

std::string formatMatrix(const Matrix& m, const char* op) {
    auto tiny = [](double v) { return v > -0.0001 && v < 0.0001; };
    if (tiny(m[0]) && tiny(m[1]) && tiny(m[2]) && tiny(m[3])) return std::string();
    std::string text;
    for (double v : m) {
        appendPdfNumber(text, v);
        text += ' ';
    }
    text += op;
    text += '\n';
    return text;
}

Matrix multiplyMatrix(const Matrix& m1, const Matrix& m2) {
    return {
        m1[0] * m2[0] + m1[1] * m2[2],
        m1[0] * m2[1] + m1[1] * m2[3],
        m1[2] * m2[0] + m1[3] * m2[2],
        m1[2] * m2[1] + m1[3] * m2[3],
        m1[4] * m2[0] + m1[5] * m2[2] + m2[4],
        m1[4] * m2[1] + m1[5] * m2[3] + m2[5],
    };
}

// The inverse is the adjugate divided by the determinant. The six results are tested, not the
// determinant, so one that is too small fails as well: a and d of 1e-320 multiply to 0, and k
// becomes infinite.
Matrix invertMatrix(const Matrix& m) {
    double determinant = m[0] * m[3] - m[1] * m[2];
    double k = 1 / determinant;
    Matrix inverse = {m[3] * k, -m[1] * k, -m[2] * k, m[0] * k, (m[2] * m[5] - m[3] * m[4]) * k,
                      (m[1] * m[4] - m[0] * m[5]) * k};
    for (double v : inverse)
        if (!std::isfinite(v)) throw Ex("GraphicsState.cpp", 71, "undefinedresult: the matrix cannot be inverted");
    return inverse;
}

void transformPoint(const Matrix& m, double x, double y, double* outX, double* outY) {
    *outX = m[0] * x + m[2] * y + m[4];
    *outY = m[1] * x + m[3] * y + m[5];
}

void transformDelta(const Matrix& m, double dx, double dy, double* outX, double* outY) {
    *outX = m[0] * dx + m[2] * dy;
    *outY = m[1] * dx + m[3] * dy;
}

Matrix readMatrixArray(const ArrayObject* array) {
    Matrix m;
    readMatrix(array, m.data());
    return m;
}

void setMatrix(ArrayObject* array, const Matrix& m) {
    ObjectStack& elements = array->elements();
    elements.releaseAll();
    for (double v : m) elements.push(new RealObject(v));
}
