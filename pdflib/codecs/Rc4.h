// RC4 stream cipher: the security handler's cipher, also used by the viewer
// for stored settings.
#pragma once

#include <cstddef>

namespace qm::pdf {

// Key schedule into a 256-byte state.
void rc4Init(const unsigned char* key, size_t keyLength, unsigned char state[256]);
// One byte through the cipher; the caller keeps i and j (both start at 0).
unsigned char rc4Byte(unsigned char state[256], unsigned char& i, unsigned char& j, unsigned char byte);
// A fresh schedule, then `length` bytes; `in` and `out` may be the same buffer.
void rc4Crypt(const unsigned char* key, size_t keyLength, const unsigned char* in,
              unsigned char* out, size_t length);

// Keeps the schedule and indices for data processed in several pieces.
class Rc4 {
public:
    Rc4(const unsigned char* key, size_t keyLength) { rc4Init(key, keyLength, state_); }
    void crypt(const unsigned char* in, unsigned char* out, size_t length);

private:
    unsigned char state_[256];
    unsigned char i_ = 0, j_ = 0;
};

}  // namespace qm::pdf
