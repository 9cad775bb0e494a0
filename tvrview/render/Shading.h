// Smooth shadings of sh and of shading patterns: axial (type 2) and radial
// (type 3) blends through their function into their colour space, with
// /Domain, /Extend, /BBox and /Background. The colours along the blend are
// worked out once into a table, so painting a pixel is a little arithmetic
// and a look-up.
#pragma once

#include <memory>
#include <vector>

namespace qm::pdf {
class PdfMem;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class Shading {
public:
    // The shading dictionary (or stream) `spec`; its colour space is a
    // space itself, never a resource name (as other viewers read it). Null
    // for a type this does not draw or a shading that makes no sense.
    static std::shared_ptr<Shading> read(PdfMem* document, const Tok* spec);

    // The colour at (x, y) of the shading's space as red, green, blue in
    // 0..1; false where the shading paints nothing (outside an edge that is
    // not extended).
    bool colourAt(double x, double y, unsigned char* rgb) const {
        double s;
        if (!parameter(x, y, &s)) return false;
        int i = static_cast<int>(s * (kSteps - 1) + 0.5);
        const unsigned char* c = &table_[static_cast<size_t>(i) * 3];
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
        return true;
    }

    bool hasBox = false;
    double box[4] = {0, 0, 0, 0};  // /BBox, x0 y0 x1 y1 ordered
    bool hasBackground = false;
    double background[3] = {0, 0, 0};

    static constexpr int kSteps = 1024;

private:
    // Where the point falls along the blend, 0..1 (the extended ends clamped).
    bool parameter(double x, double y, double* s) const;

    int type_ = 2;
    double coords_[6] = {0, 0, 0, 0, 0, 0};
    bool extend_[2] = {false, false};
    std::vector<unsigned char> table_;  // kSteps colours over the domain
};

}  // namespace qm::render
