// What the signature settings page's two certificate buttons do with its
// three certificate settings. Both throw Ex for the page to report; nothing
// changes then.
#pragma once

#include <windows.h>

#include <string>

struct CertificateChoice {
    std::u16string certName, certSerial, certIssuer;
};

// "Select...": the certificate chosen in the system's window; false
// (nothing changed) when the user cancelled.
bool selectSigningCertificate(HWND owner, CertificateChoice* choice);

// "New Cert...": the dialog, then a new key and self-signed certificate in
// the user's store; certName becomes the new Name, the signer finding the
// certificate by it. False when the dialog was cancelled.
bool createSigningCertificate(HWND owner, CertificateChoice* choice, int keyBits = 2048);
