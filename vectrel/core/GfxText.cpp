// The emitter's text: a text record's block placed, aligned, clipped and
// backed as GDI does it, and shown through the writer's text functions.
#include "GfxPdf.h"

#include "DebugOutput.h"
#include "PageSizes.h"
#include "PdfText.h"

#include <cmath>

namespace qm::vectrel {

namespace {

const uint32_t kTaUpdateCp = 1;
const uint32_t kTaRight = 2;
const uint32_t kTaCenter = 6;
const uint32_t kTaBottom = 8;
const uint32_t kTaBaseline = 24;
const int kOpaque = 2;

}  // namespace

TextBlock textBlockOf(const unsigned char* r, size_t at, bool wide) {
    TextBlock t;
    t.x = emrI32(r, at);
    t.y = emrI32(r, at + 4);
    uint32_t n = emrU32(r, at + 8), offString = emrU32(r, at + 12), offDx = emrU32(r, at + 36);
    t.options = emrU32(r, at + 16);
    for (int i = 0; i < 4; ++i) t.rect[i] = emrI32(r, at + 20 + 4 * i);
    for (uint32_t i = 0; i < n; ++i)
        t.text.push_back(wide ? static_cast<uint16_t>(r[offString + 2 * i] | (r[offString + 2 * i + 1] << 8))
                              : r[offString + i]);
    if (offDx)
        for (size_t i = 0, k = (t.options & kEtoPdy) ? 2 * static_cast<size_t>(n) : n; i < k; ++i)
            t.advances.push_back(emrI32(r, offDx + 4 * i));
    return t;
}

void GfxPdf::drawText(const TextBlock& t, GfxFont* font) {
    if (recorder.recording || !font) return;
    ensurePage();
    emitTransform();
    if (state.lastTextMode != 0) {
        pdfPrint(writer, "0 Tr\n");
        state.lastTextMode = 0;
    }
    bool clipped = (t.options & kEtoClipped) != 0, opaque = (t.options & kEtoOpaque) != 0;
    bool emptyRect = t.rect[0] >= t.rect[2] || t.rect[1] >= t.rect[3];
    if (clipped && emptyRect) return;
    FontMetrics fm;
    bool haveMetrics = font->metrics(&fm);

    bool updateCp = (state.textAlign & kTaUpdateCp) != 0;
    long refX = updateCp ? state.curX : t.x, refY = updateCp ? state.curY : t.y;
    const PdfLogFont& lf = font->logFont();
    long escapement = lf.orientation ? lf.orientation : lf.escapement;

    bool backed = false;  // the background colour is the fill colour already
    if (clipped || opaque) {
        if (writer->inText) pdfEndText(writer);
        pdfPathMark(writer);
    }
    if (clipped) {
        pdfPrint(writer, "q\n");
        ++clip.depth;
        if (opaque) setFillColor(state.bkColor);
        writeRect(t.rect[0], t.rect[1], t.rect[2], t.rect[3], false);
        pdfPrint(writer, opaque ? "W* f*\n" : "W* n\n");
        backed = opaque;
    } else if (opaque && !emptyRect) {
        setFillColor(state.bkColor);
        writeRect(t.rect[0], t.rect[1], t.rect[2], t.rect[3], false);
        pdfPrint(writer, "f*\n");
        backed = true;
    }

    // The width of the whole text: the advances' sum, as GDI lays it out.
    size_t n = t.text.size();
    bool pairs = (t.options & kEtoPdy) != 0;
    bool hasAdvances = !t.advances.empty() && t.advances.size() >= (pairs ? 2 * n : n);
    long width = 0;
    if (hasAdvances) {
        for (size_t i = 0; i < n; ++i) width += t.advances[pairs ? 2 * i : i];
    } else if (!font->textWidth(t.text.data(), n, &width)) {
        debugOut("vectrel: GetTextExtent32 failed\n");
        width = 0;
    }

    // The baseline: GDI puts the cell's top at the reference point for top
    // alignment, so the baseline lies the ascent below it.
    uint32_t vertical = state.textAlign & kTaBaseline;
    double offset = vertical == kTaBaseline ? 0 : vertical == kTaBottom ? -fm.descent : fm.ascent;
    long x = refX;
    if ((state.textAlign & kTaCenter) == kTaCenter)
        x -= width / 2;
    else if (state.textAlign & kTaRight)
        x -= width;
    long baseline = downOffset(refY, offset);

    if (state.bkMode == kOpaque && haveMetrics && n > 0) {
        if (!backed) setFillColor(state.bkColor);
        if (writer->inText) pdfEndText(writer);
        pdfPathMark(writer);
        double boxWidth = width;
        bool identityWorld = state.worldFlag == 1;
        if (state.mapMode == kMmAnisotropic && identityWorld && state.xScale != 0)
            boxWidth *= std::fabs(state.yScale / state.xScale);
        long y0, y1;
        if (vertical == kTaBaseline) {
            y0 = downOffset(refY, -fm.ascent);
            y1 = downOffset(refY, fm.descent);
        } else if (vertical == kTaBottom) {
            y0 = downOffset(refY, -fm.height);
            y1 = refY;
        } else {
            y0 = refY;
            y1 = downOffset(refY, fm.height);
        }
        writeRect(x, y0, x + boxWidth, y1, false);
        pdfPrint(writer, "f*\n");
    }

    pdfBeginText(writer);
    setFillColor(state.textColor);

    // The text matrix: glyphs upright on the page, turned by the escapement.
    double s = state.stateMatrix.d < 0 ? -1 : 1;
    double* tm = writer->tm;
    bool anisotropic = state.mapMode == kMmAnisotropic && state.worldFlag == 1 && state.xScale != 0;
    if (anisotropic) {
        tm[0] = std::fabs(state.yScale / state.xScale);
        tm[1] = tm[2] = 0;
        tm[3] = s;
    } else if (escapement == 0) {
        tm[0] = 1;
        tm[1] = tm[2] = 0;
        tm[3] = s;
    } else {
        double theta = -escapement * 3.141592654 / 1800;
        tm[0] = std::cos(theta);
        tm[1] = std::sin(theta);
        if (state.stateMatrix.d <= 0) {
            tm[2] = std::sin(theta);
            tm[3] = -std::cos(theta);
        } else {
            tm[2] = -std::sin(theta);
            tm[3] = std::cos(theta);
        }
    }
    const Matrix& m = state.stateMatrix;
    double toPage[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i) writer->userToPage[i] = toPage[i];

    double size = fm.height - fm.internalLeading;
    pdfSetTextFont(writer, lf, (t.options & kEtoGlyphIndex) != 0, size);
    double factor = anisotropic && state.yScale != 0 ? std::fabs(state.xScale / state.yScale) : 1;
    double px = x, py = baseline;
    if (hasAdvances) {
        for (size_t i = 0; i < n; ++i) {
            pdfShowText(writer, px, py, &t.text[i], 1);
            px += t.advances[pairs ? 2 * i : i] * factor;
            if (pairs) py -= t.advances[2 * i + 1];
        }
        if (updateCp) state.curX = static_cast<long>(px);
    } else {
        if (n) pdfShowText(writer, px, py, t.text.data(), n);
        if (updateCp) state.curX += width;
    }
    pdfEndText(writer);

    if (lf.underline && haveMetrics && n > 0) {
        // GDI draws the underline in the text colour, half the descent below the baseline.
        pdfPathMark(writer);
        if (state.lastLineWidth != 0) {
            pdfPrint(writer, "0 w\n");
            state.lastLineWidth = 0;
        }
        setStrokeColor(state.textColor);
        double theta = -escapement * 3.141592654 / 1800;
        double ux = x, uy = downOffset(baseline, fm.descent / 2.0);
        pdfNumber(writer, ux);
        pdfNumber(writer, uy);
        pdfPrint(writer, "m\n");
        double dirY = state.stateMatrix.d <= 0 ? std::sin(theta) : -std::sin(theta);
        pdfNumber(writer, ux + width * std::cos(theta));
        pdfNumber(writer, uy + width * dirY);
        pdfPrint(writer, "l\nS\n");
    }

    if (clipped) popClipDepth();
}

}  // namespace qm::vectrel
