// Smooth shadings of sh and of shading patterns: function-based (type 1),
// axial (type 2) and radial (type 3) blends through their function into
// their colour space, with /Domain, /Matrix, /Extend, /BBox and /Background,
// and the meshes: free-form and lattice triangles (types 4 and 5) and Coons
// and tensor patches (types 6 and 7), their vertices read from the stream's
// packed bits through /Decode, with a colour per vertex or a parameter
// through /Function.
//
// The colours of a blend are worked out once into a table (a grid for a
// function of two inputs), so painting a pixel is a little arithmetic and a
// look-up. Meshes are painted by triangles (a patch is cut into triangles
// of a few device pixels) into a buffer of device pixels, each pixel's
// colour interpolated from its triangle's corners.
#pragma once

#include <memory>
#include <vector>

namespace qm::pdf {
class PdfMem;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class ColourSpace;

class Shading {
public:
    // The shading dictionary (or stream) `spec`; its colour space is a
    // space itself, never a resource name (as other viewers read it). Null
    // for a type this does not draw or a shading that makes no sense.
    static std::shared_ptr<Shading> read(PdfMem* document, const Tok* spec);

    // The colour at (x, y) of the shading's space as red, green, blue in
    // 0..1; false where the shading paints nothing (outside an edge that is
    // not extended, outside a function's domain). Not for meshes.
    bool colourAt(double x, double y, unsigned char* rgb) const {
        if (type_ == 1) return gridColour(x, y, rgb);
        double s;
        if (!parameter(x, y, &s)) return false;
        int i = static_cast<int>(s * (kSteps - 1) + 0.5);
        const unsigned char* c = &table_[static_cast<size_t>(i) * 3];
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
        return true;
    }

    // Types 4 to 7: painted by paintMesh instead of colourAt.
    bool isMesh() const { return type_ >= 4; }
    // The device box (x0 y0 x1 y1) of the mesh's points through `m` (a
    // matrix a b c d e f from the shading's space to device pixels); false
    // when there is nothing to paint.
    bool meshBounds(const double* m, double* box) const;
    // Paints the mesh through `m` into `rgba`, a `width` x `height` block of
    // device pixels whose first is (x0, y0), four bytes a pixel: red, green,
    // blue and 255 where the mesh paints (later triangles over earlier).
    // The work is bounded whatever the mesh holds.
    void paintMesh(const double* m, int x0, int y0, int width, int height, unsigned char* rgba) const;

    bool hasBox = false;
    double box[4] = {0, 0, 0, 0};  // /BBox, x0 y0 x1 y1 ordered
    bool hasBackground = false;
    double background[3] = {0, 0, 0};

    static constexpr int kSteps = 1024;
    // A function-based shading's grid of colours over its domain.
    static constexpr int kGrid = 256;
    // Limits of a mesh: the numbers kept of its vertices and patches, the
    // triangles a paint cuts its patches into and the pixels it paints.
    static constexpr size_t kMaxMeshNumbers = size_t(1) << 22;
    static constexpr long kMaxTriangles = 1L << 21;
    static constexpr long kMaxPixels = 1L << 26;

private:
    // Where the point falls along the blend, 0..1 (the extended ends clamped).
    bool parameter(double x, double y, double* s) const;
    bool gridColour(double x, double y, unsigned char* rgb) const;
    bool readMesh(PdfMem* document, const Tok* dict, const Tok* spec);
    // A triangle of device points with `channels` values each (x, y, values
    // per corner) into the block.
    struct Block;
    void fillTriangle(const double* corners, int channels, Block& block) const;
    // The values of a vertex as the values the fill interpolates (red, green,
    // blue for a space that is linear in them, else the values themselves).
    int channels() const;
    void toChannels(const double* values, double* out) const;
    void channelsToRgb(const double* channels, unsigned char* rgb) const;

    int type_ = 2;
    double coords_[6] = {0, 0, 0, 0, 0, 0};
    bool extend_[2] = {false, false};
    std::vector<unsigned char> table_;  // kSteps colours over the domain
    // Type 1: the function's domain, the matrix from the target space to
    // the domain, and kGrid x kGrid colours over the domain.
    double domain_[4] = {0, 1, 0, 1};
    double toDomain_[6] = {1, 0, 0, 1, 0, 0};
    // Meshes: each vertex is x, y and `values_` numbers (the parameter t
    // when `parametric_`, else the space's components). Triangles are three
    // vertices each; patches 16 points (p00 p01 p02 p03 p10 ... p33) and the
    // colours of p00, p03, p33 and p30.
    std::shared_ptr<ColourSpace> space_;
    bool parametric_ = false;
    double tRange_[2] = {0, 1};
    int values_ = 1;
    std::vector<double> triangles_;
    std::vector<double> patches_;
};

}  // namespace qm::render
