// The graphics and text state that every replay target keeps while a page's
// records run: a stack of parameter sets that q copies and Q drops. The stack
// never becomes empty, and a reset after each page leaves one default set, so
// nothing carries from one page to the next.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qm::render {

class ColourSpace;
class PageRes;

struct GfxStateParms {
    // Row-vector convention of PDF: [x y 1] x ctm.
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    double fill[4] = {0, 0, 0, 1};    // red, green, blue, alpha (0..1)
    double stroke[4] = {0, 0, 0, 1};  // red, green, blue, alpha
    // The spaces of cs and CS; null for the device space of the last colour
    // operator. A colour set in the Pattern space names its pattern.
    std::shared_ptr<const ColourSpace> fillSpace, strokeSpace;
    std::string fillPattern, strokePattern;
    double fillAlpha = 1, strokeAlpha = 1;  // ca and CA of gs
    double dashPhase = 0;
    std::vector<double> dash;  // the dash count is its size
    double lineWidth = 1.0;
    double miterLimit = 4.0;
    // The rasteriser's values: join 0 miter, 2 round, 3 bevel; cap 0 butt,
    // 1 square, 2 round.
    int lineJoin = 0;
    int lineCap = 0;

    // Text state.
    double deviceTextX = 0, deviceTextY = 0;  // where the next glyph goes
    double textOriginX = 0, textOriginY = 0;  // Tm applied to the line offset
    double textSize = 0;                      // in device pixels
    double pendingAdjust = 0;                 // TJ number / 1000
    double glyphMatrix[6] = {1, 0, 0, 1, 0, 0};
    double tm[6] = {1, 0, 0, 1, 0, 0};
    double charSpacing = 0;
    double wordSpacing = 0;
    double horizontalScaling = 1.0;  // Tz / 100; kept, not applied when drawing
    double leading = 0;
    char fontName[20] = {};  // resource name with its "/"
    double fontSize = 0;
    int renderMode = 0;  // kept, not applied when drawing
    double rise = 0;
    double lineX = 0, lineY = 0;  // text-space line offset of Td, TD, T*
    // The shown font's engine code of each byte (0: no glyph) and its widths
    // by code in thousandths of the size; not owned.
    const unsigned short* glyphMap = nullptr;
    const unsigned short* glyphWidths = nullptr;
    int glyphWidthCount = 0;

    int clipLayers = 0;  // clip-layer count at the q that pushed this set
};

class GfxState {
public:
    GfxState();
    GfxState(const GfxState&) = delete;
    GfxState& operator=(const GfxState&) = delete;
    virtual ~GfxState();

    // The current parameter set; throws Ex when the stack is empty (which a
    // reset and Q never allow).
    GfxStateParms& top();
    int depth() const { return static_cast<int>(stack.size()); }

    // One default set; font key and resources cleared.
    void reset();

    void save();     // q
    void restore();  // Q: the last set always stays
    void concat(double a, double b, double c, double d, double e, double f);  // cm

    void setFillRgb(double r, double g, double b);
    void setStrokeRgb(double r, double g, double b);
    void setFillGray(double x);
    void setStrokeGray(double x);
    void setFillCmyk(double c, double m, double y, double k);
    void setStrokeCmyk(double c, double m, double y, double k);

    void setLineWidth(double w);
    void setLineCap(double v);
    void setLineJoin(double v);
    void setMiterLimit(double v);
    void setDash(double phase, const double* array, int count);

    void beginText();
    void setTextMatrix(double a, double b, double c, double d, double e, double f);
    void moveText(double tx, double ty);
    void moveTextLeading(double tx, double ty);
    void nextLine();
    void setLeading(double v);
    void setCharSpacing(double v);
    void setWordSpacing(double v);
    void setRise(double v);
    void setHorizontalScaling(double z);
    void setRenderMode(int mode);
    // Names of 20 bytes or more never get here (the compiler stops at them).
    void setFont(const char* name, double size);
    void setTextAdjust(double adjustment);

    std::vector<GfxStateParms> stack;
    PageRes* resources = nullptr;  // of the page or form being replayed
    bool pathInProgress = false;
    std::string fontKey;  // of the font last selected into the glyph engine

private:
    void updateTextOrigin();
    void deviceFill();
    void deviceStroke();
};

// The operator-level face of the state for the replay routines. Targets
// derive from it and may hide an operation to add device work (the drawing
// target's q, Q and cm); the replay calls through the target's own type.
class PdfDrawStreamAdaptor {};

class GfxStateManager : public PdfDrawStreamAdaptor {
public:
    virtual ~GfxStateManager() = default;

    void saveState() { state.save(); }
    void restoreState() { state.restore(); }
    void concat(double a, double b, double c, double d, double e, double f) { state.concat(a, b, c, d, e, f); }
    void setFillRgb(double r, double g, double b) { state.setFillRgb(r, g, b); }
    void setStrokeRgb(double r, double g, double b) { state.setStrokeRgb(r, g, b); }
    void setFillGray(double x) { state.setFillGray(x); }
    void setStrokeGray(double x) { state.setStrokeGray(x); }
    void setFillCmyk(double c, double m, double y, double k) { state.setFillCmyk(c, m, y, k); }
    void setStrokeCmyk(double c, double m, double y, double k) { state.setStrokeCmyk(c, m, y, k); }
    void setLineWidth(double w) { state.setLineWidth(w); }
    void setLineCap(double v) { state.setLineCap(v); }
    void setLineJoin(double v) { state.setLineJoin(v); }
    void setMiterLimit(double v) { state.setMiterLimit(v); }
    void setDash(double phase, const double* array, int count) { state.setDash(phase, array, count); }
    void beginText() { state.beginText(); }
    void setTextMatrix(double a, double b, double c, double d, double e, double f) {
        state.setTextMatrix(a, b, c, d, e, f);
    }
    void moveText(double tx, double ty) { state.moveText(tx, ty); }
    void moveTextLeading(double tx, double ty) { state.moveTextLeading(tx, ty); }
    void nextLine() { state.nextLine(); }
    void setLeading(double v) { state.setLeading(v); }
    void setCharSpacing(double v) { state.setCharSpacing(v); }
    void setWordSpacing(double v) { state.setWordSpacing(v); }
    void setRise(double v) { state.setRise(v); }
    void setHorizontalScaling(double z) { state.setHorizontalScaling(z); }
    void setRenderMode(int mode) { state.setRenderMode(mode); }
    void setFont(const char* name, double size) { state.setFont(name, size); }
    void textAdjust(double adjustment) { state.setTextAdjust(adjustment); }

    GfxState state;
};

// (v + 0.5) truncated, clamped to the int range (NaN gives 0): the rounding of
// Tr, J and j.
int roundToInt(double v);

}  // namespace qm::render
