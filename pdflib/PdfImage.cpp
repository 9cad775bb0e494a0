/*
 * Checks a bitmap held in memory and writes its pixels as the data of a PDF image.
 * DibLayout::read() finds the colour table and the rows, and shownRow() then yields the rows top
 * first whatever their stored order. On that basis writeDib() keeps the indexes of bitmaps up to 8
 * bits, with a palette or as a mask, and turns deeper ones into RGB. A bitmap that is not whole
 * ends in an exception, an unsupported kind in false with a reason.
 */
#include "PdfImage.h"

#include "DibHeader.h"
#include "Ex.h"
#include "FlateEncoder.h"
#include "JpegCodec.h"
#include "PdfMem.h"

#include <cstring>
#include <vector>

namespace qm::pdf {

namespace {

const char* const kSource = "PdfImage.cpp";

// Bitmap numbers are little-endian; putting them together from bytes works on any byte order and
// alignment.
unsigned u16(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
unsigned long u32(const unsigned char* p) {
    return (unsigned long)p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}
// The step through 32 bits keeps the sign where long has 64: 0xFFFFFFFF reads as -1.
long i32(const unsigned char* p) { return long(int32_t(uint32_t(u32(p)))); }

// Sides beyond this are no picture anyone meant.
const long kMaxSide = 65535;

// The rows in the order they are shown, top first.
const unsigned char* shownRow(const DibLayout& d, int y) {
    // In a bottom-up bitmap of height 10, shown row 0 is stored row 9.
    size_t stored = d.topDown ? size_t(y) : size_t(d.height - 1 - y);
    return d.rows + stored * d.stride;
}

}  // namespace

void DibLayout::read(const void* dib, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(dib);
    // The least size comes first, as the header length and the two sides in the message below are
    // read straight from these bytes.
    if (!p || size < 40) throw Ex(kSource, 40, "the bitmap is shorter than its header");
    unsigned long header = u32(p);
    if (header < 40 || header > size || header > 4096) throw Ex(kSource, 42, "the bitmap's header size is impossible");
    qm::DibHeader h;
    qm::DibProblem problem = qm::readDibHeader(p, size, &h, kMaxSide);
    if (problem == qm::DibProblem::kSize)
        throw Ex(kSource, 46, "the bitmap's size is impossible: " + std::to_string(i32(p + 4)) + " x " + std::to_string(i32(p + 8)));
    if (h.planes != 1) throw Ex(kSource, 48, "the bitmap has " + std::to_string(h.planes) + " planes");
    width = int(h.width);
    topDown = h.topDown;
    height = int(h.height);
    // Depth and compression must be set before known() is asked, because it looks at both.
    bits = h.bitCount;
    compression = h.compression;
    // A depth or compression the writer does not know needs no more checks.
    if (!known()) return;
    if (problem == qm::DibProblem::kPalette) {
        if (bits <= 8)
            throw Ex(kSource, 60, "the bitmap's palette of " + std::to_string(h.colorsUsed) + " colours is more than " +
                                      std::to_string(bits) + " bits can index");
        throw Ex(kSource, 66, "the bitmap's palette is impossible");
    }
    colours = int(h.tableEntries);
    size_t offset = h.colorTable;
    // A table entry takes four bytes, so 256 colours need 1024 bytes; the rows begin right after
    // them.
    if (offset + size_t(colours) * 4 > size) throw Ex(kSource, 70, "the bitmap ends inside its palette");
    table = p + offset;
    offset += size_t(colours) * 4;
    stride = h.stride;
    // Dividing avoids a product of stride and height that could overflow. With 100 bytes left and
    // a stride of 12, 8 rows fit and a height of 9 is refused. A zero stride must not reach the
    // division.
    if (stride && (size - offset) / stride < size_t(height)) throw Ex(kSource, 74, "the bitmap's rows run past its end");
    rows = p + offset;
}

bool DibLayout::known() const {
    return compression == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

PdfImage::~PdfImage() = default;

bool PdfImage::writeDib(PdfMem* document, StreamDict* image, const void* dib, size_t size) {
    DibLayout d;
    d.read(dib, size);
    // This test and the next together are the opposite of known(), so past them the table, rows
    // and stride have been filled in. The depth is tested first and names the reason when both are
    // unsupported.
    if (d.bits != 1 && d.bits != 4 && d.bits != 8 && d.bits != 16 && d.bits != 24 && d.bits != 32) {
        reason = "bitmaps of " + std::to_string(d.bits) + " bits per pixel are not supported";
        return false;
    }
    if (d.compression != 0) {
        reason = "compressed bitmaps (compression " + std::to_string(d.compression) + ") are not supported";
        return false;
    }
    width = d.width;
    height = d.height;
    image->data.clear();
    if (d.bits <= 8) {
        // The lookup: the table's blue-green-red entries as red-green-blue
        // triples, black up to 2^bits.
        int entries = 1 << d.bits;
        // Starts out black, so indexes past the table's end have a colour: a 4-bit bitmap with 10
        // colours leaves entries 10 to 15 black.
        std::vector<unsigned char> rgb(size_t(entries) * 3, 0);
        for (int i = 0; i < d.colours && i < entries; ++i) {
            rgb[size_t(i) * 3] = d.table[i * 4 + 2];
            rgb[size_t(i) * 3 + 1] = d.table[i * 4 + 1];
            rgb[size_t(i) * 3 + 2] = d.table[i * 4];
        }
        bitsPerComponent = d.bits;
        if (d.bits == 1) {
            // Only black and white are a mask; other pairs keep their colours.
            bool blackFirst = std::memcmp(rgb.data(), "\0\0\0\xff\xff\xff", 6) == 0;
            bool whiteFirst = std::memcmp(rgb.data(), "\xff\xff\xff\0\0\0", 6) == 0;
            imageMask = blackFirst || whiteFirst;
            // With white first, index 1 is black, so the set bits are the black ones.
            decodeInverted = whiteFirst;
        }
        if (!imageMask) {
            lookupEntries = entries;
            // The number is taken from the present count but nothing is reserved; storing the
            // lookup is left to the caller.
            lookup.reset(new StreamDict(document->objects.count + 1));
            FlateEncoder encoder(&lookup->data, 1000);
            if (!encoder.writeBytes(rgb.data(), int(rgb.size())) || !encoder.finish())
                throw Ex(kSource, 1090, "out of memory");
            // The length is known only after finish() has written the last compressed bytes.
            lookup->value->addInt("/Length", lookup->data.size);
            lookup->value->addName("/Filter", "/FlateDecode");
        }
        // Only the bytes that hold pixels are written, without the padding of the stored row: 10
        // pixels of 1 bit take 2 bytes, while the stride is 4.
        size_t rowBytes = (size_t(d.width) * size_t(d.bits) + 7) / 8;
        FlateEncoder encoder(&image->data, 10000);
        for (int y = 0; y < d.height; ++y)
            if (!encoder.writeBytes(shownRow(d, y), int(rowBytes))) throw Ex(kSource, 1090, "out of memory");
        if (!encoder.finish()) throw Ex(kSource, 1090, "out of memory");
        return true;
    }
    // Deeper pixels become red-green-blue samples.
    std::vector<unsigned char> row(size_t(d.width) * 3);
    // Fills the one shared row buffer, so each row must be written out before the next is
    // converted.
    auto convert = [&](int y) {
        const unsigned char* in = shownRow(d, y);
        unsigned char* out = row.data();
        for (int x = 0; x < d.width; ++x, out += 3) {
            if (d.bits == 16) {
                unsigned v = u16(in + x * 2);
                // Five bits per colour with red highest, the top bit unused: 0x7C00 gives 31, 0, 0
                // and so pure red.
                unsigned c[3] = {(v >> 10) & 31, (v >> 5) & 31, v & 31};
                // Widens five bits to eight with both ends exact: 0 stays 0, 1 gives 16, 15 gives
                // 128, 30 gives 248 and 31 gives 255.
                for (int k = 0; k < 3; ++k) out[k] = (unsigned char)(c[k] == 0 ? 0 : c[k] == 31 ? 255 : 8 * c[k] + 8);
            } else {
                // Pixels take 3 or 4 bytes, stored blue first; the fourth byte of a 32-bit pixel
                // is not used.
                const unsigned char* px = in + size_t(x) * size_t(d.bits / 8);
                out[0] = px[2];
                out[1] = px[1];
                out[2] = px[0];
            }
        }
    };
    bitsPerComponent = 8;
    // Both sides must be above 10: a picture of 10 x 500 is deflated without loss.
    if (d.width > 10 && d.height > 10) {
        jpeg = true;
        JpegCompressor* c = jpegCompressBegin(&image->data, d.width, d.height, 90);
        if (!c) throw Ex(kSource, 150, "the image cannot be JPEG-compressed");
        for (int y = 0; y < d.height; ++y) {
            convert(y);
            if (!jpegWriteScanline(c, row.data())) {
                // The compressor is held by a plain pointer, so it must be given up before the
                // exception leaves.
                jpegCompressAbort(c);
                throw Ex(kSource, 154, "the image cannot be JPEG-compressed");
            }
        }
        if (!jpegCompressFinish(c)) throw Ex(kSource, 157, "the image cannot be JPEG-compressed");
        return true;
    }
    FlateEncoder encoder(&image->data, 10000);
    for (int y = 0; y < d.height; ++y) {
        convert(y);
        if (!encoder.writeBytes(row.data(), int(row.size()))) throw Ex(kSource, 1090, "out of memory");
    }
    // Until finish() succeeds the compressed data is not complete, so its failure counts like a
    // failed row.
    if (!encoder.finish()) throw Ex(kSource, 1090, "out of memory");
    return true;
}

}  // namespace qm::pdf
