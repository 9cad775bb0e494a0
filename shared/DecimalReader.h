// One reader of decimal number text for the PDF lexer's tokens, the
// PostScript scanner and the page renderer: the value strtod gives, correctly
// rounded, but without the C library's locale (a decimal comma never creeps
// in) and, for the common short numbers, without its cost.
#pragma once

#include <cstddef>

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

}  // namespace qm
