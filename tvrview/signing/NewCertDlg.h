// The "Create Self Signed Certificate " dialog: the seven fields of a new
// certificate's subject. A Name is required.
#pragma once

#include "SelfSigned.h"

#include <windows.h>

class NewCertDlg {
public:
    // Modal; true on OK with the fields read back.
    bool show(HWND owner, HINSTANCE instance = nullptr);
    CertificateFields fields;

    // Told the dialog's window once it is up (tests drive it from there).
    static void (*shownHook)(HWND dialog);

private:
    static INT_PTR CALLBACK proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    bool onOk(HWND dialog);
};
