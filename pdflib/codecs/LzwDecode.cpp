/*
 * Turns a packed stream of variable-width codes into bytes, rebuilding the encoder's dictionary
 * along the way. decode resets the reader state, then takes one code at a time from readCode,
 * which relies on width_; decode raises width_ as the table grows, and must do so before the next
 * read. Table entries link back to a prefix entry, and their strings are unwound straight into a
 * growing malloc'd buffer that passes to the caller on success.
 */
#include "LzwDecode.h"

#include "Ex.h"
#include "Filters.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace qm::pdf {

namespace {

// The line numbers are the messages' fixed codes.
const char* const kSource = "LzwDecode.cpp";

const int kClear = 256, kEnd = 257, kEntries = 4097;

}  // namespace

// Input that runs out in the middle of a code counts as the end code. At width 9 the bytes 80 0B
// give 16 bits; dropping the low 7 leaves 256.
int LzwDecode::readCode() {
    while (bitCount_ < width_) {
        if (position_ >= size_) return kEnd;
        bits_ = (bits_ << 8) | input_[position_++];
        bitCount_ += 8;
    }
    bitCount_ -= width_;
    return int((bits_ >> bitCount_) & ((1u << width_) - 1));
}

bool LzwDecode::decode(const unsigned char* data, long length, unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    input_ = data;
    size_ = length < 0 ? 0 : length;
    position_ = 0;
    bits_ = 0;
    bitCount_ = 0;
    width_ = 9;

    // Each entry: its prefix code, last byte, first byte and string length.
    std::vector<uint16_t> prefix(kEntries);
    std::vector<unsigned char> last(kEntries), first(kEntries);
    std::vector<uint32_t> len(kEntries);
    for (int c = 0; c < 256; ++c) {
        last[c] = first[c] = (unsigned char)c;
        len[c] = 1;
    }
    size_t capacity = 20, size = 0;
    unsigned char* buffer = (unsigned char*)std::malloc(capacity + 1);
    if (!buffer) return false;
    auto fail = [&]() {
        std::free(buffer);
        return false;
    };

    int next = 258, previous = -1;
    bool firstAfterClear = true;
    for (;;) {
        int code = readCode();
        if (code == kEnd) break;
        if (code == kClear) {
            next = 258;
            width_ = 9;
            firstAfterClear = true;
            continue;
        }
        if (firstAfterClear && code >= 256) return fail();
        // A code equal to next names the entry this very step will add: the previous string plus
        // its own first byte. After 45, with next at 258, code 258 means 45 45.
        if (code > next || (code == next && previous < 0) || code == kEnd) return fail();
        uint32_t n = code < next ? len[code] : len[previous] + 1;
        if (size + n > capacity) {
            size_t cap = capacity;
            while (cap < size + n) cap *= 2;
            try {
                // The buffer is a raw pointer, so it has to be freed before the exception travels
                // on.
                checkDecodedSize(size + n);
            } catch (...) {
                std::free(buffer);
                throw;
            }
            unsigned char* p = (unsigned char*)std::realloc(buffer, cap + 1);
            if (!p) return fail();
            buffer = p;
            capacity = cap;
        }
        // Unwind the string backwards through its prefix chain.
        unsigned char* end = buffer + size + n;
        int walk = code;
        if (code == next) {
            *--end = first[previous];
            walk = previous;
        }
        for (; walk >= 256; walk = prefix[walk]) *--end = last[walk];
        *--end = (unsigned char)walk;
        unsigned char firstByte = buffer[size];
        size += n;

        // The first code after a clear has no predecessor to extend, so it adds no entry.
        if (!firstAfterClear) {
            if (next > 4096) {
                std::free(buffer);
                throw Ex(kSource, 95, "Exceeded maximum encoding in LZW");
            }
            prefix[next] = uint16_t(previous);
            last[next] = firstByte;
            first[next] = first[previous];
            len[next] = len[previous] + 1;
            ++next;
            // With early change the codes grow to 10 bits once next is 511, without it at 512.
            if (next + earlyChange_ == 512) width_ = 10;
            else if (next + earlyChange_ == 1024) width_ = 11;
            else if (next + earlyChange_ == 2048) width_ = 12;
        }
        firstAfterClear = false;
        previous = code;
    }
    buffer[size] = 0;
    *out = buffer;
    *outLength = long(size);
    return true;
}

}  // namespace qm::pdf
