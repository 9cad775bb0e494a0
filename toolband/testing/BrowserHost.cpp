#include "BrowserHost.h"

#include <commctrl.h>
#include <exdisp.h>
#include <shlguid.h>

class BrowserHost::Site : public IOleWindow, public IServiceProvider, public IInputObjectSite {
public:
    explicit Site(BrowserHost& host) : host_(host) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleWindow))
            *out = static_cast<IOleWindow*>(this);
        else if (IsEqualIID(iid, IID_IServiceProvider))
            *out = static_cast<IServiceProvider*>(this);
        else if (IsEqualIID(iid, IID_IInputObjectSite) && host_.siteHasInputSite)
            *out = static_cast<IInputObjectSite*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    STDMETHODIMP GetWindow(HWND* out) override {
        if (!out) return E_POINTER;
        *out = host_.siteHasWindow ? host_.rebar_ : nullptr;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return S_OK; }
    STDMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        host_.transcript_->add("site.QueryService");
        if (!host_.siteHasBrowser || !IsEqualGUID(service, SID_SWebBrowserApp)) return E_NOINTERFACE;
        return host_.browser_->QueryInterface(iid, out);
    }
    STDMETHODIMP OnFocusChangeIS(IUnknown*, BOOL focus) override {
        host_.transcript_->add(std::string("site.OnFocusChangeIS ") + (focus ? "true" : "false"));
        return S_OK;
    }

private:
    BrowserHost& host_;
    volatile LONG refs_ = 1;
};

BrowserHost::BrowserHost(Transcript* transcript) : transcript_(transcript) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES | ICC_COOL_CLASSES};
    InitCommonControlsEx(&icc);
    top_ = CreateWindowEx(0, TEXT("STATIC"), TEXT("Browser stand-in"), WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                          nullptr, GetModuleHandle(nullptr), nullptr);
    // The rebar lies one level down, as in the browser's own frame.
    HWND frame = CreateWindowEx(0, TEXT("STATIC"), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 640, 60, top_, nullptr,
                                GetModuleHandle(nullptr), nullptr);
    rebar_ = CreateWindowEx(0, REBARCLASSNAME, nullptr, WS_CHILD | WS_VISIBLE | RBS_VARHEIGHT | CCS_NODIVIDER, 0, 0,
                            640, 40, frame, nullptr, GetModuleHandle(nullptr), nullptr);
    browser_ = ScriptedObject::make(transcript, "Browser");
    browser_->answers(IID_IWebBrowser2);
    browser_->answers(IID_IWebBrowserApp);
    browser_->set("HWND", Variant::fromLong(static_cast<long>(reinterpret_cast<LONG_PTR>(top_))));
    browser_->set("StatusText", Variant::fromText(""));
    browser_->set("LocationURL", Variant::fromText("about:blank"));
    browser_->on("Document", [this](ScriptedObject&, const ScriptedObject::Args&, Variant& result) {
        if (page_) result = Variant::fromDispatch(page_->document());
        return S_OK;
    });
    site_ = new Site(*this);
}

BrowserHost::~BrowserHost() {
    unsiteBand();
    if (site_) site_->Release();
    if (top_) DestroyWindow(top_);
}

IUnknown* BrowserHost::site() const { return static_cast<IOleWindow*>(site_); }

void BrowserHost::load(const std::string& url, const std::string& html) {
    page_.reset(new HtmlPage(transcript_, html));
    browser_->set("LocationURL", Variant::fromText(url.c_str()));
}

HRESULT BrowserHost::siteBand(IUnknown* band) {
    ScopedComPtr<IObjectWithSite> withSite;
    if (FAILED(band->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(withSite.put())))) return E_NOINTERFACE;
    HRESULT hr = withSite->SetSite(site());
    transcript_->add("band.SetSite " + std::to_string(static_cast<long>(hr)));
    if (FAILED(hr)) return hr;
    band->QueryInterface(IID_IDeskBand, reinterpret_cast<void**>(band_.put()));
    HWND child = nullptr;
    if (band_ && SUCCEEDED(band_->GetWindow(&child)) && child) {
        REBARBANDINFO info = {};
        info.cbSize = sizeof info;
        info.fMask = RBBIM_CHILD | RBBIM_STYLE | RBBIM_CHILDSIZE;
        info.fStyle = RBBS_CHILDEDGE | RBBS_GRIPPERALWAYS;
        info.hwndChild = child;
        info.cxMinChild = 20;
        info.cyMinChild = 22;
        SendMessage(rebar_, RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    }
    return hr;
}

void BrowserHost::unsiteBand() {
    if (!band_) return;
    ScopedComPtr<IObjectWithSite> withSite;
    if (SUCCEEDED(band_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(withSite.put()))))
        withSite->SetSite(nullptr);
    band_->CloseDW(0);
    int count = static_cast<int>(SendMessage(rebar_, RB_GETBANDCOUNT, 0, 0));
    for (int i = count - 1; i >= 0; --i) SendMessage(rebar_, RB_DELETEBAND, i, 0);
    band_.reset();
}
