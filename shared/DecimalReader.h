// One reader of decimal number text for the PDF lexer's tokens, the
// PostScript scanner and the page renderer: the value strtod gives, correctly
// rounded, but without the C library's locale (a decimal comma never creeps
// in) and, for the common short numbers, without its cost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

struct DecimalRead {
    double value = 0;
    size_t used = 0;          // characters that made the number; 0: none did
    bool outOfRange = false;  // the value overflowed (then +-HUGE_VAL) or underflowed (then 0)
};

// The number at the start of text[0..n), read as strtod reads one: an
// optional sign, digits with at most one point (at least one digit), and an
// optional exponent ("e" or "E", an optional sign, digits), or "inf",
// "infinity" or "nan"; the longest such prefix counts. No blanks are skipped.
DecimalRead readDecimal(const char* text, size_t n);

// mantissa / 10^places: exact for a mantissa below 2^53 and up to 22 places,
// so that one division rounds as strtod does (places beyond 22: call
// readDecimal instead).
inline double decimalValue(uint64_t mantissa, unsigned places) {
    static const double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return static_cast<double>(mantissa) / kPowersOfTen[places];
}

}  // namespace qm
