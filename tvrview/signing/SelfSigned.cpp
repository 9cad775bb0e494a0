/*
 * Makes an RSA key pair in a new key container and a certificate for it signed with that same key,
 * then puts the certificate in the user's "My" store. The work runs in one line through create:
 * encode the subject, generate the key, build four extensions, sign, store, and link the stored
 * certificate to its container. The encoded structures point into the member buffers instead of
 * owning data, so those buffers must stay put until the certificate is signed. The provider is
 * released at the end, so the key is later reached through the container name alone.
 */
#include "SelfSigned.h"

#include "Ex.h"
#include "Format.h"

#include <cstdlib>
#include <ctime>

namespace {

const char* const kSource = "SelfSigned";

// The first call, without a buffer, only asks for the size; the second may use less, hence the
// last resize. `line` is the number that the error reports.
std::vector<BYTE> encodeObject(LPCSTR type, const void* value, int line) {
    DWORD n = 0;
    if (!CryptEncodeObject(X509_ASN_ENCODING, type, value, nullptr, &n))
        throw lastCryptoError(kSource, line, "CryptEncodeObject");
    std::vector<BYTE> out(n);
    if (!CryptEncodeObject(X509_ASN_ENCODING, type, value, out.data(), &n))
        throw lastCryptoError(kSource, line, "CryptEncodeObject");
    out.resize(n);
    return out;
}

// Seeded once per process: seeding on each call would repeat the same draw within one second.
int randomDraw() {
    static bool seeded = false;
    if (!seeded) {
        std::srand(unsigned(std::time(nullptr)));
        seeded = true;
    }
    std::rand();
    return std::rand();
}

}  // namespace

// Empty fields leave no trace, separator included: a name "Test" and a country "DE" give "CN=Test,
// C=DE".
WString certificateSubject(const CertificateFields& f) {
    static const char* const prefixes[] = {"CN=", "OU=", "O=", "L=", "S=", "C=", "E="};
    const WString* parts[] = {&f.name, &f.unit, &f.organisation, &f.locality, &f.state, &f.country, &f.email};
    WString subject;
    for (int i = 0; i < 7; ++i) {
        if (parts[i]->empty()) continue;
        if (!subject.empty()) subject += toWideString(", ");
        subject += toWideString(prefixes[i]) + *parts[i];
    }
    return subject;
}

SelfSigned::~SelfSigned() = default;

// Only the year moves, so 29 February is the one date that may not exist: 2024-02-29 becomes
// 2026-02-28.
SYSTEMTIME SelfSigned::twoYearsLater(const SYSTEMTIME& from) {
    SYSTEMTIME to = from;
    to.wYear = WORD(from.wYear + 2);
    bool leap = (to.wYear % 4 == 0 && to.wYear % 100 != 0) || to.wYear % 400 == 0;
    if (to.wMonth == 2 && to.wDay == 29 && !leap) to.wDay = 28;
    return to;
}

void SelfSigned::create(const CertificateFields& fields, int keyBits) {
    WString subject = certificateSubject(fields);
    DWORD size = 0;
    // Asks for the size only; the second call fills name_, which then serves as both subject and
    // issuer.
    if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
        throw lastCryptoError(kSource, 100, "CertStrToName");
    try {
        name_.resize(size);
    } catch (const std::bad_alloc&) {
        throw Ex(kSource, 105, "Unable to allocate memory for name blob");
    }
    if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, name_.data(), &size, nullptr))
        throw lastCryptoError(kSource, 110, "CertStrToName");
    name_.resize(size);

    // A fresh container each time: two certificates of one second still
    // differ by the tick count and the random draw.
    unsigned long long now = (unsigned long long)std::time(nullptr);
    // The time is split into its low and high 32 bits to fit %d: 1700000000 gives
    // "tvr-1700000000-0-" and then the ticks and the draw.
    container_ = formatString("tvr-%d-%d-%d-%d", int(now & 0xFFFFFFFFu), int(now >> 32), int(GetTickCount()),
                              randomDraw());
    // CRYPT_NEWKEYSET fails on a container that already exists, so an older key is never
    // overwritten.
    if (!CryptAcquireContextA(provider_.put(), container_.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        throw lastCryptoError(kSource, 120, "CryptAcquireContext");
    // CryptGenKey takes the key length in the upper 16 bits: 2048 becomes 0x08000000. The
    // exportable flag is what lets Signature::exportPrivateKey work on this key.
    DWORD flags = CRYPT_EXPORTABLE | (DWORD(keyBits) << 16);
    if (!CryptGenKey(provider_.get(), AT_KEYEXCHANGE, flags, key_.put()))
        throw lastCryptoError(kSource, 130, "CryptGenKey");

    // A positive serial number of at most 20 octets (stored least
    // significant byte first).
    BYTE serial[20];
    if (!CryptGenRandom(provider_.get(), sizeof serial, serial)) throw lastCryptoError(kSource, 140, "CryptGenRandom");
    // The last byte is the most significant. Clearing its top bit keeps the number positive, and
    // setting the next one keeps it from being zero, so the length is always 20 octets: 0x9A
    // becomes 0x5A.
    serial[19] = BYTE((serial[19] & 0x7F) | 0x40);

    DWORD keyInfoSize = 0;
    if (!CryptExportPublicKeyInfo(provider_.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &keyInfoSize))
        throw lastCryptoError(kSource, 150, "CryptExportPublicKeyInfo");
    publicKeyInfo_.resize(keyInfoSize);
    // The structure's own pointers lead into publicKeyInfo_, so that vector must not be resized or
    // moved before the certificate is signed.
    CERT_PUBLIC_KEY_INFO* keyInfo = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKeyInfo_.data());
    if (!CryptExportPublicKeyInfo(provider_.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, keyInfo, &keyInfoSize))
        throw lastCryptoError(kSource, 151, "CryptExportPublicKeyInfo");

    // The key identifier: SHA-1 of the exported public-key information.
    if (!CryptCreateHash(provider_.get(), CALG_SHA1, 0, 0, hash_.put()))
        throw lastCryptoError(kSource, 160, "CryptCreateHash");
    if (!CryptHashData(hash_.get(), publicKeyInfo_.data(), keyInfoSize, 0))
        throw lastCryptoError(kSource, 161, "CryptHashData");
    // The length of a SHA-1 value in bytes.
    DWORD hashSize = 20;
    hashValue_.resize(hashSize);
    if (!CryptGetHashParam(hash_.get(), HP_HASHVAL, hashValue_.data(), &hashSize, 0))
        throw lastCryptoError(kSource, 162, "CryptGetHashParam");
    hashValue_.resize(hashSize);

    // Used twice, as the subject's and as the authority's key identifier: a self-signed
    // certificate is its own authority.
    CRYPT_DATA_BLOB keyId = {hashSize, hashValue_.data()};
    extensions_[0] = encodeObject(X509_OCTET_STRING, &keyId, 170);
    BYTE usage = 0xB8;  // digital signature, key and data encipherment, key agreement
    // One byte of flags with no unused bits.
    CRYPT_BIT_BLOB usageBits = {1, &usage, 0};
    extensions_[1] = encodeObject(X509_KEY_USAGE, &usageBits, 171);
    // Marks the certificate as a CA whose path may hold at most one further CA below it.
    CERT_BASIC_CONSTRAINTS2_INFO basic = {TRUE, TRUE, 1};
    extensions_[2] = encodeObject(X509_BASIC_CONSTRAINTS2, &basic, 172);
    CERT_AUTHORITY_KEY_ID_INFO authority = {};
    authority.KeyId = keyId;
    // These blobs only borrow name_ and the local serial; encodeObject copies their content into
    // extensions_[3].
    authority.CertIssuer.cbData = DWORD(name_.size());
    authority.CertIssuer.pbData = name_.data();
    authority.CertSerialNumber.cbData = sizeof serial;
    authority.CertSerialNumber.pbData = serial;
    extensions_[3] = encodeObject(X509_AUTHORITY_KEY_ID, &authority, 173);
    static const char* const oids[4] = {szOID_SUBJECT_KEY_IDENTIFIER, szOID_KEY_USAGE, szOID_BASIC_CONSTRAINTS2,
                                        szOID_AUTHORITY_KEY_IDENTIFIER};
    CERT_EXTENSION extensions[4];
    // The order of oids must match the indexes filled above, since nothing else ties an
    // extension's bytes to its type.
    for (int i = 0; i < 4; ++i) {
        extensions[i].pszObjId = const_cast<char*>(oids[i]);
        extensions[i].fCritical = FALSE;
        extensions[i].Value.cbData = DWORD(extensions_[i].size());
        extensions[i].Value.pbData = extensions_[i].data();
    }

    SYSTEMTIME start;
    // UTC, as certificate validity times are.
    GetSystemTime(&start);
    SYSTEMTIME end = twoYearsLater(start);
    CERT_INFO info = {};
    info.dwVersion = CERT_V3;
    info.SerialNumber.cbData = sizeof serial;
    info.SerialNumber.pbData = serial;
    info.SignatureAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA1RSA);
    info.Issuer.cbData = DWORD(name_.size());
    info.Issuer.pbData = name_.data();
    // Subject and issuer share one blob, which makes the certificate self-issued.
    info.Subject = info.Issuer;
    SystemTimeToFileTime(&start, &info.NotBefore);
    SystemTimeToFileTime(&end, &info.NotAfter);
    info.SubjectPublicKeyInfo = *keyInfo;
    info.cExtension = 4;
    info.rgExtension = extensions;

    CRYPT_ALGORITHM_IDENTIFIER algorithm = {};
    // Has to be the algorithm named in info.SignatureAlgorithm: a certificate states it both
    // inside and outside the signed part, and the two must agree.
    algorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA1RSA);
    DWORD encodedSize = 0;
    // Sizing call first; the second call signs with the container's exchange key and writes the
    // finished DER.
    if (!CryptSignAndEncodeCertificate(provider_.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                       &info, &algorithm, nullptr, nullptr, &encodedSize))
        throw lastCryptoError(kSource, 180, "CryptSignAndEncodeCertificate");
    encoded_.resize(encodedSize);
    if (!CryptSignAndEncodeCertificate(provider_.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                       &info, &algorithm, nullptr, encoded_.data(), &encodedSize))
        throw lastCryptoError(kSource, 181, "CryptSignAndEncodeCertificate");
    encoded_.resize(encodedSize);

    static const WCHAR my[] = {'M', 'y', 0};
    // Opened without the read-only flag that SelectCert uses, as a certificate is added here.
    store_.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, my));
    if (!store_) throw lastCryptoError(kSource, 190, "CertOpenStore");
    // added_ receives the store's own copy of the certificate. The key link has to be set on that
    // copy to be kept with the store.
    if (!CertAddEncodedCertificateToStore(store_.get(), X509_ASN_ENCODING, encoded_.data(), encodedSize,
                                          CERT_STORE_ADD_REPLACE_EXISTING, added_.put()))
        throw lastCryptoError(kSource, 200, "CertAddEncodedCertificateToStore");
    WString containerW = toWideString(container_.c_str());
    // Names the container, provider type and key slot. CryptAcquireCertificatePrivateKey, which
    // Signature calls, goes by this property to get from the certificate to its key. No provider
    // name is given, so the default one of the type is used.
    CRYPT_KEY_PROV_INFO provInfo = {};
    provInfo.pwszContainerName = const_cast<WCHAR*>(containerW.c_str());
    provInfo.dwProvType = PROV_RSA_FULL;
    provInfo.dwKeySpec = AT_KEYEXCHANGE;
    if (!CertSetCertificateContextProperty(added_.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &provInfo))
        throw lastCryptoError(kSource, 210, "CertSetCertificateContextProperty");
    // Stores that write their changes back only when closed (Wine's) show
    // the certificate to other handles from now on.
    CertControlStore(store_.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    // Likewise a provider that keeps a new key to itself until released:
    // the signer opens the container on its own.
    hash_.reset();
    // Hash and key belong to the provider, so they are destroyed before it is released.
    key_.reset();
    provider_.reset();
}
