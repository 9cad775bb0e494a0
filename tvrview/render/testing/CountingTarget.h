// A replay target that only counts the calls it gets (for the benchmark and
// the fuzz target). Do draws form XObjects through the processor and looks
// images up as the drawing target does; with Rewrites set, an even-odd fill's
// "f*" becomes "n " in the content as the link pass does it.
#pragma once

#include "Image.h"
#include "PdfDrawStreamProcessor.h"
#include "PdfObjects.h"

#include <cstring>

using namespace qm::pdf;

using namespace qm::render;

template <bool Rewrites = false>
class Counter : public PdfDrawStreamProcessor<Counter<Rewrites>>, public GfxStateManager {
public:
    static constexpr bool rewritesContent = Rewrites;

    explicit Counter(PdfCache<Counter>* cache) : PdfDrawStreamProcessor<Counter<Rewrites>>(cache) {}

    long calls = 0;
    long pixels = 0;  // of the images drawn

    void endText() { ++calls; }
    void showString(const char* bytes, int n) { calls += 1 + (n > 0 && bytes[0] == 0); }
    void curveTo(double, double, double, double, double, double) { ++calls; }
    void curveToV(double, double, double, double) { ++calls; }
    void rectangle(double, double, double, double) { ++calls; }
    void fillPath(bool evenOdd) {
        ++calls;
        if (Rewrites && evenOdd && this->rewriteOperator("f*", "n ")) this->contentChanged = true;
    }
    void strokePath() { ++calls; }
    void fillStrokePath(bool) { ++calls; }
    void clipPath(bool) { ++calls; }
    void moveTo(double, double) { ++calls; }
    void lineTo(double, double) { ++calls; }
    void closePath() { ++calls; }
    void endPath() { ++calls; }
    void doXObject(const char* name) {
        ++calls;
        PageRes* res = state.resources;
        if (!res) return;
        if (Image* image = res->findImage(name)) {
            if (image->hasPixels()) pixels += static_cast<long>(image->pixelWidth) * image->pixelHeight;
        } else if (PdfObject* form = res->findForm(name)) {
            this->runForm(form->number);
        }
    }
};
