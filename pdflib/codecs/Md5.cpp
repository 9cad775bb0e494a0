/*
 * Computes MD5 incrementally, holding input that falls short of a 64-byte block in the context
 * until later bytes complete it. Full blocks go through transform, which folds each into the
 * four-word state. The bit count also gives the buffer position, so state, count and buffer must
 * change together. A context needs md5Init before its first update, and again after md5Final,
 * which zeroes it.
 */
#include "Md5.h"

#include <cstring>

namespace qm::pdf {

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Low byte first, assembled by shifts, so neither the host's byte order nor the alignment of p
// matters.
inline uint32_t load32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // The multiplier is odd, so these sixteen steps use each message word once: i = 16
            // gives word 1, i = 17 word 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The old d is kept because d is overwritten before it becomes the new a; a changes last,
        // since the sum for b still needs it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + x[g], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5Init(Md5Context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void md5Update(Md5Context* ctx, const unsigned char* data, size_t length) {
    // Bits to bytes, modulo the block: after 70 bytes the count is 560 and index is 6.
    size_t index = (ctx->count[0] >> 3) & 63;
    // Joining both words lets a carry out of the low one reach the high one.
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(length) << 3);
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);
    size_t fill = 64 - index;
    size_t i = 0;
    // With index 60 and length 100, 4 bytes complete the buffer, one block is read straight from
    // data, and 32 bytes remain for the buffer's start.
    if (length >= fill) {
        std::memcpy(ctx->buffer + index, data, fill);
        transform(ctx->state, ctx->buffer);
        for (i = fill; i + 64 <= length; i += 64) transform(ctx->state, data + i);
        index = 0;
    }
    if (length > i) std::memcpy(ctx->buffer + index, data + i, length - i);
}

void md5Final(unsigned char digest[16], Md5Context* ctx) {
    unsigned char bits[8];
    // The length is saved before padding, because md5Update counts the padding too.
    store32(bits, ctx->count[0]);
    store32(bits + 4, ctx->count[1]);
    static const unsigned char padding[64] = {0x80};
    size_t index = (ctx->count[0] >> 3) & 63;
    // Leaves exactly 8 bytes for the length: index 55 takes 1 byte of padding, index 56 takes 64.
    size_t padLen = index < 56 ? 56 - index : 120 - index;
    md5Update(ctx, padding, padLen);
    md5Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i) store32(digest + 4 * i, ctx->state[i]);
    std::memset(ctx, 0, sizeof *ctx);
}

void md5Digest(const unsigned char* data, size_t length, unsigned char digest[16]) {
    Md5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, data, length);
    md5Final(digest, &ctx);
}

}  // namespace qm::pdf
