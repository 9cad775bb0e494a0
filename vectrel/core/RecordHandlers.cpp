/*
 * Replays the records of an enhanced metafile as PDF drawing. playRecord checks a record, notes
 * the current position, plays the record into a reference device, and then lets either the path
 * logic or the function found in the row table act on it. Because the reference has played the
 * record first, handlers can read the resulting mapping, clip and figures from it instead of
 * working them out. The position saved beforehand serves handlers that draw from where the record
 * started. beginWalk has to come before the first record of a metafile, and the header record sets
 * up the object slots and the page.
 */
#include "RecordReplay.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace qm::vectrel {

namespace {

// GDI's values of the records the handlers look at.
enum : uint32_t { kBkTransparent = 1, kBkOpaque = 2, kFillAlternate = 1, kFillWinding = 2, kGmCompatible = 1 };

// For records that put nothing on the page themselves. A row with this function still matters:
// playRecord skips a type that has no row before the reference sees it, whereas these records do
// reach the reference and can change its state.
int none(RecordReplay*, const unsigned char*) { return 0; }

// Reads six consecutive 4-byte floats, 24 bytes from the given offset, in the order in which a GDI
// transform stores them.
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

int pdfHeader(RecordReplay* d, const unsigned char* r) {
    // nHandles, after nBytes (48) and nRecords (52).
    d->objectSlots = static_cast<size_t>(r[56] | (r[57] << 8));
    // The slot count is a 16-bit little-endian value, so bytes 05 01 mean 261. The reference gets
    // the same count that pdfRemember uses to refuse indexes out of range.
    d->reference->startObjects(d->objectSlots);
    d->gfx->startPage(d->pageWidth, d->pageHeight, d->reference->screenDpiY());
    return 0;
}

// Serves the 32-bit and the 16-bit forms alike, since recordPoints returns one point type for
// both.
int pdfPoly(RecordReplay* d, const unsigned char* r) {
    std::vector<EmfPoint> p = recordPoints(r);
    GfxPdf& g = *d->gfx;
    // By now the reference has played the record and may have moved its position. The forms that
    // continue from the current position need the one from before the record, or they would start
    // at their own end point.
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
    // What remains are the two polyline forms that continue from the current position, hence the
    // true.
    default:
        g.drawPolyline(p.data(), p.size(), true);
        break;
    }
    return 0;
}

// The points of all figures lie in one list and the counts divide it: counts of 3 and 4 split
// seven points into a triangle and a four-sided figure.
int pdfPolyPoly(RecordReplay* d, const unsigned char* r) {
    std::vector<uint32_t> counts;
    std::vector<EmfPoint> points;
    recordPolyPoints(r, &counts, &points);
    if (emrType(r) == kEmrPolyPolygon || emrType(r) == kEmrPolyPolygon16)
        d->gfx->drawPolyPolygon(points.data(), points.size(), counts.data(), counts.size());
    else
        d->gfx->drawPolyPolyline(points.data(), points.size(), counts.data(), counts.size());
    return 0;
}

int pdfSetExtent(RecordReplay* d, const unsigned char*) {
    int mode = d->gfx->state.mapMode;
    // GDI takes new extents only in the isotropic and anisotropic modes. In the fixed modes the
    // scale does not change, so there is nothing to work out again.
    if (mode == kMmIsotropic || mode == kMmAnisotropic) d->gfx->recompute(d->reference->mapping());
    return 0;
}

// The record's own numbers are not read. The reference has already applied the new origin or the
// scaled extent, and its mapping is taken over as a whole.
int pdfRecompute(RecordReplay* d, const unsigned char*) {
    d->gfx->recompute(d->reference->mapping());
    return 0;
}

int pdfSetMapMode(RecordReplay* d, const unsigned char* r) {
    d->gfx->setMapMode(emrI32(r, 8), d->reference->mapping());
    return 0;
}

// These records carry a single 32-bit value directly after the type and size, so one function
// reads it and the record type chooses the field.
int pdfSetValue(RecordReplay* d, const unsigned char* r) {
    GfxState& s = d->gfx->state;
    uint32_t v = emrU32(r, 8);
    switch (emrType(r)) {
    case kEmrSetBkMode:
        // Any other value leaves the old mode in place, and the fill mode below follows the same
        // rule.
        if (v == kBkTransparent || v == kBkOpaque) s.bkMode = static_cast<int>(v);
        break;
    case kEmrSetPolyFillMode:
        if (v == kFillAlternate || v == kFillWinding) s.polyFillMode = static_cast<int>(v);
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
    // SetBkColor is the one type left among the rows that use this function.
    default:
        s.bkColor = v;
        break;
    }
    return 0;
}

// The record may offset, exclude, intersect or combine, but the reference has already done that.
// Only the resulting clip is applied, so the record is not parsed.
int pdfClip(RecordReplay* d, const unsigned char*) {
    d->gfx->applyClip(d->reference->clip());
    return 0;
}

int pdfMoveToEx(RecordReplay* d, const unsigned char* r) {
    d->gfx->state.curX = emrI32(r, 8);
    d->gfx->state.curY = emrI32(r, 12);
    return 0;
}

int pdfSaveDC(RecordReplay* d, const unsigned char*) {
    d->gfx->saveState();
    return 0;
}

int pdfRestoreDC(RecordReplay* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    // The record's number is turned into an index in the saved list. A negative result means there
    // is no such state, and then neither side is changed.
    int place = g.restorePlace(emrI32(r, 8));
    if (place < 0) return 0;
    // The reference goes back first, because the next call reads the mapping and clip from it and
    // must get those of the restored level. The level is read from the saved entry before
    // restoreState works on the list.
    d->reference->restoreLevel(g.saved[place].savedLevel);
    g.restoreState(place, d->reference->mapping(), d->reference->clip());
    return 0;
}

int pdfSetWorldTransform(RecordReplay* d, const unsigned char* r) {
    d->gfx->setWorldTransform(recordMatrix(r, 8));
    return 0;
}

int pdfModifyWorldTransform(RecordReplay* d, const unsigned char* r) {
    // The mode follows the matrix: 8 + 24 = 32.
    d->gfx->modifyWorldTransform(recordMatrix(r, 8), emrI32(r, 32));
    return 0;
}

int pdfSelectObject(RecordReplay* d, const unsigned char* r) {
    GfxState& s = d->gfx->state;
    uint32_t index = emrU32(r, 8);
    // The high bit marks a stock object rather than a slot of the metafile: 0x80000007 means stock
    // object 7. Pens and brushes are tried first, then the stock fonts, and a number that fits
    // neither changes nothing.
    if (index & 0x80000000) {
        long number = index & 0x7FFFFFFF;
        if (d->gfx->selectStock(number)) return 0;
        if (const char* face = stockFontFace(number)) s.font = FontRef(d->reference->faceFont(face, 20));
        return 0;
    }
    auto it = d->objectRecords.find(index);
    // An index that was never created, was refused or has been deleted leaves the current
    // selection as it is.
    if (it == d->objectRecords.end()) return 0;
    const unsigned char* record = it->second;
    switch (emrType(record)) {
    case kEmrCreatePen:
        // At most one of pen and extPen is set, so choosing one kind clears the other; otherwise
        // the earlier pen would still be found.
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
        // Starting from a fresh Brush drops whatever the previous selection left in it, and the
        // kind of -1 tells it apart from a stock brush. The record type is kept because three
        // different records can describe a brush.
        s.brush = Brush();
        s.brush.stockKind = -1;
        s.brush.record = record;
        s.brush.recordType = emrType(record);
        break;
    case kEmrExtCreateFontIndirectW:
        s.font = FontRef(d->reference->recordFont(record));
        break;
    default:
        break;
    }
    return 0;
}

// Keeps a pointer to the creating record, not a copy, so the metafile's memory must stay in place
// while its objects are in use.
int pdfRemember(RecordReplay* d, const unsigned char* r) {
    // With 5 slots announced by the header, indexes 0 to 4 are accepted.
    if (emrU32(r, 8) >= d->objectSlots) return 0;
    // An index still in use keeps its first record, since emplace does not replace an entry; a
    // slot takes a new object only after pdfForget has cleared it.
    d->objectRecords.emplace(emrU32(r, 8), r);
    return 0;
}

int pdfForget(RecordReplay* d, const unsigned char* r) {
    // Only the table entry goes. A pen or brush that is still selected points at the record in the
    // metafile, not at this entry, so it can be drawn with afterwards.
    d->objectRecords.erase(emrU32(r, 8));
    return 0;
}

int pdfRectangle(RecordReplay* d, const unsigned char* r) {
    d->gfx->drawRectangle(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
    return 0;
}

int pdfLineTo(RecordReplay* d, const unsigned char* r) {
    // The line starts at the position from before the record, and its end becomes the current
    // position only after the drawing. Setting the end first would give a line of no length.
    d->gfx->state.curX = d->positionBefore.x;
    d->gfx->state.curY = d->positionBefore.y;
    d->gfx->drawLineTo(emrI32(r, 8), emrI32(r, 12));
    d->gfx->state.curX = emrI32(r, 8);
    d->gfx->state.curY = emrI32(r, 12);
    return 0;
}

int pdfEllipse(RecordReplay* d, const unsigned char* r) {
    d->gfx->drawEllipse(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
    return 0;
}

int pdfRoundRect(RecordReplay* d, const unsigned char* r) {
    // The four numbers of the box are followed by the width and height of the corner ellipse.
    d->gfx->drawRoundRect(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), emrI32(r, 24), emrI32(r, 28));
    return 0;
}

// Arcs are not computed here: the reference returns the figure as typed points, which are then
// stroked. If it returns none, nothing is drawn.
int pdfArc(RecordReplay* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    if (g.recorder.recording) return 0;
    uint32_t type = emrType(r);
    // AngleArc and ArcTo join their arc to the current position with a line, while Arc stands
    // alone. The flag goes both to the query and to the stroking so that they agree on the
    // starting point.
    bool fromCurrent = type == kEmrAngleArc || type == kEmrArcTo;
    std::vector<EmfPoint> points;
    std::vector<unsigned char> types;
    if (!d->reference->figurePath(r, fromCurrent, d->positionBefore, &points, &types)) return 0;
    g.state.curX = d->positionBefore.x;
    g.state.curY = d->positionBefore.y;
    g.strokeTypedPoints(points.data(), types.data(), points.size(), fromCurrent);
    return 0;
}

int pdfChordPie(RecordReplay* d, const unsigned char* r) {
    if (d->gfx->recorder.recording) return 0;
    std::vector<EmfPoint> points;
    std::vector<unsigned char> types;
    if (!d->reference->figurePath(r, false, d->positionBefore, &points, &types)) return 0;
    // Chord and Pie are closed figures, so they are filled as well as stroked, unlike the arcs
    // above.
    d->gfx->paintPath(points.data(), types.data(), points.size(), true, true);
    return 0;
}

// Each point has a type that says whether it moves, draws a line or belongs to a curve. The figure
// may continue from the current position, so the one from before the record is put back first.
int pdfPolyDraw(RecordReplay* d, const unsigned char* r) {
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
    // Region data opens with a 32-byte header; anything shorter cannot hold the count, and the
    // result is an empty list.
    if (size < 32) return rects;
    uint32_t count = emrU32(r, at + 8);
    for (uint32_t i = 0; i < count; ++i) {
        // Rectangles of 16 bytes follow the header. With region data at offset 32, the second one
        // begins at 32 + 32 + 16 = 80.
        size_t e = at + 32 + 16 * static_cast<size_t>(i);
        rects.push_back({emrI32(r, e), emrI32(r, e + 4), emrI32(r, e + 8), emrI32(r, e + 12)});
    }
    return rects;
}

int pdfRegion(RecordReplay* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    // Region records are not among the types isGeometry names, so inside a path bracket they do
    // reach this function and are held back here.
    if (g.recorder.recording) return 0;
    uint32_t type = emrType(r);
    // Finds the record that created an object, or null for an index not in the table, so that
    // brushOf can look up the brush a region record names.
    auto record = [d](uint32_t index) -> const unsigned char* {
        auto it = d->objectRecords.find(index);
        return it == d->objectRecords.end() ? nullptr : it->second;
    };
    Brush brush;
    switch (type) {
    case kEmrFillRgn:
        // The brush index at 28 pushes the region data to 32. PaintRgn names no brush and its data
        // starts at 28, and FrameRgn adds a frame width and height, so its data starts at 40.
        if (g.brushOf(emrU32(r, 28), record, &brush)) g.fillRegion(regionRects(r, 32, emrU32(r, 24)), brush);
        break;
    case kEmrPaintRgn:
        g.fillRegion(regionRects(r, 28, emrU32(r, 24)), g.state.brush);
        break;
    case kEmrFrameRgn: {
        std::vector<DeviceRect> rects = regionRects(r, 40, emrU32(r, 24));
        // Only a region of one rectangle is framed as a drawing. With several, the record's bounds
        // go to placeRaster instead, and an empty region draws nothing.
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

int pdfBitmap(RecordReplay* d, const unsigned char* r) {
    d->gfx->drawBitmapRecord(r);
    return 0;
}

// A text block (EMRTEXT at `at`) of a text record, its string as UTF-16:
// an ANSI string through the ANSI code page.
TextBlock textBlock(RecordReplay* d, const unsigned char* r, size_t at, bool wide) {
    TextBlock t = textBlockOf(r, at, wide);
    // Glyph indexes are not characters, so sending them through the code page would turn them into
    // other glyphs. Wide and empty strings need no conversion either.
    if (wide || (t.options & kEtoGlyphIndex) || t.text.empty()) return t;
    // The string offset inside the block counts from the start of the record, not from the block,
    // so it is added to r.
    const char* ansi = reinterpret_cast<const char*>(r + emrU32(r, at + 12));
    // Before the conversion the text holds one unit per byte, so its size is the byte count. Three
    // bytes that include one two-byte character become two units, and then the advances no longer
    // match.
    int n = static_cast<int>(t.text.size());
    std::u16string text = d->reference->ansiText(ansi, static_cast<size_t>(n));
    t.text.assign(text.begin(), text.end());
    // A multi-byte string has fewer characters than bytes: its advances do not fit.
    if (static_cast<int>(text.size()) != n) t.advances.clear();
    return t;
}

// The whole record is passed beside the block because the graphics mode at offset 24 belongs to
// the record and is shared by all of its strings.
void drawTextBlock(RecordReplay* d, const unsigned char* r, const TextBlock& t) {
    GfxPdf& g = *d->gfx;
    // GM_COMPATIBLE text under an identity world transformation.
    if (emrU32(r, 24) == kGmCompatible && g.state.worldFlag == 2) {
        const Matrix& w = g.state.world;
        if (w.a == 1 && w.b == 0 && w.c == 0 && w.d == 1 && w.e == 0 && w.f == 0) g.setWorldTransform(w);
    }
    // Text may come before any font has been selected; the font chosen here then stays selected
    // for later text.
    if (!g.state.font) g.state.font = FontRef(d->reference->faceFont("Arial", 20));
    // Playing the record may have moved the reference's position, and text aligned to the current
    // position has to start from the earlier one.
    g.state.curX = d->positionBefore.x;
    g.state.curY = d->positionBefore.y;
    g.drawText(t, g.state.font.get());
}

int pdfExtTextOut(RecordReplay* d, const unsigned char* r) {
    if (d->gfx->recorder.recording) return 0;
    // The text block follows the type and size, the bounds, the graphics mode and two scale
    // factors: 8 + 16 + 4 + 8 = 36.
    drawTextBlock(d, r, textBlock(d, r, 36, emrType(r) == kEmrExtTextOutW));
    return 0;
}

int pdfPolyTextOut(RecordReplay* d, const unsigned char* r) {
    // The last range in isGeometry ends at PolyDraw16, below these two types, so this test is what
    // holds their text back inside a path bracket.
    if (d->gfx->recorder.recording) return 0;
    bool wide = emrType(r) == kEmrPolyTextOutW;
    // The number of strings stands at 36 and blocks of 40 bytes follow from 40, so the second
    // block is at 80.
    for (uint32_t i = 0, n = emrU32(r, 36); i < n; ++i) drawTextBlock(d, r, textBlock(d, r, 40 + 40 * static_cast<size_t>(i), wide));
    return 0;
}

// One data byte: 23 begins a PDF page, 24 finishes it.
int pdfComment(RecordReplay* d, const unsigned char* r) {
    // The data length is at offset 8 and the data begins at 12. Comments of any other length are
    // ignored, including those in which other programs store their own data.
    if (emrU32(r, 8) != 1) return 0;
    if (r[12] == 23)
        d->gfx->ensurePage();
    else if (r[12] == 24)
        d->gfx->finishPdfPage();
    return 0;
}

// Joins a record type to its handler and its name. The entry with a null name ends the table and
// has to stay last, because the search stops there. Path records have none as their handler since
// offerToRecorder deals with them first. A type that is left out is neither played nor drawn, so a
// record that only changes the reference's state needs a row too.
const RecordRow kRows[] = {
    {pdfHeader, kEmrHeader, ">-----"},
    {pdfPoly, kEmrPolyBezier, "PolyBezier"},
    {pdfPoly, kEmrPolygon, "Polygon"},
    {pdfPoly, kEmrPolyline, "Polyline"},
    {pdfPoly, kEmrPolyBezierTo, "PolyBezierTo"},
    {pdfPoly, kEmrPolyLineTo, "PolyLineTo"},
    {pdfPolyPoly, kEmrPolyPolyline, "PolyPolyline"},
    {pdfPolyPoly, kEmrPolyPolygon, "PolyPolygon"},
    {pdfSetExtent, kEmrSetWindowExtEx, "SetWindowExtEx"},
    {pdfRecompute, kEmrSetWindowOrgEx, "SetWindowOrgEx"},
    {pdfSetExtent, kEmrSetViewportExtEx, "SetViewportExtEx"},
    {pdfRecompute, kEmrSetViewportOrgEx, "SetViewportOrgEx"},
    {none, kEmrSetBrushOrgEx, "SetBrushOrgEx"},
    {none, kEmrEof, "<-----"},
    {none, kEmrSetPixelV, "SetPixelV"},
    {none, kEmrSetMapperFlags, "SetMapperFlags"},
    {pdfSetMapMode, kEmrSetMapMode, "SetMapMode"},
    {pdfSetValue, kEmrSetBkMode, "SetBkMode"},
    {pdfSetValue, kEmrSetPolyFillMode, "SetPolyFillMode"},
    {pdfSetValue, kEmrSetRop2, "SetROP2"},
    {pdfSetValue, kEmrSetStretchBltMode, "SetStretchBltMode"},
    {pdfSetValue, kEmrSetTextAlign, "SetTextAlign"},
    {none, kEmrSetColorAdjustment, "SetColorAdjustment"},
    {pdfSetValue, kEmrSetTextColor, "SetTextColor"},
    {pdfSetValue, kEmrSetBkColor, "SetBkColor"},
    {pdfClip, kEmrOffsetClipRgn, "OffsetClipRgn"},
    {pdfMoveToEx, kEmrMoveToEx, "MoveToEx"},
    {none, kEmrSetMetaRgn, "SetMetaRgn"},
    {pdfClip, kEmrExcludeClipRect, "ExcludeClipRect"},
    {pdfClip, kEmrIntersectClipRect, "IntersectClipRect"},
    {pdfRecompute, kEmrScaleViewportExtEx, "ScaleViewportExtEx"},
    {pdfRecompute, kEmrScaleWindowExtEx, "ScaleWindowExtEx"},
    {pdfSaveDC, kEmrSaveDC, "SaveDC"},
    {pdfRestoreDC, kEmrRestoreDC, "RestoreDC"},
    {pdfSetWorldTransform, kEmrSetWorldTransform, "SetWorldTransform"},
    {pdfModifyWorldTransform, kEmrModifyWorldTransform, "ModifyWorldTransform"},
    {pdfSelectObject, kEmrSelectObject, "SelectObject"},
    {pdfRemember, kEmrCreatePen, "CreatePen"},
    {pdfRemember, kEmrCreateBrushIndirect, "CreateBrushIndirect"},
    {pdfForget, kEmrDeleteObject, "DeleteObject"},
    {pdfArc, kEmrAngleArc, "AngleArc"},
    {pdfEllipse, kEmrEllipse, "Ellipse"},
    {pdfRectangle, kEmrRectangle, "Rectangle"},
    {pdfRoundRect, kEmrRoundRect, "RoundRect"},
    {pdfArc, kEmrArc, "Arc"},
    {pdfChordPie, kEmrChord, "Chord"},
    {pdfChordPie, kEmrPie, "Pie"},
    {none, kEmrSelectPalette, "SelectPalette"},
    {none, kEmrCreatePalette, "CreatePalette"},
    {none, kEmrSetPaletteEntries, "SetPaletteEntries"},
    {none, kEmrResizePalette, "ResizePalette"},
    {none, kEmrRealizePalette, "RealizePalette"},
    {none, kEmrExtFloodFill, "ExtFloodFill"},
    {pdfLineTo, kEmrLineTo, "LineTo"},
    {pdfArc, kEmrArcTo, "ArcTo"},
    {pdfPolyDraw, kEmrPolyDraw, "PolyDraw"},
    {none, kEmrSetArcDirection, "SetArcDirection"},
    {none, kEmrSetMiterLimit, "SetMiterLimit"},
    {none, kEmrBeginPath, "BeginPath"},
    {none, kEmrEndPath, "EndPath"},
    {none, kEmrCloseFigure, "CloseFigure"},
    {none, kEmrFillPath, "FillPath"},
    {none, kEmrStrokeAndFillPath, "StrokeAndFillPath"},
    {none, kEmrStrokePath, "StrokePath"},
    {none, kEmrFlattenPath, "FlattenPath"},
    {none, kEmrWidenPath, "WidenPath"},
    {none, kEmrSelectClipPath, "SelectClipPath"},
    {none, kEmrAbortPath, "AbortPath"},
    {pdfComment, kEmrGdiComment, "###"},
    {pdfRegion, kEmrFillRgn, "FillRgn"},
    {pdfRegion, kEmrFrameRgn, "FrameRgn"},
    {pdfRegion, kEmrInvertRgn, "InvertRgn"},
    {pdfRegion, kEmrPaintRgn, "PaintRgn"},
    {pdfClip, kEmrExtSelectClipRgn, "ExtSelectClipRgn"},
    {pdfBitmap, kEmrBitBlt, "BitBlt"},
    {pdfBitmap, kEmrStretchBlt, "StretchBlt"},
    {pdfBitmap, kEmrMaskBlt, "MaskBlt"},
    {pdfBitmap, kEmrPlgBlt, "PlgBlt"},
    {pdfBitmap, kEmrSetDIBitsToDevice, "SetDIBitsToDevice"},
    {pdfBitmap, kEmrStretchDIBits, "StretchDIBits"},
    {pdfRemember, kEmrExtCreateFontIndirectW, "ExtCreateFontIndirectW"},
    {pdfExtTextOut, kEmrExtTextOutA, "ExtTextOutA"},
    {pdfExtTextOut, kEmrExtTextOutW, "ExtTextOutW"},
    {pdfPoly, kEmrPolyBezier16, "PolyBezier16"},
    {pdfPoly, kEmrPolygon16, "Polygon16"},
    {pdfPoly, kEmrPolyline16, "Polyline16"},
    {pdfPoly, kEmrPolyBezierTo16, "PolyBezierTo16"},
    {pdfPoly, kEmrPolylineTo16, "PolylineTo16"},
    {pdfPolyPoly, kEmrPolyPolyline16, "PolyPolyline16"},
    {pdfPolyPoly, kEmrPolyPolygon16, "PolyPolygon16"},
    {pdfPolyDraw, kEmrPolyDraw16, "PolyDraw16"},
    {pdfRemember, kEmrCreateMonoBrush, "CreateMonoBrush"},
    {pdfRemember, kEmrCreateDIBPatternBrushPt, "CreateDIBPatternBrushPt"},
    {pdfRemember, kEmrExtCreatePen, "ExtCreatePen"},
    {pdfPolyTextOut, kEmrPolyTextOutA, "PolyTextOutA"},
    {pdfPolyTextOut, kEmrPolyTextOutW, "PolyTextOutW"},
    {none, kEmrSetICMMode, "SetICMMode"},
    {none, kEmrCreateColorSpace, "CreateColorSpace"},
    {none, kEmrSetColorSpace, "SetColorSpace"},
    {none, kEmrDeleteColorSpace, "DeleteColorSpace"},
    {none, kEmrGlsRecord, "GLSRecord"},
    {none, kEmrGlsBoundedRecord, "GLSBoundedRecord"},
    {none, kEmrPixelFormat, "PixelFormat"},
    {none, kEmrColorCorrectPalette, "ColorCorrectPalette"},
    {none, kEmrSetICMProfileA, "SetICMProfileA"},
    {none, kEmrSetICMProfileW, "SetICMProfileW"},
    {pdfBitmap, kEmrAlphaBlend, "AlphaBlend"},
    {none, kEmrSetLayout, "SetLayout"},
    {pdfBitmap, kEmrTransparentBlt, "TransparentBlt"},
    {none, kEmrGradientFill, "GradientFill"},
    {none, kEmrCreateColorSpaceW, "CreateColorSpaceW"},
    {nullptr, 0, nullptr},
};

// Tells which records add to an open path instead of drawing. The ranges depend on the numeric
// order of the record types, and the last one takes in both the ExtTextOut records and the 16-bit
// point forms.
bool isGeometry(uint32_t type) {
    return (type >= kEmrPolyBezier && type <= kEmrPolyPolygon) || type == kEmrMoveToEx ||
           (type >= kEmrAngleArc && type <= kEmrPie) || (type >= kEmrLineTo && type <= kEmrPolyDraw) ||
           type == kEmrCloseFigure || (type >= kEmrExtTextOutA && type <= kEmrPolyDraw16);
}

void endRecording(RecordReplay* d) {
    GfxPdf& g = *d->gfx;
    g.recorder.recording = false;
    // A clip held back while the path was being recorded is applied now, after recording has been
    // switched off. It is copied first, so the argument stays the same even if applyClip writes
    // lastClip.
    if (g.clipDeferred) {
        ClipReadback again = g.lastClip;
        g.applyClip(again);
    }
}

void paintGdiPath(RecordReplay* d, bool fill, bool stroke) {
    GfxPdf& g = *d->gfx;
    g.recorder.fill = fill;
    g.recorder.stroke = stroke;
    // The bracket is closed before painting so that a clip held back during it is in force when
    // the path is drawn.
    endRecording(d);
    g.paintPath(d->pathPoints.data(), d->pathTypes.data(), d->pathPoints.size(), fill, stroke);
}

// Path brackets. Geometry inside one draws nothing when its record comes;
// what GDI made of it is painted, as one path, by the record that fills or
// strokes the path, or becomes the clip.
bool offerToRecorder(RecordReplay* d, const unsigned char* r) {
    GfxPdf& g = *d->gfx;
    uint32_t type = emrType(r);
    // A result of true means the record has been dealt with, and playRecord then skips its
    // handler.
    switch (type) {
    case kEmrBeginPath:
        g.recorder.recording = true;
        return true;
    case kEmrEndPath:
    case kEmrFlattenPath:
    case kEmrAbortPath:
        endRecording(d);
        return true;
    // These change only the path kept by GDI, which is read as a whole when it is painted, so
    // nothing is drawn for them here.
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
        // The reference has already combined the path with its clip, so the clip read from it is
        // complete. A clip held back earlier is therefore dropped; endRecording would apply it for
        // nothing.
        g.recorder.recording = false;
        g.clipDeferred = false;
        g.applyClip(d->reference->clip());
        return true;
    default:
        // Outside a bracket geometry goes on to its own handler; inside one it stops here, since
        // the finished path will contain it.
        return g.recorder.recording && isGeometry(type);
    }
}

}  // namespace

// The start is left null so that the next record played becomes the base from which offsets are
// measured; the byte count must reach from that record to the end of the metafile. A second
// metafile needs this call again, or its records would be measured against the first.
void RecordReplay::beginWalk(size_t bytes) {
    walkBase = nullptr;
    walkBytes = bytes;
    recordCount = 0;
}

const RecordRow* recordRows() { return kRows; }

const RecordRow* findRecordRow(uint32_t type) {
    static const RecordRow* byType[256];
    static bool filled = false;
    // The first call builds an index by type, and later calls only look in it. If two rows share a
    // type, the earlier one is used.
    if (!filled) {
        for (const RecordRow* f = kRows; f->name; ++f)
            if (f->type < 256 && !byType[f->type]) byType[f->type] = f;
        filled = true;
    }
    // Types of 256 and above have no row, and the test also keeps the index inside the array.
    return type < 256 ? byType[type] : nullptr;
}

// Returning false ends the walk, while true goes on to the next record, even when this one was
// skipped.
bool playRecord(RecordReplay* d, const unsigned char* r) {
    if (!d->walkBase) d->walkBase = r;
    // Checked before the subtraction, which would otherwise turn a pointer below the base into a
    // huge unsigned offset.
    if (r < d->walkBase) return false;
    size_t offset = static_cast<size_t>(r - d->walkBase);
    if (offset >= d->walkBytes) return false;
    // In a walk of 1000 bytes, a record at 900 has 100 left, so a stated size of 104 ends the
    // walk. The 8 bytes below are the type and size that open a record.
    size_t available = d->walkBytes - offset;
    // A record whose size runs past the metafile ends the walk; one whose
    // counts run past its own size is refused and the walk goes on.
    if (available < 8 || emrSize(r) < 8 || emrSize(r) > available) return false;
    // Counted before the checks that follow, so records that are skipped count as well.
    ++d->recordCount;
    // A refused record reaches neither the reference nor the PDF, so both keep the same state.
    if (!recordIsWellFormed(r, available) || !recordFitsDevice(r, d->gfx->logicalToDevice())) return true;
    const RecordRow* f = findRecordRow(emrType(r));
    if (!f) return true;
    // The header has to open the walk because it creates the object slots and the page that later
    // records use.
    if (d->recordCount == 1 && emrType(r) != kEmrHeader) return false;
    // Has to be read before play, which can move the position.
    d->positionBefore = d->reference->position();
    uint32_t type = emrType(r);
    // GDI discards its path once it has filled or stroked it, so the points are fetched before the
    // record is played; paintGdiPath draws from this copy.
    if (type == kEmrFillPath || type == kEmrStrokeAndFillPath || type == kEmrStrokePath) d->reference->path(&d->pathPoints, &d->pathTypes);
    // Both the path logic and the handlers read their mapping, clip and figures from the
    // reference, so this has to come before them.
    d->reference->play(r);
    if (offerToRecorder(d, r)) return true;
    // The handlers here return 0, which continues the walk; a negative result would end it.
    return f->pdf(d, r) >= 0;
}

}  // namespace qm::vectrel
