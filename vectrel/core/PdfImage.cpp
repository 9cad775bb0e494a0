/*
 * Turns bitmaps into PDF images, either inline in the content stream or as objects held back until
 * the page is finished. pdfImageDib checks the header, clips the part and converts it row by row;
 * the rows then go through begin, write data and end, the calls a caller with its own pixels uses
 * too. The image in progress, its JPEG compressor and the finished images and palettes all live in
 * the writer, so one image is open at a time. Inline data goes straight to the stream, while
 * object data collects in memory for pdfWritePageImages. Large RGB images may instead be
 * compressed as parallel bands and joined into one JPEG.
 */
#include "PdfImage.h"

#include "DebugOutput.h"
#include "PdfText.h"

#include "JpegCodec.h"
#include "WriteBytes.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <cstring>
#include <new>
#include <vector>

using namespace qm::pdf;

namespace qm::vectrel {

namespace {

// Inline image bytes between two requests to flush the content stream.
const long long kFlushEvery = 16000;
// Largest piece handed on in one call when a whole buffer is written out.
const size_t kFilePiece = 16384;

void countError(PdfWriter* w, const char* text) {
    ++w->errors;
    debugOut(text);
}

// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more moved up by
// 24 would reach the sign bit of an int.
uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The JPEG compressor of an image in progress: the PDF library's, its
// 4096-byte pieces handed to the image's data.
struct PdfJpeg : public WriteBytes {
    // Must be set before the compressor is made, because writeBytes passes its data on through it.
    PdfWriter* writer = nullptr;
    JpegCompressor* compressor = nullptr;
    long written = 0;
    int last = 0;
    // Stays set after the first row that fails; later rows are then ignored and jpegEnd aborts
    // instead of finishing.
    bool failed = false;
    bool writeBytes(const void* data, int length) override;
    int lastByteWritten() const override { return last; }
    long bytesWritten() const override { return written; }
};

namespace {

// Inline bytes go out at once, and a flush is requested whenever the running total passes a
// multiple of kFlushEvery: from 15990, 20 more bytes make 16010, the quotient goes from 0 to 1 and
// the request is set. Object bytes are appended to the image's own buffer, because the page's
// content stream is still open and another object cannot start inside it.
void imageBytes(PdfWriter* w, const unsigned char* bytes, size_t n) {
    if (w->image.inlineImage) {
        pdfWrite(w, bytes, n);
        long long before = w->imageDataWritten;
        w->imageDataWritten += static_cast<long long>(n);
        if (w->imageDataWritten / kFlushEvery != before / kFlushEvery) w->flushRequest = 2;
    } else {
        std::vector<unsigned char>& d = w->image.data;
        // Reserves room for a further piece of the same size, so that equal pieces do not
        // reallocate at each call.
        if (d.capacity() < d.size() + n) d.reserve(d.size() + 2 * n);
        d.insert(d.end(), bytes, bytes + n);
    }
}

}  // namespace

// Empty pieces are let through early because the last byte is read at length - 1. The result is
// true in either case, so a compression failure is noticed through the compressor's own results
// and not here.
bool PdfJpeg::writeBytes(const void* data, int length) {
    if (length <= 0) return true;
    imageBytes(writer, static_cast<const unsigned char*>(data), static_cast<size_t>(length));
    written += length;
    last = static_cast<const unsigned char*>(data)[length - 1];
    return true;
}

namespace {

// The returned object owns its compressor until jpegEnd or pdfImageAbandon disposes of both. On
// null nothing is left allocated, and the callers go on with uncompressed data.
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
    // The compressor is finished only if no row failed; otherwise it is aborted. The PdfJpeg is
    // deleted on both paths, so the caller must drop its pointer whatever the result.
    bool ok = !j->failed;
    if (ok)
        ok = jpegCompressFinish(j->compressor);
    else
        jpegCompressAbort(j->compressor);
    delete j;
    return ok;
}

// Brings the writer into a state where an image may start: a page is open, no text object is,
// since PDF allows no image inside one, and an image left unfinished is closed first.
void beginImage(PdfWriter* w) {
    if (!w->pageOpen) pdfPageBegin(w, w->pageWidth, w->pageHeight);
    if (w->inText) pdfEndText(w);
    if (w->imageInProgress) pdfImageEnd(w);
}

// Both sides must exceed 10, so 10 by 200 stays raw and 11 by 11 is compressed. Masks and indexed
// images are kept out through rgb, as lossy compression would alter their bits or indexes. A
// quality of 0 turns JPEG off.
bool wantsJpeg(const PdfWriter* w, long width, long height, bool rgb) {
    return rgb && w->jpegQuality > 0 && width > 10 && height > 10;
}

}  // namespace

bool readDib(const DibView& dib, DibHeader* h) {
    // The compression field ends at byte 16 of a BITMAPINFOHEADER, so anything shorter is refused
    // before the common reader sees it.
    if (!dib.info || dib.infoSize < 16) return false;
    // A palette longer than the depth indexes is capped where it is read.
    qm::DibProblem problem = qm::readDibHeader(dib.info, dib.infoSize, h, 0x100000);
    if (problem == qm::DibProblem::kBitCount)
        debugOut(("Bmp - Invalid bitmap bit count " + std::to_string(h->bitCount) + "\n").c_str());
    if (problem != qm::DibProblem::kNone && problem != qm::DibProblem::kPalette) return false;
    // Requires full rows up to the last one, because the row loops later index by stride without
    // checking the size again.
    return dib.bits && h->stride * static_cast<size_t>(h->height) <= dib.bitsSize;
}

namespace {

// A bit-field channel of a pixel as 0..255. A 5-bit value v is 0, 8v + 8 or 255.
unsigned char channel(uint32_t pixel, uint32_t mask) {
    // A missing mask gives 0, and also keeps the search for the lowest set bit below from running
    // without end.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t max = mask >> shift;
    uint32_t v = (pixel & mask) >> shift;
    // For 5 bits, 1 becomes 16 and 30 becomes 248, while 0 and 31 keep pure black and full
    // intensity. Other widths are scaled: a 6-bit 32 becomes 32 * 255 / 63 = 129.
    if (max == 31) return static_cast<unsigned char>(v == 0 ? 0 : v == 31 ? 255 : 8 * v + 8);
    return static_cast<unsigned char>(v * 255 / max);
}

// The palette of an indexed DIB as RGB triples, 2^bits of them.
std::vector<unsigned char> dibPalette(const DibView& dib, const DibHeader& h, const DibOptions& o) {
    // The result has the full 2^bits entries even if the DIB gives fewer; the rest stay black. An
    // 8-bit DIB with two colours thus still yields 768 bytes, matching the highest index of 255
    // that pdfImageObject declares.
    size_t entries = 1u << h.bitCount;
    // A count of zero means a full table, and a count above what the depth can index is cut to
    // that. One-bit DIBs are read as having two entries whatever the header says.
    size_t given = h.bitCount == 1 ? 2 : (h.colorsUsed == 0 || h.colorsUsed > entries) ? entries : h.colorsUsed;
    std::vector<unsigned char> rgb(3 * entries, 0);
    // Size of a table entry: a 16-bit index into the given palette, a three-byte triple after the
    // old 12-byte header, or a four-byte quad.
    size_t each = o.palette ? 2 : h.headerSize == 12 ? 3 : 4;
    for (size_t i = 0; i < given; ++i) {
        size_t at = h.colorTable + i * each;
        // A table cut off by the end of the header data stops here, leaving the remaining entries
        // black.
        if (at + each > dib.infoSize) break;
        const unsigned char* e = dib.info + at;
        if (o.palette) {
            uint16_t index = le16(e);
            // An index beyond the given palette becomes black. COLORREFs keep red in the low byte,
            // unlike the DIB's own entries below, which start with blue.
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
        // The part starts on a byte boundary, so its bytes can be copied whole. Five 4-bit pixels
        // from x = 2 start at byte 1 and take 20 bits, hence 3 bytes with 4 spare bits, and the
        // last byte is masked with 0xF0.
        if ((x * bits) % 8 == 0) {
            size_t n = (static_cast<size_t>(width) * bits + 7) / 8;
            out->assign(src + x * bits / 8, src + x * bits / 8 + n);
            // Bits past the part's last pixel are not the image's.
            int spare = static_cast<int>(n * 8 - static_cast<size_t>(width) * bits);
            if (spare && !out->empty()) out->back() &= static_cast<unsigned char>(0xFF << spare);
            return;
        }
        // Otherwise pixels are moved one by one into zeroed bytes, as they are combined with OR.
        // With 4 bits and x = 3 the first pixel is at bit 12, the low half of source byte 1, and
        // lands in the high half of output byte 0. PDF, like the DIB, puts the leftmost pixel in
        // the highest bits.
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
        // Plain 24 and 32-bit pixels lie as blue, green, red, and are turned round without masks;
        // a fourth byte is ignored. The 16-bit ones and 32-bit fields go through the header's
        // masks.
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

void inlineImageHead(PdfWriter* w, long width, long height, long bits, bool mask, bool jpegGiven);

// A JPEG file in memory.
struct JpegBytes : public WriteBytes {
    // Each band writes into its own buffer, so tasks running side by side share no output.
    std::string bytes;
    bool writeBytes(const void* data, int length) override {
        if (length > 0) bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }
    int lastByteWritten() const override { return bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back()); }
    long bytesWritten() const override { return static_cast<long>(bytes.size()); }
};

// Goes through unsigned char because plain char may be signed, and 0xFF would then read as a
// negative number and match no marker.
unsigned byteAt(const std::string& s, size_t at) { return static_cast<unsigned char>(s[at]); }

// Where a baseline JPEG file keeps what splicing needs.
struct JpegParts {
    size_t sof = 0;   // the SOF0 marker
    size_t sos = 0;   // the SOS marker
    size_t scan = 0;  // the entropy-coded data
    size_t end = 0;   // the EOI marker
    // The largest sampling factors of the components. An MCU is 8 times these in pixels, so 2 by 2
    // gives 16 by 16.
    int hMax = 1, vMax = 1;
};

bool jpegParts(const std::string& j, JpegParts* p) {
    if (j.size() < 4 || byteAt(j, 0) != 0xFF || byteAt(j, 1) != 0xD8) return false;
    // Walks the segments from just after the SOI marker, each step being the two marker bytes plus
    // the stored length. It stops at SOS, since the coded data that follows carries no lengths to
    // walk by.
    for (size_t at = 2; at + 4 <= j.size();) {
        unsigned marker = byteAt(j, at + 1);
        size_t length = byteAt(j, at + 2) << 8 | byteAt(j, at + 3);
        if (byteAt(j, at) != 0xFF || length < 2 || at + 2 + length > j.size()) return false;
        if (marker == 0xC0) {
            // Offsets count from the marker: the height is at 5, the width at 7, the component
            // count at 9, and three bytes per component follow from 10, the second being its
            // sampling factors. Three components therefore need a length of at least 8 + 9 = 17.
            size_t n = length >= 8 ? byteAt(j, at + 9) : 0;
            if (n == 0 || length < 8 + 3 * n) return false;
            p->sof = at;
            for (size_t c = 0; c < n; ++c) {
                int f = static_cast<int>(byteAt(j, at + 11 + 3 * c));
                if ((f >> 4) > p->hMax) p->hMax = f >> 4;
                if ((f & 15) > p->vMax) p->vMax = f & 15;
            }
        } else if ((marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
                   marker == 0xDD) {
            return false;  // not baseline, or restarts of its own
        } else if (marker == 0xDA) {
            p->sos = at;
            p->scan = at + 2 + length;
            break;
        }
        at += 2 + length;
    }
    // Zero can stand for "not found", because position 0 is the SOI marker. The file must also end
    // in EOI, which is left out when bands are joined.
    if (!p->sof || !p->sos || j.size() < p->scan + 2) return false;
    if (byteAt(j, j.size() - 2) != 0xFF || byteAt(j, j.size() - 1) != 0xD9) return false;
    p->end = j.size() - 2;
    return true;
}

// Bands of whole MCU rows, each its own JPEG file, as one JPEG image: the
// first band's tables with the full height, a restart interval of one band,
// and the bands' coded data with a restart marker between them (a restart
// starts the DC prediction afresh, as each band did). False when the bands
// do not fit together that way.
bool spliceJpegBands(const std::vector<JpegBytes>& bands, long width, long height, long bandRows, std::string* out) {
    std::vector<JpegParts> parts(bands.size());
    for (size_t i = 0; i < bands.size(); ++i)
        if (!jpegParts(bands[i].bytes, &parts[i])) return false;
    const std::string& first = bands[0].bytes;
    const JpegParts& f = parts[0];
    long mcuWidth = 8L * f.hMax, mcuHeight = 8L * f.vMax;
    // MCUs in one band. At width 200 with 16 by 16 MCUs a row has 13 of them, and a band of 80
    // rows has 5 such rows, so the interval is 65. The interval and the height are both 16-bit
    // fields in the file, hence the limits below, and a band that ended inside an MCU row could
    // not be followed by another.
    long interval = (width + mcuWidth - 1) / mcuWidth * (bandRows / mcuHeight);
    if (bandRows % mcuHeight || interval <= 0 || interval > 65535 || height > 65535) return false;
    for (size_t i = 1; i < bands.size(); ++i) {
        // The same tables and frame everywhere but the height (SOF + 5).
        const std::string& b = bands[i].bytes;
        // Compares everything before the coded data except the two height bytes, which differ
        // where the last band is shorter. Different tables would make the later bands decode
        // wrongly under the first band's header.
        if (parts[i].sof != f.sof || parts[i].scan != f.scan || b.compare(0, f.sof + 5, first, 0, f.sof + 5) != 0 ||
            b.compare(f.sof + 7, f.scan - f.sof - 7, first, f.sof + 7, f.scan - f.sof - 7) != 0)
            return false;
    }
    // Copies the first band's header up to its scan, corrects the height, and puts the restart
    // interval in before the SOS segment, since it has to be known when the scan starts.
    out->assign(first, 0, f.sos);
    (*out)[f.sof + 5] = static_cast<char>(height >> 8);
    (*out)[f.sof + 6] = static_cast<char>(height & 0xFF);
    const char dri[] = {'\xFF', '\xDD', 0, 4, static_cast<char>(interval >> 8), static_cast<char>(interval & 0xFF)};
    out->append(dri, sizeof dri);
    out->append(first, f.sos, f.scan - f.sos);
    for (size_t i = 0; i < bands.size(); ++i) {
        if (i > 0) {
            out->push_back('\xFF');
            // Restart markers run from D0 to D7 and then start over, so the ninth marker is D0
            // again.
            out->push_back(static_cast<char>(0xD0 + ((i - 1) & 7)));
        }
        out->append(bands[i].bytes, parts[i].scan, parts[i].end - parts[i].scan);
    }
    out->append("\xFF\xD9", 2);
    return true;
}

// A large RGB image as one inline JPEG whose bands are compressed side by
// side by the writer's tasks. False (and nothing written) when there are no
// tasks to share the work or the bands cannot be made or joined.
bool inlineJpegInBands(PdfWriter* w, const DibView& dib, const DibHeader& h, const DibRect& part) {
    const long kMinBandRows = 64;
    int threads = w->tasks ? w->tasks->threads() : 1;
    // At most one band for each thread, and none planned under 64 rows: with 4 threads, 300 rows
    // give 4 bands and 128 rows give 2.
    long count = threads < 2 ? 1 : std::min<long>(threads, part.height / kMinBandRows);
    if (count < 2) return false;
    // Rounds the band up to a multiple of 16 rows so that it holds whole MCU rows. For 300 rows in
    // 4 bands, 75 becomes 80 and the last band has 60. Rounding can lower the number of bands:
    // 1040 rows in 16 bands turn 65 into 80, which leaves 13, so the count is worked out again.
    long bandRows = ((part.height + count - 1) / count + 15) / 16 * 16;
    count = (part.height + bandRows - 1) / bandRows;
    if (count < 2) return false;
    std::vector<JpegBytes> bands(static_cast<size_t>(count));
    // One char per band and not vector<bool>, whose packed bits would make tasks write to the same
    // byte at the same time.
    std::vector<char> failed(static_cast<size_t>(count), 0);
    std::vector<std::function<void()>> tasks;
    for (long b = 0; b < count; ++b)
        tasks.push_back([&, b]() {
            // An exception is recorded as a failed band, so it does not travel out of the task.
            try {
                long y0 = b * bandRows, rows = std::min(bandRows, part.height - y0);
                // Rows of 24 and plain 32 bits go to the compressor as they
                // lie in the bitmap, without a copy in red-green-blue order.
                bool direct = h.bitCount == 24 || (h.bitCount == 32 && h.compression == 0);
                JpegPixels order = h.bitCount == 24 ? JpegPixels::Bgr : JpegPixels::Bgrx;
                JpegCompressor* c = jpegCompressBegin(&bands[b], static_cast<int>(part.width), static_cast<int>(rows),
                                                      w->jpegQuality, direct ? order : JpegPixels::Rgb);
                if (!c) {
                    failed[b] = 1;
                    return;
                }
                std::vector<unsigned char> row;
                for (long j = 0; j < rows; ++j) {
                    long y = part.y + y0 + j;
                    long memoryRow = h.topDown ? y : h.height - 1 - y;
                    const unsigned char* bits = dib.bits + static_cast<size_t>(memoryRow) * h.stride;
                    if (direct) {
                        bits += static_cast<size_t>(part.x) * (h.bitCount / 8);
                    } else {
                        dibRow(bits, h, part.x, part.width, &row);
                        bits = row.data();
                    }
                    if (!jpegWriteScanline(c, bits)) {
                        jpegCompressAbort(c);
                        failed[b] = 1;
                        return;
                    }
                }
                if (!jpegCompressFinish(c)) failed[b] = 1;
            } catch (...) {
                failed[b] = 1;
            }
        });
    // The tasks refer to the local vectors, so run must not return before they have finished; the
    // results are read straight after it.
    w->tasks->run(tasks);
    std::string jpeg;
    for (char bad : failed)
        if (bad) return false;
    if (!spliceJpegBands(bands, part.width, part.height, bandRows, &jpeg)) return false;
    // The first output to the page. Until here a false result leaves the stream untouched, and
    // pdfImageDib can fall back to the ordinary inline path.
    inlineImageHead(w, part.width, part.height, 8, false, true);
    for (size_t at = 0; at < jpeg.size(); at += kFilePiece)
        pdfImageWriteData(w, reinterpret_cast<const unsigned char*>(jpeg.data()) + at,
                          std::min(kFilePiece, jpeg.size() - at), true);
    pdfImageEnd(w);
    return true;
}

}  // namespace

// The caller must already have written "q" and the matrix, because pdfImageEnd writes the closing
// "Q". On false nothing was written, and the caller has to restore the state itself.
bool pdfImageDib(PdfWriter* w, const DibView& dib, const DibOptions& o) {
    DibHeader h;
    if (!readDib(dib, &h)) return false;
    DibRect part{0, 0, h.width, h.height};
    if (o.part) {
        // Only what lies inside the bitmap.
        long x0 = o.part->x < 0 ? 0 : o.part->x, y0 = o.part->y < 0 ? 0 : o.part->y;
        // Summed in long long so that a part with a huge origin or size cannot overflow a 32-bit
        // long before it is clipped.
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
        // The palette has to be begun before the image object, which puts the object number of the
        // latest palette into its colour space.
        std::vector<unsigned char> rgb = dibPalette(dib, h, o);
        pdfPaletteBegin(w, h.bitCount);
        pdfPaletteWrite(w, rgb.data(), rgb.size());
        pdfImageObject(w, part.width, part.height, bpc, false, true);
    } else if (o.asObject) {
        pdfImageObject(w, part.width, part.height, bpc, mask, false);
    } else if (!mask && h.bitCount > 8 && wantsJpeg(w, part.width, part.height, true) &&
               inlineJpegInBands(w, dib, h, part)) {
        return true;
    } else {
        pdfImageInline(w, part.width, part.height, bpc, mask);
    }
    // Asked only after the image has begun, since no compressor may exist even where JPEG was
    // wanted; the rows then go out raw.
    bool jpeg = w->jpeg != nullptr;
    std::vector<unsigned char> row;
    for (long j = 0; j < part.height; ++j) {
        long y = part.y + j;  // from the top
        // Bottom-up bitmaps store the last row first: with 7 rows, image row 0 is memory row 6.
        long memoryRow = h.topDown ? y : h.height - 1 - y;
        dibRow(dib.bits + static_cast<size_t>(memoryRow) * h.stride, h, part.x, part.width, &row);
        pdfImageWriteData(w, row.data(), row.size(), !jpeg);
    }
    pdfImageEnd(w);
    return true;
}

void pdfPaletteBegin(PdfWriter* w, int bits) {
    PdfPalette p;
    // The number is reserved now and the object written at the end of the page, so the image can
    // refer to it in between.
    p.objectNumber = pdfReserveObject(w);
    p.rgb.reserve(3u << bits);
    w->palettes.push_back(p);
}

// Appends to the palette begun last, so the triples may come in several pieces. Without a palette
// the call only counts an error.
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
    // Must come before the record is reset: it may end an earlier image, whose data still sits in
    // that record.
    beginImage(w);
    w->image = PdfImage();
    w->image.width = width;
    w->image.height = height;
    w->image.bits = bits;
    w->image.mask = mask;
}

}  // namespace

namespace {

// Writes the image dictionary with abbreviated keys up to ID, after which the stream holds image
// data until pdfImageEnd. With jpegGiven the caller supplies a finished JPEG as raw bytes and no
// compressor is made.
void inlineImageHead(PdfWriter* w, long width, long height, long bits, bool mask, bool jpegGiven) {
    startImage(w, width, height, bits, mask);
    w->image.inlineImage = true;
    w->imageDataWritten = 0;
    pdfPrintf(w, "BI\n/W %ld /H %ld /BPC %ld ", width, height, bits);
    if (jpegGiven) {
        w->image.dct = true;
        pdfPrint(w, "/F /DCT ");
    } else if (wantsJpeg(w, width, height, !mask)) {
        // If the compressor cannot be made, no DCT filter is announced and the data follows
        // uncompressed, so the dictionary stays true to the data.
        w->jpeg = jpegBegin(w, width, height, w->jpegQuality);
        if (w->jpeg) {
            w->image.dct = true;
            pdfPrint(w, "/F /DCT ");
        }
    }
    if (mask) {
        // The decode array makes 0 bits paint in the fill colour and 1 bits leave the page as it
        // is.
        pdfPrint(w, "/D [0 1] /IM true ");
    } else {
        w->image.colorSpace = "/RGB";
        pdfPrint(w, "/CS /RGB ");
    }
    pdfPrint(w, "\nID\n");
    // JPEG data gains nothing from Flate and costs it most of its time.
    if (w->image.dct) pdfCompressLevel(w, 0);
    w->imageInProgress = true;
}

}  // namespace

void pdfImageInline(PdfWriter* w, long width, long height, long bits, bool mask) {
    inlineImageHead(w, width, height, bits, mask, false);
}

// Only the "Do" operator goes to the content stream here; the pixels gather in memory until
// pdfWritePageImages.
void pdfImageObject(PdfWriter* w, long width, long height, long bits, bool mask, bool hasPalette) {
    startImage(w, width, height, bits, mask);
    if (hasPalette && !w->palettes.empty()) {
        // The first number is the highest index, 15 for 4 bits and 255 for 8, and the second is
        // the palette's object.
        char cs[100];
        std::snprintf(cs, sizeof cs, "[/Indexed /DeviceRGB %ld %ld 0 R]", (1L << bits) - 1,
                      w->palettes.back().objectNumber);
        w->image.colorSpace = cs;
    } else if (!mask) {
        w->image.colorSpace = "/DeviceRGB";
    }
    // An estimate to avoid regrowth, not a limit: 200 by 300 RGB gives 60008 * 3 = 180024 bytes.
    // The reservation is capped at 64 MB, and if it fails the error is counted and the image still
    // goes on.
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
    // The name is the image's future index in the list. pdfImageEnd appends it at that place and
    // pdfWritePageImages derives the same name from the index, so the list's order must not change
    // in between.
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
    // A compressed image expects exactly one full RGB row per call, and n is not looked at then.
    // Raw data may be cut anywhere.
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
    // The compressor is finished first because it may still hand over its last bytes, which must
    // reach the data before "EI" is written or the record is moved to the list. A failed
    // compression is counted, yet the image is closed all the same to keep the content stream's
    // operators balanced.
    if (w->jpeg) {
        if (!jpegEnd(w->jpeg)) countError(w, "pdfImageEnd() - jpeg compression failed\n");
        w->jpeg = nullptr;
    }
    w->imageInProgress = false;
    if (w->image.inlineImage) {
        // Takes back the level 0 set at the start of an inline JPEG, so the page content after it
        // is compressed again.
        if (w->image.dct) pdfCompressLevel(w, -1);
        pdfPrint(w, "\nEI\nQ\n");
    } else {
        pdfPrint(w, "\nQ\n");
        w->images.push_back(std::move(w->image));
    }
    // Starts from an empty record again, as the old one may just have been moved from.
    w->image = PdfImage();
}

// Frees the compressor without finishing it and writes nothing, neither "EI" nor "Q", so the
// content stream is not usable afterwards.
void pdfImageAbandon(PdfWriter* w) {
    if (w->jpeg) {
        jpegCompressAbort(w->jpeg->compressor);
        delete w->jpeg;
        w->jpeg = nullptr;
    }
    w->imageInProgress = false;
}

void pdfWritePageImages(PdfWriter* w) {
    // Palettes come out under the numbers reserved in pdfPaletteBegin, to which the images' colour
    // spaces already refer.
    for (const PdfPalette& p : w->palettes) {
        pdfStartObject(w, p.objectNumber);
        pdfBeginStream(w, 0);
        pdfWrite(w, p.rgb.data(), p.rgb.size());
        pdfEndStream(w);
    }
    w->palettes.clear();
    for (size_t i = 0; i < w->images.size(); ++i) {
        const PdfImage& image = w->images[i];
        // The length is an object of its own, because the compressed size is not known when the
        // dictionary is written ahead of the data.
        long length = pdfReserveObject(w);
        pdfStartObject(w, image.objectNumber);
        pdfPrintf(w, "<</Type /XObject /Subtype /Image /BitsPerComponent %ld ", image.bits);
        if (image.mask)
            pdfPrint(w, "/ImageMask true\n");
        else
            pdfPrintf(w, "/ColorSpace %s", image.colorSpace.c_str());
        pdfPrintf(w, " /Height %ld /Width %ld /Name /im%ld\n", image.height, image.width, static_cast<long>(i));
        // Filters are listed in decoding order: Flate is undone first, and what remains is the
        // JPEG file. Level 0 below keeps the Flate wrapping without spending time on data that is
        // already compressed.
        pdfPrint(w, "/Filter [/FlateDecode ");
        if (image.dct) pdfPrint(w, "/DCTDecode");
        pdfPrintf(w, "]\n/Length %ld 0 R\n>>\nstream\n", length);
        w->streamLengthObject = length;
        // Taken right after the "stream" line and before any data, so that it marks where the
        // stream's bytes begin.
        w->streamStart = pdfOffset(w);
        pdfCompressInit(w);
        if (image.dct) pdfCompressLevel(w, 0);
        // Hands the data on in pieces: 40000 bytes go as 16384, 16384 and 7232.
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
