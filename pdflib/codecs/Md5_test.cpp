/*
 * Checks the digest against known values, against itself when the input arrives in two pieces, and
 * for the wiping of its context. The one-call md5Digest, reached through md5Hex, serves as the
 * reference for the Init, Update, Final sequence.
 */
#include "Md5.h"

#include "testing/TestBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace qm::pdf;

namespace {

std::string md5Hex(const std::string& text) {
    unsigned char d[16];
    md5Digest((const unsigned char*)text.data(), text.size(), d);
    return hexOf(d, 16);
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    struct Case { const char* text; const char* digest; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, PiecewiseUpdatesEqualOneCall) {
    // Split points around the 64-byte block and the 56-byte padding limit.
    std::string text(1000, 'x');
    // Neighbouring bytes differ by 7, so data taken from the wrong offset changes the digest,
    // which a constant fill would hide.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char(i * 7 + 3);
    // A message of 55 bytes plus the 0x80 marker and the 8-byte length fills one block exactly; 56
    // needs a second. 119 and 120 repeat this one block later.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string part = text.substr(0, len);
        // Split 0 makes the first update empty, and a split equal to the length makes the second
        // one empty.
        for (size_t split : {0u, 1u, 17u, 63u, 64u}) {
            if (split > len) continue;
            Md5Context ctx;
            md5Init(&ctx);
            md5Update(&ctx, (const unsigned char*)part.data(), split);
            md5Update(&ctx, (const unsigned char*)part.data() + split, len - split);
            unsigned char d[16];
            md5Final(d, &ctx);
            EXPECT_EQ(hexOf(d, 16), md5Hex(part)) << len << "/" << split;
        }
    }
}

TEST(Md5, FinalClearsTheContext) {
    Md5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, (const unsigned char*)"abc", 3);
    unsigned char d[16];
    md5Final(d, &ctx);
    Md5Context zero;
    // The struct is compared as raw bytes; its 88 bytes are all members, with no padding between
    // them.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}
