// A dialog object: a modal or modeless dialog from a dialog resource whose
// messages go to processMessage, as for Window. Data exchange moves values
// between members and controls in both directions.
#pragma once

#include "TString.h"

class DataExchange;

class Dialog {
public:
    explicit Dialog(UINT templateId, HINSTANCE resources = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    HWND hwnd() const { return hwnd_; }
    operator HWND() const { return hwnd_; }
    UINT templateId() const { return templateId_; }

    // DialogBoxParam: the value given to endDialog, or -1 when the dialog
    // could not be made.
    INT_PTR doModal(HWND owner);
    // CreateDialogParam: a modeless (or child) dialog; null on failure.
    HWND create(HWND parent);
    // Ends a modal dialog with `result`; destroys a modeless one.
    void endDialog(INT_PTR result);
    bool isModal() const { return modal_; }

    // Controls' values into members (save true) or members into controls.
    // False when a value could not be read; the control then has the focus.
    bool doDataExchange(bool save);

    HWND item(int id) const { return GetDlgItem(hwnd_, id); }
    TString itemText(int id) const;
    bool setItemText(int id, const TCHAR* text) { return SetDlgItemText(hwnd_, id, text) != FALSE; }

protected:
    // True when handled, with the dialog procedure's result in `result`
    // (put into DWLP_MSGRESULT for the messages that need it).
    virtual bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result);
    // WM_INITDIALOG: the members are already in the controls. The default
    // lets the system set the focus (true).
    virtual BOOL onInitDialog() { return TRUE; }
    // The members exchanged with the controls; none by default.
    virtual void exchangeData(DataExchange& dx) {}
    // IDOK and IDCANCEL without a route of their own: OK saves the data and
    // ends with IDOK, Cancel ends with IDCANCEL.
    virtual void onOk();
    virtual void onCancel();
    // After WM_NCDESTROY of a modeless dialog.
    virtual void onFinalMessage() {}

private:
    static INT_PTR CALLBACK dialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
    INT_PTR dispatch(UINT message, WPARAM wp, LPARAM lp);

    UINT templateId_;
    HINSTANCE resources_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
};

// One direction of one exchange; the exchange stops at the first value that
// cannot be read and leaves the focus there.
class DataExchange {
public:
    DataExchange(HWND dialog, bool save) : dialog_(dialog), save_(save) {}
    bool saving() const { return save_; }
    bool failed() const { return failed_; }

    // The control's text; with a limit, longer text is cut (and the edit
    // control limited to it when filled).
    void text(int id, TString& value, int maxLength = 0);
    // A decimal number; a text that is no number fails the exchange.
    void number(int id, int& value);
    // A check box or a push-like button: 0, 1 or 2 (indeterminate).
    void check(int id, int& value);
    void check(int id, bool& value);
    // A group of radio buttons from `firstId` on: the index of the checked one, -1 for none.
    void radio(int firstId, int lastId, int& index);

private:
    void fail(int id);
    HWND dialog_;
    bool save_;
    bool failed_ = false;
};
