/*
 * Draws paths, images, shadings and text into a caller's pixel buffer with AGG. A shape goes
 * through the top matrix into the shared rasteriser ras_, probe() tests it against the hit point,
 * and throughClip() renders it within the newest clip layer and the tile box. That layer already
 * holds its intersection with those below it, so no other is consulted. Text bypasses ras_:
 * loadFace() selects a face by key, the setters give it size, character map, gamma and transform,
 * and drawText() places cached glyphs. attach() comes first, because nothing is painted without
 * pixels and clip masks take the buffer's size.
 */
#include "Gfx.h"

#include "Ex.h"
#include "GfxState.h"
#include "Image.h"
#include "Shading.h"
#include "SystemFonts.h"

#include <agg_alpha_mask_u8.h>
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_gamma_functions.h>
#include <agg_gsv_text.h>
#include <agg_image_accessors.h>
#include <agg_pixfmt_amask_adaptor.h>
#include <agg_pixfmt_gray.h>
#include <agg_renderer_scanline.h>
#include <agg_span_allocator.h>
#include <agg_span_converter.h>
#include <agg_span_image_filter_rgb.h>
#include <agg_span_interpolator_linear.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qm::render {

namespace {

typedef agg::alpha_mask_gray8 Mask;

// Coordinates the rasteriser can take: NaN becomes 0 and magnitudes are
// bounded, so that no conversion to its fixed-point cells overflows. The
// rasteriser clips to the buffer before converting.
template <class Source>
class SafeVertices {
public:
    explicit SafeVertices(Source& source) : source_(source) {}
    void rewind(unsigned id) { source_.rewind(id); }
    unsigned vertex(double* x, double* y) {
        unsigned cmd = source_.vertex(x, y);
        // End-of-polygon and stop commands carry no point, so their coordinates are left alone.
        if (agg::is_vertex(cmd)) {
            *x = bounded(*x);
            *y = bounded(*y);
        }
        return cmd;
    }

private:
    static double bounded(double v) {
        if (!(v == v)) return 0;
        const double limit = 1e8;
        return v > limit ? limit : v < -limit ? -limit : v;
    }
    // Held by reference: the source must outlive this wrapper, as it does in addPath, where the
    // wrapper lives for one call.
    Source& source_;
};

// Reads four values, red, green, blue and alpha, each from 0 to 1, and rounds to the nearest byte:
// 0.5 gives 127.5 + 0.5 = 128.
agg::rgba8 toRgba8(const double* c) {
    auto channel = [](double v) {
        // Written as a negation so that NaN, which fails each comparison, ends up as 0 instead of
        // reaching the cast.
        if (!(v > 0)) return 0u;
        if (v >= 1) return 255u;
        return static_cast<unsigned>(v * 255 + 0.5);
    };
    return agg::rgba8(channel(c[0]), channel(c[1]), channel(c[2]), channel(c[3]));
}

// The length of the matrix applied to the unit diagonal (no translation).
double diagonalScale(const agg::trans_affine& m) {
    // The rounded 0.7071 puts the result a hair below the true scale: the identity gives 0.99999.
    // In stroke a line of width 1 under the identity therefore still counts as thinner than a
    // pixel and takes the thin-line path.
    double x = 0.7071, y = 0.7071;
    m.transform_2x2(&x, &y);
    return std::sqrt(x * x + y * y);
}

bool isFinite(double v) { return std::isfinite(v); }

// The floor as an int, held at plus or minus 1e9 because converting a larger double to int is
// undefined. NaN fails the first comparison and gives the lower bound.
int pixelBelow(double v) {
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    return static_cast<int>(std::floor(v));
}

// The ceiling, with the same bounds and the same result for NaN as pixelBelow.
int pixelAbove(double v) {
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    return static_cast<int>(std::ceil(v));
}

// Halves round up on both sides of zero: 2.5 gives 3 and -2.5 gives -2. Two boxes that share an
// edge therefore round it to the same pixel.
int roundedPixel(double v) {
    double r = v + 0.5;
    if (!(r > -1e9)) return -1000000000;
    if (r > 1e9) return 1000000000;
    return static_cast<int>(std::floor(r));
}

const double black[4] = {0, 0, 0, 1};

// A line thinner than a device pixel made only of segments parallel to the
// device axes, its coordinates moved onto pixel centres the way other viewers
// adjust such strokes (the pixel whose edge rounds nearest the line's near
// edge), so that frames and rules come out as one solid pixel, not two faint
// ones. False (nothing made) for any other path.
bool snappedThinLines(agg::path_storage& path, const agg::trans_affine& m, double halfWidth, agg::path_storage* out) {
    unsigned n = path.total_vertices();
    if (n < 2) return false;
    double px = 0, py = 0;
    bool have = false;
    // This pass only checks. A path refused halfway leaves `out` untouched, and a curve command,
    // being neither a move nor a line, refuses the whole path.
    for (unsigned i = 0; i < n; ++i) {
        double x, y;
        unsigned cmd = path.vertex(i, &x, &y);
        if (agg::is_end_poly(cmd) || agg::is_stop(cmd)) continue;
        if (!agg::is_move_to(cmd) && !agg::is_line_to(cmd)) return false;
        m.transform(&x, &y);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        // A segment passes when its x or its y changes by no more than a thousandth of a pixel. A
        // move starts a new subpath, so the jump to it is not compared.
        if (agg::is_line_to(cmd) && have && std::fabs(x - px) > 1e-3 && std::fabs(y - py) > 1e-3) return false;
        px = x, py = y, have = true;
    }
    // Half the width gives the line's near edge, which is rounded to a pixel edge; adding 0.5
    // gives that pixel's centre. With a half width of 0.25, a line at 10.3 has its edge at 10.05
    // and moves to 10.5, while one at 10.8 has its edge at 10.55 and moves to 11.5.
    auto snap = [halfWidth](double v) { return std::floor(v - halfWidth + 0.5) + 0.5; };
    out->remove_all();
    // The second pass reads the untransformed path again, so it applies the matrix anew.
    // end_poly() adds the command itself and is handed only the flags, among them the one that
    // closes the polygon.
    for (unsigned i = 0; i < n; ++i) {
        double x, y;
        unsigned cmd = path.vertex(i, &x, &y);
        if (agg::is_vertex(cmd)) m.transform(&x, &y);
        if (agg::is_move_to(cmd)) out->move_to(snap(x), snap(y));
        else if (agg::is_line_to(cmd)) out->line_to(snap(x), snap(y));
        else if (agg::is_end_poly(cmd)) out->end_poly(cmd & ~agg::path_cmd_mask);
    }
    return true;
}

// Font files store numbers high byte first. The uint8_t casts keep a char above 127 from being
// sign-extended into the higher bytes. The caller must make sure that four bytes exist at `at`.
uint32_t readU32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// Renames the bitmap-strike tables in one sfnt table directory at `at`;
// true when there was one. FreeType loads a strike's bitmap in place of the
// outline at the strike's pixel size, and the glyph engine draws outlines
// only: without the tables every size is drawn from the outline.
bool renameStrikes(std::string& b, size_t at) {
    if (at + 12 > b.size()) return false;
    // The directory has its table count at offset 4 and its 16-byte records from offset 12, each
    // starting with a four-letter tag. The third record of a directory at 0 is thus at 12 + 2 * 16
    // = 44.
    size_t tables = size_t(uint8_t(b[at + 4])) << 8 | uint8_t(b[at + 5]);
    bool found = false;
    // The second condition stops at the last whole record when the count claims more than the
    // bytes hold.
    for (size_t i = 0; i < tables && at + 12 + 16 * (i + 1) <= b.size(); ++i) {
        char* tag = &b[at + 12 + 16 * i];
        for (const char* strike : {"EBLC", "EBDT", "EBSC", "bloc", "bdat", "CBLC", "CBDT", "sbix"})
            if (std::memcmp(tag, strike, 4) == 0) {
                // One letter is overwritten in place, so no record moves and the offsets of all
                // the other tables stay right.
                tag[0] = 'x';  // an unknown tag, which every loader skips
                found = true;
            }
    }
    return found;
}

bool isSfnt(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return false;
    uint32_t v = readU32(b, at);
    return v == 0x00010000 || v == 0x74727565 /* true */ || v == 0x4F54544F /* OTTO */;
}

}  // namespace

// Works on a copy made at the first directory that needs a change; the caller's bytes are not
// altered. Without any strike tables, the same pointer comes back, as it does for null or for data
// too short to hold a header.
std::shared_ptr<const std::string> withoutBitmapStrikes(std::shared_ptr<const std::string> bytes) {
    if (!bytes || bytes->size() < 12) return bytes;
    const std::string& b = *bytes;
    std::vector<size_t> directories;
    if (isSfnt(b, 0)) {
        directories.push_back(0);
    } else if (b.compare(0, 4, "ttcf") == 0) {
        // A font collection has its face count at offset 8 and a list of directory offsets from
        // 12. The loop is bounded by the size of the data as well as by the count, and an offset
        // that does not lead to a font directory is passed over.
        uint32_t count = readU32(b, 8);
        for (uint32_t i = 0; i < count && 12 + 4 * (size_t(i) + 1) <= b.size(); ++i) {
            size_t at = readU32(b, 12 + 4 * size_t(i));
            if (isSfnt(b, at)) directories.push_back(at);
        }
    }
    std::shared_ptr<std::string> copy;
    for (size_t at : directories) {
        // The renaming is tried first on a small piece, the header and up to 64 records (1036
        // bytes), so that a font without strikes does not cost a copy of the whole file. substr()
        // needs `at` within the data, which isSfnt has already checked.
        std::string probe = b.substr(at, 12 + 16 * 64);
        if (!renameStrikes(probe, 0)) continue;
        if (!copy) copy = std::make_shared<std::string>(b);
        renameStrikes(*copy, at);
    }
    return copy ? copy : bytes;
}

// --- MatrixStack ---------------------------------------------------------------------

agg::trans_affine& MatrixStack::top() {
    // An empty stack is an error for top(), which has nothing to refer to, while pop() on an empty
    // stack does nothing. The constructor and reset() both leave one identity matrix in place.
    if (matrices_.empty()) throw Ex("Gfx.cpp", 110, "matrixStack is empty");
    return matrices_.back();
}

void MatrixStack::pop() {
    if (!matrices_.empty()) matrices_.pop_back();
}

// --- Gfx -----------------------------------------------------------------------------

Gfx::Gfx() : pixfmt_(buffer_), renBase_(pixfmt_) {
    newEngine();
    push(agg::trans_affine());
}

// Starts over with no open faces. The order matters: the cache refers to the engine and goes
// first, and the faces' bytes are released after the old engine, because FreeType reads a memory
// face from them for as long as it is open. The remembered settings must go too, or the setters
// would skip values that the new engine has not been given. The glyph-mapping memo does not depend
// on the engine and stays.
void Gfx::newEngine() {
    fontCache_.reset();
    engine_.reset(new FontEngine(maxFaces));
    fontCache_.reset(new FontCache(*engine_, 32));
    engine_->hinting(false);
    engine_->flip_y(true);
    faces_.clear();
    faceSettings_.clear();
    currentFace_.clear();
    // No real gamma equals -1, so the next setTextGamma reaches the new engine.
    textGamma_ = -1;
    glyphTransform_.reset();
}

Gfx::~Gfx() = default;

// Points at the caller's pixels without copying them, so they must stay valid while drawing goes
// on. Negative sizes count as 0. The matrices and the tile box are left as they are.
void Gfx::attach(unsigned char* pixels, int width, int height, int stride) {
    pixels_ = pixels;
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    buffer_.attach(pixels, static_cast<unsigned>(width_), static_cast<unsigned>(height_), stride);
    renBase_.reset_clipping(true);
    // Clip masks have one byte per pixel of the old buffer and would not fit the new size.
    layers_.clear();
    ras_.clip_box(0, 0, width_, height_);
}

// Returns the drawing state to one identity matrix with no clip, tile box or hit probe. The
// attached buffer, the open faces and the glyph mappings are kept.
void Gfx::reset() {
    clearMatrices();
    push(agg::trans_affine());
    layers_.clear();
    ras_.reset();
    ras_.clip_box(0, 0, width_, height_);
    renBase_.reset_clipping(true);
    probeX_ = probeY_ = -1;
    hit_ = false;
    hasTileBox_ = false;
}

// Arms the hit test for one device pixel and forgets the last answer. A negative coordinate turns
// the test off.
void Gfx::setHitProbe(int x, int y) {
    probeX_ = x;
    probeY_ = y;
    hit_ = false;
}

// Must run after a shape has been added to ras_ and before the next ras_.reset(). Once something
// is hit, hit_ stays true until setHitProbe or reset, so it answers for everything drawn since.
// The test sees the shape itself, not the clip layers or the tile box.
void Gfx::probe() {
    if (!hit_ && probeX_ >= 0 && probeY_ >= 0) hit_ = ras_.hit_test(probeX_, probeY_);
}

// Paths enter the rasteriser through here, so that wild coordinates are bounded before they are
// converted.
template <class Source>
void Gfx::addPath(Source& source) {
    SafeVertices<Source> safe(source);
    ras_.add_path(safe);
}

// Calls `draw` with a renderer limited to the current clip, or not at all when a clip rectangle or
// the tile box is empty. The two branches pass different renderer types, which is why callers hand
// in generic lambdas.
template <class Draw>
void Gfx::throughClip(Draw draw) {
    if (layers_.empty() || layers_.back()->isRect) {
        int x0 = 0, y0 = 0, x1 = width_, y1 = height_;
        if (!layers_.empty()) {
            const ClipLayer& l = *layers_.back();
            x0 = l.x0, y0 = l.y0, x1 = l.x1, y1 = l.y1;
        }
        if (hasTileBox_) {
            x0 = std::max(x0, tileBox_[0]), y0 = std::max(y0, tileBox_[1]);
            x1 = std::min(x1, tileBox_[2]), y1 = std::min(y1, tileBox_[3]);
        }
        if (x1 <= x0 || y1 <= y0) return;
        // The boxes here exclude their far edge while AGG's clip box includes it, hence the -1: a
        // clip from 10 to 20 covers pixels 10 to 19. renBase_ keeps this box, so it is set anew
        // for each rectangular draw.
        renBase_.clip_box(x0, y0, x1 - 1, y1 - 1);
        draw(renBase_);
        return;
    }
    // The mask scales each pixel's coverage. This renderer is built fresh over the pixels, so a
    // box left in renBase_ by an earlier draw has no effect.
    Mask mask(layers_.back()->maskBuffer);
    agg::pixfmt_amask_adaptor<PixFmt, Mask> masked(pixfmt_, mask);
    agg::renderer_base<agg::pixfmt_amask_adaptor<PixFmt, Mask>> ren(masked);
    if (hasTileBox_) {
        if (tileBox_[2] <= tileBox_[0] || tileBox_[3] <= tileBox_[1]) return;
        ren.clip_box(tileBox_[0], tileBox_[1], tileBox_[2] - 1, tileBox_[3] - 1);
    }
    draw(ren);
}

// Limits later drawing to the device bounds of `box` (two opposite corners) under the matrix in
// force now; a later change of matrix does not move it. Null removes the limit.
void Gfx::setTileBox(const double* box) {
    hasTileBox_ = box != nullptr;
    if (!box) return;
    // All four corners are transformed, since under a rotation two opposite ones would not give
    // the full bounds.
    double xs[4] = {box[0], box[2], box[2], box[0]}, ys[4] = {box[1], box[1], box[3], box[3]};
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < 4; ++i) {
        top().transform(&xs[i], &ys[i]);
        minX = std::min(minX, xs[i]), maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]), maxY = std::max(maxY, ys[i]);
    }
    // Edges are rounded, not widened, so that neighbouring tiles neither overlap nor leave a gap:
    // a shared edge at 10.4 ends one tile and starts the next at pixel 10.
    tileBox_[0] = std::max(0, roundedPixel(minX));
    tileBox_[1] = std::max(0, roundedPixel(minY));
    tileBox_[2] = std::min(width_, roundedPixel(maxX));
    tileBox_[3] = std::min(height_, roundedPixel(maxY));
}

void Gfx::renderSolid(const double* colour) {
    agg::rgba8 c = toRgba8(colour);
    throughClip([&](auto& ren) { agg::render_scanlines_aa_solid(ras_, scanline_, ren, c); });
}

// Curves are flattened in user space and then transformed. Fewer than three vertices enclose
// nothing, so such a path is skipped.
void Gfx::fill(agg::path_storage& path, const double* colour, bool evenOdd) {
    if (path.total_vertices() < 3 || !pixels_) return;
    agg::conv_curve<agg::path_storage> curves(path);
    agg::conv_transform<agg::conv_curve<agg::path_storage>> device(curves, top());
    ras_.reset();
    ras_.filling_rule(evenOdd ? agg::fill_even_odd : agg::fill_non_zero);
    addPath(device);
    probe();
    renderSolid(colour);
    // The even-odd rule must not linger in the shared rasteriser.
    ras_.filling_rule(agg::fill_non_zero);
}

void Gfx::stroke(agg::path_storage& path, const double* colour, const GfxStateParms& line) {
    if (path.total_vertices() < 2 || !pixels_) return;
    agg::trans_affine& m = top();
    double scale = diagonalScale(m);
    agg::conv_curve<agg::path_storage> curves(path);
    ras_.reset();
    ras_.filling_rule(agg::fill_non_zero);
    // A usable dash array: every element finite and not negative, and a
    // pattern long enough in device pixels that cutting it ends.
    double total = 0;
    bool dashUsable = !line.dash.empty();
    for (double d : line.dash) {
        if (!isFinite(d) || d < 0) dashUsable = false;
        total += d;
    }
    // An odd array is run through twice to pair dashes with gaps, so its pattern is twice as long.
    if (line.dash.size() % 2) total *= 2;
    // Below a tenth of a pixel per pattern, a long line would be cut into an enormous number of
    // dashes, and a pattern of zeros would never end. Such arrays are drawn as a solid line. The
    // negated test also catches a NaN scale.
    if (dashUsable && !(total * scale >= 0.1 && isFinite(line.dashPhase))) dashUsable = false;
    if (!dashUsable) {
        // Built in user space, so the width scales with the matrix; a line
        // thinner than one device pixel (width 0 among them) is one pixel
        // wide, as other viewers draw it, so that frames and rules do not fade.
        double w = std::fabs(line.lineWidth);
        agg::path_storage snapped;
        // The half width is passed in device pixels, because the snapping happens after the
        // matrix. The snapped path is then already in device space, so its stroke is 1 wide and
        // goes through no further transform.
        if (isFinite(w) && w * scale < 1 && snappedThinLines(path, m, w * scale / 2, &snapped)) {
            agg::conv_stroke<agg::path_storage> outline(snapped);
            outline.width(1);
            outline.line_cap(static_cast<agg::line_cap_e>(line.lineCap));
            outline.line_join(static_cast<agg::line_join_e>(line.lineJoin));
            addPath(outline);
            probe();
            renderSolid(colour);
            return;
        }
        agg::conv_stroke<agg::conv_curve<agg::path_storage>> outline(curves);
        // This width becomes one pixel once the matrix is applied. With a scale of 2, a width of
        // 0.3 covers 0.6 pixel, so it is replaced by 0.5, which covers 1.
        if (!isFinite(w) || w * scale < 1) w = scale > 0 ? 1.0 / scale : 1.0;
        outline.width(w);
        outline.miter_limit(line.miterLimit > 1 && isFinite(line.miterLimit) ? line.miterLimit : 1.0);
        outline.line_cap(static_cast<agg::line_cap_e>(line.lineCap));
        outline.line_join(static_cast<agg::line_join_e>(line.lineJoin));
        agg::conv_transform<decltype(outline)> device(outline, m);
        addPath(device);
    } else {
        // Dashes are cut in user space and stroked in device space one pixel
        // wide with the renderer's defaults.
        agg::conv_dash<agg::conv_curve<agg::path_storage>> dashes(curves);
        size_t n = line.dash.size();
        // The modulo wraps an odd array around: [3] gives the pair 3 on, 3 off, and [1 2 3] gives
        // 1-2, 3-1 and 2-3.
        for (size_t i = 0; i < (n % 2 ? 2 * n : n); i += 2)
            dashes.add_dash(line.dash[i % n], line.dash[(i + 1) % n]);
        dashes.dash_start(line.dashPhase);
        agg::conv_transform<decltype(dashes)> device(dashes, m);
        agg::conv_stroke<decltype(device)> outline(device);
        addPath(outline);
    }
    probe();
    renderSolid(colour);
}

// Pushes the narrowed clip as a new layer, or replaces the newest one when `newLayer` is false. A
// path of fewer than three vertices changes nothing and adds no layer even when one is asked for.
// Plain rectangles are kept as four numbers, and any other path as a coverage mask of the whole
// buffer.
void Gfx::clip(agg::path_storage& path, bool evenOdd, bool newLayer) {
    if (path.total_vertices() < 3) return;
    std::unique_ptr<ClipLayer> made(new ClipLayer());
    ClipLayer& layer = *made;
    agg::trans_affine& m = top();
    // The new clip is the path within the clip in force.
    struct Place {
        Gfx* self;
        std::unique_ptr<ClipLayer>& made;
        bool newLayer;
        // Runs on every return below, so each way out intersects and stores the layer. `place` is
        // declared after `made` and is therefore destroyed first, while `made` still owns the
        // layer. The first layer is pushed even without `newLayer`, as there is none to replace.
        ~Place() {
            if (!self->layers_.empty()) intersect(*made, *self->layers_.back(), self->width_, self->height_);
            if (self->layers_.empty() || newLayer)
                self->layers_.push_back(std::move(made));
            else
                self->layers_.back() = std::move(made);
        }
    } place{this, made, newLayer};

    // Four points and the close, each keeping the x or the y of the one
    // before it, and still axis-parallel on the device: a rectangle.
    bool rect = path.total_vertices() == 5;
    double xs[4], ys[4];
    if (rect) {
        for (unsigned i = 0; i < 4 && rect; ++i) {
            unsigned cmd = path.vertex(i, &xs[i], &ys[i]);
            if ((i == 0 && !agg::is_move_to(cmd)) || (i > 0 && !agg::is_line_to(cmd))) rect = false;
        }
        double cx, cy;
        if (rect && !agg::is_end_poly(path.vertex(4, &cx, &cy))) rect = false;
        for (int i = 0; i < 4 && rect; ++i) {
            int j = (i + 1) % 4;
            // In user space the corners must match exactly; on the device a small tolerance
            // absorbs the rounding of the transform. A matrix that turns the rectangle by 45
            // degrees fails the second test and leads to a mask.
            if (xs[i] != xs[j] && ys[i] != ys[j]) rect = false;
        }
        for (int i = 0; i < 4 && rect; ++i) m.transform(&xs[i], &ys[i]);
        for (int i = 0; i < 4 && rect; ++i) {
            int j = (i + 1) % 4;
            if (std::fabs(xs[i] - xs[j]) > 1e-6 && std::fabs(ys[i] - ys[j]) > 1e-6) rect = false;
            if (!isFinite(xs[i]) || !isFinite(ys[i])) rect = false;
        }
    }
    if (rect) {
        layer.isRect = true;
        layer.mask.clear();
        layer.mask.shrink_to_fit();
        double minX = *std::min_element(xs, xs + 4), maxX = *std::max_element(xs, xs + 4);
        double minY = *std::min_element(ys, ys + 4), maxY = *std::max_element(ys, ys + 4);
        // Each pixel the rectangle touches is inside in full: 10.3 to 20.2 becomes 10 to 21. The
        // 1e-6 keeps rounding noise from adding a row or column, so an edge computed as 9.9999999
        // still starts at pixel 10. A rectangle of no width at exactly 10 becomes 10 to 10 and
        // hides everything.
        layer.x0 = std::max(0, pixelBelow(minX + 1e-6));
        layer.y0 = std::max(0, pixelBelow(minY + 1e-6));
        layer.x1 = std::min(width_, pixelAbove(maxX - 1e-6));
        layer.y1 = std::min(height_, pixelAbove(maxY - 1e-6));
        return;
    }
    layer.isRect = false;
    size_t size = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    layer.mask.assign(size, 0);
    // The buffer points into the vector's storage, so it must be attached again whenever the mask
    // is replaced or resized. The layer lives on the heap, so moving its pointer into layers_ does
    // not disturb it.
    layer.maskBuffer.attach(layer.mask.data(), static_cast<unsigned>(width_), static_cast<unsigned>(height_), width_);
    if (size == 0) return;
    agg::pixfmt_gray8 gray(layer.maskBuffer);
    agg::renderer_base<agg::pixfmt_gray8> ren(gray);
    agg::conv_curve<agg::path_storage> curves(path);
    agg::conv_transform<agg::conv_curve<agg::path_storage>> device(curves, m);
    // Borrows the shared rasteriser and discards whatever shape was in it.
    ras_.reset();
    ras_.filling_rule(evenOdd ? agg::fill_even_odd : agg::fill_non_zero);
    addPath(device);
    agg::render_scanlines_aa_solid(ras_, scanline_, ren, agg::gray8(255));
    ras_.filling_rule(agg::fill_non_zero);
}

// Narrows `next` to the part within `in`, which is not changed. Two rectangles stay a rectangle,
// possibly an empty one that throughClip later refuses; any other pair ends as a mask in `next`.
void Gfx::intersect(ClipLayer& next, const ClipLayer& in, int width, int height) {
    if (next.isRect && in.isRect) {
        next.x0 = std::max(next.x0, in.x0);
        next.y0 = std::max(next.y0, in.y0);
        next.x1 = std::min(next.x1, in.x1);
        next.y1 = std::min(next.y1, in.y1);
        return;
    }
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto inside = [](const ClipLayer& r, int x, int y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; };
    if (next.isRect) {
        // A rectangle within a mask: the mask cut to the rectangle.
        ClipLayer rect = next;
        next.isRect = false;
        next.mask = in.mask;
        next.mask.resize(size, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (!inside(rect, x, y)) next.mask[size_t(y) * size_t(width) + size_t(x)] = 0;
    } else if (in.isRect) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (!inside(in, x, y)) next.mask[size_t(y) * size_t(width) + size_t(x)] = 0;
    } else {
        // Coverages multiply, with 255 standing for 1 and rounding to nearest: 128 within 128
        // gives (16384 + 127) / 255 = 64, and 255 leaves the other value as it was.
        for (size_t i = 0; i < size && i < in.mask.size(); ++i)
            next.mask[i] = static_cast<unsigned char>((next.mask[i] * in.mask[i] + 127) / 255);
    }
    next.maskBuffer.attach(next.mask.data(), static_cast<unsigned>(width), static_cast<unsigned>(height), width);
}

// Takes the number of layers to keep, not the number to remove, so a caller can return to a
// remembered depth even when some clip calls added no layer.
void Gfx::dropClipLayers(int keep) {
    if (keep < 0) keep = 0;
    while (static_cast<int>(layers_.size()) > keep) layers_.pop_back();
}

// Draws the image over the unit square of the current matrix: the square is the shape that is
// rasterised, and each covered pixel looks up its colour through the inverse matrix. `Convert`
// then adjusts the colours and chooses, at compile time, between nearest and smoothed sampling.
template <class Convert>
void Gfx::placeImage(const Image& image, Convert& convert) {
    if (!image.hasPixels() || !pixels_ || image.pixelWidth <= 0 || image.pixelHeight <= 0) return;
    agg::trans_affine& m = top();
    // The unit square through the whole matrix: turned, skewed and mirrored
    // images stand as the matrix puts them.
    double cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        m.transform(&cx[i], &cy[i]);
        if (!isFinite(cx[i]) || !isFinite(cy[i])) return;
    }
    // A matrix that flattens the square to a line or a point cannot be inverted, and the image
    // would cover no area anyway.
    if (std::fabs(m.determinant()) < 1e-12) return;
    // AGG applies the left factor first: image pixels go to the unit square, then to the device.
    // In an image of 200 by 100, pixel (100, 50) goes to (0.5, 0.5) and on through m.
    agg::trans_affine place =
        agg::trans_affine_scaling(1.0 / image.pixelWidth, 1.0 / image.pixelHeight) * m;
    agg::trans_affine inverse = place;
    inverse.invert();

    ras_.reset();
    ras_.filling_rule(agg::fill_non_zero);
    ras_.move_to_d(cx[0], cy[0]);
    for (int i = 1; i < 4; ++i) ras_.line_to_d(cx[i], cy[i]);
    ras_.close_polygon();
    probe();

    // The first row of the pixels is the image's top: with the rows read
    // backwards, row 0 of the source is the image's bottom, which the unit
    // square's y = 0 maps to.
    agg::rendering_buffer rows(image.pixels, static_cast<unsigned>(image.pixelWidth),
                               static_cast<unsigned>(image.pixelHeight), image.rowStep);
    agg::pixfmt_rgb24 source(rows);
    // Reads outside the image repeat its border pixels, so smoothing at the edges mixes in no
    // foreign colour.
    typedef agg::image_accessor_clone<agg::pixfmt_rgb24> Accessor;
    Accessor accessor(source);
    typedef agg::span_interpolator_linear<> Interpolator;
    Interpolator interpolator(inverse);
    agg::span_allocator<agg::rgba8> allocator;
    if constexpr (Convert::nearest) {
        // A stencil's pixels keep their edges, as other viewers draw them.
        agg::span_image_filter_rgb_nn<Accessor, Interpolator> spans(accessor, interpolator);
        agg::span_converter<decltype(spans), Convert> converted(spans, convert);
        throughClip([&](auto& ren) { agg::render_scanlines_aa(ras_, scanline_, ren, allocator, converted); });
        return;
    }
    agg::span_image_filter_rgb_bilinear<Accessor, Interpolator> spans(accessor, interpolator);
    agg::span_converter<decltype(spans), Convert> converted(spans, convert);
    throughClip([&](auto& ren) { agg::render_scanlines_aa(ras_, scanline_, ren, allocator, converted); });
}

namespace {

// The picture's own colours.
struct AsItIs {
    // The image is smoothed between its pixels, and the empty generate() leaves the sampled
    // colours as they are.
    static constexpr bool nearest = false;
    void prepare() {}
    void generate(agg::rgba8*, int, int, unsigned) {}
};

// A stencil mask's coverage (its red) as the alpha of the colour.
struct MaskColour {
    static constexpr bool nearest = true;
    agg::rgba8 colour;
    void prepare() {}
    void generate(agg::rgba8* span, int, int, unsigned length) {
        for (unsigned i = 0; i < length; ++i) {
            // The product of coverage and the colour's own alpha, rounded: a red of 255 with an
            // alpha of 128 gives 128, and a red of 0 leaves the pixel untouched.
            unsigned a = (span[i].r * unsigned(colour.a) + 127) / 255;
            span[i] = colour;
            span[i].a = static_cast<agg::int8u>(a);
        }
    }
};

}  // namespace

void Gfx::drawImage(const Image& image) {
    AsItIs plain;
    placeImage(image, plain);
}

void Gfx::drawImageMask(const Image& image, const double* colour) {
    MaskColour mask{toRgba8(colour)};
    placeImage(image, mask);
}

namespace {

// The shading's colour at each pixel's centre.
struct ShadingSpans {
    const Shading& shading;
    agg::trans_affine toShading;  // device pixels to the shading's space
    agg::int8u alpha;
    bool background;
    agg::rgba8 fallback;
    void prepare() {}
    void generate(agg::rgba8* span, int x, int y, unsigned length) {
        double px = x + 0.5, py = y + 0.5;
        // Sampling at the centre takes the half pixel added above through the same inverse matrix.
        // One device pixel to the right then adds the matrix's x column, (sx, shy), which saves a
        // full transform for each pixel.
        toShading.transform(&px, &py);
        // Along a row the point moves by a constant step.
        double sx = toShading.sx, sy = toShading.shy;
        unsigned char rgb[3];
        for (unsigned i = 0; i < length; ++i, px += sx, py += sy) {
            if (shading.colourAt(px, py, rgb)) {
                span[i] = agg::rgba8(rgb[0], rgb[1], rgb[2], alpha);
            } else if (background) {
                span[i] = fallback;
            } else {
                // Zero alpha leaves what was already painted there.
                span[i] = agg::rgba8(0, 0, 0, 0);
            }
        }
    }
};

// A mesh's colours from the block of device pixels it was painted into.
struct MeshSpans {
    const std::vector<unsigned char>& rgba;
    int x0, y0, width, height;
    agg::int8u alpha;
    bool background;
    agg::rgba8 fallback;
    void prepare() {}
    void generate(agg::rgba8* span, int x, int y, unsigned length) {
        // y is the same for the whole span, so the row is tested once. Pixels outside the block
        // take the background or stay transparent, just as unpainted ones do.
        bool row = y >= y0 && y < y0 + height;
        for (unsigned i = 0; i < length; ++i) {
            int px = x + int(i);
            const unsigned char* p =
                row && px >= x0 && px < x0 + width
                    ? &rgba[(size_t(y - y0) * size_t(width) + size_t(px - x0)) * 4]
                    : nullptr;
            // The block starts out zeroed, so a fourth byte of 0 marks a pixel that the mesh did
            // not paint. Otherwise that byte is only a flag, and the alpha comes from the caller.
            if (p && p[3]) {
                span[i] = agg::rgba8(p[0], p[1], p[2], alpha);
            } else if (background) {
                span[i] = fallback;
            } else {
                span[i] = agg::rgba8(0, 0, 0, 0);
            }
        }
    }
};

}  // namespace

// Paints the shading through `area`, or over the whole buffer when it is null. `area` goes through
// the current matrix, while `place` separately takes the shading's own space to the device. The
// background is painted only when both the caller and the shading have it.
void Gfx::fillShading(agg::path_storage* area, const Shading& shading, const agg::trans_affine& place, double alpha,
                      bool background) {
    if (!pixels_ || std::fabs(place.determinant()) < 1e-12) return;
    agg::trans_affine inverse = place;
    inverse.invert();
    ras_.reset();
    ras_.filling_rule(agg::fill_non_zero);
    if (area) {
        if (area->total_vertices() < 3) return;
        agg::conv_curve<agg::path_storage> curves(*area);
        agg::conv_transform<agg::conv_curve<agg::path_storage>> device(curves, top());
        addPath(device);
    } else {
        ras_.move_to_d(0, 0);
        ras_.line_to_d(width_, 0);
        ras_.line_to_d(width_, height_);
        ras_.line_to_d(0, height_);
        ras_.close_polygon();
    }
    probe();
    double a[4] = {shading.background[0], shading.background[1], shading.background[2], alpha};
    if (shading.isMesh()) {
        // The mesh is painted into a block of pixels covering it within the
        // clip's bounds, then through the area and clip like any colour.
        double m[6] = {place.sx, place.shy, place.shx, place.sy, place.tx, place.ty};
        double bounds[4];
        bool painted = shading.meshBounds(m, bounds);
        bool withBackground = background && shading.hasBackground;
        // With nothing of the mesh to paint, only a background still justifies going on.
        if (!painted && !withBackground) return;
        int x0 = 0, y0 = 0, x1 = width_, y1 = height_;
        // A mask layer has no useful rectangle, so the block then starts from the whole buffer and
        // the mask cuts the result later.
        if (!layers_.empty() && layers_.back()->isRect) {
            const ClipLayer& l = *layers_.back();
            x0 = l.x0, y0 = l.y0, x1 = l.x1, y1 = l.y1;
        }
        if (hasTileBox_) {
            x0 = std::max(x0, tileBox_[0]), y0 = std::max(y0, tileBox_[1]);
            x1 = std::min(x1, tileBox_[2]), y1 = std::min(y1, tileBox_[3]);
        }
        if (painted) {
            auto within = [](double v, int lo, int hi) {
                // Clamped while still a double, so that a huge bound does not overflow the int.
                return static_cast<int>(std::min(std::max(v, double(lo)), double(hi)));
            };
            // x1 is clamped against the x0 just computed, so the block's width cannot become
            // negative.
            x0 = within(std::floor(bounds[0]), x0, x1), x1 = within(std::ceil(bounds[2]) + 1, x0, x1);
            y0 = within(std::floor(bounds[1]), y0, y1), y1 = within(std::ceil(bounds[3]) + 1, y0, y1);
        } else {
            x1 = x0, y1 = y0;
        }
        int w = std::max(0, x1 - x0), h = std::max(0, y1 - y0);
        if (w == 0 || h == 0) {
            if (!withBackground) return;
            // An empty block makes every lookup in MeshSpans miss, which fills the area with the
            // background alone.
            w = h = 0;
        }
        std::vector<unsigned char> rgba(size_t(w) * size_t(h) * 4, 0);
        shading.paintMesh(m, x0, y0, w, h, rgba.data());
        MeshSpans spans{rgba, x0, y0, w, h, toRgba8(a).a, withBackground, toRgba8(a)};
        agg::span_allocator<agg::rgba8> allocator;
        throughClip([&](auto& ren) { agg::render_scanlines_aa(ras_, scanline_, ren, allocator, spans); });
        return;
    }
    ShadingSpans spans{shading, inverse, toRgba8(a).a, background && shading.hasBackground, toRgba8(a)};
    agg::span_allocator<agg::rgba8> allocator;
    throughClip([&](auto& ren) { agg::render_scanlines_aa(ras_, scanline_, ren, allocator, spans); });
}

// --- glyphs --------------------------------------------------------------------------

bool Gfx::faceOpen(const std::string& key) const {
    for (const auto& f : faces_)
        if (f.first == key) return true;
    return false;
}

// Selects the face for the text calls that follow and opens it when needed. `bytes` may be null
// for a face that is already open, because the engine then finds it by key. When the engine
// refuses the font, no face is current.
bool Gfx::loadFace(const std::string& key, std::shared_ptr<const std::string> bytes, agg::glyph_rendering rendering) {
    bool open = faceOpen(key);
    if (!open && (!bytes || bytes->empty())) return false;
    // The stripped bytes are the ones kept in faces_, since the engine reads from them directly.
    // The limit is checked before loading, and newEngine drops all the faces at once.
    if (!open) bytes = withoutBitmapStrikes(std::move(bytes));
    // A face's bytes stay while it is open, and go only with it.
    if (!open && static_cast<int>(faces_.size()) >= maxFaces) newEngine();
    const char* data = open ? nullptr : bytes->data();
    long size = open ? 0 : static_cast<long>(bytes->size());
    bool ok = engine_->load_font(key.c_str(), 0, rendering, data, size);
    if (!open && ok) faces_.emplace_back(key, std::move(bytes));
    currentFace_ = ok ? key : std::string();
    return ok;
}

// Remembers the map for each face and skips the engine only when both the record and the engine
// agree. A failed selection is recorded as none, so the record does not claim a map that was not
// set.
bool Gfx::setCharMap(FT_Encoding map) {
    if (currentFace_.empty()) return engine_->char_map(map);
    FaceSettings& face = faceSettings_[currentFace_];
    if (face.map == map && engine_->char_map() == map) return true;
    bool ok = engine_->char_map(map);
    face.map = ok ? map : FT_ENCODING_NONE;
    return ok;
}

// The engine has one size for all its faces, while FreeType keeps a size on each face. Switching
// faces can leave the two different, so the early return needs the face's record as well as the
// engine's values.
void Gfx::setTextSize(double size) {
    FaceSettings* face = currentFace_.empty() ? nullptr : &faceSettings_[currentFace_];
    bool engineHolds = engine_->height() == size && engine_->width() == size;
    if (face && face->size == size && engineHolds) return;
    // One setter applies both values to the face where the other is right.
    if (engine_->height() == size) {
        engine_->width(size);
    } else {
        if (engine_->width() != size) engine_->width(size);
        engine_->height(size);
    }
    if (face) face->size = size;
}

// The shared pointer keeps the bytes alive for the caller even if newEngine closes the face
// meanwhile. Null when the face is not open.
std::shared_ptr<const std::string> Gfx::faceBytes(const std::string& key) const {
    for (const auto& f : faces_)
        if (f.first == key) return f.second;
    return nullptr;
}

// The pointer leads into the memo and is void once keepGlyphMapping clears it, so it should not be
// held across that call.
const Gfx::GlyphMapping* Gfx::glyphMapping(const std::string& key) const {
    auto it = glyphMappings_.find(key);
    return it == glyphMappings_.end() ? nullptr : &it->second;
}

void Gfx::keepGlyphMapping(const std::string& key, const GlyphMapping& mapping) {
    // Bounded: a document of many distinct encodings starts the memo over.
    if (glyphMappings_.size() >= 1024) glyphMappings_.clear();
    glyphMappings_[key] = mapping;
}

// The path serves as the face's key, so a file whose face is still open is not read again. A file
// that cannot be read returns false before the engine is touched, and the face in use stays
// selected.
bool Gfx::loadFaceFile(const std::string& path, agg::glyph_rendering rendering) {
    if (faceOpen(path)) return loadFace(path, nullptr, rendering);
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
    if (!fontPlatform().readFile(path, bytes.get())) return false;
    return loadFace(path, std::move(bytes), rendering);
}

void Gfx::setTextGamma(double gamma) {
    if (gamma == textGamma_) return;
    textGamma_ = gamma;
    engine_->gamma(agg::gamma_power(gamma));
}

// Differences below 1e-9 count as the same matrix, which spares the engine a change for mere
// rounding noise.
void Gfx::setGlyphTransform(const agg::trans_affine& m) {
    if (m.is_equal(glyphTransform_, 1e-9)) return;
    glyphTransform_ = m;
    engine_->transform(m);
}

// Draws one string at the text origin and moves t.textOriginX and t.textOriginY past it, so
// successive strings continue from each other. The pen runs in device pixels, and its total
// movement is converted back to user space at the end.
void Gfx::drawText(const char* bytes, int length, const double* colour, GfxStateParms& t) {
    agg::trans_affine& m = top();
    double sx = std::sqrt(t.tm[0] * t.tm[0] + t.tm[1] * t.tm[1]);
    double sy = std::sqrt(t.tm[2] * t.tm[2] + t.tm[3] * t.tm[3]);
    // The pending TJ adjustment moves the origin first.
    t.textOriginX -= t.pendingAdjust * sx * t.fontSize;
    // Cleared at once so that the next string does not apply it again.
    t.pendingAdjust = 0;
    double x = t.textOriginX, y = t.textOriginY;
    if (t.rise != 0) y += t.rise * sy;
    m.transform(&x, &y);
    if (!(std::fabs(x) < 1e7 && std::fabs(y) < 1e7) || !pixels_) return;
    double cx = std::sqrt(m.sx * m.sx + m.shy * m.shy);
    double wordSpacing = t.wordSpacing * sx * cx;
    double charSpacing = t.charSpacing * sx * cx;
    double startX = x, startY = y;
    agg::rgba8 c = toRgba8(colour);
    // Glyphs advance by the font's width of their code along the text's
    // direction on the device, at the unrounded size (the face's own advance
    // where the width is 0 or the font has none); a byte without a glyph only
    // advances.
    agg::trans_affine text = agg::trans_affine(t.tm[0], t.tm[1], t.tm[2], t.tm[3], 0, 0) * m;
    double along = std::sqrt(text.sx * text.sx + text.shy * text.shy);
    double dirX = along > 0 ? text.sx / along : 1, dirY = along > 0 ? text.shy / along : 0;
    // Widths are in thousandths of the font size: at size 12 with a scale of 1.5, a unit is 0.018
    // pixel, so a glyph of width 500 advances by 9 pixels.
    double pixelsPerUnit = std::fabs(t.fontSize) * along / 1000;

    // Forgets the previous string's last glyph, so that no kerning is applied across strings.
    fontCache_->reset_last_glyph();
    auto draw = [&](auto& ren) {
        agg::renderer_scanline_aa_solid<std::remove_reference_t<decltype(ren)>> solid(ren);
        solid.color(c);
        for (int i = 0; i < length; ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0) continue;
            // The map turns the byte into a character code for the engine; without one, the byte
            // is the code. Code 0 means no glyph, and such a byte still advances by its width.
            unsigned code = t.glyphMap ? t.glyphMap[b] : b;
            const agg::glyph_cache* glyph = code ? fontCache_->glyph(code) : nullptr;
            bool found = glyph && glyph->glyph_index != 0;
            double width = t.glyphWidths && b < t.glyphWidthCount ? t.glyphWidths[b] * pixelsPerUnit : 0;
            // Kerning goes with the face's own advances. Where the font gives a width, that width
            // is final, and the last glyph is forgotten below so that no pair forms across it.
            if (found && width == 0) fontCache_->add_kerning(&x, &y);
            // A glyph without ink (a blank) has empty bounds and is only advanced over.
            bool ink = found && glyph->bounds.x1 <= glyph->bounds.x2 && glyph->bounds.y1 <= glyph->bounds.y2;
            if (ink && std::fabs(x) < 1e7 && std::fabs(y) < 1e7) {
                fontCache_->init_embedded_adaptors(glyph, x, y);
                if (glyph->data_type == agg::glyph_data_gray8)
                    agg::render_scanlines(fontCache_->gray8_adaptor(), fontCache_->gray8_scanline(), solid);
            }
            if (width != 0 || !found) {
                x += width * dirX;
                y += width * dirY;
                fontCache_->reset_last_glyph();
            } else {
                x += glyph->advance_x;
                y += glyph->advance_y;
            }
            // Word spacing after a blank only: a string's end is no word's end
            // (Ghostscript spreads a line's words by Tw across TJ's strings).
            if (b == 32) x += wordSpacing;
            x += charSpacing;
        }
    };
    throughClip(draw);
    // The advance back in user space.
    double dx = x - startX, dy = y - startY;
    // A displacement must not pick up the matrix's translation, so only the linear part is
    // inverted. When that part cannot be inverted, the origin stays put.
    agg::trans_affine linear(m.sx, m.shy, m.shx, m.sy, 0, 0);
    if (std::fabs(linear.determinant()) > 1e-12) {
        linear.invert();
        linear.transform(&dx, &dy);
        t.textOriginX += dx;
        t.textOriginY += dy;
    }
}

// --- the view's own marks ----------------------------------------------------------------

void Gfx::strokeRect(double x0, double y0, double x1, double y1, const double* colour, double width) {
    agg::path_storage frame;
    frame.move_to(x0, y0);
    frame.line_to(x1, y0);
    frame.line_to(x1, y1);
    frame.line_to(x0, y1);
    frame.close_polygon();
    GfxStateParms line;
    double scale = diagonalScale(top());
    line.lineWidth = scale > 0 ? width / scale : width;
    line.miterLimit = 4.0;
    stroke(frame, colour, line);
}

// Uses AGG's built-in line font, so no face has to be loaded. The letters are centre lines,
// stroked a tenth of the height wide and transformed with the matrix. The label obeys the clip but
// does not take part in the hit test.
void Gfx::drawLabel(const char* text, double x, double y, double height) {
    if (!pixels_ || !text) return;
    agg::gsv_text label;
    label.size(height);
    label.start_point(x, y);
    label.text(text);
    agg::conv_stroke<agg::gsv_text> outline(label);
    outline.width(height / 10);
    agg::conv_transform<agg::conv_stroke<agg::gsv_text>> device(outline, top());
    ras_.reset();
    ras_.filling_rule(agg::fill_non_zero);
    addPath(device);
    renderSolid(black);
}

// Raises the rasteriser's edge coverage to this power: with 2, a half-covered pixel gets a
// quarter. It stays in force across ras_.reset() and also shapes the clip masks drawn through
// ras_. Glyphs have their own gamma in setTextGamma.
void Gfx::setGamma(double gamma) {
    ras_.gamma(agg::gamma_power(gamma));
}

}  // namespace qm::render
