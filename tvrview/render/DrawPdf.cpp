/*
 * Takes the calls made while a page's content stream is replayed and turns them into paint on a
 * Gfx device. Path gathers segments in user space; a painting operator fills or strokes them and
 * then goes through endPath, which applies a waiting clip and empties the path. DrawPdf keeps the
 * graphics state and the device's matrix and clip stacks in step through saveState and
 * restoreState. Forms, tiles, shadings and annotations wrap themselves in that pair with a local
 * struct whose destructor restores, so an exception leaves the stacks balanced. drawPage sets the
 * order: page record, device reset, base matrix, rotation, content, annotations.
 */
#include "DrawPdf.h"

#include "ColourSpace.h"
#include "Image.h"
#include "ObjectReads.h"
#include "PdfFont.h"
#include "PdfObjects.h"
#include "PdfResCache.h"
#include "Shading.h"
#include "DebugOutput.h"
#include "Ex.h"
#include "Tok.h"

#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qm::render {

using namespace qm::pdf;

namespace {

// Text larger than this many pixels is not drawn: its glyphs would take more
// memory than any view shows.
const double maxTextSize = 4000;

// (v + 0.5) truncated, for the font key.
int keyPart(double v) {
    // Casting a double outside int's range is undefined, so the range is tested first; NaN fails
    // the test too and gives 0. 767.6 becomes 768.
    double r = v + 0.5;
    if (!(r > -2e9 && r < 2e9)) return 0;
    return static_cast<int>(r);
}

// Truncated to an int within a page's reach.
int boundedInt(double v) {
    // The negated test catches NaN as well as values that are too small. NaN gives 0, the rest
    // stop at 1e8 either way, which leaves room in an int for sums such as origin plus width.
    // 612.9 becomes 612.
    if (!(v > -1e8)) return v != v ? 0 : -100000000;
    if (v > 1e8) return 100000000;
    return static_cast<int>(v);
}

}  // namespace

// --- Path ----------------------------------------------------------------------------

void Path::startPath() {
    // A W given before the path begins is forgotten here, so clipPath counts only after the first
    // segment or rectangle.
    path.remove_all();
    state.pathInProgress = true;
    pendingClip = false;
}

// False tells the caller to add nothing, because the segment's end has already become the starting
// point. In "100 100 l 150 100 l" the first l only sets the start and the second draws from there.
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

// AGG stores the control points as they are; the curve is flattened only when the path is painted,
// so what walks the raw vertices sees control points too.
void Path::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    if (begun(x3, y3)) path.curve4(x1, y1, x2, y2, x3, y3);
}

void Path::curveToV(double x1, double y1, double x2, double y2) {
    if (begun(x2, y2)) path.curve3(x1, y1, x2, y2);
}

// Adds a closed subpath to whatever path is under way. A negative w or h is allowed but reverses
// the winding, which counts under the non-zero rule when subpaths overlap.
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

namespace {

// The colour with the alpha of gs.
struct Paint {
    // Red, green, blue, alpha. A Paint is made inside the call's own expression, so the pointer to
    // c is good until that call returns and must not be kept.
    double c[4];
    Paint(const double* colour, double alpha) : c{colour[0], colour[1], colour[2], alpha} {}
};

}  // namespace

// The plain colour is the fallback whenever there is no pattern or it could not be painted. p may
// still be used then, because paintPattern returns false only before it saves the state.
void Path::fillPath(bool evenOdd) {
    if (!state.pathInProgress) return;
    GfxStateParms& p = state.top();
    if (p.fillPattern.empty() || !paintPattern(path, evenOdd, false))
        gfx->fill(path, Paint(p.fill, p.fillAlpha).c, evenOdd);
    endPath();
}

void Path::strokePattern() {
    GfxStateParms& p = state.top();
    // The stroke's outline in user space, filled with the pattern.
    agg::conv_curve<agg::path_storage> curves(path);
    // The stroke becomes an area, since patterns are painted by clipping to a filled path.
    agg::conv_stroke<agg::conv_curve<agg::path_storage>> outline(curves);
    // The root of the determinant is the mean number of pixels per unit. A line thinner than one
    // pixel, or of infinite width, is widened to one: width 0.2 at scale 2 would be 0.4 pixels, so
    // w becomes 0.5 units.
    double scale = std::sqrt(std::fabs(gfx->top().determinant()));
    double w = std::fabs(p.lineWidth);
    if (!std::isfinite(w) || w * scale < 1) w = scale > 0 ? 1.0 / scale : 1.0;
    outline.width(w);
    // A miter limit below 1 has no meaning, so 1 is the least passed on; NaN and infinity also end
    // up as 1.
    outline.miter_limit(p.miterLimit > 1 && std::isfinite(p.miterLimit) ? p.miterLimit : 1.0);
    outline.line_cap(static_cast<agg::line_cap_e>(p.lineCap));
    outline.line_join(static_cast<agg::line_join_e>(p.lineJoin));
    // paintPattern needs stored vertices, as it both measures the area and clips to it.
    agg::path_storage area;
    area.concat_path(outline);
    // Non-zero filling keeps the outline solid where it overlaps itself. The fallback strokes the
    // original path, not the outline.
    if (!paintPattern(area, false, true)) gfx->stroke(path, Paint(p.stroke, p.strokeAlpha).c, p);
}

void Path::strokePath() {
    if (!state.pathInProgress) return;
    GfxStateParms& p = state.top();
    if (!p.strokePattern.empty())
        strokePattern();
    else
        gfx->stroke(path, Paint(p.stroke, p.strokeAlpha).c, p);
    endPath();
}

// The fill goes first so that the stroke lies on top, and endPath runs once at the end because
// both need the same path.
void Path::fillStrokePath(bool evenOdd) {
    if (!state.pathInProgress) return;
    if (state.top().fillPattern.empty() || !paintPattern(path, evenOdd, false))
        gfx->fill(path, Paint(state.top().fill, state.top().fillAlpha).c, evenOdd);
    // The top is fetched anew: a painted fill pattern has saved and restored the state in between.
    GfxStateParms& p = state.top();
    if (!p.strokePattern.empty())
        strokePattern();
    else
        gfx->stroke(path, Paint(p.stroke, p.strokeAlpha).c, p);
    endPath();
}

void Path::clipPath(bool evenOdd) {
    // Only noted here, so the fill of "W f" is still cut by the old clip and the new one holds
    // from the next operator on.
    pendingClip = true;
    pendingClipEvenOdd = evenOdd;
}

void Path::endPath() {
    // The clip needs the path's vertices and the flag saved by q, so it comes before both are
    // cleared. True asks for a layer of its own, which the matching Q can drop.
    if (pendingClip) gfx->clip(path, pendingClipEvenOdd, newClipLayer);
    newClipLayer = false;
    path.remove_all();
    state.pathInProgress = false;
}

// --- DrawPdf -------------------------------------------------------------------------

DrawPdf::DrawPdf(PdfMem* doc, Gfx* device)
    : Path(device), PdfDrawStreamProcessor<DrawPdf>(&pdfCache), pdfCache(doc), document(doc) {}

DrawPdf::~DrawPdf() = default;

// PDF lets a reference stand almost anywhere a value can, so entries pass through here before
// their type is read, and callers test the result for null.
const Tok* DrawPdf::follow(const Tok* t) const {
    return followRef(document, t);
}

int DrawPdf::getPageCount() const { return pageCount(document); }

bool DrawPdf::getPageSize(int index, int* width, int* height, int* x, int* y) {
    // For a bad index the outputs and the current page stay as they were.
    PageDict* p = pageAt(document, index);
    if (!p) return false;
    page = p;
    // The record's size and place from its /MediaBox (inherited ones were
    // copied into the page when it was read).
    if (const Tok* box = p->value ? follow(p->value->get("/MediaBox")) : nullptr) {
        // Without a proper array of four, the size already in the record stands.
        if (box->type == T_ARRAY && box->count() == 4) {
            double v[4];
            for (int i = 0; i < 4; ++i) {
                const Tok* e = follow(box->at(i));
                v[i] = e && e->type == T_NUMBER ? e->getReal() : 0;
            }
            // The corners may come in either order: [310 420 10 20] gives x 10, y 20, width 300
            // and height 400.
            p->mediaX = boundedInt(std::min(v[0], v[2]));
            p->mediaY = boundedInt(std::min(v[1], v[3]));
            p->width = boundedInt(std::fabs(v[2] - v[0]));
            p->height = boundedInt(std::fabs(v[3] - v[1]));
        }
    }
    const Tok* rotate = p->value ? follow(p->value->get("/Rotate")) : nullptr;
    p->rotation = rotate && rotate->type == T_NUMBER ? boundedInt(rotate->getReal()) : 0;
    // The second modulo brings negative angles into 0 to 359: -90 becomes 270 and 450 becomes 90.
    // An angle such as 45 swaps nothing.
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
    // PDF's y runs up and the device's down, hence -zoom. The top left of the page, (x, y + h),
    // lands on (left, top): with zoom 2, top 20 and a box from 0 to 800, y = 800 gives -1600 + 20
    // + 1600 = 20. h is the height after /Rotate.
    gfx->push(agg::trans_affine(zoom, 0, 0, -zoom, left - zoom * x, top + zoom * (y + h)));
    state.reset();
    int turn = ((page->rotation % 360) + 360) % 360;
    if (turn != 0) {
        // Turned clockwise by /Rotate about the page's centre, then moved so
        // that the turned page keeps its lower left corner.
        double phi = -turn * M_PI / 180;
        double c = std::cos(phi), s = std::sin(phi);
        // cos of a quarter turn comes out near 6e-17 rather than 0; rounding keeps upright edges
        // exactly upright on the device.
        if (turn % 90 == 0) {
            c = std::round(c);
            s = std::round(s);
        }
        double corners[4][2] = {{double(x), double(y)},
                                {double(x + page->width), double(y)},
                                {double(x), double(y + page->height)},
                                {double(x + page->width), double(y + page->height)}};
        // The least turned corner tells how far to move back. A 200 x 100 page at the origin with
        // /Rotate 90 maps (x, y) to (y, -x), so minY is -200 and the page is moved up by 200 to
        // fill 100 x 200.
        double minX = 1e300, minY = 1e300;
        for (auto& p : corners) {
            minX = std::min(minX, p[0] * c - p[1] * s);
            minY = std::min(minY, p[0] * s + p[1] * c);
        }
        concat(c, s, -s, c, x - minX, y - minY);
    }
    // Taken after the turn and before any cm of the content, so patterns stay fixed to the page
    // however the content moves its own space.
    baseMatrices_.assign(1, gfx->top());
    processPage(page->number, false);
    drawAnnotations();
}

void DrawPdf::drawAnnotations() {
    const Tok* annots = page && page->value ? follow(page->value->get("/Annots")) : nullptr;
    if (!annots || annots->type != T_ARRAY) return;
    // Runs on each way out from here, exceptions included, so the cache's pinned resources are
    // released and the state starts fresh.
    struct Finish {
        DrawPdf* self;
        ~Finish() {
            self->cache->resources.unpinAll();
            self->state.reset();
        }
    } finish{this};
    // True only for an array of exactly n finite numbers; references are followed for the array
    // and its elements.
    auto numbers = [&](const Tok* t, double* out, int n) {
        t = follow(t);
        if (!t || t->type != T_ARRAY || t->count() != n) return false;
        for (int i = 0; i < n; ++i) {
            const Tok* e = follow(t->at(i));
            if (!e || e->type != T_NUMBER || !std::isfinite(e->getReal())) return false;
            out[i] = e->getReal();
        }
        return true;
    };
    for (int i = 0; i < annots->count(); ++i) {
        const Tok* annot = follow(annots->at(i));
        if (!annot || annot->type != T_DICT) continue;
        const Tok* flags = follow(annot->get("/F"));
        const int hidden = 2, noView = 32;
        // Either bit is enough to leave it out: /F 4 is drawn, /F 6 is not.
        if (flags && flags->type == T_NUMBER && (flags->intValue & (hidden | noView))) continue;
        const Tok* ap = follow(annot->get("/AP"));
        // /N is kept unfollowed, because the object number in the reference is what finds the
        // stream.
        const Tok* normal = ap && ap->type == T_DICT ? ap->get("/N") : nullptr;
        PdfObject* form = normal && normal->type == T_REF ? objectAt(document, normal->intValue) : nullptr;
        if (normal && (!form || form->kind != PdfObject::STREAM)) {
            // Appearance states: the one the annotation is in.
            const Tok* states = follow(normal);
            const Tok* as = follow(annot->get("/AS"));
            const Tok* chosen = states && states->type == T_DICT && as && as->type == T_NAME && as->text
                                    ? states->get(std::string(as->text, size_t(as->length)).c_str())
                                    : nullptr;
            form = chosen && chosen->type == T_REF ? objectAt(document, chosen->intValue) : nullptr;
        }
        if (!form || form->kind != PdfObject::STREAM || !form->value) continue;
        double rect[4], box[4], m[6] = {1, 0, 0, 1, 0, 0};
        if (!numbers(annot->get("/Rect"), rect, 4) || !numbers(form->value->get("/BBox"), box, 4)) continue;
        // The result may be ignored: without a /Matrix, m stays the identity.
        numbers(form->value->get("/Matrix"), m, 6);
        // The box through the form's matrix, then scaled and moved onto the
        // rectangle.
        agg::trans_affine matrix(m[0], m[1], m[2], m[3], m[4], m[5]);
        // All four corners are needed, since a turning matrix can make any of them the extreme
        // one.
        double xs[4] = {box[0], box[2], box[2], box[0]}, ys[4] = {box[1], box[1], box[3], box[3]};
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (int k = 0; k < 4; ++k) {
            matrix.transform(&xs[k], &ys[k]);
            x0 = std::min(x0, xs[k]), x1 = std::max(x1, xs[k]);
            y0 = std::min(y0, ys[k]), y1 = std::max(y1, ys[k]);
        }
        double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
        double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
        // An empty box would divide by zero below; NaN fails the test too.
        if (!(x1 - x0 > 1e-9 && y1 - y0 > 1e-9)) continue;
        // A box of 0 to 100 onto a rectangle of 10 to 60 gives sx 0.5 and an offset of 10.
        double sx = (rx1 - rx0) / (x1 - x0), sy = (ry1 - ry0) / (y1 - y0);
        // One broken appearance leaves the others drawn.
        try {
            saveState();
            struct Restore {
                DrawPdf* self;
                ~Restore() { self->restoreState(); }
            } restore{this};
            // Comes before drawForm adds the form's own /Matrix, so a point goes through /Matrix
            // first and is then fitted to the rectangle. When drawing throws, the restore runs
            // before the handler, and the next annotation starts from the same matrix.
            concat(sx, 0, 0, sy, rx0 - x0 * sx, ry0 - y0 * sy);
            drawForm(form);
        } catch (const Ex& e) {
            debugOut(e.message());
        }
    }
}

void DrawPdf::saveState() {
    state.save();
    gfx->push(gfx->top());
    // Written after the save, so the count belongs to the new entry; restoreState cuts the clip
    // layers back to it.
    state.top().clipLayers = gfx->clipLayerCount();
    newClipLayer = true;
}

void DrawPdf::restoreState() {
    // A Q without its q leaves every stack as it is.
    if (state.depth() <= 1) return;
    // Must be read before restore, which removes the entry that holds it.
    int keep = state.top().clipLayers;
    state.restore();
    gfx->pop();
    gfx->dropClipLayers(keep);
    newClipLayer = false;
}

void DrawPdf::concat(double a, double b, double c, double d, double e, double f) {
    state.concat(a, b, c, d, e, f);
    agg::trans_affine& m = gfx->top();
    // AGG applies the left matrix first, so the new one acts in the current user space: under a
    // scale of 2, a move by 10 shifts 20 pixels.
    m = agg::trans_affine(a, b, c, d, e, f) * m;
}

void DrawPdf::showString(const char* bytes, int length) {
    GfxStateParms& p = state.top();
    if (!p.fontName[0] || !state.resources) return;
    PdfFont* font = state.resources->findFont(p.fontName);
    if (!font) return;
    const agg::trans_affine& device = gfx->top();
    agg::trans_affine m = agg::trans_affine(p.tm[0], p.tm[1], p.tm[2], p.tm[3], p.tm[4], p.tm[5]) * device;
    // The length of the text space's upright unit on the device, times the font size, rounded to
    // whole pixels: 12 points at zoom 1.3 is 15.6, drawn at 16.
    double size = std::floor(std::fabs(p.fontSize * std::sqrt(m.shx * m.shx + m.sy * m.sy)) + 0.5);
    // Text that rounds to less than one pixel is skipped, and so is a NaN size.
    if (!(size >= 1 && size <= maxTextSize)) return;
    p.textSize = size;

    // The direction of the baseline on the device. Below 0.001 radians the glyphs keep the
    // identity, so level text is not turned by rounding noise.
    double angle = std::atan2(m.shy, m.sx);
    agg::trans_affine glyphs;
    if (std::fabs(angle) >= 0.001) glyphs = agg::trans_affine_rotation(angle);
    glyphs.store_to(p.glyphMatrix);

    char key[128];
    std::snprintf(key, sizeof key, "%s)%d)%d)%d)%d)%d", p.fontName, keyPart(size * 64), keyPart(p.tm[0] * 64),
                  keyPart(p.tm[1] * 64), keyPart(p.tm[2] * 64), keyPart(p.tm[3] * 64));
    // Selecting a font is repeated only when its name, size or text matrix changed. The glyph
    // transform is set outside this test, because a cm can turn the text without changing the key.
    if (state.fontKey != key) {
        state.fontKey = key;
        font->selectInto(*gfx, agg::glyph_ren_agg_gray8);
        // Hinting stays off from the device's start.
        gfx->setTextSize(size);
        gfx->setTextGamma(size < 5 ? 0.2 : size < 10 ? 0.6 : 1.0);
    }
    // The rotation of the text reaches the glyphs; scale and skew only
    // through the size.
    gfx->setGlyphTransform(glyphs);

    // A pointer into the font's own table, so the font must outlive its use by drawText.
    p.glyphMap = font->glyphCodes.data();
    p.glyphWidths = font->widths;
    p.glyphWidthCount = font->widthCount;
    // The origin is already in user space, so only the device matrix is applied; the text matrix
    // was needed for size and angle alone.
    p.deviceTextX = p.textOriginX;
    p.deviceTextY = p.textOriginY;
    device.transform(&p.deviceTextX, &p.deviceTextY);
    gfx->drawText(bytes, length, Paint(p.fill, p.fillAlpha).c, p);
}

void DrawPdf::setColourSpace(bool stroking, const char* name) {
    if (colourLocked_) return;
    PageRes* res = state.resources;
    std::shared_ptr<ColourSpace> space;
    // A space that cannot be read is treated like an unknown one.
    try {
        space = ColourSpace::byName(document, name, res ? res->category("/ColorSpace") : nullptr);
    } catch (const Ex&) {
    }
    if (!space) return;
    GfxStateParms& p = state.top();
    std::vector<double> initial = space->initial();
    double* colour = stroking ? p.stroke : p.fill;
    // A Pattern space has no colour of its own, so the last one stays as the fallback for a
    // pattern that cannot be painted.
    if (space->kind != ColourSpace::PATTERN) space->toRgb(initial.data(), int(initial.size()), colour);
    (stroking ? p.strokeSpace : p.fillSpace) = space;
    (stroking ? p.strokePattern : p.fillPattern).clear();
}

void DrawPdf::setColour(bool stroking, const double* values, int count, const char* pattern) {
    if (colourLocked_) return;
    GfxStateParms& p = state.top();
    const ColourSpace* space = (stroking ? p.strokeSpace : p.fillSpace).get();
    double* colour = stroking ? p.stroke : p.fill;
    if (!space) {
        if (count == 1) {
            colour[0] = colour[1] = colour[2] = values[0];
        } else if (count == 3 || count == 4) {
            // Any other operand count leaves the colour as it is.
            ColourSpace::device(count == 3 ? ColourSpace::RGB : ColourSpace::CMYK)->toRgb(values, count, colour);
        }
        return;
    }
    if (space->kind == ColourSpace::PATTERN) {
        (stroking ? p.strokePattern : p.fillPattern) = pattern ? pattern : "";
        // An uncoloured pattern gets its colour from these operands: "1 0 0 /P1 scn" over an RGB
        // base stores red, which paintPattern hands to the tiles.
        if (space->base && count > 0) space->base->toRgb(values, count, colour);
        return;
    }
    space->toRgb(values, count, colour);
}

void DrawPdf::setExtGState(const char* name) {
    PageRes* res = state.resources;
    const Tok* gs = res ? res->resource("/ExtGState", name) : nullptr;
    if (!gs || gs->type != T_DICT) return;
    // Leaves the target alone and returns false when the key is missing or no number, so only the
    // entries present change the state.
    auto number = [&](const char* key, double* out) {
        const Tok* v = follow(gs->get(key));
        if (v && v->type == T_NUMBER) *out = v->getReal();
        return v && v->type == T_NUMBER;
    };
    double v;
    if (number("/LW", &v)) state.setLineWidth(v);
    if (number("/LC", &v)) state.setLineCap(v);
    if (number("/LJ", &v)) state.setLineJoin(v);
    if (number("/ML", &v)) state.setMiterLimit(v);
    GfxStateParms& p = state.top();
    if (number("/CA", &v)) p.strokeAlpha = v < 0 ? 0 : v > 1 ? 1 : v;
    if (number("/ca", &v)) p.fillAlpha = v < 0 ? 0 : v > 1 ? 1 : v;
    const Tok* dash = follow(gs->get("/D"));
    if (dash && dash->type == T_ARRAY && dash->count() == 2) {
        const Tok* array = follow(dash->at(0));
        const Tok* phase = follow(dash->at(1));
        if (array && array->type == T_ARRAY) {
            std::vector<double> elements;
            for (int i = 0; i < array->count(); ++i) {
                const Tok* e = follow(array->at(i));
                // A bad element counts as 0 instead of being dropped, so the dashes and gaps after
                // it keep their places.
                elements.push_back(e && e->type == T_NUMBER ? e->getReal() : 0);
            }
            state.setDash(phase && phase->type == T_NUMBER ? phase->getReal() : 0, elements.data(),
                          static_cast<int>(elements.size()));
        }
    }
}

void DrawPdf::paintShading(const Shading& shading, agg::trans_affine space, agg::path_storage* area,
                           bool background, double alpha) {
    saveState();
    struct Restore {
        DrawPdf* self;
        ~Restore() { self->restoreState(); }
    } restore{this};
    if (shading.hasBox) {
        agg::trans_affine user = gfx->top();
        // The box is given in the shading's space, and the clip works through the device's top
        // matrix, so that is swapped for this one call and put back before filling. The clip gets
        // its own layer, which the restore drops.
        gfx->top() = space;
        agg::path_storage box;
        box.move_to(shading.box[0], shading.box[1]);
        box.line_to(shading.box[2], shading.box[1]);
        box.line_to(shading.box[2], shading.box[3]);
        box.line_to(shading.box[0], shading.box[3]);
        box.close_polygon();
        gfx->clip(box, false, true);
        gfx->top() = user;
    }
    gfx->fillShading(area, shading, space, alpha, background);
}

void DrawPdf::shade(const char* name) {
    PageRes* res = state.resources;
    // The entry as it stands: a mesh's vertices are its stream's.
    const Tok* shadings = res ? res->category("/Shading") : nullptr;
    const Tok* spec = shadings && name ? shadings->get(name) : nullptr;
    if (!spec) return;
    std::shared_ptr<Shading> shading = Shading::read(document, spec);
    if (!shading) return;
    // sh paints the shading itself: no /Background.
    paintShading(*shading, gfx->top(), nullptr, false, state.top().fillAlpha);
}

// False hands the job back to the caller's plain colour and is returned only before the state is
// saved. True also covers the case where nothing of the area is visible.
bool DrawPdf::paintPattern(agg::path_storage& area, bool evenOdd, bool stroking) {
    PageRes* res = state.resources;
    const Tok* patterns = res ? res->category("/Pattern") : nullptr;
    const std::string& name = stroking ? state.top().strokePattern : state.top().fillPattern;
    const Tok* ref = patterns ? patterns->get(name.c_str()) : nullptr;
    // Patterns are not painted inside tiles, which also stops a pattern that uses itself from
    // recursing without end.
    if (!ref || patternDepth_ > 0) return false;
    const Tok* dict = follow(ref);
    auto number = [&](const char* key, double otherwise) {
        const Tok* v = dict ? follow(dict->get(key)) : nullptr;
        return v && v->type == T_NUMBER ? v->getReal() : otherwise;
    };
    if (!dict || dict->type != T_DICT) return false;
    // Built on the base matrix and not the current one, so a cm before the fill moves the shape
    // but not its pattern.
    auto patternMatrix = [&]() {
        double m[6] = {1, 0, 0, 1, 0, 0};
        const Tok* matrix = follow(dict->get("/Matrix"));
        if (matrix && matrix->type == T_ARRAY && matrix->count() == 6)
            for (int i = 0; i < 6; ++i) {
                const Tok* e = follow(matrix->at(i));
                if (e && e->type == T_NUMBER) m[i] = e->getReal();
            }
        return agg::trans_affine(m[0], m[1], m[2], m[3], m[4], m[5]) *
               (baseMatrices_.empty() ? agg::trans_affine() : baseMatrices_.back());
    };
    if (number("/PatternType", 0) == 2) {
        std::shared_ptr<Shading> shading = Shading::read(document, dict->get("/Shading"));
        if (!shading) return false;
        // The area in the state's own space, kept apart from the clip's rule.
        saveState();
        struct Restore {
            DrawPdf* self;
            ~Restore() { self->restoreState(); }
        } restore{this};
        gfx->clip(area, evenOdd, true);
        paintShading(*shading, patternMatrix(), nullptr, true,
                     stroking ? state.top().strokeAlpha : state.top().fillAlpha);
        return true;
    }
    // A tiling pattern's cells are drawn from its stream.
    if (number("/PatternType", 0) != 1 || ref->type != T_REF) return false;
    int object = ref->intValue;
    // The sign of a step does not matter, as the same grid is covered from both sides.
    double xStep = std::fabs(number("/XStep", 0)), yStep = std::fabs(number("/YStep", 0));
    bool uncoloured = number("/PaintType", 1) == 2;
    double box[4] = {0, 0, 0, 0};
    const Tok* bbox = follow(dict->get("/BBox"));
    if (!bbox || bbox->type != T_ARRAY || bbox->count() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const Tok* e = follow(bbox->at(i));
        box[i] = e && e->type == T_NUMBER ? e->getReal() : 0;
    }
    if (box[0] > box[2]) std::swap(box[0], box[2]);
    if (box[1] > box[3]) std::swap(box[1], box[3]);
    if (!(xStep > 1e-9 && yStep > 1e-9 && std::isfinite(xStep) && std::isfinite(yStep))) return false;
    agg::trans_affine space = patternMatrix();
    agg::trans_affine inverse = space;
    // A flattened space has no inverse, and the inverse is needed to find the tiles.
    if (std::fabs(space.determinant()) < 1e-12) return false;
    inverse.invert();

    // The path's device box within the page, in pattern space.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    // Control points are counted as well. A curve lies within the hull of its control points, so
    // the box may be too large but never too small.
    for (unsigned i = 0; i < area.total_vertices(); ++i) {
        double x, y;
        if (!agg::is_vertex(area.vertex(i, &x, &y))) continue;
        gfx->top().transform(&x, &y);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    minX = std::max(minX, 0.0), minY = std::max(minY, 0.0);
    maxX = std::min(maxX, double(gfx->width())), maxY = std::min(maxY, double(gfx->height()));
    // Off the page there is nothing to paint, and true keeps the caller from filling with the
    // plain colour.
    if (!(minX < maxX && minY < maxY)) return true;
    double us[4] = {minX, maxX, maxX, minX}, vs[4] = {minY, minY, maxY, maxY};
    double u0 = 1e300, v0 = 1e300, u1 = -1e300, v1 = -1e300;
    for (int i = 0; i < 4; ++i) {
        inverse.transform(&us[i], &vs[i]);
        u0 = std::min(u0, us[i]), u1 = std::max(u1, us[i]);
        v0 = std::min(v0, vs[i]), v1 = std::max(v1, vs[i]);
    }
    // Tile i covers i * xStep + box[0] to i * xStep + box[2]. For a box of 0 to 10, a step of 10
    // and a visible range of 25 to 47, i0 is 1 and i1 is 5: tiles from 10 to 60, with some to
    // spare.
    double i0 = std::floor((u0 - box[2]) / xStep), i1 = std::ceil((u1 - box[0]) / xStep);
    double j0 = std::floor((v0 - box[3]) / yStep), j1 = std::ceil((v1 - box[1]) / yStep);
    // Counted in doubles, so a huge grid cannot overflow; NaN is refused too.
    if (!((i1 - i0 + 1) * (j1 - j0 + 1) <= double(maxTiles))) return false;

    const double* given = stroking ? state.top().stroke : state.top().fill;
    // Copied now, because given points into the state entry and saving may move it.
    double colour[3] = {given[0], given[1], given[2]};
    saveState();
    // Puts everything back in one place, even when a tile throws. The earlier lock value is kept,
    // not just set to false.
    struct Undo {
        DrawPdf* self;
        bool locked;
        ~Undo() {
            self->gfx->setTileBox(nullptr);
            self->colourLocked_ = locked;
            --self->patternDepth_;
            self->baseMatrices_.pop_back();
            self->restoreState();
        }
    } undo{this, colourLocked_};
    ++patternDepth_;
    baseMatrices_.push_back(space);
    // The area is in user space, so the clip must come before the loop puts the pattern's matrix
    // on top.
    gfx->clip(area, evenOdd, true);
    GfxStateParms& p = state.top();
    // The tiles start without the pattern being painted and without its colour space, so their own
    // colour operators work as on a fresh page.
    p.fillPattern.clear();
    p.strokePattern.clear();
    p.fillSpace.reset();
    p.strokeSpace.reset();
    if (uncoloured) {
        for (int k = 0; k < 3; ++k) p.fill[k] = p.stroke[k] = colour[k];
        colourLocked_ = true;
    }
    for (double j = j0; j <= j1; ++j)
        for (double i = i0; i <= i1; ++i) {
            saveState();
            struct Tile {
                DrawPdf* self;
                ~Tile() { self->restoreState(); }
            } tile{this};
            // Replaces the matrix rather than adding to it: the content is in pattern space, moved
            // by whole steps. With i = 3 and a step of 10 it shifts by 30 units there.
            gfx->top() = agg::trans_affine_translation(i * xStep, j * yStep) * space;
            gfx->setTileBox(box);
            // Not drawForm, which would apply the pattern's /Matrix a second time; the tile box
            // stands in for its /BBox clip.
            runForm(object);
        }
    return true;
}

void DrawPdf::doXObject(const char* name) {
    PageRes* res = state.resources;
    if (!res) return;
    // Images are looked up first. One without pixels draws nothing and is not tried as a form.
    if (Image* image = res->findImage(name)) {
        if (image->hasPixels() && image->isMask) {
            GfxStateParms& p = state.top();
            gfx->drawImageMask(*image, Paint(p.fill, p.fillAlpha).c);
        } else if (image->hasPixels()) {
            gfx->drawImage(*image);
        }
        return;
    }
    PdfObject* form = res->findForm(name);
    if (!form) return;
    drawForm(form);
}

void DrawPdf::drawForm(PdfObject* form) {
    // The form's own space (/Matrix) and its /BBox clip, undone after it.
    saveState();
    struct Restore {
        DrawPdf* self;
        ~Restore() { self->restoreState(); }
    } restore{this};
    const Tok* dict = form->value;
    const Tok* matrix = dict ? follow(dict->get("/Matrix")) : nullptr;
    if (matrix && matrix->type == T_ARRAY && matrix->count() == 6) {
        double v[6];
        for (int i = 0; i < 6; ++i) {
            const Tok* e = follow(matrix->at(i));
            // A bad entry takes the identity's value for its place.
            v[i] = e && e->type == T_NUMBER ? e->getReal() : (i == 0 || i == 3 ? 1 : 0);
        }
        concat(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    // Taken after /Matrix, so patterns used inside the form are placed in the form's space.
    baseMatrices_.push_back(gfx->top());
    struct Base {
        DrawPdf* self;
        ~Base() { self->baseMatrices_.pop_back(); }
    } base{this};
    const Tok* box = dict ? follow(dict->get("/BBox")) : nullptr;
    if (box && box->type == T_ARRAY && box->count() == 4) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
            const Tok* e = follow(box->at(i));
            v[i] = e && e->type == T_NUMBER ? e->getReal() : 0;
        }
        // The box goes through the shared current path, and endPath would empty one the caller is
        // still building. In that case the form is drawn without this clip.
        bool pending = state.pathInProgress;
        if (!pending) {
            rectangle(std::min(v[0], v[2]), std::min(v[1], v[3]), std::fabs(v[2] - v[0]), std::fabs(v[3] - v[1]));
            clipPath(false);
            endPath();
        }
    }
    runForm(form->number);
}

}  // namespace qm::render
