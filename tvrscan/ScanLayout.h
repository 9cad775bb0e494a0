// The portable rules of the scanning program: where an image of w x h pixels
// stands on a page of W x H device units, and the list of page sizes the
// options dialog offers.
#pragma once

#include <string>
#include <vector>

namespace qm::scan {

struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};

// Integer arithmetic throughout; scaling rounds to the nearest integer as
// MulDiv does. An image smaller than the page in both directions keeps its
// aspect ratio when it is enlarged and so never runs off the page.
Placement placeImage(int w, int h, int pageWidth, int pageHeight, bool fit, bool center);

// (a * b) / c rounded to the nearest integer, halves away from zero; -1 when c
// is 0 or the result does not fit 32 bits (MulDiv's answers).
int mulDiv(int a, int b, int c);

// The page-size names in the dialog's order (the engine's page sizes).
const std::vector<std::string>& pageSizeNames();

}  // namespace qm::scan
