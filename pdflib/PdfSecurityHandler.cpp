/*
 * Derives the RC4 keys of an encrypted PDF from its passwords and enciphers or deciphers strings
 * and streams with them. For a new document, setup computes the owner entry, then the file key and
 * the user entry. For an existing one the constructor takes the stored entries, and a password
 * check has to succeed before the file key can be used. The key of a single string or stream also
 * depends on the fields objectNumber and generation, so these must be set before that object is
 * processed.
 */
#include "PdfSecurityHandler.h"

#include "Cp1252.h"
#include "Md5.h"
#include "PdfString.h"
#include "Rc4.h"
#include "WriteBytes.h"

#include <atomic>
#include <cstring>
#include <random>

namespace qm::pdf {

namespace {

const unsigned char kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Fills exactly 32 bytes: a 5-character password is followed by the first 27 bytes of kPad, an
// empty one gives kPad itself, and a longer one is cut. A null pointer is allowed with length 0.
void padPassword(const unsigned char* password, size_t length, unsigned char out[32]) {
    if (length > 32) length = 32;
    if (length) std::memcpy(out, password, length);
    std::memcpy(out + length, kPad, 32 - length);
}

void put32(unsigned char* p, int v) {
    uint32_t u = uint32_t(v);
    // Low byte first whatever the machine's byte order: -4 gives FC FF FF FF.
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(u >> (8 * i));
}

// The RC4 key of round `round` of the revision 3 loops: every byte XOR round.
void xorKey(const unsigned char* key, size_t n, int round, unsigned char* out) {
    for (size_t i = 0; i < n; ++i) out[i] = (unsigned char)(key[i] ^ round);
}

}  // namespace

// A password in the ANSI code page, as a 260-byte buffer holds it.
std::string passwordBytes(const char16_t* text) {
    std::string out = text ? wideToAnsi(text) : std::string();
    if (out.size() > 259) out.resize(259);
    return out;
}

PdfSecurityHandler::PdfSecurityHandler() = default;

PdfSecurityHandler::PdfSecurityHandler(const unsigned char* user, const unsigned char* owner,
                                       const unsigned char* id, int p, int length, int r)
    : keyLength(length), revision(r), permissions(p) {
    // The bounds keep later loops and copies inside the 16-byte key buffers.
    if (keyLength < 5) keyLength = 5;
    if (keyLength > 16) keyLength = 16;
    std::memcpy(userKey, user, 32);
    std::memcpy(ownerKey, owner, 32);
    std::memcpy(fileId, id, 16);
}

void PdfSecurityHandler::setup(const char16_t* user, const char16_t* owner, int p, int length,
                               const unsigned char* id) {
    // Two forms are produced: 16 bytes with revision 3, and 5 bytes with revision 2 for every
    // other length.
    keyLength = length == 16 ? 16 : 5;
    revision = keyLength == 16 ? 3 : 2;
    permissions = p;
    objectNumber = 0;
    generation = 0;
    if (id) {
        std::memcpy(fileId, id, 16);
    } else {
        int value = (user && *user ? int(*user) : 0) + keyLength + (owner && *owner ? int(*owner) : 0);
        // The file key is hashed from this ID, so the document has to be stored with it or its
        // password will no longer fit.
        makeFileId(p, value, fileId);
    }
    std::string u = passwordBytes(user), o = passwordBytes(owner);
    // The owner entry must come first, because computeFileKey, called from computeUserKey, hashes
    // ownerKey.
    computeOwnerKey(u.c_str(), o.c_str());
    computeUserKey(u.c_str());
}

// Needs ownerKey, permissions, fileId, keyLength and revision in place; a change to one of the
// first three gives a different key. It also leaves the padded password behind for
// getUserPassword.
void PdfSecurityHandler::computeFileKey(const unsigned char* password, size_t length) {
    padPassword(password, length, paddedUserPassword);
    Md5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, paddedUserPassword, 32);
    md5Update(&ctx, ownerKey, 32);
    unsigned char p[4];
    put32(p, permissions);
    md5Update(&ctx, p, 4);
    md5Update(&ctx, fileId, 16);
    md5Final(fileKey, &ctx);
    // These rounds hash only the first keyLength bytes, unlike those for the owner entry, which
    // take all 16.
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) md5Digest(fileKey, keyLength, fileKey);
}

void PdfSecurityHandler::computeOwnerKey(const char* user, const char* owner) {
    if (!user) user = "";
    // Without an owner password the user password takes its place, so it then passes the owner
    // check too.
    if (!owner || !*owner) owner = user;
    padPassword((const unsigned char*)owner, std::strlen(owner), paddedOwnerPassword);
    unsigned char hash[16];
    md5Digest(paddedOwnerPassword, 32, hash);
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) md5Digest(hash, 16, hash);
    padPassword((const unsigned char*)user, std::strlen(user), paddedUserPassword);
    rc4Crypt(hash, keyLength, paddedUserPassword, ownerKey, 32);
    if (revision >= 3) {
        unsigned char key[16];
        // Round 0 is the pass above with the unchanged key, which makes 20 passes in all.
        for (int round = 1; round <= 19; ++round) {
            xorKey(hash, keyLength, round, key);
            rc4Crypt(key, keyLength, ownerKey, ownerKey, 32);
        }
    }
}

void PdfSecurityHandler::computeUserKey(const char* user) {
    if (!user) user = "";
    computeFileKey((const unsigned char*)user, std::strlen(user));
    // Revision 2 enciphers the constant padding; revision 3 enciphers a hash of the padding and
    // the file ID.
    if (revision < 3) {
        rc4Crypt(fileKey, keyLength, kPad, userKey, 32);
        return;
    }
    Md5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, kPad, 32);
    md5Update(&ctx, fileId, 16);
    unsigned char hash[16];
    md5Final(hash, &ctx);
    rc4Crypt(fileKey, keyLength, hash, userKey, 16);
    unsigned char key[16];
    for (int round = 1; round <= 19; ++round) {
        xorKey(fileKey, keyLength, round, key);
        rc4Crypt(key, keyLength, userKey, userKey, 16);
    }
    // Just the first 16 bytes carry the check value, and userKeyMatches compares no more than
    // these.
    std::memset(userKey + 16, 0, 16);
}

bool PdfSecurityHandler::userKeyMatches() const {
    if (revision < 3) {
        unsigned char check[32];
        rc4Crypt(fileKey, keyLength, userKey, check, 32);
        return std::memcmp(check, kPad, 32) == 0;
    }
    unsigned char check[16], key[16];
    std::memcpy(check, userKey, 16);
    // RC4 with the same key undoes itself, so the passes run backwards. Round 0 leaves the key as
    // it is and undoes the first pass.
    for (int round = 19; round >= 0; --round) {
        xorKey(fileKey, keyLength, round, key);
        rc4Crypt(key, keyLength, check, check, 16);
    }
    Md5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, kPad, 32);
    md5Update(&ctx, fileId, 16);
    unsigned char hash[16];
    md5Final(hash, &ctx);
    return std::memcmp(check, hash, 16) == 0;
}

bool PdfSecurityHandler::authenticateUser(const unsigned char* password, size_t length) {
    // computeFileKey overwrites the file key and the padded password. The copy brings back the
    // earlier state, so a wrong guess does not spoil a successful one.
    PdfSecurityHandler saved = *this;
    computeFileKey(password, length);
    if (userKeyMatches()) return true;
    *this = saved;
    return false;
}

bool PdfSecurityHandler::authenticateOwner(const unsigned char* password, size_t length) {
    PdfSecurityHandler saved = *this;
    padPassword(password, length, paddedOwnerPassword);
    unsigned char hash[16];
    md5Digest(paddedOwnerPassword, 32, hash);
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) md5Digest(hash, 16, hash);
    unsigned char user[32];
    std::memcpy(user, ownerKey, 32);
    if (revision >= 3) {
        unsigned char key[16];
        // Undoes rounds 19 to 1 of computeOwnerKey; the pass with the plain hash follows below for
        // both revisions.
        for (int round = 19; round >= 1; --round) {
            xorKey(hash, keyLength, round, key);
            rc4Crypt(key, keyLength, user, user, 32);
        }
    }
    rc4Crypt(hash, keyLength, user, user, 32);
    // The deciphered bytes are the padded user password itself.
    if (authenticateUser(user, 32)) return true;
    *this = saved;
    return false;
}

bool PdfSecurityHandler::checkUserPassword(const char16_t* password) {
    std::string p = passwordBytes(password);
    return authenticateUser((const unsigned char*)p.data(), p.size());
}

bool PdfSecurityHandler::checkOwnerPassword(const char16_t* password) {
    std::string p = passwordBytes(password);
    return authenticateOwner((const unsigned char*)p.data(), p.size());
}

bool PdfSecurityHandler::hasOwnerPassword() const {
    // Tried on a copy, since a successful check would replace the keys of this object.
    PdfSecurityHandler probe = *this;
    return !probe.authenticateOwner(nullptr, 0);
}

std::u16string PdfSecurityHandler::getUserPassword() const {
    size_t length = 32;
    // Looks for the shortest tail that equals the start of kPad. For "abc" the last 29 bytes
    // match, so the length is 32 - 29 = 3; without a match all 32 bytes are the password.
    for (size_t tail = 1; tail <= 32; ++tail) {
        if (std::memcmp(paddedUserPassword + 32 - tail, kPad, tail) == 0) {
            length = 32 - tail;
            break;
        }
    }
    return ansiToWide((const char*)paddedUserPassword, int(length));
}

size_t PdfSecurityHandler::objectKey(unsigned char key[16]) const {
    // 21 bytes hold the longest file key, 16, plus three bytes of object number and two of
    // generation, low bytes first.
    unsigned char material[21];
    std::memcpy(material, fileKey, keyLength);
    uint32_t num = uint32_t(objectNumber), gen = uint32_t(generation);
    material[keyLength] = (unsigned char)num;
    material[keyLength + 1] = (unsigned char)(num >> 8);
    material[keyLength + 2] = (unsigned char)(num >> 16);
    material[keyLength + 3] = (unsigned char)gen;
    material[keyLength + 4] = (unsigned char)(gen >> 8);
    unsigned char hash[16];
    md5Digest(material, keyLength + 5, hash);
    // Five bytes more than the file key, at most 16: a 5-byte key gives 10, a 16-byte key stays at
    // 16.
    size_t n = keyLength + 5 < 16 ? keyLength + 5 : 16;
    std::memcpy(key, hash, n);
    return n;
}

// Works in place and in both directions, as RC4 enciphers and deciphers alike.
void PdfSecurityHandler::cryptString(unsigned char* buffer, size_t length) const {
    unsigned char key[16];
    size_t n = objectKey(key);
    rc4Crypt(key, n, buffer, buffer, length);
}

bool PdfSecurityHandler::encryptStream(const unsigned char* data, size_t length, WriteBytes* sink) const {
    unsigned char key[16];
    size_t keyLength = objectKey(key);
    // One cipher object serves all pieces, because its key stream has to run on from piece to
    // piece. 4500 bytes go out as 2000, 2000 and 500.
    Rc4 rc4(key, keyLength);
    unsigned char piece[2000];
    size_t done = 0;
    // The test comes last, so empty data still reaches the sink as one write of 0 bytes.
    do {
        size_t n = length - done < sizeof piece ? length - done : sizeof piece;
        rc4.crypt(data + done, piece, n);
        if (!sink->writeBytes(piece, int(n))) return false;
        done += n;
    } while (done < length);
    return true;
}

// Takes a string as written in the file and returns it enciphered or deciphered in the same
// notation, hexadecimal or literal. On null the length is 0; otherwise the caller has to release
// the result.
char* PdfSecurityHandler::cryptStringTok(const char* text, int length, int* outLength) const {
    *outLength = 0;
    if (!text || length < 2) return nullptr;
    int n = 0;
    char* bytes = decodePdfString(text, length, &n);
    if (!bytes) return nullptr;
    cryptString((unsigned char*)bytes, size_t(n));
    char* out;
    if (text[0] == '<') {
        static const char digits[] = "0123456789abcdef";
        // Two digits for each byte, the two brackets and the final zero: 3 bytes need 9
        // characters, and the reported length is 8.
        out = new char[size_t(n) * 2 + 3];
        int k = 0;
        out[k++] = '<';
        for (int i = 0; i < n; ++i) {
            unsigned char b = (unsigned char)bytes[i];
            out[k++] = digits[b >> 4];
            out[k++] = digits[b & 15];
        }
        out[k++] = '>';
        out[k] = 0;
        *outLength = k;
    } else {
        out = pdfLiteralString(bytes, n, outLength);
    }
    delete[] bytes;
    return out;
}

void makeFileId(int first, int second, unsigned char out[16]) {
    // The ID is public but must not repeat: fresh entropy for every call, plus
    // a process counter in case the random source is weak.
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    unsigned char material[16 + 4 + 4 + 4];
    for (int i = 0; i < 16; i += 4) put32(material + i, int(device()));
    // The increment is atomic, so calls from different threads put different counter values into
    // the hash.
    put32(material + 16, int(++counter));
    put32(material + 20, first);
    put32(material + 24, second);
    md5Digest(material, sizeof material, out);
}

}  // namespace qm::pdf
