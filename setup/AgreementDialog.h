// The agreement dialog that opens every interactive installation, with its
// share and Office check boxes, and the picture control shown on it.
#pragma once

#include "Dialog.h"
#include "Handles.h"
#include "SetupConfig.h"
#include "TString.h"

// A static control that shows a bitmap stretched over its client area.
class CBitmapPicture {
public:
    CBitmapPicture() = default;
    ~CBitmapPicture();
    CBitmapPicture(const CBitmapPicture&) = delete;
    CBitmapPicture& operator=(const CBitmapPicture&) = delete;
    // Takes over the control's drawing (it becomes owner-drawn).
    void subclass(HWND control);
    bool setBitmap(UINT resource);
    HBITMAP bitmap() const { return bitmap_.get(); }

private:
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp);
    void paint(HDC dc);
    HWND control_ = nullptr;
    WNDPROC previous_ = nullptr;
    ScopedGdiObj<HBITMAP> bitmap_;
    SIZE size_ = {0, 0};
    UINT resource_ = 0;
};

class CAgreementDlg : public Dialog {
public:
    explicit CAgreementDlg(SetupConfig& config);
    // The agreement text of the configured language ("DE": German).
    static TString loadAgreementText(const SetupConfig& config);
    int share = 0;
    int office = 0;
    TString text;

protected:
    BOOL onInitDialog() override;
    void exchangeData(DataExchange& dx) override;
    void onOk() override;

private:
    SetupConfig& config_;
    CBitmapPicture picture_;
};
