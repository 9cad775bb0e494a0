/*
 * Runs a modal options dialog that hosts child-dialog pages and decides when the shown page may
 * change and when values are written. Pages are added first; the dialog's start then creates their
 * windows, gives each window a tree item and sizes the frame to the largest. From then on the
 * tree's selection drives the display: its notifications ask the current page for leave and then
 * show the page whose caption matches. OK checks and saves the pages that have been shown, and a
 * refusal keeps the sheet open.
 */
#include "TreePropertySheet.h"

#include "App.h"
#include "resource.h"

#include <commctrl.h>

#include <algorithm>

TreePropertySheet::TreePropertySheet() : Dialog(IDD_OPTIONS_SHEET) {}

void TestHelper::clickControl(HWND page, int id) { SendDlgItemMessage(page, id, BM_CLICK, 0, 0); }

// Goes through a click instead of setting the state, so that the page's own click handling runs as
// it would for a user.
void TestHelper::setCheck(HWND page, int id, bool on) {
    bool now = IsDlgButtonChecked(page, id) == BST_CHECKED;
    if (now != on) clickControl(page, id);
}

// Only the pointer is kept and nothing here deletes it, so the page must outlive the run. Windows
// and tree items are made when the dialog starts, so pages have to be added before that.
bool TreePropertySheet::addPage(TreePropertyPage* page) {
    if (!page) return false;
    pages_.push_back(page);
    page->sheet = this;
    return true;
}

INT_PTR TreePropertySheet::run(HWND owner) {
    INT_PTR r = doModal(owner);
    return r == IDOK ? 1 : r == IDCANCEL ? 2 : -1;
}

namespace {
// The rectangle is mapped from screen to client coordinates as two points, its upper left and
// lower right corners.
RECT clientRectOf(HWND child, HWND parent) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}
int widthOf(const RECT& r) { return r.right - r.left; }
int heightOf(const RECT& r) { return r.bottom - r.top; }
}  // namespace

BOOL TreePropertySheet::onInitDialog() {
    HWND tree = item(IDC_OPTIONS_TREE);
    RECT treeRect = clientRectOf(tree, hwnd());
    bool showTree = pages_.size() >= 2;
    ShowWindow(tree, showTree ? SW_SHOW : SW_HIDE);
    // Without a tree the single page takes the tree's place; otherwise it starts 10 pixels to the
    // right of it.
    int left = showTree ? treeRect.right + 10 : treeRect.left;
    int maxW = 0, maxH = 0;
    // The selection and the visited marks start afresh, so a second run does not save pages on the
    // strength of the first.
    current_ = nullptr;
    for (TreePropertyPage* page : pages_) {
        page->visited = false;
        HWND w = page->createPage(hwnd());
        page->pageWindow = w;
        if (!w) continue;
        RECT rc;
        GetClientRect(w, &rc);
        maxW = std::max(maxW, static_cast<int>(rc.right));
        maxH = std::max(maxH, static_cast<int>(rc.bottom));
        // The page loses its title bar but keeps its window text, which names its tree item and
        // later identifies the page. The style change takes effect through SWP_FRAMECHANGED in the
        // next call.
        SetWindowLong(w, GWL_STYLE, GetWindowLong(w, GWL_STYLE) & ~WS_CAPTION);
        SetWindowPos(w, nullptr, left, treeRect.top, rc.right, rc.bottom, SWP_NOZORDER | SWP_FRAMECHANGED);
        TCHAR text[256] = {};
        GetWindowText(w, text, 256);
        TVINSERTSTRUCT ins = {};
        ins.hParent = TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT;
        ins.item.pszText = text;
        SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins));
        if (pages_.size() > 1) ShowWindow(w, SW_HIDE);
        else caption = text;
    }
    SetWindowText(hwnd(), caption.c_str());

    HWND ok = item(IDOK), cancel = item(IDCANCEL), helpButton = item(IDC_OPTIONS_HELP);
    RECT okR = clientRectOf(ok, hwnd()), cancelR = clientRectOf(cancel, hwnd()), helpR = clientRectOf(helpButton, hwnd());
    RECT outer;
    GetWindowRect(hwnd(), &outer);
    // Wide enough for the three buttons or for the page, whichever needs more: with left 200 and a
    // page 400 wide the page asks for 610, while three buttons of 75 ask for 275.
    int outerW = std::max(widthOf(okR) + widthOf(cancelR) + widthOf(helpR) + 50, left + maxW + 10);
    int outerH = heightOf(okR) + treeRect.top + maxH + 70;
    SetWindowPos(hwnd(), nullptr, 0, 0, outerW, outerH, SWP_NOMOVE | SWP_NOZORDER);
    RECT client;
    // Read after the resize, because the buttons are placed from the lower right corner, Help
    // first and then leftwards. With a client width of 600 and buttons of 75 they land at 515, 430
    // and 345.
    GetClientRect(hwnd(), &client);
    int y = client.bottom - heightOf(cancelR) - 10;
    int x = client.right - widthOf(helpR) - 10;
    SetWindowPos(helpButton, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    x -= 10 + widthOf(cancelR);
    SetWindowPos(cancel, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    x -= 10 + widthOf(okR);
    SetWindowPos(ok, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowText(ok, loadResourceString(IDS_OK).c_str());
    SetWindowText(cancel, loadResourceString(IDS_CANCEL).c_str());
    SetWindowText(helpButton, loadResourceString(IDS_HELP).c_str());
    if (showTree)
        SetWindowPos(tree, nullptr, 0, 0, widthOf(treeRect), client.bottom - 10 - treeRect.top, SWP_NOMOVE | SWP_NOZORDER);
    // Selecting the item sends the change notification, which shows the page and marks it visited.
    // Even a single page has an item; its tree is merely hidden.
    HTREEITEM first = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    if (first) SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
    else if (!pages_.empty()) select(pages_[0]);
    InvalidateRect(hwnd(), nullptr, TRUE);
    return TRUE;
}

// Items carry no reference to their page, so the match is by text. Both texts are cut at 255
// characters, so longer captions still match.
TreePropertyPage* TreePropertySheet::pageOfSelection() const {
    HWND tree = item(IDC_OPTIONS_TREE);
    HTREEITEM sel = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!sel) return current_;
    TCHAR text[256] = {};
    TVITEM it = {};
    it.mask = TVIF_TEXT;
    it.hItem = sel;
    it.pszText = text;
    it.cchTextMax = 256;
    SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
    TreePropertyPage* found = nullptr;
    for (TreePropertyPage* page : pages_) {
        TCHAR own[256] = {};
        if (page->pageWindow) GetWindowText(page->pageWindow, own, 256);
        if (lstrcmp(own, text) == 0) found = page;  // with equal texts the last wins
    }
    return found;
}

void TreePropertySheet::select(TreePropertyPage* page) {
    if (!page || page == current_) return;
    if (current_ && current_->pageWindow) ShowWindow(current_->pageWindow, SW_HIDE);
    current_ = page;
    // Set nowhere else, so this decides which pages OK will check and save.
    page->visited = true;
    if (page->pageWindow) ShowWindow(page->pageWindow, SW_SHOW);
}

// Steps through tree items and pages together, relying on both having the same order. The move is
// made in the tree, so the current page is asked for leave just as after a user's click.
void TreePropertySheet::showPage(TreePropertyPage* page) {
    HWND tree = item(IDC_OPTIONS_TREE);
    HTREEITEM it = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    for (TreePropertyPage* p : pages_) {
        if (!it) break;
        if (p == page) {
            SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(it));
            break;
        }
        it = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(it)));
    }
    // A sheet of one page has no tree items to select.
    if (current_ != page && pages_.size() == 1) select(page);
}

bool TreePropertySheet::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_NOTIFY && wp == IDC_OPTIONS_TREE) {
        const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
        if (nm->code == TVN_SELCHANGINGA || nm->code == TVN_SELCHANGINGW) {
            // A nonzero result makes the tree keep its old selection.
            result = current_ && !current_->canLeave();
            return true;
        }
        if (nm->code == TVN_SELCHANGEDA || nm->code == TVN_SELCHANGEDW) {
            select(pageOfSelection());
            return true;
        }
    }
    if (message == WM_COMMAND && LOWORD(wp) == IDC_OPTIONS_HELP) {
        if (TreePropertyPage* page = pageOfSelection()) page->help();
        return true;
    }
    return Dialog::processMessage(message, wp, lp, result);
}

void TreePropertySheet::onOk() {
    // Pages never shown keep what is stored: they neither check nor write.
    for (TreePropertyPage* page : pages_)
        if (page->visited && !page->canLeave()) {
            showPage(page);
            return;
        }
    // Saving starts only after every visited page has passed its check, so a failed check leaves
    // nothing half written.
    for (TreePropertyPage* page : pages_)
        if (page->visited && !page->save()) {
            // The page has said why; the user can correct it and try again.
            showPage(page);
            return;
        }
    endDialog(IDOK);
}
