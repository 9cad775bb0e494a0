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

    // The text matrix: glyphs upright on the page, turned by the escapement.
    // Its first column is the direction the text runs in and its second the
    // glyphs' up, both in logical units.
    double s = state.stateMatrix.d < 0 ? -1 : 1;
    bool anisotropic = state.mapMode == kMmAnisotropic && state.worldFlag == 1 && state.xScale != 0;
    double tm[4];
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
    bool turned = !anisotropic && escapement != 0;
    double dirX = turned ? tm[0] : 1, dirY = turned ? tm[1] : 0;
    double upX = turned ? tm[2] : 0, upY = turned ? tm[3] : s;

    // The width of the whole text in logical units: the advances' sum, as
    // GDI lays it out, or the font's own extent, which is measured upright
    // and unscaled (a wider logical unit takes fewer of them).
    size_t n = t.text.size();
    bool pairs = (t.options & kEtoPdy) != 0;
    bool hasAdvances = !t.advances.empty() && t.advances.size() >= (pairs ? 2 * n : n);
    long width = 0;
    if (hasAdvances) {
        for (size_t i = 0; i < n; ++i) width += t.advances[pairs ? 2 * i : i];
    } else if (!font->textWidth(t.text.data(), n, &width)) {
        debugOut("vectrel: GetTextExtent32 failed\n");
        width = 0;
    } else if (anisotropic) {
        width = std::lround(width * std::fabs(state.yScale / state.xScale));
    }

    // The baseline: GDI puts the cell's top at the reference point for top
    // alignment, so the baseline lies the ascent below it. Turned text is
    // aligned along its own direction and moved across it.
    uint32_t vertical = state.textAlign & kTaBaseline;
    double offset = vertical == kTaBaseline ? 0 : vertical == kTaBottom ? -fm.descent : fm.ascent;
    double shift = 0;
    if ((state.textAlign & kTaCenter) == kTaCenter)
        shift = static_cast<double>(width / 2);
    else if (state.textAlign & kTaRight)
        shift = static_cast<double>(width);
    double x, baseline;
    if (turned) {
        x = refX - shift * dirX - offset * upX;
        baseline = refY - shift * dirY - offset * upY;
    } else {
        x = static_cast<double>(refX - static_cast<long>(shift));
        baseline = static_cast<double>(downOffset(refY, offset));
    }

    if (state.bkMode == kOpaque && haveMetrics && n > 0) {
        if (!backed) setFillColor(state.bkColor);
        if (writer->inText) pdfEndText(writer);
        pdfPathMark(writer);
        if (turned) {
            // The cell's four corners, from the ascent above the baseline
            // to the descent below it.
            double x0 = x + fm.ascent * upX, y0 = baseline + fm.ascent * upY;
            double bx = x - fm.descent * upX, by = baseline - fm.descent * upY;
            double corners[4][2] = {{x0, y0},
                                    {x0 + width * dirX, y0 + width * dirY},
                                    {bx + width * dirX, by + width * dirY},
                                    {bx, by}};
            for (int i = 0; i < 4; ++i) {
                pdfNumber(writer, corners[i][0]);
                pdfNumber(writer, corners[i][1]);
                pdfPrint(writer, i == 0 ? "m\n" : "l\n");
            }
            pdfPrint(writer, "h\nf*\n");
        } else {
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
            writeRect(x, y0, x + width, y1, false);
            pdfPrint(writer, "f*\n");
        }
    }

    pdfBeginText(writer);
    setFillColor(state.textColor);
    for (int i = 0; i < 4; ++i) writer->tm[i] = tm[i];
    const Matrix& m = state.stateMatrix;
    double toPage[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i) writer->userToPage[i] = toPage[i];

    double size = fm.height - fm.internalLeading;
    pdfSetTextFont(writer, lf, (t.options & kEtoGlyphIndex) != 0, size);
    // Advances are logical units, which the page's mapping scales as it
    // scales everything else; they run along the text and, with pairs,
    // the second value moves up the glyphs.
    double px = x, py = baseline;
    if (hasAdvances) {
        for (size_t i = 0; i < n; ++i) {
            pdfShowText(writer, px, py, &t.text[i], 1);
            double along = t.advances[pairs ? 2 * i : i], across = pairs ? t.advances[2 * i + 1] : 0;
            px += along * dirX + across * upX;
            py += along * dirY + across * upY;
        }
        if (updateCp) {
            state.curX = turned ? std::lround(px) : static_cast<long>(px);
            state.curY = refY + std::lround(py - baseline);
        }
    } else {
        if (n) pdfShowText(writer, px, py, t.text.data(), n);
        if (updateCp) {
            state.curX += std::lround(width * dirX);
            state.curY += std::lround(width * dirY);
        }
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
        double ux = x, uy = turned ? baseline : static_cast<double>(downOffset(baseline, fm.descent / 2.0));
        if (turned) {
            ux -= fm.descent / 2.0 * upX;
            uy -= fm.descent / 2.0 * upY;
        }
        pdfNumber(writer, ux);
        pdfNumber(writer, uy);
        pdfPrint(writer, "m\n");
        pdfNumber(writer, ux + width * dirX);
        pdfNumber(writer, uy + width * dirY);
        pdfPrint(writer, "l\nS\n");
    }

    if (clipped) popClipDepth();
}

}  // namespace qm::vectrel
