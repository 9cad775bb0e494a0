// zlib compression in front of another sink: the writer's and the engines'
// way to make /FlateDecode streams.
#pragma once

#include "WriteBytes.h"

#include <zlib.h>

namespace qm::pdf {

class FlateEncoder : public WriteBytes {
public:
    // Full buffers of `bufferSize` bytes go to `next`, which is not owned.
    FlateEncoder(WriteBytes* next, int bufferSize);
    // False once `next` has refused a write (and after finish): the stream is
    // then cut, and every later write and finish also give false.
    bool writeBytes(const void* data, int length) override;
    // Not known before the end of the stream: both throw Ex "unsupported func".
    int lastByteWritten() const override;
    long bytesWritten() const override;
    // Ends the zlib stream; false when any write to `next` failed. A second
    // call only repeats the result. The destructor calls it (and cannot report).
    bool finish();
    ~FlateEncoder() override;

private:
    WriteBytes* next_;
    z_stream zs_;
    unsigned char* buffer_;
    int bufferSize_;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace qm::pdf
