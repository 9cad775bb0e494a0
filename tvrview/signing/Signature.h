// The CryptoAPI signer: the signer's certificate from a system store, its
// private key (its own container, or a cached key blob imported into a
// container of ours), the chain, and detached CMS signatures of byte ranges.
#pragma once

#include "CryptoHandles.h"
#include "Signer.h"
#include "TString.h"

#include <string>
#include <vector>

class Signature : public qm::pdf::Signer {
public:
    enum Digest { SHA1, SHA256 };

    Signature() = default;
    ~Signature() override;
    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;

    // SHA-1 unless set.
    void setDigest(Digest digest) { digest_ = digest; }

    void setStoreName(const std::u16string& name) override { storeName_ = name; }
    void selectBySubject(const std::u16string& subject) override;
    void selectByIssuerSerial(const std::u16string& issuer, const std::u16string& serial) override;
    void provideKeys(const std::vector<unsigned char>& blob) override;
    void aquireCertificatePrivateKey() override;
    void buildChain() override;
    std::u16string getName() override;
    std::u16string getDistinguishedName() override;
    int keyBits() const override { return keyBits_; }
    std::vector<std::string> chainCertificates() const override;
    void sign(const unsigned char* first, long firstLength, const unsigned char* second, long secondLength) override;
    const std::string& signature() const override { return signature_; }
    std::vector<unsigned char> exportPrivateKey() override;

    PCCERT_CONTEXT certificate() const { return certificate_.get(); }

    // The factory the PDF library's signatures use.
    static qm::pdf::Signer* make() { return new Signature; }
    // The container that holds imported key blobs.
    static const WCHAR* silentContainer();

private:
    void openStore();
    void readKeyBits();
    HCRYPTPROV provider() const { return freeProvider_ ? ownedProvider_.get() : borrowedProvider_; }

    // Released in reverse order of declaration: the chain's certificates
    // and the key before the provider, the certificate before its store.
    ScopedCertStore store_;
    ScopedCertContext certificate_;
    ScopedCryptProv ownedProvider_;
    HCRYPTPROV borrowedProvider_ = 0;  // the certificate's cached provider, not ours to release
    ScopedCryptKey key_;
    ScopedCertChain chain_;
    DWORD keySpec_ = AT_KEYEXCHANGE;
    bool freeProvider_ = false;
    int keyBits_ = 1024;
    std::u16string storeName_ = u"My";
    Digest digest_ = SHA1;
    std::string signature_;
    std::vector<PCCERT_CONTEXT> chainCertificates_;
};
