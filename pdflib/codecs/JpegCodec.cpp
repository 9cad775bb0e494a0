/*
 * Decodes a JPEG held in memory into one pixel buffer, and compresses pixel rows into a WriteBytes
 * sink through a fixed buffer. libjpeg reports fatal errors through a callback that must not
 * return, so errorExit jumps to the setjmp made by the function that entered the library, which
 * then gives false or null. A compressor lives from jpegCompressBegin until jpegCompressFinish or
 * jpegCompressAbort frees it, with its rows written in between.
 */
#include "JpegCodec.h"

#include "Filters.h"
#include "WriteBytes.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace qm::pdf {

namespace {

// libjpeg's error manager with the way out: error_exit jumps back to the
// setjmp of the call that entered libjpeg.
struct ErrorManager {
    // Must stay the first member: errorExit turns the library's pointer to it into a pointer to
    // the whole struct.
    jpeg_error_mgr pub;
    jmp_buf escape;
};

void outputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    debugOutput(text);
}

// longjmp runs no destructors, so no object that needs one may live between the setjmp and the
// libjpeg call.
void errorExit(j_common_ptr cinfo) {
    debugOutput("jpeg error occured \n");
    outputMessage(cinfo);
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->escape, 1);
}

void installErrorManager(ErrorManager* err) {
    jpeg_std_error(&err->pub);
    // The overrides come after jpeg_std_error, which fills in every handler.
    err->pub.error_exit = errorExit;
    err->pub.output_message = outputMessage;
}

// Memory source: no more data past the buffer (libjpeg then sees an end of
// image marker and warns), skips clipped to the end.
void initSource(j_decompress_ptr) {}
boolean fillInput(j_decompress_ptr cinfo) {
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = eoi;
    cinfo->src->bytes_in_buffer = 2;
    // TRUE lets a cut file decode as far as it goes; FALSE would suspend the decoder, and no row
    // would come back.
    return TRUE;
}
void skipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // With 10 bytes left, a skip of 50 moves 10, and the next read calls fillInput.
    if (size_t(count) > src->bytes_in_buffer) count = long(src->bytes_in_buffer);
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}
void termSource(j_decompress_ptr) {}

}  // namespace

bool dctDecode(const unsigned char* data, long length, unsigned char** out, long* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (!data || length <= 0) return false;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_source_mgr src;
    // Locals changed after setjmp are volatile so that they survive longjmp.
    unsigned char* volatile buffer = nullptr;
    cinfo.err = &err.pub;
    // Needed before jpeg_create_decompress, which can already report an error.
    installErrorManager(&err);
    if (setjmp(err.escape)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(buffer);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    src.init_source = initSource;
    src.fill_input_buffer = fillInput;
    src.skip_input_data = skipInput;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = termSource;
    src.next_input_byte = data;
    src.bytes_in_buffer = size_t(length);
    cinfo.src = &src;
    jpeg_read_header(&cinfo, TRUE);
    // Fills in the output sizes without starting to decode, so the limit can be checked first.
    jpeg_calc_output_dimensions(&cinfo);
    size_t rowBytes = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    size_t total = rowBytes * size_t(cinfo.output_height);
    if (total > maxDecodedSize() || rowBytes == 0) {
        // Checked before decoding, so that a tiny file cannot claim gigabytes.
        jpeg_destroy_decompress(&cinfo);
        // Throws, hence the cleanup before it. An image with no bytes per row has a total of 0, so
        // a size just over the limit is passed to raise the same error.
        checkDecodedSize(total ? total : maxDecodedSize() + 1);
        return false;
    }
    buffer = (unsigned char*)std::malloc(total + 1);
    if (!buffer) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    size_t size = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = buffer + size;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            jpeg_destroy_decompress(&cinfo);
            std::free(buffer);
            return false;
        }
        size += rowBytes;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    buffer[size] = 0;
    *out = buffer;
    *outLength = long(size);
    return true;
}

// cinfo must stay first, because owner casts the library's pointer to it back to the whole struct.
struct JpegCompressor {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    jpeg_destination_mgr dest;
    WriteBytes* sink;
    unsigned char buffer[4096];
};

namespace {

JpegCompressor* owner(j_compress_ptr cinfo) { return reinterpret_cast<JpegCompressor*>(cinfo); }

void initDestination(j_compress_ptr cinfo) {
    JpegCompressor* c = owner(cinfo);
    c->dest.next_output_byte = c->buffer;
    c->dest.free_in_buffer = sizeof c->buffer;
}
boolean emptyOutput(j_compress_ptr cinfo) {
    JpegCompressor* c = owner(cinfo);
    // No C++ exception may cross libjpeg's frames: it becomes a libjpeg error.
    bool ok = false;
    try {
        ok = c->sink->writeBytes(c->buffer, int(sizeof c->buffer));
    } catch (...) {
    }
    // Raised outside the try block, so the jump does not leave a catch handler. The buffer is
    // reset only after a successful write.
    if (!ok) ERREXIT(cinfo, JERR_FILE_WRITE);
    c->dest.next_output_byte = c->buffer;
    c->dest.free_in_buffer = sizeof c->buffer;
    return TRUE;
}
void termDestination(j_compress_ptr cinfo) {
    JpegCompressor* c = owner(cinfo);
    // With 3996 bytes free, 4096 - 3996 = 100 remain to be written.
    int rest = int(sizeof c->buffer - c->dest.free_in_buffer);
    bool ok = true;
    try {
        if (rest > 0) ok = c->sink->writeBytes(c->buffer, rest);
    } catch (...) {
        ok = false;
    }
    if (!ok) ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

JpegCompressor* jpegCompressBegin(WriteBytes* sink, int width, int height, int quality, JpegPixels pixels) {
    if (!sink || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return nullptr;
    JpegCompressor* c = new (std::nothrow) JpegCompressor;
    if (!c) return nullptr;
    c->sink = sink;
    c->cinfo.err = &c->err.pub;
    installErrorManager(&c->err);
    // c is not changed after this point, so it keeps its value after a jump without being
    // volatile.
    if (setjmp(c->err.escape)) {
        jpeg_destroy_compress(&c->cinfo);
        delete c;
        return nullptr;
    }
    jpeg_create_compress(&c->cinfo);
    c->dest.init_destination = initDestination;
    c->dest.empty_output_buffer = emptyOutput;
    c->dest.term_destination = termDestination;
    c->cinfo.dest = &c->dest;
    c->cinfo.image_width = JDIMENSION(width);
    c->cinfo.image_height = JDIMENSION(height);
    c->cinfo.input_components = pixels == JpegPixels::Bgrx ? 4 : 3;
    c->cinfo.in_color_space = pixels == JpegPixels::Bgr ? JCS_EXT_BGR : pixels == JpegPixels::Bgrx ? JCS_EXT_BGRX : JCS_RGB;
    // The defaults depend on the input colour space, and the quality setting builds on them, so
    // this order matters.
    jpeg_set_defaults(&c->cinfo);
    jpeg_set_quality(&c->cinfo, quality, TRUE);
    jpeg_start_compress(&c->cinfo, TRUE);
    return c;
}

// Sets the jump target anew, since the one from an earlier call died when that function returned.
// After false the compressor still exists and the caller must free it.
bool jpegWriteScanline(JpegCompressor* c, const unsigned char* row) {
    if (!c) return false;
    if (setjmp(c->err.escape)) return false;
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    return jpeg_write_scanlines(&c->cinfo, rows, 1) == 1;
}

bool jpegCompressFinish(JpegCompressor* c) {
    if (!c) return false;
    bool ok = true;
    if (setjmp(c->err.escape)) {
        ok = false;
    } else {
        jpeg_finish_compress(&c->cinfo);
    }
    jpeg_destroy_compress(&c->cinfo);
    delete c;
    return ok;
}

// Skips termDestination, so bytes still in the buffer never reach the sink.
void jpegCompressAbort(JpegCompressor* c) {
    if (!c) return;
    jpeg_destroy_compress(&c->cinfo);
    delete c;
}

}  // namespace qm::pdf
