// The samples of a device-independent bitmap written as a PDF image: the
// bitmap as Windows lays it out in memory (a BITMAPINFOHEADER, its colour
// table, rows bottom-up padded to four bytes), read here byte by byte so
// that the code is the same on every system.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qm::pdf {

class PdfMem;
class StreamDict;

// What a DIB's header says, checked against the bytes that hold it.
struct DibLayout {
    int width = 0, height = 0;
    bool topDown = false;  // a negative height: rows stored top first
    int bits = 0;
    int colours = 0;  // colour-table entries the DIB holds
    const unsigned char* table = nullptr;
    const unsigned char* rows = nullptr;
    size_t stride = 0;  // bytes a stored row takes
    unsigned long compression = 0;

    // Throws Ex with the reason for a DIB that cannot be whole (a header
    // too short or too big, no width or height, planes other than 1, a
    // palette bigger than its depth allows, rows past the end). A depth or
    // compression this writer does not know is no error here: known() is
    // false then, and only the header is read.
    void read(const void* dib, size_t size);
    bool known() const;
};

class PdfImage {
public:
    PdfImage() = default;
    PdfImage(const PdfImage&) = delete;
    PdfImage& operator=(const PdfImage&) = delete;
    virtual ~PdfImage();

    // Writes the samples into `image`'s (empty) data: palette images as
    // /Indexed samples with a lookup stream numbered after `image` (kept in
    // `lookup` for the caller to store), one-bit black and white images as a
    // mask, deeper ones as 8-bit RGB, JPEG-compressed above 10 x 10 pixels.
    // False for a depth or compression it does not write (`reason` says
    // which); Ex for a DIB that is not whole. Nothing is stored.
    bool writeDib(PdfMem* document, StreamDict* image, const void* dib, size_t size);

    // What the dictionary of the image must say.
    int bitsPerComponent = 8;
    bool imageMask = false;
    bool decodeInverted = false;  // a mask whose set bits are the black ones
    bool jpeg = false;
    int width = 0, height = 0;
    int lookupEntries = 0;  // 0: no palette
    std::string colourSpace = "/DeviceRGB";
    std::unique_ptr<StreamDict> lookup;
    std::string reason;
};

}  // namespace qm::pdf
