// The band DLL as the browser meets it: registered with regsvr32, made
// through its class factory, sited in the browser stand-in through the
// desk-band interfaces, and unregistered again.
#include "BrowserHost.h"
#include "Handles.h"
#include "TString.h"
#include "TvrToolBand.h"

#include "ProgramDirectory.h"
#include "testing/ChildProcess.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Drives the band DLL from outside: the registry entries regsvr32 writes and removes, a COM-made
// band in a BrowserHost, the messages its toolbar answers, and the resources read from the DLL as
// plain data. The SitedBand fixture registers the DLL once per suite and gives each test a fresh
// host and an unsited band; a test calls siteBand before it asks for the toolbar window. Results
// are read where they land: in window styles, the registry, the host's page and printer, or logs
// named by environment variables. A menu or message box blocks inside SendMessage, so a ModalWatch
// has to be running before the message goes out.
const TCHAR kToolbarKey[] = TEXT("Software\\Microsoft\\Internet Explorer\\Toolbar");
// The class id as registry text: a value name under the Toolbar key and a key name under CLSID. It
// is narrow because rawText's answers are compared with it directly; t() converts it for the calls
// that take TCHAR.
const char kClsid[] = "{3C1F8E52-7A24-4D6B-B0E9-2F4D8A6C1E70}";

// Nothing is put between folder and file name, so testProgramFolder() has to end with a separator.
TString dllPath() { return testProgramFolder() + TEXT("tvrtb.dll"); }

// Runs regsvr32 on the DLL and answers what finishChild makes of the process, which callers expect
// to be 0. A process that cannot be created gives 0xFFFF, so the same comparison with 0 catches
// that too.
DWORD regsvr32(const TString& args) {
    TCHAR system[MAX_PATH];
    GetSystemDirectory(system, MAX_PATH);
    TString exe = TString(system) + TEXT("\\regsvr32.exe");
    // Both paths are quoted because either may contain blanks. With "/s /u" the line ends in:
    // regsvr32.exe" /s /u "...tvrtb.dll". The /s in every call keeps regsvr32 from showing a
    // result box that would wait for a user.
    TString line = TEXT("\"") + exe + TEXT("\" ") + args + TEXT(" \"") + dllPath() + TEXT("\"");
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcess may write into its command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcess(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xFFFF;
    // CreateProcess hands over two handles and both need closing: the thread's when this function
    // returns, the process's through the ScopedHandle passed on.
    ScopedHandle thread(pi.hThread);
    return finishChild(ScopedHandle(pi.hProcess), 60000);
}

TString t(const std::string& s) { return toTString(s.c_str()); }

// Both outputs are optional, so a caller that only asks whether the value is there leaves them
// out. When given they are overwritten even if the value is missing, with 0 and empty text unless
// rawValue filled them.
bool valueExists(HKEY root, const TCHAR* path, const TCHAR* name, DWORD* type = nullptr, std::string* bytes = nullptr) {
    DWORD ty = 0;
    std::string b;
    bool ok = rawValue(root, path, name, &ty, &b);
    if (type) *type = ty;
    if (bytes) *bytes = b;
    return ok;
}

TEST(BandRegistration, RegisterWritesTheKeysAndUnregisterRemovesThem) {
    ASSERT_EQ(regsvr32(TEXT("/s")), 0u);
    const TString clsidKey = t(std::string("CLSID\\") + kClsid);
    DWORD type = 0;
    // Starts with a character in it, so that the size of 0 checked below can only come from the
    // value that was read.
    std::string bytes = "x";
    // The class id is the name of the value; its data is binary and empty. The presence of the
    // name is what announces the toolbar to the browser.
    ASSERT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kToolbarKey, t(kClsid).c_str(), &type, &bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, clsidKey.c_str(), nullptr), "Quiremill");
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, (clsidKey + TEXT("\\ProgID")).c_str(), nullptr),
              "QRMToolBand.QRMToolBandObj.1");
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, (clsidKey + TEXT("\\VersionIndependentProgID")).c_str(), nullptr),
              "QRMToolBand.QRMToolBandObj");
    EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, (clsidKey + TEXT("\\Programmable")).c_str()));
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, (clsidKey + TEXT("\\InprocServer32")).c_str(), TEXT("ThreadingModel")),
              "Apartment");
    // The folder depends on where the tests run, so only the file name is looked for, and the
    // whole value is printed if it is not there.
    std::string server = rawText(HKEY_CLASSES_ROOT, (clsidKey + TEXT("\\InprocServer32")).c_str(), nullptr);
    EXPECT_NE(server.find("tvrtb.dll"), std::string::npos) << server;
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, (clsidKey + TEXT("\\TypeLib")).c_str(), nullptr),
              "{3C1F8E50-7A24-4D6B-B0E9-2F4D8A6C1E70}");
    // The two program ids refer to each other: the one without a version leads to the class id
    // and, through CurVer, to the one ending in ".1".
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("QRMToolBand.QRMToolBandObj.1"), nullptr), "Quiremill");
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("QRMToolBand.QRMToolBandObj\\CLSID"), nullptr), kClsid);
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("QRMToolBand.QRMToolBandObj\\CurVer"), nullptr),
              "QRMToolBand.QRMToolBandObj.1");

    ASSERT_EQ(regsvr32(TEXT("/s /u")), 0u);
    EXPECT_FALSE(valueExists(HKEY_LOCAL_MACHINE, kToolbarKey, t(kClsid).c_str()));
    // The Toolbar key is shared with other toolbars. Unregistering takes out this band's value and
    // has to leave the key standing.
    EXPECT_TRUE(rawKeyExists(HKEY_LOCAL_MACHINE, kToolbarKey));
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, clsidKey.c_str()));
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("QRMToolBand.QRMToolBandObj")));
}

class SitedBand : public ::testing::Test {
protected:
    // COM finds the class through the registry, so the DLL must be registered before the first
    // SetUp. A derived fixture is a suite of its own and goes through this again.
    static void SetUpTestSuite() { ASSERT_EQ(regsvr32(TEXT("/s")), 0u); }
    static void TearDownTestSuite() { regsvr32(TEXT("/s /u")); }
    void SetUp() override {
        CoInitialize(nullptr);
        host_.reset(new BrowserHost(&transcript_));
        ASSERT_TRUE(host_->ok());
        // The band is held as IUnknown alone; tests query it for the interface they need. It is
        // not sited here, because some tests prepare pages and printers first and one expects
        // siting to fail.
        ASSERT_EQ(CoCreateInstance(CLSID_QRMToolBandObj, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(band_.put())),
                  S_OK);
    }
    // Host and band are released before CoUninitialize, which may unload the DLL; a later Release
    // would then call into code that is gone.
    void TearDown() override {
        host_.reset();
        band_.reset();
        CoUninitialize();
    }
    // The window the sited band reports, or null as long as the host has no band. Call it after
    // siteBand.
    HWND toolbar() {
        HWND w = nullptr;
        if (host_->band()) host_->band()->GetWindow(&w);
        return w;
    }

    // Declared before the host, which is given its address, so that it is destroyed after it.
    Transcript transcript_;
    std::unique_ptr<BrowserHost> host_;
    ScopedComPtr<IUnknown> band_;
};

TEST_F(SitedBand, ShowsOneDropDownButtonWithTextInTheRebar) {
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    HWND bar = toolbar();
    ASSERT_TRUE(IsWindow(bar));
    TCHAR cls[64];
    GetClassName(bar, cls, 64);
    EXPECT_EQ(fromTString(cls), "ToolbarWindow32");
    EXPECT_EQ(GetParent(bar), host_->rebar());
    EXPECT_TRUE(GetWindowLongPtr(bar, GWL_STYLE) & TBSTYLE_LIST);
    ASSERT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 1);
    TBBUTTON b = {};
    // This message takes the button's index, 0, while TB_GETBUTTONTEXT below takes its command id,
    // 10768.
    ASSERT_TRUE(SendMessage(bar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&b)));
    EXPECT_EQ(b.idCommand, 10768);
    // The mask limits the check to these three styles; other bits may be set as well.
    EXPECT_EQ(b.fsStyle & (BTNS_DROPDOWN | BTNS_AUTOSIZE | BTNS_SHOWTEXT),
              BTNS_DROPDOWN | BTNS_AUTOSIZE | BTNS_SHOWTEXT);
    TCHAR text[64] = {};
    SendMessage(bar, TB_GETBUTTONTEXT, 10768, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(fromTString(text), "&Quiremill");
    // These extended styles give the button styles their effect: with mixed buttons a list toolbar
    // shows text just for buttons that carry BTNS_SHOWTEXT, and the other one draws the arrow as a
    // separate part.
    LRESULT ex = SendMessage(bar, TB_GETEXTENDEDSTYLE, 0, 0);
    EXPECT_EQ(ex & (TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS),
              TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS);

    // ShowDW gives the band's rebar band the chevron style alone.
    ASSERT_EQ(host_->band()->ShowDW(TRUE), S_OK);
    REBARBANDINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = RBBIM_STYLE | RBBIM_CHILD;
    ASSERT_TRUE(SendMessage(host_->rebar(), RB_GETBANDINFO, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(info.hwndChild, bar);
    EXPECT_EQ(info.fStyle, static_cast<UINT>(RBBS_USECHEVRON));
    // IsWindowVisible also needs every ancestor to be visible. Under a hidden top window the first
    // half cannot hold, so the second half accepts that case.
    EXPECT_TRUE(IsWindowVisible(bar) || !IsWindowVisible(host_->top()));
    ASSERT_EQ(host_->band()->ShowDW(FALSE), S_OK);
    // Looks at the bar's own style bit, because under a hidden host IsWindowVisible would be false
    // whether or not ShowDW had done anything.
    EXPECT_FALSE(GetWindowLongPtr(bar, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(SitedBand, BandInfoAndWindowAnswers) {
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    IDeskBand* band = host_->band();
    // The two calls treat a missing output differently: GetWindow refuses it, GetBandInfo accepts
    // it and has nothing to fill in.
    EXPECT_EQ(band->GetWindow(nullptr), E_INVALIDARG);
    EXPECT_EQ(band->GetBandInfo(3, 0, nullptr), S_OK);

    DESKBANDINFO info = {};
    // The mask goes both ways: the caller sets a bit for each field it wants, and the band clears
    // the bits of those it does not supply, here DBIM_BKCOLOR.
    info.dwMask = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_INTEGRAL | DBIM_ACTUAL | DBIM_TITLE | DBIM_MODEFLAGS |
                  DBIM_BKCOLOR;
    // A title that starts non-empty shows that the band really writes the empty one.
    info.wszTitle[0] = static_cast<WCHAR>('x');
    ASSERT_EQ(band->GetBandInfo(3, 0, &info), S_OK);
    EXPECT_EQ(info.ptMinSize.x, 20);
    EXPECT_EQ(info.ptMinSize.y, 22);
    EXPECT_EQ(info.ptMaxSize.x, 0);
    // A maximum height of -1 means that there is no limit.
    EXPECT_EQ(info.ptMaxSize.y, -1);
    EXPECT_EQ(info.ptIntegral.x, 1);
    EXPECT_EQ(info.ptIntegral.y, 1);
    // The wanted width is no constant: it must equal the measured width of the one button, which
    // depends on its text and font.
    RECT r = {};
    SendMessage(toolbar(), TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(info.ptActual.x, r.right - r.left);
    EXPECT_GT(info.ptActual.x, 0);
    EXPECT_EQ(info.ptActual.y, 22);
    EXPECT_EQ(info.wszTitle[0], 0);
    EXPECT_EQ(info.dwModeFlags, 392u);
    EXPECT_EQ(info.dwMask & DBIM_BKCOLOR, 0u);

    // A smaller request shows that the mask is answered bit by bit: background colour and title go
    // in, the title alone comes back.
    DESKBANDINFO two = {};
    two.dwMask = DBIM_BKCOLOR | DBIM_TITLE;
    two.wszTitle[0] = static_cast<WCHAR>('x');
    ASSERT_EQ(band->GetBandInfo(3, 0, &two), S_OK);
    EXPECT_EQ(two.dwMask, static_cast<DWORD>(DBIM_TITLE));
    EXPECT_EQ(two.wszTitle[0], 0);

    EXPECT_EQ(band->ContextSensitiveHelp(TRUE), S_OK);
    EXPECT_EQ(band->CloseDW(0), S_OK);
    EXPECT_EQ(band->ResizeBorderDW(nullptr, nullptr, FALSE), E_NOTIMPL);

    // The band has no state to keep. Load and Save succeed even with a null stream, so they cannot
    // have used one, and IsDirty answers S_FALSE for "nothing to save".
    ScopedComPtr<IPersistStream> persist;
    ASSERT_EQ(band_->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.put())), S_OK);
    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QRMToolBandObj));
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    EXPECT_EQ(persist->Load(nullptr), S_OK);
    EXPECT_EQ(persist->Save(nullptr, TRUE), S_OK);
    ULARGE_INTEGER size = {};
    EXPECT_EQ(persist->GetSizeMax(&size), E_NOTIMPL);

    ScopedComPtr<IInputObject> input;
    ASSERT_EQ(band_->QueryInterface(IID_IInputObject, reinterpret_cast<void**>(input.put())), S_OK);
    EXPECT_EQ(input->UIActivateIO(TRUE, nullptr), S_OK);
    // S_FALSE tells the browser that the key was not used here and is still its own to handle.
    EXPECT_EQ(input->TranslateAcceleratorIO(nullptr), S_FALSE);

    ScopedComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(band_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(withSite.put())), S_OK);
    // The site handed over by siteBand comes back through whichever interface is asked for, here
    // the input site that SetSite insists on.
    ScopedComPtr<IInputObjectSite> site;
    EXPECT_EQ(withSite->GetSite(IID_IInputObjectSite, reinterpret_cast<void**>(site.put())), S_OK);
    EXPECT_TRUE(site);

    ScopedComPtr<IDispatch> dispatch;
    EXPECT_EQ(band_->QueryInterface(IID_IQRMToolBandObj, reinterpret_cast<void**>(dispatch.put())), S_OK);
}

TEST_F(SitedBand, TooltipAndMenuHelpComeFromTheStrings) {
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    HWND bar = toolbar();
    NMTTDISPINFOA tip = {};
    tip.hdr.hwndFrom = bar;
    tip.hdr.idFrom = 10768;
    tip.hdr.code = TTN_GETDISPINFOA;
    SendMessage(bar, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tip));
    // The band answers with a resource id and a module instead of text, and the tooltip control
    // loads the string itself. The test does the same with LoadStringA below.
    ASSERT_EQ(tip.lpszText, MAKEINTRESOURCEA(10768));
    // This flag asks the control to keep the answer, so it need not ask again for the same tool.
    EXPECT_TRUE(tip.uFlags & TTF_DI_SETITEM);
    char text[128] = {};
    ASSERT_GT(LoadStringA(tip.hinst, 10768, text, 128), 0);
    EXPECT_STREQ(text, "Print current page to Quiremill");

    // A command id without a string is left to the default processing.
    NMTTDISPINFOA none = {};
    none.hdr.hwndFrom = bar;
    none.hdr.idFrom = 4242;
    none.hdr.code = TTN_GETDISPINFOA;
    SendMessage(bar, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&none));
    EXPECT_EQ(none.uFlags & TTF_DI_SETITEM, 0u);

    // The low word is the command id, the high word the menu flags. The string for 32777 is
    // "Configurations\nConfigurations"; the status bar gets its first line with the line break
    // still on it.
    SendMessage(bar, WM_MENUSELECT, MAKEWPARAM(32777, MF_STRING), 0);
    EXPECT_EQ(host_->browser().value("StatusText").toText(), "Configurations\n");
}

TEST_F(SitedBand, ThePrintButtonPrintsThePageWithLinksToTheUsersPrinter) {
    const char printer[] = "Quiremill Band Host";
    const TString printerKey = TString(TEXT("Software\\Quiremill\\")) + t(printer);
    // Clears what an interrupted run may have left, since the links value is compared as a whole
    // further down.
    RegDeleteTree(HKEY_CURRENT_USER, printerKey.c_str());
    {
        ScopedRegKey product;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, product.put(), nullptr),
                  ERROR_SUCCESS);
        TString name = t(printer);
        // The size is in bytes and includes the terminating zero: the 19 characters of this name
        // make 20 TCHARs, which is 40 bytes in a Unicode build.
        RegSetValueEx(product.get(), TEXT("printerName"), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                      static_cast<DWORD>((name.size() + 1) * sizeof(TCHAR)));
    }
    host_->load("http://example.org/a.html", "<p><a href=\"http://example.org/b.html\">b</a></p>");
    // The browser starts out with another printer, so the band has to switch to the named one for
    // the print and back again afterwards.
    host_->servePageSetup({"Other Printer", printer}, "Other Printer");
    std::string printerWhilePrinting;
    // The printer is noted at the moment of printing, because the band has restored the browser's
    // choice by the time SendMessage returns.
    host_->onPrint = [&] { printerWhilePrinting = host_->printer(); };
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    // The button's command reaches the rebar, the toolbar's parent in the band.
    SendMessage(host_->rebar(), WM_COMMAND, MAKEWPARAM(10768, BN_CLICKED), reinterpret_cast<LPARAM>(toolbar()));
    EXPECT_EQ(printerWhilePrinting, printer);
    EXPECT_EQ(host_->printer(), "Other Printer");
    // The id is the colour of the link's frame as a number: 16644850 is 0xFDFAF2. The name is
    // empty because the anchor has an address but no name attribute.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, printerKey.c_str(), TEXT("LinksXml")),
              "<xml>\r\n<link><url>http://example.org/b.html</url><name/><id>16644850</id></link></xml>\r\n");
    EXPECT_EQ(host_->page()->countId("_X3498X"), 0);
    RegDeleteTree(HKEY_CURRENT_USER, printerKey.c_str());
}

TEST_F(SitedBand, SetSiteFailsWithoutWindowBrowserOrInputSite) {
    struct Case {
        const char* what;
        bool window, browser, input;
    } cases[] = {{"no window", false, true, true}, {"no browser", true, false, true}, {"no input site", true, true, false}};
    // Each round takes away one of the three things a site has to offer and leaves the other two,
    // so a failure can be put down to that one. Every round has its own host and band.
    for (const Case& c : cases) {
        BrowserHost host(&transcript_);
        host.siteHasWindow = c.window;
        host.siteHasBrowser = c.browser;
        host.siteHasInputSite = c.input;
        ScopedComPtr<IUnknown> band;
        ASSERT_EQ(CoCreateInstance(CLSID_QRMToolBandObj, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(band.put())),
                  S_OK);
        EXPECT_EQ(host.siteBand(band.get()), E_FAIL) << c.what;
    }
    // Setting a null site is how a browser lets go of a band, so it succeeds; asking for the site
    // after that fails because none is held.
    ScopedComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(band_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(withSite.put())), S_OK);
    EXPECT_EQ(withSite->SetSite(nullptr), S_OK);
    ScopedComPtr<IUnknown> none;
    EXPECT_EQ(withSite->GetSite(IID_IUnknown, reinterpret_cast<void**>(none.put())), E_FAIL);
}

// Looks at this thread's modal windows from a thread timer, which their
// modal loops dispatch: `look` is called every 50 ms until it answers true.
class ModalWatch {
public:
    // One watch at a time: a timer procedure gets no pointer of the caller's, so the callback sits
    // in a static member that a second watch would overwrite. It is stored before the timer
    // starts.
    explicit ModalWatch(std::function<bool()> look) {
        look_ = std::move(look);
        // Without a window the system picks the timer id itself, and KillTimer needs that id
        // later.
        timer_ = SetTimer(nullptr, 0, 50, tick);
    }
    // The callbacks capture locals of the test by reference, so none may stay behind once the
    // watch's scope has ended.
    ~ModalWatch() {
        KillTimer(nullptr, timer_);
        look_ = nullptr;
    }

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        if (look_ && look_()) look_ = nullptr;
    }
    static std::function<bool()> look_;
    UINT_PTR timer_;
};
std::function<bool()> ModalWatch::look_;

// A visible window of `cls` that belongs to this thread.
HWND threadWindow(const TCHAR* cls) {
    // Menu and dialog classes are shared by all programs on the desktop, so the search walks the
    // top-level windows and takes one that this thread made.
    for (HWND w = FindWindowEx(nullptr, nullptr, cls, nullptr); w; w = FindWindowEx(nullptr, w, cls, nullptr))
        if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId() && IsWindowVisible(w)) return w;
    return nullptr;
}

TEST_F(SitedBand, TheDropDownArrowShowsTheMenuBelowTheButton) {
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    HWND bar = toolbar();
    ShowWindow(host_->top(), SW_SHOWNOACTIVATE);
    std::vector<std::string> items;
    RECT shown = {};
    {
        // The menu runs its own message loop inside the SendMessage below. The callback reads the
        // menu from within that loop and then ends it; otherwise the call would not return.
        ModalWatch watch([&] {
            HWND menu = threadWindow(TEXT("#32768"));
            if (!menu) return false;
            // The popup's window is not its menu handle; this message asks the window for it.
            HMENU m = reinterpret_cast<HMENU>(SendMessage(menu, MN_GETHMENU, 0, 0));
            for (int i = 0; m && i < GetMenuItemCount(m); ++i) {
                TCHAR text[64] = {};
                GetMenuString(m, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
                items.push_back(std::to_string(GetMenuItemID(m, i)) + " " + fromTString(text));
            }
            // Measured before EndMenu, as the window is gone afterwards.
            GetWindowRect(menu, &shown);
            EndMenu();
            return true;
        });
        NMTOOLBAR notify = {};
        notify.hdr.hwndFrom = bar;
        notify.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(bar));
        notify.hdr.code = TBN_DROPDOWN;
        notify.iItem = 10768;
        // The notification reaches the toolbar's parent, the browser's rebar.
        SendMessage(host_->rebar(), WM_NOTIFY, notify.hdr.idFrom, reinterpret_cast<LPARAM>(&notify));
    }
    EXPECT_EQ(items, (std::vector<std::string>{"32777 &Options...", "32781 Help..."}));
    RECT button = {};
    SendMessage(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&button));
    // The button's rectangle is relative to the toolbar, the menu's to the screen. Mapping both
    // corner points makes them comparable: the menu's top left corner must lie on the button's
    // bottom left one.
    MapWindowPoints(bar, HWND_DESKTOP, reinterpret_cast<POINT*>(&button), 2);
    EXPECT_EQ(shown.left, button.left);
    EXPECT_EQ(shown.top, button.bottom);
    EXPECT_EQ(GetFocus(), bar);
}

TEST_F(SitedBand, HasTheFocusWhenAChildOfTheToolbarHasIt) {
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    HWND bar = toolbar();
    ShowWindow(host_->top(), SW_SHOWNOACTIVATE);
    ScopedComPtr<IInputObject> input;
    ASSERT_EQ(band_->QueryInterface(IID_IInputObject, reinterpret_cast<void**>(input.put())), S_OK);
    auto child = [](HWND parent) {
        return CreateWindowEx(0, TEXT("EDIT"), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 20, 10, parent, nullptr,
                              GetModuleHandle(nullptr), nullptr);
    };
    HWND edit = child(bar);
    // New child windows go behind their siblings, so the order of these two calls decides which
    // counts as the first child. The cases show how deep the band looks: the toolbar's child and
    // the first child below it, but not the second.
    HWND first = child(edit);
    HWND second = child(edit);
    HWND outside = child(host_->top());
    const struct {
        const char* what;
        HWND focus;
        HRESULT expected;
    } cases[] = {
        {"a child of the toolbar", edit, S_OK},
        {"the first child of that child", first, S_OK},
        {"its second child", second, S_FALSE},
        {"a window outside the band", outside, S_FALSE},
    };
    for (const auto& c : cases) {
        SetFocus(c.focus);
        // Makes sure the focus really moved; otherwise HasFocusIO would be judged for a different
        // window.
        ASSERT_EQ(GetFocus(), c.focus) << c.what;
        EXPECT_EQ(input->HasFocusIO(), c.expected) << c.what;
    }
    DestroyWindow(outside);
    // Destroying this window takes its two children with it.
    DestroyWindow(edit);
}

// The options command starts the viewer of the program directory with
// "-config"; a viewer that cannot start is reported with its command line.
class OptionsCommand : public SitedBand {
protected:
    void SetUp() override {
        SitedBand::SetUp();
        TCHAR dir[MAX_PATH] = {};
        ASSERT_TRUE(getProgramDirectory(dir, MAX_PATH));
        viewer_ = TString(dir) + TEXT("tvrview.exe");
        log_ = tempPath(TEXT("qm-band-options.log"));
        DeleteFile(log_.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_LOG"), log_.c_str());
    }
    void TearDown() override {
        // Windows does not let a program file be deleted while it is running, and the viewer may
        // have only just written its last line.
        deleteWhenFree(viewer_);
        SetEnvironmentVariable(TEXT("QM_STANDIN_LOG"), nullptr);
        SitedBand::TearDown();
    }
    // Reads the file afresh on each call, so it can be polled. A file that does not exist gives
    // empty text, which is how a test sees that nothing was started.
    std::string log() {
        std::ifstream in(fromTString(log_.c_str()), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TString viewer_, log_;
};

TEST_F(OptionsCommand, StartsTheViewerWithConfig) {
    // The recorder is copied under the viewer's name into the program directory, where the band
    // looks for it; its log lines carry the name it was started by.
    ASSERT_TRUE(CopyFile((testProgramFolder() + TEXT("..\\umpd\\qm_standin_recorder.exe")).c_str(), viewer_.c_str(),
                         FALSE))
        << GetLastError();
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    // Menu commands go to the toolbar itself, unlike the button's command, which is sent to its
    // parent.
    SendMessage(toolbar(), WM_COMMAND, MAKEWPARAM(32777, 0), 0);
    // The viewer writes from its own process, so the log is polled until the closing line is there
    // and compared only then.
    bool ended = waitUntil([&] { return log().find("tvrview.exe end") != std::string::npos; }, 20000);
    ASSERT_TRUE(ended) << "the viewer's log: " << log();
    EXPECT_EQ(log(), "tvrview.exe begin -config\ntvrview.exe end\n");
}

TEST_F(OptionsCommand, AViewerThatCannotStartIsReported) {
    // A viewer left in the program directory would start and no box would appear.
    ASSERT_TRUE(deleteWhenFree(viewer_));
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    std::string caption, text;
    {
        ModalWatch watch([&] {
            HWND box = threadWindow(TEXT("#32770"));
            if (!box) return false;
            TCHAR buffer[1024] = {};
            GetWindowText(box, buffer, 1024);
            caption = fromTString(buffer);
            // 0xFFFF is the id that a system message box gives to its text.
            GetDlgItemText(box, 0xFFFF, buffer, 1024);
            text = fromTString(buffer);
            // Posted and not sent, so that the box closes from its own loop after this callback
            // has returned.
            PostMessage(box, WM_COMMAND, IDOK, 0);
            return true;
        });
        SendMessage(toolbar(), WM_COMMAND, MAKEWPARAM(32777, 0), 0);
    }
    EXPECT_EQ(caption, "Quiremill");
    // The command line as it was tried, quoted.
    const std::string line = "\"" + fromTString(viewer_.c_str()) + "\" -config";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(log(), "") << "nothing started";
}

// The help command opens the band's topic of the program directory's help
// file on the desktop window.
TEST_F(SitedBand, HelpOpensTheBandsTopic) {
    const TString record = tempPath(TEXT("qm-band-help.log"));
    DeleteFile(record.c_str());
    SetEnvironmentVariable(TEXT("QM_HELP_RECORD"), record.c_str());
    ASSERT_EQ(host_->siteBand(band_.get()), S_OK);
    SendMessage(toolbar(), WM_COMMAND, MAKEWPARAM(32781, 0), 0);
    // Cleared before the assertions, which may leave the test early, so that later tests do not
    // write to this record.
    SetEnvironmentVariable(TEXT("QM_HELP_RECORD"), nullptr);
    TCHAR dir[MAX_PATH] = {};
    ASSERT_TRUE(getProgramDirectory(dir, MAX_PATH));
    std::ifstream in(fromTString(record.c_str()), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // HH_DISPLAY_TOPIC is 0.
    EXPECT_EQ(s.str(), "desktop 0 " + fromTString(dir) + "tvrhelp.chm::/QuiremillHelp.htm#ieHelper\n");
    DeleteFile(record.c_str());
}

// The English and German resources of the DLL: the tooltip, the menu and
// the menu help, each language looked up by itself.
TEST(BandResources, EnglishAndGerman) {
    // Loaded as data, the DLL runs no code and need not be registered; the handle serves for
    // looking up resources.
    HMODULE dll = LoadLibraryEx(dllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(dll) << GetLastError();
    // LoadString chooses the language itself, so the string is dug out by hand. Strings are stored
    // in blocks of 16 numbered from 1: id 32777 is in block 32777 / 16 + 1 = 2049, at place 32777
    // % 16 = 9.
    auto string = [dll](UINT id, WORD lang) {
        HRSRC r = FindResourceEx(dll, RT_STRING, MAKEINTRESOURCE(id / 16 + 1), lang);
        if (!r) return std::string("<none>");
        const WORD* p = static_cast<const WORD*>(LockResource(LoadResource(dll, r)));
        // Every entry is a length word followed by that many characters, with no terminator.
        // Unused places have length 0, so the step of one word is right for them too.
        for (UINT i = 0; i < id % 16; ++i) p += 1 + *p;
        std::string s;
        // Keeps the low byte of each character, which is enough for the plain ASCII texts compared
        // here.
        for (WORD n = *p++; n > 0; --n) s += static_cast<char>(*p++);
        return s;
    };
    auto menu = [dll](WORD lang) {
        std::vector<std::string> items;
        HRSRC r = FindResourceEx(dll, RT_MENU, MAKEINTRESOURCE(203), lang);
        if (!r) return items;
        // LoadMenu takes no language either, so the menu is built from the template found for the
        // wanted one.
        HMENU m = LoadMenuIndirect(LockResource(LoadResource(dll, r)));
        HMENU popup = GetSubMenu(m, 0);
        for (int i = 0; popup && i < GetMenuItemCount(popup); ++i) {
            TCHAR text[64] = {};
            GetMenuString(popup, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            items.push_back(std::to_string(GetMenuItemID(popup, i)) + " " + fromTString(text));
        }
        // This destroys the popup along with the menu bar that owns it.
        DestroyMenu(m);
        return items;
    };
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), german = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    EXPECT_EQ(string(10768, english), "Print current page to Quiremill");
    EXPECT_EQ(string(10768, german), "PDF aus aktueller Seite erstellen");
    EXPECT_EQ(string(32777, english), "Configurations\nConfigurations");
    EXPECT_EQ(string(32777, german), "Konfigurationen\nKonfigurationen");
    EXPECT_EQ(string(32781, german), "Hilfe\nHilfe");
    EXPECT_EQ(menu(english), (std::vector<std::string>{"32777 &Options...", "32781 Help..."}));
    EXPECT_EQ(menu(german), (std::vector<std::string>{"32777 &Optionen...", "32781 Hilfe..."}));
    FreeLibrary(dll);
}

}  // namespace
