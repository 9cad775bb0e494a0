// The engine's content emitter: keeps the PDF content's transformation, clip
// and drawing state equal to the GDI state of the replay, writing operators
// through the PDF writer only when something changed.
#pragma once

#include "EmfRecords.h"
#include "GfxState.h"
#include "PdfDocument.h"
#include "PdfImage.h"
#include "PdfText.h"
#include "PdfWriter.h"

#include <functional>
#include <string>
#include <vector>

namespace qm::vectrel {

// A rectangle in device units, right and bottom edges outside it (as GDI's
// region data gives them).
struct DeviceRect {
    long left, top, right, bottom;
};

// The reference context's clip region as GDI keeps it.
struct ClipReadback {
    enum Kind { kNone, kEmpty, kRects };
    Kind kind = kNone;  // no clip, a clip that shows nothing, or rectangles
    std::vector<DeviceRect> rects;
};

// Path brackets: while recording, geometry records draw nothing; the path
// GDI built is painted once when the bracket is filled or stroked.
struct PathRecorder {
    bool recording = false;
    bool fill = false;
    bool stroke = false;
    bool clip = false;  // always clear: a clip path goes through the clip region
};

// GDI point types of a path.
enum { kPtCloseFigure = 1, kPtLineTo = 2, kPtBezierTo = 4, kPtMoveTo = 6 };

// The face of a stock font object, or null for other stock numbers.
const char* stockFontFace(long number);

// One string of a text record (EMRTEXT), its text already in UTF-16.
struct TextBlock {
    long x = 0, y = 0;  // the reference point
    uint32_t options = 0;
    long rect[4] = {0, 0, 0, 0};  // left, top, right, bottom
    std::vector<long> advances;   // empty: none; pairs with ETO_PDY
    std::vector<uint16_t> text;
};

// The text block (EMRTEXT) at `at` of a record that checks as well formed,
// its string read as UTF-16, or byte by byte when not `wide`.
TextBlock textBlockOf(const unsigned char* record, size_t at, bool wide);

// Text record options.
enum : uint32_t { kEtoOpaque = 2, kEtoClipped = 4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000 };

// The page as GDI itself draws it, for what PDF cannot express.
class PageRaster {
public:
    virtual ~PageRaster() = default;
    // The pixels of a rectangle of the page (device pixels, right and bottom
    // outside) as a packed 24-bit DIB; empty when there is no raster.
    virtual std::vector<unsigned char> part(long left, long top, long right, long bottom) = 0;
};

class GfxPdf {
public:
    explicit GfxPdf(PdfWriter* writer) : writer(writer) {}

    // --- Pages
    // The header record: the page size (whole points are the PDF page), points
    // per logical unit from the screen's vertical resolution, MM_TEXT.
    void startPage(double widthPoints, double heightPoints, int dpiY);
    // Begins a PDF page when none is open (drawing after a page-end marker);
    // the new content knows nothing written yet and gets the clip again.
    void ensurePage();
    // Closes the clip states and the PDF page, when one is open.
    void finishPdfPage();
    // The state of a new page: the GDI state reset, no saved states, no clip.
    void resetPage(double widthPoints, double heightPoints);

    // --- Mapping and transformation
    // Stores the mode and recomputes the page matrix from the reference
    // context's mapping; a mode outside MM_TEXT..MM_ANISOTROPIC changes nothing.
    void setMapMode(int mode, const Mapping& mapping);
    void recompute(const Mapping& mapping);
    // False, changing nothing, for a transformation that GDI refuses (singular).
    bool setWorldTransform(const Matrix& m);
    bool modifyWorldTransform(const Matrix& m, int mode);
    // Writes the pending transformation, if any.
    void emitTransform();
    // nearest(a) plus or minus nearest(b), so that b counts down the page.
    long downOffset(double a, double b) const;
    // x0 y1 width height "re", with y1 the edge lower on the page; `inclusive`
    // grows the rectangle by one unit right and down.
    void writeRect(double left, double top, double right, double bottom, bool inclusive);

    // Logical units to the reference context's device pixels.
    Matrix logicalToDevice() const;

    // --- Clipping
    // Makes the PDF clip equal to GDI's: closes the open clip state, opens a
    // new one with the region's rectangles, or leaves none for no clip.
    void applyClip(const ClipReadback& clip);

    // --- SaveDC and RestoreDC
    void saveState();
    // The place in the saved states that RestoreDC(`relative`) restores, or -1.
    int restorePlace(long relative) const;
    // Pops the saved states down to `place` and makes it the current state;
    // `mapping` and `clip` are the reference context's after its own RestoreDC.
    void restoreState(int place, const Mapping& mapping, const ClipReadback& clip);

    // --- Objects
    // Stock brushes and pens; false for stock fonts and unknown numbers.
    bool selectStock(long number);
    bool isNullPen() const;
    bool isNullBrush(const Brush& brush) const;

    // --- Drawing state
    void setStroke();
    void setFill(const Brush& brush);
    void setFillColor(uint32_t color);
    void setStrokeColor(uint32_t color);

    // --- Shapes and lines (logical coordinates)
    void drawRectangle(long left, long top, long right, long bottom);
    void drawPolygon(const EmfPoint* points, size_t n);
    void drawPolyPolygon(const EmfPoint* points, size_t total, const uint32_t* counts, size_t polygons);
    // From the current position when `fromCurrent`; strokes only.
    void drawPolyline(const EmfPoint* points, size_t n, bool fromCurrent);
    void drawPolyPolyline(const EmfPoint* points, size_t total, const uint32_t* counts, size_t lines);
    void drawBezier(const EmfPoint* points, size_t n, bool fromCurrent);
    void drawLineTo(long x, long y);
    // A path as GDI holds it (points and point types), painted once.
    void paintPath(const EmfPoint* points, const unsigned char* types, size_t n, bool fill, bool stroke);
    // Figures by GDI point types stroked, from the current position when the
    // first point is not a move (PolyDraw, arcs); the current position moves
    // to the last point when `moveCurrent`.
    void strokeTypedPoints(const EmfPoint* points, const unsigned char* types, size_t n, bool moveCurrent);
    void drawEllipse(long left, long top, long right, long bottom);
    void drawRoundRect(long left, long top, long right, long bottom, long cornerWidth, long cornerHeight);

    // --- Regions (rectangles in device pixels)
    void fillRegion(const std::vector<DeviceRect>& rects, const Brush& brush);
    // A frame of one rectangle, `width` and `height` logical units thick.
    void frameRegion(const DeviceRect& rect, const Brush& brush, long width, long height);
    // The brush an object index names (a record of the page, or a stock
    // object with the high bit), or false.
    bool brushOf(uint32_t index, const std::function<const unsigned char*(uint32_t)>& record, Brush* out) const;

    // --- Bitmaps
    // A bitmap record (BitBlt, StretchBlt, MaskBlt, StretchDIBits,
    // TransparentBlt, PlgBlt, SetDIBitsToDevice, AlphaBlend): the source
    // drawn as an image, a fill, or the page raster's part under the record.
    void drawBitmapRecord(const unsigned char* record);
    // The page raster's pixels under a device rectangle (right and bottom inside).
    void placeRaster(long left, long top, long right, long bottom);

    // --- Text
    // One text block of ExtTextOutA/W or PolyTextOutA/W in `font`.
    void drawText(const TextBlock& block, GfxFont* font);

    PdfWriter* writer;
    GfxState state;
    std::vector<GfxState> saved;
    Matrix lastEmitted;
    // The content's transformation as the written (rounded) numbers make it;
    // each "cm" is worked out against it, so rounding does not add up.
    Matrix contentMatrix;
    bool transformPending = true;
    struct ClipState {
        bool open = false;
        int depth = 0;  // "q" written for clipping and not yet closed
        Matrix savedTransform;  // the last emitted one when the state was opened
        Matrix savedContent;
    } clip;
    ClipReadback lastClip;  // GDI's clip, given again to a page begun mid-metafile
    bool clipDeferred = false;  // a clip record came while a path was recorded
    PathRecorder recorder;
    long pageWidth = 595, pageHeight = 841;  // the PDF page
    PageRaster* raster = nullptr;
    // The colours DIB_PAL_COLORS tables index (the default palette).
    std::vector<uint32_t> palette;

private:
    // Paints the geometry with the current pen and brush: the brush's fill
    // (a hatch over the background colour), the pen's stroke, both or neither.
    void paintShape(bool fill, bool stroke, const std::function<void()>& geometry);
    void setHatchFill(uint32_t color, uint32_t hatch);
    void setPatternFill(const Brush& brush);
    // The pattern of `key` in the document (made with `make` when new), marked used on the page.
    size_t pattern(const std::string& key, const std::function<PdfPattern()>& make);
    // Writes figures by point types; the last point written.
    EmfPoint writeFigures(const EmfPoint* points, const unsigned char* types, size_t n, bool fromCurrent);
    // Device pixels to logical units.
    Matrix deviceToLogical() const;
    // The box of Ellipse and RoundRect records with its right and lower edges.
    void inclusiveBox(long left, long top, long right, long bottom, double* x0, double* y0, double* x1,
                      double* y1) const;
    // DIB_PAL_COLORS bitmaps index the default palette.
    void usePalette(DibOptions* options, uint32_t usage) const;
    void writeDeviceRect(const DeviceRect& r, const Matrix& toLogical);
    // A DIB drawn in the logical rectangle, its top row at `y`.
    void drawDib(const DibView& dib, const DibOptions& options, double x, double y, double width, double height);
    void fillRect(double x, double y, double width, double height, const Brush& brush);
    void emitMatrix(const Matrix& target);
    void closeClip();
    // Writes "Q" for a "q" of the clip depth (none at depth 0, reported);
    // what was written inside it is forgotten.
    void popClipDepth();
    // The operator for the flags, or null when nothing is painted.
    const char* paintOperator(bool fill, bool stroke) const;
    void writeOperator(const char* op);
    // Starts a stroked figure with "m"; the index of the first point still to write.
    size_t beginOpenFigure(const EmfPoint* points, bool fromCurrent);
    void curve(const EmfPoint* threePoints);
    void point(long x, long y, const char* op);
    void dash(int style, bool allowed);
};

}  // namespace qm::vectrel
