#include "Shading.h"

#include "ColourSpace.h"
#include "ObjectReads.h"
#include "Tok.h"

#include <algorithm>
#include <cmath>

namespace qm::render {

using namespace qm::pdf;

namespace {

const Tok* follow(PdfMem* document, const Tok* t) { return followRef(document, t); }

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

bool allFinite(const std::vector<double>& v) {
    for (double d : v)
        if (!std::isfinite(d)) return false;
    return true;
}

unsigned char channel(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<unsigned char>(v * 255 + 0.5);
}

}  // namespace

std::shared_ptr<Shading> Shading::read(PdfMem* document, const Tok* spec) {
    const Tok* dict = follow(document, spec);
    if (!dict || dict->type != T_DICT) return nullptr;
    const Tok* typeTok = follow(document, dict->get("/ShadingType"));
    if (!typeTok || typeTok->type != T_NUMBER) return nullptr;
    int type = typeTok->intValue;
    if (type != 2 && type != 3) return nullptr;
    std::shared_ptr<ColourSpace> space;
    if (const Tok* cs = follow(document, dict->get("/ColorSpace"))) {
        space = ColourSpace::read(document, cs, nullptr);
    }
    if (!space || space->kind == ColourSpace::PATTERN) return nullptr;

    auto s = std::make_shared<Shading>();
    s->type_ = type;
    std::vector<double> coords = numbers(document, dict->get("/Coords"));
    if (coords.size() != (type == 2 ? 4u : 6u) || !allFinite(coords)) return nullptr;
    std::copy(coords.begin(), coords.end(), s->coords_);
    if (type == 3 && (s->coords_[2] < 0 || s->coords_[5] < 0)) return nullptr;
    std::vector<double> domain = numbers(document, dict->get("/Domain"));
    if (domain.size() != 2 || !allFinite(domain)) domain = {0, 1};
    const Tok* extend = follow(document, dict->get("/Extend"));
    if (extend && extend->type == T_ARRAY && extend->count() == 2)
        for (int i = 0; i < 2; ++i) {
            const Tok* e = follow(document, extend->at(i));
            s->extend_[i] = e && e->type == T_BOOL && e->intValue != 0;
        }
    std::vector<double> box = numbers(document, dict->get("/BBox"));
    if (box.size() == 4 && allFinite(box)) {
        s->hasBox = true;
        s->box[0] = std::min(box[0], box[2]), s->box[2] = std::max(box[0], box[2]);
        s->box[1] = std::min(box[1], box[3]), s->box[3] = std::max(box[1], box[3]);
    }

    // One function of n outputs, or n functions of one output each.
    std::vector<std::shared_ptr<PdfFunction>> functions;
    const Tok* function = dict->get("/Function");
    const Tok* followed = follow(document, function);
    if (followed && followed->type == T_ARRAY) {
        for (int i = 0; i < followed->count(); ++i) {
            auto f = PdfFunction::read(document, followed->at(i));
            if (!f) return nullptr;
            functions.push_back(f);
        }
    } else if (auto f = PdfFunction::read(document, function)) {
        functions.push_back(f);
    }
    if (functions.empty()) return nullptr;

    int n = space->components;
    std::vector<double> values(static_cast<size_t>(std::max(n, 1)) + 32, 0.0);
    double rgb[3];
    s->table_.resize(size_t(kSteps) * 3);
    for (int i = 0; i < kSteps; ++i) {
        double t = domain[0] + (domain[1] - domain[0]) * i / (kSteps - 1);
        std::fill(values.begin(), values.end(), 0.0);
        if (functions.size() == 1) {
            functions[0]->evaluate(&t, 1, values.data(), n);
        } else {
            for (size_t k = 0; k < functions.size() && int(k) < n; ++k) functions[k]->evaluate(&t, 1, &values[k], 1);
        }
        space->toRgb(values.data(), n, rgb);
        for (int k = 0; k < 3; ++k) s->table_[size_t(i) * 3 + size_t(k)] = channel(rgb[k]);
    }
    std::vector<double> background = numbers(document, dict->get("/Background"));
    if (!background.empty() && int(background.size()) >= n && allFinite(background)) {
        s->hasBackground = true;
        space->toRgb(background.data(), n, s->background);
    }
    return s;
}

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
        return place(((x - coords_[0]) * dx + (y - coords_[1]) * dy) / d);
    }
    // The circles c(t) = c0 + t (c1 - c0) of radius r(t) = r0 + t (r1 - r0):
    // the point lies on the one of largest t with r(t) >= 0 that is painted.
    double cx = coords_[3] - coords_[0], cy = coords_[4] - coords_[1], dr = coords_[5] - coords_[2];
    double px = x - coords_[0], py = y - coords_[1], r0 = coords_[2];
    double a = cx * cx + cy * cy - dr * dr;
    double b = px * cx + py * cy + r0 * dr;
    double c = px * px + py * py - r0 * r0;
    double roots[2];
    int count = 0;
    if (std::fabs(a) < 1e-9) {
        if (std::fabs(b) < 1e-12) return false;
        roots[count++] = c / (2 * b);
    } else {
        double disc = b * b - a * c;
        if (disc < 0) return false;
        double root = std::sqrt(disc);
        roots[0] = (b + root) / a;
        roots[1] = (b - root) / a;
        if (roots[0] < roots[1]) std::swap(roots[0], roots[1]);
        count = 2;
    }
    for (int i = 0; i < count; ++i) {
        double t = roots[i];
        if (r0 + t * dr < 0) continue;
        if (place(t)) return true;
    }
    return false;
}

}  // namespace qm::render
