// The PDF LZW filter: codes of 9 to 12 bits, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::pdf {

class LzwDecode {
public:
    // /EarlyChange 1 (the default) widens the codes one code early.
    explicit LzwDecode(int earlyChange = 1) : earlyChange_(earlyChange ? 1 : 0) {}
    // A new malloc'd buffer (with a spare zero byte) and its length; false for
    // codes that name no string. Throws Ex "Exceeded maximum encoding in LZW"
    // when the dictionary would pass 4096 entries.
    bool decode(const unsigned char* data, long length, unsigned char** out, long* outLength);

private:
    int readCode();

    int earlyChange_;
    const unsigned char* input_ = nullptr;
    long size_ = 0, position_ = 0;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    int width_ = 9;
};

}  // namespace qm::pdf
