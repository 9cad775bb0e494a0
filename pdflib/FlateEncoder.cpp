/*
 * Compresses what is written to it with zlib and passes the result on to the next sink in blocks.
 * Compressed bytes gather in one buffer, which writeBytes hands on only when it is full. finish
 * drains what zlib still holds and closes the stream, and the destructor calls it too, so the sink
 * has to outlive the encoder.
 */
#include "FlateEncoder.h"

#include "Ex.h"
#include "Filters.h"

#include <cstring>

FlateEncoder::FlateEncoder(WriteBytes* next, int bufferSize)
    : next_(next), bufferSize_(bufferSize > 0 ? bufferSize : 4096) {
    // Null allocator fields make zlib use its own memory functions.
    std::memset(&zs_, 0, sizeof zs_);
    // The oldest zlib version text the stream format allows; zlib only
    // checks its first digit.
    if (deflateInit_(&zs_, Z_DEFAULT_COMPRESSION, "1.1.3", int(sizeof(z_stream))) != Z_OK)
        throw Ex(__FILE__, __LINE__, "pdfCompressInit - deflateInit failed");
    buffer_ = new unsigned char[size_t(bufferSize_)];
    zs_.next_out = buffer_;
    zs_.avail_out = uInt(bufferSize_);
}

bool FlateEncoder::writeBytes(const void* data, int length) {
    if (length <= 0) return true;
    zs_.next_in = (Bytef*)data;
    zs_.avail_in = uInt(length);
    // Output that does not fill the buffer stays there for the next call or for finish.
    while (zs_.avail_in > 0) {
        if (deflate(&zs_, Z_NO_FLUSH) == Z_STREAM_ERROR)
            throw Ex(__FILE__, __LINE__, "FlateEncoder::writeBytes - deflate failed ");
        if (zs_.avail_out == 0) {
            next_->writeBytes(buffer_, bufferSize_);
            zs_.next_out = buffer_;
            zs_.avail_out = uInt(bufferSize_);
        }
    }
    return true;
}

int FlateEncoder::lastByteWritten() const { throw Ex(__FILE__, __LINE__, "unsupported func"); }
long FlateEncoder::bytesWritten() const { throw Ex(__FILE__, __LINE__, "unsupported func"); }

void FlateEncoder::finish() {
    if (finished_) return;
    // Set before the work, so that a finish that threw is not run again by the destructor.
    finished_ = true;
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    for (;;) {
        // With Z_FINISH zlib wants to be called again with fresh output space until it reports the
        // stream's end.
        int rc = deflate(&zs_, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&zs_);
            throw Ex(__FILE__, __LINE__, "deflateEnd failed ");
        }
        // The last block is usually partly filled: 4096 bytes with 4000 still free leave 96 to
        // write.
        int filled = bufferSize_ - int(zs_.avail_out);
        if (filled > 0) next_->writeBytes(buffer_, filled);
        zs_.next_out = buffer_;
        zs_.avail_out = uInt(bufferSize_);
        if (rc == Z_STREAM_END) break;
    }
    if (deflateEnd(&zs_) != Z_OK) throw Ex(__FILE__, __LINE__, "deflateEnd failed ");
}

FlateEncoder::~FlateEncoder() {
    try {
        finish();
    } catch (const Ex& e) {
        // A destructor cannot report; the sink then holds a cut stream.
        pdfTrace("%s", e.message());
    }
    delete[] buffer_;
}
