#include "PdfImage.h"

#include "DebugOutput.h"
#include "PdfText.h"

#include "JpegCodec.h"
#include "WriteBytes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using namespace qm::pdf;

namespace qm::vectrel {

namespace {

const long long kFlushEvery = 16000;
const size_t kFilePiece = 16384;

void countError(PdfWriter* w, const char* text) {
    ++w->errors;
    debugOut(text);
}

uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The JPEG compressor of an image in progress: the PDF library's, its
// 4096-byte pieces handed to the image's data.
struct PdfJpeg : public WriteBytes {
    PdfWriter* writer = nullptr;
    JpegCompressor* compressor = nullptr;
    long written = 0;
    int last = 0;
    bool failed = false;
    bool writeBytes(const void* data, int length) override;
    int lastByteWritten() const override { return last; }
    long bytesWritten() const override { return written; }
};

namespace {

void imageBytes(PdfWriter* w, const unsigned char* bytes, size_t n) {
    if (w->image.inlineImage) {
        pdfWrite(w, bytes, n);
        long long before = w->imageDataWritten;
        w->imageDataWritten += static_cast<long long>(n);
        if (w->imageDataWritten / kFlushEvery != before / kFlushEvery) w->flushRequest = 2;
    } else {
        std::vector<unsigned char>& d = w->image.data;
        if (d.capacity() < d.size() + n) d.reserve(d.size() + 2 * n);
        d.insert(d.end(), bytes, bytes + n);
    }
}

}  // namespace

bool PdfJpeg::writeBytes(const void* data, int length) {
    if (length <= 0) return true;
    imageBytes(writer, static_cast<const unsigned char*>(data), static_cast<size_t>(length));
    written += length;
    last = static_cast<const unsigned char*>(data)[length - 1];
    return true;
}

namespace {

PdfJpeg* jpegBegin(PdfWriter* w, long width, long height, int quality) {
    PdfJpeg* j = new (std::nothrow) PdfJpeg();
    if (!j) return nullptr;
    j->writer = w;
    j->compressor = jpegCompressBegin(j, static_cast<int>(width), static_cast<int>(height), quality);
    if (!j->compressor) {
        delete j;
        return nullptr;
    }
    return j;
}

void jpegRow(PdfJpeg* j, const unsigned char* row) {
    if (!j->failed && !jpegWriteScanline(j->compressor, row)) j->failed = true;
}

// False when the compression failed somewhere on the way.
bool jpegEnd(PdfJpeg* j) {
    bool ok = !j->failed;
    if (ok)
        ok = jpegCompressFinish(j->compressor);
    else
        jpegCompressAbort(j->compressor);
    delete j;
    return ok;
}

void beginImage(PdfWriter* w) {
    if (!w->pageOpen) pdfPageBegin(w, w->pageWidth, w->pageHeight);
    if (w->inText) pdfEndText(w);
    if (w->imageInProgress) pdfImageEnd(w);
}

bool wantsJpeg(const PdfWriter* w, long width, long height, bool rgb) {
    return rgb && w->jpegQuality > 0 && width > 10 && height > 10;
}

}  // namespace

bool readDib(const DibView& dib, DibHeader* h) {
    if (!dib.info || dib.infoSize < 16) return false;
    // A palette longer than the depth indexes is capped where it is read.
    qm::DibProblem problem = qm::readDibHeader(dib.info, dib.infoSize, h, 0x100000);
    if (problem == qm::DibProblem::kBitCount)
        debugOut(("Bmp - Invalid bitmap bit count " + std::to_string(h->bitCount) + "\n").c_str());
    if (problem != qm::DibProblem::kNone && problem != qm::DibProblem::kPalette) return false;
    return dib.bits && h->stride * static_cast<size_t>(h->height) <= dib.bitsSize;
}

namespace {

// A bit-field channel of a pixel as 0..255. A 5-bit value v is 0, 8v + 8 or 255.
unsigned char channel(uint32_t pixel, uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t max = mask >> shift;
    uint32_t v = (pixel & mask) >> shift;
    if (max == 31) return static_cast<unsigned char>(v == 0 ? 0 : v == 31 ? 255 : 8 * v + 8);
    return static_cast<unsigned char>(v * 255 / max);
}

// The palette of an indexed DIB as RGB triples, 2^bits of them.
std::vector<unsigned char> dibPalette(const DibView& dib, const DibHeader& h, const DibOptions& o) {
    size_t entries = 1u << h.bitCount;
    size_t given = h.bitCount == 1 ? 2 : (h.colorsUsed == 0 || h.colorsUsed > entries) ? entries : h.colorsUsed;
    std::vector<unsigned char> rgb(3 * entries, 0);
    size_t each = o.palette ? 2 : h.headerSize == 12 ? 3 : 4;
    for (size_t i = 0; i < given; ++i) {
        size_t at = h.colorTable + i * each;
        if (at + each > dib.infoSize) break;
        const unsigned char* e = dib.info + at;
        if (o.palette) {
            uint16_t index = le16(e);
            uint32_t c = index < o.paletteSize ? o.palette[index] : 0;
            rgb[3 * i] = static_cast<unsigned char>(c);
            rgb[3 * i + 1] = static_cast<unsigned char>(c >> 8);
            rgb[3 * i + 2] = static_cast<unsigned char>(c >> 16);
        } else {
            rgb[3 * i] = e[2];
            rgb[3 * i + 1] = e[1];
            rgb[3 * i + 2] = e[0];
        }
    }
    return rgb;
}

// One row of the part: indexes repacked from the part's first pixel, or RGB.
void dibRow(const unsigned char* src, const DibHeader& h, long x, long width, std::vector<unsigned char>* out) {
    out->clear();
    int bits = h.bitCount;
    if (bits <= 8) {
        if ((x * bits) % 8 == 0) {
            size_t n = (static_cast<size_t>(width) * bits + 7) / 8;
            out->assign(src + x * bits / 8, src + x * bits / 8 + n);
            // Bits past the part's last pixel are not the image's.
            int spare = static_cast<int>(n * 8 - static_cast<size_t>(width) * bits);
            if (spare && !out->empty()) out->back() &= static_cast<unsigned char>(0xFF << spare);
            return;
        }
        out->assign((static_cast<size_t>(width) * bits + 7) / 8, 0);
        for (long i = 0; i < width; ++i) {
            long bit = (x + i) * bits;
            unsigned v = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            long to = i * bits;
            (*out)[to / 8] |= static_cast<unsigned char>(v << (8 - bits - to % 8));
        }
        return;
    }
    out->resize(static_cast<size_t>(width) * 3);
    unsigned char* o = out->data();
    for (long i = 0; i < width; ++i, o += 3) {
        const unsigned char* p = src + (x + i) * (bits / 8);
        if (bits == 24 || (bits == 32 && h.compression == 0)) {
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        } else {
            uint32_t pixel = bits == 16 ? le16(p) : le32(p);
            o[0] = channel(pixel, h.masks[0]);
            o[1] = channel(pixel, h.masks[1]);
            o[2] = channel(pixel, h.masks[2]);
        }
    }
}

}  // namespace

bool pdfImageDib(PdfWriter* w, const DibView& dib, const DibOptions& o) {
    DibHeader h;
    if (!readDib(dib, &h)) return false;
    DibRect part{0, 0, h.width, h.height};
    if (o.part) {
        // Only what lies inside the bitmap.
        long x0 = o.part->x < 0 ? 0 : o.part->x, y0 = o.part->y < 0 ? 0 : o.part->y;
        long long x1 = static_cast<long long>(o.part->x) + o.part->width;
        long long y1 = static_cast<long long>(o.part->y) + o.part->height;
        if (x1 > h.width) x1 = h.width;
        if (y1 > h.height) y1 = h.height;
        if (x1 <= x0 || y1 <= y0) return false;
        part = DibRect{x0, y0, static_cast<long>(x1 - x0), static_cast<long>(y1 - y0)};
    }
    bool mask = h.bitCount == 1 && o.oneBitMask;
    bool indexed = h.bitCount <= 8 && !mask;
    long bpc = h.bitCount <= 8 ? h.bitCount : 8;
    if (indexed) {
        std::vector<unsigned char> rgb = dibPalette(dib, h, o);
        pdfPaletteBegin(w, h.bitCount);
        pdfPaletteWrite(w, rgb.data(), rgb.size());
        pdfImageObject(w, part.width, part.height, bpc, false, true);
    } else if (o.asObject) {
        pdfImageObject(w, part.width, part.height, bpc, mask, false);
    } else {
        pdfImageInline(w, part.width, part.height, bpc, mask);
    }
    bool jpeg = w->jpeg != nullptr;
    std::vector<unsigned char> row;
    for (long j = 0; j < part.height; ++j) {
        long y = part.y + j;  // from the top
        long memoryRow = h.topDown ? y : h.height - 1 - y;
        dibRow(dib.bits + static_cast<size_t>(memoryRow) * h.stride, h, part.x, part.width, &row);
        pdfImageWriteData(w, row.data(), row.size(), !jpeg);
    }
    pdfImageEnd(w);
    return true;
}

void pdfPaletteBegin(PdfWriter* w, int bits) {
    PdfPalette p;
    p.objectNumber = pdfReserveObject(w);
    p.rgb.reserve(3u << bits);
    w->palettes.push_back(p);
}

void pdfPaletteWrite(PdfWriter* w, const unsigned char* rgb, size_t n) {
    if (w->palettes.empty()) {
        countError(w, "pdfPaletteWrite() - no palette\n");
        return;
    }
    std::vector<unsigned char>& to = w->palettes.back().rgb;
    to.insert(to.end(), rgb, rgb + n);
}

namespace {

void startImage(PdfWriter* w, long width, long height, long bits, bool mask) {
    beginImage(w);
    w->image = PdfImage();
    w->image.width = width;
    w->image.height = height;
    w->image.bits = bits;
    w->image.mask = mask;
}

}  // namespace

void pdfImageInline(PdfWriter* w, long width, long height, long bits, bool mask) {
    startImage(w, width, height, bits, mask);
    w->image.inlineImage = true;
    w->imageDataWritten = 0;
    pdfPrintf(w, "BI\n/W %ld /H %ld /BPC %ld ", width, height, bits);
    if (wantsJpeg(w, width, height, !mask)) {
        w->jpeg = jpegBegin(w, width, height, w->jpegQuality);
        if (w->jpeg) {
            w->image.dct = true;
            pdfPrint(w, "/F /DCT ");
        }
    }
    if (mask) {
        pdfPrint(w, "/D [0 1] /IM true ");
    } else {
        w->image.colorSpace = "/RGB";
        pdfPrint(w, "/CS /RGB ");
    }
    pdfPrint(w, "\nID\n");
    // JPEG data gains nothing from Flate and costs it most of its time.
    if (w->jpeg) pdfCompressLevel(w, 0);
    w->imageInProgress = true;
}

void pdfImageObject(PdfWriter* w, long width, long height, long bits, bool mask, bool hasPalette) {
    startImage(w, width, height, bits, mask);
    if (hasPalette && !w->palettes.empty()) {
        char cs[100];
        std::snprintf(cs, sizeof cs, "[/Indexed /DeviceRGB %ld %ld 0 R]", (1L << bits) - 1,
                      w->palettes.back().objectNumber);
        w->image.colorSpace = cs;
    } else if (!mask) {
        w->image.colorSpace = "/DeviceRGB";
    }
    size_t expected = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bits) / 8 + 8;
    if (!hasPalette && !mask) expected *= 3;
    try {
        w->image.data.reserve(expected < (64u << 20) ? expected : (64u << 20));
    } catch (const std::bad_alloc&) {
        countError(w, "pdfImageObject - out of memory\n");
    }
    if (wantsJpeg(w, width, height, !mask && !hasPalette)) {
        w->jpeg = jpegBegin(w, width, height, w->jpegQuality);
        if (w->jpeg) w->image.dct = true;
    }
    w->image.objectNumber = pdfReserveObject(w);
    long place = static_cast<long>(w->images.size());
    if (w->temp || w->tempGrowing)
        pdfPrint(w, "/im1 Do\n");
    else
        pdfPrintf(w, "/im%ld Do\n", place);
    w->imageInProgress = true;
}

void pdfImageWriteData(PdfWriter* w, const unsigned char* bytes, size_t n, bool raw) {
    if (!w->imageInProgress) {
        countError(w, "pdfImageWriteData() - invalid parms\n");
        return;
    }
    if (w->jpeg && !raw)
        jpegRow(w->jpeg, bytes);
    else
        imageBytes(w, bytes, n);
}

void pdfImageEnd(PdfWriter* w) {
    if (!w->imageInProgress) {
        countError(w, "pdfImageEnd() - invalid parms\n");
        return;
    }
    if (w->jpeg) {
        if (!jpegEnd(w->jpeg)) countError(w, "pdfImageEnd() - jpeg compression failed\n");
        w->jpeg = nullptr;
    }
    w->imageInProgress = false;
    if (w->image.inlineImage) {
        if (w->image.dct) pdfCompressLevel(w, -1);
        pdfPrint(w, "\nEI\nQ\n");
    } else {
        pdfPrint(w, "\nQ\n");
        w->images.push_back(std::move(w->image));
    }
    w->image = PdfImage();
}

void pdfImageAbandon(PdfWriter* w) {
    if (w->jpeg) {
        jpegCompressAbort(w->jpeg->compressor);
        delete w->jpeg;
        w->jpeg = nullptr;
    }
    w->imageInProgress = false;
}

void pdfWritePageImages(PdfWriter* w) {
    for (const PdfPalette& p : w->palettes) {
        pdfStartObject(w, p.objectNumber);
        pdfBeginStream(w, 0);
        pdfWrite(w, p.rgb.data(), p.rgb.size());
        pdfEndStream(w);
    }
    w->palettes.clear();
    for (size_t i = 0; i < w->images.size(); ++i) {
        const PdfImage& image = w->images[i];
        long length = pdfReserveObject(w);
        pdfStartObject(w, image.objectNumber);
        pdfPrintf(w, "<</Type /XObject /Subtype /Image /BitsPerComponent %ld ", image.bits);
        if (image.mask)
            pdfPrint(w, "/ImageMask true\n");
        else
            pdfPrintf(w, "/ColorSpace %s", image.colorSpace.c_str());
        pdfPrintf(w, " /Height %ld /Width %ld /Name /im%ld\n", image.height, image.width, static_cast<long>(i));
        pdfPrint(w, "/Filter [/FlateDecode ");
        if (image.dct) pdfPrint(w, "/DCTDecode");
        pdfPrintf(w, "]\n/Length %ld 0 R\n>>\nstream\n", length);
        w->streamLengthObject = length;
        w->streamStart = pdfOffset(w);
        pdfCompressInit(w);
        if (image.dct) pdfCompressLevel(w, 0);
        for (size_t at = 0; at < image.data.size(); at += kFilePiece) {
            size_t n = image.data.size() - at < kFilePiece ? image.data.size() - at : kFilePiece;
            pdfWrite(w, image.data.data() + at, n);
        }
        pdfEndStream(w);
        pdfStreamFlush(w);
    }
    w->images.clear();
}

}  // namespace qm::vectrel
