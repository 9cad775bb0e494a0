// printf-style formatting into a bounded text.
#pragma once

#include <cstdarg>
#include <string>

// The formatted text, cut to at most 499 characters.
std::string formatString(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string formatStringV(const char* format, va_list args);

// The same cut to `limit` characters; formatString uses 499.
std::string formatStringLimited(std::size_t limit, const char* format, va_list args);

// Tab, line feed, carriage return or blank.
inline bool isSpace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The whole file with a terminating zero byte in a new buffer (free with
// delete[]); null when it is missing, empty or cannot be read whole.
char* loadFile(const char* path, long* size = nullptr);
