// A byte sink: the writer's output, stream data, compressors and ciphers
// all write through it.
#pragma once

class WriteBytes {
public:
    virtual bool writeBytes(const void* data, long length) = 0;
    // The last byte written (0 before any).
    virtual unsigned char lastByte() = 0;
    virtual long bytesWritten() = 0;
    virtual ~WriteBytes() = default;

    // A NUL-terminated text; a null text writes nothing and gives false.
    bool writeString(const char* text);
};
