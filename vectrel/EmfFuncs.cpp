/*
 * Keeps a GDI reference context in step with the metafile being replayed, so that the PDF side can
 * ask GDI for the position, mapping, clip and paths that result. emfRecordCallback() hands each
 * enumerated record to playRecord(); GdiReference::play() looks up its type in kReferences and
 * makes the matching GDI call on refDC. Created pens, brushes and fonts live in the document's
 * objects table under the record's index, which startObjects() must size first. The functions read
 * fixed offsets without checking lengths, so a record has to be well formed before it gets here.
 */
#include "EmfFuncs.h"

#include "Handles.h"
#include "core/EmfRecords.h"
#include "core/RecordReplay.h"
#include "EmrFont.h"
#include "emf2pdf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace qm::vectrel {

namespace {

const char kModule[] = "EmfFuncs";

// For record types that need no call on the reference context. Their rows still need a function,
// because a null one marks the end of the table.
int none(Emf2Pdf*, const unsigned char*) { return 0; }

std::vector<POINT> toPoints(const std::vector<EmfPoint>& points) {
    std::vector<POINT> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        out[i].x = static_cast<LONG>(points[i].x);
        out[i].y = static_cast<LONG>(points[i].y);
    }
    return out;
}

// Reads the six floats of a transform, 24 bytes from offset at.
XFORM recordXform(const unsigned char* r, size_t at) {
    XFORM x;
    x.eM11 = emrF32(r, at);
    x.eM12 = emrF32(r, at + 4);
    x.eM21 = emrF32(r, at + 8);
    x.eM22 = emrF32(r, at + 12);
    x.eDx = emrF32(r, at + 16);
    x.eDy = emrF32(r, at + 20);
    return x;
}

RECT recordRect(const unsigned char* r, size_t at) {
    RECT rc = {emrI32(r, at), emrI32(r, at + 4), emrI32(r, at + 8), emrI32(r, at + 12)};
    return rc;
}

}  // namespace

// The values start as extents of 1 and origins of 0, so a query that fails leaves a plain
// one-to-one mapping and not an extent of zero. The page raster uses this for its own context too.
Mapping mappingOf(HDC dc) {
    SIZE we = {1, 1}, ve = {1, 1};
    POINT wo = {0, 0}, vo = {0, 0};
    GetWindowExtEx(dc, &we);
    GetViewportExtEx(dc, &ve);
    GetWindowOrgEx(dc, &wo);
    GetViewportOrgEx(dc, &vo);
    Mapping m;
    m.windowExtX = we.cx;
    m.windowExtY = we.cy;
    m.viewportExtX = ve.cx;
    m.viewportExtY = ve.cy;
    m.windowOrgX = wo.x;
    m.windowOrgY = wo.y;
    m.viewportOrgX = vo.x;
    m.viewportOrgY = vo.y;
    return m;
}

namespace {

ClipReadback readClip(Emf2Pdf* d) {
    ClipReadback clip;
    ScopedGdiObj<HRGN> held(CreateRectRgn(0, 0, 0, 0));
    HRGN region = held.get();
    if (!region) return clip;
    // GetClipRgn() returns 1 for a clip region, 0 for none and -1 for an error; in the last two
    // cases the default readback goes out.
    if (GetClipRgn(d->refDC, region) == 1) {
        // Set before the rectangles are read, so a region without rectangles, or one whose data
        // cannot be read, counts as empty and not as unclipped.
        clip.kind = ClipReadback::kEmpty;
        DWORD size = GetRegionData(region, 0, nullptr);
        if (size >= sizeof(RGNDATAHEADER)) {
            // A vector of DWORDs gives the alignment that RGNDATA needs. The size is rounded up: a
            // header of 32 bytes and one rectangle of 16 make 12 DWORDs.
            std::vector<DWORD> data((size + sizeof(DWORD) - 1) / sizeof(DWORD));
            RGNDATA* rd = reinterpret_cast<RGNDATA*>(data.data());
            if (GetRegionData(region, size, rd) == size) {
                const RECT* rects = reinterpret_cast<const RECT*>(rd->Buffer);
                for (DWORD i = 0; i < rd->rdh.nCount; ++i)
                    clip.rects.push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
                if (!clip.rects.empty()) clip.kind = ClipReadback::kRects;
            }
        }
    }
    return clip;
}

// A region from a record's region data (device units); null for none.
HRGN recordRegion(const unsigned char* r, size_t at, uint32_t size) {
    // Too short for a header means that the record carries no region, which refExtSelectClipRgn()
    // passes on as null.
    if (size < sizeof(RGNDATAHEADER)) return nullptr;
    // Copied out so that the data is aligned for RGNDATA whatever its offset in the record.
    // Rounding up keeps room for an odd size: 50 bytes take 13 DWORDs, or 52 bytes.
    std::vector<DWORD> data((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    std::memcpy(data.data(), r + at, size);
    return ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(data.data()));
}

// Takes over the object. made holds it from the start, so one whose index lies outside the table
// is released on return and does not leak.
void storeObject(Emf2Pdf* d, uint32_t index, HGDIOBJ object) {
    ScopedGdiObj<HGDIOBJ> made(object);
    if (!made || index >= d->objects.size()) return;
    d->objects[index] = std::move(made);
}

// GDI keeps an object that is selected: select the stock one of its kind first.
void deselect(HDC dc, HGDIOBJ object) {
    switch (GetObjectType(object)) {
    case OBJ_PEN:
    // An extended pen has an object type of its own, yet GetCurrentObject() reports both kinds of
    // pen under OBJ_PEN.
    case OBJ_EXTPEN:
        if (GetCurrentObject(dc, OBJ_PEN) == object) SelectObject(dc, GetStockObject(BLACK_PEN));
        break;
    case OBJ_BRUSH:
        if (GetCurrentObject(dc, OBJ_BRUSH) == object) SelectObject(dc, GetStockObject(WHITE_BRUSH));
        break;
    case OBJ_FONT:
        if (GetCurrentObject(dc, OBJ_FONT) == object) SelectObject(dc, GetStockObject(SYSTEM_FONT));
        break;
    default:
        break;
    }
}

// --- Reference replays: the record's GDI call on the reference context.

int refPoly(Emf2Pdf* d, const unsigned char* r) {
    std::vector<POINT> p = toPoints(recordPoints(r));
    DWORD n = static_cast<DWORD>(p.size());
    // A record without points makes no call and leaves the current position where it was.
    if (n == 0) return 0;
    switch (emrType(r)) {
    case kEmrPolyBezier:
    case kEmrPolyBezier16:
        PolyBezier(d->refDC, p.data(), n);
        break;
    case kEmrPolygon:
    case kEmrPolygon16:
        Polygon(d->refDC, p.data(), static_cast<int>(n));
        break;
    case kEmrPolyline:
    case kEmrPolyline16:
        Polyline(d->refDC, p.data(), static_cast<int>(n));
        break;
    case kEmrPolyBezierTo:
    case kEmrPolyBezierTo16:
        PolyBezierTo(d->refDC, p.data(), n);
        break;
    // Left for this case are the two PolylineTo records, with 32-bit and with 16-bit points.
    default:
        PolylineTo(d->refDC, p.data(), n);
        break;
    }
    return 0;
}

int refPolyPoly(Emf2Pdf* d, const unsigned char* r) {
    std::vector<uint32_t> counts;
    std::vector<EmfPoint> points;
    // The points come as one flat list that counts divides up: counts of 3 and 4 mean points 0 to
    // 2 and then 3 to 6.
    recordPolyPoints(r, &counts, &points);
    if (counts.empty()) return 0;
    std::vector<POINT> p = toPoints(points);
    if (emrType(r) == kEmrPolyPolygon || emrType(r) == kEmrPolyPolygon16) {
        // PolyPolygon() takes its counts as INT and PolyPolyline() as DWORD, hence the two copies.
        std::vector<INT> c(counts.begin(), counts.end());
        PolyPolygon(d->refDC, p.data(), c.data(), static_cast<int>(c.size()));
    } else {
        std::vector<DWORD> c(counts.begin(), counts.end());
        PolyPolyline(d->refDC, p.data(), c.data(), static_cast<DWORD>(c.size()));
    }
    return 0;
}

int refPolyDraw(Emf2Pdf* d, const unsigned char* r) {
    const unsigned char* types;
    std::vector<POINT> p = toPoints(recordPolyDrawPoints(r, &types));
    if (!p.empty()) PolyDraw(d->refDC, p.data(), types, static_cast<int>(p.size()));
    return 0;
}

// Records of one value.
int refSetValue(Emf2Pdf* d, const unsigned char* r) {
    HDC dc = d->refDC;
    // v and i are the same four bytes, read unsigned and signed to suit the different calls below.
    uint32_t v = emrU32(r, 8);
    int i = emrI32(r, 8);
    switch (emrType(r)) {
    case kEmrSetMapperFlags:
        SetMapperFlags(dc, v);
        break;
    case kEmrSetMapMode:
        SetMapMode(dc, i);
        break;
    case kEmrSetBkMode:
        SetBkMode(dc, i);
        break;
    case kEmrSetPolyFillMode:
        SetPolyFillMode(dc, i);
        break;
    case kEmrSetRop2:
        SetROP2(dc, i);
        break;
    case kEmrSetStretchBltMode:
        SetStretchBltMode(dc, i);
        break;
    case kEmrSetTextAlign:
        SetTextAlign(dc, v);
        break;
    case kEmrSetTextColor:
        SetTextColor(dc, v);
        break;
    case kEmrSetBkColor:
        SetBkColor(dc, v);
        break;
    case kEmrSetArcDirection:
        SetArcDirection(dc, i);
        break;
    default:
        break;
    }
    return 0;
}

// Records of one point or one pair of values.
int refSetPoint(Emf2Pdf* d, const unsigned char* r) {
    HDC dc = d->refDC;
    // The two values stand at 8 and 12 whether they are an extent, an origin, an offset or a
    // point.
    int x = emrI32(r, 8), y = emrI32(r, 12);
    switch (emrType(r)) {
    case kEmrSetWindowExtEx:
        SetWindowExtEx(dc, x, y, nullptr);
        break;
    case kEmrSetWindowOrgEx:
        SetWindowOrgEx(dc, x, y, nullptr);
        break;
    case kEmrSetViewportExtEx:
        SetViewportExtEx(dc, x, y, nullptr);
        break;
    case kEmrSetViewportOrgEx:
        SetViewportOrgEx(dc, x, y, nullptr);
        break;
    case kEmrSetBrushOrgEx:
        SetBrushOrgEx(dc, x, y, nullptr);
        break;
    case kEmrOffsetClipRgn:
        OffsetClipRgn(dc, x, y);
        break;
    case kEmrMoveToEx:
        MoveToEx(dc, x, y, nullptr);
        break;
    case kEmrLineTo:
        LineTo(dc, x, y);
        break;
    default:
        break;
    }
    return 0;
}

// Records of one box.
int refBox(Emf2Pdf* d, const unsigned char* r) {
    RECT b = recordRect(r, 8);
    switch (emrType(r)) {
    case kEmrExcludeClipRect:
        ExcludeClipRect(d->refDC, b.left, b.top, b.right, b.bottom);
        break;
    case kEmrIntersectClipRect:
        IntersectClipRect(d->refDC, b.left, b.top, b.right, b.bottom);
        break;
    case kEmrEllipse:
        Ellipse(d->refDC, b.left, b.top, b.right, b.bottom);
        break;
    // This case is the Rectangle record.
    default:
        Rectangle(d->refDC, b.left, b.top, b.right, b.bottom);
        break;
    }
    return 0;
}

int refSetPixelV(Emf2Pdf* d, const unsigned char* r) {
    SetPixelV(d->refDC, emrI32(r, 8), emrI32(r, 12), emrU32(r, 16));
    return 0;
}
int refSetMetaRgn(Emf2Pdf* d, const unsigned char*) {
    SetMetaRgn(d->refDC);
    return 0;
}
// The record holds the x multiplier and divisor, then those of y, in the order of GDI's arguments.
// GDI computes the new extent from the current one, so it depends on the earlier mapping records
// having been played.
int refScaleViewportExtEx(Emf2Pdf* d, const unsigned char* r) {
    ScaleViewportExtEx(d->refDC, emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), nullptr);
    return 0;
}
int refScaleWindowExtEx(Emf2Pdf* d, const unsigned char* r) {
    ScaleWindowExtEx(d->refDC, emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), nullptr);
    return 0;
}
// The level that GDI returns is kept because the RestoreDC record has no call in the table:
// restoreLevel() later goes back to this absolute level.
int refSaveDC(Emf2Pdf* d, const unsigned char*) {
    // RestoreDC finds GDI's level in the state that SaveDC pushes.
    d->gfx->state.savedLevel = SaveDC(d->refDC);
    return 0;
}
int refSetWorldTransform(Emf2Pdf* d, const unsigned char* r) {
    XFORM x = recordXform(r, 8);
    SetWorldTransform(d->refDC, &x);
    return 0;
}
int refModifyWorldTransform(Emf2Pdf* d, const unsigned char* r) {
    XFORM x = recordXform(r, 8);
    // The mode follows the 24 bytes of the transform, at 8 + 24 = 32.
    ModifyWorldTransform(d->refDC, &x, emrU32(r, 32));
    return 0;
}
int refSelectObject(Emf2Pdf* d, const unsigned char* r) {
    uint32_t index = emrU32(r, 8);
    // The high bit marks a stock object: 0x80000005 is stock object 5, the null brush. Other
    // indexes name slots of the objects table, and an empty or unknown slot leaves the current
    // selection in place.
    if (index & 0x80000000) {
        HGDIOBJ stock = GetStockObject(static_cast<int>(index & 0x7FFFFFFF));
        if (stock) SelectObject(d->refDC, stock);
    } else if (index < d->objects.size() && d->objects[index]) {
        SelectObject(d->refDC, d->objects[index].get());
    }
    return 0;
}
int refCreatePen(Emf2Pdf* d, const unsigned char* r) {
    LOGPEN pen;
    pen.lopnStyle = emrU32(r, kPenStyle);
    pen.lopnWidth.x = emrI32(r, kPenWidth);
    pen.lopnWidth.y = emrI32(r, kPenWidth + 4);
    pen.lopnColor = emrU32(r, kPenColor);
    storeObject(d, emrU32(r, 8), CreatePenIndirect(&pen));
    return 0;
}
int refCreateBrushIndirect(Emf2Pdf* d, const unsigned char* r) {
    LOGBRUSH brush;
    brush.lbStyle = emrU32(r, kBrushStyle);
    brush.lbColor = emrU32(r, kBrushColor);
    brush.lbHatch = emrU32(r, kBrushHatch);
    // A metafile brush is solid, null or hatched; other styles name handles of another process.
    if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL && brush.lbStyle != BS_HATCHED) return 0;
    storeObject(d, emrU32(r, 8), CreateBrushIndirect(&brush));
    return 0;
}
int refDeleteObject(Emf2Pdf* d, const unsigned char* r) {
    uint32_t index = emrU32(r, 8);
    if (index < d->objects.size() && d->objects[index]) {
        // The object may still be selected, and GDI would not delete it then. The slot stays in
        // the table, empty, for a later record to fill.
        deselect(d->refDC, d->objects[index].get());
        d->objects[index].reset();
    }
    return 0;
}
// The GDI call of an arc record (AngleArc, Arc, ArcTo, Chord, Pie).
void arcCall(HDC dc, const unsigned char* r) {
    // AngleArc has a layout of its own: centre, radius and two angles as floats. The other arc
    // records share a box at 8 and two points at 24 and 32.
    if (emrType(r) == kEmrAngleArc) {
        AngleArc(dc, emrI32(r, 8), emrI32(r, 12), emrU32(r, 16), emrF32(r, 20), emrF32(r, 24));
        return;
    }
    RECT b = recordRect(r, 8);
    int x3 = emrI32(r, 24), y3 = emrI32(r, 28), x4 = emrI32(r, 32), y4 = emrI32(r, 36);
    switch (emrType(r)) {
    case kEmrArc:
        Arc(dc, b.left, b.top, b.right, b.bottom, x3, y3, x4, y4);
        break;
    case kEmrChord:
        Chord(dc, b.left, b.top, b.right, b.bottom, x3, y3, x4, y4);
        break;
    case kEmrPie:
        Pie(dc, b.left, b.top, b.right, b.bottom, x3, y3, x4, y4);
        break;
    // This case is ArcTo, which, unlike the three above, starts from the current position and
    // moves it.
    default:
        ArcTo(dc, b.left, b.top, b.right, b.bottom, x3, y3, x4, y4);
        break;
    }
}
int refArcs(Emf2Pdf* d, const unsigned char* r) {
    arcCall(d->refDC, r);
    return 0;
}
int refRoundRect(Emf2Pdf* d, const unsigned char* r) {
    RoundRect(d->refDC, emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), emrI32(r, 24), emrI32(r, 28));
    return 0;
}
int refExtFloodFill(Emf2Pdf* d, const unsigned char* r) {
    ExtFloodFill(d->refDC, emrI32(r, 8), emrI32(r, 12), emrU32(r, 16), emrU32(r, 20));
    return 0;
}
int refSetMiterLimit(Emf2Pdf* d, const unsigned char* r) {
    SetMiterLimit(d->refDC, emrF32(r, 8), nullptr);
    return 0;
}
// Widening draws the pen's ends and joins as arcs in device pixels: the pen
// must be of a size GDI can draw.
bool penFitsDevice(Emf2Pdf* d) {
    const GfxState& s = d->gfx->state;
    // The width comes from the current pen's record, plain or extended, and is 1 when neither is
    // set. A plain pen's width is signed, hence the absolute value.
    double width = s.pen ? std::fabs(static_cast<double>(emrI32(s.pen, kPenWidth)))
                         : s.extPen ? emrU32(s.extPen, kExtPenWidth) : 1;
    Matrix m = d->gfx->logicalToDevice();
    // The longer of the two transformed unit axes, so a mapping that stretches only one direction
    // still counts in full. A pen 3000 wide at scale 400 gives 1200000, above the limit of
    // 1048576, and is refused.
    double scale = std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
    return width * scale <= 1 << 20;
}

int refPathRecord(Emf2Pdf* d, const unsigned char* r) {
    HDC dc = d->refDC;
    switch (emrType(r)) {
    case kEmrBeginPath:
        BeginPath(dc);
        break;
    case kEmrEndPath:
        EndPath(dc);
        break;
    case kEmrCloseFigure:
        CloseFigure(dc);
        break;
    case kEmrFillPath:
        FillPath(dc);
        break;
    case kEmrStrokeAndFillPath:
        StrokeAndFillPath(dc);
        break;
    case kEmrStrokePath:
        StrokePath(dc);
        break;
    case kEmrFlattenPath:
        FlattenPath(dc);
        break;
    case kEmrWidenPath:
        // With a pen that is too large, the path stays as it was and can still be used by the
        // records that follow.
        if (penFitsDevice(d)) WidenPath(dc);
        break;
    case kEmrSelectClipPath:
        SelectClipPath(dc, emrI32(r, 8));
        break;
    // This case is the AbortPath record.
    default:
        AbortPath(dc);
        break;
    }
    return 0;
}
int refRegion(Emf2Pdf* d, const unsigned char* r) {
    uint32_t type = emrType(r);
    // The region's size stands at 24 in all four records, but the data starts later where other
    // fields come first: FillRgn has a brush index at 28, and FrameRgn also a width and height at
    // 32 and 36.
    size_t at = type == kEmrFillRgn ? 32 : type == kEmrFrameRgn ? 40 : 28;
    ScopedGdiObj<HRGN> held(recordRegion(r, at, emrU32(r, 24)));
    HRGN region = held.get();
    if (!region) return 0;
    // White stands in for the brush that the record names; its index is not looked up, so the
    // colours on the reference context are not those of the page.
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    switch (type) {
    case kEmrFillRgn:
        FillRgn(d->refDC, region, white);
        break;
    case kEmrFrameRgn:
        FrameRgn(d->refDC, region, white, emrI32(r, 32), emrI32(r, 36));
        break;
    case kEmrInvertRgn:
        InvertRgn(d->refDC, region);
        break;
    default:
        PaintRgn(d->refDC, region);
        break;
    }
    return 0;
}
int refExtSelectClipRgn(Emf2Pdf* d, const unsigned char* r) {
    ScopedGdiObj<HRGN> region(recordRegion(r, 16, emrU32(r, 8)));
    // A null region is meaningful here: with mode RGN_COPY it removes the clip region. So it is
    // passed on, where refRegion() returns early.
    ExtSelectClipRgn(d->refDC, region.get(), emrI32(r, 12));
    return 0;
}
int refExtCreateFontIndirectW(Emf2Pdf* d, const unsigned char* r) {
    LOGFONTA font;
    // If the record gives no usable font the slot is left alone, and selecting it later has no
    // effect if it is empty.
    if (logFontFromRecord(r, &font)) storeObject(d, emrU32(r, 8), CreateFontIndirectA(&font));
    return 0;
}
int refExtTextOut(Emf2Pdf* d, const unsigned char* r) {
    // GDI's text matters to the replay only inside a path (its glyphs join
    // the path) and when it moves the current position; otherwise laying it
    // out again on the reference context would only cost time.
    if (!d->gfx->recorder.recording && !(GetTextAlign(d->refDC) & TA_UPDATECP)) return 0;
    bool wide = emrType(r) == kEmrExtTextOutW;
    int x = emrI32(r, 36), y = emrI32(r, 40);
    uint32_t n = emrU32(r, 44), offString = emrU32(r, 48), options = emrU32(r, 52), offDx = emrU32(r, 72);
    RECT rect = recordRect(r, 56);
    std::vector<INT> dx;
    if (offDx) {
        // With ETO_PDY the array holds a pair for each character, the advance in x and then in y:
        // 3 characters have 6 values.
        size_t count = (options & ETO_PDY) ? n * 2 : n;
        dx.resize(count);
        for (size_t i = 0; i < count; ++i) dx[i] = emrI32(r, offDx + i * 4);
    }
    // An offset of 0 means that the record has no advances, and null lets GDI use the font's own.
    const INT* advances = offDx ? dx.data() : nullptr;
    if (wide) {
        // The characters are copied so that they are aligned as WCHAR; the extra one stays zero
        // and ends the text.
        std::vector<WCHAR> text(n + 1);
        std::memcpy(text.data(), r + offString, n * sizeof(WCHAR));
        ExtTextOutW(d->refDC, x, y, options, &rect, text.data(), n, advances);
    } else {
        std::vector<char> text(r + offString, r + offString + n);
        text.push_back(0);
        ExtTextOutA(d->refDC, x, y, options, &rect, text.data(), n, advances);
    }
    return 0;
}
int refCreateMonoBrush(Emf2Pdf* d, const unsigned char* r) {
    // A stock brush fills the slot so that selecting the index works as for other brushes. The
    // pattern is of no use to the reference context, and deleting a stock object does no harm.
    storeObject(d, emrU32(r, 8), GetStockObject(WHITE_BRUSH));
    return 0;
}
int refExtCreatePen(Emf2Pdf* d, const unsigned char* r) {
    DWORD style = emrU32(r, kExtPenStyle);
    LOGBRUSH brush;
    brush.lbStyle = emrU32(r, kExtPenBrushStyle);
    brush.lbColor = emrU32(r, kExtPenColor);
    brush.lbHatch = emrU32(r, kExtPenColor + 4);
    // A pattern pen's bitmap stays with the PDF side; GDI only needs the outline.
    if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL && brush.lbStyle != BS_HATCHED) {
        brush.lbStyle = BS_SOLID;
        // The hatch field of a pattern pen refers to its bitmap and has no meaning for a solid
        // brush.
        brush.lbHatch = 0;
    }
    std::vector<DWORD> entries;
    // Only a user style has dash lengths, with their count at 48 and the lengths from 52. For
    // other styles ExtCreatePen() requires a count of zero and a null pointer, which the empty
    // vector provides.
    if ((style & PS_STYLE_MASK) == PS_USERSTYLE)
        for (uint32_t i = 0, n = emrU32(r, 48); i < n; ++i) entries.push_back(emrU32(r, 52 + i * 4));
    storeObject(d, emrU32(r, 8),
                ExtCreatePen(style, emrU32(r, kExtPenWidth), &brush, static_cast<DWORD>(entries.size()),
                             entries.empty() ? nullptr : entries.data()));
    return 0;
}

// What GDI makes of a figure as a path, drawn on the reference context
// inside a saved state (so that its own path and position stay as they are).
bool gdiPathOf(HDC dc, const unsigned char* r, bool fromCurrent, EmfPoint from, std::vector<EmfPoint>* points,
               std::vector<unsigned char>* types) {
    // Without a saved state the calls below would destroy a path the metafile is still building,
    // so a failure ends here.
    int saved = SaveDC(dc);
    if (!saved) return false;
    BeginPath(dc);
    // Figures that continue from the current position need it set first, inside the path, so that
    // the point becomes the path's start.
    if (fromCurrent) MoveToEx(dc, from.x, from.y, nullptr);
    // The record must be one of the arc records, since arcCall() treats a type it does not know as
    // ArcTo.
    arcCall(dc, r);
    EndPath(dc);
    points->clear();
    types->clear();
    // Called without buffers, GetPath() returns the number of points, or -1 on failure; the second
    // call fills the arrays.
    int n = GetPath(dc, nullptr, nullptr, 0);
    if (n > 0) {
        std::vector<POINT> p(n);
        types->resize(n);
        n = GetPath(dc, p.data(), types->data(), n);
        if (n > 0) {
            // Cut to the number of points actually delivered, so that points and types keep the
            // same length.
            types->resize(n);
            for (int i = 0; i < n; ++i) points->push_back({p[i].x, p[i].y});
        } else {
            types->clear();
        }
    }
    // Restored by the level from SaveDC() above, on success and failure alike, so the levels that
    // SaveDC records count on do not shift.
    RestoreDC(dc, saved);
    return !points->empty();
}

// GDI's path in logical units, read before the record that consumes it.
void capturePath(HDC dc, std::vector<EmfPoint>* pathPoints, std::vector<unsigned char>* pathTypes) {
    pathPoints->clear();
    pathTypes->clear();
    // GetPath() works on a path that has been closed by EndPath. With none, or one still open, it
    // returns -1 and both vectors stay empty.
    int n = GetPath(dc, nullptr, nullptr, 0);
    if (n <= 0) return;
    std::vector<POINT> points(n);
    pathTypes->resize(n);
    n = GetPath(dc, points.data(), pathTypes->data(), n);
    if (n <= 0) {
        // The types were sized before this call failed; emptying them keeps the two vectors
        // equally long.
        pathTypes->clear();
        return;
    }
    pathTypes->resize(n);
    for (int i = 0; i < n; ++i) pathPoints->push_back({points[i].x, points[i].y});
}

// One row for each record type with its call on the reference context. The rows with none include
// bitmaps and palettes, which do not change what the PDF side asks for here, and RestoreDC, which
// goes through restoreLevel(). The null row ends the table and must stay last.
const EmfReferenceRow kReferences[] = {
    {none, kEmrHeader},
    {refPoly, kEmrPolyBezier},
    {refPoly, kEmrPolygon},
    {refPoly, kEmrPolyline},
    {refPoly, kEmrPolyBezierTo},
    {refPoly, kEmrPolyLineTo},
    {refPolyPoly, kEmrPolyPolyline},
    {refPolyPoly, kEmrPolyPolygon},
    {refSetPoint, kEmrSetWindowExtEx},
    {refSetPoint, kEmrSetWindowOrgEx},
    {refSetPoint, kEmrSetViewportExtEx},
    {refSetPoint, kEmrSetViewportOrgEx},
    {refSetPoint, kEmrSetBrushOrgEx},
    {none, kEmrEof},
    {refSetPixelV, kEmrSetPixelV},
    {refSetValue, kEmrSetMapperFlags},
    {refSetValue, kEmrSetMapMode},
    {refSetValue, kEmrSetBkMode},
    {refSetValue, kEmrSetPolyFillMode},
    {refSetValue, kEmrSetRop2},
    {refSetValue, kEmrSetStretchBltMode},
    {refSetValue, kEmrSetTextAlign},
    {none, kEmrSetColorAdjustment},
    {refSetValue, kEmrSetTextColor},
    {refSetValue, kEmrSetBkColor},
    {refSetPoint, kEmrOffsetClipRgn},
    {refSetPoint, kEmrMoveToEx},
    {refSetMetaRgn, kEmrSetMetaRgn},
    {refBox, kEmrExcludeClipRect},
    {refBox, kEmrIntersectClipRect},
    {refScaleViewportExtEx, kEmrScaleViewportExtEx},
    {refScaleWindowExtEx, kEmrScaleWindowExtEx},
    {refSaveDC, kEmrSaveDC},
    {none, kEmrRestoreDC},
    {refSetWorldTransform, kEmrSetWorldTransform},
    {refModifyWorldTransform, kEmrModifyWorldTransform},
    {refSelectObject, kEmrSelectObject},
    {refCreatePen, kEmrCreatePen},
    {refCreateBrushIndirect, kEmrCreateBrushIndirect},
    {refDeleteObject, kEmrDeleteObject},
    {refArcs, kEmrAngleArc},
    {refBox, kEmrEllipse},
    {refBox, kEmrRectangle},
    {refRoundRect, kEmrRoundRect},
    {refArcs, kEmrArc},
    {refArcs, kEmrChord},
    {refArcs, kEmrPie},
    {none, kEmrSelectPalette},
    {none, kEmrCreatePalette},
    {none, kEmrSetPaletteEntries},
    {none, kEmrResizePalette},
    {none, kEmrRealizePalette},
    {refExtFloodFill, kEmrExtFloodFill},
    {refSetPoint, kEmrLineTo},
    {refArcs, kEmrArcTo},
    {refPolyDraw, kEmrPolyDraw},
    {refSetValue, kEmrSetArcDirection},
    {refSetMiterLimit, kEmrSetMiterLimit},
    {refPathRecord, kEmrBeginPath},
    {refPathRecord, kEmrEndPath},
    {refPathRecord, kEmrCloseFigure},
    {refPathRecord, kEmrFillPath},
    {refPathRecord, kEmrStrokeAndFillPath},
    {refPathRecord, kEmrStrokePath},
    {refPathRecord, kEmrFlattenPath},
    {refPathRecord, kEmrWidenPath},
    {refPathRecord, kEmrSelectClipPath},
    {refPathRecord, kEmrAbortPath},
    {none, kEmrGdiComment},
    {refRegion, kEmrFillRgn},
    {refRegion, kEmrFrameRgn},
    {refRegion, kEmrInvertRgn},
    {refRegion, kEmrPaintRgn},
    {refExtSelectClipRgn, kEmrExtSelectClipRgn},
    {none, kEmrBitBlt},
    {none, kEmrStretchBlt},
    {none, kEmrMaskBlt},
    {none, kEmrPlgBlt},
    {none, kEmrSetDIBitsToDevice},
    {none, kEmrStretchDIBits},
    {refExtCreateFontIndirectW, kEmrExtCreateFontIndirectW},
    {refExtTextOut, kEmrExtTextOutA},
    {refExtTextOut, kEmrExtTextOutW},
    {refPoly, kEmrPolyBezier16},
    {refPoly, kEmrPolygon16},
    {refPoly, kEmrPolyline16},
    {refPoly, kEmrPolyBezierTo16},
    {refPoly, kEmrPolylineTo16},
    {refPolyPoly, kEmrPolyPolyline16},
    {refPolyPoly, kEmrPolyPolygon16},
    {refPolyDraw, kEmrPolyDraw16},
    {refCreateMonoBrush, kEmrCreateMonoBrush},
    {none, kEmrCreateDIBPatternBrushPt},
    {refExtCreatePen, kEmrExtCreatePen},
    {none, kEmrPolyTextOutA},
    {none, kEmrPolyTextOutW},
    {none, kEmrSetICMMode},
    {none, kEmrCreateColorSpace},
    {none, kEmrSetColorSpace},
    {none, kEmrDeleteColorSpace},
    {none, kEmrGlsRecord},
    {none, kEmrGlsBoundedRecord},
    {none, kEmrPixelFormat},
    {none, kEmrColorCorrectPalette},
    {none, kEmrSetICMProfileA},
    {none, kEmrSetICMProfileW},
    {none, kEmrAlphaBlend},
    {none, kEmrSetLayout},
    {none, kEmrTransparentBlt},
    {none, kEmrGradientFill},
    {none, kEmrCreateColorSpaceW},
    {nullptr, 0},
};

}  // namespace

const EmfReferenceRow* emfReferences() { return kReferences; }

const EmfReferenceRow* findEmfReference(uint32_t type) {
    // Static storage starts as null, so a type without a row yields null, as does a type of 256 or
    // more.
    static const EmfReferenceRow* byType[256];
    static bool filled = false;
    if (!filled) {
        // The index is filled on the first call. If a type had two rows, the first would win.
        for (const EmfReferenceRow* f = kReferences; f->reference; ++f)
            if (f->type < 256 && !byType[f->type]) byType[f->type] = f;
        filled = true;
    }
    return type < 256 ? byType[type] : nullptr;
}

// --- The reference context as the PDF side asks it

void GdiReference::play(const unsigned char* record) {
    // A type without a row is passed over, and the function's return value is not used.
    if (const EmfReferenceRow* f = findEmfReference(emrType(record))) f->reference(doc_, record);
}

EmfPoint GdiReference::position() {
    // The point starts at 0, 0, which is what the caller gets if GDI cannot tell the position.
    POINT p = {0, 0};
    GetCurrentPositionEx(doc_->refDC, &p);
    return {p.x, p.y};
}

Mapping GdiReference::mapping() { return mappingOf(doc_->refDC); }

ClipReadback GdiReference::clip() { return readClip(doc_); }

void GdiReference::path(std::vector<EmfPoint>* points, std::vector<unsigned char>* types) {
    capturePath(doc_->refDC, points, types);
}

bool GdiReference::figurePath(const unsigned char* record, bool fromCurrent, EmfPoint from,
                              std::vector<EmfPoint>* points, std::vector<unsigned char>* types) {
    return gdiPathOf(doc_->refDC, record, fromCurrent, from, points, types);
}

void GdiReference::startObjects(size_t slots) {
    // Objects of the previous metafile are deselected and released first. The new slots start
    // empty, and storeObject() refuses indexes beyond them.
    releaseObjects(doc_);
    doc_->objects.resize(slots);
}

int GdiReference::screenDpiY() {
    // Asked of the screen once and then kept with the document. 0 stands for not yet known, so a
    // failure is not kept and the next call tries again.
    if (doc_->screenDpi) return doc_->screenDpi;
    ScopedWindowDC screen;
    if (!screen) {
        vectrelReport(kModule, __LINE__, "getDC failed");
        return 0;
    }
    doc_->screenDpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
    return doc_->screenDpi;
}

// level is the absolute one that refSaveDC() stored, not a count of steps back.
void GdiReference::restoreLevel(int level) { RestoreDC(doc_->refDC, level); }

std::u16string GdiReference::ansiText(const char* bytes, size_t n) {
    int length = static_cast<int>(n);
    // The first call measures and the second converts. Bytes that give no characters, such as an
    // empty text, return an empty string. CP_ACP is the system's code page, so the same bytes can
    // give other text on another machine.
    int chars = MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0);
    std::vector<WCHAR> text(chars > 0 ? chars : 0);
    if (chars > 0) MultiByteToWideChar(CP_ACP, 0, bytes, length, text.data(), chars);
    return std::u16string(text.begin(), text.end());
}

std::unique_ptr<GfxFont> GdiReference::recordFont(const unsigned char* record) {
    return std::unique_ptr<GfxFont>(new EmrFont(record));
}

std::unique_ptr<GfxFont> GdiReference::faceFont(const char* face, long height) {
    return std::unique_ptr<GfxFont>(new EmrFont(face, height));
}

// Entry point for GDI's enumeration, with the document passed in data. Returning 0 stops the
// enumeration, so one record that playRecord() turns down ends the page's replay.
int CALLBACK emfRecordCallback(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
    Emf2Pdf* d = reinterpret_cast<Emf2Pdf*>(data);
    try {
        return playRecord(&d->replay, reinterpret_cast<const unsigned char*>(record)) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        vectrelReport(kModule, __LINE__, "out of memory");
        return 0;
    }
}

void releaseObjects(Emf2Pdf* d) {
    for (ScopedGdiObj<HGDIOBJ>& object : d->objects) {
        if (!object) continue;
        // Deselecting comes before the release, as GDI would otherwise keep the object. If the
        // context is already gone there is nothing to deselect from.
        if (d->refDC) deselect(d->refDC, object.get());
        object.reset();
    }
    // The table is left with no slots, so objects are stored again only after startObjects() has
    // sized it.
    d->objects.clear();
}

}  // namespace qm::vectrel
