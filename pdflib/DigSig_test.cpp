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
#include "testing/Dib.h"
#include "testing/FacadeFiles.h"
#include "testing/MakePdf.h"
#include "testing/OpensslSigner.h"
#include "testing/Passwords.h"
#include "testing/Raster.h"
#include "testing/SignatureChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

// An A4 document of `pages` pages, a grey square on each.
std::string a4Doc(int pages) {
    // Objects are numbered in the order they are pushed: catalog 1, page tree 2, then each page
    // and its content in turn. Page i (from 0) is object 3 + 2i and its content 4 + 2i, so the
    // second page is 5 and draws 6. An object inserted before the loop would shift these
    // references.
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(4 + 2 * i) +
                       " 0 R >>");
        // The square covers 250 to 350 across and 400 to 500 up, clear of the areas where the
        // appearance tests measure ink.
        std::string content = "0.5 g 250 400 100 100 re f";
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return makePdf(objs, "/Root 1 0 R");
}

// Fixture for the tests that sign through a Pdf. The signer factory, the cached signer and the
// digest are process-wide, so they are set anew before each test, and the first two are cleared
// after it; otherwise a test would sign with what the one before it left behind.
class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        setSignerFactory(OpensslSigner::make);
        // The cache is keyed by identity alone: without this, a new factory would not be asked
        // while the old signer's identity is requested.
        DigSig::forgetSigner();
        OpensslSigner::digest = "sha256";
    }
    void TearDown() override {
        setSignerFactory(nullptr);
        DigSig::forgetSigner();
    }
    // Looks in the test store first and makes an identity only when none there matches in both key
    // length and name.
    static const TestIdentity& identity(int bits = 2048) {
        for (const TestIdentity& id : testStore())
            if (id.bits == bits && id.commonName == "Jane Doe " + std::to_string(bits)) return id;
        return makeTestIdentity("Jane Doe " + std::to_string(bits), bits);
    }
    // Selects the certificate by subject name and asks for a visible box at the bottom right.
    // Issuer, serial, rectangle and page keep their defaults, and tests change single fields of
    // the result.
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
        // EXPECT rather than ASSERT, because the bare return in ASSERT does not compile in a
        // function that returns a string. After a failure the path still goes back, so callers can
        // report follow-up failures as well.
        Pdf pdf;
        EXPECT_TRUE(pdf.open(fileWith(bytes).c_str(), getter)) << errorOf(pdf);
        EXPECT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
        // A number per call keeps earlier results on disk for tests that sign more than once.
        static int counter = 0;
        std::string out = scratchDir() + "/signed" + std::to_string(++counter) + ".pdf";
        EXPECT_TRUE(pdf.save(wide(out).c_str(), security, false)) << errorOf(pdf);
        return out;
    }
};

// Each combination goes through request and save and is then judged by two tools: pdfsig looks at
// the file as a whole, while openssl checks the extracted signature and signed bytes against the
// certificate.
TEST_F(Signing, PdfsigAndOpensslVerifyEveryKeyLengthAndDigest) {
    struct Case {
        int bits;
        const char* digest;
    } cases[] = {{1024, "sha1"}, {1024, "sha256"}, {2048, "sha1"}, {2048, "sha256"}, {3072, "sha256"}, {4096, "sha256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " " + c.digest);
        // Neighbouring cases can share an identity, such as 1024 bits with sha1 and with sha256.
        // Without this the second would get the signer cached by the first.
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
        // The first part starts at 0 and the second runs to the last byte, so only the string with
        // its brackets is outside the signature. The ten characters before "<" are the step sign()
        // takes from /Contents.
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(bytes[size_t(r[1])], '<');
        EXPECT_EQ(bytes[size_t(r[2]) - 1], '>');
        EXPECT_EQ(r[2] + r[3], long(bytes.size()));
        EXPECT_EQ(bytes.compare(size_t(r[1]) - 10, 10, "/Contents "), 0);
    }
}

// An update appended after signing leaves the old ranges pointing at the same bytes. The signature
// hence stays valid, while pdfsig no longer reports it as covering the whole file.
TEST_F(Signing, LaterIncrementalChangeIsReportedAndTheSignedRevisionStillVerifies) {
    const TestIdentity& id = identity();
    SignatureParams p = paramsFor(id);
    std::string path = signedCopy(a4Doc(1), p);
    std::string original = readBytesFrom(path);
    Pdf pdf;
    ASSERT_TRUE(pdf.open(wide(path).c_str(), nullptr));
    ASSERT_TRUE(pdf.isSigned());
    ASSERT_TRUE(pdf.setDocInfo(u"Title", u"Changed after signing", false)) << errorOf(pdf);
    std::string changed = scratchDir() + "/changed.pdf";
    ASSERT_TRUE(pdf.save(wide(changed).c_str(), nullptr, false)) << errorOf(pdf);
    std::string bytes = readBytesFrom(changed);
    ASSERT_GT(bytes.size(), original.size());
    EXPECT_EQ(bytes.compare(0, original.size(), original), 0) << "the update follows the signed bytes unchanged";
    EXPECT_TRUE(qpdfCheckFile(changed));
    std::string output;
    std::vector<PdfsigSignature> report = pdfsigReport(changed, &output);
    ASSERT_EQ(report.size(), 1u) << output;
    EXPECT_TRUE(report[0].valid) << output;
    EXPECT_FALSE(report[0].wholeFile) << output;
    std::vector<SignedPart> parts = signedParts(bytes);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(opensslVerifies(parts[0], id.certPem));
}

// The second request works on the file reopened from disk, as one open document takes only one
// request. The second save has to append: a changed byte in the first revision would break the
// first signature.
TEST_F(Signing, SecondSignatureIsAnUpdateAndBothVerify) {
    const TestIdentity& first = identity(2048);
    const TestIdentity& second = identity(3072);
    for (bool sameSigner : {false, true}) {
        SCOPED_TRACE(sameSigner ? "same signer twice" : "two signers");
        SignatureParams p = paramsFor(first);
        std::string once = signedCopy(a4Doc(2), p);
        std::string onceBytes = readBytesFrom(once);
        SignatureParams q = paramsFor(sameSigner ? first : second);
        q.position = u"topleft";
        Pdf pdf;
        ASSERT_TRUE(pdf.open(wide(once).c_str(), nullptr));
        ASSERT_TRUE(pdf.addSignature(q)) << errorOf(pdf);
        std::string twice = scratchDir() + "/twice.pdf";
        ASSERT_TRUE(pdf.save(wide(twice).c_str(), nullptr, false)) << errorOf(pdf);
        std::string bytes = readBytesFrom(twice);
        EXPECT_EQ(bytes.compare(0, onceBytes.size(), onceBytes), 0);
        EXPECT_TRUE(qpdfCheckFile(twice));
        std::string output;
        std::vector<PdfsigSignature> report = pdfsigReport(twice, &output);
        ASSERT_EQ(report.size(), 2u) << output;
        EXPECT_TRUE(report[0].valid && report[1].valid) << output;
        // Only the last signature can reach the end of the file; the first covers its own revision
        // and stops there.
        EXPECT_FALSE(report[0].wholeFile) << output;
        EXPECT_TRUE(report[1].wholeFile) << output;
        std::vector<SignedPart> parts = signedParts(bytes);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_TRUE(opensslVerifies(parts[0], first.certPem));
        EXPECT_TRUE(opensslVerifies(parts[1], (sameSigner ? first : second).certPem));
        EXPECT_EQ(parts[1].range[2] + parts[1].range[3], long(bytes.size()));
    }
}

// Signs a document opened with its user password, for two key lengths, and saves it with its own
// security handler. The signature is made over the bytes as written, so openssl can verify it
// without the password.
TEST_F(Signing, EncryptedDocumentIsSignedInItsEncryption) {
    const TestIdentity& id = identity();
    for (int keyLength : {5, 16}) {
        SCOPED_TRACE(keyLength);
        std::string encrypted = encryptedCopy(a4Doc(1), u"user", u"owner", -4, keyLength);
        ScriptedGetter getter(u"user");
        SignatureParams p = paramsFor(id);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(encrypted).c_str(), &getter)) << errorOf(pdf);
        ASSERT_TRUE(pdf.isEncrypted());
        ASSERT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
        std::string out = scratchDir() + "/signed-encrypted.pdf";
        ASSERT_TRUE(pdf.save(wide(out).c_str(), pdf.securityHandler(), false)) << errorOf(pdf);
        EXPECT_TRUE(qpdfCheckFile(out, "user"));
        ToolRun shown = runTool("qpdf --show-encryption --password=user '" + out + "'");
        // Five bytes are a 40-bit key and revision 2 of the standard handler; 16 bytes are 128
        // bits and revision 3.
        EXPECT_NE(shown.output.find(keyLength == 5 ? "R = 2" : "R = 3"), std::string::npos) << shown.output;
        std::string output;
        std::vector<PdfsigSignature> report = pdfsigReport(out, &output, "-upw user");
        ASSERT_EQ(report.size(), 1u) << output;
        EXPECT_TRUE(report[0].valid) << output;
        EXPECT_TRUE(report[0].wholeFile) << output;
        std::vector<SignedPart> parts = signedParts(readBytesFrom(out));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(opensslVerifies(parts[0], id.certPem));
    }
}

// Three refusals: a missing permission, a second request on the same open document, and a document
// without a page to place the widget on.
TEST_F(Signing, RefusedWithoutTheSigningPermissionOrWhenAlreadyRequested) {
    const TestIdentity& id = identity();
    SignatureParams p = paramsFor(id);
    // -3904 | 4 is -3900, or 0xFFFFF0C4: of the permission bits only printing is left. The getter
    // is scripted with the user password alone, so being asked once for the owner's does not lift
    // the refusal.
    std::string encrypted = encryptedCopy(a4Doc(1), u"user", u"owner", -3904 | 4, 16);
    ScriptedGetter getter(u"user");
    Pdf locked;
    ASSERT_TRUE(locked.open(fileWith(encrypted).c_str(), &getter));
    EXPECT_FALSE(locked.addSignature(p));
    EXPECT_NE(errorOf(locked).find("sufficient permissions"), std::string::npos) << errorOf(locked);
    EXPECT_EQ(getter.ownerAsked, 1);

    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(a4Doc(1)).c_str(), nullptr));
    ASSERT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
    EXPECT_FALSE(pdf.addSignature(p));
    EXPECT_NE(errorOf(pdf).find("digital signature already present"), std::string::npos) << errorOf(pdf);

    Pdf empty;
    ASSERT_TRUE(empty.open(fileWith(makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
                                            "/Root 1 0 R")).c_str(), nullptr));
    EXPECT_FALSE(empty.addSignature(p));
    EXPECT_NE(errorOf(empty).find("invalid pagenum"), std::string::npos) << errorOf(empty);
}

// Counts how often a key is acquired. Two requests for one identity cost one key; a request that
// fails must neither replace the cached signer nor make the next good request acquire a key again.
TEST_F(Signing, SignerIsKeptPerIdentityAndOnlyOnceComplete) {
    const TestIdentity& id = identity();
    OpensslSigner::keysAcquired = 0;
    for (int i = 0; i < 2; ++i) {
        SignatureParams p = paramsFor(id);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(a4Doc(1)).c_str(), nullptr));
        ASSERT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
    }
    EXPECT_EQ(OpensslSigner::keysAcquired, 1) << "the same identity reuses the signer and its key";

    // A certificate the store lacks fails with the store's words and leaves
    // the good signer in place.
    SignatureParams missing = paramsFor(id);
    missing.certName = u"Nobody Of That Name";
    Pdf failed;
    ASSERT_TRUE(failed.open(fileWith(a4Doc(1)).c_str(), nullptr));
    // This identity differs from the cached one, so makeSigner runs, and it throws before the
    // cache is assigned.
    EXPECT_FALSE(failed.addSignature(missing));
    EXPECT_NE(errorOf(failed).find("CertFindCertificateInStore"), std::string::npos) << errorOf(failed);
    SignatureParams again = paramsFor(id);
    std::string path = signedCopy(a4Doc(1), again);
    EXPECT_EQ(OpensslSigner::keysAcquired, 1);
    std::string output;
    std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
    ASSERT_EQ(report.size(), 1u) << output;
    EXPECT_TRUE(report[0].valid) << output;

    std::string hex;
    std::u16string who;
    ASSERT_TRUE(DigSig::exportKeyBlob(&hex, &who));
    // The identity is name, issuer and serial joined; with the last two empty, the name is left.
    EXPECT_EQ(who, OpensslSigner::fromUtf8(id.commonName));
    EXPECT_EQ(hex.substr(0, 10), "2d2d2d2d2d") << "lower-case hex of the exported key";
}

// One request, two saves with a change between them. The placeholders must be filled afresh each
// time: the longer title changes the length behind /Contents, so ranges kept from the first save
// would not fit the second.
TEST_F(Signing, EverySaveSignsItsOwnBytes) {
    const TestIdentity& id = identity();
    SignatureParams p = paramsFor(id);
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(a4Doc(1)).c_str(), nullptr));
    ASSERT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
    std::string first = scratchDir() + "/save1.pdf", second = scratchDir() + "/save2.pdf";
    ASSERT_TRUE(pdf.save(wide(first).c_str(), nullptr, false)) << errorOf(pdf);
    ASSERT_TRUE(pdf.setDocInfo(u"Title", u"A longer title than before", false));
    ASSERT_TRUE(pdf.save(wide(second).c_str(), nullptr, false)) << errorOf(pdf);
    std::vector<SignedPart> a = signedParts(readBytesFrom(first)), b = signedParts(readBytesFrom(second));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(a[0].range[3], b[0].range[3]);
    EXPECT_TRUE(opensslVerifies(a[0], id.certPem));
    EXPECT_TRUE(opensslVerifies(b[0], id.certPem));
    for (const std::string& path : {first, second}) {
        std::string output;
        std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
        ASSERT_EQ(report.size(), 1u) << output;
        EXPECT_TRUE(report[0].valid && report[0].wholeFile) << output;
    }
}

// The form here is a dictionary inside the catalog, not an object of its own. addSignatureField
// clones it into a new object and appends its field there; starting from an empty form instead
// would lose the text field and the /DA.
TEST_F(Signing, DirectAcroFormKeepsItsFields) {
    const TestIdentity& id = identity();
    std::string content = "0 g 10 10 50 50 re f";
    std::string bytes = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R] >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (comment) /V (kept) /Rect [100 700 300 720] /P 3 0 R >>"},
        "/Root 1 0 R");
    SignatureParams p = paramsFor(id);
    std::string path = signedCopy(bytes, p);
    EXPECT_TRUE(qpdfCheckFile(path));
    ToolRun fields = runTool("qpdf --json=2 --json-key=acroform '" + path + "'");
    EXPECT_NE(fields.output.find("\"comment\""), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("/Sig"), std::string::npos) << fields.output;
    std::string output;
    std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
    ASSERT_EQ(report.size(), 1u) << output;
    EXPECT_TRUE(report[0].valid) << output;
}

// Runs sign() directly on bytes that stop it at one check after another. The first text is 26
// bytes long, so offset 30 is past its end, and offset 0 is refused as well. In the last case "["
// is not followed by 33 places and a "]". All of these throw before the first write into the
// buffer.
TEST_F(Signing, SignRefusesBytesWithoutItsPlaceholders) {
    const TestIdentity& id = identity();
    SignatureParams p = paramsFor(id);
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(a4Doc(1)).c_str(), nullptr));
    ASSERT_TRUE(pdf.addSignature(p));
    struct Case {
        std::string bytes;
        long offset;
        const char* error;
    } cases[] = {
        {"%PDF-1.4 no signature here", 0, "invalid offset"},
        {"%PDF-1.4 no signature here", 30, "invalid offset"},
        {"%PDF-1.4 no signature here", 3, "/Contents not found"},
        {"%PDF-1.4 << /Contents <0000", 3, "no > found"},
        {"%PDF-1.4 << /Contents <0000> >>", 3, "/ByteRange not found"},
        {"%PDF-1.4 << /Contents <0000> /ByteRange [0 0 0 0] >>", 3, "/ByteRange is no placeholder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        MemBuffer b(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(errorOf([&] { pdf.signature()->sign(b, c.offset); }), c.error);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), size_t(b.size)), c.bytes) << "nothing written";
    }
}

// Four threads each open, sign and save a document of their own for the same identity. Whichever
// reaches the cache first makes the signer while holding the lock; the others then find it, which
// is why one key is acquired in all.
TEST_F(Signing, DocumentsSignAtOnceWithTheOneSigner) {
    const TestIdentity& id = identity();
    OpensslSigner::keysAcquired = 0;
    // Sized before the threads start, so that each thread writes only its own element and neither
    // vector is resized meanwhile. The results are judged after join().
    std::vector<std::string> paths(4), errors(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            SignatureParams p = paramsFor(id);
            Pdf pdf;
            std::string out = scratchDir() + "/concurrent" + std::to_string(i) + ".pdf";
            std::u16string in = wide(scratchDir() + "/concurrent-in" + std::to_string(i) + ".pdf");
            writeBytesTo(narrow(in), a4Doc(1));
            if (!pdf.open(in.c_str(), nullptr) || !pdf.addSignature(p) || !pdf.save(wide(out).c_str(), nullptr, false))
                errors[size_t(i)] = errorOf(pdf);
            else
                paths[size_t(i)] = out;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(OpensslSigner::keysAcquired, 1);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(paths[size_t(i)].empty()) << errors[size_t(i)];
        std::vector<SignedPart> parts = signedParts(readBytesFrom(paths[size_t(i)]));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(opensslVerifies(parts[0], id.certPem));
    }
}

// A signer whose signature is as long as the test says, for the placeholder's bounds.
struct SizedSigner : OpensslSigner {
    // Static because the factory takes no arguments. sign() reads it at each call, so the test can
    // change the length between saves while the document keeps the same signer.
    static inline size_t length = 0;
    void sign(const unsigned char*, long, const unsigned char*, long) override { value_.assign(length, '\x30'); }
    const std::string& signature() const override { return value_; }
    std::string value_;
    static Signer* make() { return new SizedSigner; }
};

// Saves one document with a signature that fills the placeholder exactly, with one a byte too long
// and with an empty one. The last two make sign() throw, and the save must then fail without
// leaving a file.
TEST_F(Signing, SignatureNeverWritesPastItsPlaceholder) {
    const TestIdentity& id = identity(2048);
    setSignerFactory(SizedSigner::make);
    SignatureParams p = paramsFor(id);
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(a4Doc(1)).c_str(), nullptr));
    ASSERT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
    // A second signer for the same certificate gives the reservation to compare with, as the one
    // inside the document is private.
    SizedSigner probe;
    probe.selectBySubject(p.certName);
    size_t reserved = size_t(reservedSignatureBytes(probe));
    EXPECT_GE(reserved, size_t(2048 / 8 + readBytesFrom(id.certDer).size() * 2));
    std::string out = scratchDir() + "/sized.pdf";
    for (size_t length : {reserved, reserved + 1, size_t(0)}) {
        SCOPED_TRACE(length);
        SizedSigner::length = length;
        // Otherwise the file of an earlier round would still be there and hide that a failed save
        // wrote nothing.
        std::remove(out.c_str());
        bool saved = pdf.save(wide(out).c_str(), nullptr, false);
        if (length == reserved) {
            ASSERT_TRUE(saved) << errorOf(pdf);
            std::string bytes = readBytesFrom(out);
            size_t at = bytes.find("/Contents <");
            ASSERT_NE(at, std::string::npos);
            // The search text is 11 characters long, so at + 11 is the first digit, and two digits
            // for each reserved byte lead to the ">".
            EXPECT_EQ(bytes[at + 11 + 2 * reserved], '>') << "filled to the last digit, its closing bracket kept";
        } else {
            EXPECT_FALSE(saved);
            EXPECT_NE(errorOf(pdf).find(length ? "signature larger than its placeholder" : "sign failed"),
                      std::string::npos)
                << errorOf(pdf);
            EXPECT_TRUE(readBytesFrom(out).empty()) << "no file is written";
        }
    }
}

// --- placement and appearance ---------------------------------------------------------

Tok* widgetValue(Pdf& pdf) { return pdf.document()->objects.objectAt(pdf.signature()->fieldObject)->value; }

// A missing /Rect gives an empty vector, so the comparison fails in place of a null access.
std::vector<double> rectOf(Pdf& pdf) {
    Tok* rect = widgetValue(pdf)->get("/Rect");
    std::vector<double> r;
    for (int i = 0; rect && i < rect->count(); ++i) r.push_back(rect->at(i)->getReal());
    return r;
}

// Without a stored rectangle the box is 200 by 100 units on a page of 595 by 842: "bottomright"
// starts at 595 - 200 = 395, and "center" at (595 - 200) / 2 = 197.5, cut to 197, with its top at
// (842 + 100) / 2 = 471. Case in the name does not matter; an unknown name leaves a box of no
// size.
TEST_F(Signing, BoxIsPlacedByAnchorOrStoredRectangle) {
    const TestIdentity& id = identity();
    struct Case {
        const char16_t* position;
        double rect[4];
        std::vector<double> expected;
    } cases[] = {
        {u"bottomright", {0, 0, 0, 0}, {395, 100, 595, 0}},
        {u"BottomRight", {0, 0, 0, 0}, {395, 100, 595, 0}},
        {u"", {0, 0, 0, 0}, {0, 100, 200, 0}},
        {u"topleft", {0, 0, 0, 0}, {0, 842, 200, 742}},
        {u"topright", {0, 0, 0, 0}, {395, 842, 595, 742}},
        {u"center", {0, 0, 0, 0}, {197, 471, 397, 371}},
        {u"centerbottom", {0, 0, 0, 0}, {197, 100, 397, 0}},
        // A stored rectangle's first corner is its top left.
        {u"centerbottom", {0, 60, 150, 0}, {0, 60, 150, 0}},
        {u"nowhere", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {u"topleft", {20, 400, 220, 350}, {20, 822, 220, 772}},
        {u"topright", {20, 400, 220, 350}, {318, 822, 518, 772}},
        {u"bottomright", {20, 100, 220, 50}, {318, 100, 518, 50}},
        {u"center", {20, 100, 220, 50}, {20, 100, 220, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.position) + " " + std::to_string(c.rect[0]));
        SignatureParams p = paramsFor(id);
        p.show = 0;
        p.position = c.position;
        // Stored rectangles refer to a page of this size and keep their distance to the anchored
        // edges. For "topright", 297 - 220 = 77 from the right gives 595 - 77 = 518, and 420 - 400
        // = 20 from the top gives 842 - 20 = 822. Width and height stay 200 and 50.
        p.refWidth = 297;
        p.refHeight = 420;
        std::copy(c.rect, c.rect + 4, p.rect);
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(a4Doc(1)).c_str(), nullptr));
        ASSERT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
        EXPECT_EQ(rectOf(pdf), c.expected);
        EXPECT_EQ(widgetValue(pdf)->get("/AP"), nullptr) << "show 0: no appearance";
    }
}

// -1 means the last page, here 3. Zero and numbers outside the document, such as 4 or -7, fall
// back to page 1 and do not fail.
TEST_F(Signing, PageChoiceFallsBackToTheFirstPage) {
    const TestIdentity& id = identity();
    struct Case {
        int page, expected;
    } cases[] = {{-1, 3}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {-7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        SignatureParams p = paramsFor(id);
        p.page = c.page;
        Pdf pdf;
        ASSERT_TRUE(pdf.open(fileWith(a4Doc(3)).c_str(), nullptr));
        ASSERT_TRUE(pdf.addSignature(p)) << errorOf(pdf);
        Tok* page = widgetValue(pdf)->get("/P");
        ASSERT_TRUE(page);
        // /P is a reference, so its integer is the page's object number, not its place in the
        // document.
        EXPECT_EQ(page->intValue, pdf.document()->pages[c.expected - 1]->number);
    }
}

// At 72 dpi one pixel is one PDF unit, so areas can be cropped by page coordinates; only the
// vertical axis turns over, a height y on A4 being row 842 - y. The -singlefile option keeps the
// page number out of the output's name, so ".pgm" can be added as it is.
Raster renderPage(const std::string& path, int page = 1, const std::string& options = "") {
    std::string out = scratchDir() + "/render";
    ToolRun r = runTool("pdftoppm -r 72 -gray " + options + " -f " + std::to_string(page) + " -l " +
                        std::to_string(page) + " -singlefile '" + path + "' '" + out + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return Raster::parse(readBytesFrom(out + ".pgm"));
}

std::string pageText(const std::string& path, const std::string& options = "") {
    return runTool("pdftotext -layout " + options + " '" + path + "' -").output;
}

// White is 255, so the further a mean falls below it, the more ink there is. The box, y from 0 to
// 100, fills rows 742 to 841, with the name in its left half and the reason in its right. Areas
// meant to be empty must stay above 254.5.
TEST_F(Signing, VisibleBoxIsDrawnWhereItIsPlaced) {
    const TestIdentity& id = identity();
    SignatureParams p = paramsFor(id);  // flags 40: name column and reason
    std::string path = signedCopy(a4Doc(1), p);
    Raster page = renderPage(path);
    ASSERT_EQ(page.width, 595);
    ASSERT_EQ(page.height, 842);
    // The box: 395..595 across, the lowest 100 units; image rows run down.
    double nameColumn = page.crop(395, 742, 100, 100).mean(), textColumn = page.crop(495, 742, 100, 100).mean();
    EXPECT_LT(nameColumn, 250) << "the name is drawn";
    EXPECT_LT(textColumn, 254) << "the reason is drawn";
    EXPECT_LT(nameColumn, textColumn) << "16-unit type inks more than 8-unit type";
    EXPECT_GT(page.crop(0, 742, 390, 100).mean(), 254.5) << "nothing left of the box";
    EXPECT_GT(page.crop(395, 600, 200, 140).mean(), 254.5) << "nothing above the box";
    std::string text = pageText(path);
    EXPECT_NE(text.find("Jane Doe"), std::string::npos) << text;
    EXPECT_NE(text.find("Approved"), std::string::npos) << text;

    SignatureParams hidden = paramsFor(id);
    hidden.show = 0;
    std::string invisible = signedCopy(a4Doc(1), hidden);
    EXPECT_GT(renderPage(invisible).crop(395, 742, 200, 100).mean(), 254.5) << "an invisible signature draws nothing";
    std::string output;
    std::vector<PdfsigSignature> report = pdfsigReport(invisible, &output);
    ASSERT_EQ(report.size(), 1u) << output;
    EXPECT_TRUE(report[0].valid) << output;
}

// Each chosen item has to turn up in the text that pdftotext extracts. The stored box is 280 wide
// and 100 high, its top left corner at (0, 400) of the reference page.
TEST_F(Signing, TextColumnShowsTheChosenItems) {
    const TestIdentity& id = identity();
    SignatureParams p = paramsFor(id);
    p.textShowFlags = SHOW_NAME_LINE | SHOW_DISTINGUISHED_NAME | SHOW_REASON | SHOW_LOCATION | SHOW_DATE;
    p.rect[0] = 0;
    p.rect[1] = 400;
    p.rect[2] = 280;
    p.rect[3] = 300;
    p.position = u"topleft";
    p.refWidth = 297;
    p.refHeight = 420;
    std::string path = signedCopy(a4Doc(1), p);
    std::string text = pageText(path);
    for (const char* item : {"Jane Doe 2048", "CN=Jane", "Approved", "Hobart"})
        EXPECT_NE(text.find(item), std::string::npos) << item << " in\n" << text;
    // The date as 2006.01.15 10:30:00 with the zone after the seconds.
    bool dated = false;
    // The bound keeps text[i + 19], the zone's sign, inside the text. Counted from the year's
    // first digit, dots stand at 4 and 7, the space at 10 and colons at 13 and 16. The cast
    // matters because isdigit is undefined for negative values, which a plain char of UTF-8 text
    // can have.
    for (size_t i = 0; i + 19 < text.size() && !dated; ++i)
        dated = std::isdigit((unsigned char)text[i]) && text[i + 4] == '.' && text[i + 7] == '.' && text[i + 10] == ' ' &&
                text[i + 13] == ':' && text[i + 16] == ':' && (text[i + 19] == '+' || text[i + 19] == '-');
    EXPECT_TRUE(dated) << text;
}

TEST_F(Signing, ImageColumnShowsThePicture) {
    const TestIdentity& id = identity();
    TestDib red;
    red.width = 8;
    red.height = 8;
    for (int y = 0; y < 8; ++y) {
        std::vector<unsigned char> row;
        // DIB pixels are stored blue, green, red, so this is pure red.
        for (int x = 0; x < 8; ++x) row.insert(row.end(), {0, 0, 255});
        red.rows.push_back(row);
    }
    std::string dib = red.bytes();
    std::string bmp = "BM";
    // Completes the 14-byte file header: after "BM" come the size, a zero and the pixel offset,
    // four bytes each, low byte first. Pixels start at 54, behind these 14 bytes and the 40 of the
    // info header.
    for (uint32_t v : {uint32_t(14 + dib.size()), 0u, 54u})
        for (int i = 0; i < 4; ++i) bmp += char(v >> (8 * i) & 0xFF);
    bmp += dib;
    SignatureParams p = paramsFor(id);
    p.imageFile = wide(scratchFile(bmp, "seal.bmp"));
    std::string path = signedCopy(a4Doc(1), p);
    // Three columns of 66: the image (drawn 65 wide, as high) in the middle.
    std::string out = scratchDir() + "/colour";
    ASSERT_EQ(runTool("pdftoppm -r 72 -singlefile '" + path + "' '" + out + "'").status, 0);
    Raster rgb = Raster::parse(readBytesFrom(out + ".ppm"));
    ASSERT_EQ(rgb.channels, 3);
    // Column 491 is 30 pixels into the middle column, which starts at 461; row 772 is 30 below the
    // box's top at 742.
    int x = 395 + 66 + 30, y = 842 - 100 + 30;
    EXPECT_GT(rgb.at(x, y, 0), 200);
    EXPECT_LT(rgb.at(x, y, 1), 60);
    EXPECT_LT(rgb.at(x, y, 2), 60);
    std::string output;
    std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
    ASSERT_EQ(report.size(), 1u) << output;
    EXPECT_TRUE(report[0].valid) << output;

    SignatureParams missing = paramsFor(id);
    missing.imageFile = u"/nonexistent/seal.bmp";
    Pdf pdf;
    ASSERT_TRUE(pdf.open(fileWith(a4Doc(1)).c_str(), nullptr));
    EXPECT_FALSE(pdf.addSignature(missing));
    EXPECT_NE(errorOf(pdf).find("file not found"), std::string::npos) << errorOf(pdf);
    // The failed request left the page and the form alone.
    EXPECT_EQ(pdf.document()->pages[0]->value->get("/Annots"), nullptr);
    EXPECT_EQ(pdf.document()->catalog()->value->get("/AcroForm"), nullptr);
    std::string after = scratchDir() + "/after-failure.pdf";
    ASSERT_TRUE(pdf.save(wide(after).c_str(), nullptr, false)) << errorOf(pdf);
    EXPECT_TRUE(qpdfCheckFile(after));
    EXPECT_TRUE(pdfsigReport(after, &output).empty()) << output;
}

std::string dejaVuSans() { return readBytesFrom("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }

// Greek and Cyrillic letters are outside Latin-1, so the appearance needs the font the source
// supplies. pdffonts must report it as a CID font, and pdftotext must get the original letters
// back from it.
TEST_F(Signing, NamesOutsideLatin1AreDrawnInAnEmbeddedFont) {
    setSignatureFontSource(dejaVuSans);
    const TestIdentity& id = makeTestIdentity("Ελένη Παπαδοπούλου", 2048);
    SignatureParams p = paramsFor(id);
    p.reason = u"Одобрено";
    p.textShowFlags = SHOW_NAME_COLUMN | SHOW_REASON;
    std::string path = signedCopy(a4Doc(1), p);
    // Reset right after signing, ahead of the first ASSERT, whose early return would otherwise
    // leave the font source in place for later tests.
    setSignatureFontSource(nullptr);
    std::string text = pageText(path);
    EXPECT_NE(text.find("Ελένη"), std::string::npos) << text;
    // Wider than its column, the surname is broken where it reaches the edge.
    EXPECT_NE(text.find("Παπα"), std::string::npos) << text;
    EXPECT_NE(text.find("δοπούλου"), std::string::npos) << text;
    EXPECT_NE(text.find("Одобрено"), std::string::npos) << text;
    ToolRun fonts = runTool("pdffonts '" + path + "'");
    EXPECT_NE(fonts.output.find("CID TrueType"), std::string::npos) << fonts.output;
    EXPECT_LT(renderPage(path).crop(395, 742, 100, 100).mean(), 250);
    std::string output;
    std::vector<PdfsigSignature> report = pdfsigReport(path, &output);
    ASSERT_EQ(report.size(), 1u) << output;
    EXPECT_TRUE(report[0].valid) << output;
    EXPECT_EQ(report[0].signerName, id.commonName) << output;

    // Latin-1 text keeps the standard Helvetica.
    SignatureParams latin = paramsFor(identity());
    latin.reason = u"Geprüft und für gut befunden";
    std::string plain = signedCopy(a4Doc(1), latin);
    ToolRun standard = runTool("pdffonts '" + plain + "'");
    EXPECT_NE(standard.output.find("Helvetica"), std::string::npos) << standard.output;
    EXPECT_NE(pageText(plain).find("Geprüft"), std::string::npos) << pageText(plain);
}

// --- wrapping -------------------------------------------------------------------------

// Ten units a character, shown as the plain characters.
struct FixedMeasure : TextMeasure {
    double width(const std::u16string& text) const override { return 10.0 * text.size(); }
    std::string showString(const std::u16string& text) const override { return "(" + narrow(text) + ")"; }
};

// Each line is shown by a Tj, then T* moves down. Text fits only below the column's width: "one
// two" measures 70 and stays together, while with " three" it would be 130. The 26 letters break
// into 9, 9 and 8, since ten would measure exactly 100. An empty line is a T* alone, and a line
// break at the end adds none.
TEST(SignatureText, WrapsWordsAndBreaksWhatIsTooWide) {
    struct Case {
        std::u16string text;
        double width;
        std::string lines;
    } cases[] = {
        {u"one two three", 100, " (one two) Tj T* (three) Tj T*"},
        {u"  one\ntwo\n", 100, " (one) Tj T* (two) Tj T*"},
        {u"one\n\ntwo", 100, " (one) Tj T* T* (two) Tj T*"},
        {u"\nx", 100, " T* (x) Tj T*"},
        // A word as wide as the column or wider: pieces of what fits.
        {u"abcdefghijklmnopqrstuvwxyz", 100, " (abcdefghi) Tj T* (jklmnopqr) Tj T* (stuvwxyz) Tj T*"},
        {u"ab abcdefghijkl", 100, " (ab abcdef) Tj T* (ghijkl) Tj T*"},
        // No positive width: one character a line, and an end.
        {u"abc", 0, " (a) Tj T* (b) Tj T* (c) Tj T*"},
        {u"abc", -5, " (a) Tj T* (b) Tj T* (c) Tj T*"},
        {u"", 100, ""},
    };
    FixedMeasure m;
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(wrapText(m, c.width, c.text), c.lines);
    }
}

TEST(SignatureText, HelveticaAndTrueTypeMeasures) {
    HelveticaMeasure h(10);
    // Helvetica's widths are thousandths of the type size: "A" has 667, which at size 10 is 6.67.
    EXPECT_DOUBLE_EQ(h.width(u"A"), 6.67);
    EXPECT_DOUBLE_EQ(h.width(u"ü"), 5.56);
    // Parentheses are escaped because they delimit a PDF string, and ü is written as its one
    // Latin-1 byte 0xfc.
    EXPECT_EQ(h.showString(u"(ü)"), "(\\(\xfc\\))");
    std::unique_ptr<TrueTypeFont> font = TrueTypeFont::parse(dejaVuSans());
    ASSERT_TRUE(font);
    EXPECT_NE(font->glyph(u'Ж'), 0);
    EXPECT_NE(font->glyph(u'A'), font->glyph(u'B'));
    TrueTypeMeasure t(*font, 10);
    EXPECT_GT(t.width(u"ЖЖ"), t.width(u"Ж"));
    EXPECT_EQ(t.showString(u"A").size(), 6u);
    EXPECT_FALSE(TrueTypeFont::parse("not a font"));
    // A font cut off after 300 bytes has to be refused like text that is no font at all; parse()
    // then returns null.
    EXPECT_FALSE(TrueTypeFont::parse(dejaVuSans().substr(0, 300)));
}

}  // namespace
