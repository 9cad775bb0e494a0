// The drawing target: replays a page's records into its device. `Path`
// builds the current path and paints it; `DrawPdf` adds the device's matrix
// and clip stacks to q, Q and cm, shows strings with the page's fonts and
// draws images and form XObjects.
//
// The view draws a page so: Gfx::reset, push its device transform, reset the
// state, turn by the page's /Rotate, processPage (drawPage does all of it).
#pragma once

#include "Gfx.h"
#include "GfxState.h"
#include "PdfCache.h"
#include "PdfDrawStreamProcessor.h"

#include <agg_path_storage.h>

#include <string>
#include <vector>

namespace qm::pdf {
class PageDict;
class PdfMem;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class Shading;

class Path : public virtual GfxStateManager {
public:
    explicit Path(Gfx* device) : gfx(device) {}
    virtual ~Path() = default;

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    // v and y alike: one quadratic curve with the first point as control.
    void curveToV(double x1, double y1, double x2, double y2);
    void rectangle(double x, double y, double w, double h);
    void closePath();

    void fillPath(bool evenOdd);
    void strokePath();
    void fillStrokePath(bool evenOdd);
    void clipPath(bool evenOdd);
    // n, and the end of every painting operator: a pending clip is applied.
    void endPath();

    // A fill of `area` in the Pattern space with the fill's or the stroke's
    // pattern: true when the target painted it.
    virtual bool paintPattern(agg::path_storage& area, bool evenOdd, bool stroking) { return false; }

    Gfx* gfx;  // not owned
    agg::path_storage path;
    bool pendingClip = false;
    bool pendingClipEvenOdd = false;
    bool newClipLayer = false;  // set by q, cleared by Q and every end of a path

private:
    void startPath();
    // S with a pattern: its outline filled with the stroke's pattern.
    void strokePattern();
    // A segment with no path begun starts one at its end point.
    bool begun(double x, double y);
};

class DrawPdf : public Path, public PdfDrawStreamProcessor<DrawPdf> {
public:
    DrawPdf(PdfMem* document, Gfx* device);
    ~DrawPdf() override;

    int getPageCount() const;
    // Width and height (swapped for a /Rotate of 90 or 270) and the lower
    // left of the page's /MediaBox; makes it the current page and stores its
    // /Rotate on the page record. False for an index out of range.
    bool getPageSize(int index, int* width, int* height, int* x, int* y);

    // The view's road for one page: the page's top left at (left, top) in
    // device pixels, `zoom` pixels per unit.
    void drawPage(int index, double zoom, double left, double top);

    // q, Q and cm act on the device too. A Q without its q does nothing.
    void saveState();
    void restoreState();
    void concat(double a, double b, double c, double d, double e, double f);

    void showString(const char* bytes, int length);
    void doXObject(const char* name);
    // The current page's annotations that have a normal appearance (the one
    // /AS names when there are several), each placed in its /Rect; hidden
    // ones and those not to be viewed are left out.
    void drawAnnotations();

    // cs and CS: the space by name (a device space or one of /ColorSpace),
    // with its initial colour; an unknown space leaves the colour as it is.
    void setColourSpace(bool stroking, const char* name);
    // sc, scn, SC and SCN in the current space (without one, by the operand
    // count as gray, RGB or CMYK); in the Pattern space, the pattern's name.
    void setColour(bool stroking, const double* values, int count, const char* pattern);
    // gs: line width, cap, join, miter limit, dash and both alphas.
    void setExtGState(const char* name);
    // sh: the named shading over the whole clip (and its /BBox) in user space.
    void shade(const char* name);

    // While an uncoloured pattern's tiles are drawn, colour operators have
    // no effect: the tiles take the colour given with the pattern.
    void setFillRgb(double r, double g, double b) { if (!colourLocked_) Path::setFillRgb(r, g, b); }
    void setStrokeRgb(double r, double g, double b) { if (!colourLocked_) Path::setStrokeRgb(r, g, b); }
    void setFillGray(double x) { if (!colourLocked_) Path::setFillGray(x); }
    void setStrokeGray(double x) { if (!colourLocked_) Path::setStrokeGray(x); }
    void setFillCmyk(double c, double m, double y, double k) { if (!colourLocked_) Path::setFillCmyk(c, m, y, k); }
    void setStrokeCmyk(double c, double m, double y, double k) { if (!colourLocked_) Path::setStrokeCmyk(c, m, y, k); }

    // A tiling pattern fills the path's device box with its tiles, each
    // drawn from the pattern's content in its cell, clipped to the path.
    bool paintPattern(agg::path_storage& area, bool evenOdd, bool stroking) override;

    // Tiles one fill may draw; more draws the fill in the pattern's colour.
    static constexpr long maxTiles = 200000;

    PdfCache<DrawPdf> pdfCache;
    PdfMem* document;

private:
    const Tok* follow(const Tok* t) const;
    // A form XObject in its own space (/Matrix), clipped to its /BBox, its
    // state changes undone after it.
    void drawForm(PdfObject* form);
    // A shading whose space `space` (a copy: saving the state may move the
    // matrix stack) maps to device pixels, within `area`
    // (null: all of the clip) and its own /BBox.
    void paintShading(const Shading& shading, agg::trans_affine space, agg::path_storage* area,
                      bool background, double alpha);

    // The space patterns are placed in: the page's default space, a form's
    // own space, a tile's pattern space.
    std::vector<agg::trans_affine> baseMatrices_;
    bool colourLocked_ = false;
    int patternDepth_ = 0;
};

}  // namespace qm::render
