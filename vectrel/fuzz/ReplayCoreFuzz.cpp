// libFuzzer over the portable half of the record replay: the input is cut
// into records by their size fields; every record is checked, and the
// well-formed ones drive the state, the mapping, the clip states, the emitter
// and the writer, with the records themselves standing in for what GDI would
// report. The file must come out whole.
#include "EmfRecords.h"
#include "GfxPdf.h"
#include "PdfWriter.h"
#include "testing/PdfTools.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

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
    MemoryOutput out;
    PdfWriter* w = pdfNew(&out, nullptr);
    {
        GfxPdf g(w);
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
