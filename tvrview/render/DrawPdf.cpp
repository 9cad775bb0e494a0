#include "DrawPdf.h"

#include "Image.h"
#include "ObjectReads.h"
#include "PdfFont.h"
#include "PdfObjects.h"
#include "PdfResCache.h"
#include "Tok.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qm::render {

using namespace qm::pdf;

namespace {

// Text larger than this many pixels is not drawn: its glyphs would take more
// memory than any view shows.
const double maxTextSize = 4000;

// (v + 0.5) truncated, for the font key.
int keyPart(double v) {
    double r = v + 0.5;
    if (!(r > -2e9 && r < 2e9)) return 0;
    return static_cast<int>(r);
}

// Truncated to an int within a page's reach.
int boundedInt(double v) {
    if (!(v > -1e8)) return v != v ? 0 : -100000000;
    if (v > 1e8) return 100000000;
    return static_cast<int>(v);
}

}  // namespace

// --- Path ----------------------------------------------------------------------------

void Path::startPath() {
    path.remove_all();
    state.pathInProgress = true;
    pendingClip = false;
}

bool Path::begun(double x, double y) {
    if (state.pathInProgress && path.total_vertices() > 0) return true;
    if (!state.pathInProgress) startPath();
    path.move_to(x, y);
    return false;
}

void Path::moveTo(double x, double y) {
    if (!state.pathInProgress) startPath();
    path.move_to(x, y);
}

void Path::lineTo(double x, double y) {
    if (begun(x, y)) path.line_to(x, y);
}

void Path::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    if (begun(x3, y3)) path.curve4(x1, y1, x2, y2, x3, y3);
}

void Path::curveToV(double x1, double y1, double x2, double y2) {
    if (begun(x2, y2)) path.curve3(x1, y1, x2, y2);
}

void Path::rectangle(double x, double y, double w, double h) {
    if (!state.pathInProgress) startPath();
    path.move_to(x, y);
    path.line_to(x + w, y);
    path.line_to(x + w, y + h);
    path.line_to(x, y + h);
    path.close_polygon();
}

void Path::closePath() {
    if (state.pathInProgress) path.close_polygon();
}

void Path::fillPath(bool evenOdd) {
    if (!state.pathInProgress) return;
    gfx->fill(path, state.top().fill, evenOdd);
    endPath();
}

void Path::strokePath() {
    if (!state.pathInProgress) return;
    GfxStateParms& p = state.top();
    gfx->stroke(path, p.stroke, p);
    endPath();
}

void Path::fillStrokePath(bool evenOdd) {
    if (!state.pathInProgress) return;
    GfxStateParms& p = state.top();
    gfx->fill(path, p.fill, evenOdd);
    gfx->stroke(path, p.stroke, p);
    endPath();
}

void Path::clipPath(bool evenOdd) {
    pendingClip = true;
    pendingClipEvenOdd = evenOdd;
}

void Path::endPath() {
    if (pendingClip) gfx->clip(path, pendingClipEvenOdd, newClipLayer);
    newClipLayer = false;
    path.remove_all();
    state.pathInProgress = false;
}

// --- DrawPdf -------------------------------------------------------------------------

DrawPdf::DrawPdf(PdfMem* doc, Gfx* device)
    : Path(device), PdfDrawStreamProcessor<DrawPdf>(&pdfCache), pdfCache(doc), document(doc) {}

DrawPdf::~DrawPdf() = default;

const Tok* DrawPdf::follow(const Tok* t) const {
    return followRef(document, t);
}

int DrawPdf::getPageCount() const { return pageCount(document); }

bool DrawPdf::getPageSize(int index, int* width, int* height, int* x, int* y) {
    PageDict* p = pageAt(document, index);
    if (!p) return false;
    page = p;
    // The record's size and place from its /MediaBox (inherited ones were
    // copied into the page when it was read).
    if (const Tok* box = p->value ? follow(p->value->get("/MediaBox")) : nullptr) {
        if (box->type == T_ARRAY && box->count() == 4) {
            double v[4];
            for (int i = 0; i < 4; ++i) {
                const Tok* e = follow(box->at(i));
                v[i] = e && e->type == T_NUMBER ? e->getReal() : 0;
            }
            p->mediaX = boundedInt(std::min(v[0], v[2]));
            p->mediaY = boundedInt(std::min(v[1], v[3]));
            p->width = boundedInt(std::fabs(v[2] - v[0]));
            p->height = boundedInt(std::fabs(v[3] - v[1]));
        }
    }
    const Tok* rotate = p->value ? follow(p->value->get("/Rotate")) : nullptr;
    p->rotation = rotate && rotate->type == T_NUMBER ? boundedInt(rotate->getReal()) : 0;
    int turn = ((p->rotation % 360) + 360) % 360;
    bool swapped = turn == 90 || turn == 270;
    *width = swapped ? p->height : p->width;
    *height = swapped ? p->width : p->height;
    *x = p->mediaX;
    *y = p->mediaY;
    return true;
}

void DrawPdf::drawPage(int index, double zoom, double left, double top) {
    int w, h, x, y;
    if (!getPageSize(index, &w, &h, &x, &y)) return;
    gfx->reset();
    gfx->push(agg::trans_affine(zoom, 0, 0, -zoom, left - zoom * x, top + zoom * (y + h)));
    state.reset();
    int turn = ((page->rotation % 360) + 360) % 360;
    if (turn != 0) {
        // Turned clockwise by /Rotate about the page's centre, then moved so
        // that the turned page keeps its lower left corner.
        double phi = -turn * M_PI / 180;
        double c = std::cos(phi), s = std::sin(phi);
        if (turn % 90 == 0) {
            c = std::round(c);
            s = std::round(s);
        }
        double corners[4][2] = {{double(x), double(y)},
                                {double(x + page->width), double(y)},
                                {double(x), double(y + page->height)},
                                {double(x + page->width), double(y + page->height)}};
        double minX = 1e300, minY = 1e300;
        for (auto& p : corners) {
            minX = std::min(minX, p[0] * c - p[1] * s);
            minY = std::min(minY, p[0] * s + p[1] * c);
        }
        concat(c, s, -s, c, x - minX, y - minY);
    }
    processPage(page->number, false);
}

void DrawPdf::saveState() {
    state.save();
    gfx->push(gfx->top());
    state.top().clipLayers = gfx->clipLayerCount();
    newClipLayer = true;
}

void DrawPdf::restoreState() {
    // A Q without its q leaves every stack as it is.
    if (state.depth() <= 1) return;
    int keep = state.top().clipLayers;
    state.restore();
    gfx->pop();
    gfx->dropClipLayers(keep);
    newClipLayer = false;
}

void DrawPdf::concat(double a, double b, double c, double d, double e, double f) {
    state.concat(a, b, c, d, e, f);
    agg::trans_affine& m = gfx->top();
    m = agg::trans_affine(a, b, c, d, e, f) * m;
}

void DrawPdf::showString(const char* bytes, int length) {
    GfxStateParms& p = state.top();
    if (!p.fontName[0] || !state.resources) return;
    PdfFont* font = state.resources->findFont(p.fontName);
    if (!font) return;
    const agg::trans_affine& device = gfx->top();
    agg::trans_affine m = agg::trans_affine(p.tm[0], p.tm[1], p.tm[2], p.tm[3], p.tm[4], p.tm[5]) * device;
    double size = std::floor(std::fabs(p.fontSize * std::sqrt(m.shx * m.shx + m.sy * m.sy)) + 0.5);
    if (!(size >= 1 && size <= maxTextSize)) return;
    p.textSize = size;

    double angle = std::atan2(m.shy, m.sx);
    agg::trans_affine glyphs;
    if (std::fabs(angle) >= 0.001) glyphs = agg::trans_affine_rotation(angle);
    glyphs.store_to(p.glyphMatrix);

    char key[128];
    std::snprintf(key, sizeof key, "%s)%d)%d)%d)%d)%d", p.fontName, keyPart(size * 64), keyPart(p.tm[0] * 64),
                  keyPart(p.tm[1] * 64), keyPart(p.tm[2] * 64), keyPart(p.tm[3] * 64));
    Gfx::FontEngine& engine = gfx->fontEngine();
    if (state.fontKey != key) {
        state.fontKey = key;
        font->selectInto(*gfx, agg::glyph_ren_agg_gray8);
        engine.height(size);
        engine.width(size);
        engine.hinting(false);
        gfx->setTextGamma(size < 5 ? 0.2 : size < 10 ? 0.6 : 1.0);
    }
    // The rotation of the text reaches the glyphs; scale and skew only
    // through the size.
    gfx->setGlyphTransform(glyphs);

    p.glyphMap = font->glyphCodes.data();
    p.glyphWidths = font->widths;
    p.glyphWidthCount = font->widthCount;
    p.deviceTextX = p.textOriginX;
    p.deviceTextY = p.textOriginY;
    device.transform(&p.deviceTextX, &p.deviceTextY);
    gfx->drawText(bytes, length, p.fill, p);
}

void DrawPdf::doXObject(const char* name) {
    PageRes* res = state.resources;
    if (!res) return;
    if (Image* image = res->findImage(name)) {
        if (image->hasPixels()) gfx->drawImage(*image);
        return;
    }
    if (PdfObject* form = res->findForm(name)) runForm(form->number);
}

}  // namespace qm::render
