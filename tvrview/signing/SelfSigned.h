// A new RSA key pair and a self-signed certificate for it, stored in the
// current user's "My" store with the key's container named on it, where the
// signer later finds it by its subject.
#pragma once

#include "CryptoHandles.h"
#include "TString.h"

#include <string>
#include <vector>

// The seven fields of the new-certificate dialog, in the subject's order.
struct CertificateFields {
    WString name, unit, organisation, locality, state, country, email;
};

// "CN=..., OU=..., O=..., L=..., S=..., C=..., E=..." of the fields given.
WString certificateSubject(const CertificateFields& fields);

class SelfSigned {
public:
    SelfSigned() = default;
    ~SelfSigned();
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;

    // Throws Ex in the system-error form naming the failed call. Keys of
    // `keyBits` (2048 unless the settings say otherwise).
    void create(const CertificateFields& fields, int keyBits = 2048);

    // What was made, for the caller and the tests.
    PCCERT_CONTEXT certificate() const { return added_.get(); }
    const std::string& containerName() const { return container_; }

    // The validity's end: the same date and time two years on (28 February
    // for a 29 February).
    static SYSTEMTIME twoYearsLater(const SYSTEMTIME& from);

private:
    std::vector<BYTE> name_;
    ScopedCryptProv provider_;
    ScopedCryptKey key_;
    ScopedCryptHash hash_;
    std::vector<BYTE> hashValue_;
    std::vector<BYTE> publicKeyInfo_;
    std::vector<BYTE> extensions_[4];
    std::vector<BYTE> encoded_;
    ScopedCertStore store_;
    ScopedCertContext added_;
    std::string container_;
};
