// The windows of the mail merge: the wizard's first screen (test mode,
// recipient field, hourly limit, where the merged files go), the modeless
// progress window that the add-in advances while it prints, and the
// result window of the e-mail run.
#pragma once

#include "Dialog.h"
#include "TString.h"

#include <vector>

// Dialog 2178: shows and writes the merge values of the current printer's key.
class MailMergeStartDlg : public Dialog {
public:
    MailMergeStartDlg();
    // The field names of MergeFields (split at ";", empty ones dropped).
    static std::vector<TString> fieldNames(const TString& mergeFields);
    // The index of the field to select: the first that begins with
    // `preferred` (when not empty), else with "Email_Address",
    // "EmailAdresse", "Email_Adresse", "Email" (case ignored); -1 for none.
    static int chooseField(const std::vector<TString>& names, const TString& preferred);

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void onOk() override;
    void onCancel() override;

private:
    void applyEnabling();
    void browse();
    TString keyPath_;
};

// Dialog 2175, modeless: a bar, a text and Cancel.
class MailMergeProgressDlg : public Dialog {
public:
    MailMergeProgressDlg();
    bool cancelled = false;

protected:
    BOOL onInitDialog() override;
    void onCancel() override;
};

// Dialog 2176, modal: the report in a read-only edit and OK.
class MailMergeResultsDialog : public Dialog {
public:
    explicit MailMergeResultsDialog(const TString& text);
    TString text;

protected:
    BOOL onInitDialog() override;
};

// Centres the window on its owner (on the screen without one).
void centreOnOwner(HWND window);
