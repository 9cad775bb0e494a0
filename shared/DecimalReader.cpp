#include "DecimalReader.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qm {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
const bool kOneRounding = false;
#else
const bool kOneRounding = true;
#endif

const double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

DecimalRead readDecimal(const char* text, size_t n) {
    DecimalRead result;
    size_t i = 0;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;

    // The digits: up to 19 significant ones in the mantissa; the rest only
    // count when the exact path does not take the number.
    uint64_t mantissa = 0;
    int significant = 0, digits = 0;
    long scale = 0;  // the mantissa's power of ten
    long firstDigitAt = 0;  // the power of ten of the first nonzero digit, plus 1
    bool point = false, nonzero = false;
    for (; i < n; ++i) {
        char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(c)) break;
        ++digits;
        if (!nonzero && c == '0') {
            if (point) --scale, --firstDigitAt;
            continue;
        }
        if (!nonzero) {
            nonzero = true;
        }
        if (!point) ++firstDigitAt;
        if (significant < 19) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            ++significant;
            if (point) --scale;
        } else if (!point) {
            ++scale;
        }
    }
    if (digits == 0) {
        // "inf", "infinity", "nan" as strtod knows them (never from a lexer).
        double v = 0;
        std::from_chars_result r = std::from_chars(text + start, text + n, v);
        if (r.ec == std::errc() && r.ptr > text + start) {
            result.value = negative ? -v : v;
            result.used = static_cast<size_t>(r.ptr - text);
        }
        return result;
    }
    // Nothing beyond 19 digits was dropped after a point when they were all
    // kept; a longer run goes to the general conversion below.
    bool exact = significant <= 15 && digits <= 40;
    size_t end = i;
    long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool minus = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) minus = text[j++] == '-';
        if (j < n && isDigit(text[j])) {
            for (; j < n && isDigit(text[j]); ++j)
                if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
            if (minus) exponent = -exponent;
            end = j;
        }
    }
    result.used = end;
    if (!nonzero) {
        result.value = negative ? -0.0 : 0.0;
        return result;
    }
    long power = scale + exponent;
    // Both operands exact: one operation rounds correctly, but only where a
    // double operation rounds once (not on the x87, whose extended result
    // would be rounded twice).
    if (kOneRounding && exact && power >= -22 && power <= 22) {
        double m = static_cast<double>(mantissa);
        double v = power < 0 ? m / kPowersOfTen[-power] : m * kPowersOfTen[power];
        result.value = negative ? -v : v;
        return result;
    }
    double v = 0;
    std::from_chars_result r = std::from_chars(text + start, text + end, v);
    if (r.ec == std::errc::result_out_of_range) {
        result.outOfRange = true;
        v = firstDigitAt + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc()) {
        v = 0;
    }
    result.value = negative ? -v : v;
    return result;
}

}  // namespace qm
