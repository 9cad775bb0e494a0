/*
 * Puts a signature into a document in two steps: addSignatureField adds a dictionary with blank
 * placeholders, the widget and the form entry, and sign() later fills the placeholders in the
 * written bytes without moving any other byte. The document has to be written between the two,
 * since the byte ranges are known only then. The signer comes from a process-wide cache keyed by
 * certificate identity; each DigSig shares ownership of it and takes its own lock before the
 * cache's.
 */
#include "DigSig.h"

#include "Ex.h"
#include "MemBuffer.h"
#include "PdfMem.h"
#include "PdfWriter.h"
#include "ProcessHook.h"
#include "SignatureWidget.h"
#include "Signer.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace qm::pdf {

namespace {

const char* const kSource = "DigSig.cpp";

ProcessHook<SignerFactory> factoryHook(nullptr);

// One signer for the process, for the identity it was made for. It is put
// here only once it is complete, so a failed request leaves the last good one.
struct SignerCache {
    // Guards both fields below; sign() takes it too, so that documents sharing the signer compute
    // their signatures one after the other.
    std::mutex lock;
    std::shared_ptr<Signer> signer;
    std::u16string identity;
};

SignerCache& cache() {
    static SignerCache c;
    return c;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make a byte: "2d" gives 2 << 4 | 13 = 45. Both cases of letter pass; a pair with any
// other character throws.
std::vector<unsigned char> blobBytes(const std::string& hex) {
    std::vector<unsigned char> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) throw Ex(kSource, 75, "invalid key blob");
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}

// A subject name, when given, wins over issuer and serial, and a key blob replaces the request for
// the certificate's private key. Whatever throws here does so before addSignatureField stores
// anything in the cache.
std::shared_ptr<Signer> makeSigner(const SignatureParams& params) {
    SignerFactory factory = factoryHook.get();
    if (!factory) throw Ex(kSource, 80, "no signer available");
    std::shared_ptr<Signer> signer(factory());
    if (!signer) throw Ex(kSource, 81, "no signer available");
    signer->setStoreName(params.storeName);
    if (!params.certName.empty())
        signer->selectBySubject(params.certName);
    else
        signer->selectByIssuerSerial(params.certIssuer, params.certSerial);
    if (!params.keyBlob.empty())
        signer->provideKeys(blobBytes(params.keyBlob));
    else
        signer->aquireCertificatePrivateKey();
    signer->buildChain();
    return signer;
}

Tok* stringToken(const std::string& text, int owner) {
    Tok* t = new Tok(T_STRING, owner);
    t->setText(text.data(), int(text.size()));
    return t;
}

size_t find(const MemBuffer& file, const char* what, size_t from) {
    size_t n = std::strlen(what), size = size_t(file.size);
    const char* base = reinterpret_cast<const char*>(file.data);
    for (size_t i = from; i + n <= size; ++i)
        if (base[i] == what[0] && std::memcmp(base + i, what, n) == 0) return i;
    return std::string::npos;
}

}  // namespace

SignatureParams::SignatureParams() : signTime((long long)std::time(nullptr)) {}

void setSignerFactory(SignerFactory factory) { factoryHook.set(factory); }
SignerFactory signerFactory() { return factoryHook.get(); }

// For a 2048-bit key and a lone 900-byte certificate: 256 + 3 + 900 + 900 + 1024 = 3083 bytes,
// which the placeholder holds as 6166 hex digits.
int reservedSignatureBytes(const Signer& signer) {
    // The SignedData holds the signature value, the chain and the signer's
    // issuer name and serial again, inside a few hundred bytes of structure.
    long bytes = signer.keyBits() / 8 + 3;
    std::vector<std::string> chain = signer.chainCertificates();
    for (const std::string& c : chain) bytes += long(c.size());
    if (!chain.empty()) bytes += long(chain.front().size());
    bytes += 1024;
    if (bytes < 260) bytes = 260;
    if (bytes > 1000000) throw Ex(kSource, 90, "certificate chain too large to sign with");
    return int(bytes);
}

DigSig::~DigSig() = default;

std::unique_ptr<DigSig> DigSig::addSignatureField(PdfMem* doc, SignatureParams& params) {
    if (!doc) throw Ex("Pdf.cpp", 120, "no PDF file loaded");
    std::unique_ptr<DigSig> sig(new DigSig);
    std::lock_guard<std::mutex> held(sig->lock_);
    sig->document = doc;
    std::u16string identity = params.certName + params.certIssuer + params.certSerial;
    {
        SignerCache& c = cache();
        std::lock_guard<std::mutex> cacheHeld(c.lock);
        if (!c.signer || c.identity != identity) {
            std::shared_ptr<Signer> made = makeSigner(params);
            c.signer = made;
            c.identity = identity;
        }
        // Shared ownership keeps this signer alive after forgetSigner, or after a request for
        // another identity replaces the cached one.
        sig->signer_ = c.signer;
    }
    Signer& signer = *sig->signer_;
    std::u16string name = signer.getName();
    std::vector<std::string> chain = signer.chainCertificates();
    // Worked out before the first object is made, so a chain that is too large leaves the document
    // as it was.
    int reserved = reservedSignatureBytes(signer);

    PdfObject* dict = doc->newObject(Tok::newDict(0));
    int n = dict->number;
    Tok* d = dict->value;
    d->addName("/Type", "/Sig");
    d->addName("/Filter", "/Adobe.PPKMS");
    d->addName("/SubFilter", "/adbe.pkcs7.detached");
    d->add("/Location", Tok::newTextString(params.location.c_str(), n));
    d->add("/Name", Tok::newTextString(name.c_str(), n));
    d->add("/Reason", Tok::newTextString(params.reason.c_str(), n));
    char date[40] = "";
    makePdfDate(params.signTime, date, sizeof date);
    std::u16string when(date, date + std::strlen(date));
    d->add("/M", Tok::newTextString(when.c_str(), n));
    Tok* certs = Tok::newArray(n);
    for (const std::string& c : chain)
        certs->push(stringToken(toHexString(reinterpret_cast<const unsigned char*>(c.data()), int(c.size())), n));
    d->add("/Cert", certs);
    // Room for a zero and three numbers with a blank before each, up to 29 digits in all. sign()
    // checks for this exact width.
    d->add("/ByteRange", Tok::newName(("[" + std::string(33, ' ') + "]").c_str(), n));
    d->add("/Contents", stringToken("<" + std::string(size_t(reserved) * 2, '0') + ">", n));
    d->setObNum(n);
    dict->modified = true;

    // Built before the form is touched: if build() throws, /AcroForm is unchanged.
    SignatureWidget widget(doc, &signer);
    sig->fieldObject = widget.build(n, params);

    // The form: a direct /AcroForm keeps its entries in the object that
    // replaces it.
    PdfObject* cat = doc->catalog();
    if (!cat || !cat->value) throw Ex(kSource, 200, "no catalog");
    Tok* form = cat->value->get("/AcroForm");
    PdfObject* formObject = form && form->type == T_REF ? doc->objects.objectAt(form->intValue) : nullptr;
    if (!formObject || !formObject->value || formObject->value->type != T_DICT) {
        Tok* kept = form && form->type == T_DICT ? form->clone() : nullptr;
        formObject = doc->newObject(kept ? kept : Tok::newDict(0));
        if (!kept) formObject->value->add("/NeedAppearances", Tok::newBool(false, formObject->number));
        formObject->value->setObNum(formObject->number);
        doc->objects.setDictRef(cat, cat->value, "/AcroForm", formObject->number);
    }
    doc->objects.appendRef(formObject, formObject->value, "/Fields", sig->fieldObject);
    if (!formObject->value->get("/SigFlags")) formObject->value->addInt("/SigFlags", 3);
    formObject->value->setObNum(formObject->number);
    formObject->modified = true;
    cat->modified = true;
    doc->signatureNumber = n;
    return sig;
}

void DigSig::sign(MemBuffer& file, long offset) {
    std::lock_guard<std::mutex> held(lock_);
    if (offset <= 0 || offset >= file.size) throw Ex(kSource, 300, "invalid offset");
    size_t contents = find(file, "/Contents", size_t(offset));
    if (contents == std::string::npos) throw Ex(kSource, 310, "/Contents not found");
    // Nine characters of "/Contents" and one space lead to the "<".
    size_t contentsStart = contents + 10;
    if (contentsStart >= size_t(file.size) || file.data[contentsStart] != '<')
        throw Ex(kSource, 312, "/Contents is no placeholder");
    size_t close = find(file, ">", contentsStart);
    if (close == std::string::npos) throw Ex(kSource, 320, "no > found");
    size_t contentsEnd = close + 1;
    // Searched from the placeholder on, so the written dictionary needs /ByteRange behind
    // /Contents.
    size_t range = find(file, "/ByteRange", contentsStart);
    if (range == std::string::npos) throw Ex(kSource, 330, "/ByteRange not found");
    size_t inside = range + 12;
    if (inside + 33 >= size_t(file.size) || file.data[inside - 1] != '[' || file.data[inside + 33] != ']')
        throw Ex(kSource, 332, "/ByteRange is no placeholder");
    char numbers[64];
    int written = std::snprintf(numbers, sizeof numbers, "0 %ld %ld %ld", long(contentsStart), long(contentsEnd),
                                long(file.size) - long(contentsEnd));
    if (written < 0 || written > 33) throw Ex(kSource, 334, "/ByteRange does not fit its placeholder");
    // These bytes lie in the signed part, so they must be final before signing. With "<" at 1000,
    // the end at 7168 and a file of 9000 bytes, "0 1000 7168 1832" takes 16 of the 33 places; the
    // rest stay blank.
    std::memcpy(file.data + inside, numbers, size_t(written));

    std::string value;
    {
        // signature() returns what the last sign() made, so both calls need the one hold of the
        // lock. The placeholder with its brackets is the gap between the two parts.
        std::lock_guard<std::mutex> signing(cache().lock);
        signer_->sign(file.data, long(contentsStart), file.data + contentsEnd, long(file.size) - long(contentsEnd));
        value = signer_->signature();
    }
    // From here on /ByteRange is already filled in, so after a throw the buffer is no longer what
    // was passed in.
    if (value.empty()) throw Ex(kSource, 350, "sign failed");
    std::string hex = toHexString(reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    // Without its ">": the placeholder's own closes the string.
    size_t digits = hex.size() - 1;
    // Both sides count the "<": 2000 bytes in a 3083-byte placeholder need 4001 of 6167
    // characters, and the zeros behind them stay.
    if (digits > contentsEnd - 1 - contentsStart) throw Ex(kSource, 352, "signature larger than its placeholder");
    std::memcpy(file.data + contentsStart, hex.data(), digits);
    signed_ = true;
}

// False leaves both outputs untouched. The digits carry no brackets, so blobBytes can read them
// back.
bool DigSig::exportKeyBlob(std::string* hex, std::u16string* identity) {
    SignerCache& c = cache();
    std::lock_guard<std::mutex> held(c.lock);
    if (!c.signer || c.identity.empty()) return false;
    std::vector<unsigned char> blob = c.signer->exportPrivateKey();
    if (blob.empty()) return false;
    hex->clear();
    char two[4];
    for (unsigned char b : blob) {
        // The width of two keeps a leading zero, 5 becoming "05"; without it the pairs would
        // shift.
        std::snprintf(two, sizeof two, "%02x", b);
        *hex += two;
    }
    *identity = c.identity;
    return true;
}

void DigSig::forgetSigner() {
    SignerCache& c = cache();
    std::lock_guard<std::mutex> held(c.lock);
    c.signer.reset();
    c.identity.clear();
}

}  // namespace qm::pdf
