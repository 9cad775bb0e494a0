// libFuzzer over the portable half of the record replay: the input is cut
// into records by their size fields; every record is checked, and the
// well-formed ones drive the state, the mapping, the clip states, the emitter
// and the writer, with the records themselves standing in for what GDI would
// report. The file must come out whole.
#include "core/EmfRecords.h"
#include "core/GfxPdf.h"
#include "core/PdfWriter.h"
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
    bool sameFont(const GfxFont&) const override { return false; }
    const PdfLogFont& logFont() const override { return font_; }
    bool metrics(FontMetrics* m) override {
        long h = font_.height < 0 ? -static_cast<long long>(font_.height) % 100000 : font_.height % 100000;
        m->height = h;
        m->ascent = h * 4 / 5;
        m->descent = h - m->ascent;
        m->internalLeading = h / 10;
        return true;
    }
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
        if (w <= 0 || h <= 0 || w > 512 || h > 512) return {};
        std::vector<unsigned char> dib(40 + static_cast<size_t>((w * 3 + 3) & ~3) * h, 0x80);
        std::memset(dib.data(), 0, 40);
        dib[0] = 40;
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
        if (it == files_.end()) it = files_.emplace(path, path.empty() ? std::vector<unsigned char>() : fontFileBytes(path)).first;
        return it->second;
    }

private:
    std::map<std::string, std::vector<unsigned char>> files_;
};

std::vector<DeviceRect> rectsOf(const unsigned char* r, size_t at, uint32_t size) {
    std::vector<DeviceRect> rects;
    if (size < 32) return rects;
    for (uint32_t i = 0, n = emrU32(r, at + 8); i < n; ++i) {
        size_t e = at + 32 + 16 * static_cast<size_t>(i);
        rects.push_back({emrI32(r, e), emrI32(r, e + 4), emrI32(r, e + 8), emrI32(r, e + 12)});
    }
    return rects;
}

struct Replay {
    GfxPdf& g;
    Mapping mapping;
    ClipReadback clip;
    std::map<uint32_t, const unsigned char*> objects;
    std::vector<EmfPoint> lastPoints;
};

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

void play(Replay& p, const unsigned char* r) {
    GfxPdf& g = p.g;
    uint32_t type = emrType(r);
    std::vector<uint32_t> counts;
    std::vector<EmfPoint> points;
    switch (type) {
    case kEmrPolyBezier:
    case kEmrPolyBezier16:
        points = recordPoints(r);
        g.drawBezier(points.data(), points.size(), false);
        break;
    case kEmrPolyBezierTo:
    case kEmrPolyBezierTo16:
        points = recordPoints(r);
        g.drawBezier(points.data(), points.size(), true);
        break;
    case kEmrPolygon:
    case kEmrPolygon16:
        points = recordPoints(r);
        g.drawPolygon(points.data(), points.size());
        break;
    case kEmrPolyline:
    case kEmrPolyline16:
    case kEmrPolyLineTo:
    case kEmrPolylineTo16:
        points = recordPoints(r);
        g.drawPolyline(points.data(), points.size(), type == kEmrPolyLineTo || type == kEmrPolylineTo16);
        break;
    case kEmrPolyPolygon:
    case kEmrPolyPolygon16:
        recordPolyPoints(r, &counts, &points);
        g.drawPolyPolygon(points.data(), points.size(), counts.data(), counts.size());
        break;
    case kEmrPolyPolyline:
    case kEmrPolyPolyline16:
        recordPolyPoints(r, &counts, &points);
        g.drawPolyPolyline(points.data(), points.size(), counts.data(), counts.size());
        break;
    case kEmrRectangle:
        g.drawRectangle(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
        break;
    case kEmrEllipse:
        g.drawEllipse(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20));
        break;
    case kEmrRoundRect:
        g.drawRoundRect(emrI32(r, 8), emrI32(r, 12), emrI32(r, 16), emrI32(r, 20), emrI32(r, 24), emrI32(r, 28));
        break;
    case kEmrPolyDraw:
    case kEmrPolyDraw16: {
        const unsigned char* types;
        points = recordPolyDrawPoints(r, &types);
        g.strokeTypedPoints(points.data(), types, points.size(), true);
        break;
    }
    case kEmrExtTextOutW:
        if (g.state.font) g.drawText(textBlockOf(r, 36, true), g.state.font.get());
        break;
    case kEmrPolyTextOutW:
        if (g.state.font)
            for (uint32_t i = 0, n = emrU32(r, 36); i < n; ++i) g.drawText(textBlockOf(r, 40 + 40 * i, true), g.state.font.get());
        break;
    case kEmrExtCreateFontIndirectW:
        g.state.font = FontRef(std::unique_ptr<GfxFont>(new RecordFont(r)));
        break;
    case kEmrBitBlt:
    case kEmrStretchBlt:
    case kEmrMaskBlt:
    case kEmrPlgBlt:
    case kEmrSetDIBitsToDevice:
    case kEmrStretchDIBits:
    case kEmrAlphaBlend:
    case kEmrTransparentBlt:
        g.drawBitmapRecord(r);
        break;
    case kEmrFillRgn:
    case kEmrPaintRgn:
        g.fillRegion(rectsOf(r, type == kEmrFillRgn ? 32 : 28, emrU32(r, 24)), g.state.brush);
        break;
    case kEmrFrameRgn: {
        std::vector<DeviceRect> rects = rectsOf(r, 40, emrU32(r, 24));
        if (rects.size() == 1) g.frameRegion(rects[0], g.state.brush, emrI32(r, 32), emrI32(r, 36));
        break;
    }
    case kEmrSetTextAlign:
        g.state.textAlign = emrU32(r, 8);
        break;
    case kEmrSetBkMode:
        g.state.bkMode = static_cast<int>(emrU32(r, 8));
        break;
    case kEmrMoveToEx:
        g.state.curX = emrI32(r, 8);
        g.state.curY = emrI32(r, 12);
        break;
    case kEmrLineTo:
        g.drawLineTo(emrI32(r, 8), emrI32(r, 12));
        break;
    case kEmrSetMapMode:
        g.setMapMode(emrI32(r, 8), p.mapping);
        break;
    case kEmrSetWindowExtEx:
    case kEmrSetViewportExtEx:
        if (emrI32(r, 8) == 0 || emrI32(r, 12) == 0) break;  // GDI refuses empty extents
        (type == kEmrSetWindowExtEx ? p.mapping.windowExtX : p.mapping.viewportExtX) = emrI32(r, 8);
        (type == kEmrSetWindowExtEx ? p.mapping.windowExtY : p.mapping.viewportExtY) = emrI32(r, 12);
        g.recompute(p.mapping);
        break;
    case kEmrSetWindowOrgEx:
        p.mapping.windowOrgX = emrI32(r, 8);
        p.mapping.windowOrgY = emrI32(r, 12);
        g.recompute(p.mapping);
        break;
    case kEmrSetViewportOrgEx:
        p.mapping.viewportOrgX = emrI32(r, 8);
        p.mapping.viewportOrgY = emrI32(r, 12);
        g.recompute(p.mapping);
        break;
    case kEmrSetWorldTransform:
        g.setWorldTransform(Matrix{emrF32(r, 8), emrF32(r, 12), emrF32(r, 16), emrF32(r, 20), emrF32(r, 24),
                                   emrF32(r, 28)});
        break;
    case kEmrModifyWorldTransform:
        g.modifyWorldTransform(
            Matrix{emrF32(r, 8), emrF32(r, 12), emrF32(r, 16), emrF32(r, 20), emrF32(r, 24), emrF32(r, 28)},
            emrI32(r, 32));
        break;
    case kEmrSetPolyFillMode:
        if (emrU32(r, 8) == 1 || emrU32(r, 8) == 2) g.state.polyFillMode = static_cast<int>(emrU32(r, 8));
        break;
    case kEmrIntersectClipRect:
    case kEmrExcludeClipRect:
        p.clip = clipOf(r);
        g.applyClip(p.clip);
        break;
    case kEmrExtSelectClipRgn:
        p.clip = ClipReadback();
        g.applyClip(p.clip);
        break;
    case kEmrSaveDC:
        g.state.savedLevel = static_cast<int>(g.saved.size()) + 1;
        g.saveState();
        break;
    case kEmrRestoreDC: {
        int place = g.restorePlace(emrI32(r, 8));
        if (place >= 0) g.restoreState(place, p.mapping, p.clip);
        break;
    }
    case kEmrCreatePen:
    case kEmrExtCreatePen:
    case kEmrCreateBrushIndirect:
    case kEmrCreateMonoBrush:
    case kEmrCreateDIBPatternBrushPt:
        p.objects.emplace(emrU32(r, 8), r);
        break;
    case kEmrDeleteObject:
        p.objects.erase(emrU32(r, 8));
        break;
    case kEmrSelectObject: {
        uint32_t index = emrU32(r, 8);
        if (index & 0x80000000) {
            g.selectStock(index & 0x7FFFFFFF);
            break;
        }
        auto it = p.objects.find(index);
        if (it == p.objects.end()) break;
        uint32_t t = emrType(it->second);
        if (t == kEmrCreatePen) {
            g.state.pen = it->second;
            g.state.extPen = nullptr;
        } else if (t == kEmrExtCreatePen) {
            g.state.extPen = it->second;
            g.state.pen = nullptr;
        } else {
            g.state.brush = Brush();
            g.state.brush.stockKind = -1;
            g.state.brush.record = it->second;
            g.state.brush.recordType = t;
        }
        break;
    }
    case kEmrBeginPath:
        g.recorder.recording = true;
        break;
    case kEmrEndPath:
        g.recorder.recording = false;
        break;
    case kEmrFillPath:
    case kEmrStrokePath: {
        g.recorder.recording = false;
        std::vector<unsigned char> types(p.lastPoints.size(), kPtLineTo);
        if (!types.empty()) types[0] = kPtMoveTo;
        g.paintPath(p.lastPoints.data(), types.data(), p.lastPoints.size(), type == kEmrFillPath,
                    type == kEmrStrokePath);
        break;
    }
    case kEmrGdiComment:
        if (emrU32(r, 8) == 1 && r[12] == 23) g.ensurePage();
        if (emrU32(r, 8) == 1 && r[12] == 24) g.finishPdfPage();
        break;
    default:
        break;
    }
    if (!points.empty()) p.lastPoints = points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CachedFonts fonts;
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    w->fontSource = &fonts;
    GreyRaster raster;
    {
        GfxPdf g(w);
        g.raster = &raster;
        g.resetPage(595, 842);
        g.startPage(595, 842, 96);
        Replay replay{g, Mapping(), ClipReadback(), {}, {}};
        for (size_t at = 0; at + 8 <= size;) {
            const unsigned char* r = data + at;
            size_t n = emrSize(r);
            if (n < 8 || n > size - at) break;
            if (recordIsWellFormed(r, size - at) && recordFitsDevice(r, g.logicalToDevice())) play(replay, r);
            at += n;
        }
        g.finishPdfPage();
    }
    bool closed = pdfClose(w);
    pdfFree(w);
    // A document that could be written is whole.
    if (closed && (out.bytes.size() < 6 || out.bytes.compare(out.bytes.size() - 6, 6, "%%EOF\n") != 0)) std::abort();
    return 0;
}
