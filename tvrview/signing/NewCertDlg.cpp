/*
 * Shows the modal dialog that collects a certificate's subject and hands it back in `fields`. One
 * table pairs each edit control with its member, and it serves both to fill the controls at the
 * start and to read them on OK. The object's address travels through DialogBoxParam into the
 * window's user data, where proc finds it again for later messages.
 */
#include "NewCertDlg.h"

#include "signing_resource.h"

void (*NewCertDlg::shownHook)(HWND) = nullptr;

namespace {

// A pointer to member lets one loop reach every field; a further field needs only its control and
// a row in kControls.
struct FieldControl {
    int id;
    WString CertificateFields::*field;
};

const FieldControl kControls[] = {
    {IDC_NEWCERT_NAME, &CertificateFields::name},         {IDC_NEWCERT_UNIT, &CertificateFields::unit},
    {IDC_NEWCERT_ORGANISATION, &CertificateFields::organisation},
    {IDC_NEWCERT_LOCALITY, &CertificateFields::locality}, {IDC_NEWCERT_STATE, &CertificateFields::state},
    {IDC_NEWCERT_COUNTRY, &CertificateFields::country},   {IDC_NEWCERT_EMAIL, &CertificateFields::email},
};

WString controlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    int n = GetWindowTextLengthW(control);
    // One more than the length, as GetWindowTextW also writes a null; the resize to the count
    // really copied drops it again.
    WString text(size_t(n) + 1, 0);
    int got = GetWindowTextW(control, &text[0], n + 1);
    text.resize(size_t(got > 0 ? got : 0));
    return text;
}

}  // namespace

bool NewCertDlg::show(HWND owner, HINSTANCE instance) {
    if (!instance) instance = GetModuleHandle(nullptr);
    // A dialog that could not be created gives -1, which reads as false just like Cancel.
    return DialogBoxParam(instance, MAKEINTRESOURCE(IDD_NEWCERT), owner, proc, reinterpret_cast<LPARAM>(this)) == IDOK;
}

bool NewCertDlg::onOk(HWND dialog) {
    // Read into a local first, so a refused OK leaves `fields` as it was.
    CertificateFields read;
    for (const FieldControl& c : kControls) read.*c.field = controlText(dialog, c.id);
    if (read.name.empty()) {
        MessageBeep(MB_OK);
        SetFocus(GetDlgItem(dialog, IDC_NEWCERT_NAME));
        return false;
    }
    fields = read;
    return true;
}

INT_PTR CALLBACK NewCertDlg::proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that come before WM_INITDIALOG, which stores the pointer.
    NewCertDlg* self = reinterpret_cast<NewCertDlg*>(GetWindowLongPtr(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        self = reinterpret_cast<NewCertDlg*>(lParam);
        for (const FieldControl& c : kControls) SetDlgItemTextW(dialog, c.id, (self->fields.*c.field).c_str());
        if (shownHook) shownHook(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            if (self && self->onOk(dialog)) EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}
