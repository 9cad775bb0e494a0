// The progress window of a job: dialog 101 with its animation, on a
// user-interface thread of its own so that the dispatcher's main thread stays
// free for channel messages. Cancel removes the printing user's jobs from the
// current printer and tells the other programs through two per-user values.
#pragma once

#include "UiThread.h"

class ProgressThread : public UiThread {
public:
    // Removes `ProgressDialogCancelled`.
    ProgressThread();
    ~ProgressThread() override;

    // The hidden owner window, then the dialog, shown. False, after the box
    // "Failed to create dialog", when the dialog cannot be made.
    bool run() override;

    // Sets the text of control 1009 and repaints the dialog at once; false
    // when there is no dialog or it has no such control.
    bool setProgressText(const TCHAR* text);

private:
    static INT_PTR CALLBACK progressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR onMessage(HWND dialog, UINT message, WPARAM wParam);
    void onInitDialog(HWND dialog);
    void onCancel(HWND dialog);
};

// The per-user values that the add-ins poll: on writes 1, off deletes.
void setProgressDialog(bool on);
void setProgressDialogCancelled(bool on);
