// The engine's copy of a device context's drawing state while a page's
// metafile is replayed: objects in use, colours, modes, the mapping from
// logical units to PDF points and the world transformation.
#pragma once

#include "PdfWriter.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace qm::vectrel {

// 2x3 affine matrix on row vectors: (x, y) -> (a x + c y + e, b x + d y + f).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// `first` applied first, then `second`.
Matrix multiply(const Matrix& first, const Matrix& second);
// False, leaving `out` alone, when `m` has no inverse.
bool invert(const Matrix& m, Matrix* out);
// Equal value by value within 0.0001.
bool sameMatrix(const Matrix& x, const Matrix& y);
void transformPoint(const Matrix& m, double x, double y, double* outX, double* outY);

// What text placement needs of a font's metrics (logical units).
struct FontMetrics {
    long height = 0, ascent = 0, descent = 0, internalLeading = 0;
};

// The font object of a state. The GDI side makes its system font when first
// needed, so a copy names the same font and makes its own.
class GfxFont {
public:
    virtual ~GfxFont() = default;
    virtual std::unique_ptr<GfxFont> copy() const = 0;
    virtual bool sameFont(const GfxFont& other) const = 0;
    virtual const PdfLogFont& logFont() const = 0;
    // False when the system font could not be made (no metrics, no extents).
    virtual bool metrics(FontMetrics* out) = 0;
    virtual bool textWidth(const uint16_t* text, size_t n, long* width) = 0;
};

// Owns a state's font; copying makes a new font object for the same font.
class FontRef {
public:
    FontRef() = default;
    explicit FontRef(std::unique_ptr<GfxFont> font) : font_(std::move(font)) {}
    FontRef(const FontRef& o) : font_(o.font_ ? o.font_->copy() : nullptr) {}
    FontRef& operator=(const FontRef& o) {
        if (this != &o) font_ = o.font_ ? o.font_->copy() : nullptr;
        return *this;
    }
    GfxFont* get() const { return font_.get(); }
    explicit operator bool() const { return font_ != nullptr; }
    bool same(const FontRef& o) const {
        if (!font_ || !o.font_) return !font_ && !o.font_;
        return font_->sameFont(*o.font_);
    }

private:
    std::unique_ptr<GfxFont> font_;
};

// The brush in use: a stock brush, or the record it was made from.
struct Brush {
    int stockKind = 0;  // stock object number, -1 when made from a record
    const unsigned char* record = nullptr;  // CreateBrushIndirect, CreateMonoBrush or CreateDIBPatternBrushPt
    uint32_t recordType = 0;
    uint32_t dcBrushColor = 0xFFFFFF;
};

enum {
    kMmText = 1,
    kMmLoMetric = 2,
    kMmHiMetric = 3,
    kMmLoEnglish = 4,
    kMmHiEnglish = 5,
    kMmTwips = 6,
    kMmIsotropic = 7,
    kMmAnisotropic = 8,
};

// What the reference context says of its mapping after GDI applied a record
// (for MM_ISOTROPIC GDI has made its own adjustment of the extents).
struct Mapping {
    long windowExtX = 1, windowExtY = 1;
    long viewportExtX = 1, viewportExtY = 1;
    long windowOrgX = 0, windowOrgY = 0;
    long viewportOrgX = 0, viewportOrgY = 0;
    bool operator==(const Mapping& o) const {
        return windowExtX == o.windowExtX && windowExtY == o.windowExtY && viewportExtX == o.viewportExtX &&
               viewportExtY == o.viewportExtY && windowOrgX == o.windowOrgX && windowOrgY == o.windowOrgY &&
               viewportOrgX == o.viewportOrgX && viewportOrgY == o.viewportOrgY;
    }
};

class GfxState {
public:
    GfxState() = default;
    virtual ~GfxState() = default;
    GfxState(const GfxState&) = default;
    GfxState& operator=(const GfxState&) = default;

    void reset(double pageWidthPoints, double pageHeightPoints);
    // What was last written to the content is unknown again (after "Q" or on a new page).
    void forgetWritten();
    // Same mapping: extents, origins, scales, points per unit and mode.
    bool sameMapping(const GfxState& other) const;

    int stockPen = 7;
    uint32_t dcPenColor = 0;
    const unsigned char* extPen = nullptr;  // ExtCreatePen record
    const unsigned char* pen = nullptr;     // CreatePen record
    FontRef font;
    Brush brush;
    uint32_t textColor = 0;
    uint32_t bkColor = 0xFFFFFF;
    int bkMode = 2;
    Mapping mapping;  // window and viewport extents and origins
    int mapMode = kMmText;
    double pageHeight = 841, pageWidth = 595;
    double pointsPerUnit = 0.75;
    double xScale = 1, yScale = 1;
    uint32_t textAlign = 0;
    long curX = 0, curY = 0;
    // What was last written to the content, -1 when unknown.
    int64_t lastFillColor = -1, lastStrokeColor = -1;
    double lastLineWidth = -1;
    int lastDash = -1, lastCap = -1, lastJoin = -1, lastTextMode = -1;
    long hatchPatterns[6] = {-1, -1, -1, -1, -1, -1};
    int polyFillMode = 1;
    int stretchMode = 3;
    int rop2 = 13;
    Matrix stateMatrix;  // world x page
    Matrix world;
    Matrix page;
    int worldFlag = 1;  // 1 while the world transformation is the identity
    int savedLevel = 0;
};

// Brush and pen colours of the stock objects, as GDI paints them.
bool stockBrushColor(int kind, uint32_t* color);

}  // namespace qm::vectrel
