// DIBs and metafile records as bytes, made in the tests pixel by pixel.
#pragma once

#include "core/PdfImage.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

namespace qm::vectrel {

namespace testing_dib {

using Bytes = std::vector<unsigned char>;

// Low byte first, as DIBs and metafiles store numbers. Bits above the low 16 are dropped, and the
// two bytes must already exist.
inline void le16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void le32(Bytes& b, size_t at, uint32_t v) {
    le16(b, at, v & 0xFFFF);
    le16(b, at + 2, v >> 16);
}

// Components run from 0 to 255 and are held as int so that they can be shifted without casts.
struct Rgb {
    int r, g, b;
};

// A DIB made pixel by pixel: `value` gives an RGB colour, or for 8 bits and
// less a palette index (in .r).
struct Dib {
    // `info` holds the header, then any masks, then the palette; `bits` holds the rows as stored.
    Bytes info, bits;
    // The view points into the two vectors, so the Dib must outlive it and not be changed
    // meanwhile.
    DibView view() const {
        DibView v;
        v.info = info.data();
        v.infoSize = info.size();
        v.bits = bits.data();
        v.bitsSize = bits.size();
        return v;
    }
};

// `value` is asked with y counted from the top of the picture, whichever way the rows are stored.
// `masks` points to three values.
inline Dib makeDib(long width, long height, int bitCount, bool topDown, const std::function<Rgb(long, long)>& value,
            const std::vector<Rgb>& palette = {}, uint32_t compression = 0, const uint32_t* masks = nullptr) {
    Dib d;
    d.info.assign(40, 0);
    le32(d.info, 0, 40);
    le32(d.info, 4, static_cast<uint32_t>(width));
    // A negative height marks rows stored from the top down; it is written in two's complement.
    le32(d.info, 8, static_cast<uint32_t>(topDown ? -height : height));
    le16(d.info, 12, 1);
    le16(d.info, 14, static_cast<uint32_t>(bitCount));
    le32(d.info, 16, compression);
    le32(d.info, 32, static_cast<uint32_t>(palette.size()));
    // Three masks lengthen the info from 40 to 52 bytes and must come before the palette.
    if (masks)
        for (int i = 0; i < 3; ++i) {
            d.info.resize(d.info.size() + 4);
            le32(d.info, d.info.size() - 4, masks[i]);
        }
    for (const Rgb& c : palette) {
        d.info.push_back(static_cast<unsigned char>(c.b));
        d.info.push_back(static_cast<unsigned char>(c.g));
        d.info.push_back(static_cast<unsigned char>(c.r));
        d.info.push_back(0);
    }
    // Rows are filled up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 16
    // bytes.
    size_t stride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
    d.bits.assign(stride * height, 0);
    for (long y = 0; y < height; ++y) {
        // Bottom-up, the top row y = 0 lands in the last stored row.
        unsigned char* row = d.bits.data() + stride * (topDown ? y : height - 1 - y);
        for (long x = 0; x < width; ++x) {
            Rgb c = value(x, y);
            if (bitCount <= 8) {
                long bit = x * bitCount;
                // The leftmost pixel takes the highest bits. At 1 bit, x = 10 falls in byte 1 with
                // a shift of 8 - 1 - 2 = 5. The index must fit the bit count, or it would spill
                // into its neighbours.
                row[bit / 8] |= static_cast<unsigned char>(c.r << (8 - bitCount - bit % 8));
            } else if (bitCount == 16) {
                // With masks the layout is 5-6-5, without them 5-5-5, so white is 0xFFFF or
                // 0x7FFF. The mask values themselves are not consulted and have to match this
                // layout.
                uint32_t v = masks ? ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)
                                   : ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
                row[2 * x] = static_cast<unsigned char>(v);
                row[2 * x + 1] = static_cast<unsigned char>(v >> 8);
            } else {
                unsigned char* p = row + x * (bitCount / 8);
                if (masks) {  // 32 bits in the order red, green, blue from the top byte
                    uint32_t v = (c.r << 24) | (c.g << 16) | (c.b << 8);
                    std::memcpy(p, &v, 4);
                } else {
                    // Stored blue first; at 32 bits the fourth byte stays 0.
                    p[0] = static_cast<unsigned char>(c.b);
                    p[1] = static_cast<unsigned char>(c.g);
                    p[2] = static_cast<unsigned char>(c.r);
                }
            }
        }
    }
    return d;
}


// A metafile record of `type`: its 32-bit fields after type and size, then
// `tail` bytes; the size is worked out.
inline Bytes record(uint32_t type, std::initializer_list<uint32_t> fields, const Bytes& tail = Bytes()) {
    Bytes r(8, 0);
    le32(r, 0, type);
    for (uint32_t f : fields) {
        r.resize(r.size() + 4);
        le32(r, r.size() - 4, f);
    }
    r.insert(r.end(), tail.begin(), tail.end());
    while (r.size() % 4) r.push_back(0);
    // Written last, because the size covers the padding too: two fields and 3 tail bytes make 19,
    // padded to 20.
    le32(r, 4, static_cast<uint32_t>(r.size()));
    return r;
}

// A record holds floats as their bit pattern, so 1.0 becomes 0x3F800000.
inline uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// EMR_STRETCHDIBITS drawing `dib`'s source rectangle into the destination.
inline Bytes stretchDIBits(const Dib& dib, long x, long y, long cx, long cy, long sx, long sy, long scx, long scy,
                           uint32_t rop = 0xCC0020, uint32_t usage = 0) {
    Bytes tail(dib.info);
    tail.insert(tail.end(), dib.bits.begin(), dib.bits.end());
    // Offsets count from the start of the record: type and size take 8 bytes and the 18 fields 72,
    // so the header lies at 80 with the pixels right behind it.
    uint32_t offBmi = 80, offBits = 80 + static_cast<uint32_t>(dib.info.size());
    // The bounds include their last pixel, hence the - 1: x = 10 with cx = 5 ends at 14.
    return record(81, {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(x + cx - 1),
                       static_cast<uint32_t>(y + cy - 1), static_cast<uint32_t>(x),
                       static_cast<uint32_t>(y), static_cast<uint32_t>(sx), static_cast<uint32_t>(sy),
                       static_cast<uint32_t>(scx), static_cast<uint32_t>(scy), offBmi,
                       static_cast<uint32_t>(dib.info.size()), offBits, static_cast<uint32_t>(dib.bits.size()), usage,
                       rop, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)},
                  tail);
}

// EMR_BITBLT of `dib` (or of no source), the identity as source transformation.
inline Bytes bitBlt(const Dib* dib, long x, long y, long cx, long cy, uint32_t rop, long sx = 0, long sy = 0) {
    Bytes tail;
    // Without a source these stay 0.
    uint32_t offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
    if (dib) {
        tail = dib->info;
        tail.insert(tail.end(), dib->bits.begin(), dib->bits.end());
        // 8 bytes and 23 fields of 4 make 100.
        offBmi = 100;
        cbBmi = static_cast<uint32_t>(dib->info.size());
        offBits = 100 + cbBmi;
        cbBits = static_cast<uint32_t>(dib->bits.size());
    }
    return record(76, {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(x + cx - 1),
                       static_cast<uint32_t>(y + cy - 1), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                       static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), rop, static_cast<uint32_t>(sx),
                       static_cast<uint32_t>(sy), floatBits(1), 0, 0, floatBits(1), 0, 0, 0xFFFFFF, 0, offBmi, cbBmi,
                       offBits, cbBits},
                  tail);
}

// EMR_CREATEMONOBRUSH (93) or EMR_CREATEDIBPATTERNBRUSHPT (94) of `dib`.
inline Bytes patternBrush(uint32_t type, uint32_t index, const Dib& dib, uint32_t usage = 0) {
    Bytes tail(dib.info);
    tail.insert(tail.end(), dib.bits.begin(), dib.bits.end());
    // 8 bytes and six fields make 32, where the header starts.
    return record(type, {index, usage, 32, static_cast<uint32_t>(dib.info.size()),
                         32 + static_cast<uint32_t>(dib.info.size()), static_cast<uint32_t>(dib.bits.size())},
                  tail);
}

}  // namespace testing_dib

}  // namespace qm::vectrel
