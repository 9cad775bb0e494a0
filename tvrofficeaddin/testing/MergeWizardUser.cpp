/*
 * Answers another process's merge dialogs from a thread of its own: the constructor starts the
 * thread, which polls for one expected window after the other, reads or fills it and posts its OK.
 * Windows are found by caption alone, so nothing has to be handed over by the process that shows
 * them. The public fields are written by that thread without a lock; stop() waits for it to end,
 * and only after that may another thread read them.
 */
#include "MergeWizardUser.h"

#include "TString.h"
#include "tvrview/resource.h"

#include <vector>

namespace {

const TCHAR kFirstScreen[] = TEXT("Mail Merge Wizard (Screen 1 of 2)");
const TCHAR kSettingsScreen[] = TEXT("Email Settings");
const TCHAR kProgress[] = TEXT("Quiremill Mail Merge");
const TCHAR kResults[] = TEXT("Quiremill Mail Merge Results");
// The settings screen's routes in their order: simple MAPI, extended MAPI,
// Outlook, SMTP.
const int kSmtpRouteIndex = 3;

// A dialog of that caption shown by another process, once it is up (a
// modal dialog is shown when its initialisation has ended).
HWND shownDialog(const TCHAR* caption) {
    // Passing the last handle back in resumes the search behind it, so a hidden dialog or one of
    // this process with the same caption is skipped instead of ending the search.
    HWND dialog = nullptr;
    while ((dialog = FindWindowEx(nullptr, dialog, TEXT("#32770"), caption)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(dialog, &pid);
        if (pid != GetCurrentProcessId() && IsWindowVisible(dialog)) return dialog;
    }
    return nullptr;
}

std::string itemText(HWND dialog, int id) {
    std::vector<TCHAR> text(65536);
    GetDlgItemText(dialog, id, text.data(), static_cast<int>(text.size()));
    return fromTString(text.data());
}

}  // namespace

MergeWizardUser::MergeWizardUser(const Settings& settings)
    : settings_(settings), stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
    // Started in the body, when every member the thread touches is initialised. The stop event is
    // manual-reset: once set it stays set.
    thread_.reset(CreateThread(nullptr, 0, run, this, 0, nullptr));
}

MergeWizardUser::~MergeWizardUser() { stop(); }

// The thread works on this object, so the wait has no limit. A second call finds thread_ empty and
// returns, which lets the destructor follow an explicit stop().
void MergeWizardUser::stop() {
    if (!thread_) return;
    SetEvent(stop_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

HWND MergeWizardUser::progressWindow() { return shownDialog(kProgress); }

DWORD WINAPI MergeWizardUser::run(LPVOID self) {
    static_cast<MergeWizardUser*>(self)->loop();
    return 0;
}

void MergeWizardUser::loop() {
    // The steps run one way. A `continue` below leaves the step as it is, so a window that is not
    // up yet is looked for again 100 ms later.
    enum { firstScreen, settingsScreen, results, done } step = firstScreen;
    // A look every 100 ms until the last window is answered or stop().
    while (step != done && WaitForSingleObject(stop_.get(), 100) == WAIT_TIMEOUT) {
        if (step == firstScreen) {
            HWND d = shownDialog(kFirstScreen);
            if (!d) continue;
            fieldShown = itemText(d, IDC_MM_FIELD);
            testModeShown = IsDlgButtonChecked(d, IDC_MM_TEST_MODE) == BST_CHECKED;
            // Test mode off: the records go out for real.
            if (testModeShown) {
                CheckDlgButton(d, IDC_MM_TEST_MODE, BST_UNCHECKED);
                // CheckDlgButton changes only the mark and notifies nobody, so the click is
                // reported by hand. It is sent, not posted, to be handled before the OK that
                // follows.
                SendMessage(d, WM_COMMAND, MAKEWPARAM(IDC_MM_TEST_MODE, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_MM_TEST_MODE)));
            }
            // Posted, because a send would hold this thread until the dialog's handler returned,
            // and the next windows need it.
            PostMessage(d, WM_COMMAND, IDOK, 0);
            seen += fromTString(kFirstScreen) + ": field " + fieldShown + "\n";
            step = settingsScreen;
        } else if (step == settingsScreen) {
            HWND d = shownDialog(kSettingsScreen);
            if (!d) continue;
            saveButton = itemText(d, IDOK);
            SendDlgItemMessage(d, IDC_MF_ROUTE, CB_SETCURSEL, kSmtpRouteIndex, 0);
            SetDlgItemText(d, IDC_MF_SUBJECT, toTString(settings_.subject.c_str()).c_str());
            SetDlgItemText(d, IDC_MF_BODY, toTString(settings_.body.c_str()).c_str());
            SetDlgItemText(d, IDC_MF_SMTP_SERVER, toTString(settings_.server.c_str()).c_str());
            SetDlgItemText(d, IDC_MF_SMTP_FROM, toTString(settings_.from.c_str()).c_str());
            SetDlgItemText(d, IDC_MF_SMTP_USER, toTString(settings_.user.c_str()).c_str());
            SetDlgItemText(d, IDC_MF_SMTP_PASS, toTString(settings_.password.c_str()).c_str());
            PostMessage(d, WM_COMMAND, IDOK, 0);
            seen += fromTString(kSettingsScreen) + ": " + saveButton + "\n";
            step = results;
        } else {
            // Noted once and not required: a merge that ends between two looks goes straight to
            // the result window and leaves progressSeen false.
            if (!progressSeen && shownDialog(kProgress)) {
                progressSeen = true;
                seen += fromTString(kProgress) + "\n";
            }
            HWND d = shownDialog(kResults);
            if (!d) continue;
            result = itemText(d, IDC_MM_RESULT_TEXT);
            PostMessage(d, WM_COMMAND, IDOK, 0);
            seen += fromTString(kResults) + "\n";
            step = done;
        }
    }
}
