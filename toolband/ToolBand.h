// The browser toolbar band: the COM object the browser sites through the
// desk-band interfaces, the reflector window that hands control
// notifications back to the control, and the toolbar with its one button.
#pragma once

#include "DispatchCall.h"
#include "DispatchImpl.h"
#include "Handles.h"
#include "TvrToolBand.h"
#include "Window.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <memory>

HINSTANCE bandModule();
void setBandModule(HINSTANCE instance);

// Sends every notification a child sends to it back to that child, as the
// same message plus 0x2000.
class CBandToolBarReflectorCtrl : public Window {
public:
    HWND createIn(HWND parent);

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

class CBandToolBarCtrl;

// The browser's rebar messages: the print button's command and drop-down
// arrive here when the rebar, not the reflector, is the toolbar's parent.
class BandRebarRoute : public Window {
public:
    explicit BandRebarRoute(CBandToolBarCtrl& toolbar) : toolbar_(toolbar) {}

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    CBandToolBarCtrl& toolbar_;
};

class CBandToolBarCtrl : public Window {
public:
    CBandToolBarCtrl();
    ~CBandToolBarCtrl() override;

    // The toolbar filled from its resources inside `reflector`; null on failure.
    HWND createIn(HWND reflector);
    // Hands the browser over and connects to the rebar in its top window.
    void setBrowser(const Disp& browser);
    const Disp& browser() const { return browser_; }
    HWND rebar() const { return rebar_.hwnd(); }

    void onPrint();
    void onDropDown();
    // The sum of the widths of all buttons.
    int buttonsWidth() const;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    bool loadToolBar(UINT id);
    void onMenuSelect(UINT id, UINT flags, LRESULT& result, bool& handled);

    Disp browser_;
    BandRebarRoute rebar_;
    UINT resourceId_ = 0;
    bool leadingSeparator_ = false;
};

// The first window of class "ReBarWindow32" among `top`'s children, then
// below each child in window order; null when there is none.
HWND findRebar(HWND top);

class CQRMToolBandObj : public IDeskBand,
                        public IObjectWithSite,
                        public IPersistStream,
                        public IInputObject,
                        public DispatchImpl<IQRMToolBandObj, &IID_IQRMToolBandObj> {
public:
    CQRMToolBandObj();
    virtual ~CQRMToolBandObj();

    void* findInterface(REFIID iid);

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override = 0;
    STDMETHODIMP_(ULONG) AddRef() override = 0;
    STDMETHODIMP_(ULONG) Release() override = 0;

    // IOleWindow
    STDMETHODIMP GetWindow(HWND* out) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
    // IDockingWindow
    STDMETHODIMP ShowDW(BOOL show) override;
    STDMETHODIMP CloseDW(DWORD reserved) override;
    STDMETHODIMP ResizeBorderDW(LPCRECT border, IUnknown* site, BOOL reserved) override;
    // IDeskBand
    STDMETHODIMP GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) override;
    // IObjectWithSite
    STDMETHODIMP SetSite(IUnknown* site) override;
    STDMETHODIMP GetSite(REFIID iid, void** out) override;
    // IPersist / IPersistStream
    STDMETHODIMP GetClassID(CLSID* out) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    // IInputObject
    STDMETHODIMP UIActivateIO(BOOL activate, MSG* msg) override;
    STDMETHODIMP HasFocusIO() override;
    STDMETHODIMP TranslateAcceleratorIO(MSG* msg) override;

    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

private:
    bool createToolBar();

    DWORD bandId_ = 0;
    DWORD viewMode_ = 0;
    HWND parent_ = nullptr;
    bool visible_ = false;
    bool contextHelp_ = false;
    Disp browser_;
    ScopedComPtr<IInputObjectSite> site_;
    CBandToolBarReflectorCtrl reflector_;
    CBandToolBarCtrl toolbar_;
};
