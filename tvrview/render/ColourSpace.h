// The colour spaces of cs, CS, sc, scn, SC and SCN: the device spaces,
// ICC-based ones through their alternate (or by their component count),
// Indexed, Separation and DeviceN through their alternate and tint
// transform, and the Pattern space. Each turns the operands of a colour
// operator into the red, green and blue the device paints.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qm::pdf {
class PdfMem;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

// A PDF function of types 0 (sampled), 2 (exponential), 3 (stitching) and 4
// (PostScript calculator).
class PdfFunction {
public:
    // Null when the object is no function this reads (a tint without one
    // paints its darkness).
    static std::shared_ptr<PdfFunction> read(PdfMem* document, const Tok* function, int depth = 0);
    void evaluate(const double* in, int inCount, double* out, int outCount) const;

private:
    int type_ = 2;
    std::vector<double> domain_, range_;
    // Type 0.
    std::vector<int> size_;
    int bitsPerSample_ = 8;
    std::vector<double> encode_, decode_;
    std::string samples_;
    // Type 2.
    std::vector<double> c0_, c1_;
    double exponent_ = 1;
    // Type 3.
    std::vector<std::shared_ptr<PdfFunction>> parts_;
    std::vector<double> bounds_;
    int outputs_ = 1;
    // Type 4: the program as operators and numbers; a block is an index to
    // its end.
    struct Op {
        int code;      // 0 a number, else an operator; -1 a block start
        double value;  // the number, or the index after the block
    };
    std::vector<Op> program_;
    bool compile(const std::string& text);
    bool runProgram(size_t from, size_t to, std::vector<double>& stack, int depth) const;
};

class ColourSpace {
public:
    enum Kind { GRAY, RGB, CMYK, INDEXED, TINT, PATTERN, LAB };

    // The space a cs operand or a /ColorSpace value names: a device name or
    // a resource name looked up in `named` (the /ColorSpace dictionary of the
    // resources, may be null). Null for a space this does not know.
    static std::shared_ptr<ColourSpace> read(PdfMem* document, const Tok* spec, const Tok* named, int depth = 0);
    static std::shared_ptr<ColourSpace> byName(PdfMem* document, const std::string& name, const Tok* named,
                                               int depth = 0);
    static std::shared_ptr<ColourSpace> device(Kind kind);

    // The operands' colour as red, green, blue in 0..1 (missing operands are 0).
    void toRgb(const double* in, int n, double* rgb) const;
    // The colour a space starts with (black, the first index, full tint).
    std::vector<double> initial() const;

    Kind kind = GRAY;
    int components = 1;
    std::shared_ptr<ColourSpace> base;  // Indexed's base, the tint alternate, an uncoloured pattern's space
    std::vector<unsigned char> lookup;  // Indexed: (hival + 1) x base components
    int hival = 0;
    std::shared_ptr<PdfFunction> tint;
};

}  // namespace qm::render
