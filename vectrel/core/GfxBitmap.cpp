// The emitter's bitmap records: a plain copy of the source bitmap becomes an
// image, the three fills become rectangles, and every other raster operation
// is taken from the page as GDI draws it.
#include "GfxPdf.h"

#include "DebugOutput.h"
#include "PageSizes.h"

#include <cmath>

namespace qm::vectrel {

namespace {

// The comparison in drawBitmapRecord is against the full 32-bit raster operation code, so a code
// that differs in any bit goes to the page raster instead.
const uint32_t kBlackness = 0x00000042;
const uint32_t kWhiteness = 0x00FF0062;
const uint32_t kPatCopy = 0x00F00021;
const uint32_t kSrcCopy = 0x00CC0020;
// DIB_PAL_COLORS: the bitmap's colour table holds indexes into the logical palette instead of RGB
// values.
const uint32_t kDibPalColors = 1;

// The source bitmap of a record: its offsets and sizes at `at` (offBmi,
// cbBmi, offBits, cbBits), checked against the record.
bool sourceOf(const unsigned char* r, size_t at, DibView* dib) {
    uint32_t size = emrSize(r);
    uint32_t offBmi = emrU32(r, at), cbBmi = emrU32(r, at + 4), offBits = emrU32(r, at + 8), cbBits = emrU32(r, at + 12);
    // Each length is compared with the room left after its offset, because offset plus length
    // could wrap in 32 bits. A zero cbBmi means the record carries no bitmap. On failure *dib
    // keeps its old contents.
    if (cbBmi == 0 || offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits) return false;
    dib->info = r + offBmi;
    dib->infoSize = cbBmi;
    dib->bits = r + offBits;
    dib->bitsSize = cbBits;
    return true;
}

// A source point through the record's source transformation (to the
// source bitmap's pixels).
void sourcePoint(const unsigned char* r, size_t xform, long x, long y, long* ox, long* oy) {
    double m11 = emrF32(r, xform), m12 = emrF32(r, xform + 4), m21 = emrF32(r, xform + 8), m22 = emrF32(r, xform + 12);
    double dx = emrF32(r, xform + 16), dy = emrF32(r, xform + 20);
    // One NaN or infinity among the six values makes their sum non-finite, so a single test covers
    // them. A matrix with no scale at all counts as absent, and the point passes through
    // unchanged.
    if (!std::isfinite(m11 + m12 + m21 + m22 + dx + dy) || (m11 == 0 && m12 == 0 && m21 == 0 && m22 == 0)) {
        *ox = x;
        *oy = y;
        return;
    }
    *ox = nearestInt(m11 * x + m21 * y + dx);
    *oy = nearestInt(m12 * x + m22 * y + dy);
}

}  // namespace

// The options only borrow the palette's storage, so they must be used up before the palette
// changes.
void GfxPdf::usePalette(DibOptions* options, uint32_t usage) const {
    if (usage != kDibPalColors || palette.empty()) return;
    options->palette = palette.data();
    options->paletteSize = palette.size();
}

// paintShape takes no brush argument, so the wanted brush is put into the state for the call and
// the selected one is put back afterwards. PATCOPY passes state.brush itself, which makes the swap
// harmless.
void GfxPdf::fillRect(double x, double y, double width, double height, const Brush& brush) {
    Brush previous = state.brush;
    state.brush = brush;
    paintShape(true, false, [&] {
        pdfNumber(writer, x);
        pdfNumber(writer, y);
        pdfNumber(writer, width);
        pdfNumber(writer, height);
        pdfPrint(writer, "re\n");
    });
    state.brush = previous;
}

// Expects logical units with y running down. The negative height turns the image's unit square
// over: y 20 and height 8 give "8 0 0 -8 10 28 cm" at x 10, so the image's top edge lands on 20
// and its bottom on 28.
void GfxPdf::drawDib(const DibView& dib, const DibOptions& options, double x, double y, double width, double height) {
    ensurePage();
    emitTransform();
    // PDF allows no q inside a text object, so open text ends first.
    if (writer->inText) pdfEndText(writer);
    pdfPrint(writer, "q ");
    pdfConcat(writer, width, 0, 0, -height, x, y + height);
    // pdfImageDib closes the q itself when it succeeds; only a failure leaves it to be closed
    // here.
    if (!pdfImageDib(writer, dib, options)) pdfPrint(writer, "Q\n");
}

void GfxPdf::placeRaster(long left, long top, long right, long bottom) {
    // The bounds hold their last pixel, so right equal to left is one pixel wide, and right below
    // left is GDI's empty rectangle.
    if (!raster || right < left || bottom < top) return;
    std::vector<unsigned char> part = raster->part(left, top, right + 1, bottom + 1);
    // Fewer than 40 bytes cannot hold a BITMAPINFOHEADER, and the header size is read from the
    // first four of them below.
    if (part.size() < 40) {
        debugOut("vectrel: getDIB returned 0\n");
        return;
    }
    ensurePage();
    emitTransform();
    if (writer->inText) pdfEndText(writer);
    // The image's unit square onto the device rectangle, in logical units.
    Matrix unitToDevice{static_cast<double>(right + 1 - left), 0, 0, -static_cast<double>(bottom + 1 - top),
                        static_cast<double>(left), static_cast<double>(bottom + 1)};
    // emitTransform has already put the logical transformation in force, so the device rectangle
    // is taken back to logical units; the two cancel out and the picture lands on its device
    // pixels.
    Matrix m = multiply(unitToDevice, deviceToLogical());
    pdfPrint(writer, "q ");
    pdfConcat(writer, m.a, m.b, m.c, m.d, m.e, m.f);
    DibView dib;
    dib.info = part.data();
    dib.infoSize = part.size();
    // The raster part is one packed block, and its first field gives the header's length; the
    // pixels are taken to follow directly, with no colour table between.
    uint32_t header = emrU32(part.data(), 0);
    dib.bits = part.data() + header;
    dib.bitsSize = part.size() - header;
    if (!pdfImageDib(writer, dib, DibOptions())) pdfPrint(writer, "Q\n");
}

void GfxPdf::drawBitmapRecord(const unsigned char* r) {
    // While a path is being recorded bitmaps leave no trace on the page.
    if (recorder.recording) return;
    uint32_t type = emrType(r);
    // The record's bounds: device pixels, right and bottom inside.
    long bl = emrI32(r, 8), bt = emrI32(r, 12), br = emrI32(r, 16), bb = emrI32(r, 20);
    DibView dib;
    DibOptions options;
    if (type == kEmrSetDIBitsToDevice || type == kEmrAlphaBlend) {
        placeRaster(bl, bt, br, bb);
        return;
    }
    if (type == kEmrPlgBlt) {
        if (!sourceOf(r, 96, &dib)) return;
        double x0 = emrI32(r, 24), y0 = emrI32(r, 28), x1 = emrI32(r, 32), y1 = emrI32(r, 36);
        double x2 = emrI32(r, 40), y2 = emrI32(r, 44);
        // Top-left, top-right and bottom-left corners onto the three points.
        Matrix m{x1 - x0, y1 - y0, x0 - x2, y0 - y2, x2, y2};
        // Three points on one line give a matrix with no area and no inverse. For (200,100),
        // (300,100), (200,300) the matrix is {100, 0, 0, -200, 200, 300}, and its determinant is
        // -20000.
        if (std::fabs(m.a * m.d - m.b * m.c) < 0.00001) return;
        long sx, sy;
        sourcePoint(r, 64, emrI32(r, 48), emrI32(r, 52), &sx, &sy);
        DibRect part{sx, sy, emrI32(r, 56), emrI32(r, 60)};
        options.part = &part;
        usePalette(&options, emrU32(r, 92));
        ensurePage();
        emitTransform();
        if (writer->inText) pdfEndText(writer);
        pdfPrint(writer, "q ");
        pdfConcat(writer, m.a, m.b, m.c, m.d, m.e, m.f);
        if (!pdfImageDib(writer, dib, options)) pdfPrint(writer, "Q\n");
        return;
    }

    double x, y, width, height;
    uint32_t rop, usage;
    DibRect part;
    bool haveSource;
    if (type == kEmrStretchDIBits) {
        x = emrI32(r, 24);
        y = emrI32(r, 28);
        width = emrI32(r, 72);
        height = emrI32(r, 76);
        rop = emrU32(r, 68);
        usage = emrU32(r, 64);
        haveSource = sourceOf(r, 48, &dib);
        part = DibRect{emrI32(r, 32), emrI32(r, 36), emrI32(r, 40), emrI32(r, 44)};
        // A 4-row bottom-up bitmap with source y 0 and height 1 gives 4 - 0 - 1 = 3, the last row
        // counted from the top.
        DibHeader h;
        // The source rectangle of a bottom-up DIB counts from its last row.
        if (haveSource && readDib(dib, &h) && !h.topDown) part.y = h.height - part.y - part.height;
    } else {
        x = emrI32(r, 24);
        y = emrI32(r, 28);
        width = emrI32(r, 32);
        height = emrI32(r, 36);
        rop = emrU32(r, 40);
        usage = emrU32(r, 80);
        haveSource = sourceOf(r, 84, &dib);
        long sx, sy, ex, ey;
        // BitBlt and MaskBlt do not scale, so their records have no source size and the
        // destination's serves for both.
        long cx = type == kEmrBitBlt || type == kEmrMaskBlt ? static_cast<long>(width) : emrI32(r, 100);
        long cy = type == kEmrBitBlt || type == kEmrMaskBlt ? static_cast<long>(height) : emrI32(r, 104);
        sourcePoint(r, 52, emrI32(r, 44), emrI32(r, 48), &sx, &sy);
        sourcePoint(r, 52, emrI32(r, 44) + cx, emrI32(r, 48) + cy, &ex, &ey);
        // Both corners went through the transformation and may have changed sides, so the smaller
        // one becomes the origin: corners 8 and 0 give x 0 and width 8.
        part = DibRect{sx < ex ? sx : ex, sy < ey ? sy : ey, std::labs(ex - sx), std::labs(ey - sy)};
    }
    if (type == kEmrTransparentBlt || type == kEmrMaskBlt) {
        placeRaster(bl, bt, br, bb);
        return;
    }
    switch (rop) {
    case kBlackness:
    case kWhiteness: {
        // A fresh stock brush, 4 for black and 0 for white, keeps the fill independent of the
        // selected brush, even a null one.
        Brush solid;
        solid.stockKind = rop == kBlackness ? 4 : 0;
        fillRect(x, y, width, height, solid);
        return;
    }
    case kPatCopy:
        fillRect(x, y, width, height, state.brush);
        return;
    case kSrcCopy:
        if (!haveSource) return;
        options.part = &part;
        usePalette(&options, usage);
        drawDib(dib, options, x, y, width, height);
        return;
    default:
        placeRaster(bl, bt, br, bb);
        return;
    }
}

}  // namespace qm::vectrel
