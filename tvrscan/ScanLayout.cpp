/*
 * Works out where a scanned image stands on a page and supplies the names of the page sizes.
 * placeImage settles the size first, rounding with mulDiv, and centres that result afterwards.
 */
#include "ScanLayout.h"

#include <cstdint>
#include <cstdlib>

namespace qm::scan {

int mulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    int64_t p = static_cast<int64_t>(a) * b;
    // Half the divisor is added to the magnitude and the sign is put back later: -1 * 3 / 2 gives
    // (3 + 1) / 2 = 2, hence -2.
    int64_t half = std::llabs(c) / 2;
    bool negative = (p < 0) != (c < 0);
    int64_t q = (std::llabs(p) + half) / std::llabs(c);
    if (negative) q = -q;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int>(q);
}

Placement placeImage(int w, int h, int W, int H, bool fit, bool center) {
    Placement p;
    p.width = w;
    p.height = h;
    if (fit && w > 0 && h > 0) {
        if (w < W && h < H) {
            // Enlarged by the side that reaches the page edge first, so that
            // the other side stays within the page.
            int scaledHeight = mulDiv(h, W, w);
            if (scaledHeight <= H) {
                p.width = W;
                p.height = scaledHeight;
            } else {
                // An image of 700 x 1000 on 1000 x 1400 would be 1429 high at full width, so the
                // height leads and the width becomes 980.
                p.width = mulDiv(w, H, h);
                p.height = H;
            }
        } else {
            // The second limit works on the size the first one left: 2000 x 5600 on 1000 x 1400
            // becomes 1000 x 2800, then 500 x 1400.
            if (W < p.width) {
                p.height = mulDiv(h, W, w);
                p.width = W;
            }
            if (H < p.height) {
                p.width = mulDiv(p.width, H, p.height);
                p.height = H;
            }
        }
    }
    if (center) {
        p.x = p.width < W ? (W - p.width) / 2 : 0;
        p.y = p.height < H ? (H - p.height) / 2 : 0;
    }
    return p;
}

const std::vector<std::string>& pageSizeNames() {
    static const std::vector<std::string> names = [] {
        const std::string all =
            "4A;2A;A0;A1;A2;A3;A4;A5;A6;A7;A8;A9;A10;4B;2B;B0;B1;B2;B3;B4;B5;B6;B7;B8;B9;B10;SRA0;SRA1;SRA2;SRA3;"
            "SRA4;RA0;RA1;RA2;C0;C1;C2;C3;C4;C5;C6;C7/6;C7;DL;A3 extra;A4 extra;Letter;Legal;Executive;Ledger;"
            "Tabloid";
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            size_t end = all.find(';', start);
            out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }();
    return names;
}

}  // namespace qm::scan
