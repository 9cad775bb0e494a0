/*
 * Turns a PDF shading dictionary into tables and geometry that can be asked for colours or
 * painted. Shading::read checks the dictionary and runs its functions and colour space ahead of
 * time into table_, so that painting looks colours up instead of evaluating functions. Type 1
 * becomes a grid that gridColour samples; types 2 and 3 keep their coordinates, and parameter
 * turns a point into a position from 0 to 1 along the blend. Types 4 to 7 go through readMesh,
 * which unpacks the stream into triangles_ or patches_; paintMesh maps these to device pixels,
 * cuts patches into triangles and hands them to fillTriangle. The painting methods are const and
 * rely on what read and readMesh have already checked, such as finite numbers and at most 32
 * values a vertex.
 */
#include "Shading.h"

#include "ColourSpace.h"
#include "Ex.h"
#include "HeldStream.h"
#include "MemBuffer.h"
#include "ObjectReads.h"
#include "Tok.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace qm::render {

using namespace qm::pdf;

namespace {

const Tok* follow(PdfMem* document, const Tok* t) { return followRef(document, t); }

// Anything but an array gives an empty list, which callers treat like a missing entry. An element
// that is not a number becomes 0 so that the later ones keep their places: [1 /X 3] gives 1, 0, 3.
std::vector<double> numbers(PdfMem* document, const Tok* t) {
    std::vector<double> out;
    t = follow(document, t);
    if (!t || t->type != T_ARRAY) return out;
    for (int i = 0; i < t->count(); ++i) {
        const Tok* e = follow(document, t->at(i));
        out.push_back(e && e->type == T_NUMBER ? e->getReal() : 0);
    }
    return out;
}

int integer(PdfMem* document, const Tok* t, int otherwise) {
    t = follow(document, t);
    return t && t->type == T_NUMBER ? t->intValue : otherwise;
}

// True for an empty list, so callers test the size as well.
bool allFinite(const std::vector<double>& v) {
    for (double d : v)
        if (!std::isfinite(d)) return false;
    return true;
}

// Rounds a 0 to 1 component to a byte: 0.5 gives 127.5 + 0.5 = 128. The negated comparison also
// sends NaN to 0, which would otherwise reach the cast.
unsigned char channel(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<unsigned char>(v * 255 + 0.5);
}

// Packed big-endian fields of a mesh stream, most significant bit first.
class Bits {
public:
    // Keeps only the pointer, so the data must outlive the reader.
    Bits(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    // False at the end of the data (the field is then incomplete).
    bool read(int bits, uint32_t* value) {
        // The whole field is checked before any bit is taken, so a failed read moves nothing and
        // leaves *value unset.
        if (bit_ + size_t(bits) > size_ * 8) return false;
        uint64_t v = 0;
        // A byte's worth at a time.
        while (bits > 0) {
            // A 12-bit field starting at bit 4 takes the low 4 bits of the first byte, then all 8
            // of the next; the earlier bits end up highest in v.
            int offset = int(bit_ % 8), take = std::min(bits, 8 - offset);
            unsigned byte = data_[bit_ / 8];
            v = (v << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
            bit_ += size_t(take);
            bits -= take;
        }
        *value = static_cast<uint32_t>(v);
        return true;
    }
    // On to the next whole byte.
    void align() { bit_ = (bit_ + 7) / 8 * 8; }
    bool atEnd() const { return bit_ >= size_ * 8; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t bit_ = 0;
};

// Maps the raw range 0 to 2^bits - 1 linearly onto lo to hi, both ends included: 8 bits with raw
// 51 over 0 to 1 gives 51 / 255 = 0.2. hi may be below lo.
double decoded(uint32_t raw, int bits, double lo, double hi) {
    double top = bits >= 32 ? 4294967295.0 : double((uint64_t(1) << bits) - 1);
    return lo + double(raw) * (hi - lo) / top;
}

bool oneOf(int v, std::initializer_list<int> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// The Bernstein weights of degree 3 at t.
void bernstein(double t, double* w) {
    // The four weights sum to 1, so a point built from them is a weighted mean of its control
    // points.
    double s = 1 - t;
    w[0] = s * s * s, w[1] = 3 * t * s * s, w[2] = 3 * t * t * s, w[3] = t * t * t;
}

}  // namespace

// The block of device pixels a mesh is painted into, and what is left of
// the paint's pixel budget.
struct Shading::Block {
    // x0 and y0 are the device position of the first pixel in rgba, which holds height rows of
    // width pixels, 4 bytes each, without padding. pixelsLeft is tested before a row and reduced
    // by the whole row, so it can end below zero.
    int x0, y0, width, height;
    unsigned char* rgba;
    long pixelsLeft;
};

// Gives null for a shading that cannot be painted: no dictionary, an unknown type, an unusable
// colour space, function or geometry. Optional entries that are malformed, such as /BBox,
// /Background, /Domain or /Matrix, fall back to being absent or to their defaults instead.
std::shared_ptr<Shading> Shading::read(PdfMem* document, const Tok* spec) {
    const Tok* dict = follow(document, spec);
    if (!dict || dict->type != T_DICT) return nullptr;
    const Tok* typeTok = follow(document, dict->get("/ShadingType"));
    if (!typeTok || typeTok->type != T_NUMBER) return nullptr;
    int type = typeTok->intValue;
    if (type < 1 || type > 7) return nullptr;
    std::shared_ptr<ColourSpace> space;
    if (const Tok* cs = follow(document, dict->get("/ColorSpace"))) {
        space = ColourSpace::read(document, cs, nullptr);
    }
    // A missing or unreadable /ColorSpace ends here too, since space is then still null.
    if (!space || space->kind == ColourSpace::PATTERN) return nullptr;

    auto s = std::make_shared<Shading>();
    s->type_ = type;
    s->space_ = space;
    std::vector<double> box = numbers(document, dict->get("/BBox"));
    if (box.size() == 4 && allFinite(box)) {
        s->hasBox = true;
        // The box may name any two opposite corners; sorting makes [100 50 0 0] into 0, 0, 100,
        // 50.
        s->box[0] = std::min(box[0], box[2]), s->box[2] = std::max(box[0], box[2]);
        s->box[1] = std::min(box[1], box[3]), s->box[3] = std::max(box[1], box[3]);
    }
    int n = space->components;
    std::vector<double> background = numbers(document, dict->get("/Background"));
    // Fewer numbers than the space has components drop the background; extra ones are ignored. The
    // test for empty is needed because allFinite accepts an empty list.
    if (!background.empty() && int(background.size()) >= n && allFinite(background)) {
        s->hasBackground = true;
        space->toRgb(background.data(), n, s->background);
    }

    // One function of n outputs, or n functions of one output each.
    std::vector<std::shared_ptr<PdfFunction>> functions;
    // Both forms are kept: followed only tells what kind of object this is, while
    // PdfFunction::read gets the token as it stands in the dictionary.
    const Tok* function = dict->get("/Function");
    const Tok* followed = follow(document, function);
    if (followed && followed->type == T_ARRAY) {
        // One unreadable function refuses the shading, since its component would have no colour.
        // An empty array leaves functions empty, just as a missing /Function does.
        for (int i = 0; i < followed->count(); ++i) {
            auto f = PdfFunction::read(document, followed->at(i));
            if (!f) return nullptr;
            functions.push_back(f);
        }
    } else if (auto f = PdfFunction::read(document, function)) {
        functions.push_back(f);
    } else if (followed) {
        return nullptr;  // a function this cannot read
    }
    // The colour of function inputs `in`, through the space.
    std::vector<double> values(static_cast<size_t>(std::max(n, 1)) + 32, 0.0);
    auto colourOf = [&](const double* in, int inCount, unsigned char* out) {
        // The buffer is shared between calls, so it is cleared first: a component that no function
        // supplies is then 0 and not a leftover of the previous colour.
        std::fill(values.begin(), values.end(), 0.0);
        if (functions.size() == 1) {
            functions[0]->evaluate(in, inCount, values.data(), n);
        } else {
            // Functions beyond the number of components are not evaluated.
            for (size_t k = 0; k < functions.size() && int(k) < n; ++k)
                functions[k]->evaluate(in, inCount, &values[k], 1);
        }
        double rgb[3];
        space->toRgb(values.data(), n, rgb);
        for (int k = 0; k < 3; ++k) out[k] = channel(rgb[k]);
    };
    // The blend's table of colours over [t0, t1].
    auto blendTable = [&](double t0, double t1) {
        // Entry 0 is the colour at t0 and entry kSteps - 1 the one at t1, so a fraction s of the
        // blend lies at s * (kSteps - 1). t1 below t0 works the same way, running backwards.
        s->table_.resize(size_t(kSteps) * 3);
        for (int i = 0; i < kSteps; ++i) {
            double t = t0 + (t1 - t0) * i / (kSteps - 1);
            colourOf(&t, 1, &s->table_[size_t(i) * 3]);
        }
    };

    // Type 1 has a colour for each point of a two-dimensional domain; it is sampled once on a
    // kGrid by kGrid table.
    if (type == 1) {
        if (functions.empty()) return nullptr;
        std::vector<double> domain = numbers(document, dict->get("/Domain"));
        if (domain.size() != 4 || !allFinite(domain)) domain = {0, 1, 0, 1};
        std::copy(domain.begin(), domain.end(), s->domain_);
        std::vector<double> m = numbers(document, dict->get("/Matrix"));
        if (m.size() != 6 || !allFinite(m)) m = {1, 0, 0, 1, 0, 0};
        double det = m[0] * m[3] - m[1] * m[2];
        // The determinant is divided by next. A matrix that flattens the plane has no inverse, and
        // the negated comparison refuses NaN as well.
        if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return nullptr;
        // The inverse of [a b c d e f], from the target space to the domain.
        double* t = s->toDomain_;
        // For /Matrix [2 0 0 2 10 20] the determinant is 4 and the inverse 0.5, 0, 0, 0.5, -5,
        // -10, which takes the target point (10, 20) back to (0, 0).
        t[0] = m[3] / det, t[1] = -m[1] / det, t[2] = -m[2] / det, t[3] = m[0] / det;
        t[4] = -(m[4] * t[0] + m[5] * t[2]), t[5] = -(m[4] * t[1] + m[5] * t[3]);
        s->table_.resize(size_t(kGrid) * kGrid * 3);
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                // The first input runs along a row of the table and the second down its rows;
                // gridColour depends on this layout.
                double in[2] = {domain[0] + (domain[1] - domain[0]) * i / (kGrid - 1),
                                domain[2] + (domain[3] - domain[2]) * j / (kGrid - 1)};
                colourOf(in, 2, &s->table_[(size_t(j) * kGrid + size_t(i)) * 3]);
            }
        return s;
    }
    if (type >= 4) {
        // With functions, a vertex carries a single parameter in place of n colour components.
        // values_ has to be set before readMesh, which sizes vertices, patches and the /Decode
        // check by it.
        s->parametric_ = !functions.empty();
        s->values_ = s->parametric_ ? 1 : n;
        // spec goes along with dict because the stream is fetched by the object number in the
        // reference.
        if (!s->readMesh(document, dict, spec)) return nullptr;
        // Only possible after readMesh, which takes tRange_ from /Decode.
        if (s->parametric_) blendTable(s->tRange_[0], s->tRange_[1]);
        return s;
    }

    std::vector<double> coords = numbers(document, dict->get("/Coords"));
    // Type 2 has two points, x0 y0 x1 y1; type 3 has two circles, x0 y0 r0 x1 y1 r1.
    if (coords.size() != (type == 2 ? 4u : 6u) || !allFinite(coords)) return nullptr;
    std::copy(coords.begin(), coords.end(), s->coords_);
    if (type == 3 && (s->coords_[2] < 0 || s->coords_[5] < 0)) return nullptr;
    std::vector<double> domain = numbers(document, dict->get("/Domain"));
    if (domain.size() != 2 || !allFinite(domain)) domain = {0, 1};
    const Tok* extend = follow(document, dict->get("/Extend"));
    if (extend && extend->type == T_ARRAY && extend->count() == 2)
        for (int i = 0; i < 2; ++i) {
            const Tok* e = follow(document, extend->at(i));
            // Anything other than a true boolean means no extension at that end.
            s->extend_[i] = e && e->type == T_BOOL && e->intValue != 0;
        }
    if (functions.empty()) return nullptr;
    // The domain is used up here: parameter later gives a fraction from 0 to 1 that indexes this
    // table, not a value within /Domain.
    blendTable(domain[0], domain[1]);
    return s;
}

// Fills triangles_ for types 4 and 5 and patches_ for 6 and 7. False means the dictionary or
// stream is unusable. Once reading has begun the result is true even when the data stops early or
// the size limit is met: the complete triangles or patches so far are kept.
bool Shading::readMesh(PdfMem* document, const Tok* dict, const Tok* spec) {
    // The vertices are the stream's decoded data.
    if (!spec || spec->type != T_REF) return false;
    std::string data;
    try {
        HeldStream held(document, spec->intValue);
        // The bytes are copied out so that the parsing below does not depend on how long the
        // stream is held.
        data.assign(reinterpret_cast<const char*>(held.buffer->data), static_cast<size_t>(held.buffer->size));
    } catch (const Ex&) {
        return false;
    }
    // A missing entry reads as 0, which none of the allowed lists contains, so it is refused
    // below.
    int coordinateBits = integer(document, dict->get("/BitsPerCoordinate"), 0);
    int componentBits = integer(document, dict->get("/BitsPerComponent"), 0);
    int flagBits = integer(document, dict->get("/BitsPerFlag"), 0);
    if (!oneOf(coordinateBits, {1, 2, 4, 8, 12, 16, 24, 32}) || !oneOf(componentBits, {1, 2, 4, 8, 12, 16}))
        return false;
    int perRow = 0;
    if (type_ == 5) {
        // Type 5 has no flags; its rows give the structure, and a cell needs at least two vertices
        // in each.
        perRow = integer(document, dict->get("/VerticesPerRow"), 0);
        if (perRow < 2) return false;
    } else if (!oneOf(flagBits, {2, 4, 8})) {
        return false;
    }
    std::vector<double> decode = numbers(document, dict->get("/Decode"));
    // The fill interpolates at most 32 values a vertex.
    if (values_ < 1 || values_ > 32) return false;
    // /Decode holds xmin xmax ymin ymax and then a pair for each value, so a mesh with three
    // components needs 4 + 2 * 3 = 10 numbers. Longer arrays are accepted.
    if (decode.size() < size_t(4 + 2 * values_) || !allFinite(decode)) return false;
    if (parametric_) tRange_[0] = decode[4], tRange_[1] = decode[5];

    Bits bits(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // A stored vertex is x, y and then its values_ numbers.
    const int stride = 2 + values_;
    // A point, false when the data ends within it.
    auto point = [&](double* out) {
        uint32_t raw;
        for (int k = 0; k < 2; ++k) {
            if (!bits.read(coordinateBits, &raw)) return false;
            out[k] = decoded(raw, coordinateBits, decode[size_t(2 * k)], decode[size_t(2 * k + 1)]);
        }
        return true;
    };
    // The values of a colour (or the parameter).
    auto colour = [&](double* out) {
        uint32_t raw;
        for (int k = 0; k < values_; ++k) {
            if (!bits.read(componentBits, &raw)) return false;
            out[k] = decoded(raw, componentBits, decode[size_t(4 + 2 * k)], decode[size_t(5 + 2 * k)]);
        }
        return true;
    };
    // The order matters: the stream has the point before the colour, and colour is not read when
    // the point is incomplete.
    auto vertex = [&](double* out) { return point(out) && colour(out + 2); };

    if (type_ == 4) {
        // Each vertex starts on a byte; flag 0 starts a triangle, 1 and 2
        // make one with the last one's second and third, or first and third.
        std::vector<double> a(static_cast<size_t>(stride)), b(static_cast<size_t>(stride)), c(static_cast<size_t>(stride)), d(static_cast<size_t>(stride));
        int pending = 0;  // vertices of a new triangle so far
        bool haveTriangle = false;
        // Stops while there is still room for one whole triangle, so that triangles_ stays within
        // kMaxMeshNumbers.
        while (!bits.atEnd() && triangles_.size() + size_t(3 * stride) <= kMaxMeshNumbers) {
            uint32_t flag;
            if (!bits.read(flagBits, &flag) || !vertex(d.data())) break;
            bits.align();
            // Only the two low bits count, so an 8-bit flag of 5 acts as 1. A 3 is handled like a
            // 2 further down.
            flag &= 3;
            if (pending > 0) {
                // The two vertices after a start complete its triangle
                // whatever their flags.
                (pending == 1 ? b : c) = d;
                // After the start vertex pending is 1: the next vertex goes to b and makes it 2,
                // the one after goes to c and makes it 3, and the triangle is complete.
                if (++pending < 3) continue;
                pending = 0;
            } else if (flag == 0 || !haveTriangle) {
                // An edge flag before any triangle has no edge to share, so it begins a new
                // triangle as 0 does.
                a = d;
                pending = 1;
                continue;
            } else if (flag == 1) {
                // Triangle a b c becomes b c d; the swaps move the vectors without copying their
                // numbers.
                a.swap(b), b.swap(c), c = d;
            } else {
                // Triangle a b c becomes a c d.
                b.swap(c), c = d;
            }
            haveTriangle = true;
            triangles_.insert(triangles_.end(), a.begin(), a.end());
            triangles_.insert(triangles_.end(), b.begin(), b.end());
            triangles_.insert(triangles_.end(), c.begin(), c.end());
        }
        return true;
    }
    if (type_ == 5) {
        // Rows of vertices; each pair of rows makes two triangles a cell.
        std::vector<double> previous, row;
        size_t kept = 0;
        // Runs until the data ends or the limit is reached; both leave through a return.
        for (;;) {
            row.clear();
            std::vector<double> v(static_cast<size_t>(stride));
            for (int i = 0; i < perRow; ++i) {
                // A row cut short is dropped, while the cells of earlier rows stay.
                if (!vertex(v.data())) return true;
                bits.align();
                row.insert(row.end(), v.begin(), v.end());
                // Bounds the row itself, because /VerticesPerRow can be any large number and no
                // triangle is counted until a second row is there.
                if (row.size() > kMaxMeshNumbers) return true;
            }
            if (!previous.empty()) {
                for (int i = 0; i + 1 < perRow; ++i) {
                    const double* p0 = &previous[size_t(i * stride)];
                    const double* p1 = p0 + stride;
                    const double* q0 = &row[size_t(i * stride)];
                    const double* q1 = q0 + stride;
                    // Counted before the cell is added. A cell is six vertices, so with three
                    // components it takes 6 * 5 = 30 numbers.
                    if ((kept += size_t(6 * stride)) > kMaxMeshNumbers) return true;
                    // The two triangles p0 p1 q0 and p1 q1 q0 share the diagonal from p1 to q0 and
                    // together cover the cell.
                    for (const double* corner : {p0, p1, q0, p1, q1, q0})
                        triangles_.insert(triangles_.end(), corner, corner + stride);
                }
            }
            previous.swap(row);
        }
    }
    // Patches: the boundary's points in the stream's order and where each
    // goes among p00 ... p33.
    static const int boundary[12] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};
    // Point p_ij is stored at 4 * i + j, so p21 is 9. These follow the twelve boundary points in a
    // type 7 stream.
    static const int inner[4] = {5, 6, 10, 9};  // p11 p12 p22 p21
    // Sixteen points of two numbers, then four corner colours: 32 + 4 * 3 = 44 numbers with three
    // components.
    const size_t patchSize = size_t(32 + 4 * values_);
    std::vector<double> previous, patch(patchSize);
    bool havePrevious = false;
    while (!bits.atEnd() && patches_.size() + patchSize <= kMaxMeshNumbers) {
        uint32_t flag;
        if (!bits.read(flagBits, &flag)) break;
        flag &= 3;
        double* p = patch.data();
        double* colours = p + 32;
        int firstPoint = 0, firstColour = 0;
        if (flag != 0) {
            // The edge shared with the last patch: its boundary points
            // 3 flag ... 3 flag + 3 and its colours flag, flag + 1.
            if (!havePrevious) break;
            // Flag 1 takes boundary entries 3 to 6, the points 3, 7, 11 and 15, and makes them
            // points 0, 1, 2 and 3 of the new patch. Flag 3 takes entries 9, 10, 11 and, by the
            // remainder, 0 again.
            for (int i = 0; i < 4; ++i) {
                int from = boundary[(3 * int(flag) + i) % 12];
                p[2 * boundary[i]] = previous[size_t(2 * from)];
                p[2 * boundary[i] + 1] = previous[size_t(2 * from + 1)];
            }
            // Colours are kept in the order c00 c03 c33 c30.
            for (int i = 0; i < 2; ++i)
                std::copy_n(&previous[32 + size_t(((int(flag) + i) % 4) * values_)], values_, colours + i * values_);
            // The shared edge supplies four points and two colours, so the stream goes on with the
            // fifth point and the third colour.
            firstPoint = 4, firstColour = 2;
        }
        bool complete = true;
        // complete is part of each loop's condition, so nothing further is read after the first
        // short field.
        for (int i = firstPoint; i < 12 && complete; ++i) complete = point(p + 2 * boundary[i]);
        if (type_ == 7)
            for (int i = 0; i < 4 && complete; ++i) complete = point(p + 2 * inner[i]);
        for (int i = firstColour; i < 4 && complete; ++i) complete = colour(colours + i * values_);
        if (!complete) break;
        // Only the end of a patch is aligned to a byte; the points and colours inside it are
        // packed without gaps.
        bits.align();
        if (type_ == 6) {
            // The Coons patch as the tensor patch of the same surface.
            auto at = [&](int i, int j, int k) { return p[2 * (4 * i + j) + k]; };
            // Each inner point is computed from boundary points alone, so the four results do not
            // affect one another. On an even grid where the first coordinate of p_ij is i, p11
            // gets (0 + 6 - 6 + 12 - 3) / 9 = 1, its place in the grid.
            for (int k = 0; k < 2; ++k) {
                p[2 * 5 + k] = (-4 * at(0, 0, k) + 6 * (at(0, 1, k) + at(1, 0, k)) - 2 * (at(0, 3, k) + at(3, 0, k)) +
                                3 * (at(3, 1, k) + at(1, 3, k)) - at(3, 3, k)) / 9;
                p[2 * 6 + k] = (-4 * at(0, 3, k) + 6 * (at(0, 2, k) + at(1, 3, k)) - 2 * (at(0, 0, k) + at(3, 3, k)) +
                                3 * (at(3, 2, k) + at(1, 0, k)) - at(3, 0, k)) / 9;
                p[2 * 10 + k] = (-4 * at(3, 3, k) + 6 * (at(3, 2, k) + at(2, 3, k)) - 2 * (at(3, 0, k) + at(0, 3, k)) +
                                 3 * (at(2, 0, k) + at(0, 2, k)) - at(0, 0, k)) / 9;
                p[2 * 9 + k] = (-4 * at(3, 0, k) + 6 * (at(3, 1, k) + at(2, 0, k)) - 2 * (at(3, 3, k) + at(0, 0, k)) +
                                3 * (at(0, 1, k) + at(2, 3, k)) - at(0, 3, k)) / 9;
            }
        }
        patches_.insert(patches_.end(), patch.begin(), patch.end());
        // Kept whole, since the next patch's flag decides which edge and colours it takes over.
        previous = patch;
        havePrevious = true;
    }
    return true;
}

// The colour of a type 1 shading at a point of the target space; false, with rgb untouched, when
// the point falls outside the domain.
bool Shading::gridColour(double x, double y, unsigned char* rgb) const {
    const double* t = toDomain_;
    double u = t[0] * x + t[2] * y + t[4], v = t[1] * x + t[3] * y + t[5];
    // /Domain may run backwards, so the limits are sorted for the test. The grid position below
    // divides by the signed width instead, which keeps it in the table's order.
    double ulo = std::min(domain_[0], domain_[1]), uhi = std::max(domain_[0], domain_[1]);
    double vlo = std::min(domain_[2], domain_[3]), vhi = std::max(domain_[2], domain_[3]);
    if (!(u >= ulo && u <= uhi && v >= vlo && v <= vhi)) return false;
    // Bilinear between the grid's colours.
    double du = domain_[1] - domain_[0], dv = domain_[3] - domain_[2];
    double gu = du != 0 ? (u - domain_[0]) / du * (kGrid - 1) : 0;
    double gv = dv != 0 ? (v - domain_[2]) / dv * (kGrid - 1) : 0;
    gu = std::min(std::max(gu, 0.0), double(kGrid - 1));
    gv = std::min(std::max(gv, 0.0), double(kGrid - 1));
    // The cell index stops at kGrid - 2 so that the neighbours to the right and below exist. At
    // the far edge the fraction becomes 1 and picks the last column or row in full.
    int i0 = std::min(static_cast<int>(gu), kGrid - 2), j0 = std::min(static_cast<int>(gv), kGrid - 2);
    double fu = gu - i0, fv = gv - j0;
    const unsigned char* c00 = &table_[(size_t(j0) * kGrid + size_t(i0)) * 3];
    const unsigned char* c10 = c00 + 3;
    const unsigned char* c01 = c00 + size_t(kGrid) * 3;
    const unsigned char* c11 = c01 + 3;
    for (int k = 0; k < 3; ++k) {
        double top = c00[k] + (c10[k] - c00[k]) * fu, bottom = c01[k] + (c11[k] - c01[k]) * fu;
        rgb[k] = static_cast<unsigned char>(top + (bottom - top) * fv + 0.5);
    }
    return true;
}

// Gives the place of a point along a type 2 or 3 blend as a fraction from 0 to 1, or false where
// nothing is painted. Beyond an end, place clamps to that end's colour if the end is extended and
// refuses otherwise.
bool Shading::parameter(double x, double y, double* s) const {
    auto place = [&](double v) {
        if (v < 0) {
            if (!extend_[0]) return false;
            v = 0;
        } else if (v > 1) {
            if (!extend_[1]) return false;
            v = 1;
        }
        *s = v;
        return true;
    };
    if (type_ == 2) {
        double dx = coords_[2] - coords_[0], dy = coords_[3] - coords_[1];
        double d = dx * dx + dy * dy;
        // Both ends in one point: the blend has no direction.
        if (!(d > 0)) return place(0);
        // The point projected onto the axis: from (0, 0) to (10, 0), a point with x = 5 gives 5 *
        // 10 / 100 = 0.5 whatever its y.
        return place(((x - coords_[0]) * dx + (y - coords_[1]) * dy) / d);
    }
    // The circles c(t) = c0 + t (c1 - c0) of radius r(t) = r0 + t (r1 - r0):
    // the point lies on the one of largest t with r(t) >= 0 that is painted.
    double cx = coords_[3] - coords_[0], cy = coords_[4] - coords_[1], dr = coords_[5] - coords_[2];
    double px = x - coords_[0], py = y - coords_[1], r0 = coords_[2];
    // Putting the point on circle t gives a t^2 - 2 b t + c = 0. For concentric circles of radius
    // 0 and 10 and a point 5 from the centre, a = -100, b = 0 and c = 25; the roots are 0.5 and
    // -0.5, and 0.5 is the circle of radius 5.
    double a = cx * cx + cy * cy - dr * dr;
    double b = px * cx + py * cy + r0 * dr;
    double c = px * px + py * py - r0 * r0;
    double roots[2];
    int count = 0;
    // The centres are as far apart as the radii differ, so the square term vanishes and 2 b t = c
    // is left.
    if (std::fabs(a) < 1e-9) {
        if (std::fabs(b) < 1e-12) return false;
        roots[count++] = c / (2 * b);
    } else {
        double disc = b * b - a * c;
        // No circle of the family passes through the point.
        if (disc < 0) return false;
        double root = std::sqrt(disc);
        roots[0] = (b + root) / a;
        roots[1] = (b - root) / a;
        // Dividing by a negative a reverses the order; the larger root has to be tried first.
        if (roots[0] < roots[1]) std::swap(roots[0], roots[1]);
        count = 2;
    }
    for (int i = 0; i < count; ++i) {
        double t = roots[i];
        // A root with a negative radius is no circle. When place refuses the larger root for lack
        // of extension, the smaller one still gets its turn.
        if (r0 + t * dr < 0) continue;
        if (place(t)) return true;
    }
    return false;
}

// --- meshes ----------------------------------------------------------------------------

int Shading::channels() const {
    // How many numbers fillTriangle interpolates: the parameter alone, red, green and blue for the
    // gray and RGB kinds, or the space's own components, which are then converted at each pixel.
    if (parametric_) return 1;
    if (space_->kind == ColourSpace::GRAY || space_->kind == ColourSpace::RGB) return 3;
    return values_;
}

// Writes channels() numbers to out. The gray and RGB kinds are converted here once a vertex, so
// their pixels need no conversion.
void Shading::toChannels(const double* values, double* out) const {
    if (parametric_) {
        out[0] = values[0];
    } else if (space_->kind == ColourSpace::GRAY || space_->kind == ColourSpace::RGB) {
        space_->toRgb(values, values_, out);
    } else {
        std::copy_n(values, values_, out);
    }
}

void Shading::channelsToRgb(const double* c, unsigned char* rgb) const {
    if (parametric_) {
        double span = tRange_[1] - tRange_[0];
        // The signed span also serves a range that runs backwards: from 1 to 0, the value 0.25
        // gives -0.75 / -1 = 0.75, where the table has the colour of 0.25. An empty range uses the
        // first entry.
        double s = span != 0 ? (c[0] - tRange_[0]) / span : 0;
        // Rounding can carry an interpolated value slightly past the range; the clamp keeps the
        // index inside the table.
        s = std::min(std::max(s, 0.0), 1.0);
        const unsigned char* t = &table_[size_t(static_cast<int>(s * (kSteps - 1) + 0.5)) * 3];
        rgb[0] = t[0], rgb[1] = t[1], rgb[2] = t[2];
        return;
    }
    double out[3];
    if (space_->kind == ColourSpace::GRAY || space_->kind == ColourSpace::RGB) {
        std::copy_n(c, 3, out);
    } else {
        space_->toRgb(c, values_, out);
    }
    for (int k = 0; k < 3; ++k) rgb[k] = channel(out[k]);
}

// The box around the mesh after mapping by m, false when it has no finite point. For a patch it
// goes round all 16 control points: the surface lies within them, so the box contains it but may
// be larger.
bool Shading::meshBounds(const double* m, double* out) const {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    auto add = [&](double x, double y) {
        double dx = m[0] * x + m[2] * y + m[4], dy = m[1] * x + m[3] * y + m[5];
        if (!std::isfinite(dx) || !std::isfinite(dy)) return;
        minX = std::min(minX, dx), maxX = std::max(maxX, dx);
        minY = std::min(minY, dy), maxY = std::max(maxY, dy);
    };
    const size_t stride = size_t(2 + values_);
    for (size_t i = 0; i + stride <= triangles_.size(); i += stride) add(triangles_[i], triangles_[i + 1]);
    const size_t patchSize = size_t(32 + 4 * values_);
    for (size_t i = 0; i + patchSize <= patches_.size(); i += patchSize)
        for (int k = 0; k < 16; ++k) add(patches_[i + size_t(2 * k)], patches_[i + size_t(2 * k + 1)]);
    if (minX > maxX) return false;
    out[0] = minX, out[1] = minY, out[2] = maxX, out[3] = maxY;
    return true;
}

// v holds three corners one after the other, each x and y in device pixels followed by its
// channels. Pixels inside are overwritten as opaque, those outside are left alone.
void Shading::fillTriangle(const double* v, int channels, Block& block) const {
    const int stride = 2 + channels;
    const double *a = v, *b = v + stride, *c = v + 2 * stride;
    // Corners far beyond any device (a billion pixels) are no triangle to
    // paint; the rest stay exact in doubles.
    for (const double* p : {a, b, c}) {
        for (int k = 0; k < stride; ++k)
            if (!std::isfinite(p[k])) return;
        if (std::fabs(p[0]) > 1e9 || std::fabs(p[1]) > 1e9) return;
    }
    double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
    // det is twice the signed area and divides below, so a triangle without area is dropped.
    // Either orientation is accepted.
    if (!(std::fabs(det) > 1e-12)) return;
    // Each value as a plane: value = at a + gx (x - ax) + gy (y - ay).
    double gx[32], gy[32];
    // With corners (0, 0), (10, 0) and (0, 10) and the values 0, 1 and 0, det is 100, gx is 1 * 10
    // / 100 = 0.1 and gy is 0.
    for (int k = 0; k < channels; ++k) {
        double db = b[2 + k] - a[2 + k], dc = c[2 + k] - a[2 + k];
        gx[k] = (db * (c[1] - a[1]) - dc * (b[1] - a[1])) / det;
        gy[k] = (dc * (b[0] - a[0]) - db * (c[0] - a[0])) / det;
    }
    double minY = std::min({a[1], b[1], c[1]}), maxY = std::max({a[1], b[1], c[1]});
    // Pixels whose centres lie inside, rows and columns half-open so that
    // neighbouring triangles share no pixel.
    double rowFrom = std::max(std::ceil(minY - 0.5), double(block.y0));
    // From y = 2 to y = 4 the rows are ceil(1.5) = 2 up to but not including ceil(3.5) = 4; a
    // triangle that begins at y = 4 starts with row 4.
    double rowTo = std::min(std::ceil(maxY - 0.5), double(block.y0 + block.height));
    const double* edges[3][2] = {{a, b}, {b, c}, {c, a}};
    // In this case channels is 3 and the values are already red, green and blue.
    const bool direct = !parametric_ && (space_->kind == ColourSpace::GRAY || space_->kind == ColourSpace::RGB);
    double value[32];
    unsigned char rgb[3];
    for (double row = rowFrom; row < rowTo && block.pixelsLeft > 0; ++row) {
        double y = row + 0.5;
        double left = 1e300, right = -1e300;
        for (auto& e : edges) {
            const double *p = e[0], *q = e[1];
            // An end exactly at y counts as below for both edges that meet there, so a crossing is
            // not lost at a corner. Level edges are skipped too, which keeps the division below
            // from having a zero divisor.
            if ((y < p[1]) == (y < q[1])) continue;  // the row misses this edge
            double x = p[0] + (y - p[1]) * (q[0] - p[0]) / (q[1] - p[1]);
            left = std::min(left, x), right = std::max(right, x);
        }
        if (!(left <= right)) continue;
        double colFrom = std::max(std::ceil(left - 0.5), double(block.x0));
        double colTo = std::min(std::ceil(right - 0.5), double(block.x0 + block.width));
        if (colFrom >= colTo) continue;
        // The casts come after clipping to the block, so the numbers fit an int however far the
        // triangle reaches.
        int x0 = static_cast<int>(colFrom), x1 = static_cast<int>(colTo), yi = static_cast<int>(row);
        // Pixels painted over again count again, which is what bounds a mesh of many overlapping
        // triangles.
        block.pixelsLeft -= x1 - x0;
        // The value at the centre of the first pixel; each step to the right then only adds gx.
        for (int k = 0; k < channels; ++k) value[k] = a[2 + k] + gx[k] * (x0 + 0.5 - a[0]) + gy[k] * (y - a[1]);
        unsigned char* out =
            block.rgba + (size_t(yi - block.y0) * size_t(block.width) + size_t(x0 - block.x0)) * 4;
        if (direct) {
            // Red, green and blue themselves: no look-up.
            for (int x = x0; x < x1; ++x, out += 4) {
                out[0] = channel(value[0]), out[1] = channel(value[1]), out[2] = channel(value[2]), out[3] = 255;
                value[0] += gx[0], value[1] += gx[1], value[2] += gx[2];
            }
            continue;
        }
        for (int x = x0; x < x1; ++x, out += 4) {
            channelsToRgb(value, rgb);
            out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2], out[3] = 255;
            for (int k = 0; k < channels; ++k) value[k] += gx[k];
        }
    }
}

// m takes the mesh's coordinates to device pixels, and rgba has width * height * 4 bytes. Painting
// follows the order of the stream, so later triangles and patches cover earlier ones.
void Shading::paintMesh(const double* m, int x0, int y0, int width, int height, unsigned char* rgba) const {
    if (width <= 0 || height <= 0) return;
    // Up to 16 layers over the block (at least a million pixels, at most
    // kMaxPixels): enough for any sound mesh, and a bound on an absurd one.
    double area = double(width) * double(height);
    // A block of 100 by 100 would get 160000 pixels and is raised to 1048576; one of 1000 by 1000
    // gets 16 million, unless kMaxPixels is lower.
    long budget = static_cast<long>(std::min(double(kMaxPixels), std::max(16 * area, double(1 << 20))));
    Block block{x0, y0, width, height, rgba, budget};
    const int k = channels();
    const int stride = 2 + k;
    std::vector<double> corners(size_t(3 * stride));
    auto device = [&](double x, double y, double* out) {
        out[0] = m[0] * x + m[2] * y + m[4];
        out[1] = m[1] * x + m[3] * y + m[5];
    };
    const size_t vertex = size_t(2 + values_);
    for (size_t i = 0; i + 3 * vertex <= triangles_.size() && block.pixelsLeft > 0; i += 3 * vertex) {
        for (int c = 0; c < 3; ++c) {
            const double* v = &triangles_[i + size_t(c) * vertex];
            device(v[0], v[1], &corners[size_t(c * stride)]);
            toChannels(v + 2, &corners[size_t(c * stride + 2)]);
        }
        fillTriangle(corners.data(), k, block);
    }
    const size_t patchSize = size_t(32 + 4 * values_);
    size_t patchCount = patches_.size() / patchSize;
    if (patchCount == 0) return;
    // Cells of about four device pixels, at most 64 a side, fewer when the
    // patches are so many that the triangles would pass the limit.
    int most = static_cast<int>(std::sqrt(double(kMaxTriangles) / 2 / double(patchCount)));
    most = std::max(1, std::min(64, most));
    std::vector<double> grid;
    double points[32];
    double corner[4][32];
    for (size_t i = 0; i < patchCount && block.pixelsLeft > 0; ++i) {
        const double* p = &patches_[i * patchSize];
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        bool finite = true;
        for (int q = 0; q < 16; ++q) {
            // Mapping the 16 control points is enough: the mapping is affine, so the surface built
            // from them is the mapped surface.
            device(p[2 * q], p[2 * q + 1], &points[2 * q]);
            finite = finite && std::isfinite(points[2 * q]) && std::isfinite(points[2 * q + 1]);
            minX = std::min(minX, points[2 * q]), maxX = std::max(maxX, points[2 * q]);
            minY = std::min(minY, points[2 * q + 1]), maxY = std::max(maxY, points[2 * q + 1]);
        }
        if (!finite) continue;
        // Wholly outside the block: nothing to cut.
        if (maxX < x0 || maxY < y0 || minX > x0 + width || minY > y0 + height) continue;
        double extent = std::max(maxX - minX, maxY - minY);
        // A patch 100 pixels across gets 25 cells. The limit is applied before the cast, so a huge
        // extent cannot overflow the int.
        int cells = static_cast<int>(std::min(double(most), std::ceil(extent / 4)));
        // A patch shrunk to a point would have 0 cells and divide by zero below.
        cells = std::max(1, cells);
        for (int c = 0; c < 4; ++c) toChannels(p + 32 + c * values_, corner[c]);
        // The surface S(u, v) = sum p_ij B_i(u) B_j(v) and the corners'
        // colours bilinear in (u, v), on a (cells + 1)^2 grid.
        grid.assign(size_t(cells + 1) * size_t(cells + 1) * size_t(stride), 0.0);
        // u follows the first index of the control points and v the second, matching the storage
        // at 4 * i + j.
        for (int gi = 0; gi <= cells; ++gi) {
            double u = double(gi) / cells, bu[4];
            bernstein(u, bu);
            for (int gj = 0; gj <= cells; ++gj) {
                double v = double(gj) / cells, bv[4];
                bernstein(v, bv);
                double* g = &grid[(size_t(gi) * size_t(cells + 1) + size_t(gj)) * size_t(stride)];
                for (int pi = 0; pi < 4; ++pi)
                    for (int pj = 0; pj < 4; ++pj) {
                        double w = bu[pi] * bv[pj];
                        g[0] += w * points[2 * (4 * pi + pj)];
                        g[1] += w * points[2 * (4 * pi + pj) + 1];
                    }
                // c00 at (0,0), c03 at (0,1), c33 at (1,1), c30 at (1,0).
                for (int ch = 0; ch < k; ++ch)
                    g[2 + ch] = (1 - u) * (1 - v) * corner[0][ch] + (1 - u) * v * corner[1][ch] +
                                u * v * corner[2][ch] + u * (1 - v) * corner[3][ch];
            }
        }
        // Neighbouring cells read the same nodes, so their common edges match exactly and leave no
        // cracks.
        auto node = [&](int gi, int gj) {
            return &grid[(size_t(gi) * size_t(cells + 1) + size_t(gj)) * size_t(stride)];
        };
        for (int gi = 0; gi < cells && block.pixelsLeft > 0; ++gi)
            for (int gj = 0; gj < cells; ++gj) {
                // The corners go round the cell, so triangles 0 1 2 and 0 2 3 meet along the
                // diagonal from 0 to 2.
                const double* quad[4] = {node(gi, gj), node(gi + 1, gj), node(gi + 1, gj + 1), node(gi, gj + 1)};
                for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
                    for (int c = 0; c < 3; ++c)
                        std::copy_n(quad[tri[size_t(c)]], stride, &corners[size_t(c * stride)]);
                    // Once the budget is spent this paints nothing, so the rest of a row of cells
                    // runs through without effect.
                    fillTriangle(corners.data(), k, block);
                }
            }
    }
}

}  // namespace qm::render
