/*
 * Decodes Flate, ASCII85, ASCIIHex and run-length data, and undoes TIFF and PNG prediction. Each
 * decoder returns a malloc'd buffer that the caller frees, with a zero byte after the data. Except
 * for Flate, which manages its own memory, they collect output in an OutBuffer, which grows as
 * needed and frees itself on early exits. Output is held to a shared decode limit, and going past
 * it throws Ex. Trace output goes to a hook that can be replaced.
 */
#include "Filters.h"

#include "DebugOutput.h"
#include "Ex.h"
#include "Format.h"
#include "ProcessHook.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qm::pdf {

namespace {

// The line numbers are the messages' fixed codes.
const char* const kSource = "Filters.cpp";

// 268,435,456 bytes until setMaxDecodedSize changes it.
size_t gMaxDecoded = size_t(256) << 20;
ProcessHook<void (*)(const char*)> gTraceHook(nullptr);

// A malloc'd output that grows and respects the decode limit.
struct OutBuffer {
    unsigned char* data = nullptr;
    size_t size = 0, capacity = 0;
    // Frees the data on every early return or exception; release clears the pointer first when the
    // data is handed over.
    ~OutBuffer() { std::free(data); }
    bool reserve(size_t need) {
        if (need <= capacity) return true;
        checkDecodedSize(need);
        // Capacity doubles from 64, so many small puts cost few reallocations: a need of 200 goes
        // 64, 128, 256. The result is then held to the decode limit.
        size_t cap = capacity ? capacity : 64;
        while (cap < need) cap = cap > SIZE_MAX / 2 ? need : cap * 2;
        if (cap > maxDecodedSize()) cap = need > maxDecodedSize() ? need : maxDecodedSize();
        // The extra byte is not counted in capacity; it is kept for the zero that release writes.
        unsigned char* p = (unsigned char*)std::realloc(data, cap + 1);
        if (!p) return false;
        data = p;
        capacity = cap;
        return true;
    }
    bool put(const unsigned char* p, size_t n) {
        if (!reserve(size + n)) return false;
        std::memcpy(data + size, p, n);
        size += n;
        return true;
    }
    // Passes ownership to the caller. The size and capacity are not reset, so the object must not
    // be filled again afterwards.
    void release(unsigned char** out, long* outLength) {
        // Empty output still needs one byte to hold the closing zero.
        if (!data) data = (unsigned char*)std::malloc(1);
        data[size] = 0;
        *out = data;
        *outLength = long(size);
        data = nullptr;
    }
};

}  // namespace

size_t maxDecodedSize() { return gMaxDecoded; }
void setMaxDecodedSize(size_t bytes) { gMaxDecoded = bytes; }

void checkDecodedSize(size_t size) {
    // A size equal to the limit is still accepted.
    if (size > gMaxDecoded)
        throw Ex(kSource, 58,
                 formatString("decoded stream exceeds the limit of %zu bytes", gMaxDecoded));
}

void pdfTrace(const char* format, ...) {
    // With no hook set, the text is not even formatted.
    if (!gTraceHook.get()) return;
    va_list args;
    va_start(args, format);
    std::string text = formatStringV(format, args);
    va_end(args);
    gTraceHook.get()(text.c_str());
}
void setPdfTraceHook(void (*hook)(const char*)) { gTraceHook.set(hook); }
void debugOutput(const char* text) { debugOut(text); }

bool flateDecode(const unsigned char* data, long length, unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (length < 0) return false;
    z_stream zs;
    // Zeroed allocator fields make zlib use its own default memory functions.
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return false;
    // Ten times the input to start with, growing by one and a half times.
    size_t capacity = size_t(length) * 10 + 1;
    // One byte past the limit is allowed, so that output over the limit shows up as a full buffer
    // instead of looking like a shortage of space.
    if (capacity > gMaxDecoded) capacity = gMaxDecoded + 1;
    unsigned char* buffer = (unsigned char*)std::malloc(capacity + 1);
    if (!buffer) {
        inflateEnd(&zs);
        return false;
    }
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = uInt(length);
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        // Set again on each pass, because realloc may have moved the buffer.
        zs.next_out = buffer + produced;
        zs.avail_out = uInt(capacity - produced);
        int rc = inflate(&zs, Z_NO_FLUSH);
        produced = capacity - zs.avail_out;
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible; the space left in the output
        // decides below whether to grow or give up.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (zs.avail_out != 0) break;  // input ended before the end of the stream
        if (produced > gMaxDecoded) {
            std::free(buffer);
            inflateEnd(&zs);
            checkDecodedSize(produced);
        }
        // The new capacity is two and a half times the old: 101 becomes 101 + 101 + 50 = 252.
        size_t grown = capacity + capacity + capacity / 2;
        if (grown > gMaxDecoded + 1) grown = gMaxDecoded + 1;
        unsigned char* p = (unsigned char*)std::realloc(buffer, grown + 1);
        // A failed realloc leaves the old buffer valid; it is freed below because ok is still
        // false.
        if (!p) break;
        buffer = p;
        capacity = grown;
    }
    inflateEnd(&zs);
    if (!ok) {
        std::free(buffer);
        return false;
    }
    buffer[produced] = 0;
    *out = buffer;
    *outLength = long(produced);
    return true;
}

bool ascii85Decode(const unsigned char* data, long length, unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    OutBuffer result;
    // Five base 85 digits reach 4,437,053,124, which is more than 32 bits can hold, so the sum
    // needs a wider type before it can be checked.
    uint64_t value = 0;
    int count = 0;
    for (long i = 0; i < length; ++i) {
        unsigned char c = data[i];
        if (c == 0 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 127) continue;
        if (c == 'z') {
            // z stands for four zero bytes and is valid only between groups.
            if (count) throw Ex(kSource, 136, "z inside ascii85 5-tuple");
            static const unsigned char zeros[4] = {0, 0, 0, 0};
            if (!result.put(zeros, 4)) return false;
            continue;
        }
        if (c == '~') {
            if (i + 1 >= length || data[i + 1] != '>')
                throw Ex(kSource, 143, "~ without > in ascii85 section\n");
            // A short group of n digits gives n - 1 bytes. For "9jqo" the digits make 15273303;
            // times 85 plus 85 is 1298230840, or 4D 61 6E 38 in hexadecimal, and the first three
            // bytes are "Man". Adding scale makes up for the digits cut off, which would otherwise
            // leave the last kept byte too low.
            if (count >= 2) {
                uint64_t scale = 1;
                for (int k = count; k < 5; ++k) {
                    value *= 85;
                    scale *= 85;
                }
                value += scale;
                unsigned char bytes[4] = {(unsigned char)(value >> 24), (unsigned char)(value >> 16),
                                          (unsigned char)(value >> 8), (unsigned char)value};
                if (!result.put(bytes, count - 1)) return false;
            }
            result.release(out, outLength);
            return true;
        }
        if (c < '!' || c > 'u') throw Ex(kSource, 158, "bad character in ascii85 decode");
        value = value * 85 + (c - '!');
        if (++count == 5) {
            // Five digits above 2^32 - 1 encode no four bytes.
            if (value > 0xFFFFFFFFu) throw Ex(kSource, 162, "bad character in ascii85 decode");
            unsigned char bytes[4] = {(unsigned char)(value >> 24), (unsigned char)(value >> 16),
                                      (unsigned char)(value >> 8), (unsigned char)value};
            if (!result.put(bytes, 4)) return false;
            value = 0;
            count = 0;
        }
    }
    throw Ex(kSource, 170, "Missing end marker inside ascii85 section");
}

bool asciiHexDecode(const unsigned char* data, long length, unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    OutBuffer result;
    // Two digits a byte at most, and a last lone digit.
    if (length > 0 && !result.reserve(size_t(length) / 2 + 1)) return false;
    // -1 means that no first digit is waiting, since 0 is a valid digit.
    int high = -1;
    for (long i = 0; i < length; ++i) {
        unsigned char c = data[i];
        // The end marker is optional here: running out of input ends the data just as well.
        if (c == '>') break;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) {
            if (c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32) continue;
            return false;
        }
        if (high < 0) {
            high = d;
            continue;
        }
        // Written without a capacity check, because the reserve above covers the largest possible
        // output.
        result.data[result.size++] = static_cast<unsigned char>(high * 16 + d);
        high = -1;
    }
    // A lone last digit counts as if a 0 followed it, so "4>" gives 0x40.
    if (high >= 0) result.data[result.size++] = static_cast<unsigned char>(high * 16);
    result.release(out, outLength);
    return true;
}

bool runLengthDecode(const unsigned char* data, long length, unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    OutBuffer result;
    for (long i = 0; i < length;) {
        unsigned n = data[i++];
        if (n == 128) break;
        if (n < 128) {
            // A length byte of 5 promises six literal bytes; if only two remain, the data is
            // rejected.
            if (length - i < long(n) + 1) return false;
            if (!result.put(data + i, n + 1)) return false;
            i += n + 1;
        } else {
            if (i >= length) return false;
            unsigned char run[128];
            // 254 repeats the next byte 257 - 254 = 3 times. The smallest value here, 129, gives
            // 128 copies, which just fills the array.
            std::memset(run, data[i++], 257 - n);
            if (!result.put(run, 257 - n)) return false;
        }
    }
    result.release(out, outLength);
    return true;
}

namespace {

// Picks whichever of left, above and upper left is nearest to a + b - c, with ties resolved in
// that order. For 10, 20 and 15 the estimate is 15, so c wins.
unsigned paeth(unsigned a, unsigned b, unsigned c) {
    int p = int(a) + int(b) - int(c);
    int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Samples are packed from the high bit down. With 4 bits, index 0 is shifted by 4 and index 1 by
// 0. The width must be 1, 2 or 4, so that no sample crosses a byte boundary.
unsigned getBits(const unsigned char* row, size_t index, int bits) {
    size_t bit = index * bits;
    return (row[bit >> 3] >> (8 - bits - int(bit & 7))) & ((1u << bits) - 1);
}

void setBits(unsigned char* row, size_t index, int bits, unsigned v) {
    size_t bit = index * bits;
    int shift = 8 - bits - int(bit & 7);
    // The mask also cuts v to the sample width, so sums wrap: 9 + 10 in 4 bits is stored as 3.
    unsigned mask = ((1u << bits) - 1) << shift;
    row[bit >> 3] = (unsigned char)((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

}  // namespace

bool applyPredictor(const PredictorParams& p, const unsigned char* data, long length,
                    unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (length < 0) return false;
    bool png = p.predictor >= 10 && p.predictor <= 15;
    if (p.predictor != 1 && p.predictor != 2 && !png) return false;
    int bpc = p.bitsPerComponent;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return false;
    if (p.colors < 1 || p.colors > 32 || p.columns < 1 || p.columns > (1 << 24)) return false;
    size_t samplesPerRow = size_t(p.colors) * size_t(p.columns);
    // Rows are padded to whole bytes: 3 colors by 5 columns at 1 bit is 15 bits, or 2 bytes.
    size_t rowBytes = (samplesPerRow * bpc + 7) / 8;
    // The distance in bytes to the pixel on the left, rounded up so that it is at least 1 for
    // small samples.
    size_t bpp = (size_t(p.colors) * bpc + 7) / 8;
    OutBuffer result;
    if (p.predictor == 1) {
        if (!result.put(data, size_t(length))) return false;
        result.release(out, outLength);
        return true;
    }
    if (!png) {
        // TIFF predictor 2: each sample is the difference to the one to its left.
        if (!result.put(data, size_t(length))) return false;
        // Only complete rows are undone; a shorter remainder at the end stays as it was stored.
        for (size_t start = 0; start + rowBytes <= result.size; start += rowBytes) {
            unsigned char* row = result.data + start;
            if (bpc == 8) {
                // Goes left to right, since each sample adds its already restored neighbour of the
                // same color. The first pixel has none and is left alone.
                for (size_t i = p.colors; i < rowBytes; ++i) row[i] = (unsigned char)(row[i] + row[i - p.colors]);
            } else if (bpc == 16) {
                for (size_t i = p.colors; i < samplesPerRow; ++i) {
                    unsigned v = ((row[2 * i] << 8) | row[2 * i + 1]) +
                                 ((row[2 * (i - p.colors)] << 8) | row[2 * (i - p.colors) + 1]);
                    row[2 * i] = (unsigned char)(v >> 8);
                    row[2 * i + 1] = (unsigned char)v;
                }
            } else {
                for (size_t i = p.colors; i < samplesPerRow; ++i)
                    setBits(row, i, bpc, getBits(row, i, bpc) + getBits(row, i - p.colors, bpc));
            }
        }
        result.release(out, outLength);
        return true;
    }
    // PNG: every row starts with its own filter type, whatever /Predictor says.
    size_t rows = (size_t(length) + rowBytes) / (rowBytes + 1);
    checkDecodedSize(rows * rowBytes);
    // Reserving everything first keeps the buffer from moving, so prev stays valid and rows can be
    // written in place. The row count is rounded up to include a short last row: 8 bytes with
    // 3-byte rows give (8 + 3) / 4 = 2.
    if (!result.reserve(rows * rowBytes)) return false;
    unsigned char* prev = nullptr;
    size_t in = 0;
    while (in < size_t(length)) {
        unsigned type = data[in++];
        size_t n = size_t(length) - in < rowBytes ? size_t(length) - in : rowBytes;
        unsigned char* row = result.data + result.size;
        for (size_t i = 0; i < n; ++i) {
            unsigned x = data[in + i];
            // Neighbours beyond the left edge or above the first row count as 0.
            unsigned a = i >= bpp ? row[i - bpp] : 0;
            unsigned b = prev ? prev[i] : 0;
            unsigned c = prev && i >= bpp ? prev[i - bpp] : 0;
            switch (type) {
            case 0: break;
            case 1: x += a; break;
            case 2: x += b; break;
            // The sum is taken in full width before halving, so 200 and 100 average to 150 without
            // wrapping.
            case 3: x += (a + b) / 2; break;
            case 4: x += paeth(a, b, c); break;
            default: return false;
            }
            row[i] = (unsigned char)x;
        }
        in += n;
        result.size += n;
        prev = n == rowBytes ? row : nullptr;
    }
    result.release(out, outLength);
    return true;
}

}  // namespace qm::pdf
