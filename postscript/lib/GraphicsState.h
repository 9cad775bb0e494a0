// The converter's own small graphics state, the matrix arithmetic it needs,
// and the way numbers and matrices become PDF content text.
#pragma once

#include "PdfNumber.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class ArrayObject;
class PostscriptObject;

// [a b c d e f] in PostScript order: (x, y) maps to (a x + c y + e, b x + d y + f).
using Matrix = std::array<double, 6>;

constexpr Matrix kIdentityMatrix = {1, 0, 0, 1, 0, 0};
// Degrees to radians, with the converter's own value of pi.
constexpr double kPi = 3.1415926535;

// The text of a path as written: PostScript keeps the path in the graphics
// state, PDF consumes it when painting, so a path that a gsave kept is
// written again when it is painted after the grestore.
struct PathText {
    std::string text;
    uint64_t id;
};

enum ColorModel : int32_t { kColorRgb = 0, kColorHsb = 1, kColorCmyk = 2, kColorGray = 3 };

struct GraphicsState {
    double x = 0, y = 0;  // current point
    double lineWidth = 0;
    Matrix ctm = kIdentityMatrix;
    std::string fontName = "Helvetica";
    double fontSize = 12;
    bool pathOpen = false;  // an "m" has been written for the current path
    int32_t colorModel = kColorGray;
    double color[4] = {0, 0, 0, 0};

    // The converter's pending moveto when a gsave or save pushed the state
    // above this one: a grestore gives it back, so the first segment after
    // it starts with its "m" again.
    bool pendingMoveto = false;
    // Where the current subpath started, for closepath.
    double subpathX = 0, subpathY = 0;
    // The current path's text; shared with the states gsave copied it to.
    std::shared_ptr<PathText> path;
    // The save this state was pushed for (uncounted), null for a gsave.
    const PostscriptObject* save = nullptr;
    // The state a tiling pattern's painting procedure starts from: its
    // grestores and restores end there.
    bool patternBase = false;
    // The colour model under a pattern colour space that setcolorspace
    // named ([/Pattern /DeviceRGB]); -1 for none.
    int32_t patternSpace = -1;
};

// The PDF number format (the common one, shared with the GDI-to-PDF engine):
// "%.0f" from 10000 on, else one decimal from 1000, three from 10, four from
// 1 and five below, without trailing zeros or point; "-0" is "0".
using qm::appendPdfNumber;
using qm::formatPdfNumber;
// The six numbers each followed by a blank, then `op` and a line feed; empty
// when a, b, c and d all lie strictly within +-0.0001.
std::string formatMatrix(const Matrix& m, const char* op);

// The matrix that applies m1 first and then m2.
Matrix multiplyMatrix(const Matrix& m1, const Matrix& m2);
// A matrix whose determinant is 0 (or not finite) raises "undefinedresult".
Matrix invertMatrix(const Matrix& m);
void transformPoint(const Matrix& m, double x, double y, double* outX, double* outY);
void transformDelta(const Matrix& m, double dx, double dy, double* outX, double* outY);

// The first six numbers of an array ("No object at given array index" when
// it is shorter, "Unsupported number type" for another element).
Matrix readMatrixArray(const ArrayObject* array);
// Releases every element of the array and stores six new reals.
void setMatrix(ArrayObject* array, const Matrix& m);
