/*
 * Checks that the counts and offsets inside an EMF record stay within the record, and unpacks the
 * points of poly records. recordIsWellFormed chooses a smallest size by record type, then tests
 * the variable parts with the small range helpers, which compute in 64 bits. The two point readers
 * do no bounds checks of their own, so a record must pass recordIsWellFormed before it reaches
 * them. Offsets count from the record's first byte, and no state is kept between calls.
 */
#include "EmfRecords.h"

namespace {

using u64 = unsigned long long;

// `count` items of `each` bytes from `offset` lie inside `size`.
bool fits(u64 size, u64 offset, u64 count, u64 each) { return offset <= size && count * each <= size - offset; }

// An optional part at `offset` of `length` bytes (0 and 0 for none).
bool partFits(u64 size, u64 offset, u64 length) { return length == 0 || (offset <= size && length <= size - offset); }

// `at` is where the RGNDATA starts: a 32-byte header with the rectangle count at +8, then 16 bytes
// for each rectangle. With cbRgnData 64 the count may be at most 2, since (64 - 32) / 16 = 2. A
// length of 0 means no region data and passes.
bool regionFits(const unsigned char* r, u64 size, u64 at, u64 cbRgnData) {
    if (!fits(size, at, cbRgnData, 1)) return false;
    if (cbRgnData == 0) return true;
    if (cbRgnData < 32) return false;
    // Readable only because the tests above put the whole header inside the record.
    u64 count = emrU32(r, at + 8);
    return fits(cbRgnData, 32, count, 16);
}

// `text` is where the EMRTEXT starts, but the string and advances offsets inside it count from the
// start of the record. Five wide characters at offset 76 need a record of at least 86 bytes.
bool textFits(const unsigned char* r, u64 size, u64 text, bool wide) {
    // EMRTEXT: reference point, count, string offset, options, rectangle, advances offset.
    if (!fits(size, text, 40, 1)) return false;
    u64 chars = emrU32(r, text + 8);
    u64 offString = emrU32(r, text + 12);
    u64 options = emrU32(r, text + 16);
    u64 offDx = emrU32(r, text + 36);
    if (!fits(size, offString, chars, wide ? 2 : 1)) return false;
    const u64 kEtoPdy = 0x2000;
    // An advances offset of 0 means none were recorded. With the PDY option each character has an
    // x and a y advance, so 8 bytes instead of 4.
    return offDx == 0 || fits(size, offDx, chars, (options & kEtoPdy) ? 8 : 4);
}

// Reads 16 bytes at `at` without testing them, so the caller must first require a size of at least
// at + 16, as the bit-block cases do: 84 + 16 = 100 for BitBlt.
bool bitmapFits(const unsigned char* r, u64 size, u64 at) {
    // offBmi, cbBmi, offBits, cbBits
    return partFits(size, emrU32(r, at), emrU32(r, at + 4)) && partFits(size, emrU32(r, at + 8), emrU32(r, at + 12));
}

}  // namespace

// True when the fields and counted parts tested for the record's type lie inside its declared
// size, and that size inside `available`. In each case the size test comes first, so && keeps a
// count from being read beyond a short record.
bool recordIsWellFormed(const unsigned char* r, size_t available) {
    // Type and size fill the first 8 bytes, so they can't be read before this test.
    if (available < 8) return false;
    u64 size = emrSize(r);
    if (size < 8 || size > available) return false;
    switch (emrType(r)) {
    case kEmrHeader:
        return size >= kEmrHeaderMinSize;
    case kEmrPolyBezier:
    case kEmrPolygon:
    case kEmrPolyline:
    case kEmrPolyBezierTo:
    case kEmrPolyLineTo:
        // The point count is at 24, after the bounds, and the points start at 28. Three points
        // need 28 + 3 * 8 = 52 bytes here, and 28 + 3 * 4 = 40 in the 16-bit form below.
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
        // The per-polygon counts come first and the points follow them. Two polygons with 7 16-bit
        // points need 32 + 2 * 4 + 7 * 4 = 68 bytes. This must precede the loop, which reads the
        // counts.
        if (!fits(size, 32, polys, 4) || !fits(size, 32 + polys * 4, points, each)) return false;
        u64 total = 0;
        for (u64 i = 0; i < polys; ++i) total += emrU32(r, 32 + i * 4);
        // Code that walks the points polygon by polygon would run past them if the counts added up
        // to more. A smaller sum is accepted.
        return total <= points;
    }
    case kEmrPolyDraw:
        // Each point has one type byte besides its coordinates: 8 + 1 bytes here, 4 + 1 in the
        // 16-bit form.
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
        // The word at 12 holds the palette version in its low half and the entry count in its high
        // half: 0x01000300 gives 256 entries, so 16 + 256 * 4 = 1040 bytes.
        return size >= 16 && fits(size, 16, emrU32(r, 12) >> 16, 4);
    case kEmrSetPaletteEntries:
        return size >= 20 && fits(size, 20, emrU32(r, 16), 4);
    case kEmrGdiComment:
        return size >= 12 && fits(size, 12, emrU32(r, 8), 1);
    case kEmrFillRgn:
        // The region's byte count is at 24 in all four region drawing records, but its data starts
        // later where a brush, or a brush and frame size, comes between.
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
        // 12 bytes before the LOGFONTW and its 92 bytes: exactly what logFontFromRecord copies
        // unchecked.
        return size >= 104;
    case kEmrExtTextOutA:
    case kEmrExtTextOutW:
        return size >= 76 && textFits(r, size, 36, emrType(r) == kEmrExtTextOutW);
    case kEmrPolyTextOutA:
    case kEmrPolyTextOutW: {
        if (size < 40) return false;
        u64 strings = emrU32(r, 36);
        if (!fits(size, 40, strings, 40)) return false;
        // Each string has its own 40-byte EMRTEXT, and one bad entry rejects the whole record.
        for (u64 i = 0; i < strings; ++i)
            if (!textFits(r, size, 40 + i * 40, emrType(r) == kEmrPolyTextOutW)) return false;
        return true;
    }
    case kEmrCreateMonoBrush:
    case kEmrCreateDIBPatternBrushPt:
        return size >= 32 && bitmapFits(r, size, 16);
    case kEmrExtCreatePen:
        // The bitmap fields at 12 precede the pen itself; the count of 4-byte dash entries is at
        // 48 and the entries start at 52.
        return size >= 52 && bitmapFits(r, size, 12) && fits(size, 52, emrU32(r, 48), 4);
    default:
        // Other types pass on the common size test alone, so a reader of their fields needs a case
        // here first.
        return true;
    }
}

// Takes a record that has passed recordIsWellFormed; the count is used as it stands for both the
// reservation and the reads. Types outside the two ranges, PolyDraw included, give an empty
// vector.
std::vector<EmfPoint> recordPoints(const unsigned char* r) {
    std::vector<EmfPoint> points;
    uint32_t type = emrType(r);
    // The range tests rely on EMF numbering these five types consecutively, as it does their
    // 16-bit forms.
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

// Both outputs are cleared first, so other record types leave them empty. Every stored point is
// returned, even when the counts add up to fewer, so split the points by `counts` and not by their
// total.
void recordPolyPoints(const unsigned char* r, std::vector<uint32_t>* counts, std::vector<EmfPoint>* points) {
    counts->clear();
    points->clear();
    uint32_t type = emrType(r);
    bool wide = type == kEmrPolyPolyline || type == kEmrPolyPolygon;
    bool narrow = type == kEmrPolyPolyline16 || type == kEmrPolyPolygon16;
    if (!wide && !narrow) return;
    uint32_t polys = emrU32(r, 24), total = emrU32(r, 28);
    for (uint32_t i = 0; i < polys; ++i) counts->push_back(emrU32(r, 32 + i * 4));
    // The points start right after the counts: at 40 for two polygons.
    size_t at = 32 + static_cast<size_t>(polys) * 4;
    points->reserve(total);
    for (uint32_t i = 0; i < total; ++i) {
        if (wide)
            points->push_back({emrI32(r, at + i * 8), emrI32(r, at + 4 + i * 8)});
        else
            points->push_back({emrI16(r, at + i * 4), emrI16(r, at + 2 + i * 4)});
    }
}
