/*
 * Runs a document editor window on its own thread, with a tabbed pane of thumbnails and bookmarks
 * beside a larger page view. Both views draw through one shared DrawPdf, so setViewsDocument
 * points it and them at the App's document again when pages are inserted, deleted or moved. Menu,
 * accelerator, toolbar and bookmark tree commands end in onCommand, whose handlers change the
 * document, refresh tree or views and set App::edited. onClose reads that flag to decide whether
 * to ask about saving, and clears `running`, which ends the thread's message loop. The frame then
 * dies on its own thread, before the loop and COM are shut down.
 */
#include "EditFrame.h"

#include "App.h"
#include "AskPass.h"
#include "DebugOutput.h"
#include "EditorResources.h"
#include "PdfBridge.h"
#include "ProgramDirectory.h"
#include "RunProgram.h"
#include "Startup.h"
#include "StickyNotes.h"
#include "UrlDialog.h"
#include "WebFrame.h"
#include "resource.h"

#include "PdfOutlineTree.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <set>

using namespace qm::pdf;
using namespace qm::render;

namespace {

const TCHAR kEditClass[] = TEXT("QuiremillEditFrame");
const TCHAR kPaneClass[] = TEXT("QuiremillEditPane");
// The strip of this width between the pane and the main view is covered by neither, so the frame
// itself receives the mouse there and can start a splitter drag.
const int kSplitterWidth = 4;
const int kTreeId = 1201;
// Handle of the editor thread started last. It stays open after the thread ends, and the next
// start closes it.
HANDLE editorThread = nullptr;

// An entry must begin with its number, because onZoomChange reads the leading digits of the text.
// onCreate preselects by position: index 5 is "80%".
const TCHAR* const kZoomEntries[] = {TEXT("800%"), TEXT("400%"), TEXT("200%"), TEXT("150%"), TEXT("100%"),
                                     TEXT("80%"),  TEXT("50%"),  TEXT("40%"),  TEXT("20%"),  TEXT("10%")};

// Every bookmark whose destination is the page, depth first from the root,
// found and removed until none is left.
void removeBookmarksOfPage(PdfMem* doc, int page) {
    PdfOutlineTree outline(doc);
    bool made = false;
    int root = outline.getOutlinesRoot(&made);
    for (;;) {
        int found = 0;
        // A fresh set for each search, because the search starts again at the root after a removal
        // and has to visit the remaining items anew.
        std::set<int> seen;
        struct Search {
            PdfOutlineTree& tree;
            std::set<int>& seen;
            int page;
            int run(int item) {
                for (int child : tree.children(item)) {
                    // An item met before is skipped, so an outline whose links form a loop cannot
                    // make the search recurse without end.
                    if (!seen.insert(child).second) continue;
                    // The item is tested before its children, so a matching parent is found ahead
                    // of matching items below it. 0 stands for "nothing found", both here and in
                    // the outer loop.
                    if (tree.destPage(child) == page) return child;
                    if (int below = run(child)) return below;
                }
                return 0;
            }
        } search{outline, seen, page};
        found = search.run(root);
        if (!found) break;
        doc->numberingClean = false;
        outline.deleteItemTree(found);
        outline.recount(root);
    }
}

}  // namespace

// --- the left pane ----------------------------------------------------------------

MyCTabbedChildWindow::~MyCTabbedChildWindow() {
    // A tab control does not destroy the image list it was given, so its owner has to.
    if (images_) ImageList_Destroy(images_);
    if (hwnd()) DestroyWindow(hwnd());
}

HWND MyCTabbedChildWindow::createPane(HWND parent) {
    if (!registerWindowClass(kPaneClass, 0, nullptr, LoadCursor(nullptr, IDC_ARROW),
                             reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)))
        return nullptr;
    if (!create(kPaneClass, parent, TEXT(""), WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 10, 10)) return nullptr;
    tabs_ = CreateWindowEx(0, WC_TABCONTROL, TEXT(""), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TCS_BOTTOM, 0, 0, 10,
                           10, hwnd(), nullptr, GetModuleHandle(nullptr), nullptr);
    SendMessage(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    images_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 1);
    HINSTANCE module = GetModuleHandle(nullptr);
    // The order gives the image indexes: thumbnails 0, bookmarks 1. onCreate passes the same
    // numbers to addTab.
    for (int id : {IDB_TAB_THUMBNAILS, IDB_TAB_BOOKMARKS}) {
        ScopedGdiObj<HBITMAP> bitmap(LoadBitmap(module, MAKEINTRESOURCE(id)));
        // Magenta pixels become the transparent ones. The list keeps its own copy of the picture,
        // so the bitmap can be released at the end of the pass.
        if (bitmap.get()) ImageList_AddMasked(images_, bitmap.get(), RGB(255, 0, 255));
    }
    TabCtrl_SetImageList(tabs_, images_);
    return hwnd();
}

// The tab index and the index in pages_ must stay equal, as showTab uses one number for both. The
// tab is therefore inserted at the current size of pages_ before the window is pushed.
void MyCTabbedChildWindow::addTab(HWND page, const TString& text, int image) {
    TCITEM item = {};
    item.mask = TCIF_TEXT | TCIF_IMAGE;
    item.pszText = const_cast<TCHAR*>(text.c_str());
    item.iImage = image;
    TabCtrl_InsertItem(tabs_, int(pages_.size()), &item);
    pages_.push_back(page);
    // Shows the active tab again rather than the new one: after the second call active_ is still
    // 0, so the first page stays visible and the new one is hidden.
    showTab(active_);
}

// An index outside pages_ changes nothing. TabCtrl_SetCurSel sends no TCN_SELCHANGE, so calling it
// from the handler of that notification does not come back here.
void MyCTabbedChildWindow::showTab(int index) {
    if (index < 0 || size_t(index) >= pages_.size()) return;
    active_ = index;
    TabCtrl_SetCurSel(tabs_, index);
    for (size_t i = 0; i < pages_.size(); ++i) ShowWindow(pages_[i], int(i) == index ? SW_SHOW : SW_HIDE);
    layout();
}

void MyCTabbedChildWindow::layout() {
    RECT r;
    GetClientRect(hwnd(), &r);
    MoveWindow(tabs_, 0, 0, r.right, r.bottom, TRUE);
    RECT inner = r;
    // Turns the control's rectangle into its display area; the height lost is the tabs' share.
    // With a client height of 300 and a display area of 272, tabHeight is 300 - 272 - 4 = 24 and
    // the pages become 276 high.
    TabCtrl_AdjustRect(tabs_, FALSE, &inner);
    // The pages fill the pane above the tabs.
    int tabHeight = r.bottom - (inner.bottom - inner.top) - 4;
    int h = std::max(0, int(r.bottom) - std::max(0, tabHeight));
    for (HWND p : pages_) {
        MoveWindow(p, 0, 0, r.right, h, TRUE);
        // The tab control is a sibling that fills the whole pane, so the pages have to lie above
        // it in the z-order or it would cover them.
        SetWindowPos(p, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

// The tree's handler sees notifications, mouse moves, button releases and context menus first.
// What it declines falls through to the pane's own handling, so a tab change still reaches
// showTab.
bool MyCTabbedChildWindow::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (treeHandler) {
        if (message == WM_NOTIFY && treeHandler->onNotify(reinterpret_cast<NMHDR*>(lp), result)) return true;
        if ((message == WM_MOUSEMOVE || message == WM_LBUTTONUP) && treeHandler->onMouse(message, wp, lp)) {
            result = 0;
            return true;
        }
        if (message == WM_CONTEXTMENU && treeHandler->onContextMenu(reinterpret_cast<HWND>(wp), lp, editor)) {
            result = 0;
            return true;
        }
    }
    switch (message) {
    case WM_SIZE: layout(); return true;
    case WM_NOTIFY: {
        NMHDR* nm = reinterpret_cast<NMHDR*>(lp);
        if (nm && nm->hwndFrom == tabs_ && nm->code == TCN_SELCHANGE) {
            showTab(TabCtrl_GetCurSel(tabs_));
            result = 0;
            return true;
        }
        return false;
    }
    case WM_COMMAND:
        // Commands of the tree's context menu and edit go to the editor.
        if (editor) {
            result = SendMessage(editor, message, wp, lp);
            return true;
        }
        return false;
    }
    return false;
}

// --- the frame --------------------------------------------------------------------

EditFrame::EditFrame() = default;

// The loop was given a plain pointer to this object, so it must be taken out before the object
// goes. The window is destroyed in this body because its WM_DESTROY handler still uses the two
// views, which are members.
EditFrame::~EditFrame() {
    if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
        loop->removeMessageFilter(this);
        loop->removeIdleHandler(this);
    }
    if (accelerators_) DestroyAcceleratorTable(accelerators_);
    if (hwnd()) DestroyWindow(hwnd());
}

HWND EditFrame::createFrame(const RECT& r) {
    // The tab, tree, rebar and toolbar classes the frame's panes use.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_COOL_CLASSES | ICC_BAR_CLASSES | ICC_TREEVIEW_CLASSES | ICC_TAB_CLASSES |
                                                ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HINSTANCE module = GetModuleHandle(nullptr);
    if (!registerWindowClass(kEditClass, 0, LoadIcon(module, MAKEINTRESOURCE(128)), LoadCursor(nullptr, IDC_ARROW),
                             reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)))
        return nullptr;
    HMENU menu = LoadMenu(module, MAKEINTRESOURCE(IDR_EDITFRAME));
    // WM_CREATE arrives during this call, so onCreate has already built the child windows when it
    // returns.
    HWND w = create(kEditClass, nullptr, loadResourceString(IDS_PRODUCT_NAME).c_str(),
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX |
                        WS_CLIPCHILDREN | WS_VISIBLE,
                    0, r.left, r.top, r.right - r.left, r.bottom - r.top, menu);
    // A window owns its menu once it exists; the menu has to be destroyed by hand when no window
    // was made.
    if (!w && menu) DestroyMenu(menu);
    return w;
}

// Builds the children in order of parentage: the pane must exist before the thumbnails and the
// tree, which are created inside it. draw_ comes near the end and the views have no document yet;
// editFrameThread calls setViewsDocument once the window stands.
LRESULT EditFrame::onCreate() {
    App& a = app();
    a.edited = false;
    HINSTANCE module = GetModuleHandle(nullptr);
    // The toolbar: Save and Help, and the zoom list inside it.
    if (toolbar_.create(hwnd())) {
        toolbar_.addStrings(IDS_EDITOR_LABELS);
        toolbar_.addResourceButton(IDB_SAVE_AS, IDB_SAVE_AS_HOT, 0, ID_FILE_SAVE, 0);
        toolbar_.addResourceButton(IDB_HELP, IDB_HELP_HOT, 0, ID_HELP_HELP, 0);
        toolbar_.setImageLists();
        SendMessage(toolbar_.window, TB_AUTOSIZE, 0, 0);
        zoom_ = CreateWindowEx(0, WC_COMBOBOX, TEXT(""), WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 180,
                               5, 70, 195, toolbar_.window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_ZOOM_LIST)), module, nullptr);
        SendMessage(zoom_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        for (const TCHAR* e : kZoomEntries) SendMessage(zoom_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e));
        // CB_SETCURSEL sends no CBN_SELCHANGE, so this sets what the list shows and does not run
        // onZoomChange.
        SendMessage(zoom_, CB_SETCURSEL, 5, 0);
    }
    rebar_ = createFrameRebar(hwnd());
    if (rebar_ && toolbar_.window) {
        SIZE size = {};
        SendMessage(toolbar_.window, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size));
        REBARBANDINFO band = {};
        band.cbSize = sizeof band;
        band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE;
        band.fStyle = RBBS_CHILDEDGE;
        band.hwndChild = toolbar_.window;
        // The zoom list is a child window, not a button, so TB_GETMAXSIZE leaves it out. It ends
        // at 180 + 70 = 250, and the minimum of 260 keeps it inside the band even when the buttons
        // need less.
        band.cxMinChild = std::max(260, int(size.cx));
        band.cyMinChild = std::max(40, int(size.cy));
        band.cx = band.cxMinChild;
        SendMessage(rebar_, RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
    }
    status_ = createFrameStatusBar(hwnd());
    main_.createView(hwnd(), true);
    pane_.createPane(hwnd());
    pane_.editor = hwnd();
    thumbs_.createView(pane_.hwnd(), false);
    thumbs_.mainView = &main_;
    main_.focusListener = thumbs_.focusListener = this;
    main_.owner = thumbs_.owner = this;
    pane_.addTab(thumbs_.hwnd(), loadResourceString(IDS_TAB_THUMBNAILS), 0);
    treeView_.createTree(pane_.hwnd(), kTreeId);
    treeView_.focusListener = this;
    pane_.addTab(treeView_.hwnd(), loadResourceString(IDS_TAB_BOOKMARKS), 1);
    pane_.treeHandler = &tree_;
    tree_.start(treeView_.hwnd(), &a.document(), this);
    split_ = 300;
    layout();
    accelerators_ = LoadAccelerators(module, MAKEINTRESOURCE(IDR_EDITFRAME));
    // The lookup finds the loop that editFrameThread registered before creating the frame. Without
    // one the accelerators and the toolbar's idle update would not run.
    if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
        loop->addMessageFilter(this);
        loop->addIdleHandler(this);
    }
    a.setWindowTitle(hwnd());
    draw_.reset(new DrawPdf(a.document().document(), &drawDevice_));
    // These commands start grayed and follow the focus: focusReceived enables them when the
    // bookmark tree gets it.
    for (UINT id : {UINT(ID_EDIT_PASTE), UINT(ID_EDIT_CUT), UINT(ID_EDIT_COPY), UINT(ID_BOOKMARK_DELETE),
                    UINT(ID_BOOKMARK_RENAME)})
        setEnabled(id, false);
    return 0;
}

// Places the bars, then divides what they leave between pane and main view. It must run after a
// change of the window size, the splitter or the visibility of a bar.
void EditFrame::layout() {
    RECT area = placeFrameBars(hwnd(), rebar_, status_);
    int top = area.top, h = area.bottom - area.top;
    // Limits the pane to the window without changing split_, so the chosen width returns when the
    // window grows. With a client width of 200 and split_ 300, left is 196 and the main view gets
    // 200 - 196 - 4 = 0.
    int left = std::min(split_, std::max(0, int(area.right) - kSplitterWidth));
    if (pane_.hwnd()) MoveWindow(pane_.hwnd(), 0, top, left, h, TRUE);
    if (main_.hwnd())
        MoveWindow(main_.hwnd(), left + kSplitterWidth, top, std::max(0, int(area.right) - left - kSplitterWidth), h,
                   TRUE);
}

// draw_ and the views hold on to the document they were given, so this has to follow an operation
// that changes the set or order of pages or replaces the document. Before onCreate has made draw_
// it does nothing.
void EditFrame::setViewsDocument() {
    PdfMem* doc = app().document().document();
    if (!draw_) return;
    draw_->pdfCache.bind(doc);
    draw_->document = doc;
    main_.setDocument(draw_.get(), 2.0, 1, false, "mainView", -1);
    thumbs_.setDocument(draw_.get(), 0.15, 2, true, "thumbView", -1);
}

void EditFrame::refreshBookmarkTree() { tree_.refill(); }

// Records the state and updates the menu at once; a toolbar button with the same id follows in
// onIdle.
void EditFrame::setEnabled(UINT id, bool on) {
    enabled_[id] = on;
    if (HMENU menu = GetMenu(hwnd())) EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

bool EditFrame::commandEnabled(UINT id) const {
    auto it = enabled_.find(id);
    // A command that was never passed to setEnabled counts as enabled.
    return it == enabled_.end() || it->second;
}

// Paste needs both something to paste and the focus in the tree; a true from the tree while
// another window has the focus still grays it.
void EditFrame::setPasteEnabled(bool on) { setEnabled(ID_EDIT_PASTE, on && treeHasFocus_); }

// The views and the tree report here when they get the focus. A window other than the tree grays
// the bookmark commands again.
void EditFrame::focusReceived(HWND window) {
    treeHasFocus_ = window == treeView_.hwnd();
    for (UINT id : {UINT(ID_EDIT_PASTE), UINT(ID_EDIT_CUT), UINT(ID_EDIT_COPY), UINT(ID_BOOKMARK_DELETE),
                    UINT(ID_BOOKMARK_RENAME)})
        setEnabled(id, treeHasFocus_);
}

bool EditFrame::onIdle() {
    if (!toolbar_.window) return false;
    // TB_COMMANDTOINDEX gives -1 for a command that has no button, and such entries are passed
    // over.
    for (const auto& e : enabled_)
        if (SendMessage(toolbar_.window, TB_COMMANDTOINDEX, e.first, 0) >= 0)
            SendMessage(toolbar_.window, TB_ENABLEBUTTON, e.first, MAKELONG(e.second ? TRUE : FALSE, 0));
    return false;
}

// Returning false for the two text editors lets keys such as Delete edit their text instead of
// becoming frame commands. TranslateAccelerator sends the command itself, so true keeps the key
// from being dispatched a second time.
bool EditFrame::preTranslateMessage(MSG* msg) {
    if (!hwnd() || !msg) return false;
    // A bookmark label being edited keeps its keys.
    if (treeView_.hwnd() && TreeView_GetEditControl(treeView_.hwnd()) &&
        (msg->hwnd == TreeView_GetEditControl(treeView_.hwnd())))
        return false;
    // A note's editor keeps its keys too.
    if (msg->hwnd && currentNoteEditor && msg->hwnd == currentNoteEditor) return false;
    if (accelerators_ && (msg->hwnd == hwnd() || IsChild(hwnd(), msg->hwnd)) &&
        TranslateAccelerator(hwnd(), accelerators_, msg))
        return true;
    return false;
}

void EditFrame::goToPage(int index) {
    if (index < 0) return;
    main_.scrollToPage(index);
    main_.repaint();
}

int EditFrame::currentPage() {
    int p = main_.currentPage();
    if (p >= 0) return p;
    // The page at the top of the main view.
    for (int i = 0; i < int(main_.pages().size()); ++i) {
        // Client coordinates put the top of the view at 0, so the first page whose bottom edge is
        // below 0 is the one showing there. With bottoms at -40 and 560 the answer is page 1. A
        // view without pages gives 0.
        RECT r = main_.pageClientRect(i);
        if (r.bottom > 0) return i;
    }
    return 0;
}

void EditFrame::bookmarksEdited() { app().edited = true; }
void EditFrame::documentChanged() {
    app().edited = true;
    // A note shows on its page's thumbnail too.
    thumbs_.pagesChanged();
}

void EditFrame::pagesMoved() {
    setViewsDocument();
    app().edited = true;
}

void EditFrame::closeNoteWindows() {
    if (main_.notes()) main_.notes()->closeAllWindows();
}

bool EditFrame::choosePdfFile(TString& path) {
    // The dialog expects pairs of label and pattern, each string ended by a null and the whole
    // list by one more. The nulls are appended one by one because assigning a literal would stop
    // at the first.
    TString filter = TEXT("PDF Files (*.pdf)");
    filter += TCHAR(0);
    filter += TEXT("*.pdf");
    filter += TCHAR(0);
    filter += TEXT("All Files (*.*)");
    filter += TCHAR(0);
    filter += TEXT("*.*");
    filter += TCHAR(0);
    filter += TCHAR(0);
    TCHAR file[260] = {};
    OPENFILENAME ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd();
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.lpstrDefExt = TEXT("pdf");
    ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_ENABLESIZING;
    // False covers both a cancelled dialog and a failed one; path then keeps its old value.
    if (!GetOpenFileName(&ofn)) return false;
    path = file;
    return true;
}

void EditFrame::onInsertPages() {
    TString file;
    if (!choosePdfFile(file)) return;
    // The first selected thumbnail gives the position: flags 0, 0, 1, 1 give 2. With nothing
    // selected, -1 is passed.
    int position = -1;
    for (size_t i = 0; i < thumbs_.selection.size(); ++i)
        if (thumbs_.selection[i]) {
            position = int(i);
            break;
        }
    App& a = app();
    if (a.document().insertFile(toU16(file).c_str(), position, toU16(a.documentName).c_str())) {
        refreshBookmarkTree();
        setViewsDocument();
        a.edited = true;
    } else {
        a.showMessage(hwnd(), IDS_FILE_NOT_OPENED, IDS_FILE_OPEN_ERROR, MB_ICONSTOP, file.c_str());
    }
}

void EditFrame::onAppendPages() {
    TString file;
    if (!choosePdfFile(file)) return;
    App& a = app();
    if (a.document().appendFile(toU16(file).c_str(), a.passwordPrompt, nullptr)) {
        refreshBookmarkTree();
        setViewsDocument();
        a.edited = true;
    } else {
        a.showMessage(hwnd(), IDS_FILE_NOT_OPENED, IDS_FILE_OPEN_ERROR, MB_ICONSTOP, file.c_str());
    }
}

// Serves both the page and the bookmark delete command and chooses by state: a selected note
// first, then the tree if it has the focus, then the selected pages.
void EditFrame::onDelete() {
    App& a = app();
    AnnotationDrawer* notes = main_.notes();
    if (notes && notes->selectedNote) {
        if (notes->deleteNote(notes->selectedNote)) {
            main_.repaint();
            thumbs_.pagesChanged();
            a.edited = true;
        }
        // Returns even if the note could not be deleted, so the command does not fall through and
        // take bookmarks or pages instead.
        return;
    }
    if (treeHasFocus_) {
        tree_.onCommand(ID_BOOKMARK_DELETE);
        return;
    }
    std::vector<unsigned char> flags = thumbs_.selection;
    if (std::find(flags.begin(), flags.end(), 1) == flags.end()) return;
    try {
        // The pages' bookmarks go with them: they would lead nowhere.
        a.document().checkPermission(PERMIT_ASSEMBLE | PERMIT_MODIFY, PERMIT_ASSEMBLE);
        // The flags hold page numbers from before the deletion, so the bookmarks have to be
        // matched while those numbers are still valid. For pages 1 and 3, both are looked up under
        // their old numbers, then deletePages takes them together.
        for (size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) removeBookmarksOfPage(a.document().document(), int(i));
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: deleting pages - ") + e.what() + "\n").c_str());
        return;
    }
    if (a.document().deletePages(flags)) {
        refreshBookmarkTree();
        setViewsDocument();
        a.edited = true;
    } else {
        debugOut(("tvrview: deleting pages - " + fromTString(fromU16(a.document().lastError()).c_str()) + "\n").c_str());
        refreshBookmarkTree();
    }
}

void EditFrame::rotatePage(int degrees) {
    App& a = app();
    if (a.document().rotatePages(thumbs_.selection, degrees)) {
        // A quarter turn swaps a page's width and height, so both views compute their page
        // positions again. The document object is the same and need not be set anew.
        main_.layoutPages();
        thumbs_.layoutPages();
        a.edited = true;
    } else {
        debugOut(("tvrview: rotating pages - " + fromTString(fromU16(a.document().lastError()).c_str()) + "\n").c_str());
    }
}

void EditFrame::rotateDocument(int degrees) {
    App& a = app();
    // -1 in place of a page number asks for the whole document.
    if (a.document().rotatePage(-1, degrees)) {
        main_.layoutPages();
        thumbs_.layoutPages();
        a.edited = true;
    } else {
        debugOut(("tvrview: rotating the document - " + fromTString(fromU16(a.document().lastError()).c_str()) + "\n").c_str());
    }
}

void EditFrame::onAppendDocument() {
    DocumentArrival standard;
    // A DocumentArrival set from outside takes precedence; otherwise the local one serves for this
    // call.
    DocumentArrival* from = arrival ? arrival : &standard;
    from->appendLastFile();
    refreshBookmarkTree();
    setViewsDocument();
    app().edited = true;
}

void EditFrame::onZoomChange() {
    int index = int(SendMessage(zoom_, CB_GETCURSEL, 0, 0));
    if (index < 0) return;
    TCHAR text[32] = {};
    SendMessage(zoom_, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
    int value = 0;
    // Reads digits up to the percent sign: "150%" goes 1, 15, 150 and sets a zoom of 1.5. Text
    // without a leading digit gives 0, which the range check below refuses.
    for (const TCHAR* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
    if (value < 6 || value > 2000) return;
    main_.setZoom(value / 100.0);
    // Takes the focus off the list, so that the next keys go to the page view and do not change
    // the zoom selection.
    SetFocus(main_.hwnd());
}

// This does not clear App::edited itself. onClose looks at that flag after calling it to learn
// whether the changes were stored.
void EditFrame::onSave() {
    App& a = app();
    if (draw_) draw_->pdfCache.bind(a.document().document());
    closeNoteWindows();
    a.saveToOpenedPath();
    saved = true;
    refreshBookmarkTree();
}

void EditFrame::onSaveAs() {
    App& a = app();
    if (draw_) draw_->pdfCache.bind(a.document().document());
    closeNoteWindows();
    // When saveAs returns false, the flags, the views and the title stay as they are, though the
    // note windows are already closed.
    if (a.saveAs(hwnd())) {
        a.saveTemp();
        setViewsDocument();
        saved = true;
        a.edited = false;
        refreshBookmarkTree();
        a.setWindowTitle(hwnd());
    }
}

// Cancel, a save that leaves App::edited set, or a working file that cannot be read again each
// return early and keep the window open. Otherwise `running` becomes 0; the window itself is
// destroyed later by the frame's destructor.
bool EditFrame::onClose() {
    App& a = app();
    closeNoteWindows();
    if (a.edited) {
        int answer = a.showMessage(hwnd(), IDS_PDF_CHANGED, IDS_PRODUCT_NAME, MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDCANCEL) return true;
        if (answer == IDYES) {
            onSave();
            // A save that failed keeps the window and the changes.
            if (a.edited) return true;
        } else {
            // The changes go: the document as the working file holds it.
            AppPdf& doc = a.document();
            if (!a.workingFile.empty() && a.loadDocument(doc, a.workingFile, true)) {
                a.edited = false;
                // The reload may have put another document object in place, so the shared drawing
                // target is pointed at the current one and the views drop what they drew from the
                // old.
                if (draw_) {
                    draw_->pdfCache.bind(doc.document());
                    draw_->document = doc.document();
                }
                main_.dropTarget();
                thumbs_.dropTarget();
            } else if (!a.workingFile.empty()) {
                return true;
            }
        }
    }
    InterlockedExchange(&running, 0);
    return true;
}

bool EditFrame::onCommand(UINT id, UINT code, HWND from) {
    // Takes in every notification of the zoom list, so that none of them is looked up as a menu
    // command below.
    if (from && from == zoom_) {
        if (code == CBN_SELCHANGE) onZoomChange();
        return true;
    }
    // The Edit commands reach the note editor that has the focus.
    if (currentNoteEditor && GetFocus() == currentNoteEditor) {
        UINT message = 0;
        switch (id) {
        case ID_EDIT_CUT: message = WM_CUT; break;
        case ID_EDIT_COPY: message = WM_COPY; break;
        case ID_EDIT_PASTE: message = WM_PASTE; break;
        case ID_EDIT_UNDO: message = WM_UNDO; break;
        }
        // Commands other than these four leave message at 0 and go on to the general switch, even
        // while a note is being edited.
        if (message) {
            SendMessage(currentNoteEditor, message, 0, 0);
            return true;
        }
    }
    switch (id) {
    case ID_FILE_SAVE: onSave(); return true;
    case ID_FILE_SAVE_AS: onSaveAs(); return true;
    // Posted rather than called, so the close begins after this command has returned.
    case ID_APP_EXIT: PostMessage(hwnd(), WM_CLOSE, 0, 0); return true;
    case ID_PAGES_INSERT: onInsertPages(); return true;
    case ID_PAGES_APPEND: onAppendPages(); return true;
    case ID_SCANNER: {
        TString line;
        if (buildProgramCommandLine(line, TEXT("tvrscan.exe"), TEXT(""), MAX_PATH, 780))
            runProgram(line.c_str(), nullptr, false, nullptr, 0);
        return true;
    }
    case ID_PAGES_DELETE:
    case ID_BOOKMARK_DELETE: onDelete(); return true;
    case ID_EDIT_CUT:
    case ID_EDIT_PASTE:
    case ID_BOOKMARK_RENAME:
    case ID_BOOKMARK_EDIT:
    case ID_BOOKMARK_ADD: tree_.onCommand(id); return true;
    case ID_ROTATE_PAGE_RIGHT: rotatePage(90); return true;
    // Angles count clockwise, so a quarter turn to the left is passed as 270.
    case ID_ROTATE_PAGE_LEFT: rotatePage(270); return true;
    case ID_ROTATE_PAGE_FLIP: rotatePage(180); return true;
    case ID_ROTATE_DOC_RIGHT: rotateDocument(90); return true;
    case ID_ROTATE_DOC_LEFT: rotateDocument(270); return true;
    case ID_ROTATE_DOC_FLIP: rotateDocument(180); return true;
    case ID_NOTE_NEW: {
        HCURSOR c = LoadCursor(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDC_NOTE_PLACE));
        SetCursor(c ? c : LoadCursor(nullptr, IDC_CROSS));
        // The capture sends the coming mouse messages to the main view wherever the pointer is,
        // and `placing` tells its notes that a new one is being put down.
        SetCapture(main_.hwnd());
        if (main_.notes()) main_.notes()->placing = true;
        main_.repaint();
        return true;
    }
    case ID_NOTE_DELETE: {
        AnnotationDrawer* notes = main_.notes();
        if (notes && notes->selectedNote && notes->deleteNote(notes->selectedNote)) {
            main_.repaint();
            thumbs_.pagesChanged();
            app().edited = true;
        }
        return true;
    }
    case ID_HELP_HELP: showHelp(hwnd(), 0); return true;
    case ID_APP_ABOUT: {
        // The invariant locale makes the comparison independent of the user's regional settings;
        // "de" and "DE" both choose the German page.
        bool german = CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, app().getStringOption(TEXT("LANG"), TEXT("")).c_str(),
                                    -1, TEXT("DE"), -1) == CSTR_EQUAL;
        showHtmlResourceDialog(german ? IDR_ABOUT_DE : IDR_ABOUT, app().driverVersion, 550, 610);
        return true;
    }
    case ID_APPEND_DOCUMENT: onAppendDocument(); return true;
    case ID_VIEW_TOOLBAR:
        // Reads the bar's own WS_VISIBLE style, since IsWindowVisible would also depend on the
        // parent window. The layout that follows gives the freed room to the views or takes it
        // back.
        if (rebar_) ShowWindow(rebar_, (GetWindowLong(rebar_, GWL_STYLE) & WS_VISIBLE) ? SW_HIDE : SW_SHOW);
        layout();
        return true;
    case ID_VIEW_STATUS_BAR:
        if (status_) ShowWindow(status_, (GetWindowLong(status_, GWL_STYLE) & WS_VISIBLE) ? SW_HIDE : SW_SHOW);
        layout();
        return true;
    }
    return false;
}

bool EditFrame::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (message) {
    case WM_CREATE: result = onCreate(); return true;
    case WM_SIZE: layout(); result = 0; return true;
    // Reported as handled whatever onClose decides, because the default handling of WM_CLOSE would
    // destroy the window at once.
    case WM_CLOSE: onClose(); result = 0; return true;
    case WM_DESTROY:
        // A parent gets WM_DESTROY before its children are destroyed, so the views' windows still
        // exist while their targets are dropped.
        main_.dropTarget();
        thumbs_.dropTarget();
        if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
            loop->removeMessageFilter(this);
            loop->removeIdleHandler(this);
        }
        return false;
    case WM_COMMAND:
        if (onCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp))) {
            result = 0;
            return true;
        }
        return false;
    case WM_NOTIFY: {
        NMHDR* nm = reinterpret_cast<NMHDR*>(lp);
        if (nm && toolbar_.window && nm->hwndFrom == toolbar_.window &&
            (nm->code == TBN_GETBUTTONINFOW || nm->code == TBN_GETBUTTONINFOA)) {
            result = toolbar_.getButtonInfo(nm);
            return true;
        }
        return false;
    }
    case WM_CONTEXTMENU:
        if (tree_.onContextMenu(reinterpret_cast<HWND>(wp), lp, hwnd())) {
            result = 0;
            return true;
        }
        return false;
    case WM_LBUTTONDOWN: {
        int x = GET_X_LPARAM(lp);
        // Children cover the rest of the area, so the strip is all that needs testing: with split_
        // at 300, x from 300 to 303 starts a drag. The capture keeps the drag going when the
        // pointer moves over them.
        if (x >= split_ && x < split_ + kSplitterWidth) {
            splitting_ = true;
            SetCapture(hwnd());
        }
        result = 0;
        return true;
    }
    case WM_MOUSEMOVE:
        if (splitting_) {
            RECT c;
            GetClientRect(hwnd(), &c);
            // Keeps 40 pixels for either side: in a client width of 800, x = 790 becomes 760 and x
            // = -5 becomes 40. In a window too narrow for both limits, the left one wins.
            split_ = std::max(40, std::min(int(GET_X_LPARAM(lp)), int(c.right) - 40));
            layout();
        } else {
            int x = GET_X_LPARAM(lp);
            if (x >= split_ && x < split_ + kSplitterWidth) SetCursor(LoadCursor(nullptr, IDC_SIZEWE));
        }
        result = 0;
        return true;
    case WM_LBUTTONUP:
        if (splitting_) {
            splitting_ = false;
            ReleaseCapture();
        }
        result = 0;
        return true;
    }
    return false;
}

// --- the thread ----------------------------------------------------------------------

DWORD WINAPI editFrameThread(LPVOID) {
    App& a = app();
    applyLanguageSetting();
    HWND postPrint = a.postPrintWindow;
    if (postPrint) EnableWindow(postPrint, FALSE);
    MessageLoop loop;
    // Has to come before the frame is created, because onCreate looks up the current thread's loop
    // to add its filter and idle handler.
    bool own = loop.registerForCurrentThread();
    HRESULT com = CoInitialize(nullptr);
    int code = 0;
    bool saved = false;
    {
        // The inner scope destroys the frame and its windows while the loop is still registered
        // and COM still initialized. `saved` is copied out because it is needed after that.
        EditFrame frame;
        RECT r = {60, 40, 860, 640};
        if (postPrint) GetWindowRect(postPrint, &r);
        if (a.getIntOption(TEXT("showViewer"), 1) == 0) {
            r.right = r.left + a.cx;
            r.bottom = r.top + a.cy;
        }
        // A width or height under 200 is replaced by 800 or 600, so a stored a.cx of 0 still gives
        // a usable window.
        if (r.right - r.left < 200) r.right = r.left + 800;
        if (r.bottom - r.top < 200) r.bottom = r.top + 600;
        if (frame.createFrame(r)) {
            a.editorWindow = frame.hwnd();
            ShowWindow(frame.hwnd(), SW_SHOW);
            SetForegroundWindow(frame.hwnd());
            SetWindowPos(frame.hwnd(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
            if (a.document().document()) frame.setViewsDocument();
            // Returns when onClose sets `running` to 0.
            code = loop.runWhile(frame.running);
            saved = frame.saved;
        }
        a.editorWindow = nullptr;
        // Enabled again while the editor's window still exists, so that Windows can activate it
        // when the editor goes. IsWindow is asked because the window may have been closed in the
        // meantime.
        if (postPrint && IsWindow(postPrint)) EnableWindow(postPrint, TRUE);
    }
    if (own) loop.unregister();
    if (postPrint && IsWindow(postPrint)) {
        // Posted, so this thread does not wait for the other window to handle it.
        if (saved) PostMessage(postPrint, WM_EDITOR_SAVED, 0, 0);
        SetForegroundWindow(postPrint);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return DWORD(code);
}

bool startEditFrameThread() {
    if (editorThread) {
        // A wait of zero only asks whether the thread has ended. While it is still running, no
        // second editor starts and false is returned without a message.
        if (WaitForSingleObject(editorThread, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(editorThread);
        editorThread = nullptr;
    }
    editorThread = CreateThread(nullptr, 0, editFrameThread, nullptr, 0, nullptr);
    if (!editorThread) {
        app().reportError(TEXT("ERROR: Cannot create thread!!!"));
        return false;
    }
    return true;
}

// Null before the first successful start. The handle stays the property of startEditFrameThread,
// which closes it, so callers must not.
HANDLE editFrameThreadHandle() { return editorThread; }
