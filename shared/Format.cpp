/*
 * Formats printf-style text to a length limit and loads whole files into memory. The three format
 * functions end in formatStringLimited, which formats in full first and cuts afterwards.
 */
#include "Format.h"

#include <cstdio>
#include <sys/stat.h>
#include <vector>

std::string formatStringLimited(std::size_t limit, const char* format, va_list args) {
    char buf[2048];
    va_list copy;
    // A va_list can be walked only once, so the first pass uses a copy and keeps args for the
    // second.
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    std::string out;
    // n leaves out the terminator: 2047 characters still fit the buffer, 2048 need the second
    // pass.
    if (static_cast<std::size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<std::size_t>(n));
    } else {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, args);
        out.assign(big.data(), static_cast<std::size_t>(n));
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::string formatStringV(const char* format, va_list args) {
    return formatStringLimited(499, format, args);
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = formatStringV(format, args);
    va_end(args);
    return s;
}

char* loadFile(const char* path, long* size) {
    if (size) *size = 0;
    struct stat st;
    if (!path || stat(path, &st) != 0 || st.st_size <= 0) return nullptr;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    long n = static_cast<long>(st.st_size);
    char* buf = new char[static_cast<std::size_t>(n) + 1];
    std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(n), f);
    std::fclose(f);
    // A short read counts as failure, so a caller gets the whole file or null with size 0.
    if (got != static_cast<std::size_t>(n)) {
        delete[] buf;
        return nullptr;
    }
    buf[n] = 0;
    if (size) *size = n;
    return buf;
}
