// The hidden main frame of tvrscan: it runs the options dialog, chooses the
// source, starts the scan and hands every message of the loop to the TWAIN
// connection; the source's close request ends the program.
#pragma once

#include "Dialog.h"
#include "Handles.h"
#include "MessageLoop.h"
#include "Scan2Pdf.h"
#include "Window.h"

// The view: a child with a sunken edge that paints nothing.
class CTvrscanView : public Window {
public:
    static constexpr const TCHAR* kClassName = TEXT("TvrscanView");
    HWND create(HWND parent);

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override { return false; }
};

// The options dialog's picture: the bitmap stretched over the control, its
// pure white shown in the dialog's face colour.
class CBitmapPicture : public Window {
public:
    ~CBitmapPicture() override;
    bool attach(HWND control, UINT bitmapId);

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    ScopedGdiObj<HBITMAP> bitmap_;
};

class CMainDlg : public Dialog {
public:
    explicit CMainDlg(Scan2PDF& scan) : Dialog(129), scan_(scan) {}

protected:
    BOOL onInitDialog() override;
    void onOk() override;

private:
    Scan2PDF& scan_;
    CBitmapPicture picture_;
};

class CAboutDlg : public Dialog {
public:
    CAboutDlg() : Dialog(100) {}
};

class CMainFrame : public Window, public MessageFilter, public IdleHandler, public Scan2PDFTransferDone {
public:
    static constexpr const TCHAR* kClassName = TEXT("TvrscanFrame");
    static bool registerClass();

    bool preTranslateMessage(MSG* msg) override;
    bool onIdle() override { return false; }
    bool transferDone() override;

    Scan2PDF& scan() { return scan_; }

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void startScan();

    CTvrscanView view_;
    Scan2PDF scan_;
};
