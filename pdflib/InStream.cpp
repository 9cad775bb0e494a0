/*
 * Moves a cursor through a PDF's bytes by skipping, matching and searching forwards or backwards.
 * The methods share one position, which a failed backward search can set to -1; reads then report
 * the end until it is set again.
 */
#include "InStream.h"

#include <cstring>

namespace qm::pdf {

void InStream::skipSpaces() {
    while (!atEnd() && isPdfSpace(static_cast<unsigned char>(buffer[position]))) ++position;
}

void InStream::skipLine() {
    while (!atEnd() && buffer[position] != '\n' && buffer[position] != '\r') ++position;
}

bool InStream::matchWord(const char* word) {
    skipSpaces();
    int n = static_cast<int>(std::strlen(word));
    // A failed match still leaves the leading white space skipped.
    if (n == 0 || remaining() < n || std::memcmp(buffer + position, word, static_cast<size_t>(n)) != 0) return false;
    position += n;
    return true;
}

bool InStream::search(const char* text, int n) {
    if (position < 0) return false;
    int left = remaining();
    if (n <= 0 || n > left) n = left;
    int len = static_cast<int>(std::strlen(text));
    if (len > 0) {
        const char* start = buffer + position;
        // The whole text must lie within the n bytes; a match running past them does not count.
        for (int i = 0; i + len <= n; ++i) {
            if (start[i] == text[0] && std::memcmp(start + i, text, static_cast<size_t>(len)) == 0) {
                position += i + len;
                return true;
            }
        }
    }
    position += n;
    return false;
}

bool InStream::searchBack(const char* text) {
    int len = static_cast<int>(std::strlen(text));
    int end = position < size ? position : size;
    if (len == 0 || end < len) return false;
    for (int start = end - len; start >= 0; --start) {
        if (std::memcmp(buffer + start, text, static_cast<size_t>(len)) == 0) {
            position = start + len;
            return true;
        }
    }
    position = -1;
    return false;
}

bool InStream::searchFromEnd(const char* text) {
    position = size;
    return searchBack(text);
}

int InStream::backToLineStart() {
    int p = position < size ? position : size;
    // Steps back over white space, line ends included, then to the line break before that text. In
    // "ab\ncd\n" from position 6 it stops on the break at 2.
    --p;
    while (p > 0 && isPdfSpace(static_cast<unsigned char>(buffer[p]))) --p;
    while (p > 0 && buffer[p] != '\n' && buffer[p] != '\r') --p;
    if (p <= 0) {
        position = 0;
        return -1;
    }
    position = p;
    return p;
}

}  // namespace qm::pdf
