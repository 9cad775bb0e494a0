// A growable byte buffer behind the WriteBytes interface: stream data, and the
// library's general output buffer.
#pragma once

#include "WriteBytes.h"

namespace qm::pdf {

class MemBuffer : public WriteBytes {
public:
    MemBuffer() = default;
    // Room for `capacity` bytes before the first growth.
    explicit MemBuffer(int capacity);
    // A copy of `length` bytes.
    MemBuffer(const void* bytes, int length);
    MemBuffer(const MemBuffer&) = delete;
    MemBuffer& operator=(const MemBuffer&) = delete;
    ~MemBuffer() override;

    // n <= 0 writes nothing and succeeds; false (nothing changed) when memory
    // runs out.
    bool writeBytes(const void* bytes, int n) override;
    int lastByteWritten() const override { return lastByte; }
    long bytesWritten() const override { return size; }

    // The whole buffer into the file (binary); false for an empty buffer or
    // a file that cannot be written.
    bool writeToFile(const char16_t* path) const;
    // Empties the buffer and frees its memory.
    void clear();
    // Empties the buffer and makes it a view of bytes it does not own; a
    // later write copies them first.
    void refer(const void* bytes, int length);
    // Frees this buffer's bytes and takes the other's, which is left empty.
    void takeFrom(MemBuffer& other);
    // Hands the buffer (malloc'd) to the caller and empties this one.
    unsigned char* release();

    unsigned char lastByte = 0;
    unsigned char* data = nullptr;
    int size = 0;
    int capacity = 0;
    bool ownsData = true;
};

}  // namespace qm::pdf
