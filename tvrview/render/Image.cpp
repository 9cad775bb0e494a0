/*
 * Turns the decoded bytes of a PDF image into rows of 24-bit RGB pixels. loadXObject() holds the
 * stream in the document's cache and passes its bytes to load(), which reads size and depth and
 * then picks a way: fromMask() for stencil masks, convert() for plain 8-bit forms and images
 * without a colour space, convertAny() for what those short roads turn down. The converters share
 * pixels, pixelWidth, pixelHeight and bitsPerComponent, so load() must set the sizes before it
 * calls them. Each pixel writer checks the byte count before it allocates.
 */
#include "Image.h"

#include "ColourSpace.h"
#include "DebugOutput.h"
#include "Ex.h"
#include "GfxState.h"
#include "HeldStream.h"
#include "MemBuffer.h"
#include "ObjectReads.h"
#include "PdfObjects.h"
#include "PdfResCache.h"
#include "Tok.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qm::render {

using namespace qm::pdf;

namespace {

// The full key wins when both are present. A missing dictionary gives null, so callers need to
// test only the result.
const Tok* either(const Tok* dict, const char* key, const char* abbreviation) {
    const Tok* t = dict ? dict->get(key) : nullptr;
    return t ? t : dict ? dict->get(abbreviation) : nullptr;
}

// A reference is followed once; anything else is the value itself.
const Tok* follow(PdfMem* document, const Tok* t) { return followRef(document, t); }

bool isName(const Tok* t, const char* name) { return t && t->equals(T_NAME, name); }

// A view of bytes that load() must copy, not take over.
struct BorrowedBytes : MemBuffer {
    // With ownsData false, toRgb() takes its copying branch and the cache keeps its bytes. The
    // view holds only a pointer, so `from` has to outlive it.
    BorrowedBytes(const MemBuffer& from) {
        data = from.data;
        size = from.size;
        capacity = from.size;
        ownsData = false;
    }
};

}  // namespace

Image::~Image() { freePixels(); }

// Clearing the pointer lets this run twice in a row, as after a failed load and then in the
// destructor, and makes hasPixels() false.
void Image::freePixels() {
    std::free(pixels);
    pixels = nullptr;
}

// Overwrites pixels without freeing an old block, so pixels must be null here. load() has already
// capped the product at maxPixelBytes.
bool Image::allocate() {
    long long n = static_cast<long long>(pixelWidth) * pixelHeight * 3;
    pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    return pixels != nullptr;
}

bool Image::load(PdfMem* document, const Tok* dict, MemBuffer& decoded) {
    freePixels();
    const Tok* w = either(dict, "/Width", "/W");
    const Tok* h = either(dict, "/Height", "/H");
    // A missing or non-numeric size becomes 0 and fails the range check below.
    width = w && w->type == T_NUMBER ? w->getReal() : 0;
    height = h && h->type == T_NUMBER ? h->getReal() : 0;
    const Tok* bpc = either(dict, "/BitsPerComponent", "/BPC");
    if (bpc && bpc->type == T_NUMBER) bitsPerComponent = bpc->intValue;
    // Rounded as the pixel access rounds; the product in 64 bits with a cap,
    // so that no size wraps or asks for more than any page needs.
    if (!(width > 0 && width < 1e9 && height > 0 && height < 1e9)) return false;
    // A small positive size can still round to 0, hence the second check. The cap then turns down
    // 100000 x 100000, which would need 30,000,000,000 bytes against the 268,435,456 allowed, and
    // it keeps rowStep within an int.
    pixelWidth = roundToInt(width);
    pixelHeight = roundToInt(height);
    if (pixelWidth <= 0 || pixelHeight <= 0) return false;
    if (static_cast<long long>(pixelWidth) * pixelHeight * 3 > maxPixelBytes) return false;
    rowStep = -3 * pixelWidth;
    const Tok* colourSpace = follow(document, either(dict, "/ColorSpace", "/CS"));
    const Tok* decode = follow(document, either(dict, "/Decode", "/D"));
    if (decode && decode->type != T_ARRAY) decode = nullptr;
    const Tok* mask = follow(document, either(dict, "/ImageMask", "/IM"));
    bool ok;
    // A mask is settled first, so its colour space plays no part and its depth is taken as 1 bit.
    if (mask && mask->type == T_BOOL && mask->intValue) {
        ok = fromMask(decode, decoded);
    } else {
        // The plain 8-bit RGB, grey and RGB palette images the short roads
        // take; every other form through its colour space.
        ok = !decode && (bitsPerComponent == 8 || !colourSpace) && convert(document, colourSpace, decoded, 0);
        if (!ok) {
            // convertAny() allocates anew, so nothing of the first attempt may be left in pixels.
            freePixels();
            ok = convertAny(document, colourSpace, decode, decoded);
        }
    }
    if (!ok) freePixels();
    return ok;
}

namespace {

// Sample i of a row of `bits`-bit samples.
unsigned sampleAt(const unsigned char* row, long long i, int bits) {
    switch (bits) {
    case 8: return row[i];
    case 16: return unsigned(row[2 * i]) << 8 | row[2 * i + 1];
    default: {
        // Samples of 1, 2 or 4 bits lie highest bits first and never cross a byte. In 0x1b with 2
        // bits, sample 1 starts at bit 2, is shifted down by 8 - 2 - 2 = 4 and masked with 3,
        // which gives 1.
        long long bit = i * bits;
        return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
    }
    }
}

// Values outside 0 to 1 are clamped and the rest rounded: 0.5 gives 127.5 + 0.5, cut to 128.
unsigned char byteOf(double v) { return static_cast<unsigned char>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255 + 0.5); }

}  // namespace

bool Image::fromMask(const Tok* decode, MemBuffer& decoded) {
    bitsPerComponent = 1;
    isMask = true;
    // By default a 0 sample paints; /Decode [1 0] turns that round.
    bool onePaints = decode && decode->count() >= 1 && decode->at(0) && decode->at(0)->type == T_NUMBER &&
                     decode->at(0)->getReal() > 0.5;
    // Rows start on a byte: 10 columns take 17 / 8 = 2 bytes, and the last 6 bits are padding.
    long long rowBytes = (pixelWidth + 7) / 8;
    if (decoded.size < rowBytes * pixelHeight || !allocate()) return false;
    unsigned char* out = pixels;
    for (int y = 0; y < pixelHeight; ++y) {
        const unsigned char* row = decoded.data + rowBytes * y;
        for (int x = 0; x < pixelWidth; ++x) {
            bool one = (row[x >> 3] >> (7 - (x & 7))) & 1;
            // The byte 0x50 begins with the bits 0101, so by default four columns become 255, 0,
            // 255, 0.
            unsigned char v = one == onePaints ? 255 : 0;
            out[0] = out[1] = out[2] = v;
            out += 3;
        }
    }
    return true;
}

bool Image::convertAny(PdfMem* document, const Tok* cs, const Tok* decode, MemBuffer& decoded) {
    std::shared_ptr<ColourSpace> space;
    // An Ex raised while the colour space is read is only logged; space stays null and the check
    // below returns false.
    try {
        space = cs ? ColourSpace::read(document, cs, nullptr) : nullptr;
    } catch (const Ex& e) {
        debugOut(e.message());
    }
    int bits = bitsPerComponent;
    if (!space || space->kind == ColourSpace::PATTERN || space->components < 1 || space->components > 32) return false;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
    int n = space->components;
    long long rowBytes = (static_cast<long long>(pixelWidth) * n * bits + 7) / 8;
    if (decoded.size < rowBytes * pixelHeight || !allocate()) return false;
    double maxSample = double((1u << bits) - 1);
    // Each component's value for sample 0 and for the largest sample.
    std::vector<double> lo(static_cast<size_t>(n), 0.0), hi(static_cast<size_t>(n), 1.0);
    for (int c = 0; c < n; ++c) {
        lo[size_t(c)] = 0;
        // An index must reach toRgb() as itself, so its range ends at maxSample: with 4 bits,
        // sample 1 becomes 1 * 15 / 15 = 1. A pair of numbers in /Decode replaces the default
        // range of its own component only.
        hi[size_t(c)] = space->kind == ColourSpace::INDEXED ? maxSample : 1;
        if (space->kind == ColourSpace::LAB && c > 0) lo[size_t(c)] = -100, hi[size_t(c)] = 100;
        if (space->kind == ColourSpace::LAB && c == 0) hi[size_t(c)] = 100;
        const Tok* d0 = decode ? decode->at(2 * c) : nullptr;
        const Tok* d1 = decode ? decode->at(2 * c + 1) : nullptr;
        if (d0 && d1 && d0->type == T_NUMBER && d1->type == T_NUMBER) lo[size_t(c)] = d0->getReal(), hi[size_t(c)] = d1->getReal();
    }
    // One component of at most 8 bits: a table of every sample's colour.
    std::vector<unsigned char> table;
    if (n == 1 && bits <= 8) {
        // Three bytes for each sample value, 768 at 8 bits, so toRgb() runs once per value and not
        // once per pixel.
        table.resize(size_t(3) << bits);
        for (unsigned v = 0; v < (1u << bits); ++v) {
            // lo may lie above hi: under /Decode [1 0] the 2-bit sample 1 becomes 1 - 1/3, which
            // is stored as 170.
            double value = lo[0] + v * (hi[0] - lo[0]) / maxSample, rgb[3];
            space->toRgb(&value, 1, rgb);
            for (int k = 0; k < 3; ++k) table[3 * v + size_t(k)] = byteOf(rgb[k]);
        }
    }
    std::vector<double> values(static_cast<size_t>(n), 0.0);
    unsigned char* out = pixels;
    for (int y = 0; y < pixelHeight; ++y) {
        const unsigned char* row = decoded.data + rowBytes * y;
        for (int x = 0; x < pixelWidth; ++x) {
            if (!table.empty()) {
                std::memcpy(out, &table[3 * size_t(sampleAt(row, x, bits))], 3);
            } else {
                for (int c = 0; c < n; ++c) {
                    // Components are interleaved, so component c of column x is sample x * n + c
                    // of the row.
                    unsigned v = sampleAt(row, static_cast<long long>(x) * n + c, bits);
                    values[size_t(c)] = lo[size_t(c)] + v * (hi[size_t(c)] - lo[size_t(c)]) / maxSample;
                }
                double rgb[3];
                space->toRgb(values.data(), n, rgb);
                for (int k = 0; k < 3; ++k) out[k] = byteOf(rgb[k]);
            }
            out += 3;
        }
    }
    return true;
}

bool Image::convert(PdfMem* document, const Tok* cs, MemBuffer& decoded, int depth) {
    const unsigned char* data = decoded.data;
    long long length = decoded.size;
    // Without a colour space the depth decides: 1 bit is grey, and any other depth is read as
    // 8-bit RGB.
    if (!cs || cs->type == T_NULL) {
        if (bitsPerComponent == 1) return toGray(data, length);
        bitsPerComponent = 8;
        return toRgb(decoded);
    }
    if (cs->type == T_ARRAY) {
        int n = cs->count();
        if (n >= 4) return fromIndexed(document, cs, data, length);
        if (n < 2 || !isName(cs->at(0), "/ICCBased")) return false;
        // The alternate is asked before /N, so a profile with /N 3 and /Alternate /DeviceGray is
        // read as grey.
        const Tok* profile = follow(document, cs->at(1));
        if (!profile || profile->type != T_DICT) return false;
        // An /Alternate naming another ICCBased space could go round forever.
        if (const Tok* alternate = follow(document, profile->get("/Alternate")))
            return depth < 8 && convert(document, alternate, decoded, depth + 1);
        const Tok* components = profile->get("/N");
        int count = components && components->type == T_NUMBER ? components->intValue : 0;
        if (count == 3) return toRgb(decoded);
        if (count == 1) return toGray(data, length);
        return false;
    }
    if (isName(cs, "/DeviceRGB") || isName(cs, "/RGB")) return toRgb(decoded);
    if (isName(cs, "/DeviceGray") || isName(cs, "/G")) return toGray(data, length);
    return false;
}

bool Image::toRgb(MemBuffer& decoded) {
    long long needed = static_cast<long long>(pixelWidth) * pixelHeight * 3;
    if (bitsPerComponent != 8 || decoded.size < needed) return false;
    // The bytes already have the layout of pixels, so ownership moves without a copy. freePixels()
    // later passes them to std::free, so an owned buffer must come from malloc.
    if (decoded.ownsData && decoded.data) {
        pixels = decoded.release();
        return true;
    }
    if (!allocate()) return false;
    std::memcpy(pixels, decoded.data, static_cast<size_t>(needed));
    return true;
}

bool Image::toGray(const unsigned char* data, long long length) {
    if (bitsPerComponent == 1) {
        long long rowBytes = (pixelWidth + 7) / 8;
        if (length < rowBytes * pixelHeight || !allocate()) return false;
        unsigned char* out = pixels;
        for (int y = 0; y < pixelHeight; ++y) {
            const unsigned char* row = data + rowBytes * y;
            for (int x = 0; x < pixelWidth; ++x) {
                // A set bit is white: 0xa0 with three columns gives 255, 0, 255.
                unsigned char v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
                *out++ = v;
                *out++ = v;
                *out++ = v;
            }
        }
        return true;
    }
    if (bitsPerComponent != 8) return false;
    if (length < static_cast<long long>(pixelWidth) * pixelHeight || !allocate()) return false;
    unsigned char* out = pixels;
    long long n = static_cast<long long>(pixelWidth) * pixelHeight;
    for (long long i = 0; i < n; ++i) {
        out[0] = out[1] = out[2] = data[i];
        out += 3;
    }
    return true;
}

bool Image::fromIndexed(PdfMem* document, const Tok* cs, const unsigned char* data, long long length) {
    const Tok* lookup = cs->at(3);
    // Only an RGB palette in a stream of its own is taken here. A palette in a string or over grey
    // returns false and is left to convertAny().
    if (!isName(cs->at(0), "/Indexed") || !isName(cs->at(1), "/DeviceRGB") || !lookup || lookup->type != T_REF)
        return false;
    const Tok* high = cs->at(2);
    hival = high && high->type == T_NUMBER ? high->intValue : 0;
    // Packed indices are not unpacked: such an image fails on its own.
    if (bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4) {
        debugOut("Image: indexed image with packed indices not drawn\n");
        return false;
    }
    // Thrown outside the try below, so it is not turned into false: it leaves load() before
    // anything is allocated and without a second attempt.
    if (length < static_cast<long long>(pixelWidth) * pixelHeight) throw Ex("Image.cpp", 275, "invalid buflen");
    StreamDict* table = streamAt(document, lookup->intValue);
    if (!table) return false;
    try {
        // The palette is released on every way out of this block, exceptions included.
        HeldStream held(document, table->number);
        const unsigned char* colours = held.buffer->data;
        long long entries = held.buffer->size / 3;
        // The smaller of the stream's size and hival + 1 counts: 9 bytes hold 3 entries, which
        // hival 200 leaves at 3 and hival 1 cuts to 2. A negative hival leaves none, so the image
        // turns black.
        if (hival + 1LL < entries) entries = hival < 0 ? 0 : hival + 1LL;
        if (!allocate()) return false;
        unsigned char* out = pixels;
        long long n = static_cast<long long>(pixelWidth) * pixelHeight;
        for (long long i = 0; i < n; ++i) {
            unsigned index = data[i];
            if (index < entries) {
                std::memcpy(out, colours + 3 * index, 3);
            } else {
                out[0] = out[1] = out[2] = 0;  // outside the table: black
            }
            out += 3;
        }
        return true;
    } catch (const Ex& e) {
        debugOut(e.message());
        return false;
    }
}

bool Image::loadXObject(PdfMem* document, StreamDict* stream) {
    freePixels();
    if (!document || !stream) return false;
    std::unique_ptr<HeldStream> held;
    // Only the fetch is guarded. An Ex thrown by load() goes on to the caller, and held still
    // releases the stream.
    try {
        held.reset(new HeldStream(document, stream->number));
    } catch (const Ex& e) {
        debugOut(e.message());
        return false;
    }
    // Taking over the buffer would pull the bytes from under other holders, so only a sole holder
    // passes the cached buffer itself. Both branches need held to live until load() returns.
    if (held->exclusive()) return load(document, stream->value, *held->buffer);
    BorrowedBytes bytes(*held->buffer);
    return load(document, stream->value, bytes);
}

}  // namespace qm::render
