/*
 * Composes, inverts and compares the affine matrices of the drawing state, and resets or compares
 * the state itself. The last-written fields mirror what the page content already holds, so they
 * must be forgotten whenever that content no longer applies.
 */
#include "GfxState.h"

#include <cmath>

namespace qm::vectrel {

// Order matters: moving by 10 and then scaling by 2 gives e = 10 * 2 = 20, the reverse gives e =
// 10.
Matrix multiply(const Matrix& x, const Matrix& y) {
    Matrix r;
    r.a = x.a * y.a + x.b * y.c;
    r.b = x.a * y.b + x.b * y.d;
    r.c = x.c * y.a + x.d * y.c;
    r.d = x.c * y.b + x.d * y.d;
    r.e = x.e * y.a + x.f * y.c + y.e;
    r.f = x.e * y.b + x.f * y.d + y.f;
    return r;
}

// For {0, 2, -2, 0, 400, 100} the determinant is 4 and the inverse {0, -0.5, 0.5, 0, -50, 200}.
bool invert(const Matrix& m, Matrix* out) {
    double det = m.a * m.d - m.b * m.c;
    if (det == 0 || !std::isfinite(det)) return false;
    Matrix r;
    r.a = m.d / det;
    r.b = -m.b / det;
    r.c = -m.c / det;
    r.d = m.a / det;
    r.e = (m.c * m.f - m.d * m.e) / det;
    r.f = (m.b * m.e - m.a * m.f) / det;
    // A tiny determinant passes the first test yet can overflow the quotients.
    if (!std::isfinite(r.a) || !std::isfinite(r.b) || !std::isfinite(r.c) || !std::isfinite(r.d) ||
        !std::isfinite(r.e) || !std::isfinite(r.f))
        return false;
    *out = r;
    return true;
}

// The tolerance is absolute, whatever the size of the entries, and a NaN entry makes the result
// false.
bool sameMatrix(const Matrix& x, const Matrix& y) {
    const double kEps = 0.0001;
    return std::fabs(x.a - y.a) < kEps && std::fabs(x.b - y.b) < kEps && std::fabs(x.c - y.c) < kEps &&
           std::fabs(x.d - y.d) < kEps && std::fabs(x.e - y.e) < kEps && std::fabs(x.f - y.f) < kEps;
}

void transformPoint(const Matrix& m, double x, double y, double* outX, double* outY) {
    *outX = m.a * x + m.c * y + m.e;
    *outY = m.b * x + m.d * y + m.f;
}

void GfxState::reset(double pageWidthPoints, double pageHeightPoints) {
    *this = GfxState();
    // Must follow the assignment, which puts every field back to its default, page size included.
    pageWidth = pageWidthPoints;
    pageHeight = pageHeightPoints;
}

void GfxState::forgetWritten() {
    // No real setting equals -1, so the next comparison writes the setting again.
    lastFillColor = lastStrokeColor = -1;
    lastLineWidth = -1;
    lastDash = lastCap = lastJoin = lastTextMode = -1;
}

// Scales are compared exactly, and the world transformation is left out.
bool GfxState::sameMapping(const GfxState& o) const {
    return mapping == o.mapping && xScale == o.xScale &&
           yScale == o.yScale && pointsPerUnit == o.pointsPerUnit && mapMode == o.mapMode;
}

bool stockBrushColor(int kind, uint32_t* color) {
    // WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH.
    static const uint32_t kColors[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // Other kinds, such as -1 for a brush made from a record, leave `color` untouched.
    if (kind < 0 || kind > 4) return false;
    *color = kColors[kind];
    return true;
}

}  // namespace qm::vectrel
