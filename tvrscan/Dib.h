// A private copy of a device-independent bitmap handed over in a global
// memory block: the BITMAPINFOHEADER, the colour table of 1-, 4- and 8-bit
// images, the rows bottom first, each padded to 32 bits. Only uncompressed
// images of 1, 4, 8 or 24 bits a pixel are taken.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CDIB {
public:
    // False (with the reason in `problem`) for a block that is not such an image.
    bool createFromHandle(HANDLE image, std::string* problem = nullptr);
    bool createFromBytes(const unsigned char* bytes, size_t size, std::string* problem = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitCount() const { return bitCount_; }
    size_t stride() const { return stride_; }
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(header_.data()); }
    const unsigned char* bits() const { return bits_.data(); }

private:
    std::vector<unsigned char> header_;  // the header and the colour table
    std::vector<unsigned char> bits_;
    int width_ = 0, height_ = 0, bitCount_ = 0;
    size_t stride_ = 0;
};
