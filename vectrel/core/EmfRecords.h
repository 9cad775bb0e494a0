// Metafile records as bytes: the record types, little-endian field reads and
// the check that a record's counts stay inside its size, made before any
// handler or GDI call sees the record.
#pragma once

#include "GfxState.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qm::vectrel {

enum EmrType : uint32_t {
    kEmrHeader = 1,
    kEmrPolyBezier = 2,
    kEmrPolygon = 3,
    kEmrPolyline = 4,
    kEmrPolyBezierTo = 5,
    kEmrPolyLineTo = 6,
    kEmrPolyPolyline = 7,
    kEmrPolyPolygon = 8,
    kEmrSetWindowExtEx = 9,
    kEmrSetWindowOrgEx = 10,
    kEmrSetViewportExtEx = 11,
    kEmrSetViewportOrgEx = 12,
    kEmrSetBrushOrgEx = 13,
    kEmrEof = 14,
    kEmrSetPixelV = 15,
    kEmrSetMapperFlags = 16,
    kEmrSetMapMode = 17,
    kEmrSetBkMode = 18,
    kEmrSetPolyFillMode = 19,
    kEmrSetRop2 = 20,
    kEmrSetStretchBltMode = 21,
    kEmrSetTextAlign = 22,
    kEmrSetColorAdjustment = 23,
    kEmrSetTextColor = 24,
    kEmrSetBkColor = 25,
    kEmrOffsetClipRgn = 26,
    kEmrMoveToEx = 27,
    kEmrSetMetaRgn = 28,
    kEmrExcludeClipRect = 29,
    kEmrIntersectClipRect = 30,
    kEmrScaleViewportExtEx = 31,
    kEmrScaleWindowExtEx = 32,
    kEmrSaveDC = 33,
    kEmrRestoreDC = 34,
    kEmrSetWorldTransform = 35,
    kEmrModifyWorldTransform = 36,
    kEmrSelectObject = 37,
    kEmrCreatePen = 38,
    kEmrCreateBrushIndirect = 39,
    kEmrDeleteObject = 40,
    kEmrAngleArc = 41,
    kEmrEllipse = 42,
    kEmrRectangle = 43,
    kEmrRoundRect = 44,
    kEmrArc = 45,
    kEmrChord = 46,
    kEmrPie = 47,
    kEmrSelectPalette = 48,
    kEmrCreatePalette = 49,
    kEmrSetPaletteEntries = 50,
    kEmrResizePalette = 51,
    kEmrRealizePalette = 52,
    kEmrExtFloodFill = 53,
    kEmrLineTo = 54,
    kEmrArcTo = 55,
    kEmrPolyDraw = 56,
    kEmrSetArcDirection = 57,
    kEmrSetMiterLimit = 58,
    kEmrBeginPath = 59,
    kEmrEndPath = 60,
    kEmrCloseFigure = 61,
    kEmrFillPath = 62,
    kEmrStrokeAndFillPath = 63,
    kEmrStrokePath = 64,
    kEmrFlattenPath = 65,
    kEmrWidenPath = 66,
    kEmrSelectClipPath = 67,
    kEmrAbortPath = 68,
    kEmrGdiComment = 70,
    kEmrFillRgn = 71,
    kEmrFrameRgn = 72,
    kEmrInvertRgn = 73,
    kEmrPaintRgn = 74,
    kEmrExtSelectClipRgn = 75,
    kEmrBitBlt = 76,
    kEmrStretchBlt = 77,
    kEmrMaskBlt = 78,
    kEmrPlgBlt = 79,
    kEmrSetDIBitsToDevice = 80,
    kEmrStretchDIBits = 81,
    kEmrExtCreateFontIndirectW = 82,
    kEmrExtTextOutA = 83,
    kEmrExtTextOutW = 84,
    kEmrPolyBezier16 = 85,
    kEmrPolygon16 = 86,
    kEmrPolyline16 = 87,
    kEmrPolyBezierTo16 = 88,
    kEmrPolylineTo16 = 89,
    kEmrPolyPolyline16 = 90,
    kEmrPolyPolygon16 = 91,
    kEmrPolyDraw16 = 92,
    kEmrCreateMonoBrush = 93,
    kEmrCreateDIBPatternBrushPt = 94,
    kEmrExtCreatePen = 95,
    kEmrPolyTextOutA = 96,
    kEmrPolyTextOutW = 97,
    kEmrSetICMMode = 98,
    kEmrCreateColorSpace = 99,
    kEmrSetColorSpace = 100,
    kEmrDeleteColorSpace = 101,
    kEmrGlsRecord = 102,
    kEmrGlsBoundedRecord = 103,
    kEmrPixelFormat = 104,
    kEmrColorCorrectPalette = 111,
    kEmrSetICMProfileA = 112,
    kEmrSetICMProfileW = 113,
    kEmrAlphaBlend = 114,
    kEmrSetLayout = 115,
    kEmrTransparentBlt = 116,
    kEmrGradientFill = 118,
    kEmrCreateColorSpaceW = 122,
};

inline uint32_t emrU32(const unsigned char* r, size_t offset) {
    const unsigned char* p = r + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t emrI32(const unsigned char* r, size_t offset) { return static_cast<int32_t>(emrU32(r, offset)); }
inline int16_t emrI16(const unsigned char* r, size_t offset) {
    return static_cast<int16_t>(r[offset] | (r[offset + 1] << 8));
}
inline float emrF32(const unsigned char* r, size_t offset) {
    uint32_t bits = emrU32(r, offset);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline uint32_t emrType(const unsigned char* r) { return emrU32(r, 0); }
inline uint32_t emrSize(const unsigned char* r) { return emrU32(r, 4); }

// The size of the header record's bytes that the engine reads.
const size_t kEmrHeaderMinSize = 88;

// True when the record's size is at least 8 and at most `available`, its
// fixed part fits, and every array or string it counts lies inside it.
bool recordIsWellFormed(const unsigned char* record, size_t available);

// GDI keeps device coordinates in 28 bits. False for a record whose points,
// mapped with `logicalToDevice`, land beyond that, whose extents, origins or
// region rectangles do, or whose transformation or angles are not finite and
// moderate: GDI is never handed such a record.
bool recordFitsDevice(const unsigned char* record, const Matrix& logicalToDevice);

// For GDI's own playback of a record (PlayEnhMetaFileRecord), which trusts
// it: false when an object index lies outside the metafile's `handles`
// (index 0 is the metafile's own) or a bitmap it carries does not hold what
// its header says.
bool recordIsSafeToPlay(const unsigned char* record, uint32_t handles);

struct EmfPoint {
    long x, y;
};

// The points of a Poly* record (the 16-bit forms widened); empty for other types.
std::vector<EmfPoint> recordPoints(const unsigned char* record);
// The points of PolyDraw or PolyDraw16 (widened), and where their point types begin.
std::vector<EmfPoint> recordPolyDrawPoints(const unsigned char* record, const unsigned char** types);
// The polygon or polyline counts and the points of PolyPolygon/PolyPolyline (16 or 32 bits).
void recordPolyPoints(const unsigned char* record, std::vector<uint32_t>* counts, std::vector<EmfPoint>* points);

// Field offsets of the object records that the state keeps a pointer to.
enum : size_t {
    kPenStyle = 12,  // CreatePen: style, width x, width y, colour
    kPenWidth = 16,
    kPenColor = 24,
    kExtPenStyle = 28,  // ExtCreatePen: style, width, brush style, colour, hatch, count, entries
    kExtPenWidth = 32,
    kExtPenBrushStyle = 36,
    kExtPenColor = 40,
    kBrushStyle = 12,  // CreateBrushIndirect: style, colour, hatch
    kBrushColor = 16,
    kBrushHatch = 20,
};

}  // namespace qm::vectrel
