/*
 * Runs the two certificate dialogs and copies their outcome into the caller's CertificateChoice,
 * which stays untouched when a dialog is cancelled.
 */
#include "CertificateButtons.h"

#include "NewCertDlg.h"
#include "SelectCert.h"
#include "SelfSigned.h"

bool selectSigningCertificate(HWND owner, CertificateChoice* choice) {
    SelectCert select;
    if (!select.choose(nullptr, nullptr, owner)) return false;
    choice->certName = select.name;
    choice->certSerial = select.serial;
    choice->certIssuer = select.issuer;
    return true;
}

bool createSigningCertificate(HWND owner, CertificateChoice* choice, int keyBits) {
    NewCertDlg dialog;
    if (!dialog.show(owner)) return false;
    SelfSigned made;
    // Throws on failure, so certName is set only once the certificate is in the store.
    made.create(dialog.fields, keyBits);
    // Issuer and serial keep their values: a name is looked up first.
    choice->certName = std::u16string(reinterpret_cast<const char16_t*>(dialog.fields.name.c_str()));
    return true;
}
