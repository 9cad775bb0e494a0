/*
 * Shows the mail merge's windows and keeps the choices of the start screen in the registry. The
 * start screen takes its key path from app().options() when it opens, fills the controls from that
 * key and writes them back under the same path on OK; Cancel writes nothing. What can be edited
 * follows from the check boxes and is worked out again after each click on them. The progress
 * window is modeless and tells its driver of a cancel through a public flag, while the result
 * window shows the report given to its constructor.
 */
#include "MergeWindows.h"

#include "App.h"
#include "Handles.h"
#include "Registry.h"
#include "resource.h"

#include <commctrl.h>
#include <shlobj.h>

namespace {

// A missing key or value, another type than REG_SZ and text too long for the buffer all come back
// as an empty string, so callers cannot tell them apart.
TString readString(HKEY key, const TCHAR* name) {
    TCHAR buf[4096] = {};
    // The size held back by one TCHAR leaves the last element of the zeroed buffer untouched, so
    // the text ends properly even when the value was stored without a terminator.
    DWORD size = sizeof buf - sizeof(TCHAR), type = 0;
    if (!key || RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return TString();
    return buf;
}

void writeDword(HKEY key, const TCHAR* name, DWORD value) {
    if (key) RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void writeString(HKEY key, const TCHAR* name, const TString& value) {
    if (key)
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(TCHAR)));
}

bool checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

bool beginsWithNoCase(const TString& text, const TString& start) {
    // An empty start matches nothing, where a plain prefix test would match every text.
    if (start.empty() || text.size() < start.size()) return false;
    // Only the first start.size() characters are compared: "EMAIL_ADDRESS2" against
    // "Email_Address" compares 13 characters and matches. The invariant locale keeps the result
    // the same for every user.
    return CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), static_cast<int>(start.size()),
                         start.c_str(), static_cast<int>(start.size())) == CSTR_EQUAL;
}

// A decimal number, all of the text; false for anything else.
bool parseUnsigned(const TString& text, DWORD* value) {
    if (text.empty()) return false;
    unsigned long long v = 0;
    for (TCHAR c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit stops v long before 64 bits could overflow. 4294967295 is
        // accepted, 4294967296 is refused, and *value is written only on success.
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<DWORD>(v);
    return true;
}

// The start folder can be selected only once the browse window exists, hence the wait for
// BFFM_INITIALIZED. TRUE says that `start` is a path string and not an item list.
int CALLBACK browseCallback(HWND window, UINT message, LPARAM, LPARAM start) {
    if (message == BFFM_INITIALIZED && start) SendMessage(window, BFFM_SETSELECTION, TRUE, start);
    return 0;
}

}  // namespace

void centreOnOwner(HWND window) {
    HWND owner = GetWindow(window, GW_OWNER);
    RECT area = {}, self = {};
    // A hidden owner is treated like none: the window is then centred in the work area, which
    // leaves out the taskbar.
    if (owner && IsWindowVisible(owner)) GetWindowRect(owner, &area);
    else SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(window, &self);
    int w = self.right - self.left, h = self.bottom - self.top;
    // Half of the spare room goes to each side: an owner from 100 to 900 and a window 300 wide
    // give x = 100 + (800 - 300) / 2 = 350.
    int x = area.left + (area.right - area.left - w) / 2, y = area.top + (area.bottom - area.top - h) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- wizard screen 1 ------------------------------------------------------------------

MailMergeStartDlg::MailMergeStartDlg() : Dialog(IDD_MM_START) {}

std::vector<TString> MailMergeStartDlg::fieldNames(const TString& mergeFields) {
    std::vector<TString> names;
    TString name;
    for (TCHAR c : mergeFields) {
        if (c == ';') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    // Picks up a last name without a closing semicolon: "A;B" still has B waiting here, "A;B;" has
    // nothing left.
    if (!name.empty()) names.push_back(name);
    return names;
}

int MailMergeStartDlg::chooseField(const std::vector<TString>& names, const TString& preferred) {
    std::vector<TString> tries;
    if (!preferred.empty()) tries.push_back(preferred);
    for (const TCHAR* t : {TEXT("Email_Address"), TEXT("EmailAdresse"), TEXT("Email_Adresse"), TEXT("Email")})
        tries.push_back(t);
    // The prefixes form the outer loop, so their order counts before the order of the fields. With
    // the fields "Email" and "Email_Address" and nothing preferred, the result is 1, because
    // "Email_Address" is tried before "Email".
    for (const TString& t : tries)
        for (size_t i = 0; i < names.size(); ++i)
            if (beginsWithNoCase(names[i], t)) return static_cast<int>(i);
    return -1;
}

BOOL MailMergeStartDlg::onInitDialog() {
    // Without options the path stays empty; then no key is opened here and onOk creates none.
    keyPath_ = app().options() ? app().options()->getKeyPath() : TString();
    ScopedRegKey key;
    if (!keyPath_.empty()) RegOpenKeyEx(HKEY_CURRENT_USER, keyPath_.c_str(), 0, KEY_READ, key.put());
    HWND d = hwnd();
    CheckDlgButton(d, IDC_MM_TEST_MODE, readDwordValue(key.get(), TEXT("MergeTestModeEnabled"), 1) == 1 ? BST_CHECKED : 0);
    int perHour = static_cast<int>(readDwordValue(key.get(), TEXT("EmailMaxSentPerHour"), 0));
    setItemText(IDC_MM_MAX_PER_HOUR, decimalText<TCHAR>(perHour).c_str());
    // 1 stands for sending nothing and any other number for sending to the address; onOk writes 1
    // or 2.
    bool sendNone = readDwordValue(key.get(), TEXT("MergeMode"), 1) == 1;
    CheckRadioButton(d, IDC_MM_SEND_NONE, IDC_MM_SEND_TO, sendNone ? IDC_MM_SEND_NONE : IDC_MM_SEND_TO);
    setItemText(IDC_MM_MAIL_TO, readString(key.get(), TEXT("MergeMailTo")).c_str());
    CheckDlgButton(d, IDC_MM_SAVE_FILES, readDwordValue(key.get(), TEXT("MergeSaveFiles"), 0) != 0 ? BST_CHECKED : 0);
    setItemText(IDC_MM_SAVE_DIR, readString(key.get(), TEXT("MergeSaveDir")).c_str());
    std::vector<TString> names = fieldNames(readString(key.get(), TEXT("MergeFields")));
    for (const TString& n : names)
        SendDlgItemMessage(d, IDC_MM_FIELD, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
    int chosen = chooseField(names, readString(key.get(), TEXT("MergeFieldName")));
    if (chosen >= 0) SendDlgItemMessage(d, IDC_MM_FIELD, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
    // Setting checks from code raises no BN_CLICKED, so the enabling has to be worked out here,
    // after the last check is set.
    applyEnabling();
    return TRUE;
}

void MailMergeStartDlg::applyEnabling() {
    HWND d = hwnd();
    bool save = checked(d, IDC_MM_SAVE_FILES), test = checked(d, IDC_MM_TEST_MODE);
    EnableWindow(item(IDC_MM_SAVE_DIR), save);
    EnableWindow(item(IDC_MM_BROWSE), save);
    EnableWindow(item(IDC_MM_SEND_NONE), test);
    EnableWindow(item(IDC_MM_SEND_TO), test);
    // The address needs both test mode and the "send to" choice; with test mode off it is disabled
    // whichever radio button is set.
    EnableWindow(item(IDC_MM_MAIL_TO), test && checked(d, IDC_MM_SEND_TO));
}

bool MailMergeStartDlg::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        switch (LOWORD(wp)) {
        case IDC_MM_SEND_NONE: case IDC_MM_SEND_TO: case IDC_MM_SAVE_FILES: case IDC_MM_TEST_MODE:
            applyEnabling();
            return true;
        case IDC_MM_BROWSE:
            browse();
            return true;
        }
    }
    return Dialog::processMessage(message, wp, lp, result);
}

void MailMergeStartDlg::browse() {
    TString start = itemText(IDC_MM_SAVE_DIR);
    if (start.empty()) {
        TCHAR cwd[MAX_PATH] = {};
        GetCurrentDirectory(MAX_PATH, cwd);
        start = cwd;
    }
    BROWSEINFO info = {};
    info.hwndOwner = hwnd();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    info.lpfn = browseCallback;
    // The callback receives this pointer as its last argument. `start` outlives the modal call, so
    // the pointer stays valid.
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    LPITEMIDLIST chosen = SHBrowseForFolder(&info);
    // Cancelling the browse window leaves the folder in the edit field as it was.
    if (!chosen) return;
    TCHAR path[MAX_PATH] = {};
    if (SHGetPathFromIDList(chosen, path)) setItemText(IDC_MM_SAVE_DIR, path);
    // The item list belongs to the caller and is freed whether or not it could be turned into a
    // path.
    CoTaskMemFree(chosen);
}

void MailMergeStartDlg::onOk() {
    ScopedRegKey key;
    // Creates the key when it does not exist yet, where onInitDialog only opens it.
    if (!keyPath_.empty())
        RegCreateKeyEx(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(),
                       nullptr);
    HWND d = hwnd();
    writeDword(key.get(), TEXT("MergeMode"), checked(d, IDC_MM_SEND_NONE) ? 1 : 2);
    writeDword(key.get(), TEXT("MergeTestModeEnabled"), checked(d, IDC_MM_TEST_MODE) ? 1 : 0);
    writeString(key.get(), TEXT("MergeMailTo"), itemText(IDC_MM_MAIL_TO));
    writeDword(key.get(), TEXT("MergeSaveFiles"), checked(d, IDC_MM_SAVE_FILES) ? 1 : 0);
    DWORD perHour = 0;
    // Text that is not a number within 32 bits leaves the stored limit as it is; the other values
    // are still written and the window closes.
    if (parseUnsigned(itemText(IDC_MM_MAX_PER_HOUR), &perHour)) writeDword(key.get(), TEXT("EmailMaxSentPerHour"), perHour);
    writeString(key.get(), TEXT("MergeSaveDir"), itemText(IDC_MM_SAVE_DIR));
    writeString(key.get(), TEXT("MergeFieldName"), itemText(IDC_MM_FIELD));
    endDialog(IDOK);
}

void MailMergeStartDlg::onCancel() { endDialog(IDCANCEL); }

// --- progress window --------------------------------------------------------------------

MailMergeProgressDlg::MailMergeProgressDlg() : Dialog(IDD_MM_PROGRESS) {}

BOOL MailMergeProgressDlg::onInitDialog() {
    // A run cancelled before its window came up skips the setup.
    if (!cancelled) {
        SendDlgItemMessage(hwnd(), IDC_MM_PROGRESS_BAR, PBM_SETRANGE32, 0, 500);
        SendDlgItemMessage(hwnd(), IDC_MM_PROGRESS_BAR, PBM_SETPOS, 0, 0);
        centreOnOwner(hwnd());
    }
    return TRUE;
}

void MailMergeProgressDlg::onCancel() {
    // A modeless window is ended with DestroyWindow, not EndDialog. The flag is set afterwards, so
    // handlers that run during the destruction still see it false, and a second cancel destroys
    // nothing.
    if (!cancelled && hwnd()) DestroyWindow(hwnd());
    cancelled = true;
}

// --- result window ------------------------------------------------------------------------

MailMergeResultsDialog::MailMergeResultsDialog(const TString& report) : Dialog(IDD_MM_RESULTS), text(report) {}

BOOL MailMergeResultsDialog::onInitDialog() {
    setItemText(IDC_MM_RESULT_TEXT, text.c_str());
    centreOnOwner(hwnd());
    return TRUE;
}
