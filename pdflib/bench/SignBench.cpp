// Signing a 20 MB document through the facade (open, signature field, save
// with the signature over the written bytes) beside what the same signature
// costs outside: "openssl cms -sign" over the same file plus a copy of it.
// The signer here is libcrypto's CMS, the library the openssl program signs
// with, so that the difference is the document's own work.
#include "DigSig.h"
#include "Pdf.h"
#include "SignatureParams.h"
#include "Signer.h"

#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace qm::pdf;

namespace {

// One scratch directory per process, created on the first call. If mkdtemp fails, files go
// straight into /tmp.
std::string dir() {
    static std::string d = [] {
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qm-signbench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return d;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A failure is only printed; the caller carries on.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// One page drawing a 20 MB image of noise (stored, not compressed).
const std::string& documentPath() {
    // The first call also creates key.pem and cert.pem, so it has to come before a CmsSigner is
    // constructed or the openssl command is run.
    static std::string path = [] {
        std::string p = dir() + "/big.pdf";
        const int w = 2600, h = 2600;
        // 2600 * 2600 * 3 = 20,280,000 bytes.
        std::string pixels(size_t(w) * h * 3, '\0');
        std::mt19937 random(7);
        for (char& c : pixels) c = char(random());
        std::string content = "q 500 0 0 500 50 50 cm /Im1 Do Q";
        // Position decides the object number: entry i becomes object i + 1, and the references
        // inside the strings rely on that order.
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /XObject << /Im1 "
            "5 0 R >> >> >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(pixels.size()) +
                " >>\nstream\n" + pixels + "\nendstream"};
        std::string out = "%PDF-1.4\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < objs.size(); ++i) {
            // Taken before the object is appended, so it points at the object's number, as the
            // xref table requires.
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
        }
        size_t xref = out.size();
        // Entry 0 heads the list of free objects, so five objects make a table of six entries.
        out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
        char line[32];
        for (size_t o : offsets) {
            // Each xref entry must be exactly 20 bytes: 10 digits, space, 5 digits, space, the
            // letter, space, newline.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything reads it.
        std::ofstream(p, std::ios::binary) << out;
        // -nodes leaves the key unencrypted, so neither PEM_read_PrivateKey nor the openssl
        // command has to ask for a passphrase.
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir() + "/key.pem' -out '" + dir() +
            "/cert.pem' -days 30 -subj '/CN=Bench Signer' 2>/dev/null");
        return p;
    }();
    return path;
}

// A Signer backed by the PEM pair in dir(). The calls that choose a store, certificate or key do
// nothing, because the constructor has already loaded both. The object owns cert_ and key_.
class CmsSigner : public Signer {
public:
    CmsSigner() {
        FILE* c = std::fopen((dir() + "/cert.pem").c_str(), "r");
        FILE* k = std::fopen((dir() + "/key.pem").c_str(), "r");
        cert_ = c ? PEM_read_X509(c, nullptr, nullptr, nullptr) : nullptr;
        key_ = k ? PEM_read_PrivateKey(k, nullptr, nullptr, nullptr) : nullptr;
        if (c) std::fclose(c);
        if (k) std::fclose(k);
        // i2d_X509 is called twice: with null it only returns the length, then it writes the DER.
        // The second call advances p, which is why a separate pointer is passed.
        int n = cert_ ? i2d_X509(cert_, nullptr) : 0;
        der_.resize(size_t(n > 0 ? n : 0));
        unsigned char* p = reinterpret_cast<unsigned char*>(&der_[0]);
        if (n > 0) i2d_X509(cert_, &p);
    }
    ~CmsSigner() override {
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    void setStoreName(const std::u16string&) override {}
    void selectBySubject(const std::u16string&) override {}
    void selectByIssuerSerial(const std::u16string&, const std::u16string&) override {}
    void provideKeys(const std::vector<unsigned char>&) override {}
    void aquireCertificatePrivateKey() override {}
    void buildChain() override {}
    std::u16string getName() override { return u"Bench Signer"; }
    std::u16string getDistinguishedName() override { return u"CN=Bench Signer"; }
    int keyBits() const override { return 2048; }
    std::vector<std::string> chainCertificates() const override { return {der_}; }
    // Signs a followed by b as one message and leaves the DER result for signature(). It is
    // cleared first, so after a failure signature() is empty and does not hold an earlier result.
    void sign(const unsigned char* a, long an, const unsigned char* b, long bn) override {
        signature_.clear();
        // CMS_PARTIAL postpones the signing until the data has been fed in, CMS_DETACHED leaves
        // the content out of the result, and CMS_BINARY prevents line-ending conversion.
        CMS_ContentInfo* cms = CMS_sign(cert_, key_, nullptr, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL);
        if (!cms) return;
        BIO* data = CMS_dataInit(cms, nullptr);
        // The order matters: a must be hashed before b, and CMS_dataFinal computes the signature
        // only once both writes have succeeded.
        if (data && BIO_write(data, a, int(an)) == int(an) && BIO_write(data, b, int(bn)) == int(bn) &&
            CMS_dataFinal(cms, data)) {
            int n = i2d_CMS_ContentInfo(cms, nullptr);
            signature_.resize(size_t(n > 0 ? n : 0));
            unsigned char* p = reinterpret_cast<unsigned char*>(&signature_[0]);
            if (n > 0) i2d_CMS_ContentInfo(cms, &p);
        }
        if (data) BIO_free_all(data);
        CMS_ContentInfo_free(cms);
    }
    const std::string& signature() const override { return signature_; }
    std::vector<unsigned char> exportPrivateKey() override { return {}; }

    static Signer* make() { return new CmsSigner; }

private:
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    std::string der_, signature_;
};

// Widens byte by byte, which is right for ASCII paths such as those built here; UTF-8 would not be
// decoded.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void BM_SignDocumentThroughTheFacade(benchmark::State& state) {
    // Called before the loop, so building the document and the key pair is not timed.
    const std::string& in = documentPath();
    setSignerFactory(CmsSigner::make);
    std::string out = dir() + "/signed.pdf";
    for (auto _ : state) {
        // A new Pdf on each pass, so opening the file is part of the cost.
        Pdf pdf;
        SignatureParams p;
        p.certName = u"Bench Signer";
        p.show = 1;
        // The || chain stops at the first step that fails.
        if (!pdf.open(wide(in).c_str(), nullptr) || !pdf.addSignature(p) || !pdf.save(wide(out).c_str(), nullptr, false))
            state.SkipWithError("signing failed");
    }
    state.counters["MB"] = double(readAll(in).size()) / 1e6;
    // The factory is global, so it is reset once the loop is done.
    setSignerFactory(nullptr);
    DigSig::forgetSigner();
}
BENCHMARK(BM_SignDocumentThroughTheFacade)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslCmsSignPlusCopy(benchmark::State& state) {
    const std::string& in = documentPath();
    std::string d = dir();
    for (auto _ : state) {
        // One shell starts openssl and then cp, and the copy is made only if signing succeeded.
        // Both process starts are in the measured time.
        run("openssl cms -sign -binary -in '" + in + "' -signer '" + d + "/cert.pem' -inkey '" + d +
            "/key.pem' -outform DER -out '" + d + "/sig.der' && cp '" + in + "' '" + d + "/copy.pdf'");
    }
}
BENCHMARK(BM_OpensslCmsSignPlusCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
