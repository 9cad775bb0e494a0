// A byte sink for tests that keeps every piece it was given.
#pragma once

#include "WriteBytes.h"

#include <string>
#include <vector>

using namespace qm::pdf;

class RecordingSink : public WriteBytes {
public:
    bool writeBytes(const void* data, int length) override {
        pieces.emplace_back((const char*)data, size_t(length > 0 ? length : 0));
        all += pieces.back();
        return !failWrites;
    }
    int lastByteWritten() const override { return all.empty() ? 0 : (unsigned char)all.back(); }
    long bytesWritten() const override { return long(all.size()); }

    std::vector<std::string> pieces;
    std::string all;
    bool failWrites = false;
};
