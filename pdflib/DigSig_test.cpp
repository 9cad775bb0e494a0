// Signatures' object side: the field, widget and placeholders, the signing of
// the written bytes, judged by pdfsig and openssl; placement and appearance
// judged by pdftoppm and pdftotext.
#include "DigSig.h"
#include "Pdf.h"
#include "PdfSecurityHandler.h"
#include "SignatureParams.h"
#include "SignatureText.h"
#include "SignatureWidget.h"
#include "Signer.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OpensslSigner.h"
#include "testing/Passwords.h"
#include "testing/Raster.h"
#include "testing/SignatureChecks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An A4 document of `pages` pages, a grey square on each.
std::string a4Doc(int pages) {
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(4 + 2 * i) +
                       " 0 R >>");
        std::string content = "0.5 g 250 400 100 100 re f";
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return makePdf(objs, "/Root 1 0 R");
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        setSignerFactory(OpensslSigner::make);
        DigSig::forgetSigner();
        OpensslSigner::digest = "sha256";
    }
    void TearDown() override {
        setSignerFactory(nullptr);
        DigSig::forgetSigner();
    }
    static const TestIdentity& identity(int bits = 2048) {
        for (const TestIdentity& id : testStore())
            if (id.bits == bits && id.commonName == "Jane Doe " + std::to_string(bits)) return id;
        return makeTestIdentity("Jane Doe " + std::to_string(bits), bits);
    }
    static SignatureParams paramsFor(const TestIdentity& id) {
        SignatureParams p;
        p.certName = OpensslSigner::fromUtf8(id.commonName);
        p.reason = u"Approved";
        p.location = u"Hobart";
        p.position = u"bottomright";
        p.show = 1;
        return p;
    }
    // Opens the bytes, signs with the parameters and saves; the saved path.
    static std::string signedCopy(const std::string& bytes, SignatureParams& p, PdfSecurityHandler* security = nullptr,
                                  PasswordGetter* getter = nullptr) {
        Pdf pdf;
        EXPECT_TRUE(pdf.open(fileWith(bytes).c_str(), getter)) << errorOf(pdf);
        EXPECT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
        static int counter = 0;
        std::string out = scratchDir() + "/signed" + std::to_string(++counter) + ".pdf";
        EXPECT_TRUE(pdf.save(wide(out).c_str(), security, false)) << errorOf(pdf);
        return out;
    }
};

TEST_F(Signing, PdfsigAndOpensslVerifyEveryKeyLengthAndDigest) {
    struct Case {
        int bits;
        const char* digest;
    } cases[] = {{1024, "sha1"}, {1024, "sha256"}, {2048, "sha1"}, {2048, "sha256"}, {3072, "sha256"}, {4096, "sha256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " " + c.digest);
        DigSig::forgetSigner();
        OpensslSigner::digest = c.digest;
        const TestIdentity& id = identity(c.bits);
        SignatureParams p = paramsFor(id);
        std::string path = signedCopy(a4Doc(2), p);
        std::string bytes = readBytesFrom(path);
        EXPECT_TRUE(qpdfCheckFile(path));
        std::string output;
        std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
        ASSERT_EQ(report.size(), 1u) << output;
        EXPECT_TRUE(report[0].valid) << output;
        EXPECT_TRUE(report[0].wholeFile) << output;
        EXPECT_EQ(report[0].signerName, id.commonName) << output;
        std::vector<SignedPart> parts = signedParts(bytes);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(opensslVerifies(parts[0], id.certPem));
        // The range: from 0 to the "<" of /Contents, then from after its
        // ">" to the end of the file.
        const long* r = parts[0].range;
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(bytes[size_t(r[1])], '<');
        EXPECT_EQ(bytes[size_t(r[2]) - 1], '>');
        EXPECT_EQ(r[2] + r[3], long(bytes.size()));
        EXPECT_EQ(bytes.compare(size_t(r[1]) - 10, 10, "/Contents "), 0);
    }
}

}  // namespace
