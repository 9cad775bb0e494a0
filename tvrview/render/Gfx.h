// The drawing device of the page views: paints fills, strokes, clips, images
// and glyphs into the view's 24-bit pixel buffer through the anti-aliasing
// rasteriser, with FreeType glyphs from the rasteriser's font engine and its
// glyph cache. The top of its matrix stack maps user space to device pixels.
//
// Pixels are in the order of a Windows DIB: blue, green, red; the caller
// gives the rows and their step (negative for a bottom-up bitmap).
#pragma once

#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgb.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_renderer_base.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm::render {

struct GfxStateParms;
class Image;
class Shading;

// The font bytes with every sfnt bitmap-strike table hidden (the same bytes
// when there is none): glyphs are always drawn from their outlines.
std::shared_ptr<const std::string> withoutBitmapStrikes(std::shared_ptr<const std::string> bytes);

// The stack of device matrices: the view's device transform and every cm,
// saved by q and restored by Q.
class MatrixStack {
public:
    // Throws Ex "matrixStack is empty" when nothing was pushed.
    agg::trans_affine& top();
    void push(const agg::trans_affine& m) { matrices_.push_back(m); }
    void pop();
    int depth() const { return static_cast<int>(matrices_.size()); }
    void clearMatrices() { matrices_.clear(); }

private:
    std::vector<agg::trans_affine> matrices_;
};

class Gfx : public MatrixStack {
public:
    typedef agg::font_engine_freetype_int32 FontEngine;
    typedef agg::font_cache_manager<FontEngine> FontCache;

    // The glyph engine keeps at most this many faces open.
    static constexpr int maxFaces = 32;

    Gfx();
    Gfx(const Gfx&) = delete;
    Gfx& operator=(const Gfx&) = delete;
    virtual ~Gfx();

    // The pixel rows to draw into (not owned): `stride` bytes from one row
    // to the next.
    void attach(unsigned char* pixels, int width, int height, int stride);
    int width() const { return width_; }
    int height() const { return height_; }

    // Before each page: one identity matrix, no clip layers, the rasteriser
    // reset to the whole buffer, the hit probe cleared.
    void reset();

    // The path through the matrix top; colours are red, green, blue, alpha in
    // 0..1. Filling needs three vertices, stroking two.
    void fill(agg::path_storage& path, const double* colour, bool evenOdd);
    void stroke(agg::path_storage& path, const double* colour, const GfxStateParms& line);
    // The path within the clip in force: with `newLayer` (or when there is
    // none yet) a new clip layer, else the last one is replaced. The last
    // layer is the clip.
    void clip(agg::path_storage& path, bool evenOdd, bool newLayer);
    int clipLayerCount() const { return static_cast<int>(layers_.size()); }
    // Deletes the layers from `keep` on.
    void dropClipLayers(int keep);

    // The unit square through the matrix top (turned and skewed as it
    // says), the image's first row at its top, bilinear.
    void drawImage(const Image& image);
    // A stencil mask the same way: the colour where its pixels say so.
    void drawImageMask(const Image& image, const double* colour);

    // A smooth shading whose space `place` maps to device pixels, painted
    // within `area` (through the matrix top; null for all of the clip) with
    // the alpha; with `background`, also where the shading itself paints
    // nothing.
    void fillShading(agg::path_storage* area, const Shading& shading, const agg::trans_affine& place, double alpha,
                     bool background);

    // Glyphs of the font selected into the engine, from the text state's
    // origin and with its spacing and pending TJ adjustment, in `colour`;
    // moves the origin by the advance. With a glyph map, a byte whose entry
    // is 0 has no glyph in the face and advances by its width.
    void drawText(const char* bytes, int length, const double* colour, GfxStateParms& text);

    // A frame in user space, `width` device pixels wide, no dash.
    void strokeRect(double x0, double y0, double x1, double y1, const double* colour, double width);
    // Text in the rasteriser's stroked vector font at (x, y) in user space,
    // `height` user units tall, opaque black.
    void drawLabel(const char* text, double x, double y, double height);
    // Gamma of the shape rasteriser: entry i = (i/255)^gamma x 255.
    void setGamma(double gamma);

    // Loads a face into the glyph engine under `key` (its program's
    // identity: a file path or a digest of the embedded bytes) from the
    // bytes, which the device keeps while the face is open; a face already
    // open under the key is made current without them. False when FreeType
    // refuses the bytes.
    bool loadFace(const std::string& key, std::shared_ptr<const std::string> bytes, agg::glyph_rendering rendering);
    // Makes the face of a font file current, reading the file (through the
    // font platform) only when no face is open under its path.
    bool loadFaceFile(const std::string& path, agg::glyph_rendering rendering);
    bool faceOpen(const std::string& key) const;
    // The bytes the open face under `key` reads (its bitmap strikes hidden),
    // or null.
    std::shared_ptr<const std::string> faceBytes(const std::string& key) const;
    // Byte-to-glyph-code maps already worked out for a face and a font's
    // encoding, under a key naming both: documents often hold one font in
    // many dictionaries (a file appended to itself, a font per page), and
    // working a map out walks the face's whole character maps.
    struct GlyphMapping {
        std::array<unsigned short, 256> codes{};
        FT_Encoding map = FT_ENCODING_NONE;
    };
    const GlyphMapping* glyphMapping(const std::string& key) const;
    void keepGlyphMapping(const std::string& key, const GlyphMapping& mapping);
    FontEngine& fontEngine() { return *engine_; }
    // The current face's character map and pixel size. Each of the engine's
    // setters works its whole glyph-cache signature out again, so a value
    // the face already holds (each face keeps its own) is not set again.
    bool setCharMap(FT_Encoding map);
    void setTextSize(double size);
    // The glyph engine's gamma for text of this pixel size.
    void setTextGamma(double gamma);
    // The rotation the glyphs are drawn with.
    void setGlyphTransform(const agg::trans_affine& m);

    // A box in user space (x0 y0 x1 y1 through the matrix top, as its
    // device bounds) that everything drawn stays within as well as the
    // clip, or none: the cell of one pattern tile.
    void setTileBox(const double* box);

    // Whether a fill, stroke or image since the last reset covered the
    // probe point; the point is (-1, -1) when there is none.
    void setHitProbe(int x, int y);
    bool hit() const { return hit_; }

private:
    typedef agg::pixfmt_bgr24 PixFmt;
    typedef agg::renderer_base<PixFmt> RenBase;
    typedef agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> Rasteriser;

    struct ClipLayer {
        bool isRect = true;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // device pixels, x1 and y1 excluded
        std::vector<unsigned char> mask;    // width x height coverage
        agg::rendering_buffer maskBuffer;
    };

    // `next` cut to `in`.
    static void intersect(ClipLayer& next, const ClipLayer& in, int width, int height);
    // Calls draw(renderer) with a renderer confined to the last clip layer.
    template <class Draw>
    void throughClip(Draw draw);
    // The image through the matrix top, its spans passed through `convert`.
    template <class Convert>
    void placeImage(const Image& image, Convert& convert);
    // Renders the rasteriser's scanlines in the colour through the last clip.
    void renderSolid(const double* colour);
    void probe();
    template <class Source>
    void addPath(Source& source);

    unsigned char* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    agg::rendering_buffer buffer_;
    PixFmt pixfmt_;
    RenBase renBase_;
    Rasteriser ras_;
    agg::scanline_u8 scanline_;
    agg::scanline_p8 scanlineP_;
    std::vector<std::unique_ptr<ClipLayer>> layers_;

    // Made anew, without faces, when a face more than maxFaces is asked for
    // (the engine's own closing of its oldest face copies overlapping memory).
    void newEngine();
    std::unique_ptr<FontEngine> engine_;
    std::unique_ptr<FontCache> fontCache_;
    // The faces the engine holds, with the bytes each reads.
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> faces_;
    std::unordered_map<std::string, GlyphMapping> glyphMappings_;
    // What each open face was last given, and the current face's key ("":
    // none known).
    struct FaceSettings {
        FT_Encoding map = FT_ENCODING_NONE;
        double size = 0;
    };
    std::unordered_map<std::string, FaceSettings> faceSettings_;
    std::string currentFace_;
    double textGamma_ = -1;
    agg::trans_affine glyphTransform_;

    bool hasTileBox_ = false;
    int tileBox_[4] = {};
    int probeX_ = -1, probeY_ = -1;
    bool hit_ = false;
};

}  // namespace qm::render
