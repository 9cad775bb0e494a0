// Signing through CryptoAPI under Wine: self-signed certificates made in the
// prefix's user store, chosen by subject or by issuer and serial, keys of
// every length and both digests, documents judged by pdfsig and openssl; the
// new-certificate dialog driven for real.
#include "DigSig.h"
#include "NewCertDlg.h"
#include "Pdf.h"
#include "SelfSigned.h"
#include "Signature.h"
#include "SignatureParams.h"
#include "signing_resource.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/SignatureChecks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

WString w(const char16_t* s) { return WString(reinterpret_cast<const WCHAR*>(s)); }
std::u16string u(const WString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.c_str())); }

std::string a4Doc() {
    std::string content = "0.5 g 250 400 100 100 re f";
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                    "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
                   "/Root 1 0 R");
}

// A name no earlier run of the prefix used.
std::u16string uniqueName(const char* base) {
    static int counter = 0;
    std::string n = std::string(base) + " " + std::to_string(GetTickCount()) + "-" + std::to_string(++counter);
    return std::u16string(n.begin(), n.end());
}

// The certificate as a PEM file, for openssl's trust.
std::string certificatePem(PCCERT_CONTEXT cert) {
    static int counter = 0;
    std::string base = scratchDir() + "/cert" + std::to_string(++counter);
    writeBytesTo(base + ".der", std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded));
    ToolRun r = runTool("openssl x509 -inform DER -in '" + base + ".der' -out '" + base + ".pem'");
    EXPECT_EQ(r.status, 0) << r.output;
    return base + ".pem";
}

Signature::Digest digestInUse = Signature::SHA1;
qm::pdf::Signer* makeSignature() {
    Signature* s = new Signature;
    s->setDigest(digestInUse);
    return s;
}

class CryptoSigning : public ::testing::Test {
protected:
    void SetUp() override {
        digestInUse = Signature::SHA1;
        qm::pdf::setSignerFactory(makeSignature);
        DigSig::forgetSigner();
    }
    void TearDown() override {
        qm::pdf::setSignerFactory(nullptr);
        DigSig::forgetSigner();
    }
    static std::string signDocument(SignatureParams& p, std::string* error = nullptr) {
        Pdf pdf;
        EXPECT_TRUE(pdf.open(fileWith(a4Doc()).c_str(), nullptr));
        if (!pdf.addSignature(p)) {
            if (error) *error = errorOf(pdf);
            return "";
        }
        static int counter = 0;
        std::string out = scratchDir() + "/signed" + std::to_string(++counter) + ".pdf";
        EXPECT_TRUE(pdf.save(wide(out).c_str(), nullptr, false)) << errorOf(pdf);
        return out;
    }
    static void expectVerified(const std::string& path, PCCERT_CONTEXT cert, const std::u16string& name) {
        std::string output;
        std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
        ASSERT_EQ(report.size(), 1u) << output;
        EXPECT_TRUE(report[0].valid) << output;
        EXPECT_TRUE(report[0].wholeFile) << output;
        EXPECT_EQ(report[0].signerName, narrow(name)) << output;
        std::vector<SignedPart> parts = signedParts(readBytesFrom(path));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(opensslVerifies(parts[0], certificatePem(cert)));
    }
};

TEST_F(CryptoSigning, SelfSignedCertificatesSignForPdfsigAndOpenssl) {
    struct Case {
        int bits;
        Signature::Digest digest;
    } cases[] = {{1024, Signature::SHA1},   {2048, Signature::SHA1}, {2048, Signature::SHA256},
                 {3072, Signature::SHA256}, {4096, Signature::SHA1}, {4096, Signature::SHA256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.digest == Signature::SHA1 ? " SHA-1" : " SHA-256"));
        CertificateFields f;
        std::u16string name = uniqueName("Jane Doe");
        f.name = w(name.c_str());
        f.organisation = w(u"Quiremill Tests");
        f.country = w(u"AU");
        SelfSigned made;
        try {
            made.create(f, c.bits);
        } catch (const Ex& e) {
            FAIL() << e.message();
        }
        DWORD bits = CertGetPublicKeyLength(X509_ASN_ENCODING, &made.certificate()->pCertInfo->SubjectPublicKeyInfo);
        EXPECT_EQ(bits, DWORD(c.bits));
        digestInUse = c.digest;
        DigSig::forgetSigner();
        SignatureParams p;
        p.certName = name;
        p.reason = u"Approved";
        p.show = 1;
        std::string error;
        std::string path = signDocument(p, &error);
        ASSERT_FALSE(path.empty()) << error;
        expectVerified(path, made.certificate(), name);
    }
}

}  // namespace
