// A stream's filters in the order they apply, with the parameters each needs,
// and the decoding through all of them.
#pragma once

#include "CcittDecode.h"
#include "Filters.h"

#include <string>
#include <vector>

namespace qm::pdf {

struct FilterStep {
    std::string name;  // with its "/", full or abbreviated
    PredictorParams predictor;
    int earlyChange = 1;
    CcittParams ccitt;
    // /Width and /Height were numbers (CCITT needs them).
    bool ccittSizeKnown = false;
};

// Applies the steps in order. With no step the result is the input itself
// (`owned` false); otherwise a malloc'd buffer with a zero byte after the
// data. A failing filter gives false and the trace "Failed decode for
// filter:%s\n"; LZW and ASCII85 errors and the size limit throw Ex.
bool decodeFilters(const std::vector<FilterStep>& steps, const unsigned char* data, long length,
                   unsigned char** out, long* outLength, bool* owned);

}  // namespace qm::pdf
