// A replay target for tests: it writes down every call the records make, in
// order, one line each ("m 10 20", "Tj (abc)", "Do /Im1"), and acts on the
// graphics state like the real targets, keeping a copy of it at each fill and
// stroke. Do of a form XObject draws the form,
// Do of an image writes its size. With Rewrites set it behaves like the
// link pass: an even-odd fill's "f*" becomes "n " in the content and the
// content-changed flag is set.
#pragma once

#include "Image.h"
#include "PdfDrawStreamProcessor.h"
#include "PdfObjects.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace qm::pdf;

using namespace qm::render;

template <bool Rewrites = false>
class Recorder : public PdfDrawStreamProcessor<Recorder<Rewrites>>, public GfxStateManager {
public:
    using Processor = PdfDrawStreamProcessor<Recorder<Rewrites>>;
    static constexpr bool rewritesContent = Rewrites;

    explicit Recorder(PdfCache<Recorder>* cache) : Processor(cache) {}

    // Every call since the last take(), one per line.
    std::string take() {
        std::string all;
        for (const std::string& c : calls) all += c + "\n";
        calls.clear();
        return all;
    }

    std::vector<std::string> calls;
    // The operator text of each call, when the content was there (first replay).
    std::vector<std::string> operators;
    // The state at each fill and stroke, with the stack's depth.
    struct Snapshot {
        GfxStateParms parms;
        int depth;
    };
    std::vector<Snapshot> snapshots;

    void endText() { log("ET"); }
    void showString(const char* bytes, int n) { log("Tj (%s)", std::string(bytes, size_t(n)).c_str()); }
    void curveTo(double a, double b, double c, double d, double e, double f) {
        log("c %g %g %g %g %g %g", a, b, c, d, e, f);
    }
    void curveToV(double a, double b, double c, double d) { log("v %g %g %g %g", a, b, c, d); }
    void rectangle(double x, double y, double w, double h) { log("re %g %g %g %g", x, y, w, h); }
    void fillPath(bool evenOdd) {
        log(evenOdd ? "f*" : "f");
        snapshot();
        if (Rewrites && evenOdd && this->rewriteOperator("f*", "n ")) this->contentChanged = true;
    }
    void strokePath() {
        log("S");
        snapshot();
    }
    void fillStrokePath(bool evenOdd) { log(evenOdd ? "B*" : "B"); }
    void clipPath(bool evenOdd) { log(evenOdd ? "W*" : "W"); }
    void moveTo(double x, double y) { log("m %g %g", x, y); }
    void lineTo(double x, double y) { log("l %g %g", x, y); }
    void closePath() { log("h"); }
    void endPath() { log("n"); }
    void doXObject(const char* name) {
        log("Do %s", name);
        PageRes* res = state.resources;
        if (!res) return;
        if (Image* image = res->findImage(name)) {
            log("image %dx%d%s", image->pixelWidth, image->pixelHeight, image->hasPixels() ? "" : " without pixels");
        } else if (PdfObject* form = res->findForm(name)) {
            this->runForm(form->number);
        }
    }

    // The state operations, written down and then applied.
    void beginText() { log("BT"), GfxStateManager::beginText(); }
    void saveState() { log("q"), GfxStateManager::saveState(); }
    void restoreState() { log("Q"), GfxStateManager::restoreState(); }
    void concat(double a, double b, double c, double d, double e, double f) {
        log("cm %g %g %g %g %g %g", a, b, c, d, e, f), GfxStateManager::concat(a, b, c, d, e, f);
    }
    void setTextMatrix(double a, double b, double c, double d, double e, double f) {
        log("Tm %g %g %g %g %g %g", a, b, c, d, e, f), GfxStateManager::setTextMatrix(a, b, c, d, e, f);
    }
    void moveText(double x, double y) { log("Td %g %g", x, y), GfxStateManager::moveText(x, y); }
    void moveTextLeading(double x, double y) { log("TD %g %g", x, y), GfxStateManager::moveTextLeading(x, y); }
    void nextLine() { log("T*"), GfxStateManager::nextLine(); }
    void textAdjust(double v) { log("adjust %g", v), GfxStateManager::textAdjust(v); }
    void setFillRgb(double r, double g, double b) { log("rg %g %g %g", r, g, b), GfxStateManager::setFillRgb(r, g, b); }
    void setStrokeRgb(double r, double g, double b) {
        log("RG %g %g %g", r, g, b), GfxStateManager::setStrokeRgb(r, g, b);
    }
    void setFillGray(double x) { log("g %g", x), GfxStateManager::setFillGray(x); }
    void setStrokeGray(double x) { log("G %g", x), GfxStateManager::setStrokeGray(x); }
    void setFillCmyk(double c, double m, double y, double k) {
        log("k %g %g %g %g", c, m, y, k), GfxStateManager::setFillCmyk(c, m, y, k);
    }
    void setStrokeCmyk(double c, double m, double y, double k) {
        log("K %g %g %g %g", c, m, y, k), GfxStateManager::setStrokeCmyk(c, m, y, k);
    }
    void setLineWidth(double v) { log("w %g", v), GfxStateManager::setLineWidth(v); }
    void setLineCap(double v) { log("J %g", v), GfxStateManager::setLineCap(v); }
    void setLineJoin(double v) { log("j %g", v), GfxStateManager::setLineJoin(v); }
    void setMiterLimit(double v) { log("M %g", v), GfxStateManager::setMiterLimit(v); }
    void setDash(double phase, const double* a, int n) {
        std::string s = "d [";
        for (int i = 0; i < n; ++i) s += (i ? " " : "") + format("%g", a[i]);
        log("%s] %g", s.c_str(), phase), GfxStateManager::setDash(phase, a, n);
    }
    void setLeading(double v) { log("TL %g", v), GfxStateManager::setLeading(v); }
    void setCharSpacing(double v) { log("Tc %g", v), GfxStateManager::setCharSpacing(v); }
    void setWordSpacing(double v) { log("Tw %g", v), GfxStateManager::setWordSpacing(v); }
    void setRise(double v) { log("Ts %g", v), GfxStateManager::setRise(v); }
    void setHorizontalScaling(double v) { log("Tz %g", v), GfxStateManager::setHorizontalScaling(v); }
    void setRenderMode(int v) { log("Tr %d", v), GfxStateManager::setRenderMode(v); }
    void setFont(const char* name, double size) { log("Tf %s %g", name, size), GfxStateManager::setFont(name, size); }

private:
    void snapshot() { snapshots.push_back(Snapshot{state.top(), state.depth()}); }
    static std::string format(const char* f, ...) {
        char buf[512];
        va_list a;
        va_start(a, f);
        std::vsnprintf(buf, sizeof buf, f, a);
        va_end(a);
        return buf;
    }
    void log(const char* f, ...) {
        char buf[512];
        va_list a;
        va_start(a, f);
        std::vsnprintf(buf, sizeof buf, f, a);
        va_end(a);
        calls.push_back(buf);
        int n = 0;
        const char* op = this->operatorBytes(&n);
        operators.push_back(op ? std::string(op, size_t(n)) : std::string());
    }
};

using RecordingTarget = Recorder<false>;
using RewritingTarget = Recorder<true>;
