/*
 * Checks metafile records held as raw bytes and unpacks their point lists. One check compares the
 * counts and offsets in a record with its size, a second maps its coordinates and compares their
 * magnitudes with a device limit, and a third covers object indices, bitmaps, regions and
 * gradients before GDI plays the record itself. The size check has to pass first: the other checks
 * and the point readers take counts and offsets from the record and mostly do not measure them
 * again. No state is kept between calls, so every answer depends on the arguments alone.
 */
#include "EmfRecords.h"

#include "PdfImage.h"

#include <cmath>

namespace qm::vectrel {

namespace {

using u64 = unsigned long long;

// `count` items of `each` bytes from `offset` lie inside `size`.
bool fits(u64 size, u64 offset, u64 count, u64 each) { return offset <= size && count * each <= size - offset; }

// An optional part at `offset` of `length` bytes (0 and 0 for none).
bool partFits(u64 size, u64 offset, u64 length) { return length == 0 || (offset <= size && length <= size - offset); }

// Zero bytes of region data is accepted here; whether an empty region makes sense is decided in
// regionWhole. Otherwise the data needs its 32-byte header, and the rectangle count at +8 is
// measured against cbRgnData rather than the whole record. With 48 bytes one rectangle fits (32 +
// 16), while a count of 2 would need 64 and is refused.
bool regionFits(const unsigned char* r, u64 size, u64 at, u64 cbRgnData) {
    if (!fits(size, at, cbRgnData, 1)) return false;
    if (cbRgnData == 0) return true;
    if (cbRgnData < 32) return false;
    u64 count = emrU32(r, at + 8);
    return fits(cbRgnData, 32, count, 16);
}

// `text` is where the 40-byte block starts, but the string and advance offsets inside it count
// from the start of the record, so both are compared with `size` directly. The block itself must
// fit before its fields are read.
bool textFits(const unsigned char* r, u64 size, u64 text, bool wide) {
    // EMRTEXT: reference point, count, string offset, options, rectangle, advances offset.
    if (!fits(size, text, 40, 1)) return false;
    // The count is in characters, so a wide string takes twice as many bytes: 4 wide characters at
    // offset 76 need a record of at least 84 bytes.
    u64 chars = emrU32(r, text + 8);
    u64 offString = emrU32(r, text + 12);
    u64 options = emrU32(r, text + 16);
    u64 offDx = emrU32(r, text + 36);
    if (!fits(size, offString, chars, wide ? 2 : 1)) return false;
    const u64 kEtoPdy = 0x2000;
    // Offset 0 means the record has no advances. With the flag set each character carries two
    // 32-bit advances, 8 bytes instead of 4.
    return offDx == 0 || fits(size, offDx, chars, (options & kEtoPdy) ? 8 : 4);
}

bool bitmapFits(const unsigned char* r, u64 size, u64 at) {
    // offBmi, cbBmi, offBits, cbBits
    return partFits(size, emrU32(r, at), emrU32(r, at + 4)) && partFits(size, emrU32(r, at + 8), emrU32(r, at + 12));
}

}  // namespace

// Works in two stages: the type and size fields first, then a minimum size for the type, and only
// after that the counts, which sit inside the fixed part just proved present. The && order in each
// case matters for that reason. Counts are widened to 64 bits, so a product such as 0x20000000
// points of 8 bytes stays 4294967296 instead of wrapping to 0 and passing.
bool recordIsWellFormed(const unsigned char* r, size_t available) {
    if (available < 8) return false;
    u64 size = emrSize(r);
    // The lower bound keeps a caller that advances by the size field from standing still on 0 or
    // landing inside this record's own first two fields.
    if (size < 8 || size > available) return false;
    switch (emrType(r)) {
    case kEmrHeader:
        return size >= kEmrHeaderMinSize;
    case kEmrPolyBezier:
    case kEmrPolygon:
    case kEmrPolyline:
    case kEmrPolyBezierTo:
    case kEmrPolyLineTo:
        // The count sits at 24 and the points start at 28. Two 32-bit points need 28 + 16 = 44
        // bytes, so a 44-byte record that counts three is refused.
        return size >= 28 && fits(size, 28, emrU32(r, 24), 8);
    case kEmrPolyBezier16:
    case kEmrPolygon16:
    case kEmrPolyline16:
    case kEmrPolyBezierTo16:
    case kEmrPolylineTo16:
        return size >= 28 && fits(size, 28, emrU32(r, 24), 4);
    case kEmrPolyPolyline:
    case kEmrPolyPolygon:
    case kEmrPolyPolyline16:
    case kEmrPolyPolygon16: {
        if (size < 32) return false;
        u64 polys = emrU32(r, 24), points = emrU32(r, 28);
        u64 each = (emrType(r) == kEmrPolyPolyline || emrType(r) == kEmrPolyPolygon) ? 8 : 4;
        // The array of counts is tested before the points, because the points begin where that
        // array ends and the loop below reads every count.
        if (!fits(size, 32, polys, 4) || !fits(size, 32 + polys * 4, points, each)) return false;
        // The separate counts are summed in 64 bits. Counts of 2 and 0xFFFFFFFF give 4294967297,
        // which exceeds the points present; a 32-bit sum would be 1 and would pass. A sum below
        // the number of points is accepted, so trailing points may belong to no polygon.
        u64 total = 0;
        for (u64 i = 0; i < polys; ++i) total += emrU32(r, 32 + i * 4);
        return total <= points;
    }
    case kEmrPolyDraw:
        // Each point costs 8 bytes plus one type byte, hence 9. The types follow the whole point
        // array, which makes no difference to the total.
        return size >= 28 && fits(size, 28, emrU32(r, 24), 9);
    case kEmrPolyDraw16:
        return size >= 28 && fits(size, 28, emrU32(r, 24), 5);
    case kEmrSetWindowExtEx:
    case kEmrSetWindowOrgEx:
    case kEmrSetViewportExtEx:
    case kEmrSetViewportOrgEx:
    case kEmrSetBrushOrgEx:
    case kEmrOffsetClipRgn:
    case kEmrMoveToEx:
    case kEmrLineTo:
    case kEmrResizePalette:
        return size >= 16;
    case kEmrEof:
    case kEmrSetPixelV:
        return size >= 20;
    case kEmrSetMapperFlags:
    case kEmrSetMapMode:
    case kEmrSetBkMode:
    case kEmrSetPolyFillMode:
    case kEmrSetRop2:
    case kEmrSetStretchBltMode:
    case kEmrSetTextAlign:
    case kEmrSetTextColor:
    case kEmrSetBkColor:
    case kEmrRestoreDC:
    case kEmrSelectObject:
    case kEmrDeleteObject:
    case kEmrSelectPalette:
    case kEmrSetArcDirection:
    case kEmrSetMiterLimit:
    case kEmrSelectClipPath:
    case kEmrSetICMMode:
    case kEmrSetColorSpace:
    case kEmrDeleteColorSpace:
    case kEmrSetLayout:
        return size >= 12;
    case kEmrSetColorAdjustment:
        return size >= 32;
    case kEmrExcludeClipRect:
    case kEmrIntersectClipRect:
    case kEmrScaleViewportExtEx:
    case kEmrScaleWindowExtEx:
    case kEmrCreateBrushIndirect:
    case kEmrEllipse:
    case kEmrRectangle:
    case kEmrExtFloodFill:
    case kEmrFillPath:
    case kEmrStrokeAndFillPath:
    case kEmrStrokePath:
        return size >= 24;
    case kEmrSetWorldTransform:
    case kEmrRoundRect:
        return size >= 32;
    case kEmrModifyWorldTransform:
        return size >= 36;
    case kEmrCreatePen:
    case kEmrAngleArc:
        return size >= 28;
    case kEmrArc:
    case kEmrChord:
    case kEmrPie:
    case kEmrArcTo:
        return size >= 40;
    case kEmrCreatePalette:
        // The word at 12 holds two 16-bit fields, and the entry count is the upper one. A value of
        // 0x00100300 gives 16 entries, which need 64 bytes after offset 16.
        return size >= 16 && fits(size, 16, emrU32(r, 12) >> 16, 4);
    case kEmrSetPaletteEntries:
        return size >= 20 && fits(size, 20, emrU32(r, 16), 4);
    case kEmrGdiComment:
        return size >= 12 && fits(size, 12, emrU32(r, 8), 1);
    case kEmrFillRgn:
        // The region cases differ in where the data begins, because the fields between the byte
        // count and the data differ: a brush index here, a brush index and two stroke sizes for
        // FrameRgn, none for InvertRgn and PaintRgn.
        return size >= 32 && regionFits(r, size, 32, emrU32(r, 24));
    case kEmrFrameRgn:
        return size >= 40 && regionFits(r, size, 40, emrU32(r, 24));
    case kEmrInvertRgn:
    case kEmrPaintRgn:
        return size >= 28 && regionFits(r, size, 28, emrU32(r, 24));
    case kEmrExtSelectClipRgn:
        return size >= 16 && regionFits(r, size, 16, emrU32(r, 8));
    case kEmrBitBlt:
        return size >= 100 && bitmapFits(r, size, 84);
    case kEmrStretchBlt:
        return size >= 108 && bitmapFits(r, size, 84);
    case kEmrMaskBlt:
        // The second group of four fields describes the mask bitmap and is the end of the fixed
        // part, so the minimum size of 128 covers reading it.
        return size >= 128 && bitmapFits(r, size, 84) && bitmapFits(r, size, 112);
    case kEmrPlgBlt:
        return size >= 140 && bitmapFits(r, size, 96) && bitmapFits(r, size, 124);
    case kEmrSetDIBitsToDevice:
        return size >= 76 && bitmapFits(r, size, 48);
    case kEmrStretchDIBits:
        return size >= 80 && bitmapFits(r, size, 48);
    case kEmrAlphaBlend:
    case kEmrTransparentBlt:
        return size >= 108 && bitmapFits(r, size, 84);
    case kEmrExtCreateFontIndirectW:
        return size >= 104;
    case kEmrExtTextOutA:
    case kEmrExtTextOutW:
        return size >= 76 && textFits(r, size, 36, emrType(r) == kEmrExtTextOutW);
    case kEmrPolyTextOutA:
    case kEmrPolyTextOutW: {
        if (size < 40) return false;
        u64 strings = emrU32(r, 36);
        // The 40-byte text blocks must fit as an array before the loop turns each index into an
        // offset. Each block then has its own string and advances checked.
        if (!fits(size, 40, strings, 40)) return false;
        for (u64 i = 0; i < strings; ++i)
            if (!textFits(r, size, 40 + i * 40, emrType(r) == kEmrPolyTextOutW)) return false;
        return true;
    }
    case kEmrCreateMonoBrush:
    case kEmrCreateDIBPatternBrushPt:
        return size >= 32 && bitmapFits(r, size, 16);
    case kEmrExtCreatePen:
        return size >= 52 && bitmapFits(r, size, 12) && fits(size, 52, emrU32(r, 48), 4);
    // Types without a case pass on the size field alone. A handler that reads further fields of
    // such a type has to check the size itself, as gradientWhole does.
    default:
        return true;
    }
}

// The type is recognised by numeric range, so the five 32-bit values and the five 16-bit values
// must each stay consecutive in EmrType. PolyDraw and the PolyPoly types lie outside both ranges
// and give an empty list. The count is used unchecked for the reservation and the reads, so
// recordIsWellFormed must have accepted the record.
std::vector<EmfPoint> recordPoints(const unsigned char* r) {
    std::vector<EmfPoint> points;
    uint32_t type = emrType(r);
    bool wide = type >= kEmrPolyBezier && type <= kEmrPolyLineTo;
    bool narrow = type >= kEmrPolyBezier16 && type <= kEmrPolylineTo16;
    if (!wide && !narrow) return points;
    uint32_t count = emrU32(r, 24);
    points.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (wide)
            points.push_back({emrI32(r, 28 + i * 8), emrI32(r, 32 + i * 8)});
        else
            points.push_back({emrI16(r, 28 + i * 4), emrI16(r, 30 + i * 4)});
    }
    return points;
}

// Any type other than PolyDraw is read as the 16-bit form, so callers must pass one of the two.
// The returned type pointer aims into the record, one byte per point, and is good only while those
// bytes live. For three 16-bit points it is at 28 + 12 = 40.
std::vector<EmfPoint> recordPolyDrawPoints(const unsigned char* r, const unsigned char** types) {
    uint32_t n = emrU32(r, 24);
    bool wide = emrType(r) == kEmrPolyDraw;
    std::vector<EmfPoint> points(n);
    for (uint32_t i = 0; i < n; ++i) {
        points[i].x = wide ? emrI32(r, 28 + i * 8) : emrI16(r, 28 + i * 4);
        points[i].y = wide ? emrI32(r, 32 + i * 8) : emrI16(r, 30 + i * 4);
    }
    *types = r + 28 + static_cast<size_t>(n) * (wide ? 8 : 4);
    return points;
}

// Both outputs are emptied before the type is looked at, so a record of another type leaves them
// empty rather than holding an earlier result. The counts may add up to less than the number of
// points returned, but not to more, once recordIsWellFormed has passed.
void recordPolyPoints(const unsigned char* r, std::vector<uint32_t>* counts, std::vector<EmfPoint>* points) {
    counts->clear();
    points->clear();
    uint32_t type = emrType(r);
    bool wide = type == kEmrPolyPolyline || type == kEmrPolyPolygon;
    bool narrow = type == kEmrPolyPolyline16 || type == kEmrPolyPolygon16;
    if (!wide && !narrow) return;
    uint32_t polys = emrU32(r, 24), total = emrU32(r, 28);
    for (uint32_t i = 0; i < polys; ++i) counts->push_back(emrU32(r, 32 + i * 4));
    // The points start right behind the counts: with two polygons that is 32 + 8 = 40.
    size_t at = 32 + static_cast<size_t>(polys) * 4;
    points->reserve(total);
    for (uint32_t i = 0; i < total; ++i) {
        if (wide)
            points->push_back({emrI32(r, at + i * 8), emrI32(r, at + 4 + i * 8)});
        else
            points->push_back({emrI16(r, at + i * 4), emrI16(r, at + 2 + i * 4)});
    }
}

namespace {

// The bound is used symmetrically, so -2^27 is refused as well.
const double kDeviceLimit = 134217727;  // 2^27 - 1

// The finite test turns away NaN and infinities whatever limit the caller gives.
bool moderate(double v, double limit = kDeviceLimit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// The mapping is done in doubles, so a coordinate that would overflow an integer shows up as a
// large value and is refused.
bool pointFits(const Matrix& m, double x, double y) {
    double dx, dy;
    transformPoint(m, x, y, &dx, &dy);
    return moderate(dx) && moderate(dy);
}

// Points as 32-bit pairs from `at`, or 16-bit pairs.
bool pointsFit(const unsigned char* r, const Matrix& m, size_t at, uint32_t count, bool wide) {
    for (uint32_t i = 0; i < count; ++i) {
        double x = wide ? emrI32(r, at + i * 8) : emrI16(r, at + i * 4);
        double y = wide ? emrI32(r, at + i * 8 + 4) : emrI16(r, at + i * 4 + 2);
        if (!pointFits(m, x, y)) return false;
    }
    return true;
}

// With rotation or shear, the two corners the record does not store can land further out than the
// two it does, so four are mapped.
bool boxFits(const unsigned char* r, const Matrix& m, size_t at) {
    double l = emrI32(r, at), t = emrI32(r, at + 4), rt = emrI32(r, at + 8), b = emrI32(r, at + 12);
    return pointFits(m, l, t) && pointFits(m, rt, t) && pointFits(m, l, b) && pointFits(m, rt, b);
}

// An ellipse GDI can divide into arcs: at least two device pixels each way.
bool arcBoxFits(const Matrix& m, double l, double t, double r, double b) {
    // Three mapped corners are enough to measure the two sides that meet at (l, t).
    double x0, y0, x1, y1, x2, y2;
    transformPoint(m, l, t, &x0, &y0);
    transformPoint(m, r, t, &x1, &y1);
    transformPoint(m, l, b, &x2, &y2);
    if (!moderate(x0) || !moderate(y0) || !moderate(x1) || !moderate(y1) || !moderate(x2) || !moderate(y2))
        return false;
    // Side lengths are taken with hypot, so a rotated box is measured along its own edges. A box
    // 10 units wide at scale 0.1 is 1 pixel wide and fails, and so does one of zero width or
    // height.
    return std::hypot(x1 - x0, y1 - y0) >= 2 && std::hypot(x2 - x0, y2 - y0) >= 2;
}

bool arcRecordFits(const unsigned char* r, const Matrix& m) {
    return arcBoxFits(m, emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
}

// Compares values as they are stored, without the matrix, for extents, origins, sizes and region
// rectangles.
bool valuesModerate(const unsigned char* r, size_t at, int count) {
    for (int i = 0; i < count; ++i)
        if (!moderate(emrI32(r, at + 4 * i))) return false;
    return true;
}

// After recordIsWellFormed, fewer than 32 bytes can only mean no region, so there is nothing to
// compare. The rectangle at +16 is the bounding box in the header; the counted ones start at +32.
bool regionModerate(const unsigned char* r, size_t at, uint32_t cbRgnData) {
    if (cbRgnData < 32) return true;
    uint32_t count = emrU32(r, at + 8);
    if (!valuesModerate(r, at + 16, 4)) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!valuesModerate(r, at + 32 + i * 16, 4)) return false;
    return true;
}

bool floatsModerate(const unsigned char* r, size_t at, int count, double limit) {
    for (int i = 0; i < count; ++i)
        if (!moderate(emrF32(r, at + 4 * i), limit)) return false;
    return true;
}

}  // namespace

// Trusts counts and offsets, so recordIsWellFormed must have accepted the record. Coordinates the
// record gives in logical units go through the matrix, while extents, origins and regions are
// compared as stored. A type without a case is accepted.
bool recordFitsDevice(const unsigned char* r, const Matrix& m) {
    switch (emrType(r)) {
    case kEmrPolyBezier:
    case kEmrPolygon:
    case kEmrPolyline:
    case kEmrPolyBezierTo:
    case kEmrPolyLineTo:
    case kEmrPolyDraw:
        return pointsFit(r, m, 28, emrU32(r, 24), true);
    case kEmrPolyBezier16:
    case kEmrPolygon16:
    case kEmrPolyline16:
    case kEmrPolyBezierTo16:
    case kEmrPolylineTo16:
    case kEmrPolyDraw16:
        return pointsFit(r, m, 28, emrU32(r, 24), false);
    case kEmrPolyPolyline:
    case kEmrPolyPolygon:
        // The points follow a variable number of counts, so their start is computed from the
        // polygon count, in size_t rather than 32 bits.
        return pointsFit(r, m, 32 + 4 * static_cast<size_t>(emrU32(r, 24)), emrU32(r, 28), true);
    case kEmrPolyPolyline16:
    case kEmrPolyPolygon16:
        return pointsFit(r, m, 32 + 4 * static_cast<size_t>(emrU32(r, 24)), emrU32(r, 28), false);
    case kEmrEllipse:
        return boxFits(r, m, 8) && arcRecordFits(r, m);
    case kEmrRectangle:
    case kEmrExcludeClipRect:
    case kEmrIntersectClipRect:
        return boxFits(r, m, 8);
    case kEmrRoundRect: {
        double w = emrI32(r, 24), h = emrI32(r, 28);
        // The two values at 24 are the width and height of the corner ellipse. Both zero means
        // square corners and no arc to divide. If only one is zero, arcBoxFits sees a side of
        // length 0 and refuses the record.
        return boxFits(r, m, 8) && valuesModerate(r, 24, 2) && ((w == 0 && h == 0) || arcBoxFits(m, 0, 0, w, h));
    }
    case kEmrArc:
    case kEmrChord:
    case kEmrPie:
    case kEmrArcTo:
        // The pairs at 24 and 32 are the points that set where the arc starts and ends; they need
        // to fit, but only the box has a minimum size.
        return boxFits(r, m, 8) && pointsFit(r, m, 24, 2, true) && arcRecordFits(r, m);
    case kEmrAngleArc: {
        // The radius is read unsigned, so 0xFFFFFFFF becomes 4294967295 and is refused instead of
        // turning into -1.
        double x = emrI32(r, 8), y = emrI32(r, 12), radius = emrU32(r, 16);
        // Two opposite corners are tested here and arcBoxFits maps the other two. The start and
        // sweep angles may reach 3600 degrees, ten turns, in either direction.
        return moderate(radius) && pointFits(m, x - radius, y - radius) && pointFits(m, x + radius, y + radius) &&
               arcBoxFits(m, x - radius, y - radius, x + radius, y + radius) && floatsModerate(r, 20, 2, 3600);
    }
    case kEmrMoveToEx:
    case kEmrLineTo:
    case kEmrSetPixelV:
    case kEmrExtFloodFill:
        return pointsFit(r, m, 8, 1, true);
    case kEmrSetWindowExtEx:
    case kEmrSetWindowOrgEx:
    case kEmrSetViewportExtEx:
    case kEmrSetViewportOrgEx:
    case kEmrSetBrushOrgEx:
    case kEmrOffsetClipRgn:
        return valuesModerate(r, 8, 2);
    case kEmrScaleViewportExtEx:
    case kEmrScaleWindowExtEx:
        return valuesModerate(r, 8, 4);
    case kEmrSetWorldTransform:
    case kEmrModifyWorldTransform:
        // The four scale and shear factors get a limit of a million, while the two offsets that
        // follow are held to the device limit.
        return floatsModerate(r, 8, 4, 1e6) && floatsModerate(r, 24, 2, kDeviceLimit);
    case kEmrSetMiterLimit:
        return floatsModerate(r, 8, 1, 1e6);
    case kEmrCreatePen:
        return valuesModerate(r, kPenWidth, 2);
    case kEmrExtCreatePen:
        return moderate(emrU32(r, kExtPenWidth));
    case kEmrFillRgn:
        return regionModerate(r, 32, emrU32(r, 24));
    case kEmrFrameRgn:
        return regionModerate(r, 40, emrU32(r, 24)) && valuesModerate(r, 32, 2);
    case kEmrInvertRgn:
    case kEmrPaintRgn:
        return regionModerate(r, 28, emrU32(r, 24));
    case kEmrExtSelectClipRgn:
        return regionModerate(r, 16, emrU32(r, 8));
    case kEmrExtTextOutA:
    case kEmrExtTextOutW:
        // Offset 36 is the reference point, 56 the rectangle 20 bytes into the text block, and 28
        // the pair of scale factors stored ahead of it.
        return pointsFit(r, m, 36, 1, true) && boxFits(r, m, 56) && floatsModerate(r, 28, 2, 1e6);
    case kEmrPolyTextOutA:
    case kEmrPolyTextOutW:
        for (uint32_t i = 0, n = emrU32(r, 36); i < n; ++i)
            if (!pointsFit(r, m, 40 + i * 40, 1, true)) return false;
        return true;
    default:
        return true;
    }
}

namespace {

// The high bit marks a stock object, which is not in the metafile's table. Otherwise the valid
// range is 1 to handles - 1: with 5 handles, 1 to 4 pass while 0 and 5 fail.
bool indexFits(uint32_t index, uint32_t handles, bool stockAllowed) {
    if (index & 0x80000000) return stockAllowed;
    return index >= 1 && index < handles;
}

// A bitmap a record carries at `at` (offBmi, cbBmi, offBits, cbBits): none, or whole.
bool bitmapWhole(const unsigned char* r, size_t at) {
    // The view points into the record without copying, and the offsets are used as they stand, so
    // recordIsWellFormed must already have placed both parts inside it.
    uint32_t offBmi = emrU32(r, at), cbBmi = emrU32(r, at + 4), offBits = emrU32(r, at + 8), cbBits = emrU32(r, at + 12);
    if (cbBmi == 0) return true;
    DibView dib;
    dib.info = r + offBmi;
    dib.infoSize = cbBmi;
    dib.bits = r + offBits;
    dib.bitsSize = cbBits;
    DibHeader h;
    if (!readDib(dib, &h)) return false;
    // The colour table GDI reads after the header.
    size_t entries = h.bitCount <= 8 ? (h.colorsUsed && h.colorsUsed < (1u << h.bitCount) ? h.colorsUsed : 1u << h.bitCount) : 0;
    // The table must fit in the header part, not merely in the record. At 8 bits per pixel, a
    // colorsUsed of 0 or of 256 and more counts as 256 entries, 1024 bytes; a colorsUsed of 16
    // needs 64.
    return h.colorTable + 4 * entries <= cbBmi;
}

}  // namespace

namespace {

// Region data at `at` of `size` bytes that GDI can read: a header and its
// rectangles (`none` allows no data at all).
bool regionWhole(const unsigned char* r, size_t at, uint32_t size, bool none) {
    if (size == 0) return none;
    // Stricter than regionFits: the header's own size field must also read 32.
    if (size < 32 || emrU32(r, at) != 32) return false;
    return 32 + 16ull * emrU32(r, at + 8) <= size;
}

// Measures the record itself, because recordIsWellFormed has no case for gradients. Vertices take
// 16 bytes; a shape is three 32-bit indices in mode 2 and two in modes 0 and 1. Two vertices and
// one rectangle make 36 + 32 + 8 = 76 bytes.
bool gradientWhole(const unsigned char* r) {
    uint64_t size = emrSize(r);
    if (size < 36) return false;
    uint64_t vertices = emrU32(r, 24), shapes = emrU32(r, 28), mode = emrU32(r, 32);
    uint64_t each = mode == 2 ? 12 : 8;
    if (mode > 2 || vertices > size || 36 + 16 * vertices + each * shapes > size) return false;
    uint64_t at = 36 + 16 * vertices;
    // Every index must name a vertex that is present, so two vertices allow only 0 and 1. The loop
    // is bounded because the size test above has already limited the number of shapes.
    for (uint64_t i = 0; i < shapes * (each / 4); ++i)
        if (emrU32(r, at + 4 * i) >= vertices) return false;
    return true;
}

}  // namespace

// Expects a record that recordIsWellFormed has accepted, since offsets of bitmaps and regions are
// followed directly. Coordinates are not looked at here; that is the work of recordFitsDevice. A
// type without a case is accepted.
bool recordIsSafeToPlay(const unsigned char* r, uint32_t handles) {
    switch (emrType(r)) {
    case kEmrInvertRgn:
    case kEmrPaintRgn:
        return regionWhole(r, 28, emrU32(r, 24), false);
    case kEmrExtSelectClipRgn: {  // no region only to remove the clip (RGN_COPY)
        uint32_t mode = emrU32(r, 12);
        return mode >= 1 && mode <= 5 && regionWhole(r, 16, emrU32(r, 8), mode == 5);
    }
    case kEmrGradientFill:
        return gradientWhole(r);
    case kEmrRestoreDC: {  // a level GDI can count to
        int32_t level = emrI32(r, 8);
        // Zero names no saved state. Negative levels count back from the current one, so -1 is the
        // latest saved, and the magnitude must stay within 32767.
        return level != 0 && level > -0x8000 && level < 0x8000;
    }
    // Records that draw nothing and that GDI reads without looking.
    case kEmrCreateColorSpace:
    case kEmrCreateColorSpaceW:
    case kEmrSetICMProfileA:
    case kEmrSetICMProfileW:
    case kEmrGlsRecord:
    case kEmrGlsBoundedRecord:
    case kEmrPixelFormat:
        return false;
    case kEmrSelectObject:
    case kEmrSelectPalette:
        // Selecting is the one use where a stock index is accepted; creating, deleting and the
        // region brushes below need an entry of the table.
        return indexFits(emrU32(r, 8), handles, true);
    case kEmrDeleteObject:
    case kEmrCreatePen:
    case kEmrCreateBrushIndirect:
    case kEmrExtCreateFontIndirectW:
    case kEmrCreatePalette:
    case kEmrSetPaletteEntries:
    case kEmrResizePalette:
    case kEmrSetColorSpace:
    case kEmrDeleteColorSpace:
    case kEmrColorCorrectPalette:
        return indexFits(emrU32(r, 8), handles, false);
    case kEmrCreateMonoBrush:
    case kEmrCreateDIBPatternBrushPt:
        return indexFits(emrU32(r, 8), handles, false) && bitmapWhole(r, 16);
    case kEmrExtCreatePen:
        return indexFits(emrU32(r, 8), handles, false) && bitmapWhole(r, 12);
    case kEmrFillRgn:  // GDI looks the brush up in the table, stock or not
        return indexFits(emrU32(r, 28), handles, false) && regionWhole(r, 32, emrU32(r, 24), false);
    case kEmrFrameRgn:
        return indexFits(emrU32(r, 28), handles, false) && regionWhole(r, 40, emrU32(r, 24), false);
    case kEmrBitBlt:
    case kEmrStretchBlt:
    case kEmrAlphaBlend:
    case kEmrTransparentBlt:
        return bitmapWhole(r, 84);
    case kEmrMaskBlt:
        return bitmapWhole(r, 84) && bitmapWhole(r, 112);
    case kEmrPlgBlt:
        return bitmapWhole(r, 96) && bitmapWhole(r, 124);
    case kEmrSetDIBitsToDevice:
    case kEmrStretchDIBits:
        return bitmapWhole(r, 48);
    default:
        return true;
    }
}

}  // namespace qm::vectrel
