/*
 * Runs dialogs from resource templates and ties each window to its C++ object through a window
 * property. WM_INITDIALOG brings the object pointer, which dialogProc stores; from then on every
 * message goes to dispatch, which calls the virtual handlers and turns their results into what the
 * dialog manager expects. The members fill the controls before onInitDialog, and OK reads them
 * back before the dialog ends. A DataExchange carries one pass in one direction, and its failed
 * flag turns the remaining fields into no-ops.
 */
#include "Dialog.h"

#include "DebugOutput.h"

#include <exception>
#include <vector>

namespace {
const TCHAR kObjectProperty[] = TEXT("QmDialogObject");
}

// Without a module the template is looked up in the program's executable, so a dialog whose
// template is in a DLL must pass that DLL's handle.
Dialog::Dialog(UINT templateId, HINSTANCE resources)
    : templateId_(templateId), resources_(resources ? resources : GetModuleHandle(nullptr)) {}

Dialog::~Dialog() {
    if (hwnd_) {
        // With the property gone, dialogProc no longer finds the object, so the messages of
        // DestroyWindow do not reach a half-destroyed dialog.
        RemoveProp(hwnd_, kObjectProperty);
        HWND w = hwnd_;
        hwnd_ = nullptr;
        if (!modal_) DestroyWindow(w);
    }
}

INT_PTR Dialog::doModal(HWND owner) {
    if (hwnd_) return -1;
    // Set before the window exists, because handlers may call endDialog during WM_INITDIALOG, and
    // that chooses its way by modal_.
    modal_ = true;
    INT_PTR r = DialogBoxParam(resources_, MAKEINTRESOURCE(templateId_), owner, &Dialog::dialogProc,
                               reinterpret_cast<LPARAM>(this));
    hwnd_ = nullptr;
    return r;
}

HWND Dialog::create(HWND parent) {
    if (hwnd_) return nullptr;
    modal_ = false;
    // hwnd_ is set by dialogProc during this call, not from the returned handle, so onInitDialog
    // can already use it.
    return CreateDialogParam(resources_, MAKEINTRESOURCE(templateId_), parent, &Dialog::dialogProc,
                             reinterpret_cast<LPARAM>(this));
}

void Dialog::endDialog(INT_PTR result) {
    if (!hwnd_) return;
    // EndDialog only marks the modal loop to finish, so the window and hwnd_ outlast this call.
    // DestroyWindow sends WM_NCDESTROY at once, and hwnd_ is null when it returns; `result` is
    // then unused.
    if (modal_) EndDialog(hwnd_, result);
    else DestroyWindow(hwnd_);
}

bool Dialog::doDataExchange(bool save) {
    DataExchange dx(hwnd_, save);
    exchangeData(dx);
    return !dx.failed();
}

TString Dialog::itemText(int id) const {
    HWND control = item(id);
    int len = control ? GetWindowTextLength(control) : 0;
    std::vector<TCHAR> buffer(static_cast<size_t>(len) + 2, 0);
    if (control) GetWindowText(control, buffer.data(), len + 1);
    return buffer.data();
}

bool Dialog::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && (lp == 0 || HIWORD(wp) == BN_CLICKED)) {
        if (LOWORD(wp) == IDOK) {
            onOk();
            return true;
        }
        if (LOWORD(wp) == IDCANCEL) {
            onCancel();
            return true;
        }
    }
    return false;
}

void Dialog::onOk() {
    if (doDataExchange(true)) endDialog(IDOK);
}

void Dialog::onCancel() { endDialog(IDCANCEL); }

INT_PTR CALLBACK Dialog::dialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    Dialog* self = static_cast<Dialog*>(GetProp(w, kObjectProperty));
    if (!self && m == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lp);
        self->hwnd_ = w;
        SetProp(w, kObjectProperty, self);
    }
    // Messages sent before WM_INITDIALOG, such as WM_SETFONT, have no object yet and get the
    // default handling.
    if (!self) return FALSE;
    return self->dispatch(m, wp, lp);
}

INT_PTR Dialog::dispatch(UINT message, WPARAM wp, LPARAM lp) {
    INT_PTR answer = FALSE;
    // Exceptions stop here, because they must not pass through the system's frames that called the
    // dialog procedure.
    try {
        if (message == WM_INITDIALOG) {
            doDataExchange(false);
            LRESULT result = 0;
            if (processMessage(message, wp, lp, result)) answer = static_cast<INT_PTR>(result);
            else answer = onInitDialog();
        } else {
            LRESULT result = 0;
            if (processMessage(message, wp, lp, result)) {
                switch (message) {
                // These answer through the return value itself.
                case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
                case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC: case WM_COMPAREITEM:
                case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_QUERYDRAGICON: case WM_INITDIALOG:
                    answer = static_cast<INT_PTR>(result);
                    break;
                default:
                    // The handler may have destroyed the window: Cancel in a modeless dialog runs
                    // WM_NCDESTROY inside this call and clears hwnd_.
                    if (hwnd_) SetWindowLongPtr(hwnd_, DWLP_MSGRESULT, result);
                    answer = TRUE;
                }
            }
        }
    } catch (const std::exception& ex) {
        debugOut("dialog procedure: exception: ");
        debugOut(ex.what());
        debugOut("\n");
        answer = FALSE;
    } catch (...) {
        debugOut("dialog procedure: unknown exception\n");
        answer = FALSE;
    }
    // The last message of the window. The link is cut first, so onFinalMessage sees a null hwnd().
    if (message == WM_NCDESTROY && hwnd_) {
        RemoveProp(hwnd_, kObjectProperty);
        hwnd_ = nullptr;
        if (!modal_) onFinalMessage();
    }
    return answer;
}

void DataExchange::fail(int id) {
    failed_ = true;
    HWND control = GetDlgItem(dialog_, id);
    // The dialog manager's own way, so that the default button follows.
    if (control) SendMessage(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void DataExchange::text(int id, TString& value, int maxLength) {
    if (failed_) return;
    HWND control = GetDlgItem(dialog_, id);
    if (!control) return fail(id);
    if (save_) {
        int len = GetWindowTextLength(control);
        std::vector<TCHAR> buffer(static_cast<size_t>(len) + 2, 0);
        GetWindowText(control, buffer.data(), len + 1);
        value = buffer.data();
        // EM_LIMITTEXT restrains only what the user types, not text set by the program, so the
        // length is checked again here.
        if (maxLength > 0 && value.size() > static_cast<size_t>(maxLength)) value.resize(static_cast<size_t>(maxLength));
    } else {
        if (maxLength > 0) SendMessage(control, EM_LIMITTEXT, static_cast<WPARAM>(maxLength), 0);
        SetWindowText(control, value.c_str());
    }
}

void DataExchange::number(int id, int& value) {
    if (failed_) return;
    if (!GetDlgItem(dialog_, id)) return fail(id);
    if (save_) {
        // Blanks around, one sign, decimal digits within 32 bits, nothing else.
        TCHAR buffer[64] = {};
        GetDlgItemText(dialog_, id, buffer, 64);
        const TCHAR* p = buffer;
        while (*p == ' ' || *p == '\t') ++p;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        long long n = 0;
        int digits = 0;
        // Twelve digits at most keep n far from overflow. A thirteenth stays unread and fails the
        // test for the end of the text below.
        for (; *p >= '0' && *p <= '9' && digits < 12; ++p, ++digits) n = n * 10 + (*p - '0');
        while (*p == ' ' || *p == '\t') ++p;
        if (negative) n = -n;
        // " -7 " gives -7, while "12x" stops at the x, and "-" has no digits. "2147483648" is one
        // too large, but "-2147483648" fits. On failure `value` keeps its old number.
        if (!digits || *p || n < -2147483648LL || n > 2147483647LL) return fail(id);
        value = static_cast<int>(n);
    } else {
        SetDlgItemInt(dialog_, id, static_cast<UINT>(value), TRUE);
    }
}

void DataExchange::check(int id, int& value) {
    if (failed_) return;
    HWND control = GetDlgItem(dialog_, id);
    if (!control) return fail(id);
    if (save_) value = static_cast<int>(SendMessage(control, BM_GETCHECK, 0, 0));
    else SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DataExchange::check(int id, bool& value) {
    int v = value ? 1 : 0;
    check(id, v);
    // The indeterminate state 2 counts as true; after a failure the member is left alone.
    if (save_ && !failed_) value = v != 0;
}

// The ids of the group must be consecutive, as the index is the distance from firstId: with 1004
// to 1006, index 1 is control 1005. An index outside the group clears every button.
void DataExchange::radio(int firstId, int lastId, int& index) {
    if (failed_) return;
    if (save_) {
        index = -1;
        for (int id = firstId; id <= lastId; ++id)
            if (IsDlgButtonChecked(dialog_, id) == BST_CHECKED) {
                index = id - firstId;
                break;
            }
    } else {
        if (index >= 0 && firstId + index <= lastId) CheckRadioButton(dialog_, firstId, lastId, firstId + index);
        else
            for (int id = firstId; id <= lastId; ++id) CheckDlgButton(dialog_, id, BST_UNCHECKED);
    }
}
