#include "FlateEncoder.h"

#include "Ex.h"
#include "Filters.h"

#include <cstring>

namespace qm::pdf {

namespace {
// The line numbers are the messages' fixed codes.
const char* const kSource = "FlateEncoder.cpp";
}  // namespace

FlateEncoder::FlateEncoder(WriteBytes* next, int bufferSize)
    : next_(next), bufferSize_(bufferSize > 0 ? bufferSize : 4096) {
    std::memset(&zs_, 0, sizeof zs_);
    // The oldest zlib version text the stream format allows; zlib only
    // checks its first digit.
    if (deflateInit_(&zs_, Z_DEFAULT_COMPRESSION, "1.1.3", int(sizeof(z_stream))) != Z_OK)
        throw Ex(kSource, 14, "pdfCompressInit - deflateInit failed");
    buffer_ = new unsigned char[size_t(bufferSize_)];
    zs_.next_out = buffer_;
    zs_.avail_out = uInt(bufferSize_);
}

bool FlateEncoder::writeBytes(const void* data, int length) {
    // After a failed write the sink holds a cut stream: nothing more can help.
    if (failed_ || finished_) return false;
    if (length <= 0) return true;
    zs_.next_in = (Bytef*)data;
    zs_.avail_in = uInt(length);
    while (zs_.avail_in > 0) {
        if (deflate(&zs_, Z_NO_FLUSH) == Z_STREAM_ERROR)
            throw Ex(kSource, 26, "FlateEncoder::writeBytes - deflate failed ");
        if (zs_.avail_out == 0) {
            if (!next_->writeBytes(buffer_, bufferSize_)) failed_ = true;
            zs_.next_out = buffer_;
            zs_.avail_out = uInt(bufferSize_);
            if (failed_) return false;
        }
    }
    return true;
}

int FlateEncoder::lastByteWritten() const { throw Ex(kSource, 36, "unsupported func"); }
long FlateEncoder::bytesWritten() const { throw Ex(kSource, 37, "unsupported func"); }

bool FlateEncoder::finish() {
    if (finished_) return !failed_;
    finished_ = true;
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    for (;;) {
        int rc = deflate(&zs_, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&zs_);
            throw Ex(kSource, 48, "deflateEnd failed ");
        }
        int filled = bufferSize_ - int(zs_.avail_out);
        if (filled > 0 && !failed_ && !next_->writeBytes(buffer_, filled)) failed_ = true;
        zs_.next_out = buffer_;
        zs_.avail_out = uInt(bufferSize_);
        if (rc == Z_STREAM_END) break;
    }
    if (deflateEnd(&zs_) != Z_OK) throw Ex(kSource, 56, "deflateEnd failed ");
    return !failed_;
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

}  // namespace qm::pdf
