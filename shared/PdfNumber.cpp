#include "PdfNumber.h"

#include <charconv>
#include <cmath>

namespace qm {

size_t formatPdfNumber(double x, char* out) {
    double a = std::fabs(x);
    // NaN compares false everywhere and takes the last format.
    int decimals = a >= 10000 ? 0 : a >= 1000 ? 1 : a >= 10 ? 3 : a >= 1 ? 4 : 5;
    // Fixed notation at a precision is exactly what "%.Nf" gives, without a locale.
    std::to_chars_result r = std::to_chars(out, out + kPdfNumberRoom - 1, x, std::chars_format::fixed, decimals);
    size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
    if (decimals > 0 && std::isfinite(x)) {
        while (n > 1 && out[n - 1] == '0') --n;
        if (n > 1 && out[n - 1] == '.') --n;
        if (n == 2 && out[0] == '-' && out[1] == '0') {
            out[0] = '0';
            n = 1;
        }
    }
    out[n] = 0;
    return n;
}

std::string formatPdfNumber(double x) {
    std::string text;
    appendPdfNumber(text, x);
    return text;
}

void appendPdfNumber(std::string& out, double x) {
    char text[kPdfNumberRoom];
    out.append(text, formatPdfNumber(x, text));
}

}  // namespace qm
