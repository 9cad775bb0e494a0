// The emitter's closed shapes, point-typed figures, regions, hatches and
// pattern brushes.
#include "GfxPdf.h"

#include "DebugOutput.h"
#include "PageSizes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qm::vectrel {

namespace {

const uint32_t kBrushHatched = 2;
const int kOpaque = 2;

// Uncoloured 6 by 6 cells, one per hatch style, as GDI's 8-pixel hatches at 96 dpi.
const char* const kHatches[6] = {
    "0 w 1 J 1 j\n0 3 m\n6 3 l\nS\n",
    "0 w 1 J 1 j\n3 0 m\n3 6 l\nS\n",
    "0 w 1 J 1 j\n0 6 m\n6 0 l\nS\n",
    "0 w 1 J 1 j\n0 0 m\n6 6 l\nS\n",
    "0 w 1 J 1 j\n0 3 m\n6 3 l\n3 0 m\n3 6 l\nS\n",
    "0 w 1 J 1 j\n0 6 m\n6 0 l\n0 0 m\n6 6 l\nS\n",
};

// A stock brush has no record, and the record type is tested before the style is read, because
// pattern brush records hold other data there.
bool isHatched(const Brush& b) {
    return b.record && b.recordType == kEmrCreateBrushIndirect && emrU32(b.record, kBrushStyle) == kBrushHatched;
}

}  // namespace

// The geometry may be called twice, so it must write the same path both times and change no state.
// With a null brush and a null pen the function returns before a page is begun.
void GfxPdf::paintShape(bool fill, bool stroke, const std::function<void()>& geometry) {
    if (isNullBrush(state.brush)) fill = false;
    if (isNullPen()) stroke = false;
    const char* op = paintOperator(fill, stroke);
    if (!op) return;
    // A new page forgets the written state, so it must come before the transformation and the
    // colours. These in turn must precede the geometry, because PDF allows no such operators
    // between building a path and painting it.
    ensurePage();
    emitTransform();
    pdfPathMark(writer);
    if (fill && isHatched(state.brush)) {
        // GDI paints the spaces between the lines only in the opaque mode.
        if (state.bkMode == kOpaque) {
            setFillColor(state.bkColor);
            geometry();
            writeOperator("f");
        }
        if (stroke) setStroke();
        // The background fill above used up its path, so the geometry is written again for the
        // hatch, and the stroke goes on top with the same operator.
        setFill(state.brush);
        geometry();
        writeOperator(op);
        return;
    }
    if (stroke) setStroke();
    if (fill) setFill(state.brush);
    geometry();
    writeOperator(op);
}

// The returned index becomes the pattern's name in the content, as in /P3. Entries are just
// appended here, so the names already written stay valid.
size_t GfxPdf::pattern(const std::string& key, const std::function<PdfPattern()>& make) {
    std::vector<PdfPattern>& list = writer->patterns;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].key == key) {
            list[i].usedOnPage = true;
            return i;
        }
    PdfPattern p = make();
    p.key = key;
    p.objectNumber = pdfReserveObject(writer);
    p.usedOnPage = true;
    list.push_back(p);
    return list.size() - 1;
}

void GfxPdf::setHatchFill(uint32_t color, uint32_t hatch) {
    // A style above 5 has no cell in kHatches; nothing is written and the fill in force stays.
    if (hatch > 5) return;
    // GDI's hatches start at the page's top-left corner, PDF tiles from its
    // bottom-left one: the page height decides the phase.
    double phase = std::fmod(static_cast<double>(pageHeight), 6.0);
    char key[64];
    // The colour is not in the key: an uncoloured cell takes it from the "scn" operands, so one
    // pattern serves all colours. A page 842 points high has phase 2, since 842 = 140 * 6 + 2, and
    // a tile edge then falls on the page's top.
    std::snprintf(key, sizeof key, "hatch %u %g", hatch, phase);
    size_t place = pattern(key, [&] {
        PdfPattern p;
        p.content = kHatches[hatch];
        p.paintType = 2;
        p.x1 = p.y1 = 6;
        p.shiftY = phase;
        return p;
    });
    pdfPrint(writer, "/CsP cs\n");
    // The low byte is red: 0x0000FF gives 1 0 0.
    unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    pdfNumber(writer, r / 255.0);
    pdfNumber(writer, g / 255.0);
    pdfNumber(writer, b / 255.0);
    pdfPrintf(writer, "/P%ld scn\n", static_cast<long>(place));
    // The fill is now a pattern. Without this a later request for the remembered plain colour
    // would be skipped and the pattern would stay in force.
    state.lastFillColor = -1;
}

void GfxPdf::setPatternFill(const Brush& brush) {
    // CreateMonoBrush and CreateDIBPatternBrushPt: usage, then the bitmap.
    const unsigned char* r = brush.record;
    uint32_t size = emrSize(r), usage = emrU32(r, 12);
    DibView dib;
    dib.info = r + emrU32(r, 16);
    dib.infoSize = emrU32(r, 20);
    dib.bits = r + emrU32(r, 24);
    dib.bitsSize = emrU32(r, 28);
    DibHeader h;
    if (emrU32(r, 16) + dib.infoSize > size || emrU32(r, 24) + dib.bitsSize > size || !readDib(dib, &h)) return;
    // Text and background colours apply just to a one-bit bitmap of a mono brush record; a one-bit
    // DIB brush keeps its own colour table.
    bool mono = brush.recordType == kEmrCreateMonoBrush && h.bitCount == 1;
    // At 96 dpi a bitmap of 8 by 8 pixels makes a cell of 6 by 6 points.
    double w = h.width * state.pointsPerUnit, hgt = h.height * state.pointsPerUnit;
    // The same bitmap in the same colours is one pattern of the document.
    std::string key(reinterpret_cast<const char*>(r), size);
    char colours[64];
    // Mono colours are written into the cell, so they belong to the key; for other brushes they
    // count as 0, and a new text colour makes no new pattern. The page height is there because the
    // shift below depends on it.
    std::snprintf(colours, sizeof colours, " %x %x %ld", mono ? state.textColor : 0, mono ? state.bkColor : 0,
                  pageHeight);
    key += colours;
    size_t place = pattern(key, [&] {
        PdfPattern p;
        std::string content;
        // The cell's operators go to this string until pdfEndTempBuffer, and not into the page
        // content being written.
        pdfBeginTempString(writer, &content);
        if (mono) {
            // Ones in the background colour, zeros in the text colour.
            pdfColor(writer, state.bkColor & 0xFFFFFF, true);
            pdfPrint(writer, "0 0 ");
            pdfNumber(writer, w);
            pdfNumber(writer, hgt);
            pdfPrint(writer, "re\nf*\n");
            pdfColor(writer, state.textColor & 0xFFFFFF, true);
        }
        // Pattern space runs up: the bitmap's top row at the cell's top.
        pdfPrint(writer, "q ");
        // A PDF image fills the unit square, which this stretches to the cell's size.
        pdfConcat(writer, w, 0, 0, hgt, 0, 0);
        DibOptions o;
        o.asObject = true;
        o.oneBitMask = mono;
        usePalette(&o, usage);
        // The image's end restores the state saved above; a bitmap that
        // could not be written leaves it to this.
        bool drawn = pdfImageDib(writer, dib, o);
        if (!drawn) pdfPrint(writer, "Q\n");
        pdfEndTempBuffer(writer);
        p.content = content;
        p.paintType = 1;
        // The tile steps are whole points: 10 pixels at 0.75 make 7.5, stepped by 7. One pixel
        // would give 0, so 1 is the least; a zero height would also spoil the remainder taken for
        // the shift.
        p.x1 = std::floor(w);
        p.y1 = std::floor(hgt);
        if (p.x1 < 1) p.x1 = 1;
        if (p.y1 < 1) p.y1 = 1;
        p.shiftY = std::fmod(static_cast<double>(pageHeight), p.y1);
        // The last image in the list is this bitmap's just when it was drawn; otherwise the list
        // may be empty or end with another image.
        p.imageObject = drawn && !writer->images.empty() ? writer->images.back().objectNumber : 0;
        return p;
    });
    pdfPrint(writer, "/Pattern cs\n");
    pdfPrintf(writer, "/P%ld scn\n", static_cast<long>(place));
    // As with hatches, the remembered colour no longer describes the fill in force.
    state.lastFillColor = -1;
}

// Types 6, 2, 3 give "m", "l", "l" and "h": the lowest bit closes the figure after its point. With
// no points the current position comes back unchanged.
EmfPoint GfxPdf::writeFigures(const EmfPoint* points, const unsigned char* types, size_t n, bool fromCurrent) {
    EmfPoint last = {state.curX, state.curY};
    bool started = false;
    if (fromCurrent && n > 0 && (types[0] & ~kPtCloseFigure) != kPtMoveTo) {
        point(state.curX, state.curY, "m\n");
        started = true;
    }
    for (size_t i = 0; i < n; ++i) {
        // The types are compared whole and not bit by bit, because a move (6) contains the bits of
        // both a line (2) and a Bezier (4).
        int type = types[i] & ~kPtCloseFigure;
        bool close = (types[i] & kPtCloseFigure) != 0;
        // A PDF path must begin with "m", so a line with nothing before it becomes the start of
        // the figure.
        if (type == kPtMoveTo || (!started && type == kPtLineTo)) {
            point(points[i].x, points[i].y, "m\n");
            started = true;
        } else if (type == kPtLineTo) {
            point(points[i].x, points[i].y, "l\n");
        } else if (type == kPtBezierTo && started && i + 2 < n) {
            // A curve takes three points at once. The index moves to the third, whose flag decides
            // on closing and which becomes the last point.
            curve(points + i);
            i += 2;
            close = (types[i] & kPtCloseFigure) != 0;
        } else {
            // An unknown type, a curve with no start or one short of three points ends the output;
            // what was written before it stands.
            break;
        }
        last = points[i];
        if (close) pdfPrint(writer, "h\n");
    }
    return last;
}

void GfxPdf::strokeTypedPoints(const EmfPoint* points, const unsigned char* types, size_t n, bool moveCurrent) {
    if (recorder.recording || n == 0 || isNullPen()) return;
    ensurePage();
    emitTransform();
    pdfPathMark(writer);
    setStroke();
    EmfPoint last = writeFigures(points, types, n, true);
    pdfPrint(writer, "S\n");
    // The figures start from the current position, so it may change only after they are written.
    if (moveCurrent) {
        state.curX = last.x;
        state.curY = last.y;
    }
}

void GfxPdf::inclusiveBox(long left, long top, long right, long bottom, double* x0, double* y0, double* x1,
                          double* y1) const {
    // y1 is the edge lower on the page; the right and lower edges belong to the box.
    *x0 = left < right ? left : right;
    *x1 = (left < right ? right : left) + 1;
    // With corners (10, 10) and (20, 20) and y running down, the box is x 10 to 21 and y 10 to 21.
    // With y running up, y0 is 20 and y1 is 9. A zero factor, as under a quarter turn, counts as
    // down.
    bool down = state.stateMatrix.d <= 0;
    *y0 = down ? (top < bottom ? top : bottom) : (top > bottom ? top : bottom);
    *y1 = top + bottom - *y0 + (down ? 1 : -1);
}

void GfxPdf::drawEllipse(long left, long top, long right, long bottom) {
    if (recorder.recording) return;
    paintShape(true, true, [&] {
        double x0, y0, x1, y1;
        inclusiveBox(left, top, right, bottom, &x0, &y0, &x1, &y1);
        // Four Bezier quarters run from the upper edge over the right, lower and left ones.
        // Control points at 0.552 of the radius bring each close to a true quarter ellipse.
        double rx = std::fabs(x1 - x0) / 2, ry = std::fabs(y1 - y0) / 2;
        double cx = x0 + rx, kx = 0.552 * rx, ky = 0.552 * ry;
        // Turns a height above the lower edge into a rounded y in either direction. For a box from
        // 0 to 10 with y running down, ry is 5 and ky 2.76, so v(ry) is 5, v(ry + ky) is 2 and
        // v(ry - ky) is 8.
        auto v = [&](double b) { return static_cast<double>(downOffset(y1, -b)); };
        auto pt = [&](double x, double y) {
            pdfNumber(writer, x);
            pdfNumber(writer, y);
        };
        pt(cx, y0);
        pdfPrint(writer, "m\n");
        pt(cx + kx, y0), pt(x1, v(ry + ky)), pt(x1, v(ry));
        pdfPrint(writer, "c\n");
        pt(x1, v(ry - ky)), pt(cx + kx, y1), pt(cx, y1);
        pdfPrint(writer, "c\n");
        pt(cx - kx, y1), pt(x0, v(ry - ky)), pt(x0, v(ry));
        pdfPrint(writer, "c\n");
        pt(x0, v(ry + ky)), pt(cx - kx, y0), pt(cx, y0);
        pdfPrint(writer, "c\n");
    });
}

void GfxPdf::drawRoundRect(long left, long top, long right, long bottom, long cornerWidth, long cornerHeight) {
    if (recorder.recording) return;
    paintShape(true, true, [&] {
        double x0, y0, x1, y1;
        inclusiveBox(left, top, right, bottom, &x0, &y0, &x1, &y1);
        double rx = std::fabs(static_cast<double>(cornerWidth)) / 2, ry = std::fabs(static_cast<double>(cornerHeight)) / 2;
        // The radii stop at half the box, where neighbouring corners meet; larger ones would make
        // the outline cross itself.
        rx = std::fmin(rx, (x1 - x0) / 2);
        ry = std::fmin(ry, std::fabs(y1 - y0) / 2);
        // `s` points from the lower edge up the box.
        double s = y1 > y0 ? -1 : 1;
        auto pt = [&](double x, double y) {
            pdfNumber(writer, x);
            pdfNumber(writer, y);
        };
        // For a box of 100 by 50 at the origin, y running down and corners of 20 by 10, rx is 10,
        // ry 5 and s -1. The outline starts at (0, 45) and curves through (0, 47.5) and (5, 50) to
        // (10, 50), the control points lying halfway to the box's corner.
        pt(x0, y1 + s * ry);
        pdfPrint(writer, "m\n");
        pt(x0, y1 + s * ry / 2), pt(x0 + rx / 2, y1), pt(x0 + rx, y1);
        pdfPrint(writer, "c\n");
        pt(x1 - rx, y1);
        pdfPrint(writer, "l\n");
        pt(x1 - rx / 2, y1), pt(x1, y1 + s * ry / 2), pt(x1, y1 + s * ry);
        pdfPrint(writer, "c\n");
        pt(x1, y0 - s * ry);
        pdfPrint(writer, "l\n");
        pt(x1, y0 - s * ry / 2), pt(x1 - rx / 2, y0), pt(x1 - rx, y0);
        pdfPrint(writer, "c\n");
        pt(x0 + rx, y0);
        pdfPrint(writer, "l\n");
        pt(x0 + rx / 2, y0), pt(x0, y0 - s * ry / 2), pt(x0, y0 - s * ry);
        pdfPrint(writer, "c\nh\n");
    });
}

Matrix GfxPdf::deviceToLogical() const {
    Matrix inverse;
    // Without an inverse the identity is used, so device pixels are then taken as logical units.
    if (!invert(logicalToDevice(), &inverse)) return Matrix();
    return inverse;
}

void GfxPdf::writeDeviceRect(const DeviceRect& r, const Matrix& m) {
    // The four corners in logical units: a parallelogram under rotation.
    double x[4], y[4];
    // The corners go round the rectangle in order, so the outline does not cross itself.
    transformPoint(m, r.left, r.top, &x[0], &y[0]);
    transformPoint(m, r.right, r.top, &x[1], &y[1]);
    transformPoint(m, r.right, r.bottom, &x[2], &y[2]);
    transformPoint(m, r.left, r.bottom, &x[3], &y[3]);
    const char* ops[4] = {"m\n", "l\n", "l\n", "l\n"};
    for (int i = 0; i < 4; ++i) {
        pdfNumber(writer, x[i]);
        pdfNumber(writer, y[i]);
        pdfPrint(writer, ops[i]);
    }
    pdfPrint(writer, "h\n");
}

bool GfxPdf::brushOf(uint32_t index, const std::function<const unsigned char*(uint32_t)>& record, Brush* out) const {
    Brush b;
    if (index & 0x80000000) {
        long number = index & 0x7FFFFFFF;
        // Stock numbers 0 to 5 and 18 are brushes; the others are pens, fonts or palettes and are
        // refused. On each refusal *out stays untouched.
        if ((number < 0 || number > 5) && number != 18) return false;
        b.stockKind = static_cast<int>(number);
        *out = b;
        return true;
    }
    const unsigned char* r = record(index);
    if (!r) return false;
    uint32_t type = emrType(r);
    if (type != kEmrCreateBrushIndirect && type != kEmrCreateMonoBrush && type != kEmrCreateDIBPatternBrushPt)
        return false;
    b.stockKind = -1;
    // The brush points into the record and holds no copy, so the record must outlive it.
    b.record = r;
    b.recordType = type;
    *out = b;
    return true;
}

void GfxPdf::fillRegion(const std::vector<DeviceRect>& rects, const Brush& brush) {
    if (recorder.recording || rects.empty()) return;
    Brush previous = state.brush;
    // paintShape takes its brush from the state, so the given one stands in for the call and the
    // old one returns afterwards.
    state.brush = brush;
    Matrix m = deviceToLogical();
    // One path for all rectangles, filled by the even-odd rule.
    int fillMode = state.polyFillMode;
    // 1 is GDI's alternate mode. It must be set before paintShape chooses its operator.
    state.polyFillMode = 1;
    paintShape(true, false, [&] {
        for (const DeviceRect& r : rects) writeDeviceRect(r, m);
    });
    state.polyFillMode = fillMode;
    state.brush = previous;
}

void GfxPdf::frameRegion(const DeviceRect& rect, const Brush& brush, long width, long height) {
    if (recorder.recording) return;
    Matrix toDevice = logicalToDevice();
    // The frame's thickness in device pixels.
    long dx = nearestInt(std::fabs(width * std::hypot(toDevice.a, toDevice.b)));
    long dy = nearestInt(std::fabs(height * std::hypot(toDevice.c, toDevice.d)));
    DeviceRect inner = {rect.left + dx, rect.top + dy, rect.right - dx, rect.bottom - dy};
    std::vector<DeviceRect> rects = {rect};
    // Under the even-odd rule the inner rectangle is a hole. For 100 by 50 pixels with a frame of
    // 2 by 3 it runs from (2, 3) to (98, 47). When the frame meets in the middle it is left out
    // and the whole rectangle is filled; turned inside out, it would still cut a hole.
    if (inner.left < inner.right && inner.top < inner.bottom) rects.push_back(inner);
    fillRegion(rects, brush);
}

}  // namespace qm::vectrel
