// What the interpreter's and the converter's fuzz targets share: the
// debugger output kept quiet, and the input cut into pieces of 1 to 64 bytes
// whose lengths (and whatever else a target decides at random) follow from
// the first byte.
#pragma once

#include "DebugOutput.h"

#include <cstddef>
#include <cstdint>

class FuzzPieces {
public:
    FuzzPieces(const uint8_t* data, size_t size) {
        static bool quiet = [] {
            setDebugSink([](const char*) {});
            return true;
        }();
        (void)quiet;
        if (size < 1) return;
        seed_ = data[0];
        bytes_ = reinterpret_cast<const char*>(data + 1);
        left_ = size - 1;
    }

    // The next piece; false when the input is used up.
    bool next(const char** piece, size_t* length) {
        if (left_ == 0) return false;
        seed_ = seed_ * 1103515245u + 12345u;
        size_t n = 1 + (seed_ >> 16) % 64;
        if (n > left_) n = left_;
        *piece = bytes_;
        *length = n;
        bytes_ += n;
        left_ -= n;
        return true;
    }
    // A number that changes with every piece, for the target's own choices.
    unsigned seed() const { return seed_; }
    const char* rest() const { return bytes_; }
    size_t restLength() const { return left_; }

private:
    unsigned seed_ = 0;
    const char* bytes_ = nullptr;
    size_t left_ = 0;
};
