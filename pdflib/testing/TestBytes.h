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

// ASCII85 of `in`, with the "~>" end mark.
inline std::string ascii85(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
        std::size_t k = in.size() - i < 4 ? in.size() - i : 4;
        unsigned long v = 0;
        for (std::size_t j = 0; j < 4; ++j) v = v * 256 + (j < k ? (unsigned char)in[i + j] : 0);
        char g[5];
        for (int j = 4; j >= 0; --j) {
            g[j] = char('!' + v % 85);
            v /= 85;
        }
        out.append(g, k + 1);
    }
    return out + "~>";
}
