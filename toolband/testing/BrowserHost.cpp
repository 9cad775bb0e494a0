/*
 * Creates a hidden top window with a rebar inside, a scripted browser object and a site object,
 * and drives a band through them. siteBand() hands the site to the band, which can ask it for the
 * rebar's window and the browser; unsiteBand() undoes that. The browser's ExecWB handler runs
 * modal dialogs built in memory, and the two dialog procedures pass the printer choice through
 * pending_ into printer_. Service requests, focus changes and dialog results go to the transcript,
 * so their order can be checked afterwards.
 */
#include "BrowserHost.h"

#include <commctrl.h>
#include <exdisp.h>
#include <shlguid.h>

namespace {

struct Control {
    WORD id;
    const char* text;
};

void pushText(std::vector<WORD>& t, const char* text) {
    for (const char* p = text; *p; ++p) t.push_back(static_cast<WORD>(static_cast<unsigned char>(*p)));
    t.push_back(0);
}

// Each item of a template must start on a DWORD boundary. With the title "Print" the header takes
// 11 + 6 = 17 words, so one word of padding follows; with "Page Setup" it takes 22 and needs none.
void align(std::vector<WORD>& t) {
    if (t.size() % 2) t.push_back(0);
}

// A dialog template of push buttons and, for the printer dialog, the
// printer combo box 1139.
std::vector<WORD> dialogTemplate(const std::vector<Control>& buttons, bool combo) {
    std::vector<WORD> t;
    auto dword = [&t](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    dword(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    dword(0);
    // The count must equal the number of items appended below, or the dialog manager stops early
    // or reads past them.
    t.push_back(static_cast<WORD>(buttons.size() + (combo ? 1 : 0)));
    t.push_back(0);
    t.push_back(0);
    t.push_back(200);
    t.push_back(100);
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    pushText(t, combo ? "Print" : "Page Setup");
    short y = 5;
    // Appends one control. The captured y moves down 16 units per item, giving 5, 21, 37, whatever
    // the control's height.
    auto item = [&](DWORD style, WORD id, WORD cls, const char* text, short h) {
        align(t);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        t.push_back(5);
        t.push_back(static_cast<WORD>(y));
        t.push_back(120);
        t.push_back(static_cast<WORD>(h));
        t.push_back(id);
        // 0xFFFF says that the next word is a predefined class atom, here 0x0080 for a button or
        // 0x0085 for a combo box, and not a class name.
        t.push_back(0xFFFF);
        t.push_back(cls);
        pushText(t, text);
        t.push_back(0);
        y = static_cast<short>(y + 16);
    };
    // The height of 60 includes the dropped list, so the buttons can still follow 16 units further
    // down.
    if (combo) item(CBS_DROPDOWNLIST | WS_VSCROLL, 1139, 0x0085, "", 60);
    for (const Control& c : buttons) item(BS_PUSHBUTTON, c.id, 0x0080, c.text, 14);
    return t;
}

}  // namespace

// The site handed to the band. It holds a plain reference to the host and reads the host's flags
// at each call, so a test can change them at any time, but the host must outlive it.
class BrowserHost::Site : public IOleWindow, public IServiceProvider, public IInputObjectSite {
public:
    explicit Site(BrowserHost& host) : host_(host) {}
    virtual ~Site() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered through IOleWindow because COM identity needs the same pointer each
        // time; site() uses the same cast.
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
        // Without a window the call still succeeds, so the band sees S_OK with a null handle.
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return S_OK; }
    STDMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Logged before the checks, so that refused requests show up too.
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
    // ICC_COOL_CLASSES registers the rebar's window class; without it the creation of rebar_
    // fails.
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
    // Window handles carry only 32 significant bits, so the cast to long loses nothing on 64-bit
    // Windows.
    browser_->set("HWND", Variant::fromLong(static_cast<long>(reinterpret_cast<LONG_PTR>(top_))));
    browser_->set("StatusText", Variant::fromText(""));
    browser_->set("LocationURL", Variant::fromText("about:blank"));
    // page_ is read at call time, so the page of the latest load() is served; before the first one
    // the result stays unset.
    browser_->on("Document", [this](ScriptedObject&, const ScriptedObject::Args&, Variant& result) {
        if (page_) result = Variant::fromDispatch(page_->document());
        return S_OK;
    });
    browser_->on("ExecWB", [this](ScriptedObject&, const ScriptedObject::Args& a, Variant&) {
        Variant command;
        if (a.empty() || FAILED(VariantChangeType(command.get(), const_cast<VARIANT*>(a[0]), 0, VT_I4)))
            return E_INVALIDARG;
        long id = V_I4(command.get());
        if (id == 8) {
            if (printers_.empty()) return E_FAIL;
            std::vector<WORD> t = dialogTemplate({{1026, "Printer..."}, {1056, "Portrait"}, {1057, "Landscape"},
                                                  {IDOK, "OK"}, {IDCANCEL, "Cancel"}},
                                                 false);
            // Starts from the current printer, so OK without a visit to the printer dialog leaves
            // the choice as it was.
            pending_ = printer_;
            // The call is modal: ExecWB returns only once the dialog is closed, and it returns
            // S_OK for Cancel as well.
            INT_PTR r = DialogBoxIndirectParam(GetModuleHandle(nullptr), reinterpret_cast<DLGTEMPLATE*>(t.data()),
                                               top_, pageSetupProc, reinterpret_cast<LPARAM>(this));
            transcript_->add("pageSetup " + std::string(r == IDOK ? "OK" : "Cancel") + " printer " + printer_);
            return S_OK;
        }
        if (id == 6 && onPrint) onPrint();
        return S_OK;
    });
    site_.reset(new Site(*this));
}

void BrowserHost::servePageSetup(const std::vector<std::string>& printers, const std::string& current) {
    printers_ = printers;
    printer_ = current;
}

INT_PTR CALLBACK BrowserHost::pageSetupProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtr(dialog, DWLP_USER, lp);
        return TRUE;
    }
    // Messages sent before WM_INITDIALOG find no host here and get the default handling.
    BrowserHost* host = reinterpret_cast<BrowserHost*>(GetWindowLongPtr(dialog, DWLP_USER));
    if (message != WM_COMMAND || !host) return FALSE;
    switch (LOWORD(wp)) {
    case 1026: {
        std::vector<WORD> t = dialogTemplate({{IDOK, "OK"}, {IDCANCEL, "Cancel"}}, true);
        DialogBoxIndirectParam(GetModuleHandle(nullptr), reinterpret_cast<DLGTEMPLATE*>(t.data()), dialog,
                               printerProc, reinterpret_cast<LPARAM>(host));
        return TRUE;
    }
    case 1056:
    case 1057:
        host->transcript_->add(LOWORD(wp) == 1057 ? "pageSetup landscape" : "pageSetup portrait");
        return TRUE;
    case IDOK:
        // Only OK commits the choice; after Cancel printer_ keeps its value, and the next
        // page-setup command sets pending_ afresh.
        host->printer_ = host->pending_;
        EndDialog(dialog, IDOK);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK BrowserHost::printerProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtr(dialog, DWLP_USER, lp);
        BrowserHost* host = reinterpret_cast<BrowserHost*>(lp);
        HWND combo = GetDlgItem(dialog, 1139);
        for (const std::string& p : host->printers_) {
            TString name = toTString(p.c_str());
            SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        }
        TString current = toTString(host->printer_.c_str());
        SendMessage(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(current.c_str()));
        return TRUE;
    }
    BrowserHost* host = reinterpret_cast<BrowserHost*>(GetWindowLongPtr(dialog, DWLP_USER));
    if (message != WM_COMMAND || !host) return FALSE;
    if (LOWORD(wp) == 1139 && HIWORD(wp) == CBN_SELCHANGE) {
        host->transcript_->add("printerDialog selchange");
        return TRUE;
    }
    if (LOWORD(wp) == IDOK) {
        HWND combo = GetDlgItem(dialog, 1139);
        LRESULT i = SendMessage(combo, CB_GETCURSEL, 0, 0);
        // With nothing selected, pending_ stays as it was.
        if (i != CB_ERR) {
            TCHAR name[256] = {};
            SendMessage(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
            host->pending_ = fromTString(name);
        }
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

BrowserHost::~BrowserHost() {
    // The band has to let go while the site and the windows still exist. Destroying top_
    // afterwards takes the frame and the rebar with it.
    unsiteBand();
    site_.reset();
    if (top_) DestroyWindow(top_);
}

IUnknown* BrowserHost::site() const { return static_cast<IOleWindow*>(site_.get()); }

void BrowserHost::load(const std::string& url, const std::string& html) {
    page_.reset(new HtmlPage(transcript_, html));
    browser_->set("LocationURL", Variant::fromText(url.c_str()));
}

HRESULT BrowserHost::siteBand(IUnknown* band) {
    ScopedComPtr<IObjectWithSite> withSite;
    if (FAILED(band->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(withSite.put())))) return E_NOINTERFACE;
    HRESULT hr = withSite->SetSite(site());
    // The result is logged as a signed decimal: 0 for S_OK, -2147467259 for E_FAIL.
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

// Does nothing without a band, so the destructor may call it after a test already has.
void BrowserHost::unsiteBand() {
    if (!band_) return;
    ScopedComPtr<IObjectWithSite> withSite;
    if (SUCCEEDED(band_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(withSite.put()))))
        withSite->SetSite(nullptr);
    band_->CloseDW(0);
    int count = static_cast<int>(SendMessage(rebar_, RB_GETBANDCOUNT, 0, 0));
    // Runs backwards, as deleting a band shifts the indices of those after it.
    for (int i = count - 1; i >= 0; --i) SendMessage(rebar_, RB_DELETEBAND, i, 0);
    band_.reset();
}
