/*
 * Produces a detached PKCS #7 signature over two blocks of data with a certificate from a system
 * store. The order of calls is fixed: select a certificate by subject or by issuer and serial, get
 * a key provider from the certificate or from an imported key, build the chain if its certificates
 * are to be included, then sign. Each step leaves its handle in a member that the next one needs,
 * and throws Ex when an earlier step is lacking. One object serves for one selection. The file
 * also holds cryptoError, which the other signing classes use for failed system calls.
 */
#include "Signature.h"

#include "Ex.h"
#include "Format.h"

#include <cstdio>

namespace {

const char* const kSource = "Signature";

// Only a view of the string's own buffer, so the string must outlive the use of the pointer.
const WCHAR* wide(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }
std::u16string fromWide(const WCHAR* s, size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(s), n); }

// The certificate encoding and the message encoding together, as the store searches and the
// message functions expect.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The count from CertGetNameStringW includes the null, and 1 means that there is no such name.
// "Test" is counted as 5 and returned with 4 characters. `missing` is the error for an absent
// name, `second` for a failure on the filling call.
std::u16string nameString(PCCERT_CONTEXT cert, DWORD type, void* typeParam, const char* missing,
                          const char* second) {
    DWORD n = CertGetNameStringW(cert, type, 0, typeParam, nullptr, 0);
    if (n <= 1) throw Ex(kSource, 400, missing);
    std::vector<WCHAR> text(n);
    DWORD got = CertGetNameStringW(cert, type, 0, typeParam, text.data(), n);
    if (got <= 1) throw Ex(kSource, 410, second);
    return fromWide(text.data(), got - 1);
}

// Gives -1 for anything but a hex digit, which the caller turns into an error.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "A=1, B=\"2, 3\"" as "B=\"2, 3\", A=1": the parts between commas outside
// quotes in the other order.
std::u16string reversedParts(const std::u16string& text) {
    std::vector<std::u16string> parts(1);
    bool quoted = false;
    for (char16_t c : text) {
        // A doubled quote inside a quoted value flips the state twice and so leaves it unchanged.
        // The quotes themselves are kept for CertStrToName to read.
        if (c == u'"') quoted = !quoted;
        if ((c == u',' || c == u';') && !quoted) {
            parts.emplace_back();
            continue;
        }
        // Drops the blanks after a separator; blanks within a part stay.
        if (parts.back().empty() && c == u' ') continue;
        parts.back() += c;
    }
    std::u16string out;
    // Empty parts, as from a trailing comma, are dropped, and a semicolon comes out as a comma.
    for (size_t i = parts.size(); i-- > 0;) {
        if (parts[i].empty()) continue;
        if (!out.empty()) out += u", ";
        out += parts[i];
    }
    return out;
}

}  // namespace

// The code is given in hex and as a signed number, so errors of the 0x8009xxxx kind show as
// negative: 0x80090016 ends in "(0x80090016 / -2146893802)".
Ex cryptoError(const char* source, int line, const char* call, DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : std::string();
    // FormatMessage allocated the buffer itself, so it goes back through LocalFree once its text
    // is copied.
    if (text) LocalFree(text);
    // System messages end in a line break, which would split the one-line error text.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return Ex(source, line, formatString("%s : %s (0x%x / %d)", call, message.c_str(), unsigned(code), int(code)));
}

Signature::~Signature() = default;

const WCHAR* Signature::silentContainer() {
    static const WCHAR name[] = {'Q', 'u', 'i', 'r', 'e', 'm', 'i', 'l', 'l', 'S', 'i', 'l', 'e', 'n', 't', 0};
    return name;
}

// Opens the store for either kind of selection. The store stays open even if the selection then
// fails, so another attempt needs a new object.
void Signature::openStore() {
    if (store_ || certificate_) throw Ex(kSource, 100, "Signature object cannot be re used.  Delete it first");
    store_.reset(CertOpenSystemStoreW(0, wide(storeName_)));
    if (!store_) throw lastCryptoError(kSource, 105, "CertOpenSystemStore");
}

void Signature::selectBySubject(const std::u16string& subject) {
    openStore();
    // Every certificate whose subject holds the text; one whose simple name
    // is the text exactly wins over the first of the others.
    PCCERT_CONTEXT found = nullptr;
    ScopedCertContext first;
    for (;;) {
        // Each call frees the context passed in as the previous one, so the loop frees nothing
        // itself, and whatever is to be kept has to be duplicated.
        found = CertFindCertificateInStore(store_.get(), kEncoding, 0, CERT_FIND_SUBJECT_STR_W, wide(subject), found);
        if (!found) break;
        DWORD n = CertGetNameStringW(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        std::vector<WCHAR> name(n ? n : 1);
        CertGetNameStringW(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
        // Exact to the letter, unlike the search, which ignores case and takes any part of the
        // subject. For "Test", a certificate named "Test Two" met first is only remembered, and
        // one named "Test" met later is taken.
        if (n > 0 && fromWide(name.data(), n - 1) == subject) {
            certificate_.reset(CertDuplicateCertificateContext(found));
            // No further search call will free this context, so it is done here before leaving.
            CertFreeCertificateContext(found);
            return;
        }
        if (!first) first.reset(CertDuplicateCertificateContext(found));
    }
    // Read straight after the failed search, before another call can replace it.
    DWORD code = GetLastError();
    if (!first) throw cryptoError(kSource, 110, "CertFindCertificateInStore", code);
    certificate_.reset(first.release());
}

void Signature::selectByIssuerSerial(const std::u16string& issuer, const std::u16string& serial) {
    openStore();
    DWORD size = 0;
    // The issuer text lists the most specific part first, the reverse of
    // the encoding. It is turned round here (not every CertStrToName honours
    // its reverse flag), and read with X.500 keys ("CN=") into the string
    // types the names were made with, so that it compares byte for byte.
    std::u16string ordered = reversedParts(issuer);
    const DWORD type = CERT_X500_NAME_STR;
    // First call for the size, second for the encoded name.
    if (!CertStrToNameW(X509_ASN_ENCODING, wide(ordered), type, nullptr, nullptr, &size, nullptr))
        throw lastCryptoError(kSource, 120, "CertStrToName");
    std::vector<BYTE> name(size);
    if (!CertStrToNameW(X509_ASN_ENCODING, wide(ordered), type, nullptr, name.data(), &size, nullptr))
        throw lastCryptoError(kSource, 121, "CertStrToName");
    // CryptoAPI keeps integers least significant byte first.
    std::vector<BYTE> number;
    // Two digits make a byte, and each goes in at the front: "01AB" becomes AB 01, the reverse of
    // what SelectCert does when it writes the text.
    for (size_t i = 0; i + 1 < serial.size(); i += 2) {
        int high = hexValue(serial[i]), low = hexValue(serial[i + 1]);
        if (high < 0 || low < 0) throw Ex(kSource, 125, "invalid serial number");
        number.insert(number.begin(), BYTE(high << 4 | low));
    }
    // Borrows name and number, which live until the search below is done. Issuer and serial
    // together identify one certificate.
    CERT_ID id = {};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer.cbData = size;
    id.IssuerSerialNumber.Issuer.pbData = name.data();
    id.IssuerSerialNumber.SerialNumber.cbData = DWORD(number.size());
    id.IssuerSerialNumber.SerialNumber.pbData = number.data();
    certificate_.reset(CertFindCertificateInStore(store_.get(), kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr));
    if (!certificate_) throw lastCryptoError(kSource, 130, "CertFindCertificateInStore");
}

void Signature::readKeyBits() {
    DWORD bits = 0, n = sizeof bits;
    // The conditional covers the whole && expression: the reported length is used if the call
    // succeeded and gave a non-zero value, otherwise 1024.
    keyBits_ = CryptGetKeyParam(key_.get(), KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &n, 0) && bits ? int(bits) : 1024;
}

// Finds the key through the container link on the certificate, such as SelfSigned sets. It can run
// once per object and not after provideKeys, since both fill the same provider.
void Signature::aquireCertificatePrivateKey() {
    if (provider()) throw Ex(kSource, 200, "Crypt provider already acquired - aquireCertificatePrivateKey()");
    if (!certificate_) throw Ex(kSource, 201, "Must select certificate before calling aquireCertificatePrivateKey()");
    HCRYPTPROV prov = 0;
    DWORD spec = 0;
    BOOL callerFrees = FALSE;
    if (!CryptAcquireCertificatePrivateKey(certificate_.get(), 0, nullptr, &prov, &spec, &callerFrees))
        throw lastCryptoError(kSource, 205, "CryptAcquireCertificatePrivateKey");
    // If the caller is not to free the handle, it belongs to the certificate context. It is then
    // kept apart in borrowedProvider_, as releasing it would pull it from under its owner.
    freeProvider_ = callerFrees != FALSE;
    if (freeProvider_)
        ownedProvider_.reset(prov);
    else
        borrowedProvider_ = prov;
    // Tells which of the container's two key pairs belongs to the certificate; sign and
    // exportPrivateKey pass it on.
    keySpec_ = spec;
    if (!CryptGetUserKey(prov, keySpec_, key_.put())) throw lastCryptoError(kSource, 210, "CryptGetUserKey");
    readKeyBits();
}

// The other way to a key: imports a private key blob, the form exportPrivateKey returns, into a
// container set aside for it. The certificate is not consulted here, but sign still needs one to
// be selected.
void Signature::provideKeys(const std::vector<unsigned char>& blob) {
    if (provider()) throw Ex(kSource, 220, "Crypt provider already acquired - provideKeys()");
    ScopedCryptProv prov;
    // Opens the container if it exists and creates it otherwise; only when both fail is it an
    // error, reported with the second call's code.
    if (!CryptAcquireContextW(prov.put(), silentContainer(), nullptr, PROV_RSA_FULL, 0) &&
        !CryptAcquireContextW(prov.put(), silentContainer(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        throw lastCryptoError(kSource, 225, "CryptAcquireContext");
    ScopedCryptKey key;
    if (!CryptImportKey(prov.get(), blob.data(), DWORD(blob.size()), 0, 0, key.put()))
        throw lastCryptoError(kSource, 230, "CryptImportKey");
    // Handed over only after the import has succeeded, so a failure before this leaves the object
    // without a provider.
    ownedProvider_.reset(prov.release());
    freeProvider_ = true;
    keySpec_ = AT_KEYEXCHANGE;
    key_.reset(key.release());
    readKeyBits();
}

void Signature::buildChain() {
    if (!certificate_) throw Ex(kSource, 300, "Must select certificate before calling buildChain()");
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    ScopedCertChain chain;
    if (!CertGetCertificateChain(nullptr, certificate_.get(), nullptr, nullptr, &para, 0, nullptr, chain.put()))
        throw lastCryptoError(kSource, 305, "CertGetCertificateChain");
    if (chain.get()->cChain == 0) throw Ex(kSource, 310, "No chains in certificate chain");
    // Only the first simple chain is used. Its elements run from the selected certificate up
    // towards the root.
    const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
    if (simple->cElement == 0) throw Ex(kSource, 315, "No elements in simple chain");
    chainCertificates_.clear();
    // These pointers are borrowed from the chain context and not counted, so chain_ has to hold
    // that context for as long as the list is in use.
    for (DWORD i = 0; i < simple->cElement; ++i) chainCertificates_.push_back(simple->rgpElement[i]->pCertContext);
    chain_.reset(chain.release());
}

std::vector<std::string> Signature::chainCertificates() const {
    std::vector<std::string> der;
    for (PCCERT_CONTEXT c : chainCertificates_)
        der.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    // Without buildChain the list holds just the selected certificate, the same fallback that sign
    // uses.
    if (der.empty() && certificate_)
        der.emplace_back(reinterpret_cast<const char*>(certificate_.get()->pbCertEncoded),
                         certificate_.get()->cbCertEncoded);
    return der;
}

std::u16string Signature::getName() {
    if (!certificate_) throw Ex(kSource, 420, "Must select certificate before calling getName()");
    return nameString(certificate_.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr, "getName() - No name on certificate",
                      "getName() - Second call to CertGetNameString() failed");
}

std::u16string Signature::getDistinguishedName() {
    if (!certificate_) throw Ex(kSource, 430, "Must select certificate before calling getDistinguishedName()");
    // For this name type the parameter points to the string format flags. Quoting is off here, so
    // unlike SelectCert's issuer text the result cannot be split reliably at its commas again.
    DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
    return nameString(certificate_.get(), CERT_NAME_RDN_TYPE, &type, "No distinguished name on certificate",
                      "Second call to CertGetNameString() failed");
}

// Signs `first` and `second` as if they were one run of bytes. Needs a certificate and a provider;
// the chain is optional. The result lands in signature_, which is cleared after those two checks
// and set at the very end, so a failing system call leaves it empty.
void Signature::sign(const unsigned char* first, long firstLength, const unsigned char* second, long secondLength) {
    if (!certificate_) throw Ex(kSource, 500, "Error, signer certificate not selected yet");
    if (!provider()) throw Ex(kSource, 505, "Error, no crypt provider selected yet");
    signature_.clear();
    CMSG_SIGNER_ENCODE_INFO signer = {};
    signer.cbSize = sizeof signer;
    signer.pCertInfo = certificate_.get()->pCertInfo;
    // The full RSA provider has no SHA-256: the AES provider opens the same
    // key container for it.
    ScopedCryptProv aes;
    if (digest_ == SHA256) {
        DWORD n = 0;
        // Asks the current provider for its container's name, length first, so that the AES
        // provider can open the same keys.
        if (!CryptGetProvParam(provider(), PP_CONTAINER, nullptr, &n, 0))
            throw lastCryptoError(kSource, 506, "CryptGetProvParam");
        std::string container(n, '\0');
        if (!CryptGetProvParam(provider(), PP_CONTAINER, reinterpret_cast<BYTE*>(&container[0]), &n, 0))
            throw lastCryptoError(kSource, 507, "CryptGetProvParam");
        if (!CryptAcquireContextA(aes.put(), container.c_str(), MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, 0))
            throw lastCryptoError(kSource, 508, "CryptAcquireContext");
    }
    // With SHA-1 `aes` stays empty and the selected provider signs by itself.
    signer.hCryptProv = aes ? aes.get() : provider();
    signer.dwKeySpec = keySpec_;
    signer.HashAlgorithm.pszObjId = const_cast<char*>(digest_ == SHA256 ? szOID_NIST_sha256 : szOID_OIWSEC_sha1);
    std::vector<CERT_BLOB> certs;
    std::vector<PCCERT_CONTEXT> chain = chainCertificates_;
    if (chain.empty()) chain.push_back(certificate_.get());
    // The blobs point into the certificate contexts, so nothing is copied before the message is
    // encoded.
    for (PCCERT_CONTEXT c : chain) certs.push_back(CERT_BLOB{c->cbCertEncoded, c->pbCertEncoded});
    CMSG_SIGNED_ENCODE_INFO info = {};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    info.cCertEncoded = DWORD(certs.size());
    info.rgCertEncoded = certs.data();
    // Detached: the data is hashed but not carried in the message, so a verifier must be given the
    // same bytes again.
    ScopedCryptMsg message(CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr, nullptr));
    if (!message) throw lastCryptoError(kSource, 510, "CryptMsgOpenToEncode");
    // FALSE says that more data follows; the TRUE on the next update ends the content and brings
    // about the signing.
    if (!CryptMsgUpdate(message.get(), first, DWORD(firstLength), FALSE))
        throw lastCryptoError(kSource, 515, "CryptMsgUpdate 1.");
    if (!CryptMsgUpdate(message.get(), second, DWORD(secondLength), TRUE))
        throw lastCryptoError(kSource, 520, "CryptMsgUpdate 2");
    DWORD n = 0;
    if (!CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &n) || n == 0)
        throw lastCryptoError(kSource, 525, "CryptMsgGetParam to get length");
    std::string bytes(n, '\0');
    if (!CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, reinterpret_cast<BYTE*>(&bytes[0]), &n))
        throw lastCryptoError(kSource, 530, "CryptMsgGetParam 2");
    // The second call reports the length really written, which may be less than the first one's
    // estimate.
    bytes.resize(n);
    signature_ = bytes;
}

// Works only for a key created as exportable, as SelfSigned's are. No wrapping key is passed, so
// provideKeys can import the blob without one.
std::vector<unsigned char> Signature::exportPrivateKey() {
    if (!provider()) throw Ex(kSource, 600, "Error, no crypt provider selected yet");
    ScopedCryptKey key;
    if (!CryptGetUserKey(provider(), keySpec_, key.put())) throw lastCryptoError(kSource, 605, "CryptGetUserKey");
    DWORD n = 0;
    if (!CryptExportKey(key.get(), 0, PRIVATEKEYBLOB, 0, nullptr, &n)) throw lastCryptoError(kSource, 610, "CryptExportKey");
    std::vector<unsigned char> blob(n);
    if (!CryptExportKey(key.get(), 0, PRIVATEKEYBLOB, 0, blob.data(), &n))
        throw lastCryptoError(kSource, 615, "CryptExportKey");
    blob.resize(n);
    return blob;
}
