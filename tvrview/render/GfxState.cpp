/*
 * Applies content-stream operators to the parameter set on top of a stack. Some operands are
 * converted on the way in: CMYK and gray become RGB, cap and join numbers become the rasteriser's,
 * a percentage becomes a factor. The setters reach their set through top(), so an empty stack
 * throws before anything is written. Text positioning keeps the text matrix and the line offset
 * apart and works the origin out again from both after each move.
 */
#include "GfxState.h"

#include "Ex.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace qm::render {

// NaN and out-of-range values are caught before the cast, which would be undefined for them in
// C++. The cast cuts towards zero, so 2.6 gives 3 and 1.4 gives 1, but -1.2 becomes -0.7 and then
// 0.
int roundToInt(double v) {
    double r = v + 0.5;
    if (!(r == r)) return 0;
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

namespace {

void setColour(double* c, double r, double g, double b) {
    c[0] = r;
    c[1] = g;
    c[2] = b;
    c[3] = 1;
}

double fromCmyk(double component, double k) { return 1 - (k + (1 - k) * component); }

}  // namespace

GfxState::GfxState() {
    // Up to 200 nested sets need no reallocation, and the clear() in reset keeps this capacity.
    stack.reserve(200);
    reset();
}

GfxState::~GfxState() = default;

GfxStateParms& GfxState::top() {
    // The tests match both this text and the 53, so a change to either has to be made there too.
    if (stack.empty()) throw Ex("GfxState.cpp", 53, "no parms on stack!!");
    return stack.back();
}

void GfxState::reset() {
    stack.clear();
    stack.emplace_back();
    fontKey.clear();
    resources = nullptr;
    pathInProgress = false;
}

void GfxState::save() {
    GfxStateParms copy = top();
    stack.push_back(std::move(copy));
}

void GfxState::restore() {
    // Called only for its throw: the size test alone would let an empty stack pass silently.
    top();
    if (stack.size() > 1) stack.pop_back();
}

void GfxState::concat(double a, double b, double c, double d, double e, double f) {
    double* m = top().ctm;
    // [a b c d e f] x m: the new transform applies first.
    double r[6] = {
        a * m[0] + b * m[2],     a * m[1] + b * m[3],     c * m[0] + d * m[2],
        c * m[1] + d * m[3],     e * m[0] + f * m[2] + m[4], e * m[1] + f * m[3] + m[5],
    };
    // The products are gathered in r first because later ones still read entries of m that an
    // in-place update would have overwritten.
    std::memcpy(m, r, sizeof r);
}

// A device colour operator leaves any colour space and pattern of cs or CS.
void GfxState::deviceFill() {
    top().fillSpace.reset();
    top().fillPattern.clear();
}
void GfxState::deviceStroke() {
    top().strokeSpace.reset();
    top().strokePattern.clear();
}

void GfxState::setFillRgb(double r, double g, double b) {
    deviceFill();
    setColour(top().fill, r, g, b);
}
void GfxState::setStrokeRgb(double r, double g, double b) {
    deviceStroke();
    setColour(top().stroke, r, g, b);
}
void GfxState::setFillGray(double x) {
    deviceFill();
    setColour(top().fill, x, x, x);
}
void GfxState::setStrokeGray(double x) {
    deviceStroke();
    setColour(top().stroke, x, x, x);
}

void GfxState::setFillCmyk(double c, double m, double y, double k) {
    deviceFill();
    setColour(top().fill, fromCmyk(c, k), fromCmyk(m, k), fromCmyk(y, k));
}

void GfxState::setStrokeCmyk(double c, double m, double y, double k) {
    deviceStroke();
    setColour(top().stroke, fromCmyk(c, k), fromCmyk(m, k), fromCmyk(y, k));
}

void GfxState::setLineWidth(double w) { top().lineWidth = w; }

void GfxState::setLineCap(double v) {
    int n = roundToInt(v);
    // PDF numbers round 1 and square 2, the rasteriser the reverse; any other number falls back to
    // butt.
    top().lineCap = n == 1 ? 2 : n == 2 ? 1 : 0;
}

void GfxState::setLineJoin(double v) {
    int n = roundToInt(v);
    top().lineJoin = n == 1 ? 2 : n == 2 ? 3 : 0;
}

void GfxState::setMiterLimit(double v) { top().miterLimit = v; }

void GfxState::setDash(double phase, const double* array, int count) {
    GfxStateParms& p = top();
    p.dashPhase = phase;
    // A count of zero or less leaves the list empty, which means a solid line.
    p.dash.assign(array, array + (count > 0 ? count : 0));
}

void GfxState::beginText() {
    GfxStateParms& p = top();
    static const double identity[6] = {1, 0, 0, 1, 0, 0};
    std::memcpy(p.tm, identity, sizeof identity);
    p.lineX = p.lineY = 0;
    p.textOriginX = p.textOriginY = 0;
    p.leading = 0;
    pathInProgress = false;
}

void GfxState::setTextMatrix(double a, double b, double c, double d, double e, double f) {
    GfxStateParms& p = top();
    double m[6] = {a, b, c, d, e, f};
    std::memcpy(p.tm, m, sizeof m);
    p.lineX = p.lineY = 0;
    // With the line offset just zeroed, the origin is the matrix's translation alone, so
    // updateTextOrigin is not needed.
    p.textOriginX = e;
    p.textOriginY = f;
}

void GfxState::updateTextOrigin() {
    GfxStateParms& p = top();
    p.textOriginX = p.lineX * p.tm[0] + p.lineY * p.tm[2] + p.tm[4];
    p.textOriginY = p.lineX * p.tm[1] + p.lineY * p.tm[3] + p.tm[5];
}

// The offset adds up in text space while tm stays untouched; the matrix's scale and rotation come
// in only when the origin is derived.
void GfxState::moveText(double tx, double ty) {
    GfxStateParms& p = top();
    p.lineX += tx;
    p.lineY += ty;
    updateTextOrigin();
}

void GfxState::moveTextLeading(double tx, double ty) {
    top().leading = -ty;
    moveText(tx, ty);
}

void GfxState::nextLine() {
    GfxStateParms& p = top();
    // lineX stays, so the new line begins directly below the start of the current one in text
    // space.
    p.lineY -= p.leading;
    updateTextOrigin();
}

void GfxState::setLeading(double v) { top().leading = v; }
void GfxState::setCharSpacing(double v) { top().charSpacing = v; }
void GfxState::setWordSpacing(double v) { top().wordSpacing = v; }
void GfxState::setRise(double v) { top().rise = v; }
void GfxState::setHorizontalScaling(double z) { top().horizontalScaling = z * 0.01; }
void GfxState::setRenderMode(int mode) { top().renderMode = mode; }

void GfxState::setFont(const char* name, double size) {
    GfxStateParms& p = top();
    size_t n = name ? std::strlen(name) : 0;
    // Cuts the name to 19 bytes to leave room for the closing zero; a null name is stored as an
    // empty one.
    if (n >= sizeof p.fontName) n = sizeof p.fontName - 1;
    std::memcpy(p.fontName, name ? name : "", n);
    p.fontName[n] = 0;
    p.fontSize = size;
}

void GfxState::setTextAdjust(double adjustment) { top().pendingAdjust = adjustment; }

}  // namespace qm::render
