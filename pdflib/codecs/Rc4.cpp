/*
 * Generates a key stream from a permuted 256-byte table and XORs it onto the data, so the same
 * call encrypts and decrypts.
 */
#include "Rc4.h"

namespace qm::pdf {

void rc4Init(const unsigned char* key, size_t keyLength, unsigned char state[256]) {
    for (int k = 0; k < 256; ++k) state[k] = (unsigned char)k;
    // An empty key leaves the table in its identity order and avoids a remainder by zero below.
    if (keyLength == 0) return;
    unsigned char j = 0;
    for (int k = 0; k < 256; ++k) {
        j = (unsigned char)(j + state[k] + key[k % keyLength]);
        unsigned char t = state[k];
        state[k] = state[j];
        state[j] = t;
    }
}

unsigned char rc4Byte(unsigned char state[256], unsigned char& i, unsigned char& j, unsigned char byte) {
    i = (unsigned char)(i + 1);
    j = (unsigned char)(j + state[i]);
    unsigned char t = state[i];
    state[i] = state[j];
    state[j] = t;
    return byte ^ state[(unsigned char)(state[i] + state[j])];
}

void Rc4::crypt(const unsigned char* in, unsigned char* out, size_t length) {
    unsigned char i = i_, j = j_;
    for (size_t n = 0; n < length; ++n) out[n] = rc4Byte(state_, i, j, in[n]);
    // Storing the indices back lets the next call continue the key stream where this one stopped.
    i_ = i;
    j_ = j;
}

void rc4Crypt(const unsigned char* key, size_t keyLength, const unsigned char* in,
              unsigned char* out, size_t length) {
    Rc4 rc4(key, keyLength);
    rc4.crypt(in, out, length);
}

}  // namespace qm::pdf
