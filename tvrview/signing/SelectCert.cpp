#include "SelectCert.h"

#include "CryptoHandles.h"

#include <prsht.h>
#include <cryptuiapi.h>

#include <cstdio>
#include <vector>

namespace {

const char* const kSource = "SelectCert";

std::u16string fromWide(const WCHAR* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

std::u16string nameText(CERT_NAME_BLOB* blob) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, blob, type, nullptr, 0);
    std::vector<WCHAR> text(n ? n : 1);
    CertNameToStrW(X509_ASN_ENCODING, blob, type, text.data(), n);
    return fromWide(text.data());
}

}  // namespace

bool SelectCert::choose(const WCHAR* title, const WCHAR* text, HWND owner) {
    static const WCHAR my[] = {'M', 'y', 0};
    ScopedCertStore store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, my));
    if (!store) throw lastCryptoError(kSource, 100, "pIStore->Open() failed");
    ScopedCertContext chosen(CryptUIDlgSelectCertificateFromStore(store.get(), owner, title && *title ? title : nullptr,
                                                                  text && *text ? text : nullptr, 0, 0, nullptr));
    if (!chosen) return false;
    PCCERT_CONTEXT c = chosen.get();
    DWORD n = CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::vector<WCHAR> simple(n ? n : 1);
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, simple.data(), n);
    std::u16string hex;
    for (DWORD i = c->pCertInfo->SerialNumber.cbData; i-- > 0;) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X", c->pCertInfo->SerialNumber.pbData[i]);
        hex += char16_t(two[0]);
        hex += char16_t(two[1]);
    }
    name = fromWide(simple.data());
    serial = hex;
    issuer = nameText(&c->pCertInfo->Issuer);
    subject = nameText(&c->pCertInfo->Subject);
    return true;
}
