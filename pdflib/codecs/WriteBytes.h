// A byte sink: the writer, the encoders and the security handler write
// through it into memory or a file.
#pragma once

#include <cstring>

namespace qm::pdf {

class WriteBytes {
public:
    virtual bool writeBytes(const void* data, int length) = 0;
    // The last byte written, 0 before any.
    virtual int lastByteWritten() const = 0;
    virtual long bytesWritten() const = 0;
    virtual ~WriteBytes() = default;

    // A null text writes nothing and gives false.
    bool writeString(const char* text) {
        return text ? writeBytes(text, static_cast<int>(std::strlen(text))) : false;
    }
};

}  // namespace qm::pdf
