#include "EmfFuncs.h"

#include "EmfRecords.h"
#include "EmrFont.h"
#include "emf2pdf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

const char kModule[] = "EmfFuncs";

int none(Emf2Pdf*, const unsigned char*) { return 0; }

std::vector<POINT> toPoints(const std::vector<EmfPoint>& points) {
    std::vector<POINT> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        out[i].x = static_cast<LONG>(points[i].x);
        out[i].y = static_cast<LONG>(points[i].y);
    }
    return out;
}

Matrix recordMatrix(const unsigned char* r, size_t at) {
    Matrix m;
    m.a = emrF32(r, at);
    m.b = emrF32(r, at + 4);
    m.c = emrF32(r, at + 8);
    m.d = emrF32(r, at + 12);
    m.e = emrF32(r, at + 16);
    m.f = emrF32(r, at + 20);
    return m;
}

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

Mapping readMapping(Emf2Pdf* d) { return mappingOf(d->refDC); }

}  // namespace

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
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (!region) return clip;
    if (GetClipRgn(d->refDC, region) == 1) {
        clip.kind = ClipReadback::kEmpty;
        DWORD size = GetRegionData(region, 0, nullptr);
        if (size >= sizeof(RGNDATAHEADER)) {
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
    DeleteObject(region);
    return clip;
}

// A region from a record's region data (device units); null for none.
HRGN recordRegion(const unsigned char* r, size_t at, uint32_t size) {
    if (size < sizeof(RGNDATAHEADER)) return nullptr;
    std::vector<DWORD> data((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    std::memcpy(data.data(), r + at, size);
    return ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(data.data()));
}

void storeObject(Emf2Pdf* d, uint32_t index, HGDIOBJ object) {
    if (!object) return;
    if (index >= d->objects.size()) {
        DeleteObject(object);
        return;
    }
    if (d->objects[index]) DeleteObject(d->objects[index]);
    d->objects[index] = object;
}

// GDI keeps an object that is selected: select the stock one of its kind first.
void deselect(HDC dc, HGDIOBJ object) {
    switch (GetObjectType(object)) {
    case OBJ_PEN:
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
    default:
        PolylineTo(d->refDC, p.data(), n);
        break;
    }
    return 0;
}

int refPolyPoly(Emf2Pdf* d, const unsigned char* r) {
    std::vector<uint32_t> counts;
    std::vector<EmfPoint> points;
    recordPolyPoints(r, &counts, &points);
    if (counts.empty()) return 0;
    std::vector<POINT> p = toPoints(points);
    if (emrType(r) == kEmrPolyPolygon || emrType(r) == kEmrPolyPolygon16) {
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
int refScaleViewportExtEx(Emf2Pdf* d, const unsigned char* r) {
    ScaleViewportExtEx(d->refDC, emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), nullptr);
    return 0;
}
int refScaleWindowExtEx(Emf2Pdf* d, const unsigned char* r) {
    ScaleWindowExtEx(d->refDC, emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), nullptr);
    return 0;
}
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
    ModifyWorldTransform(d->refDC, &x, emrU32(r, 32));
    return 0;
}
int refSelectObject(Emf2Pdf* d, const unsigned char* r) {
    uint32_t index = emrU32(r, 8);
    if (index & 0x80000000) {
        HGDIOBJ stock = GetStockObject(static_cast<int>(index & 0x7FFFFFFF));
        if (stock) SelectObject(d->refDC, stock);
    } else if (index < d->objects.size() && d->objects[index]) {
        SelectObject(d->refDC, d->objects[index]);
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
        deselect(d->refDC, d->objects[index]);
        DeleteObject(d->objects[index]);
        d->objects[index] = nullptr;
    }
    return 0;
}
// The GDI call of an arc record (AngleArc, Arc, ArcTo, Chord, Pie).
void arcCall(HDC dc, const unsigned char* r) {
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
    double width = s.pen ? std::fabs(static_cast<double>(emrI32(s.pen, kPenWidth)))
                         : s.extPen ? emrU32(s.extPen, kExtPenWidth) : 1;
    Matrix m = d->gfx->logicalToDevice();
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
        if (penFitsDevice(d)) WidenPath(dc);
        break;
    case kEmrSelectClipPath:
        SelectClipPath(dc, emrI32(r, 8));
        break;
    default:
        AbortPath(dc);
        break;
    }
    return 0;
}
int refRegion(Emf2Pdf* d, const unsigned char* r) {
    uint32_t type = emrType(r);
    size_t at = type == kEmrFillRgn ? 32 : type == kEmrFrameRgn ? 40 : 28;
    HRGN region = recordRegion(r, at, emrU32(r, 24));
    if (!region) return 0;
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
    DeleteObject(region);
    return 0;
}
int refExtSelectClipRgn(Emf2Pdf* d, const unsigned char* r) {
    HRGN region = recordRegion(r, 16, emrU32(r, 8));
    ExtSelectClipRgn(d->refDC, region, emrI32(r, 12));
    if (region) DeleteObject(region);
    return 0;
}
int refExtCreateFontIndirectW(Emf2Pdf* d, const unsigned char* r) {
    LOGFONTA font;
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
        size_t count = (options & ETO_PDY) ? n * 2 : n;
        dx.resize(count);
        for (size_t i = 0; i < count; ++i) dx[i] = emrI32(r, offDx + i * 4);
    }
    const INT* advances = offDx ? dx.data() : nullptr;
    if (wide) {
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
        brush.lbHatch = 0;
    }
    std::vector<DWORD> entries;
    if ((style & PS_STYLE_MASK) == PS_USERSTYLE)
        for (uint32_t i = 0, n = emrU32(r, 48); i < n; ++i) entries.push_back(emrU32(r, 52 + i * 4));
    storeObject(d, emrU32(r, 8),
                ExtCreatePen(style, emrU32(r, kExtPenWidth), &brush, static_cast<DWORD>(entries.size()),
                             entries.empty() ? nullptr : entries.data()));
    return 0;
}

// --- PDF handlers

int pdfHeader(Emf2Pdf* d, const unsigned char* r) {
    releaseObjects(d);
    d->objects.assign(r[48] | (r[49] << 8), nullptr);
    HDC screen = GetDC(nullptr);
    int dpiY = 0;
    if (screen) {
        dpiY = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    } else {
        vectrelReport(kModule, __LINE__, "getDC failed");
    }
    d->gfx->startPage(d->pageWidth, d->pageHeight, dpiY);
    return 0;
}

int pdfPoly(Emf2Pdf* d, const unsigned char* r) {
    std::vector<EmfPoint> p = recordPoints(r);
    GfxPdf& g = *d->gfx;
    g.state.curX = d->positionBefore.x;
    g.state.curY = d->positionBefore.y;
    switch (emrType(r)) {
    case kEmrPolyBezier:
    case kEmrPolyBezier16:
        g.drawBezier(p.data(), p.size(), false);
        break;
    case kEmrPolygon:
    case kEmrPolygon16:
        g.drawPolygon(p.data(), p.size());
        break;
    case kEmrPolyline:
    case kEmrPolyline16:
        g.drawPolyline(p.data(), p.size(), false);
        break;
    case kEmrPolyBezierTo:
    case kEmrPolyBezierTo16:
        g.drawBezier(p.data(), p.size(), true);
        break;
    default:
        g.drawPolyline(p.data(), p.size(), true);
        break;
    }
    return 0;
}

int pdfPolyPoly(Emf2Pdf* d, const unsigned char* r) {
    std::vector<uint32_t> counts;
    std::vector<EmfPoint> points;
    recordPolyPoints(r, &counts, &points);
    if (emrType(r) == kEmrPolyPolygon || emrType(r) == kEmrPolyPolygon16)
        d->gfx->drawPolyPolygon(points.data(), points.size(), counts.data(), counts.size());
    else
        d->gfx->drawPolyPolyline(points.data(), points.size(), counts.data(), counts.size());
    return 0;
}

int pdfSetExtent(Emf2Pdf* d, const unsigned char*) {
    int mode = d->gfx->state.mapMode;
    if (mode == kMmIsotropic || mode == kMmAnisotropic) d->gfx->recompute(readMapping(d));
    return 0;
}

int pdfRecompute(Emf2Pdf* d, const unsigned char*) {
    d->gfx->recompute(readMapping(d));
    return 0;
}

int pdfSetMapMode(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->setMapMode(emrI32(r, 8), readMapping(d));
    return 0;
}

int pdfSetValue(Emf2Pdf* d, const unsigned char* r) {
    GfxState& s = d->gfx->state;
    uint32_t v = emrU32(r, 8);
    switch (emrType(r)) {
    case kEmrSetBkMode:
        if (v == TRANSPARENT || v == OPAQUE) s.bkMode = static_cast<int>(v);
        break;
    case kEmrSetPolyFillMode:
        if (v == ALTERNATE || v == WINDING) s.polyFillMode = static_cast<int>(v);
        break;
    case kEmrSetRop2:
        s.rop2 = static_cast<int>(v);
        break;
    case kEmrSetStretchBltMode:
        s.stretchMode = static_cast<int>(v);
        break;
    case kEmrSetTextAlign:
        s.textAlign = v;
        break;
    case kEmrSetTextColor:
        s.textColor = v;
        break;
    default:
        s.bkColor = v;
        break;
    }
    return 0;
}

int pdfClip(Emf2Pdf* d, const unsigned char*) {
    d->gfx->applyClip(readClip(d));
    return 0;
}

int pdfMoveToEx(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->state.curX = emrI32(r, 8);
    d->gfx->state.curY = emrI32(r, 12);
    return 0;
}

int pdfSaveDC(Emf2Pdf* d, const unsigned char*) {
    d->gfx->saveState();
    return 0;
}

int pdfRestoreDC(Emf2Pdf* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    int place = g.restorePlace(emrI32(r, 8));
    if (place < 0) return 0;
    RestoreDC(d->refDC, g.saved[place].savedLevel);
    g.restoreState(place, readMapping(d), readClip(d));
    return 0;
}

int pdfSetWorldTransform(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->setWorldTransform(recordMatrix(r, 8));
    return 0;
}

int pdfModifyWorldTransform(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->modifyWorldTransform(recordMatrix(r, 8), emrI32(r, 32));
    return 0;
}

int pdfSelectObject(Emf2Pdf* d, const unsigned char* r) {
    GfxState& s = d->gfx->state;
    uint32_t index = emrU32(r, 8);
    if (index & 0x80000000) {
        long number = index & 0x7FFFFFFF;
        if (d->gfx->selectStock(number)) return 0;
        if (const char* face = stockFontFace(number)) s.font = FontRef(std::unique_ptr<GfxFont>(new EmrFont(face, 20)));
        return 0;
    }
    auto it = d->objectRecords.find(index);
    if (it == d->objectRecords.end()) return 0;
    const unsigned char* record = it->second;
    switch (emrType(record)) {
    case kEmrCreatePen:
        s.pen = record;
        s.extPen = nullptr;
        break;
    case kEmrExtCreatePen:
        s.extPen = record;
        s.pen = nullptr;
        break;
    case kEmrCreateBrushIndirect:
    case kEmrCreateMonoBrush:
    case kEmrCreateDIBPatternBrushPt:
        s.brush = Brush();
        s.brush.stockKind = -1;
        s.brush.record = record;
        s.brush.recordType = emrType(record);
        break;
    case kEmrExtCreateFontIndirectW:
        s.font = FontRef(std::unique_ptr<GfxFont>(new EmrFont(record)));
        break;
    default:
        break;
    }
    return 0;
}

int pdfRemember(Emf2Pdf* d, const unsigned char* r) {
    if (emrU32(r, 8) >= d->objects.size()) return 0;
    d->objectRecords.emplace(emrU32(r, 8), r);
    return 0;
}

int pdfForget(Emf2Pdf* d, const unsigned char* r) {
    d->objectRecords.erase(emrU32(r, 8));
    return 0;
}

int pdfRectangle(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->drawRectangle(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
    return 0;
}

int pdfLineTo(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->state.curX = d->positionBefore.x;
    d->gfx->state.curY = d->positionBefore.y;
    d->gfx->drawLineTo(emrI32(r, 8), emrI32(r, 12));
    d->gfx->state.curX = emrI32(r, 8);
    d->gfx->state.curY = emrI32(r, 12);
    return 0;
}

int pdfEllipse(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->drawEllipse(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
    return 0;
}

int pdfRoundRect(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->drawRoundRect(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), emrI32(r, 24), emrI32(r, 28));
    return 0;
}

// What GDI makes of a figure as a path, drawn on the reference context
// inside a saved state (so that its own path and position stay as they are).
bool gdiPathOf(Emf2Pdf* d, const unsigned char* r, bool fromCurrent, std::vector<EmfPoint>* points,
               std::vector<unsigned char>* types) {
    HDC dc = d->refDC;
    int saved = SaveDC(dc);
    if (!saved) return false;
    BeginPath(dc);
    if (fromCurrent) MoveToEx(dc, d->positionBefore.x, d->positionBefore.y, nullptr);
    arcCall(dc, r);
    EndPath(dc);
    points->clear();
    types->clear();
    int n = GetPath(dc, nullptr, nullptr, 0);
    if (n > 0) {
        std::vector<POINT> p(n);
        types->resize(n);
        n = GetPath(dc, p.data(), types->data(), n);
        if (n > 0) {
            types->resize(n);
            for (int i = 0; i < n; ++i) points->push_back({p[i].x, p[i].y});
        } else {
            types->clear();
        }
    }
    RestoreDC(dc, saved);
    return !points->empty();
}

int pdfArc(Emf2Pdf* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    if (g.recorder.recording) return 0;
    uint32_t type = emrType(r);
    bool fromCurrent = type == kEmrAngleArc || type == kEmrArcTo;
    std::vector<EmfPoint> points;
    std::vector<unsigned char> types;
    if (!gdiPathOf(d, r, fromCurrent, &points, &types)) return 0;
    g.state.curX = d->positionBefore.x;
    g.state.curY = d->positionBefore.y;
    g.strokeTypedPoints(points.data(), types.data(), points.size(), fromCurrent);
    return 0;
}

int pdfChordPie(Emf2Pdf* d, const unsigned char* r) {
    if (d->gfx->recorder.recording) return 0;
    std::vector<EmfPoint> points;
    std::vector<unsigned char> types;
    if (!gdiPathOf(d, r, false, &points, &types)) return 0;
    d->gfx->paintPath(points.data(), types.data(), points.size(), true, true);
    return 0;
}

int pdfPolyDraw(Emf2Pdf* d, const unsigned char* r) {
    const unsigned char* types;
    std::vector<EmfPoint> points = recordPolyDrawPoints(r, &types);
    GfxPdf& g = *d->gfx;
    g.state.curX = d->positionBefore.x;
    g.state.curY = d->positionBefore.y;
    g.strokeTypedPoints(points.data(), types, points.size(), true);
    return 0;
}

// The rectangles of a record's region data (device pixels).
std::vector<DeviceRect> regionRects(const unsigned char* r, size_t at, uint32_t size) {
    std::vector<DeviceRect> rects;
    if (size < 32) return rects;
    uint32_t count = emrU32(r, at + 8);
    for (uint32_t i = 0; i < count; ++i) {
        size_t e = at + 32 + 16 * static_cast<size_t>(i);
        rects.push_back({emrI32(r, e), emrI32(r, e + 4), emrI32(r, e + 8), emrI32(r, e + 12)});
    }
    return rects;
}

int pdfRegion(Emf2Pdf* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    if (g.recorder.recording) return 0;
    uint32_t type = emrType(r);
    auto record = [d](uint32_t index) -> const unsigned char* {
        auto it = d->objectRecords.find(index);
        return it == d->objectRecords.end() ? nullptr : it->second;
    };
    Brush brush;
    switch (type) {
    case kEmrFillRgn:
        if (g.brushOf(emrU32(r, 28), record, &brush)) g.fillRegion(regionRects(r, 32, emrU32(r, 24)), brush);
        break;
    case kEmrPaintRgn:
        g.fillRegion(regionRects(r, 28, emrU32(r, 24)), g.state.brush);
        break;
    case kEmrFrameRgn: {
        std::vector<DeviceRect> rects = regionRects(r, 40, emrU32(r, 24));
        if (rects.size() == 1) {
            if (g.brushOf(emrU32(r, 28), record, &brush)) g.frameRegion(rects[0], brush, emrI32(r, 32), emrI32(r, 36));
        } else if (!rects.empty()) {
            g.placeRaster(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
        }
        break;
    }
    default:  // InvertRgn
        g.placeRaster(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
        break;
    }
    return 0;
}

int pdfBitmap(Emf2Pdf* d, const unsigned char* r) {
    d->gfx->drawBitmapRecord(r);
    return 0;
}

// A text block (EMRTEXT at `at`) of a text record, its string as UTF-16:
// an ANSI string through the ANSI code page.
TextBlock textBlock(const unsigned char* r, size_t at, bool wide) {
    TextBlock t = textBlockOf(r, at, wide);
    if (wide || (t.options & kEtoGlyphIndex) || t.text.empty()) return t;
    const char* ansi = reinterpret_cast<const char*>(r + emrU32(r, at + 12));
    int n = static_cast<int>(t.text.size());
    int chars = MultiByteToWideChar(CP_ACP, 0, ansi, n, nullptr, 0);
    std::vector<WCHAR> text(chars > 0 ? chars : 0);
    if (chars > 0) MultiByteToWideChar(CP_ACP, 0, ansi, n, text.data(), chars);
    t.text.assign(text.begin(), text.end());
    // A multi-byte string has fewer characters than bytes: its advances do not fit.
    if (chars != n) t.advances.clear();
    return t;
}

void drawTextBlock(Emf2Pdf* d, const unsigned char* r, const TextBlock& t) {
    GfxPdf& g = *d->gfx;
    // GM_COMPATIBLE text under an identity world transformation.
    if (emrU32(r, 24) == GM_COMPATIBLE && g.state.worldFlag == 2) {
        const Matrix& w = g.state.world;
        if (w.a == 1 && w.b == 0 && w.c == 0 && w.d == 1 && w.e == 0 && w.f == 0) g.setWorldTransform(w);
    }
    if (!g.state.font) g.state.font = FontRef(std::unique_ptr<GfxFont>(new EmrFont("Arial", 20)));
    g.state.curX = d->positionBefore.x;
    g.state.curY = d->positionBefore.y;
    g.drawText(t, g.state.font.get());
}

int pdfExtTextOut(Emf2Pdf* d, const unsigned char* r) {
    if (d->gfx->recorder.recording) return 0;
    drawTextBlock(d, r, textBlock(r, 36, emrType(r) == kEmrExtTextOutW));
    return 0;
}

int pdfPolyTextOut(Emf2Pdf* d, const unsigned char* r) {
    if (d->gfx->recorder.recording) return 0;
    bool wide = emrType(r) == kEmrPolyTextOutW;
    for (uint32_t i = 0, n = emrU32(r, 36); i < n; ++i) drawTextBlock(d, r, textBlock(r, 40 + 40 * static_cast<size_t>(i), wide));
    return 0;
}

// One data byte: 23 begins a PDF page, 24 finishes it.
int pdfComment(Emf2Pdf* d, const unsigned char* r) {
    if (emrU32(r, 8) != 1) return 0;
    if (r[12] == 23)
        d->gfx->ensurePage();
    else if (r[12] == 24)
        d->gfx->finishPdfPage();
    return 0;
}

const EmfFunc kFunctions[] = {
    {pdfHeader, none, kEmrHeader, ">-----"},
    {pdfPoly, refPoly, kEmrPolyBezier, "PolyBezier"},
    {pdfPoly, refPoly, kEmrPolygon, "Polygon"},
    {pdfPoly, refPoly, kEmrPolyline, "Polyline"},
    {pdfPoly, refPoly, kEmrPolyBezierTo, "PolyBezierTo"},
    {pdfPoly, refPoly, kEmrPolyLineTo, "PolyLineTo"},
    {pdfPolyPoly, refPolyPoly, kEmrPolyPolyline, "PolyPolyline"},
    {pdfPolyPoly, refPolyPoly, kEmrPolyPolygon, "PolyPolygon"},
    {pdfSetExtent, refSetPoint, kEmrSetWindowExtEx, "SetWindowExtEx"},
    {pdfRecompute, refSetPoint, kEmrSetWindowOrgEx, "SetWindowOrgEx"},
    {pdfSetExtent, refSetPoint, kEmrSetViewportExtEx, "SetViewportExtEx"},
    {pdfRecompute, refSetPoint, kEmrSetViewportOrgEx, "SetViewportOrgEx"},
    {none, refSetPoint, kEmrSetBrushOrgEx, "SetBrushOrgEx"},
    {none, none, kEmrEof, "<-----"},
    {none, refSetPixelV, kEmrSetPixelV, "SetPixelV"},
    {none, refSetValue, kEmrSetMapperFlags, "SetMapperFlags"},
    {pdfSetMapMode, refSetValue, kEmrSetMapMode, "SetMapMode"},
    {pdfSetValue, refSetValue, kEmrSetBkMode, "SetBkMode"},
    {pdfSetValue, refSetValue, kEmrSetPolyFillMode, "SetPolyFillMode"},
    {pdfSetValue, refSetValue, kEmrSetRop2, "SetROP2"},
    {pdfSetValue, refSetValue, kEmrSetStretchBltMode, "SetStretchBltMode"},
    {pdfSetValue, refSetValue, kEmrSetTextAlign, "SetTextAlign"},
    {none, none, kEmrSetColorAdjustment, "SetColorAdjustment"},
    {pdfSetValue, refSetValue, kEmrSetTextColor, "SetTextColor"},
    {pdfSetValue, refSetValue, kEmrSetBkColor, "SetBkColor"},
    {pdfClip, refSetPoint, kEmrOffsetClipRgn, "OffsetClipRgn"},
    {pdfMoveToEx, refSetPoint, kEmrMoveToEx, "MoveToEx"},
    {none, refSetMetaRgn, kEmrSetMetaRgn, "SetMetaRgn"},
    {pdfClip, refBox, kEmrExcludeClipRect, "ExcludeClipRect"},
    {pdfClip, refBox, kEmrIntersectClipRect, "IntersectClipRect"},
    {pdfRecompute, refScaleViewportExtEx, kEmrScaleViewportExtEx, "ScaleViewportExtEx"},
    {pdfRecompute, refScaleWindowExtEx, kEmrScaleWindowExtEx, "ScaleWindowExtEx"},
    {pdfSaveDC, refSaveDC, kEmrSaveDC, "SaveDC"},
    {pdfRestoreDC, none, kEmrRestoreDC, "RestoreDC"},
    {pdfSetWorldTransform, refSetWorldTransform, kEmrSetWorldTransform, "SetWorldTransform"},
    {pdfModifyWorldTransform, refModifyWorldTransform, kEmrModifyWorldTransform, "ModifyWorldTransform"},
    {pdfSelectObject, refSelectObject, kEmrSelectObject, "SelectObject"},
    {pdfRemember, refCreatePen, kEmrCreatePen, "CreatePen"},
    {pdfRemember, refCreateBrushIndirect, kEmrCreateBrushIndirect, "CreateBrushIndirect"},
    {pdfForget, refDeleteObject, kEmrDeleteObject, "DeleteObject"},
    {pdfArc, refArcs, kEmrAngleArc, "AngleArc"},
    {pdfEllipse, refBox, kEmrEllipse, "Ellipse"},
    {pdfRectangle, refBox, kEmrRectangle, "Rectangle"},
    {pdfRoundRect, refRoundRect, kEmrRoundRect, "RoundRect"},
    {pdfArc, refArcs, kEmrArc, "Arc"},
    {pdfChordPie, refArcs, kEmrChord, "Chord"},
    {pdfChordPie, refArcs, kEmrPie, "Pie"},
    {none, none, kEmrSelectPalette, "SelectPalette"},
    {none, none, kEmrCreatePalette, "CreatePalette"},
    {none, none, kEmrSetPaletteEntries, "SetPaletteEntries"},
    {none, none, kEmrResizePalette, "ResizePalette"},
    {none, none, kEmrRealizePalette, "RealizePalette"},
    {none, refExtFloodFill, kEmrExtFloodFill, "ExtFloodFill"},
    {pdfLineTo, refSetPoint, kEmrLineTo, "LineTo"},
    {pdfArc, refArcs, kEmrArcTo, "ArcTo"},
    {pdfPolyDraw, refPolyDraw, kEmrPolyDraw, "PolyDraw"},
    {none, refSetValue, kEmrSetArcDirection, "SetArcDirection"},
    {none, refSetMiterLimit, kEmrSetMiterLimit, "SetMiterLimit"},
    {none, refPathRecord, kEmrBeginPath, "BeginPath"},
    {none, refPathRecord, kEmrEndPath, "EndPath"},
    {none, refPathRecord, kEmrCloseFigure, "CloseFigure"},
    {none, refPathRecord, kEmrFillPath, "FillPath"},
    {none, refPathRecord, kEmrStrokeAndFillPath, "StrokeAndFillPath"},
    {none, refPathRecord, kEmrStrokePath, "StrokePath"},
    {none, refPathRecord, kEmrFlattenPath, "FlattenPath"},
    {none, refPathRecord, kEmrWidenPath, "WidenPath"},
    {none, refPathRecord, kEmrSelectClipPath, "SelectClipPath"},
    {none, refPathRecord, kEmrAbortPath, "AbortPath"},
    {pdfComment, none, kEmrGdiComment, "###"},
    {pdfRegion, refRegion, kEmrFillRgn, "FillRgn"},
    {pdfRegion, refRegion, kEmrFrameRgn, "FrameRgn"},
    {pdfRegion, refRegion, kEmrInvertRgn, "InvertRgn"},
    {pdfRegion, refRegion, kEmrPaintRgn, "PaintRgn"},
    {pdfClip, refExtSelectClipRgn, kEmrExtSelectClipRgn, "ExtSelectClipRgn"},
    {pdfBitmap, none, kEmrBitBlt, "BitBlt"},
    {pdfBitmap, none, kEmrStretchBlt, "StretchBlt"},
    {pdfBitmap, none, kEmrMaskBlt, "MaskBlt"},
    {pdfBitmap, none, kEmrPlgBlt, "PlgBlt"},
    {pdfBitmap, none, kEmrSetDIBitsToDevice, "SetDIBitsToDevice"},
    {pdfBitmap, none, kEmrStretchDIBits, "StretchDIBits"},
    {pdfRemember, refExtCreateFontIndirectW, kEmrExtCreateFontIndirectW, "ExtCreateFontIndirectW"},
    {pdfExtTextOut, refExtTextOut, kEmrExtTextOutA, "ExtTextOutA"},
    {pdfExtTextOut, refExtTextOut, kEmrExtTextOutW, "ExtTextOutW"},
    {pdfPoly, refPoly, kEmrPolyBezier16, "PolyBezier16"},
    {pdfPoly, refPoly, kEmrPolygon16, "Polygon16"},
    {pdfPoly, refPoly, kEmrPolyline16, "Polyline16"},
    {pdfPoly, refPoly, kEmrPolyBezierTo16, "PolyBezierTo16"},
    {pdfPoly, refPoly, kEmrPolylineTo16, "PolylineTo16"},
    {pdfPolyPoly, refPolyPoly, kEmrPolyPolyline16, "PolyPolyline16"},
    {pdfPolyPoly, refPolyPoly, kEmrPolyPolygon16, "PolyPolygon16"},
    {pdfPolyDraw, refPolyDraw, kEmrPolyDraw16, "PolyDraw16"},
    {pdfRemember, refCreateMonoBrush, kEmrCreateMonoBrush, "CreateMonoBrush"},
    {pdfRemember, none, kEmrCreateDIBPatternBrushPt, "CreateDIBPatternBrushPt"},
    {pdfRemember, refExtCreatePen, kEmrExtCreatePen, "ExtCreatePen"},
    {pdfPolyTextOut, none, kEmrPolyTextOutA, "PolyTextOutA"},
    {pdfPolyTextOut, none, kEmrPolyTextOutW, "PolyTextOutW"},
    {none, none, kEmrSetICMMode, "SetICMMode"},
    {none, none, kEmrCreateColorSpace, "CreateColorSpace"},
    {none, none, kEmrSetColorSpace, "SetColorSpace"},
    {none, none, kEmrDeleteColorSpace, "DeleteColorSpace"},
    {none, none, kEmrGlsRecord, "GLSRecord"},
    {none, none, kEmrGlsBoundedRecord, "GLSBoundedRecord"},
    {none, none, kEmrPixelFormat, "PixelFormat"},
    {none, none, kEmrColorCorrectPalette, "ColorCorrectPalette"},
    {none, none, kEmrSetICMProfileA, "SetICMProfileA"},
    {none, none, kEmrSetICMProfileW, "SetICMProfileW"},
    {pdfBitmap, none, kEmrAlphaBlend, "AlphaBlend"},
    {none, none, kEmrSetLayout, "SetLayout"},
    {pdfBitmap, none, kEmrTransparentBlt, "TransparentBlt"},
    {none, none, kEmrGradientFill, "GradientFill"},
    {none, none, kEmrCreateColorSpaceW, "CreateColorSpaceW"},
    {nullptr, nullptr, 0, nullptr},
};

bool isGeometry(uint32_t type) {
    return (type >= kEmrPolyBezier && type <= kEmrPolyPolygon) || type == kEmrMoveToEx ||
           (type >= kEmrAngleArc && type <= kEmrPie) || (type >= kEmrLineTo && type <= kEmrPolyDraw) ||
           type == kEmrCloseFigure || (type >= kEmrExtTextOutA && type <= kEmrPolyDraw16);
}

void endRecording(Emf2Pdf* d) {
    GfxPdf& g = *d->gfx;
    g.recorder.recording = false;
    if (g.clipDeferred) {
        ClipReadback again = g.lastClip;
        g.applyClip(again);
    }
}

void paintGdiPath(Emf2Pdf* d, bool fill, bool stroke) {
    GfxPdf& g = *d->gfx;
    g.recorder.fill = fill;
    g.recorder.stroke = stroke;
    endRecording(d);
    g.paintPath(d->pathPoints.data(), d->pathTypes.data(), d->pathPoints.size(), fill, stroke);
}

// Path brackets. Geometry inside one draws nothing when its record comes;
// what GDI made of it is painted, as one path, by the record that fills or
// strokes the path, or becomes the clip.
bool offerToRecorder(Emf2Pdf* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    uint32_t type = emrType(r);
    switch (type) {
    case kEmrBeginPath:
        g.recorder.recording = true;
        return true;
    case kEmrEndPath:
    case kEmrFlattenPath:
    case kEmrAbortPath:
        endRecording(d);
        return true;
    case kEmrWidenPath:
    case kEmrCloseFigure:
        return true;
    case kEmrFillPath:
        paintGdiPath(d, true, false);
        return true;
    case kEmrStrokeAndFillPath:
        paintGdiPath(d, true, true);
        return true;
    case kEmrStrokePath:
        paintGdiPath(d, false, true);
        return true;
    case kEmrSelectClipPath:
        g.recorder.recording = false;
        g.clipDeferred = false;
        g.applyClip(readClip(d));
        return true;
    default:
        return g.recorder.recording && isGeometry(type);
    }
}

// GDI's path in logical units, read before the record that consumes it.
void capturePath(Emf2Pdf* d) {
    d->pathPoints.clear();
    d->pathTypes.clear();
    int n = GetPath(d->refDC, nullptr, nullptr, 0);
    if (n <= 0) return;
    std::vector<POINT> points(n);
    d->pathTypes.resize(n);
    n = GetPath(d->refDC, points.data(), d->pathTypes.data(), n);
    if (n <= 0) {
        d->pathTypes.clear();
        return;
    }
    d->pathTypes.resize(n);
    for (int i = 0; i < n; ++i) d->pathPoints.push_back({points[i].x, points[i].y});
}

bool playRecord(Emf2Pdf* d, const unsigned char* r) {
    if (!d->walkBase) d->walkBase = r;
    if (r < d->walkBase) return false;
    size_t offset = static_cast<size_t>(r - d->walkBase);
    if (offset >= d->walkBytes) return false;
    size_t available = d->walkBytes - offset;
    // A record whose size runs past the metafile ends the walk; one whose
    // counts run past its own size is refused and the walk goes on.
    if (available < 8 || emrSize(r) < 8 || emrSize(r) > available) return false;
    ++d->recordCount;
    if (!recordIsWellFormed(r, available) || !recordFitsDevice(r, d->gfx->logicalToDevice())) return true;
    const EmfFunc* f = findEmfFunction(emrType(r));
    if (!f) return true;
    if (d->recordCount == 1 && emrType(r) != kEmrHeader) return false;
    GetCurrentPositionEx(d->refDC, &d->positionBefore);
    uint32_t type = emrType(r);
    if (type == kEmrFillPath || type == kEmrStrokeAndFillPath || type == kEmrStrokePath) capturePath(d);
    f->reference(d, r);
    if (offerToRecorder(d, r)) return true;
    return f->pdf(d, r) >= 0;
}

}  // namespace

const EmfFunc* emfFunctions() { return kFunctions; }

const EmfFunc* findEmfFunction(uint32_t type) {
    static const EmfFunc* byType[256];
    static bool filled = false;
    if (!filled) {
        for (const EmfFunc* f = kFunctions; f->name; ++f)
            if (f->type < 256 && !byType[f->type]) byType[f->type] = f;
        filled = true;
    }
    return type < 256 ? byType[type] : nullptr;
}

int CALLBACK emfRecordCallback(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
    Emf2Pdf* d = reinterpret_cast<Emf2Pdf*>(data);
    try {
        return playRecord(d, reinterpret_cast<const unsigned char*>(record)) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        vectrelReport(kModule, __LINE__, "out of memory");
        return 0;
    }
}

void releaseObjects(Emf2Pdf* d) {
    for (HGDIOBJ& object : d->objects) {
        if (!object) continue;
        if (d->refDC) deselect(d->refDC, object);
        DeleteObject(object);
        object = nullptr;
    }
    d->objects.clear();
}
