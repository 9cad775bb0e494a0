/*
 * Turns PDF colour values into RGB. Reading builds trees of ColourSpace and PdfFunction objects
 * out of the document's tokens; converting then works on those trees alone and no longer needs the
 * document. An indexed, tint or pattern space holds a base space and passes its values on to it, a
 * tint space after running them through its function. Reading reports an unusable object as null,
 * while evaluation has no error result and falls back to zeros or defaults.
 */
#include "ColourSpace.h"

#include "Ex.h"
#include "HeldStream.h"
#include "MemBuffer.h"
#include "ObjectReads.h"
#include "PdfString.h"
#include "Tok.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qm::render {

using namespace qm::pdf;

namespace {

// Functions and spaces built of others stop at this depth (a loop of
// references would never end).
const int maxDepth = 8;

const Tok* follow(PdfMem* document, const Tok* t) { return followRef(document, t); }

double number(PdfMem* document, const Tok* t, double otherwise) {
    t = follow(document, t);
    return t && t->type == T_NUMBER ? t->getReal() : otherwise;
}

// An element that is no number becomes 0 instead of being skipped, so the later ones keep their
// positions. Anything but an array gives an empty list, which callers take as "use the default".
std::vector<double> numbers(PdfMem* document, const Tok* t) {
    std::vector<double> out;
    t = follow(document, t);
    if (!t || t->type != T_ARRAY) return out;
    for (int i = 0; i < t->count(); ++i) out.push_back(number(document, t->at(i), 0));
    return out;
}

// The comparisons are arranged so that a NaN fails the first one and comes out as 0.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

bool isName(const Tok* t, const char* name) { return t && t->equals(T_NAME, name); }

// The decoded bytes of a stream object, or of a string.
bool bytesOf(PdfMem* document, const Tok* t, std::string* out) {
    if (t && t->type == T_REF) {
        try {
            HeldStream held(document, t->intValue);
            out->assign(reinterpret_cast<const char*>(held.buffer->data), static_cast<size_t>(held.buffer->size));
            return true;
        } catch (const Ex&) {
        }
        // The reference may lead to a string instead of a stream, so a failed stream read goes on
        // to the string case.
        t = follow(document, t);
    }
    if (t && t->type == T_STRING) {
        int n = 0;
        std::unique_ptr<char[]> bytes(decodePdfString(t->text, t->length, &n));
        if (!bytes) return false;
        out->assign(bytes.get(), static_cast<size_t>(n));
        return true;
    }
    return false;
}

}  // namespace

// --- functions -------------------------------------------------------------------------

std::shared_ptr<PdfFunction> PdfFunction::read(PdfMem* document, const Tok* function, int depth) {
    // Only type 3 functions nest; each level of parts adds one to the depth.
    if (depth > maxDepth) return nullptr;
    const Tok* dict = follow(document, function);
    if (!dict || dict->type != T_DICT) return nullptr;
    auto f = std::make_shared<PdfFunction>();
    f->type_ = static_cast<int>(number(document, dict->get("/FunctionType"), -1));
    f->domain_ = numbers(document, dict->get("/Domain"));
    f->range_ = numbers(document, dict->get("/Range"));
    switch (f->type_) {
    case 0: {
        // A size of at least 1 keeps the last sample index from going negative and the index scale
        // from becoming 0 in evaluate.
        for (double s : numbers(document, dict->get("/Size"))) f->size_.push_back(std::max(1, static_cast<int>(s)));
        f->bitsPerSample_ = static_cast<int>(number(document, dict->get("/BitsPerSample"), 8));
        f->encode_ = numbers(document, dict->get("/Encode"));
        f->decode_ = numbers(document, dict->get("/Decode"));
        if (f->decode_.empty()) f->decode_ = f->range_;
        // The samples are fetched through `function`, not `dict`, because bytesOf needs the
        // reference itself to reach the stream's data. The range is required, as the number of
        // outputs comes from it.
        if (f->size_.empty() || f->range_.size() < 2 || !bytesOf(document, function, &f->samples_)) return nullptr;
        // evaluate reads samples as whole bytes, one or two each, so other widths are refused
        // here.
        if (f->bitsPerSample_ != 8 && f->bitsPerSample_ != 16) return nullptr;
        f->outputs_ = static_cast<int>(f->range_.size() / 2);
        break;
    }
    case 2:
        f->c0_ = numbers(document, dict->get("/C0"));
        f->c1_ = numbers(document, dict->get("/C1"));
        if (f->c0_.empty()) f->c0_ = {0};
        if (f->c1_.empty()) f->c1_ = {1};
        f->exponent_ = number(document, dict->get("/N"), 1);
        // The shorter of the two arrays sets the count, so that evaluate can index both without a
        // check.
        f->outputs_ = static_cast<int>(std::min(f->c0_.size(), f->c1_.size()));
        break;
    case 3: {
        const Tok* list = follow(document, dict->get("/Functions"));
        if (!list || list->type != T_ARRAY) return nullptr;
        for (int i = 0; i < list->count(); ++i) {
            auto part = read(document, list->at(i), depth + 1);
            // One unusable part rejects the whole function, since bounds and encode pairs are
            // matched to parts by position.
            if (!part) return nullptr;
            f->parts_.push_back(part);
        }
        if (f->parts_.empty()) return nullptr;
        f->bounds_ = numbers(document, dict->get("/Bounds"));
        f->encode_ = numbers(document, dict->get("/Encode"));
        f->outputs_ = f->parts_[0]->outputs_;
        break;
    }
    case 4: {
        std::string text;
        if (!bytesOf(document, function, &text) || !f->compile(text)) return nullptr;
        f->outputs_ = static_cast<int>(f->range_.size() / 2);
        break;
    }
    default:
        return nullptr;
    }
    return f;
}

// Writes exactly `outCount` values. Outputs the function doesn't have start as 0, and so do all of
// them when a calculator program fails. The first input is clamped to its domain here; types 0 and
// 4 clamp the further ones themselves.
void PdfFunction::evaluate(const double* in, int inCount, double* out, int outCount) const {
    double x = inCount > 0 ? in[0] : 0;
    if (domain_.size() >= 2) x = std::min(std::max(x, domain_[0]), domain_[1]);
    for (int i = 0; i < outCount; ++i) out[i] = 0;
    switch (type_) {
    case 0: {
        // Linear between neighbouring samples along each input (at most 8
        // inputs: 256 corners).
        int m = std::min(static_cast<int>(size_.size()), 8);
        int bytes = bitsPerSample_ / 8;
        double maxSample = bitsPerSample_ == 8 ? 255 : 65535;
        size_t lower = 0;  // the sample index below the point
        size_t steps[8];   // the index step of each input, 0 at its last sample
        double fractions[8];
        size_t scale = 1;
        for (int k = 0; k < m; ++k) {
            int n = size_[size_t(k)];
            double xk = k == 0 ? x : (k < inCount ? in[k] : 0);
            double d0 = domain_.size() > size_t(2 * k + 1) ? domain_[size_t(2 * k)] : 0;
            double d1 = domain_.size() > size_t(2 * k + 1) ? domain_[size_t(2 * k + 1)] : 1;
            if (k > 0) xk = std::min(std::max(xk, std::min(d0, d1)), std::max(d0, d1));
            double e0 = encode_.size() > size_t(2 * k + 1) ? encode_[size_t(2 * k)] : 0;
            double e1 = encode_.size() > size_t(2 * k + 1) ? encode_[size_t(2 * k + 1)] : n - 1;
            // Maps the input from its domain to a sample position. With domain 0..1, five samples
            // and no encode array, 0.3 gives 1.2: sample 1 with a fraction of 0.2 towards sample
            // 2.
            double e = d1 != d0 ? e0 + (xk - d0) * (e1 - e0) / (d1 - d0) : e0;
            e = std::min(std::max(e, 0.0), double(n - 1));
            // A NaN passes through the min and max above, and converting it to int would be
            // undefined.
            if (!std::isfinite(e)) e = 0;
            int i0 = static_cast<int>(std::floor(e));
            fractions[k] = e - i0;
            // At the last sample the step is 0, so the upper neighbour is the sample itself and
            // not the start of the next row.
            steps[k] = i0 + 1 < n ? scale : 0;
            lower += size_t(i0) * scale;
            // The first input varies fastest. With sizes 4 and 3, position (2, 1) is sample 2 + 1
            // * 4 = 6.
            scale *= size_t(n);
        }
        auto sample = [&](size_t index, int o) {
            size_t at = (index * size_t(outputs_) + size_t(o)) * size_t(bytes);
            // Samples missing from data that is too short read as 0.
            if (at + size_t(bytes) > samples_.size()) return 0.0;
            double v = static_cast<unsigned char>(samples_[at]);
            // Two-byte samples have the high byte first: 1 then 2 gives 258.
            if (bytes == 2) v = v * 256 + static_cast<unsigned char>(samples_[at + 1]);
            return v;
        };
        for (int o = 0; o < outCount && o < outputs_; ++o) {
            double s = 0;
            // Each bit of `corner` picks the lower or upper neighbour along one input, and the
            // weight is the product of the shares. For two inputs with fractions 0.25 and 0.5,
            // corner 1 weighs 0.25 * 0.5 = 0.125, and the four weights add up to 1.
            for (unsigned corner = 0; corner < (1u << m); ++corner) {
                double w = 1;
                size_t index = lower;
                for (int k = 0; k < m; ++k) {
                    bool up = (corner >> k) & 1u;
                    w *= up ? fractions[k] : 1 - fractions[k];
                    if (up) index += steps[k];
                }
                if (w != 0) s += w * sample(index, o);
            }
            double lo = decode_.size() > size_t(2 * o + 1) ? decode_[2 * o] : 0;
            double hi = decode_.size() > size_t(2 * o + 1) ? decode_[2 * o + 1] : 1;
            // Scales the raw sample, 0 to maxSample, to the output's decode pair; with 8 bits and
            // a pair of 0 and 1, sample 255 gives 1.
            out[o] = lo + s * (hi - lo) / maxSample;
        }
        break;
    }
    case 2:
        for (int o = 0; o < outCount && o < outputs_; ++o) {
            double p = exponent_ == 1 ? x : std::pow(x, exponent_);
            // With c0 0.2, c1 1, exponent 2 and x 0.5, p is 0.25 and the output 0.2 + 0.25 * 0.8 =
            // 0.4.
            out[o] = c0_[size_t(o)] + p * (c1_[size_t(o)] - c0_[size_t(o)]);
        }
        break;
    case 3: {
        // Finds the part whose interval holds x. A value equal to a bound belongs to the part
        // above it: with the single bound 0.5, x = 0.5 selects part 1.
        size_t k = 0;
        while (k < bounds_.size() && x >= bounds_[k]) ++k;
        // More bounds than parts would otherwise run past the last part.
        k = std::min(k, parts_.size() - 1);
        double lo = k == 0 ? (domain_.size() >= 2 ? domain_[0] : 0) : bounds_[k - 1];
        double hi = k < bounds_.size() ? bounds_[k] : (domain_.size() >= 2 ? domain_[1] : 1);
        double e0 = encode_.size() > 2 * k + 1 ? encode_[2 * k] : 0;
        double e1 = encode_.size() > 2 * k + 1 ? encode_[2 * k + 1] : 1;
        // Stretches the part's interval over its encode pair. With bound 0.5, domain 0..1 and no
        // encode array, x = 0.6 reaches part 1 as 0.1 / 0.5 = 0.2. An interval of no width takes
        // the pair's start, which avoids a division by zero.
        double t = hi != lo ? e0 + (x - lo) * (e1 - e0) / (hi - lo) : e0;
        parts_[k]->evaluate(&t, 1, out, outCount);
        break;
    }
    case 4: {
        std::vector<double> stack;
        for (int i = 0; i < inCount; ++i) {
            double v = i == 0 ? x : in[i];
            if (i > 0 && domain_.size() > size_t(2 * i + 1))
                v = std::min(std::max(v, domain_[size_t(2 * i)]), domain_[size_t(2 * i + 1)]);
            stack.push_back(v);
        }
        if (runProgram(0, program_.size(), stack, 0)) {
            // The outputs are the stack's last values, in order.
            size_t n = static_cast<size_t>(std::min(outCount, outputs_));
            // Values left below the results are ignored: with four on the stack and three outputs,
            // base is 1. If the stack holds too few, the last outputs stay 0.
            size_t base = stack.size() >= n ? stack.size() - n : 0;
            for (size_t o = 0; o < n && base + o < stack.size(); ++o) out[o] = stack[base + o];
        }
        break;
    }
    default:
        break;
    }
    // Applies to each type, and also to outputs left at 0: a range starting at 0.2 lifts them to
    // 0.2.
    for (int o = 0; o < outCount; ++o)
        if (range_.size() > size_t(2 * o + 1)) out[o] = std::min(std::max(out[o], range_[2 * o]), range_[2 * o + 1]);
}

namespace {

// An operator's code is its index here plus 1, because 0 marks a number and -1 a block. runProgram
// turns the code back into the name, so the order is free. A name added here without a branch
// there would be taken as a two-operand operator with result 0.
const char* const calculatorOps[] = {"abs",  "add",      "atan",  "ceiling", "cos",   "cvi",     "cvr",   "div",
                                     "exp",  "floor",    "idiv",  "ln",      "log",   "mod",     "mul",   "neg",
                                     "round", "sin",     "sqrt",  "sub",     "truncate", "and",  "bitshift", "eq",
                                     "false", "ge",      "gt",    "le",      "lt",    "ne",      "not",   "or",
                                     "true", "xor",      "copy",  "dup",     "exch",  "index",   "pop",   "roll",
                                     "if",   "ifelse"};
const int calculatorOpCount = sizeof calculatorOps / sizeof calculatorOps[0];

}  // namespace

// Flattens the program into one list in which a block is an op holding the index just past its
// end. "{ dup 0.5 gt { pop 1 } if }" becomes eight ops: the outer block at 0 ends at 8, the inner
// one at 4 ends at 7, where "if" stands. Ops are appended to program_ and ends are absolute
// indexes, so it must start empty.
bool PdfFunction::compile(const std::string& text) {
    std::vector<size_t> open;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '{') {
            open.push_back(program_.size());
            program_.push_back({-1, 0});
            ++i;
        } else if (c == '}') {
            if (open.empty()) return false;
            // The end is known only now, so the op pushed at the opening brace is filled in. The
            // closing brace adds no op of its own.
            program_[open.back()].value = double(program_.size());
            open.pop_back();
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else {
            size_t j = i;
            while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '{' &&
                   text[j] != '}')
                ++j;
            std::string word = text.substr(i, j - i);
            i = j;
            int code = 0;
            for (int k = 0; k < calculatorOpCount && !code; ++k)
                if (word == calculatorOps[k]) code = k + 1;
            if (code) {
                program_.push_back({code, 0});
            } else {
                char* end = nullptr;
                double v = std::strtod(word.c_str(), &end);
                // The whole word must be a number; an unknown operator therefore rejects the
                // program at reading time.
                if (!end || *end) return false;
                program_.push_back({0, v});
            }
        }
    }
    // The whole program is one block.
    if (!open.empty() || program_.empty() || program_[0].code != -1) return false;
    return program_.size() < 10000;
}

// Runs the ops in [from, to) on the shared stack. False means a missing operand or block, or
// nesting or a stack beyond the limits; the stack is then left as it stood, and evaluate doesn't
// read it.
bool PdfFunction::runProgram(size_t from, size_t to, std::vector<double>& st, int depth) const {
    if (depth > 16) return false;
    if (from < to && program_[from].code == -1 && depth == 0) {
        // The outer braces.
        return runProgram(from + 1, static_cast<size_t>(program_[from].value), st, depth + 1);
    }
    std::vector<std::pair<size_t, size_t>> blocks;  // pending for if and ifelse
    for (size_t pc = from; pc < to && pc < program_.size();) {
        const Op& op = program_[pc];
        // A block isn't run when reached. Its bounds are kept and the run jumps past it, until the
        // "if" or "ifelse" behind it decides.
        if (op.code == -1) {
            size_t end = static_cast<size_t>(op.value);
            blocks.emplace_back(pc + 1, end);
            pc = end;
            continue;
        }
        ++pc;
        if (op.code == 0) {
            st.push_back(op.value);
            continue;
        }
        if (st.size() > 1000) return false;
        std::string name = calculatorOps[op.code - 1];
        auto need = [&](size_t n) { return st.size() >= n; };
        auto pop = [&]() {
            double v = st.back();
            st.pop_back();
            return v;
        };
        if (name == "true" || name == "false") {
            // Truth values are plain 1 and 0 on the same stack as the numbers, the form the
            // comparisons push and "if" tests.
            st.push_back(name == "true");
            continue;
        }
        if (name == "if" || name == "ifelse") {
            size_t want = name == "if" ? 1 : 2;
            if (blocks.size() < want || !need(1)) return false;
            bool cond = pop() != 0;
            // Blocks come off last first, so for "ifelse" this is the else block and the one below
            // it the then block.
            auto second = blocks.back();
            blocks.pop_back();
            auto first = second;
            if (want == 2) {
                first = blocks.back();
                blocks.pop_back();
            }
            if (want == 1) {
                if (cond && !runProgram(first.first, first.second, st, depth + 1)) return false;
            } else {
                auto chosen = cond ? first : second;
                if (!runProgram(chosen.first, chosen.second, st, depth + 1)) return false;
            }
            continue;
        }
        if (name == "dup") {
            if (!need(1)) return false;
            st.push_back(st.back());
        } else if (name == "pop") {
            if (!need(1)) return false;
            st.pop_back();
        } else if (name == "exch") {
            if (!need(2)) return false;
            std::swap(st[st.size() - 1], st[st.size() - 2]);
        } else if (name == "copy") {
            if (!need(1)) return false;
            size_t n = static_cast<size_t>(std::max(0.0, pop()));
            if (!need(n)) return false;
            // The end is fixed before the loop because the stack grows inside it. With 1 2 3 on
            // the stack, "2 copy" leaves 1 2 3 2 3.
            for (size_t k = st.size() - n, e = st.size(); k < e; ++k) st.push_back(st[k]);
        } else if (name == "index") {
            if (!need(1)) return false;
            size_t n = static_cast<size_t>(std::max(0.0, pop()));
            if (!need(n + 1)) return false;
            // Counts down from the top once the operand is gone, so "0 index" does the same as
            // "dup".
            st.push_back(st[st.size() - 1 - n]);
        } else if (name == "roll") {
            if (!need(2)) return false;
            int j = static_cast<int>(pop());
            int n = static_cast<int>(pop());
            if (n < 0 || !need(size_t(n))) return false;
            if (n > 0) {
                // Brings the shift into 0..n-1, negative ones included: for n = 3, -1 becomes 2.
                // Then 1 2 3 rolled by 1 gives 3 1 2, and by -1 gives 2 3 1.
                j = ((j % n) + n) % n;
                std::rotate(st.end() - n, st.end() - j, st.end());
            }
        } else if (name == "neg" || name == "abs" || name == "ceiling" || name == "floor" || name == "round" ||
                   name == "truncate" || name == "sqrt" || name == "sin" || name == "cos" ||
                   name == "ln" || name == "log" || name == "cvi" || name == "cvr" || name == "not") {
            if (!need(1)) return false;
            double a = pop(), r = a;
            if (name == "neg") r = -a;
            if (name == "abs") r = std::fabs(a);
            if (name == "ceiling") r = std::ceil(a);
            if (name == "floor") r = std::floor(a);
            // Halves go upwards for either sign: 2.5 gives 3 and -2.5 gives -2.
            if (name == "round") r = std::floor(a + 0.5);
            if (name == "truncate" || name == "cvi") r = std::trunc(a);
            // Square root and the logarithms get a defined result for operands outside their
            // domain, so no NaN or infinity arises from them.
            if (name == "sqrt") r = std::sqrt(std::fabs(a));
            // Angles are in degrees, here and in "atan".
            if (name == "sin") r = std::sin(a * M_PI / 180);
            if (name == "cos") r = std::cos(a * M_PI / 180);
            if (name == "ln") r = a > 0 ? std::log(a) : 0;
            if (name == "log") r = a > 0 ? std::log10(a) : 0;
            if (name == "not") r = a == 0 ? 1 : 0;
            st.push_back(r);
        } else {
            if (!need(2)) return false;
            // The top of the stack is the right-hand operand: "5 3 sub" pops b = 3, then a = 5,
            // and gives 2.
            double b = pop(), a = pop(), r = 0;
            long long ia = static_cast<long long>(a), ib = static_cast<long long>(b);
            if (name == "add") r = a + b;
            if (name == "sub") r = a - b;
            if (name == "mul") r = a * b;
            if (name == "div") r = b != 0 ? a / b : 0;
            if (name == "idiv") r = ib != 0 ? double(ia / ib) : 0;
            if (name == "mod") r = ib != 0 ? double(ia % ib) : 0;
            // Moves the angle from -180..180 into 0..360: -90 becomes 270, while 90 becomes 450
            // and then 90 again.
            if (name == "atan") r = std::fmod(std::atan2(a, b) * 180 / M_PI + 360, 360);
            if (name == "exp") r = std::pow(a, b);
            if (name == "and") r = double(ia & ib);
            if (name == "or") r = double(ia | ib);
            if (name == "xor") r = double(ia ^ ib);
            // A negative count shifts right: "20 -2 bitshift" gives 5. The cap of 62 keeps the
            // count below the width of the type.
            if (name == "bitshift") r = ib >= 0 ? double(ia << std::min(ib, 62LL)) : double(ia >> std::min(-ib, 62LL));
            if (name == "eq") r = a == b;
            if (name == "ne") r = a != b;
            if (name == "gt") r = a > b;
            if (name == "ge") r = a >= b;
            if (name == "lt") r = a < b;
            if (name == "le") r = a <= b;
            st.push_back(r);
        }
    }
    return true;
}

// --- spaces ----------------------------------------------------------------------------

std::shared_ptr<ColourSpace> ColourSpace::device(Kind kind) {
    auto s = std::make_shared<ColourSpace>();
    s->kind = kind;
    // A pattern has no components until read gives it a base. Indexed and tint spaces begin as a
    // one-component gray, whose kind read then changes.
    s->components = kind == RGB || kind == LAB ? 3 : kind == CMYK ? 4 : kind == PATTERN ? 0 : 1;
    return s;
}

std::shared_ptr<ColourSpace> ColourSpace::byName(PdfMem* document, const std::string& name, const Tok* named, int depth) {
    // Built-in names are tested before the `named` dictionary, so an entry there with the same
    // name has no effect.
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") return device(GRAY);
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") return device(RGB);
    if (name == "/DeviceCMYK" || name == "/CMYK") return device(CMYK);
    if (name == "/Pattern") return device(PATTERN);
    const Tok* dict = follow(document, named);
    if (!dict || dict->type != T_DICT || depth > maxDepth) return nullptr;
    const Tok* entry = dict->get(name.c_str());
    // The entry is read without the dictionary, so a name inside it can only be a built-in one and
    // names can't refer to each other in a circle.
    return entry ? read(document, entry, nullptr, depth + 1) : nullptr;
}

std::shared_ptr<ColourSpace> ColourSpace::read(PdfMem* document, const Tok* spec, const Tok* named, int depth) {
    if (depth > maxDepth) return nullptr;
    const Tok* t = follow(document, spec);
    if (!t) return nullptr;
    if (t->type == T_NAME)
        return byName(document, std::string(t->text ? t->text : "", t->text ? static_cast<size_t>(t->length) : 0), named, depth);
    if (t->type != T_ARRAY || t->count() < 1) return nullptr;
    const Tok* family = follow(document, t->at(0));
    if (!family || family->type != T_NAME) return nullptr;
    if (isName(family, "/CalGray")) return device(GRAY);
    if (isName(family, "/CalRGB")) return device(RGB);
    if (isName(family, "/Lab")) return device(LAB);
    if (isName(family, "/ICCBased")) {
        const Tok* stream = t->count() > 1 ? t->at(1) : nullptr;
        const Tok* dict = follow(document, stream);
        if (dict && dict->type == T_DICT) {
            // The colour profile itself isn't used. A readable alternate space stands in for it,
            // and failing that the component count picks gray, RGB or CMYK.
            if (const Tok* alternate = dict->get("/Alternate"))
                if (auto s = read(document, alternate, nullptr, depth + 1)) return s;
            int n = static_cast<int>(number(document, dict->get("/N"), 0));
            if (n == 1) return device(GRAY);
            if (n == 3) return device(RGB);
            if (n == 4) return device(CMYK);
        }
        return nullptr;
    }
    if (isName(family, "/Indexed") || isName(family, "/I")) {
        if (t->count() < 4) return nullptr;
        auto base = read(document, t->at(1), named, depth + 1);
        // The table's bytes are colour components of the base, which a pattern or another indexed
        // space couldn't take.
        if (!base || base->kind == PATTERN || base->kind == INDEXED) return nullptr;
        auto s = device(GRAY);
        s->kind = INDEXED;
        s->base = base;
        // Keeps the highest index within 0..255, so that toRgb can clamp to it without a further
        // check.
        s->hival = std::min(255, std::max(0, static_cast<int>(number(document, t->at(2), 0))));
        std::string table;
        if (!bytesOf(document, t->at(3), &table)) return nullptr;
        s->lookup.assign(table.begin(), table.end());
        return s;
    }
    if (isName(family, "/Separation") || isName(family, "/DeviceN")) {
        bool separation = isName(family, "/Separation");
        if (t->count() < 4) return nullptr;
        const Tok* names = follow(document, t->at(1));
        auto alternate = read(document, t->at(2), named, depth + 1);
        if (!alternate || alternate->kind == PATTERN || alternate->kind == INDEXED) return nullptr;
        auto s = device(GRAY);
        s->kind = TINT;
        // One component for each colourant name, and at least one even if the names are missing or
        // empty.
        s->components = separation ? 1 : (names && names->type == T_ARRAY ? std::max(1, names->count()) : 1);
        s->base = alternate;
        // This may be null; the space is still usable, because toRgb has a fallback for a missing
        // transform.
        s->tint = PdfFunction::read(document, t->at(3), depth + 1);
        // /None paints nothing, /All every colourant: both as the tint's darkness.
        return s;
    }
    if (isName(family, "/Pattern")) {
        auto s = device(PATTERN);
        if (t->count() > 1) s->base = read(document, t->at(1), named, depth + 1);
        if (s->base) s->components = s->base->components;
        return s;
    }
    return nullptr;
}

// Black for CMYK needs its fourth component at 1, and a tint starts at full strength. The other
// kinds start at zeros, with at least one value even for a pattern without components.
std::vector<double> ColourSpace::initial() const {
    switch (kind) {
    case CMYK: return {0, 0, 0, 1};
    case TINT: return std::vector<double>(static_cast<size_t>(components), 1.0);
    case RGB:
    case LAB: return {0, 0, 0};
    default: return std::vector<double>(static_cast<size_t>(std::max(1, components)), 0.0);
    }
}

// Components beyond `n` read as 0, and `rgb` must have room for three values, which come out in
// 0..1.
void ColourSpace::toRgb(const double* in, int n, double* rgb) const {
    auto at = [&](int i) { return i < n ? in[i] : 0.0; };
    switch (kind) {
    case GRAY:
        rgb[0] = rgb[1] = rgb[2] = clamp01(at(0));
        return;
    case RGB:
        for (int i = 0; i < 3; ++i) rgb[i] = clamp01(at(i));
        return;
    case CMYK: {
        double k = clamp01(at(3));
        // Ink and black each take away light: cyan 0.5 with black 0.2 leaves red at 0.5 * 0.8 =
        // 0.4.
        for (int i = 0; i < 3; ++i) rgb[i] = (1 - clamp01(at(i))) * (1 - k);
        return;
    }
    case LAB: {
        // L*a*b* under the D50 white to sRGB.
        double l = at(0), a = at(1), b = at(2);
        double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        // Undoes the L*a*b* curve, a cube with a straight piece near black. L = 100 with a = b = 0
        // makes all three arguments 1, which yields the white point and so RGB white.
        auto g = [](double f) { return f > 6.0 / 29 ? f * f * f : 3 * (6.0 / 29) * (6.0 / 29) * (f - 4.0 / 29); };
        double x = 0.9642 * g(fx), y = g(fy), z = 0.8249 * g(fz);
        double lin[3] = {3.1339 * x - 1.6169 * y - 0.4906 * z, -0.9788 * x + 1.9161 * y + 0.0335 * z,
                         0.0719 * x - 0.2290 * y + 1.4052 * z};
        for (int i = 0; i < 3; ++i) {
            // Clamped before the sRGB curve, since colours outside sRGB give negative values here
            // and pow would turn those into NaN.
            double c = clamp01(lin[i]);
            rgb[i] = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        }
        return;
    }
    case INDEXED: {
        int index = std::min(hival, std::max(0, static_cast<int>(std::lround(at(0)))));
        int m = base->components;
        double v[4] = {};
        for (int i = 0; i < m && i < 4; ++i) {
            // Entries are packed with one byte per base component: index 2 over RGB uses bytes 6,
            // 7 and 8. Bytes past the end of a short table count as 0.
            size_t k = static_cast<size_t>(index) * m + i;
            v[i] = k < lookup.size() ? lookup[k] / 255.0 : 0;
        }
        if (base->kind == LAB) {
            // The table holds L in 0..100 and a, b in -128..127.
            v[0] *= 100;
            v[1] = v[1] * 255 - 128;
            v[2] = v[2] * 255 - 128;
        }
        base->toRgb(v, m, rgb);
        return;
    }
    case TINT: {
        double out[8] = {};
        int m = std::min(8, base->components);
        if (tint) {
            tint->evaluate(in, n, out, m);
        } else {
            // No usable transform: the tint as the darkness of the alternate.
            double t = clamp01(at(0));
            // A tint of 0.3 gives 0.7 in each component of gray or RGB, and black 0.3 in CMYK,
            // which also ends as 0.7.
            for (int i = 0; i < m; ++i) out[i] = base->kind == CMYK ? (i == 3 ? t : 0) : 1 - t;
        }
        base->toRgb(out, m, rgb);
        return;
    }
    case PATTERN:
        // With a base, the values given along with the pattern are a colour of that base; without
        // one there is nothing to convert, and the result is black.
        if (base) {
            base->toRgb(in, n, rgb);
        } else {
            rgb[0] = rgb[1] = rgb[2] = 0;
        }
        return;
    }
}

}  // namespace qm::render
