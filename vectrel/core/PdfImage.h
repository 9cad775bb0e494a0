// Images: device-independent bitmaps written as PDF images, inline in the
// content stream or as image objects of the page, in RGB, indexed colour or
// as image masks, colour images above 10 by 10 pixels compressed as JPEG.
#pragma once

#include "PdfWriter.h"

#include "DibHeader.h"

#include <cstddef>
#include <cstdint>

namespace qm::vectrel {

// A DIB as a record holds it: the BITMAPINFO (header, masks, colour table)
// and the bits, each with its size.
struct DibView {
    const unsigned char* info = nullptr;
    size_t infoSize = 0;
    const unsigned char* bits = nullptr;
    size_t bitsSize = 0;
};

// What the engine reads of a BITMAPINFOHEADER (the common reader's).
using DibHeader = qm::DibHeader;

// False for a DIB the engine cannot write: a short or damaged header, a bit
// count other than 1, 4, 8, 16, 24 and 32, a compression other than none and
// bit fields, or bits that do not hold every row.
bool readDib(const DibView& dib, DibHeader* out);

// A part of the bitmap in pixels, from its top-left corner.
struct DibRect {
    long x = 0, y = 0, width = 0, height = 0;
};

// How a DIB is drawn.
struct DibOptions {
    bool asObject = false;  // an image object even without a palette
    bool oneBitMask = false;  // 1 bit: an image mask in the fill colour (pattern brushes)
    // The colour table holds 16-bit indexes into this palette (DIB_PAL_COLORS).
    const uint32_t* palette = nullptr;  // COLORREFs
    size_t paletteSize = 0;
    const DibRect* part = nullptr;  // the whole bitmap when null
};

// Writes the DIB (or its part) as an image painted in the unit square of the
// current transformation, its top row at the top. False, writing nothing,
// for a DIB the engine cannot write or an empty part.
bool pdfImageDib(PdfWriter* w, const DibView& dib, const DibOptions& options);

// Begins an inline image (RGB, or a mask) or an image object; the palette
// of an indexed object image must have been begun.
void pdfImageInline(PdfWriter* w, long width, long height, long bits, bool mask);
void pdfImageObject(PdfWriter* w, long width, long height, long bits, bool mask, bool hasPalette);
// Adds image data: one RGB row of a JPEG image unless `raw`, else bytes as they stand.
void pdfImageWriteData(PdfWriter* w, const unsigned char* bytes, size_t n, bool raw);
void pdfImageEnd(PdfWriter* w);

// A palette of 2^bits RGB triples for the next indexed image object.
void pdfPaletteBegin(PdfWriter* w, int bits);
void pdfPaletteWrite(PdfWriter* w, const unsigned char* rgb, size_t n);

// Writes the page's palette and image objects and empties both lists (the
// page finisher does).
void pdfWritePageImages(PdfWriter* w);
// Drops an image in progress (the writer is going).
void pdfImageAbandon(PdfWriter* w);

}  // namespace qm::vectrel
