// What a document's signature needs of the one who signs: the certificate
// and its names, the private key, the chain, and the signature of two byte
// ranges as a detached PKCS #7 (CMS) SignedData. The Win32 build signs
// through CryptoAPI; the library itself holds no key.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qm::pdf {

class Signer {
public:
    virtual ~Signer() = default;

    // The system certificate store the selections search ("My" unless set).
    virtual void setStoreName(const std::u16string& name) = 0;
    // The first certificate whose subject holds the text.
    virtual void selectBySubject(const std::u16string& subject) = 0;
    // Issuer as text, serial as hex digit pairs, most significant first.
    virtual void selectByIssuerSerial(const std::u16string& issuer, const std::u16string& serial) = 0;
    // A private key blob cached by the settings, in place of the
    // certificate's own key.
    virtual void provideKeys(const std::vector<unsigned char>& blob) = 0;
    virtual void aquireCertificatePrivateKey() = 0;
    virtual void buildChain() = 0;

    virtual std::u16string getName() = 0;
    virtual std::u16string getDistinguishedName() = 0;
    // The key length in bits.
    virtual int keyBits() const = 0;
    // DER certificates, end entity first.
    virtual std::vector<std::string> chainCertificates() const = 0;
    // The DER SignedData of the bytes of both ranges, in that order; it
    // replaces the last one.
    virtual void sign(const unsigned char* first, long firstLength, const unsigned char* second,
                      long secondLength) = 0;
    virtual const std::string& signature() const = 0;
    // The private key as the system's key blob; throws when it cannot be
    // exported.
    virtual std::vector<unsigned char> exportPrivateKey() = 0;
};

// A new signer of the platform's; null throws. The Win32 build installs its
// CryptoAPI signer, tests their own.
using SignerFactory = Signer* (*)();
void setSignerFactory(SignerFactory factory);
SignerFactory signerFactory();

}  // namespace qm::pdf
