// The PDF number of the converter's and the engine's content: no decimals from
// 10000 on, one from 1000, three from 10, four from 1, five below; trailing
// zeros and then a trailing point removed; "-0" written as "0". Rounded as
// "%.Nf" rounds the double's exact value (to nearest, a true tie to even),
// but without the C library: every system and locale gives the same text,
// never a decimal comma. NaN and infinities give "nan", "inf" and their
// negatives, as printf would; writers that must not write them check first.
#pragma once

#include <cstddef>
#include <string>

namespace qm {

// Room for the longest text ("%.0f" of the largest double), with the terminator.
constexpr size_t kPdfNumberRoom = 320;

// Writes the text and a terminator into `out` (kPdfNumberRoom bytes); its length.
size_t formatPdfNumber(double x, char* out);
std::string formatPdfNumber(double x);
// Appends formatPdfNumber(x) to `out` without a temporary text.
void appendPdfNumber(std::string& out, double x);

}  // namespace qm
