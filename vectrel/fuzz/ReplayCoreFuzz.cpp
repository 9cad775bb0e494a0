// libFuzzer over the portable half of the record replay: the input, after a
// header made here, is walked record by record through the engine's own walk
// and PDF handler table (core/RecordReplay.h), which checks every record and
// drives the state, the mapping, the clip states, the emitter and the writer.
// A small model of the reference context stands in for GDI: it keeps the
// mapping, clip, position, saved levels and path the records set. The file
// must come out whole.
#include "core/EmfRecords.h"
#include "core/GfxPdf.h"
#include "core/PdfWriter.h"
#include "core/RecordReplay.h"
#include "core/testing/FontFiles.h"
#include "core/testing/PdfTools.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <map>
#include <vector>

using namespace qm::vectrel;

namespace {

// A font of the record's LOGFONTW, its metrics worked out from the height
// as GDI's would be.
class RecordFont : public GfxFont {
public:
    // Only the height and the face are set; no record stands behind such a font.
    RecordFont(const char* face, long height) {
        font_.height = height;
        std::strcpy(font_.face, face);
    }
    // The LOGFONTW starts at byte 12 of the record, after the type, the size and the object index.
    // The face name itself is not used: its first byte picks one of four, so 'A' (65, remainder 1)
    // gives Times New Roman and the input reaches known and unknown faces easily.
    explicit RecordFont(const unsigned char* r) {
        font_.height = emrI32(r, 12);
        font_.width = emrI32(r, 16);
        font_.escapement = emrI32(r, 20);
        font_.orientation = emrI32(r, 24);
        font_.weight = emrI32(r, 28);
        font_.italic = r[32];
        font_.underline = r[33];
        font_.pitchAndFamily = r[39];
        static const char* const kFaces[] = {"Arial", "Times New Roman", "Courier New", "NoSuchFace"};
        std::strcpy(font_.face, kFaces[r[40] % 4]);
    }
    RecordFont(const RecordFont&) = default;
    std::unique_ptr<GfxFont> copy() const override { return std::unique_ptr<GfxFont>(new RecordFont(*this)); }
    // No two fonts ever count as the same, not even a font and its copy, so a caller that compares
    // them always takes the path for a changed font.
    bool sameFont(const GfxFont&) const override { return false; }
    const PdfLogFont& logFont() const override { return font_; }
    bool metrics(FontMetrics* m) override {
        // The height is widened before the sign is turned, since the lowest 32-bit value has no
        // positive counterpart. The remainder keeps the products below small: -2147483648 becomes
        // 83648, and -100 gives an ascent of 80, a descent of 20 and an internal leading of 10.
        long h = font_.height < 0 ? -static_cast<long long>(font_.height) % 100000 : font_.height % 100000;
        m->height = h;
        m->ascent = h * 4 / 5;
        m->descent = h - m->ascent;
        m->internalLeading = h / 10;
        return true;
    }
    // Seven units for each character, whatever the text and the height: ten characters are 70
    // wide.
    bool textWidth(const uint16_t*, size_t n, long* width) override {
        *width = static_cast<long>(n) * 7;
        return true;
    }

private:
    PdfLogFont font_;
};

// The page as GDI would draw it: grey everywhere.
class GreyRaster : public PageRaster {
public:
    std::vector<unsigned char> part(long left, long top, long right, long bottom) override {
        long w = right - left, h = bottom - top;
        // An empty result is the answer for empty, inverted or large parts; the limit of 512 keeps
        // one record from asking for a huge bitmap.
        if (w <= 0 || h <= 0 || w > 512 || h > 512) return {};
        // Rows are padded to four bytes, so a width of 5 takes 16 bytes, not 15. The grey fill
        // covers the header too, which is why its 40 bytes are zeroed next.
        std::vector<unsigned char> dib(40 + static_cast<size_t>((w * 3 + 3) & ~3) * h, 0x80);
        std::memset(dib.data(), 0, 40);
        dib[0] = 40;
        // The header's fields have four bytes while a long may have eight; copying the first four
        // gives the value on a little-endian machine.
        std::memcpy(&dib[4], &w, 4);
        std::memcpy(&dib[8], &h, 4);
        dib[12] = 1;
        dib[14] = 24;
        return dib;
    }
};

// Debian's files for the faces the fonts name, each read once.
class CachedFonts : public PdfFontSource {
public:
    std::vector<unsigned char> fontFile(const PdfLogFont& font) override {
        std::string path = fontFilePath(font.face, font.weight > 600, font.italic != 0);
        auto it = files_.find(path);
        // A face without a file is stored as an empty entry under the empty path, so it is not
        // looked up again either.
        if (it == files_.end()) it = files_.emplace(path, path.empty() ? std::vector<unsigned char>() : fontFileBytes(path)).first;
        return it->second;
    }

private:
    std::map<std::string, std::vector<unsigned char>> files_;
};

// The rectangle is taken as device units just as the record has it, without the mapping. One with
// no area becomes kEmpty, not a rectangle of zero size.
ClipReadback clipOf(const unsigned char* r) {
    ClipReadback c;
    DeviceRect d = {emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20)};
    if (d.left >= d.right || d.top >= d.bottom) {
        c.kind = ClipReadback::kEmpty;
    } else {
        c.kind = ClipReadback::kRects;
        c.rects.push_back(d);
    }
    return c;
}

// The reference context as the records alone make it.
class RecordModel : public RecordReference {
public:
    explicit RecordModel(GfxPdf& g) : g_(g) {}

    void play(const unsigned char* r) override {
        uint32_t type = emrType(r);
        std::vector<EmfPoint> points = recordPoints(r);
        switch (type) {
        case kEmrSetWindowExtEx:
        case kEmrSetViewportExtEx:
            // One zero is enough to drop the whole record: 100 by 0 leaves both earlier extents in
            // place.
            if (emrI32(r, 8) == 0 || emrI32(r, 12) == 0) break;  // GDI refuses empty extents
            (type == kEmrSetWindowExtEx ? mapping_.windowExtX : mapping_.viewportExtX) = emrI32(r, 8);
            (type == kEmrSetWindowExtEx ? mapping_.windowExtY : mapping_.viewportExtY) = emrI32(r, 12);
            break;
        case kEmrSetWindowOrgEx:
            mapping_.windowOrgX = emrI32(r, 8);
            mapping_.windowOrgY = emrI32(r, 12);
            break;
        case kEmrSetViewportOrgEx:
            mapping_.viewportOrgX = emrI32(r, 8);
            mapping_.viewportOrgY = emrI32(r, 12);
            break;
        case kEmrMoveToEx:
        case kEmrLineTo:
            // Within an open path a move adds no point of its own; a line adds its end point.
            position_ = {emrI32(r, 8), emrI32(r, 12)};
            if (inPath_ && type == kEmrLineTo) addToPath({position_});
            break;
        case kEmrIntersectClipRect:
        case kEmrExcludeClipRect:
            // Both records replace the clip with their own rectangle; it is not combined with the
            // one before.
            clip_ = clipOf(r);
            break;
        case kEmrExtSelectClipRgn:
            // The region and the mode of the record are not looked at: the clip returns to its
            // initial state.
            clip_ = ClipReadback();
            break;
        case kEmrSaveDC:
            saved_.push_back({mapping_, clip_});
            // The handlers read the depth from the shared state, so it follows each save. The
            // first save gives level 1, kept at index 0.
            g_.state.savedLevel = static_cast<int>(saved_.size());
            break;
        case kEmrBeginPath:
            inPath_ = true;
            pathPoints_.clear();
            pathTypes_.clear();
            break;
        case kEmrEndPath:
            // The points stay after the path ends, for path() to hand out until a record below
            // uses them up.
            inPath_ = false;
            break;
        case kEmrAbortPath:
        case kEmrFillPath:
        case kEmrStrokeAndFillPath:
        case kEmrStrokePath:
        case kEmrSelectClipPath:
            // These records empty the path, so its points have to be fetched through path() before
            // one of them is played.
            inPath_ = false;
            pathPoints_.clear();
            pathTypes_.clear();
            break;
        default:
            // Any other record with points joins the open path, curves included: their control
            // points become plain corners. The current position moves only for the four types that
            // draw from it.
            if (inPath_ && !points.empty()) addToPath(points);
            if (!points.empty() && (type == kEmrPolyLineTo || type == kEmrPolylineTo16 || type == kEmrPolyBezierTo ||
                                    type == kEmrPolyBezierTo16))
                position_ = points.back();
            break;
        }
    }
    EmfPoint position() override { return position_; }
    Mapping mapping() override { return mapping_; }
    ClipReadback clip() override { return clip_; }
    void path(std::vector<EmfPoint>* points, std::vector<unsigned char>* types) override {
        *points = pathPoints_;
        *types = pathTypes_;
    }
    // The figure's box as a closed polygon.
    bool figurePath(const unsigned char* r, bool fromCurrent, EmfPoint from, std::vector<EmfPoint>* points,
                    std::vector<unsigned char>* types) override {
        // All figures share the box at byte 8. Without a start point the types are move, line,
        // line, line; with one it takes the move and all four corners are lines. The last corner
        // carries the close flag in both cases.
        points->clear();
        types->clear();
        long l = emrI32(r, 8), t = emrI32(r, 12), rt = emrI32(r, 16), b = emrI32(r, 20);
        if (fromCurrent) {
            points->push_back(from);
            types->push_back(kPtMoveTo);
        }
        const EmfPoint corners[] = {{l, t}, {rt, t}, {rt, b}, {l, b}};
        for (const EmfPoint& p : corners) {
            points->push_back(p);
            types->push_back(points->size() == 1 ? kPtMoveTo : kPtLineTo);
        }
        types->back() |= kPtCloseFigure;
        return true;
    }
    void startObjects(size_t) override {}
    int screenDpiY() override { return 96; }
    void restoreLevel(int level) override {
        // Levels count from 1, and one that was never saved changes nothing. Restoring level 2 of
        // 3 takes index 1 and shortens the list to one entry, so level 3 goes with it.
        if (level < 1 || static_cast<size_t>(level) > saved_.size()) return;
        mapping_ = saved_[level - 1].mapping;
        clip_ = saved_[level - 1].clip;
        saved_.resize(level - 1);
    }
    std::u16string ansiText(const char* bytes, size_t n) override {
        std::u16string text;
        // The step through unsigned char prevents sign extension: byte 0xE9 becomes U+00E9, not
        // U+FFE9.
        for (size_t i = 0; i < n; ++i) text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
        return text;
    }
    std::unique_ptr<GfxFont> recordFont(const unsigned char* r) override {
        return std::unique_ptr<GfxFont>(new RecordFont(r));
    }
    std::unique_ptr<GfxFont> faceFont(const char* face, long height) override {
        return std::unique_ptr<GfxFont>(new RecordFont(face, height));
    }

private:
    void addToPath(const std::vector<EmfPoint>& points) {
        for (const EmfPoint& p : points) {
            // The type is chosen before the point is stored, while the list is still empty for the
            // first one. Both lists keep the same length.
            pathTypes_.push_back(pathPoints_.empty() ? kPtMoveTo : kPtLineTo);
            pathPoints_.push_back(p);
        }
    }

    struct Saved {
        Mapping mapping;
        ClipReadback clip;
    };
    GfxPdf& g_;
    Mapping mapping_;
    ClipReadback clip_;
    EmfPoint position_ = {0, 0};
    std::vector<Saved> saved_;
    bool inPath_ = false;
    std::vector<EmfPoint> pathPoints_;
    std::vector<unsigned char> pathTypes_;
};

// A header record: no bounds, 64 object slots.
std::vector<unsigned char> headerRecord() {
    std::vector<unsigned char> r(kEmrHeaderMinSize, 0);
    r[0] = static_cast<unsigned char>(kEmrHeader);
    // Type and size are written as single bytes into a zeroed record, which holds only for values
    // below 256.
    r[4] = static_cast<unsigned char>(kEmrHeaderMinSize);
    r[56] = 64;  // nHandles
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so the font files are read once per process and not for each input.
    static CachedFonts fonts;
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    w->fontSource = &fonts;
    // Declared outside the block because `g` keeps a pointer to it and must go first.
    GreyRaster raster;
    {
        GfxPdf g(w);
        g.raster = &raster;
        g.resetPage(595, 842);
        RecordModel model(g);
        RecordReplay replay;
        replay.gfx = &g;
        replay.reference = &model;
        replay.pageWidth = 595;
        replay.pageHeight = 842;
        std::vector<unsigned char> metafile = headerRecord();
        metafile.insert(metafile.end(), data, data + size);
        replay.beginWalk(metafile.size());
        // Eight bytes are needed to read a record's type and size. The step by emrSize comes after
        // playRecord has accepted the record, so a refused size never moves the walk.
        for (size_t at = 0; at + 8 <= metafile.size();) {
            const unsigned char* r = metafile.data() + at;
            if (!playRecord(&replay, r)) break;
            at += emrSize(r);
        }
        // The page is finished even when the walk stopped early, so damaged input still reaches
        // the end of the page.
        g.finishPdfPage();
    }
    // GfxPdf is gone by now, and the result is kept because the writer is freed before the check.
    // A failed close is accepted; a successful one must end in the six bytes of the end mark, or
    // abort() reports the input to libFuzzer.
    bool closed = pdfClose(w);
    pdfFree(w);
    // A document that could be written is whole.
    if (closed && (out.bytes.size() < 6 || out.bytes.compare(out.bytes.size() - 6, 6, "%%EOF\n") != 0)) std::abort();
    return 0;
}
