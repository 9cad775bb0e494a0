/*
 * Lets the user pick a certificate from the "My" store and turns it into four texts. Issuer and
 * serial come out in the form that Signature::selectByIssuerSerial reads back, so the choice can
 * be kept as text and found again.
 */
#include "SelectCert.h"

#include "CryptoHandles.h"

#include <prsht.h>
#include <cryptuiapi.h>

#include <cstdio>
#include <vector>

namespace {

const char* const kSource = "SelectCert";

std::u16string fromWide(const WCHAR* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

// mingw ships no import library for cryptui.dll: the one function is looked up.
using SelectFromStoreFn = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, HWND, LPCWSTR, LPCWSTR, DWORD, DWORD, void*);

// Null when the DLL or its function is missing; choose reports that as an error.
SelectFromStoreFn selectFromStore() {
    static const WCHAR dll[] = {'c', 'r', 'y', 'p', 't', 'u', 'i', '.', 'd', 'l', 'l', 0};
    HMODULE module = LoadLibraryW(dll);  // kept loaded: the process may ask again
    return module ? reinterpret_cast<SelectFromStoreFn>(
                        reinterpret_cast<void*>(GetProcAddress(module, "CryptUIDlgSelectCertificateFromStore")))
                  : nullptr;
}

// Reversed, so the most specific part comes first. Quoting stays on, which lets reversedParts tell
// a comma inside a value from a separator.
std::u16string nameText(CERT_NAME_BLOB* blob) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    DWORD n = CertNameToStrW(X509_ASN_ENCODING, blob, type, nullptr, 0);
    // The count includes the null; at least one zeroed element keeps fromWide on a terminated
    // string.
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
    SelectFromStoreFn select = selectFromStore();
    if (!select) throw lastCryptoError(kSource, 101, "CryptUIDlgSelectCertificateFromStore not found");
    // Declared after the store and so freed before it: the store is closed with the force flag,
    // which would take the context's memory away.
    ScopedCertContext chosen(select(store.get(), owner, title && *title ? title : nullptr,
                                    text && *text ? text : nullptr, 0, 0, nullptr));
    if (!chosen) return false;
    PCCERT_CONTEXT c = chosen.get();
    DWORD n = CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::vector<WCHAR> simple(n ? n : 1);
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, simple.data(), n);
    std::u16string hex;
    // The serial is stored least significant byte first, so it is walked from the end: bytes AB 01
    // give "01AB".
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
