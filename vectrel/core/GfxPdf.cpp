/*
 * Keeps the state of a GDI device context and turns its drawing calls into PDF page content.
 * Mapping and world changes only recompute state.stateMatrix and mark it pending; a drawing call
 * then opens the page if needed, writes the matrix, sets pen or brush, and writes its path. The
 * state remembers the values last written so that repeats are left out, and must forget them
 * whenever a Q or a new page changes what the viewer holds. lastEmitted is the matrix last asked
 * for, while contentMatrix is the one the written, rounded numbers really add up to. A clip lives
 * inside its own q and Q, so replacing it also brings back the matrices saved when it was opened.
 */
#include "GfxPdf.h"

#include "DebugOutput.h"
#include "PageSizes.h"

#include <cmath>
#include <cstdlib>

namespace qm::vectrel {

namespace {

const uint32_t kNullStyle = 5;  // PS_NULL
const uint32_t kBrushNull = 1;  // BS_NULL
const uint32_t kBrushSolid = 0;
const uint32_t kBrushHatched = 2;

// Exact comparison is intended: a matrix that is only nearly the identity still has to be
// multiplied in.
bool isIdentity(const Matrix& m) { return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0; }

}  // namespace

// Returns null for stock objects that are not fonts listed here, so the result needs a check
// before use.
const char* stockFontFace(long number) {
    switch (number) {
    case 10:  // OEM_FIXED_FONT
    case 11:  // ANSI_FIXED_FONT
    case 16:  // SYSTEM_FIXED_FONT
        return "Courier New";
    case 12:  // ANSI_VAR_FONT
    case 13:  // SYSTEM_FONT
    case 14:  // DEVICE_DEFAULT_FONT
    case 17:  // DEFAULT_GUI_FONT
        return "Arial";
    default:
        return nullptr;
    }
}

// The state keeps the exact size for the mapping, while the page itself is opened with whole
// points, cut off after the decimal point. 96 dpi gives 0.75 points per unit; a dpi of zero or
// less leaves the previous scale.
void GfxPdf::startPage(double widthPoints, double heightPoints, int dpiY) {
    state.pageWidth = widthPoints;
    state.pageHeight = heightPoints;
    pageWidth = static_cast<long>(widthPoints);
    pageHeight = static_cast<long>(heightPoints);
    if (dpiY > 0) state.pointsPerUnit = 72.0 / dpiY;
    ensurePage();
    // Comes after page height and scale are set, because recompute builds the page matrix from
    // both.
    setMapMode(kMmText, Mapping());
}

void GfxPdf::ensurePage() {
    if (writer->pageOpen) return;
    pdfPageBegin(writer, pageWidth, pageHeight);
    // A new page's content starts from the identity matrix and default graphics state, so
    // everything remembered from the previous page is dropped before the next operator.
    lastEmitted = Matrix();
    contentMatrix = Matrix();
    transformPending = !sameMatrix(state.stateMatrix, lastEmitted);
    clip = ClipState();
    state.forgetWritten();
    for (long& p : state.hatchPatterns) p = -1;
    if (lastClip.kind != ClipReadback::kNone) {
        // A copy, because applyClip assigns its argument to lastClip. It also calls ensurePage
        // again, which returns at once now that the page is open.
        ClipReadback again = lastClip;
        applyClip(again);
    }
}

void GfxPdf::finishPdfPage() {
    if (!writer->pageOpen) return;
    if (writer->inText) pdfEndText(writer);
    // Every q opened for a clip needs its Q before the page ends. lastClip is kept, so the next
    // page opens with the same clip.
    for (; clip.depth > 0; --clip.depth) pdfPrint(writer, "Q\n");
    clip.open = false;
    pdfPageEnd(writer);
}

// Writes nothing. An open page has to be finished first, since clearing clip drops the count of q
// operators still waiting for their Q.
void GfxPdf::resetPage(double widthPoints, double heightPoints) {
    state.reset(widthPoints, heightPoints);
    saved.clear();
    clip = ClipState();
    lastClip = ClipReadback();
    clipDeferred = false;
    recorder = PathRecorder();
    lastEmitted = Matrix();
    contentMatrix = Matrix();
    transformPending = true;
}

void GfxPdf::setMapMode(int mode, const Mapping& mapping) {
    // An unknown mode is ignored together with its mapping, leaving the earlier one in force.
    if (mode < kMmText || mode > kMmAnisotropic) return;
    state.mapMode = mode;
    recompute(mapping);
}

void GfxPdf::recompute(const Mapping& m) {
    GfxState& s = state;
    s.mapping = m;
    double ppu = s.pointsPerUnit;
    // Points per logical unit: a window of 1000 on a viewport of 500 at 0.75 gives 0.375. A zero
    // window extent would divide by zero and falls back to 1.
    s.xScale = m.windowExtX ? static_cast<double>(m.viewportExtX) / m.windowExtX * ppu : 1;
    s.yScale = m.windowExtY ? ppu * m.viewportExtY / m.windowExtY : 1;
    Matrix p;
    // The fixed modes are points per unit: 0.1 mm is 72 / 254 = 0.28346, a twip is 1 / 20. Their d
    // is positive because y runs up in them as it does in PDF; the pixel-based modes negate it.
    switch (s.mapMode) {
    case kMmLoMetric:  // 0.1 mm, y up
        p.a = p.d = 0.28346456692913385;
        break;
    case kMmHiMetric:  // 0.01 mm
        p.a = p.d = 0.028346456692913385;
        break;
    case kMmLoEnglish:  // 0.01 inch
        p.a = p.d = 0.72;
        break;
    case kMmHiEnglish:  // 0.001 inch
        p.a = p.d = 0.072;
        break;
    case kMmTwips:
        p.a = p.d = 0.05;
        break;
    case kMmIsotropic:
    case kMmAnisotropic:
        p.a = s.xScale;
        p.d = -s.yScale;
        break;
    default:  // MM_TEXT: a logical unit is a device pixel, y down
        p.a = ppu;
        p.d = -ppu;
        break;
    }
    // GDI maps (logical - window origin) * scale + viewport origin.
    p.e = m.viewportOrgX * ppu - m.windowOrgX * p.a;
    // Device y counts down from the top of the page and PDF y up from its bottom. In MM_TEXT at
    // 0.75 on 842 points, y 0 lands on 842 and y 100 on 767; a viewport origin of 96 lowers both
    // by 72.
    p.f = s.pageHeight - ppu * m.viewportOrgY - m.windowOrgY * p.d;
    s.page = p;
    // World first, then page. A worldFlag of 1 stands for the identity and saves the
    // multiplication.
    s.stateMatrix = s.worldFlag == 1 ? p : multiply(s.world, p);
    transformPending = !sameMatrix(s.stateMatrix, lastEmitted);
}

// A matrix without inverse is refused before any state changes, so the old transformation stays in
// force.
bool GfxPdf::setWorldTransform(const Matrix& m) {
    Matrix unused;
    if (!invert(m, &unused)) return false;
    state.world = m;
    state.worldFlag = isIdentity(m) ? 1 : 2;
    state.stateMatrix = state.worldFlag == 1 ? state.page : multiply(state.world, state.page);
    transformPending = !sameMatrix(state.stateMatrix, lastEmitted);
    return true;
}

bool GfxPdf::modifyWorldTransform(const Matrix& m, int mode) {
    Matrix world;
    switch (mode) {
    case 1:  // MWT_IDENTITY
        break;
    // The order matters for anything but pure scaling: with a world that scales by 2, moving by 10
    // on the left ends up as 20, on the right as 10.
    case 2:  // MWT_LEFTMULTIPLY: the record's transformation first
        world = multiply(m, state.world);
        break;
    case 3:  // MWT_RIGHTMULTIPLY
        world = multiply(state.world, m);
        break;
    default:
        return false;
    }
    if (!setWorldTransform(world)) return false;
    // setWorldTransform sets the flag to 1 when the product happens to be the identity; after a
    // multiplication the flag is 2 regardless. The resulting stateMatrix is the same either way.
    if (mode != 1) state.worldFlag = 2;
    return true;
}

void GfxPdf::emitMatrix(const Matrix& target) {
    Matrix inverse;
    if (!invert(contentMatrix, &inverse)) {
        // Never happens for matrices this emitter makes; writing nothing keeps
        // the content's transformation as it is.
        debugOut("vectrel: the content transformation has no inverse\n");
        return;
    }
    // PDF's cm multiplies onto the matrix in force and cannot replace it, so the step from there
    // to the target is what gets written. With a scale of 0.75 in force and 1.5 wanted, that is 2.
    Matrix t = multiply(target, inverse);
    Matrix written{roundedPdfNumber(t.a), roundedPdfNumber(t.b), roundedPdfNumber(t.c),
                   roundedPdfNumber(t.d), roundedPdfNumber(t.e), roundedPdfNumber(t.f)};
    // Rounding can turn a tiny scale into zero. Once written, such a matrix could not be undone by
    // any later cm, so it is held back.
    Matrix unused;
    if (!invert(written, &unused)) {
        debugOut("vectrel: a transformation rounds to one without inverse\n");
        return;
    }
    pdfConcat(writer, written.a, written.b, written.c, written.d, written.e, written.f);
    // Built from the rounded numbers, as the viewer sees them, so that rounding errors do not add
    // up over many changes. lastEmitted keeps the exact target, for comparison with later
    // requests.
    contentMatrix = multiply(written, contentMatrix);
    lastEmitted = target;
}

void GfxPdf::emitTransform() {
    if (!transformPending) return;
    // Several changes between two drawings may end where they began; then nothing is written.
    if (!sameMatrix(state.stateMatrix, lastEmitted)) emitMatrix(state.stateMatrix);
    transformPending = false;
}

// Moves a by b down the page, adding where logical y grows downwards and subtracting elsewhere.
// Each part is rounded on its own: 10.4 and 5.4 give 15, although their sum would round to 16.
long GfxPdf::downOffset(double a, double b) const {
    bool down = state.mapMode == kMmText ||
                ((state.mapMode == kMmIsotropic || state.mapMode == kMmAnisotropic) && state.yScale > 0);
    return down ? nearestInt(a) + nearestInt(b) : nearestInt(a) - nearestInt(b);
}

// Accepts the corners in either order. With y running down, 10, 20, 39, 59 inclusive becomes "10
// 60 30 -40 re": the far edges grow by one unit and the rectangle is written from its lower edge
// upwards.
void GfxPdf::writeRect(double left, double top, double right, double bottom, bool inclusive) {
    double x0 = left < right ? left : right, x1 = left < right ? right : left;
    bool down = state.stateMatrix.d <= 0;  // logical y runs down the page
    double y0 = down ? (top < bottom ? top : bottom) : (top > bottom ? top : bottom);
    // Whichever of top and bottom y0 did not take.
    double y1 = top + bottom - y0;
    if (inclusive) {
        x1 += 1;
        y1 += down ? 1 : -1;
    }
    pdfNumber(writer, x0);
    pdfNumber(writer, y1);
    pdfNumber(writer, x1 - x0);
    pdfNumber(writer, y0 - y1);
    pdfPrint(writer, "re\n");
}

// Undoes the device-to-points step that stateMatrix ends with. In MM_TEXT with no origins and no
// world transformation the result is the identity, since a logical unit is then a pixel.
Matrix GfxPdf::logicalToDevice() const {
    Matrix device;
    device.a = state.pointsPerUnit;
    device.d = -state.pointsPerUnit;
    device.f = state.pageHeight;
    Matrix inverse;
    if (!invert(device, &inverse)) return Matrix();
    return multiply(state.stateMatrix, inverse);
}

void GfxPdf::popClipDepth() {
    if (clip.depth > 0) {
        pdfPrint(writer, "Q\n");
        --clip.depth;
    } else {
        debugOut("ERROR:Illegal state pop\n");
    }
    // Q brings back the colours, line width and dash from before the q, so the remembered values
    // may no longer be true and are written afresh.
    state.forgetWritten();
}

void GfxPdf::closeClip() {
    if (!clip.open) return;
    popClipDepth();
    // The Q also undid every cm since the q, so both matrices go back to their saved values.
    // Otherwise the next emitMatrix would work out its step from the wrong start.
    lastEmitted = clip.savedTransform;
    contentMatrix = clip.savedContent;
    transformPending = !sameMatrix(state.stateMatrix, lastEmitted);
    clip.open = false;
}

void GfxPdf::applyClip(const ClipReadback& region) {
    // No operators are written while a path is being recorded; the region is kept and clipDeferred
    // marks it as still to be applied.
    if (recorder.recording) {
        lastClip = region;
        clipDeferred = true;
        return;
    }
    clipDeferred = false;
    ensurePage();
    lastClip = region;
    if (region.kind == ClipReadback::kNone && !clip.open) return;
    if (writer->inText) pdfEndText(writer);
    // PDF clips can only shrink, so a new region replaces the old one by closing its q first.
    // Without that the two would intersect.
    closeClip();
    if (region.kind == ClipReadback::kNone) return;
    pdfPrint(writer, "q\n");
    ++clip.depth;
    clip.open = true;
    // Taken before the device matrix is written below, because these are the values in force again
    // after the closing Q.
    clip.savedTransform = lastEmitted;
    clip.savedContent = contentMatrix;
    pdfPathMark(writer);
    // Region rectangles are device pixels: write them in device space, which
    // is right under any world transformation.
    Matrix device;
    device.a = state.pointsPerUnit;
    device.d = -state.pointsPerUnit;
    device.f = state.pageHeight;
    if (!sameMatrix(device, lastEmitted)) emitMatrix(device);
    // A rectangle without area clips everything away, as an empty region must. Leaving the path
    // out would not clip at all.
    if (region.kind == ClipReadback::kEmpty) {
        pdfPrint(writer, "0 0 0 0 re\n");
    } else {
        // Right and bottom are exclusive, so pixels 10 to 17 across and 20 to 27 down give "10 28
        // 8 -8 re". The rectangles form one path under the even-odd rule, so they must not
        // overlap: a doubly covered part would fall outside the clip.
        for (const DeviceRect& r : region.rects) {
            pdfNumber(writer, r.left);
            pdfNumber(writer, r.bottom);
            pdfNumber(writer, r.right - r.left);
            pdfNumber(writer, r.top - r.bottom);
            pdfPrint(writer, "re\n");
        }
    }
    // W* takes effect with the next painting operator, and n is the one that ends the path without
    // painting it.
    pdfPrint(writer, "W* n\n");
    transformPending = !sameMatrix(state.stateMatrix, lastEmitted);
}

// Pens and brush records are held by pointer, so those records must live as long as any saved
// state that names them.
void GfxPdf::saveState() { saved.push_back(state); }

// With three saved states, -1 gives place 2, 1 gives place 0, and 4 or -4 gives -1, as zero does.
int GfxPdf::restorePlace(long relative) const {
    long n = static_cast<long>(saved.size());
    // A negative value counts back from the latest save; a positive one is
    // the level SaveDC returned, the first save being level 1.
    long place = relative < 0 ? n + relative : relative - 1;
    if (relative == 0 || place < 0 || place >= n) return -1;
    return static_cast<int>(place);
}

void GfxPdf::restoreState(int place, const Mapping& mapping, const ClipReadback& region) {
    if (place < 0 || place >= static_cast<int>(saved.size())) return;
    // Copied out first, because the resize below drops this state along with all later ones, as
    // RestoreDC does.
    GfxState restored = saved[place];
    saved.resize(place);
    // Compared before the current state is overwritten.
    bool mappingDiffers = !state.sameMapping(restored);
    state = restored;
    // No Q is written for a restored context, so the page still holds the colours and line
    // settings of the state just left, and the values remembered in the restored copy do not
    // describe it.
    state.forgetWritten();
    if (mappingDiffers) recompute(mapping);
    transformPending = !sameMatrix(state.stateMatrix, lastEmitted);
    applyClip(region);
}

bool GfxPdf::selectStock(long number) {
    switch (number) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:   // NULL_BRUSH
    case 18:  // DC_BRUSH
        // Starts from an empty brush because a record left in place would take precedence over
        // stockKind.
        state.brush = Brush();
        state.brush.stockKind = static_cast<int>(number);
        return true;
    case 6:   // WHITE_PEN
    case 7:   // BLACK_PEN
    case 8:   // NULL_PEN
    case 19:  // DC_PEN
        state.stockPen = static_cast<int>(number);
        // Both pen records are cleared because isNullPen and setStroke look at them before the
        // stock pen.
        state.pen = nullptr;
        state.extPen = nullptr;
        return true;
    default:
        return false;
    }
}

// The low four bits hold the line style, apart from the type, cap and join bits of an extended
// pen.
bool GfxPdf::isNullPen() const {
    if (state.pen) return (emrU32(state.pen, kPenStyle) & 0xF) == kNullStyle;
    if (state.extPen) return (emrU32(state.extPen, kExtPenStyle) & 0xF) == kNullStyle;
    return state.stockPen == 8;
}

// Only an indirect brush can carry BS_NULL; pattern brushes from records count as visible.
bool GfxPdf::isNullBrush(const Brush& brush) const {
    if (brush.record) {
        if (brush.recordType == kEmrCreateBrushIndirect) return emrU32(brush.record, kBrushStyle) == kBrushNull;
        return false;
    }
    return brush.stockKind == 5;
}

void GfxPdf::setFillColor(uint32_t color) {
    // The top byte of a COLORREF is no part of the colour; without the mask equal colours could
    // differ in the comparison.
    color &= 0xFFFFFF;
    if (state.lastFillColor == color) return;
    pdfColor(writer, color, true);
    state.lastFillColor = color;
}

void GfxPdf::setStrokeColor(uint32_t color) {
    color &= 0xFFFFFF;
    if (state.lastStrokeColor == color) return;
    pdfColor(writer, color, false);
    state.lastStrokeColor = color;
}

void GfxPdf::dash(int style, bool allowed) {
    if (!allowed || style < 1 || style > 4) style = 0;
    if (state.lastDash == style) return;
    state.lastDash = style;
    // Dashes are 10 points and dots and gaps 3 points, turned into device units: at 96 dpi 13 and
    // 4, so PS_DASH writes "[13 4]0 d".
    long d = nearestInt(10 / state.pointsPerUnit), e = nearestInt(3 / state.pointsPerUnit);
    switch (style) {
    case 1:  // PS_DASH
        pdfPrintf(writer, "[%ld %ld]0 d\n", d, e);
        break;
    case 2:  // PS_DOT
        pdfPrintf(writer, "[%ld]0 d\n", e);
        break;
    case 3:  // PS_DASHDOT
        pdfPrintf(writer, "[%ld %ld %ld %ld]0 d\n", d, e, e, e);
        break;
    case 4:  // PS_DASHDOTDOT
        pdfPrintf(writer, "[%ld %ld %ld %ld %ld %ld]0 d\n", d, e, e, e, e, e);
        break;
    default:
        pdfPrint(writer, "[]0 d\n");
        break;
    }
}

void GfxPdf::setStroke() {
    uint32_t color = 0, style = 0;
    double width = 0;
    bool extended = false;
    if (state.pen) {
        style = emrU32(state.pen, kPenStyle);
        // Only the size of a plain pen's width counts, since a negative line width is not valid in
        // PDF.
        width = std::abs(static_cast<double>(emrI32(state.pen, kPenWidth)));
        color = emrU32(state.pen, kPenColor);
        // Some writers record an extended pen as a plain one with its full style.
        extended = (style & 0xF0000) != 0;
    } else if (state.extPen) {
        style = emrU32(state.extPen, kExtPenStyle);
        width = emrU32(state.extPen, kExtPenWidth);
        color = emrU32(state.extPen, kExtPenColor);
        extended = true;
    } else {
        color = state.stockPen == 6 ? 0xFFFFFF : state.stockPen == 19 ? state.dcPenColor : 0;
    }
    bool dashes = false;
    // -1 means the pen has no say, and the cap or join written last stays. That holds for stock
    // and cosmetic pens.
    int cap = -1, join = -1;
    if (state.pen || state.extPen) {
        bool geometric = (style & 0xF0000) != 0;
        if (extended && !geometric) width = 0;  // cosmetic: one pixel whatever the mapping
        // GDI dashes thin plain pens and geometric extended ones; it ends and
        // joins wide lines round unless the style says otherwise.
        dashes = extended ? geometric : width <= 1;
        if (!extended || geometric) {
            // PDF numbers caps 0 for butt, 1 for round and 2 for square, and joins 0 for miter, 1
            // for round and 2 for bevel.
            switch (style & 0xF00) {
            case 0x100:  // PS_ENDCAP_SQUARE
                cap = 2;
                break;
            case 0x200:  // PS_ENDCAP_FLAT
                cap = 0;
                break;
            default:
                cap = 1;
                break;
            }
            switch (style & 0xF000) {
            case 0x1000:  // PS_JOIN_BEVEL
                join = 2;
                break;
            case 0x2000:  // PS_JOIN_MITER
                join = 0;
                break;
            default:
                join = 1;
                break;
            }
        }
    }
    setStrokeColor(color);
    if (state.lastLineWidth != width) {
        pdfNumber(writer, width);
        pdfPrint(writer, "w\n");
        state.lastLineWidth = width;
    }
    dash(static_cast<int>(style & 0xF), dashes);
    if (cap >= 0 && cap != state.lastCap) {
        pdfPrintf(writer, "%d J\n", cap);
        state.lastCap = cap;
    }
    if (join >= 0 && join != state.lastJoin) {
        pdfPrintf(writer, "%d j\n", join);
        state.lastJoin = join;
    }
}

// A null or unknown brush style writes no colour and leaves the last one in force, so whether to
// fill at all has to be settled by the caller.
void GfxPdf::setFill(const Brush& brush) {
    if (brush.record) {
        if (brush.recordType == kEmrCreateBrushIndirect) {
            uint32_t style = emrU32(brush.record, kBrushStyle);
            if (style == kBrushSolid)
                setFillColor(emrU32(brush.record, kBrushColor));
            else if (style == kBrushHatched)
                setHatchFill(emrU32(brush.record, kBrushColor), emrU32(brush.record, kBrushHatch));
        } else {
            setPatternFill(brush);
        }
        return;
    }
    uint32_t color;
    if (brush.stockKind == 18)
        setFillColor(brush.dcBrushColor);
    else if (stockBrushColor(brush.stockKind, &color))
        setFillColor(color);
}

// Returns null when there is nothing to paint; writeOperator reads the first character, so the
// caller has to check.
const char* GfxPdf::paintOperator(bool fill, bool stroke) const {
    if (fill && stroke) return "B";
    if (fill) return "f";
    if (stroke) return "S";
    return nullptr;
}

void GfxPdf::writeOperator(const char* op) {
    pdfPrint(writer, op);
    // Mode 1 is ALTERNATE, PDF's even-odd rule, written as f* or B*. S has no such form.
    if (state.polyFillMode == 1 && op[0] != 'S') pdfPrint(writer, "*");
    pdfPrint(writer, "\n");
}

void GfxPdf::point(long x, long y, const char* op) {
    pdfNumber(writer, static_cast<double>(x));
    pdfNumber(writer, static_cast<double>(y));
    pdfPrint(writer, op);
}

// Returns the index of the first point still to be drawn: 0 when the figure starts at the current
// position, 1 when points[0] was used for the move. Matrix and pen come before the move because
// PDF allows no state operators between building a path and painting it.
size_t GfxPdf::beginOpenFigure(const EmfPoint* points, bool fromCurrent) {
    ensurePage();
    emitTransform();
    pdfPathMark(writer);
    setStroke();
    if (fromCurrent) {
        point(state.curX, state.curY, "m\n");
        return 0;
    }
    point(points[0].x, points[0].y, "m\n");
    return 1;
}

// Reads three points, two controls and an end; the curve starts where the path stands.
void GfxPdf::curve(const EmfPoint* p) {
    pdfNumber(writer, static_cast<double>(p[0].x));
    pdfNumber(writer, static_cast<double>(p[0].y));
    pdfNumber(writer, static_cast<double>(p[1].x));
    pdfNumber(writer, static_cast<double>(p[1].y));
    point(p[2].x, p[2].y, "c\n");
}

void GfxPdf::drawRectangle(long left, long top, long right, long bottom) {
    if (recorder.recording) return;
    // The record's box holds its right and bottom edges.
    paintShape(true, true, [&] { writeRect(left, top, right, bottom, true); });
}

void GfxPdf::drawPolyPolygon(const EmfPoint* points, size_t total, const uint32_t* counts, size_t polygons) {
    if (recorder.recording) return;
    // One path for all polygons, so that the fill mode decides the holes.
    bool any = false;
    // Walks the counts exactly as the drawing loop below. at never passes total, so total - at
    // cannot wrap, and a count beyond the remaining points ends both walks at the same polygon.
    for (size_t i = 0, at = 0; i < polygons && counts[i] <= total - at; at += counts[i], ++i) any = any || counts[i] >= 2;
    if (!any) return;
    paintShape(true, true, [&] {
        size_t at = 0;
        for (size_t i = 0; i < polygons; ++i) {
            size_t n = counts[i];
            if (n > total - at) break;
            // A polygon of one point draws nothing, but its point is still stepped over so that
            // the next one starts in the right place.
            if (n >= 2) {
                point(points[at].x, points[at].y, "m\n");
                for (size_t k = 1; k < n; ++k) point(points[at + k].x, points[at + k].y, "l\n");
                pdfPrint(writer, "h\n");
            }
            at += n;
        }
    });
}

void GfxPdf::drawPolygon(const EmfPoint* points, size_t n) {
    uint32_t count = static_cast<uint32_t>(n);
    drawPolyPolygon(points, n, &count, 1);
}

void GfxPdf::drawPolyline(const EmfPoint* points, size_t n, bool fromCurrent) {
    if (recorder.recording || n < 1 || isNullPen()) return;
    for (size_t i = beginOpenFigure(points, fromCurrent); i < n; ++i) point(points[i].x, points[i].y, "l\n");
    pdfPrint(writer, "S\n");
}

// Each line is stroked as a path of its own. A count larger than the points left ends the drawing,
// and the lines before it stay.
void GfxPdf::drawPolyPolyline(const EmfPoint* points, size_t total, const uint32_t* counts, size_t lines) {
    size_t at = 0;
    for (size_t i = 0; i < lines; ++i) {
        size_t n = counts[i];
        if (n > total - at) break;
        if (n > 0) drawPolyline(points + at, n, false);
        at += n;
    }
}

void GfxPdf::drawBezier(const EmfPoint* points, size_t n, bool fromCurrent) {
    if (recorder.recording || n < 1 || isNullPen()) return;
    // Only whole groups of three are drawn. Of 7 points the first is the start and two curves
    // follow; of 6 the last two are left over and ignored.
    for (size_t i = beginOpenFigure(points, fromCurrent); i + 3 <= n; i += 3) curve(points + i);
    pdfPrint(writer, "S\n");
}

// A polyline of one point from the current position; curX and curY are not moved here.
void GfxPdf::drawLineTo(long x, long y) {
    if (recorder.recording || isNullPen()) return;
    EmfPoint to = {x, y};
    drawPolyline(&to, 1, true);
}

void GfxPdf::paintPath(const EmfPoint* points, const unsigned char* types, size_t n, bool fill, bool stroke) {
    if (n == 0) return;
    size_t figure = 0;
    // The close flag is masked off, because it may be set on top of a point's type.
    for (size_t i = 0; i < n; ++i) figure += (types[i] & ~kPtCloseFigure) == kPtMoveTo;
    // Points without any move are painted only if they begin with a line; otherwise there is no
    // figure to start from.
    if (figure == 0 && (types[0] & ~kPtCloseFigure) != kPtLineTo) return;
    paintShape(fill, stroke, [&] { writeFigures(points, types, n, false); });
}

}  // namespace qm::vectrel
