/*
 * Builds a PDF front to back in one pass, keeping the byte offset of each started object for the
 * cross-reference table. Text, numbers and dictionaries funnel through pdfWrite, which routes
 * bytes to a temporary buffer, to zlib or to the output buffer; pdfStreamFlush moves the latter to
 * the output. A document runs pdfNew, then for each page pdfPageBegin, content, pdfEndStream and
 * pdfWritePageObject, then pdfWritePatterns, pdfWriteTrailer and pdfWriterRelease. Failures only
 * add to the shared error count, so later calls go on and pdfWriteTrailer reports the result.
 */
#include "PdfWriter.h"

#include "DebugOutput.h"
#include "DecimalReader.h"
#include "PdfNumber.h"

#include <zlib.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qm::vectrel {

namespace {

const size_t kInitialBuffer = 100000;
const size_t kFilePiece = 16384;

void countError(PdfWriter* w, const char* text) {
    ++w->errors;
    debugOut(text);
    debugOut("\n");
}

// The writer arrives as zlib's opaque pointer, so a failed allocation is counted here, and again
// by the caller when zlib then returns an error code.
voidpf zallocCounted(voidpf opaque, uInt items, uInt size) {
    void* p = std::calloc(items, size);
    if (!p) ++static_cast<PdfWriter*>(opaque)->errors;
    return p;
}

void zfreeCounted(voidpf, voidpf address) { std::free(address); }

// Room for `n` more bytes after the fill, doubling the buffer.
bool ensureRoom(PdfWriter* w, size_t n) {
    size_t need = w->fill + n;
    if (need <= w->buffer.size()) return true;
    // From 100000 bytes, a need of 250000 gives 200000 and then 400000. The resize keeps the bytes
    // but may move them, so a pointer into the buffer must be taken again after each call.
    size_t size = w->buffer.empty() ? kInitialBuffer : w->buffer.size();
    while (size < need) size *= 2;
    try {
        w->buffer.resize(size);
    } catch (const std::bad_alloc&) {
        countError(w, "pdfWrite - out of memory");
        return false;
    }
    return true;
}

// Compresses the bytes straight into the output buffer behind the fill. The output pointer is set
// anew on each pass because ensureRoom may have moved the buffer.
void deflateInto(PdfWriter* w, const void* bytes, size_t n, int flush) {
    z_stream* z = w->zstream;
    z->next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    z->avail_in = static_cast<uInt>(n);
    for (;;) {
        // The room is a guess at the compressed size, not a bound. When deflate uses up all the
        // space, the fill equals the buffer size, so the next pass has to grow the buffer and
        // carries on.
        if (!ensureRoom(w, n / 4 + 16)) return;
        z->next_out = w->buffer.data() + w->fill;
        z->avail_out = static_cast<uInt>(w->buffer.size() - w->fill);
        uInt before = z->avail_out;
        int rc = deflate(z, flush);
        w->fill += before - z->avail_out;
        // Z_BUF_ERROR only means that no progress was possible on this pass; it does not damage
        // the stream, so it is not counted.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            char text[64];
            std::snprintf(text, sizeof text, "pdfWrite - deflate failed %d", rc);
            countError(w, text);
            return;
        }
        // Done when the input is used and deflate had room to spare.
        if (z->avail_in == 0 && z->avail_out != 0) return;
    }
}

const size_t kDeflatePiece = 64 * 1024;

void drainPending(PdfWriter* w, int flush) {
    // With nothing pending and no flush asked for, deflate would have no work to do.
    if (w->deflatePending.empty() && flush == Z_NO_FLUSH) return;
    deflateInto(w, w->deflatePending.data(), w->deflatePending.size(), flush);
    w->deflatePending.clear();
}

// The engine's guard before the common format: a value that is not finite is
// written as 0, and one beyond 10^15 (where a double no longer holds whole
// numbers exactly) as 10^15 of its sign.
double writable(double value) {
    if (!std::isfinite(value)) return 0;
    const double kLimit = 1e15;
    return value > kLimit ? kLimit : value < -kLimit ? -kLimit : value;
}

}  // namespace

// The qm:: prefix picks the common formatter; without it the name would find this function again
// and recurse without end.
size_t formatPdfNumber(double value, char* out) { return qm::formatPdfNumber(writable(value), out); }

// Goes through the text and back, so the result carries exactly the rounding that the file gets.
double roundedPdfNumber(double value) {
    char text[qm::kPdfNumberRoom];
    size_t n = formatPdfNumber(value, text);
    return qm::readDecimal(text, n).value;
}

// The order of the tests is the priority: a growing string wins over a fixed buffer, and both win
// over compression. Text can thus be collected while a page stream is open without entering that
// stream, and a pending flush request waits until a write gets past the temporary buffers.
void pdfWrite(PdfWriter* w, const void* bytes, size_t n) {
    if (w->tempGrowing) {
        w->tempGrowing->append(static_cast<const char*>(bytes), n);
        return;
    }
    if (w->temp) {
        // Equality is refused too, so one byte stays free: a buffer of 100 takes at most 99. A
        // write that does not fit is dropped whole.
        if (w->tempFill + n >= w->tempSize) {
            countError(w, "tempbuf not big enuf");
            return;
        }
        std::memcpy(w->temp + w->tempFill, bytes, n);
        w->tempFill += n;
        return;
    }
    if (w->compressing) {
        // Small writes gather up to 65536 bytes. With 60000 pending, a write of 10000 first drains
        // the 60000 and then becomes the new pending text; a write of 70000 drains and goes
        // straight to deflate. Draining first keeps the bytes in order.
        if (w->flushRequest == 2 || w->deflatePending.size() + n > kDeflatePiece) {
            drainPending(w, Z_NO_FLUSH);
            if (w->flushRequest == 2 || n > kDeflatePiece)
                deflateInto(w, bytes, n, w->flushRequest == 2 ? Z_SYNC_FLUSH : Z_NO_FLUSH);
            else
                w->deflatePending.append(static_cast<const char*>(bytes), n);
        } else {
            w->deflatePending.append(static_cast<const char*>(bytes), n);
        }
    } else if (n) {
        if (!ensureRoom(w, n)) return;
        std::memcpy(w->buffer.data() + w->fill, bytes, n);
        w->fill += n;
    }
    // The request is cleared before the flush, so it serves one write. Under compression the sync
    // flush above has already pushed zlib's held bytes into the buffer.
    if (w->flushRequest == 2) {
        w->flushRequest = 0;
        pdfStreamFlush(w);
    }
}

void pdfPrint(PdfWriter* w, const char* text) { pdfWrite(w, text, std::strlen(text)); }

void pdfPrintf(PdfWriter* w, const char* format, ...) {
    char text[1000];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without the terminator, so 999 still fits
    // and 1000 means it was cut.
    if (n < 0 || n >= static_cast<int>(sizeof text)) {
        countError(w, "pdfPrintf - text cut");
        return;
    }
    pdfWrite(w, text, static_cast<size_t>(n));
}

void pdfNumber(PdfWriter* w, double value) {
    char text[qm::kPdfNumberRoom];
    size_t n = formatPdfNumber(value, text);
    // The blank takes the terminator's place; pdfWrite gets a length and needs none.
    text[n++] = ' ';
    pdfWrite(w, text, static_cast<size_t>(n));
}

void pdfFraction(PdfWriter* w, double a, double b, double c) {
    if (c == 0) {
        pdfPrint(w, "0 ");
        return;
    }
    pdfNumber(w, a * b / c);
}

void pdfColor(PdfWriter* w, uint32_t colorref, bool fill) {
    // Red is the low byte: 0x000000FF gives 1, 0 and 0. Equal components, as in 0x808080, need
    // only one number and the grey operator, and since both forms begin with the red value it is
    // written before the choice.
    unsigned r = colorref & 0xFF, g = (colorref >> 8) & 0xFF, b = (colorref >> 16) & 0xFF;
    pdfNumber(w, r / 255.0);
    if (r == g && g == b) {
        pdfPrint(w, fill ? "g\n" : "G\n");
        return;
    }
    pdfNumber(w, g / 255.0);
    pdfNumber(w, b / 255.0);
    pdfPrint(w, fill ? "rg\n" : "RG\n");
}

// Sends the buffer in pieces of at most 16384 bytes; 40000 go out as 16384, 16384 and 7232. Bytes
// still in deflatePending are not part of the fill and stay behind.
void pdfStreamFlush(PdfWriter* w) {
    if (w->temp || w->tempGrowing || w->fill == 0) return;
    size_t done = 0;
    while (done < w->fill) {
        size_t piece = w->fill - done < kFilePiece ? w->fill - done : kFilePiece;
        if (!w->output || !w->output->writeOut(w->buffer.data() + done, piece)) {
            char text[100];
            std::snprintf(text, sizeof text, "pdfStreamFlush - pdfOutputBytes failed nb = %ld sz = %ld",
                          static_cast<long>(piece), static_cast<long>(w->fill));
            countError(w, text);
            break;
        }
        done += piece;
        w->written += static_cast<long long>(piece);
    }
    // What went out leaves the buffer; what did not stays for the record.
    std::memmove(w->buffer.data(), w->buffer.data() + done, w->fill - done);
    // The fill drops by as much as `written` grew, so pdfOffset gives the same value before and
    // after a flush, even one that failed halfway.
    w->fill -= done;
}

// Bytes waiting in deflatePending or inside zlib are not counted, so within a compressed stream
// the offset is exact only after pdfCompressEnd.
long long pdfOffset(const PdfWriter* w) { return w->written + static_cast<long long>(w->fill); }

// The z_stream is allocated once and reused for later streams; pdfWriterRelease deletes it. The
// allocators must be set before deflateInit, which already allocates through them.
void pdfCompressInit(PdfWriter* w) {
    if (w->compressing) return;
    if (!w->zstream) {
        w->zstream = new (std::nothrow) z_stream();
        if (!w->zstream) {
            countError(w, "pdfCompressInit - out of memory");
            return;
        }
    }
    *w->zstream = z_stream();
    w->deflatePending.clear();
    w->zstream->zalloc = zallocCounted;
    w->zstream->zfree = zfreeCounted;
    w->zstream->opaque = w;
    int rc = deflateInit(w->zstream, Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) {
        char text[64];
        std::snprintf(text, sizeof text, "pdfCompressInit - deflateInit failed %d", rc);
        countError(w, text);
        return;
    }
    w->compressing = true;
}

void pdfCompressLevel(PdfWriter* w, int level) {
    if (!w->compressing) return;
    // Bytes written before the call must reach zlib first, or they would be compressed at the new
    // level.
    drainPending(w, Z_NO_FLUSH);
    z_stream* z = w->zstream;
    z->next_in = nullptr;
    z->avail_in = 0;
    // A change of level first ends the block under way; without room for
    // it zlib keeps the old level and asks again.
    for (size_t room = 256;; room *= 2) {
        // The room asked for doubles from 256 after each Z_BUF_ERROR; once it has passed 2^24,
        // another such result counts as a failure.
        if (!ensureRoom(w, room)) return;
        z->next_out = w->buffer.data() + w->fill;
        z->avail_out = static_cast<uInt>(w->buffer.size() - w->fill);
        uInt before = z->avail_out;
        int rc = deflateParams(z, level, Z_DEFAULT_STRATEGY);
        w->fill += before - z->avail_out;
        if (rc == Z_OK) return;
        if (rc != Z_BUF_ERROR || room > (1u << 24)) {
            char text[64];
            std::snprintf(text, sizeof text, "pdfCompressLevel - deflateParams failed %d", rc);
            countError(w, text);
            return;
        }
    }
}

void pdfCompressEnd(PdfWriter* w) {
    if (!w->compressing) return;
    // The pending bytes go in first, then Z_FINISH is repeated with fresh room until zlib reports
    // the end of the stream.
    drainPending(w, Z_NO_FLUSH);
    z_stream* z = w->zstream;
    z->next_in = nullptr;
    z->avail_in = 0;
    for (;;) {
        if (!ensureRoom(w, 128)) break;
        z->next_out = w->buffer.data() + w->fill;
        z->avail_out = static_cast<uInt>(w->buffer.size() - w->fill);
        uInt before = z->avail_out;
        int rc = deflate(z, Z_FINISH);
        w->fill += before - z->avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            char text[64];
            std::snprintf(text, sizeof text, "pdfCompressEnd - deflate failed %d", rc);
            countError(w, text);
            break;
        }
    }
    w->compressing = false;
    // Reached from each exit of the loop, so zlib's state is freed after a failure as well. Ending
    // a stream early makes deflateEnd return an error too, which adds a second count.
    int rc = deflateEnd(z);
    if (rc != Z_OK) {
        char text[64];
        std::snprintf(text, sizeof text, "pdfCompressEnd - deflateEnd failed %d", rc);
        countError(w, text);
    }
}

// The caller keeps ownership of the memory, which must stay valid until pdfEndTempBuffer.
void pdfBeginTempBuffer(PdfWriter* w, unsigned char* buffer, size_t size) {
    w->temp = buffer;
    w->tempSize = size;
    w->tempFill = 0;
}

void pdfBeginTempString(PdfWriter* w, std::string* buffer) {
    buffer->clear();
    w->tempGrowing = buffer;
}

size_t pdfTempBufferLength(const PdfWriter* w) { return w->tempGrowing ? w->tempGrowing->size() : w->tempFill; }

// tempFill is left as it is, so the length of a fixed buffer can still be asked for afterwards.
// The length of a growing string must be taken from the string itself by then.
void pdfEndTempBuffer(PdfWriter* w) {
    w->temp = nullptr;
    w->tempSize = 0;
    w->tempGrowing = nullptr;
}

void pdfWriteRaw(PdfWriter* w, const void* bytes, size_t n) {
    pdfWrite(w, bytes, n);
    pdfStreamFlush(w);
}

long pdfNewObject(PdfWriter* w) {
    // The line break comes before the offset is taken, so the table entry points at the object
    // number itself.
    pdfPrint(w, "\n");
    long number = static_cast<long>(w->offsets.size()) + 1;
    w->offsets.push_back(pdfOffset(w));
    pdfPrintf(w, "%ld 0 obj\n", number);
    return number;
}

// Gives out a number before its object is written, so that earlier objects can refer to it.
// pdfStartObject later replaces the -1 with the real offset.
long pdfReserveObject(PdfWriter* w) {
    w->offsets.push_back(-1);
    return static_cast<long>(w->offsets.size());
}

void pdfStartObject(PdfWriter* w, long number) {
    if (number < 1 || number > static_cast<long>(w->offsets.size())) {
        countError(w, "pdfStartObject - no such object");
        return;
    }
    w->offsets[number - 1] = pdfOffset(w);
    pdfPrintf(w, "%ld 0 obj\n", number);
}

// The compressed size is unknown until the data has gone by, so /Length refers to a reserved
// object that pdfEndStream writes. The start offset is taken after the dictionary and before any
// compressed byte.
void pdfBeginStream(PdfWriter* w, long length1) {
    w->streamLengthObject = pdfReserveObject(w);
    if (length1)
        pdfPrintf(w, "<<\n/Filter /FlateDecode\n/Length %ld 0 R\n/Length1 %ld\n>>\nstream\n", w->streamLengthObject,
                  length1);
    else
        pdfPrintf(w, "<<\n/Filter /FlateDecode\n/Length %ld 0 R\n>>\nstream\n", w->streamLengthObject);
    w->streamStart = pdfOffset(w);
    pdfCompressInit(w);
}

long pdfNewStreamObject(PdfWriter* w, long length1) {
    long number = pdfNewObject(w);
    pdfBeginStream(w, length1);
    return number;
}

void pdfEndStream(PdfWriter* w) {
    if (!w->streamLengthObject) return;
    // Must come before the length is measured, since it pushes out the last compressed bytes. It
    // also turns compression off, so the keywords that follow are written plain and the line break
    // before "endstream" stays out of the length.
    pdfCompressEnd(w);
    long long length = pdfOffset(w) - w->streamStart;
    pdfPrint(w, "\nendstream\nendobj\n");
    pdfStartObject(w, w->streamLengthObject);
    pdfPrintf(w, "%lld\nendobj\n", length);
    w->streamLengthObject = 0;
}

PdfWriter* pdfNew(PdfOutput* output, void* owner) {
    PdfWriter* w = new (std::nothrow) PdfWriter();
    if (!w) return nullptr;
    w->output = output;
    w->owner = owner;
    try {
        w->buffer.resize(kInitialBuffer);
    } catch (const std::bad_alloc&) {
        // The writer is still returned, with the error counted; ensureRoom tries the allocation
        // again at the next buffered write.
        countError(w, "pdfStreamInit failed");
    }
    pdfPrintf(w, "%%PDF-1.3\n%% created by Vectrel from Talvora Software %s build %d\n", "32 bit", 1258);
    // The first three numbers are fixed by this order: 1 the catalog, 2 the page tree, only
    // reserved here, and 3 the outlines. The catalog, the page objects and the trailer use them as
    // literals.
    pdfNewObject(w);
    pdfPrint(w, "<<\n/Type /Catalog\n/Pages 2 0 R\n/Outlines 3 0 R\n>>\nendobj\n");
    pdfReserveObject(w);
    pdfNewObject(w);
    pdfPrint(w, "<<\n/Type /Outlines\n/Count 0\n>>\nendobj\n");
    return w;
}

void pdfPageBegin(PdfWriter* w, long width, long height) {
    if (w->pageOpen) return;
    w->pageOpen = true;
    w->pageWidth = width;
    w->pageHeight = height;
    for (PdfFont& font : w->fonts) font.usedOnPage = false;
    // The content stream comes before its page object, so its number is kept for /Contents. The
    // stream stays open on return, and the prints below already go into it compressed.
    w->contentObject = pdfNewObject(w);
    pdfBeginStream(w, 0);
    w->fontIndex = -1;
    w->fontSize = 0;
    w->lastFontSize = -1;
    w->inText = false;
    w->btOwed = false;
    w->pathMark = false;
    w->imageInProgress = false;
    pdfPrint(w, "q\n");
    pdfPrint(w, "0 g\n");
}

namespace {

void writePattern(PdfWriter* w, const PdfPattern& p) {
    pdfStartObject(w, p.objectNumber);
    pdfPrint(w, "<<\n");
    pdfPrint(w, "/Type /Pattern\n");
    pdfPrint(w, "/PatternType 1\n");
    pdfPrintf(w, "/PaintType %ld\n", static_cast<long>(p.paintType));
    pdfPrint(w, "/TilingType 1\n");
    pdfPrint(w, "/BBox [");
    pdfNumber(w, p.x0);
    pdfNumber(w, p.y0);
    pdfNumber(w, p.x1);
    pdfNumber(w, p.y1);
    pdfPrint(w, "]\n");
    // The steps equal the width and height of the box, so neighbouring tiles touch without gap or
    // overlap.
    pdfPrint(w, "/XStep ");
    pdfNumber(w, p.x1 - p.x0);
    pdfPrint(w, "/YStep ");
    pdfNumber(w, p.y1 - p.y0);
    if (p.shiftX != 0 || p.shiftY != 0) {
        pdfPrint(w, "/Matrix [1 0 0 1 ");
        pdfNumber(w, p.shiftX);
        pdfNumber(w, p.shiftY);
        pdfPrint(w, "]\n");
    }
    pdfPrint(w, "/Resources <</ProcSet /PDF\n");
    if (p.imageObject) pdfPrintf(w, "/XObject <</im1 %ld 0 R>>\n", p.imageObject);
    pdfPrint(w, ">>\n");
    // The content is complete in memory, so its length goes in directly, and it is written
    // unfiltered.
    pdfPrintf(w, "/Length %ld\n>>\nstream\n", static_cast<long>(p.content.size()));
    pdfWrite(w, p.content.data(), p.content.size());
    pdfPrint(w, "endstream\nendobj\n");
}

}  // namespace

void pdfWritePageObject(PdfWriter* w, const std::string& annotRefs) {
    // The fonts' numbers must exist before the resources below refer to them; the font objects
    // themselves can follow later.
    for (PdfFont& font : w->fonts)
        if (font.objectNumber < 0) font.objectNumber = pdfReserveObject(w);

    w->pages.push_back(pdfNewObject(w));
    pdfPrintf(w, "<<\n/Type /Page\n/Parent %ld 0 R\n", 2L);
    if (!annotRefs.empty()) {
        pdfPrint(w, "/Annots [");
        pdfPrint(w, annotRefs.c_str());
        pdfPrint(w, "]\n");
    }
    pdfPrint(w, "/Resources \n<<\n");
    pdfPrint(w, "/ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\n");
    bool anyFont = false;
    for (const PdfFont& font : w->fonts) anyFont = anyFont || font.usedOnPage;
    if (anyFont) {
        pdfPrint(w, "/Font << \n");
        for (size_t i = 0; i < w->fonts.size(); ++i) {
            if (!w->fonts[i].usedOnPage) continue;
            // Resource names are list positions, such as /F0 for the first font, and the same
            // holds for images and patterns. The content stream has to use the same indexes, so
            // the lists must not be reordered before this point.
            pdfPrintf(w, "/F%ld %ld 0 R\n", static_cast<long>(i), w->fonts[i].objectNumber);
            w->fonts[i].usedOnPage = false;
        }
        pdfPrint(w, ">>\n");
    }
    if (!w->images.empty()) {
        pdfPrint(w, "/XObject <<\n");
        for (size_t i = 0; i < w->images.size(); ++i)
            pdfPrintf(w, "/im%ld %ld 0 R\n", static_cast<long>(i), w->images[i].objectNumber);
        pdfPrint(w, ">>\n");
    }
    bool anyPattern = false;
    for (const PdfPattern& p : w->patterns) anyPattern = anyPattern || p.usedOnPage;
    if (anyPattern) {
        // An uncoloured pattern has no colour of its own; this colour space lets the content give
        // RGB values along with the pattern name.
        pdfPrint(w, "/ColorSpace <</CsP [/Pattern /DeviceRGB]>>\n");
        pdfPrint(w, "/Pattern <<\n");
        for (size_t i = 0; i < w->patterns.size(); ++i) {
            if (!w->patterns[i].usedOnPage) continue;
            pdfPrintf(w, "/P%ld %ld 0 R\n", static_cast<long>(i), w->patterns[i].objectNumber);
            w->patterns[i].usedOnPage = false;
        }
        pdfPrint(w, ">>\n");
    }
    pdfPrint(w, ">>\n");
    pdfPrintf(w, "/MediaBox [0 0 %ld %ld]\n", w->pageWidth, w->pageHeight);
    pdfPrintf(w, "/Contents %ld 0 R\n", w->contentObject);
    pdfPrint(w, ">>\nendobj\n");
}

void pdfWritePatterns(PdfWriter* w) {
    for (const PdfPattern& p : w->patterns) writePattern(w, p);
}

bool pdfWriteTrailer(PdfWriter* w) {
    // The page tree can be written only now, when all the page numbers are known; it fills the
    // number reserved in pdfNew.
    pdfStartObject(w, 2);
    pdfPrintf(w, "<<\n/Type /Pages\n/Count %ld\n/Kids [\n", static_cast<long>(w->pages.size()));
    for (long page : w->pages) pdfPrintf(w, "%ld 0 R\n", page);
    pdfPrint(w, "]\n>>\nendobj\n");

    long long xref = pdfOffset(w);
    long count = static_cast<long>(w->offsets.size());
    pdfPrintf(w, "xref\n%ld %ld\n", 0L, count + 1);
    // Numbers reserved and never written are free entries, chained from entry 0.
    std::vector<long> nextFree(count + 1, 0);
    // Walking down lets each entry take the next higher free number. With five objects of which 3
    // and 5 were never written, entry 0 points to 3, 3 to 5, and 5 back to 0.
    for (long n = count, next = 0; n >= 0; --n) {
        nextFree[n] = next;
        if (n >= 1 && w->offsets[n - 1] < 0) next = n;
    }
    // Each entry must be exactly 20 bytes, as readers find them by position; the blank before the
    // line break is part of that.
    pdfPrintf(w, "%010ld 65535 f \n", nextFree[0]);
    for (long n = 1; n <= count; ++n) {
        long long offset = w->offsets[n - 1];
        if (offset >= 0)
            pdfPrintf(w, "%010lld 00000 n \n", offset);
        else
            pdfPrintf(w, "%010ld 00000 f \n", nextFree[n]);
        if (n % 1000 == 0) pdfStreamFlush(w);
    }
    pdfPrintf(w, "trailer\n<<\n/Size %ld /Root 1 0 R\n>>\n", count + 1);
    pdfPrintf(w, "startxref\n%lld\n%%%%EOF\n", xref);
    pdfStreamFlush(w);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<unsigned char>().swap(w->buffer);
    w->fill = 0;
    return w->errors == 0;
}

// Does not flush and leaves the output and owner alone. deflateEnd runs only for a stream still
// open, as pdfCompressEnd has already freed the state of a finished one.
void pdfWriterRelease(PdfWriter* w) {
    if (!w) return;
    if (w->zstream) {
        if (w->compressing) deflateEnd(w->zstream);
        delete w->zstream;
    }
    delete w;
}

void pdfConcat(PdfWriter* w, double a, double b, double c, double d, double e, double f) {
    pdfNumber(w, a);
    pdfNumber(w, b);
    pdfNumber(w, c);
    pdfNumber(w, d);
    pdfNumber(w, e);
    pdfNumber(w, f);
    pdfPrint(w, "cm\n");
}

}  // namespace qm::vectrel
