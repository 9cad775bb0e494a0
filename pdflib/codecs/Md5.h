// MD5 message digest (RFC 1321), used for the security handler's keys and by
// the viewer for stored passwords and settings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::pdf {

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bits processed, low word first
    unsigned char buffer[64];
};

void md5Init(Md5Context* ctx);
void md5Update(Md5Context* ctx, const unsigned char* data, size_t length);
// Writes the 16-byte digest and clears the context.
void md5Final(unsigned char digest[16], Md5Context* ctx);
void md5Digest(const unsigned char* data, size_t length, unsigned char digest[16]);

}  // namespace qm::pdf
