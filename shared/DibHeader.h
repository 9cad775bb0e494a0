// One reader of a device-independent bitmap's header, as Windows lays it out
// in memory: a BITMAPCOREHEADER (12 bytes) or a BITMAPINFOHEADER (40 bytes,
// or the longer V4 and V5 forms), the bit-field masks, where the colour table
// begins and how many entries it holds. Byte by byte, so that the code is the
// same on every system. What a caller accepts beyond this (core headers, the
// planes, a palette longer than the depth can index) is its own rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

struct DibHeader {
    uint32_t headerSize = 0;
    bool core = false;        // a BITMAPCOREHEADER
    long width = 0;
    long height = 0;          // the number of rows
    bool topDown = false;     // a negative height: rows stored top first
    int planes = 0;
    int bitCount = 0;
    uint32_t compression = 0;     // 0 none, 3 bit fields
    uint32_t colorsUsed = 0;      // as the header says
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue of 16- and 32-bit DIBs
    size_t colorTable = 0;    // offset of the colour table in the header's bytes
    size_t tableEntries = 0;  // entries it holds (colorsUsed, or 2^bits below 16 bits when 0)
    size_t stride = 0;        // bytes per row, padded to four
};

// What is wrong with a header, in the order it is checked.
enum class DibProblem {
    kNone,
    kShort,        // fewer bytes than its header (or the masks after it) take
    kHeaderSize,   // neither a core header nor at least a BITMAPINFOHEADER
    kSize,         // no width or height, one beyond maxSide, or a height that cannot be negated
    kBitCount,     // other than 1, 4, 8, 16, 24 and 32 bits a pixel
    kCompression,  // other than none, or bit fields on 16 and 32 bits with their masks
    kPalette,      // more colours than the depth indexes (256 for deeper DIBs)
};

// Reads the header at info[0..size). Every field is filled as far as the
// checks got: with kPalette all of them are (the caller may cap the table).
DibProblem readDibHeader(const unsigned char* info, size_t size, DibHeader* out, long maxSide);

}  // namespace qm
