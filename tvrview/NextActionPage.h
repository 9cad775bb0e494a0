// The options sheet's next-action page (what the viewer does with each new
// document) and the e-mail settings dialog it opens, with the name/value
// protocol of the dialog's form and the form host that shows it.
#pragma once

#include "OptionsPages.h"

#include <map>

class NextActionPropPage : public OptionsPage {
public:
    NextActionPropPage();
    int save() override;
    bool canLeave() override;

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void updateEnables();
    int storedConfirm_ = 1, shownConfirm_ = 1, storedAutoSend_ = 0, shownAutoSend_ = 0;
};

// A value of the form's texts: letters, digits and "*-./:@_" as they are,
// other code units below 256 as "%XX", the others as "%uXXXX" (upper-case
// hexadecimal). "+" is encoded too, so that it never reads as a blank.
TString encodeFormValue(const TString& value);
// "+" is a blank, "%XX" and "%uXXXX" (either case) a code unit, anything
// else (also a "%" that starts neither) stands for itself.
TString decodeFormValue(const TString& value);
// The pieces between "&", each split at its first "=" into a name and a
// still encoded value; a later piece of the same name wins.
std::map<TString, TString> splitFormText(const TString& text);

// The e-mail settings of the printer key (or of its "\merge" subkey for the
// mail merge), edited through the form. doModal: 1 when the user confirmed
// and every value was written, 2 otherwise; after 1 `sendMethod` holds the
// chosen route.
class EmailConfigDialog {
public:
    TString attachmentName;
    int sendMethod = 181;
    bool mergeDialog = false;
    bool recipientRequired = false;
    UINT saveButtonTextId = 0;
    // Below the per-user root; empty: the application's printer key.
    TString keyPath;
    INT_PTR doModal(HWND owner);
};

// The form host: shows the form of `formPath` with the argument text and
// answers its result text, empty when the user cancelled.
using EmailFormHost = TString (*)(HWND owner, const TString& formPath, const TString& argument, int width, int height);
// Null is the project's own host (the dialog of the form's fields);
// returns the previous one.
EmailFormHost setEmailFormHost(EmailFormHost host);
TString showEmailForm(HWND owner, const TString& formPath, const TString& argument, int width, int height);

// How long the form files' unpacking program may take before the dialog
// goes on without waiting for it (milliseconds); tests shorten it.
extern DWORD g_formUnpackWait;

// The send action's question for the settings (recipient required, the
// "Send" button): the dialog on the application's printer key.
int askEmailSettings(HKEY printerKey, const TString& attachmentName, int* route);
// The mail merge wizard's second screen: the dialog on the "\merge" subkey,
// no recipient required, the button "Start Mail Merge".
int askMergeEmailSettings(const TString& attachmentName, int* sendMethod);
