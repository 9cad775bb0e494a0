/*
 * Puts a toolbar with a print button and a drop-down menu into the browser's rebar and carries out
 * its commands. SetSite drives the set-up: it takes the parent window and the browser from the
 * site, then creates the reflector window, the toolbar inside it and a hook on the browser's
 * rebar. Button messages can come back two ways, reflected by the reflector or caught at the
 * rebar, and both end in the same onPrint and onDropDown. Menu commands arrive at the toolbar
 * itself, as it owns the popup. The windows live until the band object is destroyed.
 */
#include "ToolBand.h"

#include "ComObject.h"
#include "DebugOutput.h"
#include "Errors.h"
#include "IePrint.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "resource.h"

#include <commctrl.h>
#include <exdisp.h>
#include <shlguid.h>

#include <string>

namespace {

// Set from DllMain. Resources and windows here must use the DLL's own handle, since a null module
// would mean the host's executable.
HINSTANCE g_module = nullptr;

// The first message of the reflected range.
const UINT kReflect = 0x2000;

// "Quiremill" text of the button, with text to the right of the image.
const TCHAR kButtonText[] = TEXT("&Quiremill\0");

// True for a direct child, not for deeper descendants. The null tests matter: GetParent gives null
// for a top-level window, which would otherwise match a null parent.
bool isChildOf(HWND child, HWND parent) {
    return child && parent && GetParent(child) == parent;
}

}  // namespace

HINSTANCE bandModule() { return g_module; }
void setBandModule(HINSTANCE instance) { g_module = instance; }

// --- Reflector ---------------------------------------------------------------

HWND CBandToolBarReflectorCtrl::createIn(HWND parent) {
    RECT r = {};
    GetClientRect(parent, &r);
    // Created without WS_VISIBLE: this window is there to be the toolbar's parent and send its
    // messages back, not to be seen.
    HWND w = CreateWindowEx(0, TOOLBARCLASSNAME, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, parent, nullptr, bandModule(), nullptr);
    if (!w) return nullptr;
    // Without the subclass nothing would be reflected, so a window that cannot be hooked is
    // destroyed at once and the caller sees a plain failure.
    if (!subclass(w)) {
        DestroyWindow(w);
        return nullptr;
    }
    return w;
}

// Finds the control a parent message is about and sends the message back to it, moved up by
// kReflect. WM_COMMAND, 0x111, reaches the toolbar as 0x2111, where its processMessage can tell it
// from a command of its own. Returning false leaves the message to the default handling.
bool CBandToolBarReflectorCtrl::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    HWND child = nullptr;
    switch (message) {
    case WM_COMMAND:
        if (lp) child = reinterpret_cast<HWND>(lp);
        break;
    case WM_NOTIFY:
        if (lp) child = reinterpret_cast<NMHDR*>(lp)->hwndFrom;
        break;
    case WM_DRAWITEM:
        // For the owner-draw messages a wp of 0 means a menu item, which has no control to reflect
        // to.
        if (wp) child = reinterpret_cast<DRAWITEMSTRUCT*>(lp)->hwndItem;
        break;
    case WM_MEASUREITEM:
        // MEASUREITEMSTRUCT carries no window handle, so the control is looked up by its id.
        if (wp) child = GetDlgItem(hwnd(), reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->CtlID);
        break;
    case WM_COMPAREITEM:
        if (wp) child = reinterpret_cast<COMPAREITEMSTRUCT*>(lp)->hwndItem;
        break;
    case WM_DELETEITEM:
        if (wp) child = reinterpret_cast<DELETEITEMSTRUCT*>(lp)->hwndItem;
        break;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        child = reinterpret_cast<HWND>(lp);
        break;
    case WM_PARENTNOTIFY:
        switch (LOWORD(wp)) {
        // For creation and destruction lp is the child's handle. For the mouse messages it holds
        // coordinates and must not be used as a window.
        case WM_CREATE:
        case WM_DESTROY:
            child = reinterpret_cast<HWND>(lp);
            break;
        default:
            child = GetDlgItem(hwnd(), HIWORD(wp));
            break;
        }
        break;
    default:
        return false;
    }
    if (!child || !IsWindow(child)) return false;
    // Sent, not posted: the control's answer has to be ready as this message's result, and the
    // structures behind lp are valid just for the duration of the call.
    result = SendMessage(child, message + kReflect, wp, lp);
    return true;
}

// --- Rebar route ---------------------------------------------------------------

bool BandRebarRoute::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && LOWORD(wp) == ID_PRINT_PAGE) {
        toolbar_.onPrint();
        result = 0;
        return true;
    }
    if (message == WM_NOTIFY && lp && reinterpret_cast<NMHDR*>(lp)->code == static_cast<UINT>(TBN_DROPDOWN)) {
        toolbar_.onDropDown();
        result = TBDDRET_DEFAULT;
        return true;
    }
    return false;
}

// Searches one level completely before going deeper, so a rebar directly under the window wins
// over one nested in an earlier sibling. Null when there is none at any depth.
HWND findRebar(HWND top) {
    if (!top) return nullptr;
    TCHAR name[64];
    for (HWND c = GetWindow(top, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetClassName(c, name, 64) && lstrcmpi(name, TEXT("ReBarWindow32")) == 0) return c;
    for (HWND c = GetWindow(top, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (HWND found = findRebar(c)) return found;
    return nullptr;
}

// --- Toolbar -----------------------------------------------------------------

CBandToolBarCtrl::CBandToolBarCtrl() : rebar_(*this) {}

CBandToolBarCtrl::~CBandToolBarCtrl() {
    // The rebar belongs to the browser and may outlive this object. Its hook refers back to this
    // toolbar, so it has to go first.
    rebar_.unsubclass();
    if (hwnd()) destroy();
}

HWND CBandToolBarCtrl::createIn(HWND reflector) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | TBSTYLE_TRANSPARENT |
                  TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_TOP;
    HWND w = CreateWindowEx(0, TOOLBARCLASSNAME, nullptr, style, 0, 0, 100, 100, reflector, nullptr, bandModule(),
                            nullptr);
    if (!w) return nullptr;
    // From here on hwnd() is valid, which loadToolBar depends on. A failure before this point
    // needs DestroyWindow on the raw handle, a later one goes through destroy.
    if (!subclass(w)) {
        DestroyWindow(w);
        return nullptr;
    }
    if (!loadToolBar(IDR_TOOLBAR)) {
        destroy();
        return nullptr;
    }
    // Text to the right of the image: every command button shows its string.
    SendMessage(w, TB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kButtonText));
    SetWindowLongPtr(w, GWL_STYLE, GetWindowLongPtr(w, GWL_STYLE) | TBSTYLE_LIST);
    int count = static_cast<int>(SendMessage(w, TB_BUTTONCOUNT, 0, 0));
    int stringIndex = 0;
    // Each command button is taken out and put back at the same index with its text added, so the
    // count and the positions of the others hold while the loop runs. Separators are passed over
    // and use up no string index: with a separator first, the button at index 1 gets string 0. A
    // further command button would need a further string in kButtonText.
    for (int i = 0; i < count; ++i) {
        TBBUTTON b = {};
        SendMessage(w, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
        if (b.fsStyle & BTNS_SEP) continue;
        b.fsStyle |= BTNS_AUTOSIZE | BTNS_SHOWTEXT;
        b.iString = stringIndex++;
        SendMessage(w, TB_DELETEBUTTON, i, 0);
        SendMessage(w, TB_INSERTBUTTON, i, reinterpret_cast<LPARAM>(&b));
    }
    TBBUTTONINFO info = {};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_STYLE;
    // The style is read first so that the drop-down bit is added to the bits set above instead of
    // replacing them.
    SendMessage(w, TB_GETBUTTONINFO, ID_PRINT_PAGE, reinterpret_cast<LPARAM>(&info));
    info.fsStyle |= BTNS_DROPDOWN;
    SendMessage(w, TB_SETBUTTONINFO, ID_PRINT_PAGE, reinterpret_cast<LPARAM>(&info));
    // The arrow becomes a part of its own beside the button, so a click on the face still prints.
    // With mixed buttons in list style, text shows just on buttons that have BTNS_SHOWTEXT.
    SendMessage(w, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS);
    return w;
}

// The toolbar resource: version, image width, height, count, then the ids.
bool CBandToolBarCtrl::loadToolBar(UINT id) {
    HRSRC found = FindResource(bandModule(), MAKEINTRESOURCE(id), MAKEINTRESOURCE(241));
    if (!found) return false;
    HGLOBAL loaded = LoadResource(bandModule(), found);
    const WORD* data = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    DWORD size = SizeofResource(bandModule(), found);
    // The tests run in this order because data[3] may be read only once 8 bytes are known to be
    // there. The ids take two bytes each: a count of 3 needs 8 + 6 = 14 bytes.
    if (!data || size < 8 || data[0] != 1 || size < 8u + 2u * data[3]) return false;
    int width = data[1], height = data[2], count = data[3];
    const WORD* ids = data + 4;
    resourceId_ = id;
    leadingSeparator_ = count > 0 && ids[0] == 0;
    HWND w = hwnd();
    // The control must know the structure's size before it is given buttons.
    SendMessage(w, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    int images = 0;
    // An id of 0 is a separator and has no image in the bitmap. Ids 0, 7, 0, 9 give two images,
    // and the buttons 7 and 9 use images 0 and 1.
    for (int i = 0; i < count; ++i)
        if (ids[i]) ++images;
    TBADDBITMAP bitmap = {bandModule(), IDB_TOOLBAR};
    if (SendMessage(w, TB_ADDBITMAP, images, reinterpret_cast<LPARAM>(&bitmap)) < 0) return false;
    int image = 0;
    for (int i = 0; i < count; ++i) {
        TBBUTTON b = {};
        if (ids[i]) {
            b.iBitmap = image++;
            b.idCommand = ids[i];
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = BTNS_BUTTON;
        } else {
            b.fsStyle = BTNS_SEP;
        }
        // No string yet; createIn assigns the text once the string list is in the control.
        b.iString = -1;
        if (!SendMessage(w, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b))) return false;
    }
    SendMessage(w, TB_SETBITMAPSIZE, 0, MAKELONG(width, height));
    // Leaves 7 pixels each way around the image for the button's edge: a 16 by 15 image gives a 23
    // by 22 button.
    SendMessage(w, TB_SETBUTTONSIZE, 0, MAKELONG(width + 7, height + 7));
    return true;
}

// Replaces the browser and moves the rebar hook with it. The old hook is dropped first whatever
// follows, so an empty browser simply detaches; the band's destructor uses that.
void CBandToolBarCtrl::setBrowser(const Disp& browser) {
    browser_ = browser;
    rebar_.unsubclass();
    if (!browser_) return;
    HWND top = nullptr;
    try {
        // Window handles have 32 significant bits, so the long is widened with its sign to give
        // the handle back on 64-bit systems.
        top = reinterpret_cast<HWND>(static_cast<LONG_PTR>(browser_.get("HWND").toLong()));
    } catch (const ComError& e) {
        debugOut(("The browser has no top window: " + e.text() + "\n").c_str());
        return;
    }
    // Without a rebar no hook is set, and the buttons depend on the reflector alone.
    if (HWND rebar = findRebar(top)) rebar_.subclass(rebar);
}

int CBandToolBarCtrl::buttonsWidth() const {
    int width = 0;
    int count = static_cast<int>(SendMessage(hwnd(), TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT r = {};
        // The call fails for a hidden button, which then adds nothing to the width. GetBandInfo
        // reports the sum as the band's actual width.
        if (SendMessage(hwnd(), TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r))) width += r.right - r.left;
    }
    return width;
}

void CBandToolBarCtrl::onPrint() {
    // Built anew for each print, so the printer name is read at the click and not kept from an
    // earlier one.
    PrinterOptions options;
    IePrint print(browser_, options.printerName());
    // The second true asks for the page's links to be framed for the print.
    print.printToPdf(true, true, nullptr);
}

void CBandToolBarCtrl::onDropDown() {
    HWND w = hwnd();
    SetFocus(w);
    RECT r = {};
    int index = static_cast<int>(SendMessage(w, TB_COMMANDTOINDEX, ID_PRINT_PAGE, 0));
    SendMessage(w, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    // A RECT is passed as its two corner points, hence the count of 2. The popup needs screen
    // coordinates and opens at the button's lower left corner.
    MapWindowPoints(w, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    HMENU menu = LoadMenu(bandModule(), MAKEINTRESOURCE(IDR_MENU));
    if (!menu) return;
    // The toolbar is the menu's owner, so the chosen command and the WM_MENUSELECT messages come
    // to its processMessage.
    if (HMENU popup = GetSubMenu(menu, 0)) TrackPopupMenu(popup, TPM_RIGHTBUTTON, r.left, r.bottom, 0, w, nullptr);
    // Destroying the loaded menu destroys the popup inside it as well, so the popup needs no call
    // of its own.
    DestroyMenu(menu);
}

namespace {

// The options command: the viewer's options sheet.
void startOptions() {
    TCHAR path[MAX_PATH * 2];
    if (!getProgramFilePath(path, MAX_PATH * 2, TEXT("tvrview.exe"))) return;
    // Quoted: the program directory may hold blanks.
    TString line = TString(TEXT("\"")) + path + TEXT("\" -config");
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcess may write into the command line, so it gets the string's own buffer rather
    // than a constant. The program name is taken from the quoted part.
    if (!CreateProcess(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        TString extra = TString(TEXT("\r\n\r\n")) + line;
        showLastError(extra.c_str(), TEXT("Quiremill"), MB_OK | MB_ICONWARNING);
        return;
    }
    // Nothing waits for the options sheet: the browser carries on while it is open.
    ScopedHandle process(pi.hProcess), thread(pi.hThread);
}

void showHelp() {
    TCHAR path[MAX_PATH * 2];
    if (!getProgramFilePath(path, MAX_PATH * 2, TEXT("tvrhelp.chm"))) return;
    TString target = TString(path) + TEXT("::/QuiremillHelp.htm#") + TEXT("ieHelper");
    // The help viewer's library is loaded when asked for: not every system has it.
    HMODULE viewer = LoadLibrary(TEXT("hhctrl.ocx"));
    // The library is not released after the call, because the help window it opens goes on running
    // its code.
    if (!viewer) return;
    using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCTSTR, UINT, DWORD_PTR);
#ifdef UNICODE
    const char* entry = "HtmlHelpW";
#else
    const char* entry = "HtmlHelpA";
#endif
    // The entry name above and this type must agree on the character width, as the path is passed
    // as TCHAR text.
    auto fn = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(viewer, entry)));
    if (fn) fn(GetDesktopWindow(), target.c_str(), 0 /* HH_DISPLAY_TOPIC */, 0);
}

}  // namespace

// Shows the description of the highlighted menu item in the browser's status bar.
void CBandToolBarCtrl::onMenuSelect(UINT id, UINT flags, LRESULT& result, bool& handled) {
    handled = false;
    // For a submenu the id is a position, not a command, and flags of 0xFFFF tell that the menu
    // has closed. Neither has a string to load.
    if ((flags & MF_POPUP) || id == 0 || flags == 0xFFFF) return;
    TCHAR text[512];
    if (LoadString(bandModule(), id, text, 512) <= 0) return;
    TString s = text;
    std::size_t nl = s.find(TEXT('\n'));
    // Strings in two parts hold the status text before the newline. One without a newline has no
    // status text and is left to the default handling.
    if (nl == TString::npos) return;
    s = s.substr(0, nl + 1);
    if (browser_) {
        try {
#ifdef UNICODE
            browser_.put("StatusText", Variant::fromWide(s.c_str()));
#else
            browser_.put("StatusText", Variant::fromText(s.c_str()));
#endif
        } catch (const ComError& e) {
            // A browser that refuses the text costs the description and nothing else; no exception
            // may leave a window procedure.
            debugOut(("StatusText: " + e.text() + "\n").c_str());
        }
    }
    result = 0;
    handled = true;
}

bool CBandToolBarCtrl::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (message) {
    // Kept from the control, which would answer a size change by sizing itself; here the band's
    // size is the rebar's business.
    case WM_SIZE:
        result = 0;
        return true;
    case WM_NOTIFY: {
        NMHDR* header = reinterpret_cast<NMHDR*>(lp);
        if (header && header->code == TTN_GETDISPINFO) {
            NMTTDISPINFO* info = reinterpret_cast<NMTTDISPINFO*>(lp);
            UINT id = static_cast<UINT>(header->idFrom);
            TCHAR probe[8];
            // The short buffer is enough, as this asks just whether the string exists. The tooltip
            // loads the text itself from the module and id given below.
            if (LoadString(bandModule(), id, probe, 8) <= 0) return false;
            info->hinst = bandModule();
            info->lpszText = MAKEINTRESOURCE(id);
            // Makes the tooltip keep the text, so it does not ask again for this button.
            info->uFlags |= TTF_DI_SETITEM;
            result = 0;
            return true;
        }
        return false;
    }
    case WM_COMMAND + kReflect:
        if (LOWORD(wp) == ID_PRINT_PAGE) {
            onPrint();
            result = 0;
            return true;
        }
        // Passed on under its original number, and to DefWindowProc rather than the toolbar, which
        // did not expect its own notice back.
        result = DefWindowProc(hwnd(), WM_COMMAND, wp, lp);
        return true;
    case WM_NOTIFY + kReflect: {
        NMHDR* header = reinterpret_cast<NMHDR*>(lp);
        // The item is compared too, so a drop-down of another button would not open this menu.
        if (header && header->code == static_cast<UINT>(TBN_DROPDOWN) &&
            reinterpret_cast<NMTOOLBAR*>(lp)->iItem == ID_PRINT_PAGE) {
            onDropDown();
            result = TBDDRET_DEFAULT;
            return true;
        }
        result = DefWindowProc(hwnd(), WM_NOTIFY, wp, lp);
        return true;
    }
    // Without the kReflect offset these are the toolbar's own commands, sent by the popup menu it
    // owns.
    case WM_COMMAND:
        if (LOWORD(wp) == ID_OPTIONS) {
            startOptions();
            result = 0;
            return true;
        }
        if (LOWORD(wp) == ID_HELP_TOPIC) {
            showHelp();
            result = 0;
            return true;
        }
        return false;
    case WM_MENUSELECT: {
        bool handled = false;
        onMenuSelect(LOWORD(wp), HIWORD(wp), result, handled);
        return handled;
    }
    default:
        // Other reflected messages get the default handling under their original number:
        // WM_HSCROLL arrives as 0x2114 and is passed on as 0x114.
        if (message > kReflect && message <= kReflect + WM_PARENTNOTIFY + 0x100 && message != WM_COMMAND + kReflect) {
            result = DefWindowProc(hwnd(), message - kReflect, wp, lp);
            return true;
        }
        return false;
    }
}

// --- The band object ---------------------------------------------------------

CQRMToolBandObj::CQRMToolBandObj() = default;

CQRMToolBandObj::~CQRMToolBandObj() {
    // The rebar hook goes first, then the toolbar, then the reflector. A window takes its children
    // with it, so destroying the reflector first could pull the toolbar away underneath its
    // object.
    toolbar_.setBrowser(Disp());
    if (toolbar_.hwnd()) toolbar_.destroy();
    if (reflector_.hwnd()) reflector_.destroy();
}

// The casts are needed because each base has its own address inside the object, which a bare void
// pointer would lose. IUnknown goes through IDeskBand every time, as COM compares that pointer to
// tell objects apart. No reference is added here.
void* CQRMToolBandObj::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IDockingWindow) ||
        IsEqualIID(iid, IID_IDeskBand))
        return static_cast<IDeskBand*>(this);
    if (IsEqualIID(iid, IID_IObjectWithSite)) return static_cast<IObjectWithSite*>(this);
    if (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistStream))
        return static_cast<IPersistStream*>(this);
    if (IsEqualIID(iid, IID_IInputObject)) return static_cast<IInputObject*>(this);
    if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQRMToolBandObj))
        return static_cast<IQRMToolBandObj*>(this);
    return nullptr;
}

// Hands out the toolbar, not the reflector around it. ShowDW depends on this when it looks for the
// band whose child is the toolbar.
STDMETHODIMP CQRMToolBandObj::GetWindow(HWND* out) {
    if (!out) return E_INVALIDARG;
    *out = toolbar_.hwnd();
    return S_OK;
}

STDMETHODIMP CQRMToolBandObj::ContextSensitiveHelp(BOOL enter) {
    contextHelp_ = enter != FALSE;
    return S_OK;
}

STDMETHODIMP CQRMToolBandObj::ShowDW(BOOL show) {
    if (parent_ && toolbar_.hwnd()) {
        int count = static_cast<int>(SendMessage(parent_, RB_GETBANDCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            REBARBANDINFO info = {};
            info.cbSize = sizeof info;
            info.fMask = RBBIM_STYLE | RBBIM_CHILD;
            if (!SendMessage(parent_, RB_GETBANDINFO, i, reinterpret_cast<LPARAM>(&info))) continue;
            if (info.hwndChild != toolbar_.hwnd()) continue;
            // The mask is narrowed to the style, so that writing back does not set the band's
            // child again.
            info.fMask = RBBIM_STYLE;
            info.fStyle = RBBS_USECHEVRON;
            SendMessage(parent_, RB_SETBANDINFO, i, reinterpret_cast<LPARAM>(&info));
            break;
        }
    }
    visible_ = show != FALSE;
    if (toolbar_.hwnd()) ShowWindow(toolbar_.hwnd(), visible_ ? SW_SHOW : SW_HIDE);
    return S_OK;
}

// The windows stay; the destructor removes them.
STDMETHODIMP CQRMToolBandObj::CloseDW(DWORD) { return S_OK; }

STDMETHODIMP CQRMToolBandObj::ResizeBorderDW(LPCRECT, IUnknown*, BOOL) { return E_NOTIMPL; }

STDMETHODIMP CQRMToolBandObj::GetBandInfo(DWORD bandId, DWORD viewMode, DESKBANDINFO* info) {
    // Both values are kept even when the caller passes no structure to fill.
    bandId_ = bandId;
    viewMode_ = viewMode;
    if (!info) return S_OK;
    if (info->dwMask & DBIM_MINSIZE) {
        info->ptMinSize.x = 20;
        info->ptMinSize.y = 22;
    }
    if (info->dwMask & DBIM_MAXSIZE) {
        info->ptMaxSize.x = 0;
        // A height of -1 means no upper limit.
        info->ptMaxSize.y = -1;
    }
    if (info->dwMask & DBIM_INTEGRAL) {
        info->ptIntegral.x = 1;
        info->ptIntegral.y = 1;
    }
    if (info->dwMask & DBIM_ACTUAL) {
        info->ptActual.x = toolbar_.hwnd() ? toolbar_.buttonsWidth() : 0;
        info->ptActual.y = 22;
    }
    if (info->dwMask & DBIM_TITLE) info->wszTitle[0] = 0;
    if (info->dwMask & DBIM_MODEFLAGS) info->dwModeFlags = DBIMF_VARIABLEHEIGHT | DBIMF_USECHEVRON | DBIMF_BREAK;
    // The default background.
    info->dwMask &= ~static_cast<DWORD>(DBIM_BKCOLOR);
    return S_OK;
}

// Can be called for every new site: windows that already exist are kept. The reflector must come
// first as the toolbar's parent, and the browser last, since it hooks the finished toolbar to the
// rebar.
bool CQRMToolBandObj::createToolBar() {
    // The toolbar classes, also in a host that has not asked for them.
    INITCOMMONCONTROLSEX icc = {};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_BAR_CLASSES;
    InitCommonControlsEx(&icc);
    if (!reflector_.hwnd() && !reflector_.createIn(parent_)) return false;
    if (!toolbar_.hwnd() && !toolbar_.createIn(reflector_.hwnd())) return false;
    if (browser_) toolbar_.setBrowser(browser_);
    return IsWindow(toolbar_.hwnd()) != FALSE;
}

// Takes what the band needs from the site: parent window, browser, then the focus interface. The
// old site is dropped before anything else and the new one stored at the very end, so after a
// failure at any step GetSite reports no site.
STDMETHODIMP CQRMToolBandObj::SetSite(IUnknown* site) {
    site_.reset();
    if (!site) return S_OK;
    {
        ScopedComPtr<IOleWindow> window;
        HWND parent = nullptr;
        if (FAILED(site->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(window.put()))) || !window ||
            FAILED(window->GetWindow(&parent)) || !IsWindow(parent))
            return E_FAIL;
        parent_ = parent;
    }
    {
        ScopedComPtr<IServiceProvider> services;
        if (FAILED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.put()))) ||
            !services)
            return E_FAIL;
        // The browser is reached through its dual interface's dispatch part.
        IDispatch* browser = nullptr;
        if (FAILED(services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) ||
            !browser)
            return E_FAIL;
        browser_ = Disp(browser);
    }
    if (!createToolBar()) return E_FAIL;
    IInputObjectSite* inputSite = nullptr;
    if (FAILED(site->QueryInterface(IID_IInputObjectSite, reinterpret_cast<void**>(&inputSite))) || !inputSite)
        return E_FAIL;
    site_.reset(inputSite);
    return S_OK;
}

STDMETHODIMP CQRMToolBandObj::GetSite(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!site_) return E_FAIL;
    return site_->QueryInterface(iid, out);
}

STDMETHODIMP CQRMToolBandObj::GetClassID(CLSID* out) {
    if (!out) return E_POINTER;
    *out = CLSID_QRMToolBandObj;
    return S_OK;
}

// The band has no state to store: it reports itself unchanged, and loading and saving succeed
// without touching the stream.
STDMETHODIMP CQRMToolBandObj::IsDirty() { return S_FALSE; }
STDMETHODIMP CQRMToolBandObj::Load(IStream*) { return S_OK; }
STDMETHODIMP CQRMToolBandObj::Save(IStream*, BOOL) { return S_OK; }
STDMETHODIMP CQRMToolBandObj::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

STDMETHODIMP CQRMToolBandObj::UIActivateIO(BOOL, MSG*) { return S_OK; }

// Accepts focus on a direct child of the toolbar, or on the first child of such a child, as with
// the edit field inside a combo box.
STDMETHODIMP CQRMToolBandObj::HasFocusIO() {
    HWND focus = GetFocus();
    HWND bar = toolbar_.hwnd();
    if (!focus || !bar) return S_FALSE;
    if (isChildOf(focus, bar)) return S_OK;
    HWND parent = GetParent(focus);
    // The leading colons choose the Windows function; the class's own GetWindow would hide it.
    if (isChildOf(parent, bar) && ::GetWindow(parent, GW_CHILD) == focus) return S_OK;
    return S_FALSE;
}

// S_FALSE tells the host the key was not used here, so it handles the key itself.
STDMETHODIMP CQRMToolBandObj::TranslateAcceleratorIO(MSG*) { return S_FALSE; }

HRESULT CQRMToolBandObj::create(IUnknown* outer, REFIID iid, void** out) {
    return ComObject<CQRMToolBandObj>::create(outer, iid, out);
}
