// What an image XObject shows, for tests: its samples decoded and turned
// into red-green-blue pixels through its palette or mask.
#pragma once

#include "ImageXObject.h"
#include "MemBuffer.h"
#include "PdfMem.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm::pdf;

inline std::string decoded(StreamDict* s) {
    MemBuffer out;
    EXPECT_TRUE(s->decode(out));
    return std::string(reinterpret_cast<char*>(out.data), size_t(out.size));
}

// The image's samples as red-green-blue pixels, through its palette or
// mask; empty for a JPEG image.
inline std::string pixelsOf(PdfMem& doc, ImageXObject* image) {
    Tok* d = image->value;
    if (d->get("/Filter")->equals(T_NAME, "/DCTDecode")) return "";
    std::string samples = decoded(image);
    int w = image->pixelWidth, h = image->pixelHeight, bits = d->getDictInt("/BitsPerComponent");
    Tok* space = d->get("/ColorSpace");
    std::string lookup;
    if (space && space->type == T_ARRAY)
        lookup = decoded(static_cast<StreamDict*>(doc.objects.objectAt(space->valueAt(3)->intValue)));
    bool inverted = d->get("/Decode") != nullptr;
    size_t rowBytes = (size_t(w) * (space && space->type == T_NAME ? 24 : bits) + 7) / 8;
    std::string out;
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(samples.data()) + size_t(y) * rowBytes;
        for (int x = 0; x < w; ++x) {
            if (space && space->type == T_NAME) {
                out.append(reinterpret_cast<const char*>(row) + x * 3, 3);
                continue;
            }
            int index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                                       : (row[x / 8] >> (7 - x % 8)) & 1;
            if (!space) {
                // A mask paints black where the sample is 0 (1 when inverted).
                bool black = (index == 0) != inverted;
                out.append(3, black ? '\0' : '\xff');
            } else {
                out.append(lookup, size_t(index) * 3, 3);
            }
        }
    }
    return out;
}
