// Byte helpers shared by the library's tests.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>

// The zlib stream of `in` at the best compression.
inline std::string deflate(const std::string& in) {
    uLongf n = compressBound(uLong(in.size()));
    std::string out(n, '\0');
    compress2((Bytef*)&out[0], &n, (const Bytef*)in.data(), uLong(in.size()), 9);
    out.resize(n);
    return out;
}

// Lower-case hexadecimal of `n` bytes.
inline std::string hexOf(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
