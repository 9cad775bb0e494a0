// The PDF standard security handler: passwords to file keys, /O and /U for
// documents saved encrypted, and RC4 of one object's strings and streams.
// Revision 2 (40-bit keys) and revision 3 (keys of 5 to 16 bytes).
#pragma once

#include <cstddef>
#include <string>

namespace qm::pdf {

class WriteBytes;

class PdfSecurityHandler {
public:
    PdfSecurityHandler();
    // A document read: /U, /O (32 bytes each), the first /ID element (16
    // bytes), /P, the key length in bytes and /R. No key is derived yet.
    PdfSecurityHandler(const unsigned char* userKey, const unsigned char* ownerKey,
                       const unsigned char* fileId, int permissions, int keyLength,
                       int revision);

    // A document to be saved encrypted: 5-byte keys are written as revision 2,
    // 16-byte keys as revision 3. Without a file ID one is made.
    void setup(const char16_t* userPassword, const char16_t* ownerPassword, int permissions,
               int keyLength, const unsigned char* fileId = nullptr);

    bool checkUserPassword(const char16_t* password);
    bool checkOwnerPassword(const char16_t* password);
    // The empty password is not the owner password (the handler is unchanged).
    bool hasOwnerPassword() const;
    // The user password of the last successful check (at most 32 characters).
    std::u16string getUserPassword() const;

    void computeFileKey(const unsigned char* password, size_t length);
    void computeOwnerKey(const char* userPassword, const char* ownerPassword);
    void computeUserKey(const char* userPassword);
    // On a wrong password the handler is left exactly as it was.
    bool authenticateUser(const unsigned char* password, size_t length);
    bool authenticateOwner(const unsigned char* password, size_t length);

    // RC4 with the key of objectNumber and generation.
    void cryptString(unsigned char* buffer, size_t length) const;
    // A string token in file form (with delimiters) enciphered or deciphered:
    // new[] text, hexadecimal when the token was, else a literal string.
    // Null for a token text of fewer than 2 characters.
    char* cryptStringTok(const char* text, int length, int* outLength) const;
    // RC4 of the data to the sink in pieces of 2000 bytes.
    bool encryptStream(const unsigned char* data, size_t length, WriteBytes* sink) const;

    // The RC4 key of the current object; returns its length.
    size_t objectKey(unsigned char key[16]) const;
    const unsigned char* fileKeyBytes() const { return fileKey; }

    int keyLength = 5;
    int revision = 2;
    int permissions = 0;
    int objectNumber = 0;
    int generation = 0;
    unsigned char ownerKey[32] = {};
    unsigned char userKey[32] = {};
    unsigned char fileId[16] = {};
    unsigned char fileKey[32] = {};
    unsigned char paddedUserPassword[32] = {};
    unsigned char paddedOwnerPassword[32] = {};

private:
    bool userKeyMatches() const;
};

// 16 bytes that never repeat: MD5 of random bytes, a counter and the two values.
void makeFileId(int first, int second, unsigned char out[16]);

}  // namespace qm::pdf
