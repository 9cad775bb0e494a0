/*
 * Decodes a bitmap header from little-endian bytes and returns at the first problem, leaving the
 * fields read so far in the output. Width and height are bounded by maxSide before the stride is
 * computed from them.
 */
#include "DibHeader.h"

namespace qm {

namespace {

uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

DibProblem readDibHeader(const unsigned char* p, size_t size, DibHeader* h, long maxSide) {
    *h = DibHeader();
    // 12 bytes cover all reads of the core branch; the longer form is checked against size again
    // before its fields are read.
    if (!p || size < 12) return DibProblem::kShort;
    h->headerSize = le32(p);
    long long height;
    if (h->headerSize == 12) {
        h->core = true;
        h->width = long(le16(p + 4));
        height = int16_t(le16(p + 6));
        h->planes = int(le16(p + 8));
        h->bitCount = int(le16(p + 10));
    } else {
        if (h->headerSize < 40) return DibProblem::kHeaderSize;
        if (h->headerSize > size) return DibProblem::kShort;
        h->width = long(int32_t(le32(p + 4)));
        height = int32_t(le32(p + 8));
        h->planes = int(le16(p + 12));
        h->bitCount = int(le16(p + 14));
        h->compression = le32(p + 16);
        h->colorsUsed = le32(p + 32);
    }
    h->colorTable = h->headerSize;
    // Negated, this height is 2147483648, which a 32-bit long cannot hold.
    if (height == -2147483648LL) return DibProblem::kSize;
    h->topDown = height < 0;
    h->height = long(height < 0 ? -height : height);
    if (h->width <= 0 || h->height <= 0 || h->width > maxSide || h->height > maxSide) return DibProblem::kSize;

    switch (h->bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return DibProblem::kBitCount;
    }
    // After a 40-byte header the masks take bytes 40 to 51 and the table moves to 52; a 124-byte
    // header holds them at 40 itself, so its table stays at 124.
    if (h->compression == 3 && (h->bitCount == 16 || h->bitCount == 32)) {
        // The masks follow a plain header and are part of a longer one.
        size_t at = h->headerSize >= 52 ? 40 : h->headerSize;
        if (at + 12 > size) return DibProblem::kCompression;
        for (int i = 0; i < 3; ++i) h->masks[i] = le32(p + at + 4 * i);
        if (h->headerSize == 40) h->colorTable += 12;
    } else if (h->compression != 0) {
        return DibProblem::kCompression;
    } else if (h->bitCount == 16) {
        h->masks[0] = 0x7C00;
        h->masks[1] = 0x03E0;
        h->masks[2] = 0x001F;
    }
    // Rounds the row's bits up to whole 32-bit units: 3 pixels of 24 bits make 72 bits, (72 + 31)
    // / 32 = 3 units, 12 bytes.
    h->stride = (size_t(h->width) * size_t(h->bitCount) + 31) / 32 * 4;

    uint32_t most = h->bitCount <= 8 ? 1u << h->bitCount : 256;
    // Set before the palette check and not capped, so 17 colours on 4 bits leave 17 here along
    // with kPalette.
    h->tableEntries = h->bitCount <= 8 && h->colorsUsed == 0 ? most : h->colorsUsed;
    if (h->colorsUsed > most) return DibProblem::kPalette;
    return DibProblem::kNone;
}

}  // namespace qm
