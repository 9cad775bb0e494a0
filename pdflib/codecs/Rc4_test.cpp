/*
 * Compares the cipher with published results, then checks that working in place or in pieces
 * changes nothing. The one-call rc4Crypt is tested on known vectors first and then serves as the
 * reference for the Rc4 class.
 */
#include "Rc4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm::pdf;

namespace {

// Reads two digits per byte; an odd digit at the end is dropped.
std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((unsigned char)std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

TEST(Rc4, PublishedVectors) {
    struct Case { std::string key, plain, cipherHex; };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(c.plain.size());
        rc4Crypt((const unsigned char*)c.key.data(), c.key.size(), (const unsigned char*)c.plain.data(),
                 out.data(), out.size());
        EXPECT_EQ(out, unhex(c.cipherHex)) << c.key;
    }
}

TEST(Rc4, KeyStreamOfRfc6229) {
    // 40-bit key 0102030405: key-stream bytes at offsets 0 and 4080 (also what
    // "openssl enc -rc4-40 -K 0102030405" gives).
    const unsigned char key[] = {1, 2, 3, 4, 5};
    // XOR with zero leaves the key stream itself as the output. 4096 bytes reach just past the
    // last block checked, 4080 + 16.
    std::vector<unsigned char> zeros(4096, 0), stream(4096);
    rc4Crypt(key, 5, zeros.data(), stream.data(), stream.size());
    EXPECT_EQ(std::vector<unsigned char>(stream.begin(), stream.begin() + 16),
              unhex("b2396305f03dc027ccc3524a0a1118a8"));
    EXPECT_EQ(std::vector<unsigned char>(stream.begin() + 4080, stream.begin() + 4096),
              unhex("068326a2118416d21f9d04b2cd1ca050"));
}

TEST(Rc4, InPlaceAndPiecesAgreeWithOneCall) {
    // The array also holds a terminating zero, so the length is given as 6 to keep it out of the
    // key.
    const unsigned char key[] = "pieces";
    std::vector<unsigned char> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 31);
    std::vector<unsigned char> whole(data.size());
    rc4Crypt(key, 6, data.data(), whole.data(), data.size());

    std::vector<unsigned char> inPlace = data;
    rc4Crypt(key, 6, inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, whole);

    Rc4 rc4(key, 6);
    std::vector<unsigned char> pieces(data.size());
    // 2000 is no multiple of 256, so i_ stands at 208 here, and a second call that restarted the
    // indices would give different bytes.
    rc4.crypt(data.data(), pieces.data(), 2000);
    rc4.crypt(data.data() + 2000, pieces.data() + 2000, 3000);
    EXPECT_EQ(pieces, whole);
}
