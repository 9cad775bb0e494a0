// The address dialog that stands for the system's HTML dialog host: it shows
// the address of the page (and the text the page was given), and opens an
// http or https address in the default browser on request.
#pragma once

#include "Dialog.h"

class UrlDialog : public Dialog {
public:
    UrlDialog(const TString& address, const TString& argument, int width, int height);

    TString address;
    TString argument;

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    int width_, height_;
};

// The update page: 550 by 610 pixels, modal, no owner.
void showUrlDialog(const TString& address);
// A page of the program's resources ("res://" the module path "/" the id)
// with its argument text, over the active window.
void showHtmlResourceDialog(int resourceId, const TString& argument, int width, int height);
// The same for any address; the answer text of such a dialog is empty here
// (the stand-in has no page that could set one).
TString showHtmlDialog(const TString& address, const TString& argument, int width, int height);
// Opens an http or https address with the default browser; false for any
// other address or when the system could not start one.
bool openWebAddress(HWND owner, const TString& address);
