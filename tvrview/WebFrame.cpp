/*
 * Runs the main window: a frame with a toolbar in a rebar, a document view and a status bar around
 * one working file. runPostPrintWindow creates the WebFrame, shows it and pumps messages until the
 * window is destroyed; processMessage routes window messages, and onCommand routes commands to
 * their handlers. The document's state and the options live in the shared App object. Handlers
 * change them there first and then call placeAndShow, reloadDocument and updateCommandStates to
 * bring the window in line. The printer's registry key keeps the toolbar layout, the exit prompt
 * choice and the last printed file.
 */
#include "WebFrame.h"
#include "output/NextAction.h"

#include "App.h"
#include "AskPass.h"
#include "DebugOutput.h"
#include "DocumentFiles.h"
#include "EmailSend.h"
#include "Handles.h"
#include "HandOffValues.h"
#include "KeySender.h"
#include "OsVersion.h"
#include "PdfBridge.h"
#include "PrinterAccess.h"
#include "Registry.h"
#include "SecurityPages.h"
#include "TreePropertySheet.h"
#include "UrlDialog.h"
#include "editor/ArchiveUpload.h"
#include "editor/EditFrame.h"
#include "editor/PrinterChooser.h"
#include "resource.h"

#include <commctrl.h>
#include <commdlg.h>

namespace {

const TCHAR kFrameClass[] = TEXT("QuiremillWebFrame");
// Serves as both subkey and value name in TBSAVEPARAMS, so the restore in createToolbar and the
// save in onClose must go on using the same text.
const TCHAR kToolbarState[] = TEXT("toolbarState");
const UINT kBandIdBase = 60160;

// The invariant locale makes the result independent of the user's regional settings. A failed
// comparison returns 0, which counts as different.
bool sameNoCase(const TString& a, const TString& b) {
    return CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

bool isGermanLanguage() { return sameNoCase(app().getStringOption(TEXT("LANG"), TEXT("")), TEXT("DE")); }

// The suite's printers: the ones on its driver, a network printer known by
// its port's name when only that is a "\\" name.
class SuitePrinterList : public PrinterIteratorCallback {
public:
    std::vector<TString> names;
    bool callback(const PRINTER_INFO_2* p) override {
        if (!p || !p->pDriverName || !sameNoCase(p->pDriverName, kSuiteDriverName)) return false;
        const TCHAR* name = p->pPrinterName ? p->pPrinterName : TEXT("");
        const TCHAR* port = p->pPortName ? p->pPortName : TEXT("");
        bool uncName = name[0] == '\\' && name[1] == '\\', uncPort = port[0] == '\\' && port[1] == '\\';
        // A network printer called "Office" on port "\\srv\laser" is listed as "\\srv\laser"; one
        // whose name already starts with two backslashes keeps its name, and so does a local
        // printer.
        names.push_back((p->Attributes & PRINTER_ATTRIBUTE_NETWORK) && !uncName && uncPort ? port : name);
        return false;
    }
};

// The order of this list matters: onInitMenuPopup turns positions into command ids, and
// onPrinterOptions calls this again to turn an id back into a name.
std::vector<TString> suitePrinters() {
    SuitePrinterList list;
    iteratePrinters(list);
    return list.names;
}

// The printer's own key, for the values the window keeps there directly.
bool openPrinterKey(RegistryAccesser& key, REGSAM access) {
    // Without options or with an empty key path nothing is opened and the result is false; callers
    // then go on with their defaults or skip the saving.
    PrinterOptions* options = app().options();
    if (!options) return false;
    TString path = options->getKeyPath();
    return !path.empty() && key.openUserKey(access, path.c_str());
}

// Nonzero means ask. A missing key or value counts as 1, so the question is asked until the user
// turns it off.
int promptForSaveOnExit() {
    RegistryAccesser key;
    DWORD value = 1;
    if (openPrinterKey(key, KEY_READ) && key.getDword(TEXT("PromptForSaveOnExit"), &value, 1)) return int(value);
    return 1;
}

// Asks on exit whether to save and ends with IDYES, IDNO or IDCANCEL as the modal result. It saves
// only the check box itself; acting on the answer is left to onClose.
class ExitSaveDialog : public Dialog {
public:
    ExitSaveDialog() : Dialog(IDD_EXIT_SAVE) {}

protected:
    BOOL onInitDialog() override {
        CheckDlgButton(hwnd(), IDC_DONT_SHOW_AGAIN, promptForSaveOnExit() == 0 ? BST_CHECKED : BST_UNCHECKED);
        centerWindow(hwnd());
        return TRUE;
    }
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override {
        if (message == WM_COMMAND && (LOWORD(wp) == IDYES || LOWORD(wp) == IDNO || LOWORD(wp) == IDCANCEL)) {
            RegistryAccesser key;
            // The check box is stored for all three answers, Cancel included. Clearing it removes
            // the value instead of writing 1, because a missing value already means ask.
            if (openPrinterKey(key, KEY_READ | KEY_WRITE)) {
                if (IsDlgButtonChecked(hwnd(), IDC_DONT_SHOW_AGAIN) == BST_CHECKED)
                    key.setDword(TEXT("PromptForSaveOnExit"), 0);
                else
                    key.deleteValue(TEXT("PromptForSaveOnExit"));
            }
            endDialog(LOWORD(wp));
            result = TRUE;
            return true;
        }
        return Dialog::processMessage(message, wp, lp, result);
    }
};

}  // namespace

TString fileNamePart(const TString& path) { return baseFileName(path); }

TString withPdfExtension(const TString& path) {
    size_t dot = path.rfind('.');
    return (dot == TString::npos ? path : path.substr(0, dot)) + TEXT(".pdf");
}

AskForAttachment::AskForAttachment(const TString& initial) : Dialog(IDD_GET_TEXT), text(initial) {}

BOOL AskForAttachment::onInitDialog() {
    if (!setItemText(IDC_GET_TEXT_EDIT, text.c_str())) {
        MessageBeep(MB_OK);
        SetFocus(item(IDC_GET_TEXT_EDIT));
    }
    SetWindowText(hwnd(), loadResourceString(IDS_ATTACHMENT_NAME).c_str());
    centerWindow(hwnd(), GetParent(hwnd()));
    return TRUE;
}

// text carries the initial name in and the result out. The class writes it only here after
// construction, so without OK it still holds the initial name.
void AskForAttachment::onOk() {
    text = itemText(IDC_GET_TEXT_EDIT);
    endDialog(IDOK);
}

int runExitSaveDialog(HWND owner) {
    ExitSaveDialog dialog;
    return static_cast<int>(dialog.doModal(owner));
}

// --- the arrival of a printed document ------------------------------------

TString DocumentArrival::lastPrintedFile() {
    // Read from the registry on each call and not cached, so a document printed since the last
    // call is found.
    RegistryAccesser key;
    if (!openPrinterKey(key, KEY_READ)) return TString();
    return key.getText(handoff::kLastFile, TEXT(""));
}

bool DocumentArrival::appendLastFile() {
    TString file = lastPrintedFile();
    // The working file itself is refused, as it would otherwise be appended to itself.
    if (file.empty() || samePath(file, app().workingFile)) return false;
    // The :: is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    return ::appendLastFile(app(), file);
}

// --- the window -------------------------------------------------------------

WebFrame::WebFrame() = default;

WebFrame::~WebFrame() {
    // onCreate gave the loop this object's address, so it has to be withdrawn before the object
    // goes. WM_DESTROY does the same; the removal here also serves when that message was not
    // handled.
    if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
        loop->removeMessageFilter(this);
        loop->removeIdleHandler(this);
    }
    if (accelerators_) DestroyAcceleratorTable(accelerators_);
    if (hwnd()) DestroyWindow(hwnd());
}

HWND WebFrame::createFrame() {
    HINSTANCE module = GetModuleHandle(nullptr);
    if (!registerWindowClass(kFrameClass, 0, LoadIcon(module, MAKEINTRESOURCE(128)), LoadCursor(nullptr, IDC_ARROW),
                             reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)))
        return nullptr;
    // There is no window yet, so this yields the saved placement or the defaults. It also sets
    // toolbarAreaHeight_, which onGetMinMaxInfo uses and Windows can ask for while the window is
    // being created.
    RECT r = computeWindowRect();
    HMENU menu = LoadMenu(module, MAKEINTRESOURCE(IDR_WEBFRAME));
    TString title = loadResourceString(IDS_PRODUCT_NAME);
    HWND w = create(kFrameClass, nullptr, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, r.left, r.top,
                    r.right - r.left, r.bottom - r.top, menu);
    // A created window owns its menu and destroys it with itself. Only after a failed creation
    // does the menu still belong to this function.
    if (!w && menu) DestroyMenu(menu);
    if (w) app().postPrintWindow = w;
    return w;
}

// An empty workingFile is the one sign for "no document", which is why closing a document must
// clear the path and not just delete the file.
bool WebFrame::hasDocument() const { return !app().workingFile.empty(); }

// The setting lives in the options, not in a member. Handlers write 0 or 1 with setIntOption and
// then call placeAndShow, which reads it back through here.
int WebFrame::showViewer() { return app().getIntOption(TEXT("showViewer"), 1); }

HWND createFrameRebar(HWND frame) {
    // Created without a size; placeFrameBars later gives it the width and lets its bands decide
    // the height.
    HWND rebar = CreateWindowEx(0, REBARCLASSNAME, nullptr,
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_BANDBORDERS |
                                    RBS_VARHEIGHT | CCS_NODIVIDER,
                                0, 0, 0, 0, frame, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_VIEW_TOOLBAR)),
                                GetModuleHandle(nullptr), nullptr);
    REBARINFO info = {sizeof info, 0, nullptr};
    // A bar that refuses its setup is destroyed and reported as null, so callers have one failure
    // case to test for.
    if (rebar && !SendMessage(rebar, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&info))) {
        DestroyWindow(rebar);
        rebar = nullptr;
    }
    return rebar;
}

HWND createFrameStatusBar(HWND frame) {
    return CreateWindowEx(0, STATUSCLASSNAME, loadResourceString(IDS_READY).c_str(),
                          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBARS_SIZEGRIP, 0, 0, 0, 0, frame,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_VIEW_STATUS_BAR)), GetModuleHandle(nullptr),
                          nullptr);
}

RECT placeFrameBars(HWND frame, HWND rebar, HWND status) {
    RECT client = {};
    GetClientRect(frame, &client);
    // Starts as the whole client area and loses the height of each visible bar. With a client of
    // 800 by 600, a 40 pixel rebar and a 22 pixel status bar, the result runs from top 40 to
    // bottom 578.
    RECT area = client;
    // The bars' own visible style: the frame itself may still be hidden.
    if (rebar && (GetWindowLong(rebar, GWL_STYLE) & WS_VISIBLE)) {
        // The bar takes the width it is given and the height its bands need.
        MoveWindow(rebar, 0, 0, client.right, 0, FALSE);
        SendMessage(rebar, WM_SIZE, 0, 0);
        RECT r = {};
        // The rectangle is in screen coordinates, so only its height may be used against the
        // client area.
        GetWindowRect(rebar, &r);
        area.top = r.bottom - r.top;
    }
    if (status && (GetWindowLong(status, GWL_STYLE) & WS_VISIBLE)) {
        // A status bar moves itself to the bottom of its parent on WM_SIZE and ignores the size
        // passed in, hence the zeros.
        SendMessage(status, WM_SIZE, 0, 0);
        RECT r = {};
        GetWindowRect(status, &r);
        area.bottom -= r.bottom - r.top;
    }
    // In a very low window the bars can overlap: with a client height of 50 and the bars at 40 and
    // 22, bottom would be 28 above a top of 40. It is raised to 40, so the view gets height 0 and
    // not a negative one.
    if (area.bottom < area.top) area.bottom = area.top;
    return area;
}

LRESULT WebFrame::onCreate() {
    // The toolbar has to exist before the rebar gets its band, and addBand measures its buttons,
    // so they must be complete by then. If either window is missing, the band is left out and the
    // frame still opens.
    createToolbar();
    rebar_ = createFrameRebar(hwnd());
    // The menu stays the window's own: the toolbar is the bar's only band.
    if (rebar_ && toolbar_.window) addBand(toolbar_.window, false);
    status_ = createFrameStatusBar(hwnd());
    RECT client = {};
    GetClientRect(hwnd(), &client);
    view_.createView(hwnd(), client);
    // Set before the first browseTo below, so that the view knows its frame when loading starts.
    view_.owner = this;
    layout();
    app().setWindowTitle(hwnd());
    view_.browseTo(app().workingFile);
    setChecked(ID_VIEW_TOOLBAR, true);
    setChecked(ID_VIEW_STATUS_BAR, true);
    setChecked(ID_TOGGLE_VIEWER, showViewer() != 0);
    accelerators_ = LoadAccelerators(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDR_WEBFRAME));
    // Needs a loop already registered for this thread; runPostPrintWindow sees to that before it
    // creates the frame. Without one, accelerators and idle updates are simply absent.
    if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
        loop->addMessageFilter(this);
        loop->addIdleHandler(this);
    }
    updateCommandStates();
    // The banner is built once the toolbar has its final size.
    PostMessage(hwnd(), WM_APP, 0, 0);
    return 0;
}

void WebFrame::addBand(HWND child, bool lineBreak) {
    int count = static_cast<int>(SendMessage(rebar_, RB_GETBANDCOUNT, 0, 0));
    RECT last = {};
    // A toolbar answers with its number of buttons. A child that answers 0 is measured by its
    // window rectangle instead.
    int buttons = static_cast<int>(SendMessage(child, TB_BUTTONCOUNT, 0, 0));
    if (buttons > 0)
        SendMessage(child, TB_GETITEMRECT, buttons - 1, reinterpret_cast<LPARAM>(&last));
    else
        GetWindowRect(child, &last);
    REBARBANDINFO band = {};
    band.cbSize = sizeof band;
    band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_ID | RBBIM_SIZE;
    band.fStyle = RBBS_CHILDEDGE | (lineBreak ? RBBS_BREAK : 0);
    band.hwndChild = child;
    // Ids follow the number of bands already present: the first band gets 60160, a second one
    // would get 60161.
    band.wID = kBandIdBase + static_cast<UINT>(count);
    // The last button's rectangle is relative to the toolbar, so its right and bottom edges are
    // the size needed: a button from 400 to 450 gives a minimum width of 450. A window rectangle
    // is in screen coordinates, so there the differences count.
    band.cxMinChild = buttons > 0 ? last.right : last.right - last.left;
    band.cyMinChild = buttons > 0 ? last.bottom : last.bottom - last.top;
    band.cx = band.cxMinChild;
    SendMessage(rebar_, RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

void WebFrame::createToolbar() {
    App& a = app();
    // Loaded before the toolbar is built, since addToToolbar below adds these buttons after the
    // built-in ones.
    custom_.load();
    if (!toolbar_.create(hwnd())) return;
    toolbar_.addResourceButton(IDB_OPEN, IDB_OPEN_HOT, 0, ID_FILE_OPEN, IDS_LABEL_OPEN);
    toolbar_.addResourceButton(IDB_SAVE_AS, IDB_SAVE_AS_HOT, IDB_SAVE_AS_OFF, ID_FILE_SAVE_AS, IDS_LABEL_SAVE_AS);
    toolbar_.addResourceButton(IDB_SEND, IDB_SEND_HOT, IDB_SEND_OFF, ID_FILE_EMAIL, IDS_LABEL_SEND);
    if (a.archiveButton) toolbar_.addResourceButton(IDB_ARCHIVE, IDB_ARCHIVE, 0, ID_ARCHIVE, IDS_LABEL_ARCHIVE);
    if (a.vaultryButton) toolbar_.addResourceButton(IDB_VAULTRY, IDB_VAULTRY, IDB_VAULTRY_OFF, ID_VAULTRY, IDS_VAULTRY);
    toolbar_.addResourceButton(IDB_EDIT, IDB_EDIT_HOT, IDB_EDIT_OFF, ID_EDIT_EDIT, IDS_LABEL_EDIT);
    toolbar_.addResourceButton(IDB_OPTIONS, IDB_OPTIONS_HOT, 0, ID_OPTIONS, IDS_LABEL_OPTIONS);
    toolbar_.addCheckButton(IDB_TOGGLE, IDB_TOGGLE_HOT, IDB_TOGGLE_OFF, ID_TOGGLE_VIEWER, IDS_LABEL_TOGGLE_VIEWER,
                            showViewer() == 1);
    toolbar_.addResourceButton(IDB_HELP, IDB_HELP_HOT, 0, ID_HELP_HELP, IDS_LABEL_HELP);
    custom_.addToToolbar(toolbar_);
    // Comes after the last button, custom ones included, and before the saved layout is restored.
    toolbar_.setImageLists();
    SendMessage(toolbar_.window, TB_AUTOSIZE, 0, 0);
    RegistryAccesser key;
    if (openPrinterKey(key, KEY_READ)) {
        // FALSE restores the layout and TRUE, in onClose, saves it. While restoring, the toolbar
        // asks its parent about buttons by notification, and onNotify answers only because
        // toolbar_.window is already set.
        TBSAVEPARAMS params = {key.key(), kToolbarState, kToolbarState};
        SendMessage(toolbar_.window, TB_SAVERESTORE, FALSE, reinterpret_cast<LPARAM>(&params));
    }
}

void WebFrame::createAdvertBanner() {
    // Set before anything can return, so a later WM_APP does not try again, even when there is no
    // toolbar or the option turns the banner off.
    bannerCreated_ = true;
    if (!toolbar_.window) return;
    int right = 0;
    SIZE size = {};
    // The banner starts to the right of the buttons' total width; if the toolbar cannot tell it,
    // right stays 0.
    if (SendMessage(toolbar_.window, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size))) right = size.cx;
    if (app().getIntOption(TEXT("ToolbarAdd"), 1) == 1) banner_.createBanner(toolbar_.window, right);
}

void WebFrame::layout() {
    RECT area = placeFrameBars(hwnd(), rebar_, status_);
    if (view_.hwnd()) MoveWindow(view_.hwnd(), 0, area.top, area.right, area.bottom - area.top, TRUE);
}

void WebFrame::onSize() {
    RedrawWindow(hwnd(), nullptr, nullptr, RDW_ERASENOW | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INTERNALPAINT);
    // This WM_APP goes to the banner's own window, not to the frame. Being posted, it is handled
    // after the layout below has been done.
    if (bannerCreated_ && banner_.hwnd()) PostMessage(banner_.hwnd(), WM_APP, 0, 0);
    layout();
}

RECT WebFrame::computeWindowRect() {
    App& a = app();
    int screenW = GetSystemMetrics(SM_CXVIRTUALSCREEN), screenH = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // GetSystemMetrics returns 0 for a metric the system does not know, so the primary screen's
    // size stands in.
    if (screenW == 0 || screenH == 0) {
        screenW = GetSystemMetrics(SM_CXSCREEN);
        screenH = GetSystemMetrics(SM_CYSCREEN);
    }
    // An xpos of -1 means nothing was saved. A position past the screen's extent is also dropped:
    // xpos 2500 on a width of 1920, as after a second monitor was removed, leads to the defaults.
    bool saved = a.xpos != -1 && a.xpos < screenW && a.ypos < screenH;
    int left, top, width, height;
    if (!hwnd()) {
        left = saved ? a.xpos : 50;
        top = saved ? a.ypos : 50;
        width = saved ? a.cx : 550;
        height = saved ? a.cy : 350;
        // A provisional height for the frame without its view, used until the view exists and can
        // be measured.
        toolbarAreaHeight_ = 123;
    } else {
        RECT w = {}, v = {};
        GetWindowRect(hwnd(), &w);
        left = w.left;
        top = w.top;
        if (view_.hwnd()) {
            GetWindowRect(view_.hwnd(), &v);
            // Caption, menu and bars together: with the window's top at 100 and the view's at 210,
            // the height is 110.
            toolbarAreaHeight_ = v.top - w.top;
        }
        // The size remembered when the viewer was hidden comes before the saved one, so showing it
        // again brings back the height the window had.
        if (!IsRectEmpty(&fullHeightRect_)) {
            width = fullHeightRect_.right - fullHeightRect_.left;
            height = fullHeightRect_.bottom - fullHeightRect_.top;
        } else if (saved) {
            width = a.cx;
            height = a.cy;
        } else {
            width = 550;
            height = 350;
        }
    }
    // With the viewer hidden the window shrinks to its caption, menu and bars, whichever size was
    // chosen above.
    if (showViewer() == 0) height = toolbarAreaHeight_;
    return RECT{left, top, left + width, top + height};
}

void WebFrame::placeAndShow() {
    App& a = app();
    if (a.automationMode || !hwnd()) return;
    // Callers must set the showViewer option before this: the rectangle depends on it, and so does
    // the height limit that Windows asks for through onGetMinMaxInfo during SetWindowPos.
    RECT r = computeWindowRect();
    SetWindowPos(hwnd(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW | SWP_NOZORDER);
    setChecked(ID_TOGGLE_VIEWER, showViewer() != 0);
    if (showViewer() == 1 && !a.viewerShown) reloadDocument();
}

void WebFrame::onGetMinMaxInfo(MINMAXINFO* info) {
    // Remembers the last limit that leaves room for the view. With toolbarAreaHeight_ at 123 and
    // an offer of 1100, a hidden viewer limits the window to 123; once the viewer is back, an
    // offer of 123 or less is replaced by the 1100.
    if (info->ptMaxTrackSize.y > toolbarAreaHeight_) tallTrackHeight_ = info->ptMaxTrackSize.y;
    if (showViewer() == 0)
        info->ptMaxTrackSize.y = toolbarAreaHeight_;
    else if (info->ptMaxTrackSize.y <= toolbarAreaHeight_ && tallTrackHeight_ > 0)
        info->ptMaxTrackSize.y = tallTrackHeight_;
}

void WebFrame::saveWindowPlacement() {
    App& a = app();
    if (configMode || !hwnd()) return;
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(hwnd(), &placement) || !IsWindowVisible(hwnd())) return;
    UINT s = placement.showCmd;
    // A minimized window reports a position far off the screen, which must not be stored as the
    // place to open next time.
    if (s == SW_HIDE || s == SW_SHOWMINIMIZED || s == SW_SHOWMINNOACTIVE || s == SW_MINIMIZE) return;
    RECT r = {};
    GetWindowRect(hwnd(), &r);
    a.xpos = r.left;
    a.ypos = r.top;
    a.setIntOption(TEXT("xpos"), r.left);
    a.setIntOption(TEXT("ypos"), r.top);
    // With the viewer hidden the window is only as high as its bars, so the size comes from the
    // rectangle kept by onToggleViewer. If that is empty, only the position is stored and the
    // earlier size stays.
    RECT size = showViewer() == 1 ? r : fullHeightRect_;
    if (IsRectEmpty(&size)) return;
    a.cx = size.right - size.left;
    a.cy = size.bottom - size.top;
    a.setIntOption(TEXT("cx"), a.cx);
    a.setIntOption(TEXT("cy"), a.cy);
}

bool WebFrame::isPdfHandlerRegistered() {
    HKEY key = nullptr;
    // Only the presence of the key counts; which program it leads to is not looked at.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, TEXT("MIME\\Database\\Content Type\\application/pdf"), 0, KEY_QUERY_VALUE,
                     &key) != ERROR_SUCCESS)
        return false;
    ScopedRegKey held(key);
    return true;
}

void WebFrame::reportNoPdfViewer() {
    TString text = loadResourceString(IDS_NO_PDF_VIEWER), caption = loadResourceString(IDS_ERROR);
    if (!app().automationMode) MessageBox(hwnd(), text.c_str(), caption.c_str(), MB_ICONSTOP);
    // Turning the option off first makes placeAndShow collapse the window to its bars. In
    // automation mode there is no message and no placing, but the option still changes.
    app().setIntOption(TEXT("showViewer"), 0);
    placeAndShow();
}

void WebFrame::reloadDocument() {
    app().setWindowTitle(hwnd());
    view_.browseTo(app().workingFile);
}

void WebFrame::markModifiedAndReload() {
    app().modified = true;
    // The view is given the working file's path, so the change has to be written before the
    // reload.
    app().saveTemp();
    reloadDocument();
}

void WebFrame::setEnabled(UINT id, bool on) { enabled_[id] = on; }
void WebFrame::setChecked(UINT id, bool on) {
    // Recorded even without a toolbar, because the menus take their check marks from this map.
    checked_[id] = on;
    if (toolbar_.window) SendMessage(toolbar_.window, TB_CHECKBUTTON, id, MAKELONG(on ? TRUE : FALSE, 0));
}
// An id without an entry counts as enabled, so only commands that can be unavailable need one. For
// check marks the default is the other way round: no entry means unchecked.
bool WebFrame::commandEnabled(UINT id) const {
    auto it = enabled_.find(id);
    return it == enabled_.end() || it->second;
}
bool WebFrame::commandChecked(UINT id) const {
    auto it = checked_.find(id);
    return it != checked_.end() && it->second;
}

void WebFrame::updateCommandStates() {
    bool doc = hasDocument();
    const UINT documentCommands[] = {ID_FILE_CLOSE,       ID_FILE_SAVE, ID_FILE_SAVE_AS,    ID_FILE_EMAIL,
                                     ID_FILE_SECURITY,    ID_FILE_DOCINFO, ID_EDIT_EDIT,    ID_TOOLS_STATIONERY,
                                     ID_TOOLS_NUP,        ID_TOOLS_SIGNATURE, ID_TOGGLE_VIEWER, ID_TOOLS_ATTACH};
    for (UINT id : documentCommands) setEnabled(id, doc);
    // These buttons are set at once, without waiting for onIdle. ID_VAULTRY gets no entry in
    // enabled_ here, so its button follows the document through this list.
    const UINT buttons[] = {ID_FILE_SAVE_AS, ID_FILE_EMAIL, ID_EDIT_EDIT, ID_TOGGLE_VIEWER, ID_VAULTRY};
    if (toolbar_.window)
        for (UINT id : buttons) SendMessage(toolbar_.window, TB_ENABLEBUTTON, id, MAKELONG(doc ? TRUE : FALSE, 0));
    static const bool win9x = isWindows9x();
    setEnabled(ID_PRINTERS_LIST, !win9x);
}

bool WebFrame::onIdle() {
    if (!toolbar_.window) return false;
    // The user can take buttons off the toolbar; their index is -1 and they are skipped. A button
    // put back gets its proper state at the next idle time.
    for (const auto& e : enabled_)
        if (SendMessage(toolbar_.window, TB_COMMANDTOINDEX, e.first, 0) >= 0)
            SendMessage(toolbar_.window, TB_ENABLEBUTTON, e.first, MAKELONG(e.second ? TRUE : FALSE, 0));
    for (const auto& c : checked_)
        if (SendMessage(toolbar_.window, TB_COMMANDTOINDEX, c.first, 0) >= 0)
            SendMessage(toolbar_.window, TB_CHECKBUTTON, c.first, MAKELONG(c.second ? TRUE : FALSE, 0));
    return false;
}

bool WebFrame::preTranslateMessage(MSG* msg) {
    if (!hwnd() || !msg) return false;
    // Accelerators come before the view's keys, so a shortcut of the frame wins over the same key
    // in the view. Messages for other windows, such as dialogs, are left alone.
    if (accelerators_ && (msg->hwnd == hwnd() || IsChild(hwnd(), msg->hwnd)) &&
        TranslateAccelerator(hwnd(), accelerators_, msg))
        return true;
    // The ranges take in presses, releases and characters as well as moves, clicks and the wheel.
    // A nonzero answer from the view means it used the message, which is then not dispatched
    // again.
    bool keyboard = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
    bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
    // The view's own keys (paging, zoom) work wherever the focus is in this window.
    if ((keyboard || mouse) && view_.hwnd() && (msg->hwnd == hwnd() || IsChild(hwnd(), msg->hwnd)))
        return SendMessage(view_.hwnd(), WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(msg)) != 0;
    return false;
}

void WebFrame::documentComplete(const TString& address) {
    PageBrowserInfo* info = view_.browserInfo();
    if (status_ && info && info->pageCount() > 0) {
        TString format = loadResourceString(IDS_VIEW_PAGE_OF);
        TCHAR text[200];
        // Pages are counted from 0 inside and from 1 on screen: currentPage 0 of 5 pages is shown
        // as page 1 of 5.
        wsprintf(text, format.c_str(), info->currentPage() + 1, info->pageCount());
        SendMessage(status_, SB_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    } else if (status_) {
        SendMessage(status_, SB_SETTEXT, 0, reinterpret_cast<LPARAM>(loadResourceString(IDS_READY).c_str()));
    }
    // Told last, when the status bar already shows the new page; loaded may be null.
    if (loaded) loaded->documentComplete(address);
}

bool WebFrame::askToSaveChanges() {
    // True means the caller may drop the document: it was unchanged, it was saved, or the user
    // chose No. False means it must stay as it is.
    if (!app().modified) return true;
    int answer = app().showMessage(hwnd(), IDS_PDF_CHANGED, IDR_WEBFRAME, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) return false;
    // A document whose only copy is the working file is not dropped when it
    // could not be saved.
    if (answer == IDYES && !app().saveAs(hwnd())) return false;
    return true;
}

void WebFrame::onOpen() {
    App& a = app();
    saveWindowPlacement();
    if (hasDocument() && !askToSaveChanges()) return;
    // Cuts off the leading dot: ".pdf" becomes "pdf" and then "PDF". An empty extension or a lone
    // dot gives "PDF", so the string is never empty when its first character is addressed below.
    TString extension = a.defaultExtension.size() > 1 ? a.defaultExtension.substr(1) : TString(TEXT("PDF"));
    CharUpperBuff(&extension[0], static_cast<DWORD>(extension.size()));
    TString filter = extension + TEXT(" Files");
    // The dialog wants pairs of null-terminated strings with one more null at the end, here "PDF
    // Files", "*.PDF" and the closing null. The nulls are pushed singly because appending a
    // literal would stop at its first one.
    filter.push_back(0);
    filter += TEXT("*.") + extension;
    filter.push_back(0);
    filter.push_back(0);
    TCHAR file[260] = {};
    TCHAR folder[260] = {};
    a.getLastDir(folder, 260);
    OPENFILENAME ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd();
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.lpstrInitialDir = folder;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
                OFN_SHAREAWARE | OFN_EXPLORER | OFN_ENABLESIZING;
    if (!GetOpenFileName(&ofn)) return;
    openChosenFile(file);
}

bool WebFrame::openChosenFile(const TString& path) {
    App& a = app();
    a.setLastDir(path);
    if (a.passwordPrompt) a.passwordPrompt->reset();
    a.commandLine.registryParams = false;
    // The new document gets a working file of its own: the one shown before
    // (a printed document's only copy) is not overwritten, and goes, as
    // Close would remove it, only once the new one is open.
    TString previous = a.workingFile;
    a.workingFile.clear();
    if (!a.openDocument(path)) {
        // After a failed open the window goes on with the earlier document, whose file has not
        // been touched.
        a.workingFile = previous;
        return false;
    }
    // If the new document ended up under the same path, deleting the previous file would delete
    // the new one.
    if (!previous.empty() && !samePath(previous, a.workingFile)) DeleteFile(previous.c_str());
    if (isPdfHandlerRegistered()) {
        a.setIntOption(TEXT("showViewer"), 1);
        placeAndShow();
        reloadDocument();
    } else {
        reportNoPdfViewer();
    }
    updateCommandStates();
    return true;
}

void WebFrame::onCloseDocument() {
    App& a = app();
    if (!hasDocument()) return;
    if (!askToSaveChanges()) return;
    // The file has to be deleted while workingFile still holds its path; clearing it is what makes
    // hasDocument false.
    a.deleteWorkingFile();
    a.workingFile.clear();
    a.openedFromPath.clear();
    a.documentName.clear();
    a.setWindowTitle(hwnd());
    view_.browseTo(TString());
    a.setIntOption(TEXT("showViewer"), 0);
    a.modified = false;
    placeAndShow();
    // Comes last, as it reads hasDocument and now greys the document commands.
    updateCommandStates();
}

void WebFrame::onToggleViewer() {
    App& a = app();
    if (!isPdfHandlerRegistered()) {
        reportNoPdfViewer();
        return;
    }
    int show = showViewer();
    // Taken while the window still has its full height, before placeAndShow shrinks it.
    // computeWindowRect uses it to restore the window and saveWindowPlacement to store the size.
    if (show == 1) GetWindowRect(hwnd(), &fullHeightRect_);
    a.setIntOption(TEXT("showViewer"), show == 1 ? 0 : 1);
    placeAndShow();
    if (show == 0) reloadDocument();
}

void WebFrame::onAppendDocument() {
    App& a = app();
    if (hasDocument()) {
        // With a document open, the last printed file is added to it; without one, the code
        // further down opens that file as the document. If nothing could be appended, the window
        // is still reloaded and brought to the front.
        if (arrival->appendLastFile()) {
            a.modified = true;
            a.saveTemp();
            // Set again after saveTemp, so the document counts as changed whatever that call did
            // to the flag.
            a.modified = true;
        }
        reloadDocument();
        // Windows can refuse the foreground to a process that did not get the last input. A key
        // press is then sent and the request made once more; its second result is not checked.
        if (!SetForegroundWindow(hwnd())) {
            KeySender keys;
            keys.pressKey(42, nullptr);
            SetForegroundWindow(hwnd());
        }
        return;
    }
    TString file = arrival->lastPrintedFile();
    if (file.empty() || !a.openDocument(file)) return;
    a.setIntOption(TEXT("showViewer"), 1);
    placeAndShow();
    reloadDocument();
    updateCommandStates();
}

void WebFrame::onArchiveProduct() { handToVaultry(); }

void WebFrame::onAbout() {
    showHtmlResourceDialog(isGermanLanguage() ? IDR_ABOUT_DE : IDR_ABOUT, app().driverVersion, 550, 610);
}

void WebFrame::onInitMenuPopup(HMENU menu) {
    // The menu with the printer lists is recognized by holding ID_EDIT_EDIT, not by its position;
    // GetMenuState returns -1 for an id it cannot find.
    if (!menu || GetMenuState(menu, ID_EDIT_EDIT, MF_BYCOMMAND) == static_cast<UINT>(-1)) {
        // Another popup: only its items' states.
    } else {
        // Listed each time the menu opens, so printers added or removed meanwhile are taken into
        // account.
        std::vector<TString> printers = suitePrinters();
        int n = GetMenuItemCount(menu);
        for (int i = 0; i < n; ++i) {
            HMENU sub = GetSubMenu(menu, i);
            if (!sub) continue;
            while (GetMenuItemCount(sub) > 0) DeleteMenu(sub, 0, MF_BYPOSITION);
            // Item k gets the id ID_PRINTER_FIRST + k. Printers past ID_PRINTER_LAST are left out,
            // as their ids would fall into another command's range.
            for (size_t k = 0; k < printers.size() && ID_PRINTER_FIRST + k <= ID_PRINTER_LAST; ++k)
                AppendMenu(sub, MF_STRING, ID_PRINTER_FIRST + k, printers[k].c_str());
        }
    }
    int n = menu ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < n; ++i) {
        UINT id = GetMenuItemID(menu, i);
        // GetMenuItemID gives -1 for an item that opens a submenu; such items have no command
        // state.
        if (id == static_cast<UINT>(-1)) continue;
        EnableMenuItem(menu, id, MF_BYCOMMAND | (commandEnabled(id) ? MF_ENABLED : MF_GRAYED));
        // Only commands with an entry are touched, so the others keep the mark the menu gave them.
        auto c = checked_.find(id);
        if (c != checked_.end()) CheckMenuItem(menu, id, MF_BYCOMMAND | (c->second ? MF_CHECKED : MF_UNCHECKED));
    }
}

void WebFrame::onPrinterOptions(UINT id) {
    App& a = app();
    std::vector<TString> printers = suitePrinters();
    size_t index = id - ID_PRINTER_FIRST;
    // The list is read afresh, and a printer may have gone since the menu was filled: with two
    // printers left, an index of 2 is ignored.
    if (index >= printers.size()) return;
    if (sameNoCase(printers[index], a.printerName)) {
        runOptionsSheet();
        return;
    }
    // The sheet works on the selected printer, so the chosen one is selected for its duration and
    // the previous one put back afterwards. Leaving it selected would send the window's own
    // settings to the other printer's key.
    TString previous = a.printerName;
    a.printerName = printers[index];
    a.selectPrinter(a.printerName.c_str());
    runOptionsSheet();
    a.printerName = previous;
    a.selectPrinter(previous.c_str());
}

void WebFrame::runOptionsSheet() {
    TreePropertySheet sheet;
    sheet.caption = app().getOptionsCaption();
    sheet.run(hwnd());
}

bool WebFrame::onCommand(UINT id, HWND from) {
    App& a = app();
    switch (id) {
    case ID_FILE_OPEN: onOpen(); return true;
    case ID_FILE_CLOSE: onCloseDocument(); return true;
    case ID_FILE_SAVE:
        if (!hasDocument()) return true;
        // A document opened from a file goes back to that file; one without a path, such as a
        // printed document, is saved under a name the user picks.
        if (!a.openedFromPath.empty())
            a.saveToOpenedPath();
        else
            a.saveAs(hwnd());
        return true;
    case ID_FILE_SAVE_AS:
        if (hasDocument()) a.saveAs(hwnd());
        return true;
    case ID_FILE_EMAIL:
        if (hasDocument()) {
            emailDocument(true);
            SetFocus(hwnd());
        }
        return true;
    // Goes through WM_CLOSE so that leaving by the menu asks the same questions and saves the same
    // settings as the close button.
    case ID_APP_EXIT: PostMessage(hwnd(), WM_CLOSE, 0, 0); return true;
    case ID_CUSTOMIZE_TOOLBAR:
        if (toolbar_.window) SendMessage(toolbar_.window, TB_CUSTOMIZE, 0, 0);
        return true;
    case ID_TOGGLE_VIEWER:
        if (hasDocument()) onToggleViewer();
        return true;
    case ID_APPEND_DOCUMENT: onAppendDocument(); return true;
    case ID_APP_ABOUT: onAbout(); return true;
    case ID_OPTIONS: runOptionsSheet(); return true;
    case ID_VIEW_TOOLBAR: {
        // The recorded check mark is the state being toggled, so it must be updated together with
        // the band. Band 0 is the toolbar, and layout then hands the changed space to the view.
        bool show = !commandChecked(ID_VIEW_TOOLBAR);
        if (rebar_) SendMessage(rebar_, RB_SHOWBAND, 0, show ? TRUE : FALSE);
        setChecked(ID_VIEW_TOOLBAR, show);
        layout();
        return true;
    }
    case ID_VIEW_STATUS_BAR: {
        // The bar must be shown or hidden before layout, because placeFrameBars decides by its
        // visible style whether to reserve room for it.
        bool show = !commandChecked(ID_VIEW_STATUS_BAR);
        if (status_) ShowWindow(status_, show ? SW_SHOW : SW_HIDE);
        setChecked(ID_VIEW_STATUS_BAR, show);
        layout();
        return true;
    }
    }
    if (id >= ID_PRINTER_FIRST && id <= ID_PRINTER_LAST) {
        onPrinterOptions(id);
        return true;
    }
    if (id >= ID_CUSTOM_FIRST && id <= ID_CUSTOM_LAST) {
        // from is null for a menu or accelerator command; the toolbar then stands in as the
        // source.
        clickCustomButton(from && from == toolbar_.window ? from : toolbar_.window, static_cast<int>(id));
        return true;
    }
    switch (id) {
    case ID_FILE_SECURITY:
        if (hasDocument() && runDocumentSecurity(hwnd()) == 1) markModifiedAndReload();
        return true;
    case ID_EDIT_EDIT:
        // A non-null editorWindow means an editor is already open, so no second one is started on
        // the same document.
        if (hasDocument() && !a.editorWindow) startEditFrameThread();
        return true;
    case ID_PRINTERS_LIST: {
        PrintersListDlg printers;
        printers.doModal(hwnd());
        return true;
    }
    case ID_ARCHIVE:
        if (hasDocument()) archiveDocument(hwnd());
        return true;
    case ID_FILE_DOCINFO:
    case ID_SCANNER: case ID_TOOLS_STATIONERY: case ID_TOOLS_NUP: case ID_TOOLS_SIGNATURE: case ID_TOOLS_ATTACH:
        debugOut("tvrview: this command is not part of this build\n");
        return true;
    case ID_HELP_HELP: showHelp(hwnd(), 0); return true;
    case ID_VAULTRY: onArchiveProduct(); return true;
    }
    return false;
}

bool WebFrame::onClose() {
    App& a = app();
    if (hasDocument()) {
        // A document opened from a file and left unchanged closes without a question. One with no
        // path of its own is asked about even when unmodified, and a stored 0 turns the question
        // off.
        if (promptForSaveOnExit() != 0 && (a.openedFromPath.empty() || a.modified)) {
            int answer = runExitSaveDialog(GetActiveWindow() ? GetActiveWindow() : hwnd());
            if (answer == IDCANCEL) return false;
            // The only copy of the document stays when it was not saved.
            if (answer == IDYES && !a.saveAs(hwnd())) return false;
        }
        a.deleteWorkingFile();
        a.workingFile.clear();
    }
    if (toolbar_.window) {
        RegistryAccesser key;
        if (openPrinterKey(key, KEY_READ | KEY_WRITE)) {
            // Done while the toolbar still exists: the default handling of WM_CLOSE, which follows
            // a true result, destroys it with the frame.
            TBSAVEPARAMS params = {key.key(), kToolbarState, kToolbarState};
            SendMessage(toolbar_.window, TB_SAVERESTORE, TRUE, reinterpret_cast<LPARAM>(&params));
        }
    }
    saveWindowPlacement();
    return true;
}

LRESULT WebFrame::onNotify(NMHDR* nm, bool& handled) {
    handled = false;
    // Notifications from other controls stay unhandled and go on to the default processing.
    if (!nm || nm->hwndFrom != toolbar_.window) return 0;
    switch (nm->code) {
    case TBN_QUERYINSERT:
    // TRUE permits inserting and deleting buttons; the default answer of 0 would block
    // customizing.
    case TBN_QUERYDELETE: handled = true; return TRUE;
    // Which form arrives depends on whether the toolbar notifies in Unicode or ANSI, so both are
    // accepted.
    case TBN_GETBUTTONINFOW:
    case TBN_GETBUTTONINFOA: handled = true; return toolbar_.getButtonInfo(nm);
    }
    return 0;
}

bool WebFrame::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (message) {
    case WM_CREATE: result = onCreate(); return true;
    case WM_SIZE: onSize(); result = 0; return true;
    case WM_CLOSE:
        if (!onClose()) {
            result = 0;
            return true;
        }
        return false;  // on to the default processing, which destroys the window
    case WM_GETMINMAXINFO: onGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lp)); result = 0; return true;
    case WM_NOTIFY: {
        bool handled = false;
        result = onNotify(reinterpret_cast<NMHDR*>(lp), handled);
        return handled;
    }
    case WM_INITMENUPOPUP: onInitMenuPopup(reinterpret_cast<HMENU>(wp)); result = 0; return true;
    case WM_APP:
        // onCreate posts this message once; the flag keeps a repeated one from building a second
        // banner.
        if (!bannerCreated_) createAdvertBanner();
        result = 0;
        return true;
    case WM_EDITOR_SAVED:
        // The editor saved the document: it is shown as it is now.
        reloadDocument();
        updateCommandStates();
        result = 0;
        return true;
    case WM_COMMAND:
        if (onCommand(LOWORD(wp), reinterpret_cast<HWND>(lp))) {
            result = 0;
            return true;
        }
        return false;
    case WM_DESTROY:
        // The loop must stop calling into this object once its window is gone, even though the
        // object itself lives on until the loop ends.
        if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
            loop->removeMessageFilter(this);
            loop->removeIdleHandler(this);
        }
        // Cleared only if it still names this window, so that another window registered there is
        // not lost.
        if (app().postPrintWindow == hwnd()) app().postPrintWindow = nullptr;
        // Ends loop.run in runPostPrintWindow, which sets the flag. A frame without it closes and
        // leaves its thread's loop running.
        if (quitOnDestroy) PostQuitMessage(0);
        return false;
    }
    return false;
}

// Nothing may be freed here: runPostPrintWindow holds the frame as a local object, which outlives
// its window.
void WebFrame::onFinalMessage() {}

int runPostPrintWindow(int showCode) {
    MessageLoop loop;
    // Registered before the frame is created, because onCreate finds the loop through
    // forCurrentThread. The result tells whether this call did it, and only then is it undone at
    // the end.
    bool own = loop.registerForCurrentThread();
    int code = 0;
    {
        // The inner block destroys the frame while the loop is still registered, so its destructor
        // can still reach the loop.
        WebFrame frame;
        frame.quitOnDestroy = true;
        frame.configMode = app().commandLine.optionsOnly;
        if (!frame.createFrame()) return 1;
        if (!app().workingFile.empty() || app().getIntOption(TEXT("showViewer"), 1) == 1) frame.placeAndShow();
        else ShowWindow(frame.hwnd(), showCode);
        // Printed documents that follow reach this window; the dispatcher
        // stops waiting once it is up.
        startViewerChannel(app());
        frame.updateCommandStates();
        releaseDispatcherWait();
        code = loop.run();
    }
    if (own) loop.unregister();
    return code;
}
