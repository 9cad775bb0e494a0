/*
 * Shows a job's progress window and turns its Cancel button into deleted print jobs and registry
 * values. run() makes a hidden owner and the dialog, and WM_INITDIALOG stores the object in the
 * dialog so that later messages find it. The window goes by WM_CLOSE or by Cancel; both forget the
 * stored handle before destroying it, so setProgressText then finds no dialog. Only Cancel leaves
 * the cancelled mark, which stays until the next object is constructed.
 */
#include "ProgressThread.h"

#include "Errors.h"
#include "HandOffValues.h"
#include "Identity.h"
#include "PrinterOptions.h"
#include "Registry.h"
#include "Reporter.h"
#include "res/resource.h"

#include <commctrl.h>

namespace {

void setProductFlag(const TCHAR* name, bool on) {
    RegistryAccesser key;
    // A key that cannot be opened leaves the value as it was, and the caller is not told.
    if (!key.openUserKey(KEY_QUERY_VALUE | KEY_SET_VALUE, productKey())) return;
    if (on)
        key.setDword(name, 1);
    else
        key.deleteValue(name);
}

}  // namespace

void setProgressDialog(bool on) { setProductFlag(handoff::kProgressDialog, on); }

void setProgressDialogCancelled(bool on) { setProductFlag(handoff::kProgressDialogCancelled, on); }

ProgressThread::ProgressThread() { setProgressDialogCancelled(false); }

// The dialog holds a pointer to this object, so the thread is stopped while the object is still
// whole.
ProgressThread::~ProgressThread() { stop(); }

bool ProgressThread::run() {
    // Registers the animation control's window class; without it the dialog could not be created.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&icc);
    HWND owner = createHiddenWindow();
    if (!owner) return false;
    // The language of the dialog is the one the system picks for the thread.
    HWND dialog = CreateDialogParam(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDD_PROGRESS), owner, progressDlgProc,
                                    reinterpret_cast<LPARAM>(this));
    if (!dialog) {
        showLastError(nullptr, TEXT("Failed to create dialog"), MB_OK);
        return false;
    }
    setDialog(dialog);
    ShowWindow(dialog, SW_SHOW);
    return true;
}

bool ProgressThread::setProgressText(const TCHAR* text) {
    HWND dialog = this->dialog();
    HWND control = dialog ? GetDlgItem(dialog, IDC_PROGRESS_TEXT) : nullptr;
    if (!control) return false;
    SetWindowText(control, text ? text : TEXT(""));
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return true;
}

INT_PTR CALLBACK ProgressThread::progressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtr(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<ProgressThread*>(GetWindowLongPtr(dialog, DWLP_USER));
    // Some messages, WM_SETFONT for one, arrive before WM_INITDIALOG has stored the pointer and
    // get the default handling.
    if (!self) return FALSE;
    try {
        return self->onMessage(dialog, message, wParam);
    } catch (...) {
        return FALSE;  // nothing leaves a dialog procedure
    }
}

INT_PTR ProgressThread::onMessage(HWND dialog, UINT message, WPARAM wParam) {
    switch (message) {
    case WM_INITDIALOG:
        onInitDialog(dialog);
        // FALSE keeps the system from setting the focus itself.
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDCANCEL) return FALSE;
        onCancel(dialog);
        return TRUE;
    case WM_CLOSE:
        // Unlike Cancel, this leaves the print jobs and the cancelled mark alone.
        setDialog(nullptr);
        DestroyWindow(dialog);
        setProgressDialog(false);
        return TRUE;
    case WM_SPOOLERSTATUS:
        return FALSE;  // ignored
    default:
        return FALSE;
    }
}

void ProgressThread::onInitDialog(HWND dialog) {
    HWND animation = GetDlgItem(dialog, IDC_ANIMATION);
    if (!animation) {
        reportBox(dialog, TEXT("GetDlgItem returned null"), TEXT("Error"), MB_OK);
        return;
    }
    HINSTANCE instance = GetModuleHandle(nullptr);
    // A clip that does not open is passed over without a box.
    if (SendMessage(animation, ACM_OPEN, reinterpret_cast<WPARAM>(instance), reinterpret_cast<LPARAM>(
                                                                                 MAKEINTRESOURCE(IDR_COGS_AVI)))) {
        // From the first frame to the last, for ever.
        if (!SendMessage(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF)))
            reportBox(dialog, TEXT("animateplay failed"), TEXT("Error"), MB_OK);
    }
    setProgressDialog(true);
}

void ProgressThread::onCancel(HWND dialog) {
    // The printing user's jobs only: other users' documents on a shared
    // printer are not theirs to lose.
    PrinterOptions options;
    options.cancelAllJobs(0, currentUserName().c_str());
    // The object's own mark and both values are set before the window goes, so whoever sees it
    // gone finds them in place.
    setCancelled();
    setProgressDialog(false);
    setProgressDialogCancelled(true);
    // A modeless dialog ends by being destroyed.
    setDialog(nullptr);
    DestroyWindow(dialog);
}
