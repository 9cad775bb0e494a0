// Image XObjects from picture files: BMP, GIF, JPEG and whatever else the
// installed picture decoder reads. JPEG files go into the document as they
// are; other pictures are decoded to a device-independent bitmap whose
// samples PdfImage writes.
#pragma once

#include "PdfObjects.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qm::pdf {

class PdfMem;
class WriteBytes;

// Turns a picture file's bytes into a DIB (BITMAPINFOHEADER, colour table,
// rows). The default reads BMP files; the Win32 viewer installs the
// system's OLE picture loader.
class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // False with the reason when the bytes are no picture it can read.
    virtual bool toDib(const char* bytes, size_t size, std::vector<unsigned char>* dib, std::string* reason);
};

// The decoder in use; null brings back the default.
PictureDecoder& pictureDecoder();
void setPictureDecoder(PictureDecoder* decoder);

class ImageXObject : public StreamDict {
public:
    // The picture file as an image stored in the document under the next
    // object number (its palette, if any, after it). Throws Ex "file not
    // found" (with the reason) for a file that cannot be read or is no
    // picture, "put dib failed" for pixels that cannot be written; then
    // nothing is stored. The size hint does not change the image.
    static ImageXObject* fromFile(PdfMem* document, const char16_t* path, int sizeHint = 0);
    // The same from the file's bytes.
    static ImageXObject* fromBytes(PdfMem* document, const char* bytes, size_t size);
    // The same from a DIB in memory.
    static ImageXObject* fromDib(PdfMem* document, const void* dib, size_t size);

    // "q w 0 0 h x y cm name Do Q" drawing the image with its lower-left
    // corner at (x, top - h). A width of 0 or less is half the pixel width,
    // a height of 0 or less half the pixel height; the proportions are kept,
    // the smaller of the two sizes winning.
    void writeDo(WriteBytes* sink, const char* name, int width, int height, int x, int top) const;
    // The drawing text writeDo writes.
    std::string doText(const char* name, int width, int height, int x, int top) const;

    int pixelWidth = 0;
    int pixelHeight = 0;

private:
    explicit ImageXObject(int number) : StreamDict(number) {}
};

// A JPEG file's frame: what its image dictionary needs. False for bytes
// that are not a JPEG file this library passes through unchanged (8-bit
// baseline or progressive Huffman, 1, 3 or 4 components); Ex for a JPEG
// file that is cut short or whose frame is impossible.
struct JpegFrame {
    int width = 0, height = 0, components = 0;
    bool adobeInverted = false;  // CMYK written inverted, as Adobe's encoders do
    bool read(const char* bytes, size_t size);
};

}  // namespace qm::pdf
