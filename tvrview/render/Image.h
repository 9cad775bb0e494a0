// One image of a page's resources (an image XObject or an inline image),
// decoded into 24-bit pixels for the drawing device. An image whose colour
// space or depth is not supported keeps no pixels and draws nothing.
#pragma once

#include <string>

namespace qm::pdf {
class MemBuffer;
class PdfMem;
class StreamDict;
class Tok;
}  // namespace qm::pdf

namespace qm::render {

using namespace qm::pdf;

class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image();

    // Reads the image's entries from `dict` and converts the decoded bytes;
    // the buffer is taken over when it owns its data. False leaves the image
    // without pixels. An 8-bit /Indexed image shorter than width x height
    // bytes throws Ex "invalid buflen".
    bool load(PdfMem* document, const Tok* dict, MemBuffer& decoded);
    // The stream's bytes through the document's stream cache, released
    // afterwards. A stream that does not decode leaves the image without
    // pixels (with a debugger line).
    bool loadXObject(PdfMem* document, StreamDict* stream);

    bool hasPixels() const { return pixels != nullptr; }

    // Pixel rows of pixelWidth x 3 bytes (red, green, blue), the image's top
    // row first; rowStep is -3 x pixelWidth for a renderer whose y grows
    // upwards.
    const unsigned char* pixelRow(int y) const { return pixels + static_cast<long long>(y) * pixelWidth * 3; }

    std::string key;  // its name in the resources
    double width = 0;
    double height = 0;
    int hival = 0;
    int bitsPerComponent = 8;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int rowStep = 0;
    unsigned char* pixels = nullptr;  // malloc'd, width x height x 3
    // A stencil mask (/ImageMask): the pixels are 255 where the fill colour
    // paints, 0 where it does not.
    bool isMask = false;

    // Largest pixel buffer an image may need (width x height x 3 in 64 bits).
    static constexpr long long maxPixelBytes = 1LL << 28;

private:
    bool convert(PdfMem* document, const Tok* colourSpace, MemBuffer& decoded, int depth);
    // Any colour space of ColourSpace at 1, 2, 4, 8 or 16 bits with /Decode.
    bool convertAny(PdfMem* document, const Tok* colourSpace, const Tok* decode, MemBuffer& decoded);
    bool fromMask(const Tok* decode, MemBuffer& decoded);
    bool toRgb(MemBuffer& decoded);
    bool toGray(const unsigned char* data, long long length);
    bool fromIndexed(PdfMem* document, const Tok* colourSpace, const unsigned char* data, long long length);
    bool allocate();
    void freePixels();
};

}  // namespace qm::render
