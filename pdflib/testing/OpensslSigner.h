// A signer for the library's own tests: keys and self-signed certificates
// made by the openssl program, signatures by "openssl cms -sign" (a detached
// SignedData with the signer's certificate), so that the object side is
// tested on its own and the signature by a tool of its own.
#pragma once

#include "Ex.h"
#include "Signer.h"
#include "testing/OutsideTools.h"

#include <memory>
#include <string>
#include <vector>

// Stands in for a certificate store and a signing provider by running openssl on key and
// certificate files in the scratch folder. Identities are first made and added to one process-wide
// store; a signer then selects one of them by subject, and its names, certificate and key all come
// from that selection. Signing therefore needs a selection first, and the signature can be read
// only after it. The digest and the count of key requests are shared by all signers, so a test can
// set or read them without holding the signer.
struct TestIdentity {
    std::string commonName;  // UTF-8
    std::string organisation;
    int bits = 2048;
    std::string keyPem, certPem, certDer;  // paths
};

// The certificates the test signer's store holds, in store order.
inline std::vector<TestIdentity>& testStore() {
    static std::vector<TestIdentity> store;
    return store;
}

// A new key of `bits` and its self-signed certificate, put in the store.
inline const TestIdentity& makeTestIdentity(const std::string& commonName, int bits,
                                            const std::string& organisation = "Quiremill Tests") {
    static int counter = 0;
    TestIdentity id;
    id.commonName = commonName;
    id.organisation = organisation;
    id.bits = bits;
    std::string base = scratchDir() + "/identity" + std::to_string(++counter);
    id.keyPem = base + "-key.pem";
    id.certPem = base + "-cert.pem";
    id.certDer = base + "-cert.der";
    // The parentheses let the error output of both commands be captured together. The names go
    // into a quoted shell argument and a slash-separated subject, so they must hold neither a
    // single quote nor a slash. The key is left unencrypted so that signing never asks for a
    // passphrase.
    ToolRun made = runTool("(openssl req -x509 -utf8 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout '" +
                           id.keyPem + "' -out '" + id.certPem + "' -days 30 -subj '/CN=" + commonName + "/O=" +
                           organisation + "' && openssl x509 -in '" + id.certPem + "' -outform DER -out '" +
                           id.certDer + "')");
    EXPECT_EQ(made.status, 0) << made.output;
    testStore().push_back(id);
    // The reference points into a vector, so it holds only until the next identity is made.
    return testStore().back();
}

class OpensslSigner : public qm::pdf::Signer {
public:
    static inline std::string digest = "sha256";
    static inline int keysAcquired = 0;

    void setStoreName(const std::u16string&) override {}
    void selectBySubject(const std::u16string& subject) override {
        // With "Anna Bell" stored before "Anna", asking for "Anna" still gets the second. The
        // looser pass also matches the organisation, and an empty subject fits the first identity
        // in the store.
        std::string s = utf8(subject);
        // An exact name first, then the first one holding the text.
        for (const TestIdentity& id : testStore())
            if (id.commonName == s) return select(id);
        for (const TestIdentity& id : testStore())
            if (("CN=" + id.commonName + ", O=" + id.organisation).find(s) != std::string::npos) return select(id);
        throw Ex("OpensslSigner", 1, "CertFindCertificateInStore : Cannot find object or property. (0x80092004 / "
                                     "-2146885628)");
    }
    void selectByIssuerSerial(const std::u16string& issuer, const std::u16string&) override {
        // The certificates are self-signed, so issuer and subject are the same name; the serial
        // number is ignored.
        selectBySubject(issuer);
    }
    void provideKeys(const std::vector<unsigned char>&) override { ++keysAcquired; }
    void aquireCertificatePrivateKey() override { ++keysAcquired; }
    void buildChain() override {}
    std::u16string getName() override { return fromUtf8(id_.commonName); }
    std::u16string getDistinguishedName() override {
        return fromUtf8("CN=" + id_.commonName + ", O=" + id_.organisation);
    }
    int keyBits() const override { return id_.bits; }
    // A self-signed certificate is its own root, so the chain is this one.
    std::vector<std::string> chainCertificates() const override { return {readBytesFrom(id_.certDer)}; }
    void sign(const unsigned char* a, long an, const unsigned char* b, long bn) override {
        // Each call overwrites the same files. The two pieces are joined in order, since the
        // signature covers them as one run of bytes, and -binary keeps openssl from converting
        // line endings in them.
        std::string base = scratchDir() + "/signing";
        writeBytesTo(base + ".bin", std::string(reinterpret_cast<const char*>(a), size_t(an)) +
                                        std::string(reinterpret_cast<const char*>(b), size_t(bn)));
        ToolRun run = runTool("openssl cms -sign -binary -md " + digest + " -in '" + base + ".bin' -signer '" +
                              id_.certPem + "' -inkey '" + id_.keyPem + "' -outform DER -out '" + base + ".der'");
        // When openssl fails, the signature of an earlier call stays in place.
        if (run.status != 0) throw Ex("OpensslSigner", 2, "openssl cms -sign failed: " + run.output);
        signature_ = readBytesFrom(base + ".der");
    }
    const std::string& signature() const override { return signature_; }
    std::vector<unsigned char> exportPrivateKey() override {
        std::string key = readBytesFrom(id_.keyPem);
        return std::vector<unsigned char>(key.begin(), key.end());
    }

    static qm::pdf::Signer* make() { return new OpensslSigner; }

    static std::string utf8(const std::u16string& s) {
        std::string out;
        // Each 16-bit unit is encoded by itself: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC.
        for (char16_t c : s) {
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | c >> 6);
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xE0 | c >> 12);
                out += char(0x80 | (c >> 6 & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    static std::u16string fromUtf8(const std::string& s) {
        std::u16string out;
        for (size_t i = 0; i < s.size(); ++i) {
            unsigned char c = (unsigned char)s[i];
            if (c < 0x80) {
                out += char16_t(c);
            } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
                out += char16_t((c & 0x1F) << 6 | (s[i + 1] & 0x3F));
                i += 1;
            } else if (i + 2 < s.size()) {
                // A sequence cut off by the end of the text adds nothing, as the length checks
                // keep the reads inside the string.
                out += char16_t((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
                i += 2;
            }
        }
        return out;
    }

private:
    // A copy is kept, so the selection outlives any growth of the store.
    void select(const TestIdentity& id) { id_ = id; }
    TestIdentity id_;
    std::string signature_;
};
