// The choice of a signer's certificate from the current user's "My" store
// in the system's certificate selection window.
#pragma once

#include <windows.h>

#include <string>

class SelectCert {
public:
    virtual ~SelectCert() = default;

    // True when a certificate was chosen, its four texts then filled;
    // false when the user cancelled, the texts unchanged. Throws Ex when the
    // store cannot be opened.
    bool choose(const WCHAR* title, const WCHAR* text, HWND owner = nullptr);

    std::u16string name;     // the simple subject name
    std::u16string serial;   // hex, most significant byte first
    std::u16string issuer;   // "CN=..., O=..."
    std::u16string subject;  // likewise
};
