/*
 * Keeps a tree view control in step with a PDF's outline. Each tree item carries the object number
 * of its outline item in lParam, and that number links the two sides. TreeMsgHandler::start binds
 * tree, document and owner, and refill builds the items; afterwards the editor passes commands,
 * notifications and mouse messages in. Moves, deletions and edits change the outline first and the
 * tree second, then call edited() to tell the owner. TreeDragDrop only tracks the mouse and names
 * a target, leaving the move itself to onDrop.
 */
#include "BookmarkTree.h"

#include "App.h"
#include "DebugOutput.h"
#include "EditorResources.h"
#include "PageView.h"
#include "PdfBridge.h"
#include "resource.h"

#include "PdfMem.h"
#include "PdfObjects.h"

#include <windowsx.h>

#include <set>

using namespace qm::pdf;

// --- the tree pane ------------------------------------------------------------

CMyTreeView::~CMyTreeView() {
    if (hwnd()) DestroyWindow(hwnd());
}

HWND CMyTreeView::createTree(HWND parent, int id) {
    HWND w = CreateWindowEx(0, WC_TREEVIEW, TEXT(""),
                            WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS |
                                TVS_SHOWSELALWAYS | TVS_FULLROWSELECT,
                            0, 0, 10, 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandle(nullptr), nullptr);
    // Without the subclass the focus message would not reach processMessage, so a control that
    // can't be subclassed is given up altogether.
    if (w && !subclass(w)) {
        DestroyWindow(w);
        return nullptr;
    }
    return w;
}

bool CMyTreeView::processMessage(UINT message, WPARAM, LPARAM, LRESULT&) {
    // The focus change is only reported; returning false leaves the message untaken.
    if (message == WM_SETFOCUS && focusListener) focusListener->focusReceived(hwnd());
    return false;
}

// --- the bookmark dialog -----------------------------------------------------------

EditBookmarkDlg::EditBookmarkDlg(const TString& c, const TString& t, int p, int n)
    : Dialog(IDD_EDIT_BOOKMARK), caption(c), title(t), page(p), pageCount(n) {}

// The page shown here counts from 1, whereas the outline counts from 0; the callers convert both
// ways.
BOOL EditBookmarkDlg::onInitDialog() {
    if (!setItemText(IDC_BOOKMARK_TITLE, title.c_str())) {
        MessageBeep(MB_OK);
        SetFocus(item(IDC_BOOKMARK_TITLE));
    }
    if (!SetDlgItemInt(hwnd(), IDC_BOOKMARK_PAGE, UINT(page), TRUE)) {
        MessageBeep(MB_OK);
        SetFocus(item(IDC_BOOKMARK_PAGE));
    }
    SetWindowText(hwnd(), caption.c_str());
    centerWindow(hwnd(), GetParent(hwnd()));
    return TRUE;
}

void EditBookmarkDlg::onOk() {
    // The title is overwritten even if the page is then refused and the dialog stays open, so
    // callers read the fields only after IDOK.
    title = itemText(IDC_BOOKMARK_TITLE);
    BOOL ok = FALSE;
    // Read as a signed number, so "-3" parses and gets the range message below, while text that is
    // no number only beeps.
    int p = int(GetDlgItemInt(hwnd(), IDC_BOOKMARK_PAGE, &ok, TRUE));
    if (!ok) {
        MessageBeep(MB_OK);
        SetFocus(item(IDC_BOOKMARK_PAGE));
        return;
    }
    // With 12 pages, 1 to 12 pass, and 0 and 13 are refused. The add command relies on this when
    // it indexes the page array.
    if (p < 1 || p > pageCount) {
        MessageBox(hwnd(), TEXT("Invalid page number"), TEXT("Error"), MB_ICONHAND);
        return;
    }
    page = p;
    endDialog(IDOK);
}

// --- dragging ---------------------------------------------------------------

void TreeDragDrop::begin(HWND tree, HTREEITEM item, POINT at, HWND owner) {
    // The drag state is set only once there is an image, so a failure here leaves no drag half
    // begun. The control can make an image only if it has an image list, which start() gives it.
    HIMAGELIST image = TreeView_CreateDragImage(tree, item);
    if (!image) return;
    tree_ = tree;
    item_ = item;
    owner_ = owner;
    image_ = image;
    target_ = nullptr;
    ImageList_BeginDrag(image_, 0, 0, 0);
    ImageList_DragEnter(tree_, at.x, at.y);
    // ShowCursor counts its calls; buttonUp makes the matching call with TRUE.
    ShowCursor(FALSE);
    // The capture goes to the owner window, which then gets the mouse messages even outside the
    // tree and must pass them to onMouse.
    SetCapture(owner_);
    dragging_ = true;
}

bool TreeDragDrop::mouseMove(POINT screen) {
    if (!dragging_) return false;
    POINT p = screen;
    ScreenToClient(tree_, &p);
    TVHITTESTINFO hit = {};
    hit.pt = p;
    HTREEITEM under = TreeView_HitTest(tree_, &hit);
    // The highlight is redrawn only when the item changes. Over empty space the last target stays.
    if (under && under != target_) {
        // The drag image is hidden while the tree repaints its highlight, as otherwise traces of
        // it would remain on the screen.
        ImageList_DragShowNolock(FALSE);
        TreeView_SelectDropTarget(tree_, under);
        ImageList_DragShowNolock(TRUE);
        target_ = under;
    }
    ImageList_DragMove(p.x, p.y);
    return true;
}

// Undoes what begin() set up, then judges the drop. `dragged` is written only if a drag was
// running.
HTREEITEM TreeDragDrop::buttonUp(HTREEITEM* dragged) {
    if (!dragging_) return nullptr;
    dragging_ = false;
    ReleaseCapture();
    ShowCursor(TRUE);
    ImageList_DragLeave(tree_);
    ImageList_EndDrag();
    ImageList_Destroy(image_);
    image_ = nullptr;
    TreeView_SelectDropTarget(tree_, nullptr);
    TreeView_SelectItem(tree_, item_);
    *dragged = item_;
    HTREEITEM target = target_;
    if (!target || target == item_) return nullptr;
    // Refuses a drop into the dragged item's own branch, which would make the item its own
    // ancestor. If A holds B and B holds C, dropping A on C climbs from C to B to A and returns
    // null.
    for (HTREEITEM up = TreeView_GetParent(tree_, target); up; up = TreeView_GetParent(tree_, up))
        if (up == item_) return nullptr;
    return target;
}

// --- the handler --------------------------------------------------------------

TreeMsgHandler::TreeMsgHandler() = default;

TreeMsgHandler::~TreeMsgHandler() {
    // A tree view does not destroy its normal image list, so the handler has to.
    if (images_) ImageList_Destroy(images_);
}

void TreeMsgHandler::start(HWND tree, Pdf* document, BookmarkTreeOwner* owner) {
    tree_ = tree;
    document_ = document;
    owner_ = owner;
    // A pending cut names an object of the previous document and must not survive the change.
    cut_ = 0;
    cutTreeItem_ = nullptr;
    if (!images_) {
        // Strips of 16 pixel wide images, with magenta as the transparent colour.
        images_ = ImageList_LoadImage(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDB_TAB_BOOKMARKS), 16, 1,
                                      RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION);
        if (images_) TreeView_SetImageList(tree_, images_, TVSIL_NORMAL);
    }
    if (owner_) owner_->setPasteEnabled(false);
    refill();
}

void TreeMsgHandler::refill() {
    if (!tree_) return;
    // Without a document the function ends just after this clearing, with an empty tree, no
    // outline and root_ at 0.
    TreeView_DeleteItem(tree_, TVI_ROOT);
    outline_.reset();
    root_ = 0;
    PdfMem* doc = document_ ? document_->document() : nullptr;
    if (!doc) return;
    try {
        outline_.reset(new PdfOutlineTree(doc));
        root_ = outline_->getOutlinesRoot();
        // With no outline root the number is 0 and nothing is inserted.
        insertTreeItems(root_, TVI_ROOT, tree_);
        HTREEITEM top = TreeView_GetRoot(tree_);
        if (top) TreeView_Expand(tree_, top, TVE_EXPAND);
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: bookmarks tree - ") + e.what() + "\n").c_str());
    }
}

HTREEITEM TreeMsgHandler::insertOne(HTREEITEM parent, int item, const TString& text) {
    TVINSERTSTRUCT insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    // The control copies the text during the call, so the string may be a temporary and the cast
    // leads to no write.
    insert.item.pszText = const_cast<TCHAR*>(text.c_str());
    insert.item.lParam = item;
    return TreeView_InsertItem(tree_, &insert);
}

// Adds an item and its whole branch below `parent`, reading titles and children from the outline.
// It fills the complete tree and also rebuilds a branch after a move, when the outline must
// already hold the new order.
void TreeMsgHandler::insertTreeItems(int item, HTREEITEM parent, HWND tree) {
    if (!outline_ || !item) return;
    tree_ = tree;
    // An outline whose links loop: every item is shown once.
    std::set<int> seen;
    struct Walk {
        TreeMsgHandler* self;
        std::set<int>& seen;
        void run(int n, HTREEITEM under) {
            // insert() reports false for a number already present. If 7 lists 9 and 9 lists 7
            // again, the second visit to 7 stops here.
            if (!seen.insert(n).second) return;
            // The root is the outline itself rather than a bookmark, so its label comes from the
            // resources.
            TString text = n == self->root_ ? loadResourceString(IDS_TAB_BOOKMARKS) : fromU16(self->outline_->getTitle(n));
            HTREEITEM t = self->insertOne(under, n, text);
            if (!t) return;
            for (int child : self->outline_->children(n)) run(child, t);
        }
    } walk{this, seen};
    try {
        walk.run(item, parent);
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: bookmarks tree - ") + e.what() + "\n").c_str());
    }
}

// Gives 0 for a null item and for one that can't be read, so callers need only one test.
int TreeMsgHandler::itemNumber(HTREEITEM item) const {
    if (!item) return 0;
    TVITEM tv = {};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    if (!TreeView_GetItem(tree_, &tv)) return 0;
    return int(tv.lParam);
}

HTREEITEM TreeMsgHandler::findItem(int number, HTREEITEM from) const {
    for (HTREEITEM t = from ? from : TreeView_GetRoot(tree_); t; t = TreeView_GetNextSibling(tree_, t)) {
        if (itemNumber(t) == number) return t;
        // The child must be tested before the recursion: a null `from` means the tree's first
        // item, so passing it on from a leaf would start the search over without end.
        if (HTREEITEM child = TreeView_GetChild(tree_, t))
            if (HTREEITEM found = findItem(number, child)) return found;
    }
    return nullptr;
}

HTREEITEM TreeMsgHandler::selected() const { return tree_ ? TreeView_GetSelection(tree_) : nullptr; }

// Also true for no item and for one without a number, so a single test guards the commands that
// need a real bookmark.
bool TreeMsgHandler::isRoot(HTREEITEM item) const { return !item || itemNumber(item) == root_ || !itemNumber(item); }

// Turns the exception of a refused permission check into false. It also proves that document and
// outline exist, which the code after it relies on.
bool TreeMsgHandler::permitted() {
    if (!document_ || !document_->document() || !outline_) return false;
    try {
        document_->checkPermission(PERMIT_MODIFY, PERMIT_ASSEMBLE);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TreeMsgHandler::edited() {
    bookmarksChanged = true;
    if (owner_) owner_->bookmarksEdited();
}

// True means the command belongs to the tree, even when it was refused or threw; false is left for
// other ids.
bool TreeMsgHandler::onCommand(UINT id) {
    HTREEITEM sel = selected();
    try {
        switch (id) {
        case ID_EDIT_CUT:
            if (isRoot(sel) || !permitted()) return true;
            // Cutting only remembers the bookmark. It stays in the outline and the tree until a
            // paste moves it.
            cut_ = itemNumber(sel);
            cutTreeItem_ = sel;
            if (owner_) owner_->setPasteEnabled(true);
            edited();
            return true;
        case ID_EDIT_PASTE: {
            if (!cut_ || !sel || !permitted()) return true;
            int target = itemNumber(sel);
            // The outline decides: if it refuses the move, the tree is left alone and the cut
            // stays pending.
            if (outline_->moveItem(cut_, target)) {
                // The branch is built anew under the target and the old one then removed. Its
                // object numbers stay the same, but its tree handles are new.
                insertTreeItems(cut_, sel, tree_);
                if (cutTreeItem_) TreeView_DeleteItem(tree_, cutTreeItem_);
                TreeView_Expand(tree_, sel, TVE_EXPAND);
            } else {
                return true;
            }
            cut_ = 0;
            cutTreeItem_ = nullptr;
            if (owner_) owner_->setPasteEnabled(false);
            edited();
            return true;
        }
        case ID_BOOKMARK_DELETE: {
            if (isRoot(sel) || !permitted()) return true;
            int n = itemNumber(sel);
            // The library's deleteItemTree unlinks the item itself; unlinking
            // it twice would cut its parent's list.
            document_->document()->numberingClean = false;
            outline_->deleteItemTree(n);
            // Brings the outline's item counts up to date after the removal, starting from the
            // root.
            outline_->recount(root_);
            // A cut waiting on this very item is dropped, or a paste would try to move a deleted
            // object.
            if (cut_ == n) {
                cut_ = 0;
                cutTreeItem_ = nullptr;
                if (owner_) owner_->setPasteEnabled(false);
            }
            TreeView_DeleteItem(tree_, sel);
            edited();
            return true;
        }
        case ID_BOOKMARK_RENAME:
            if (isRoot(sel) || !permitted()) return true;
            // Only opens the label for editing; the new title is stored when the end of the edit
            // arrives in onNotify.
            SendMessage(tree_, TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(sel));
            return true;
        case ID_BOOKMARK_EDIT: {
            if (isRoot(sel) || !permitted()) return true;
            int n = itemNumber(sel);
            int page = outline_->destPage(n);
            // A bookmark that leads to no page can't be edited in this dialog.
            if (page < 0) return true;
            EditBookmarkDlg dialog(loadResourceString(IDS_EDIT_BOOKMARK), fromU16(outline_->getTitle(n)), page + 1,
                                   document_->getPageCount());
            if (dialog.doModal(GetParent(tree_) ? GetAncestor(tree_, GA_ROOT) : nullptr) != IDOK) return true;
            // Back to counting from 0: a bookmark to page index 4 was shown as 5 and returns as 4.
            outline_->setItem(n, toU16(dialog.title).c_str(), dialog.page - 1, nullptr, nullptr);
            TVITEM tv = {};
            tv.mask = TVIF_TEXT;
            tv.hItem = sel;
            tv.pszText = const_cast<TCHAR*>(dialog.title.c_str());
            TreeView_SetItem(tree_, &tv);
            edited();
            return true;
        }
        case ID_BOOKMARK_ADD: {
            // The root is allowed here, unlike in the other editing commands, since a new bookmark
            // may be placed directly under it.
            if (!sel || !permitted()) return true;
            int current = owner_ ? owner_->currentPage() : 0;
            EditBookmarkDlg dialog(loadResourceString(IDS_ADD_BOOKMARK), TString(), current < 0 ? 1 : current + 1,
                                   document_->getPageCount());
            if (dialog.doModal(GetAncestor(tree_, GA_ROOT)) != IDOK) return true;
            PdfMem* doc = document_->document();
            PageDict* page = doc->pages[dialog.page - 1];
            page->table = &doc->objects;
            // Must run before addItem, which is given the page height. The position 0, height is
            // the top left corner, as PDF coordinates run upwards from the bottom.
            page->readMediaBox();
            int n = outline_->addItem(itemNumber(sel), toU16(dialog.title).c_str(), dialog.page - 1, 0, page->height);
            if (!n) return true;
            insertOne(sel, n, dialog.title);
            TreeView_Expand(tree_, sel, TVE_EXPAND);
            edited();
            return true;
        }
        }
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: bookmark command - ") + e.what() + "\n").c_str());
        return true;
    }
    return false;
}

bool TreeMsgHandler::onNotify(NMHDR* nm, LRESULT& result) {
    // The W and A forms of each code are both handled below, because the control may send either.
    if (!nm || nm->hwndFrom != tree_) return false;
    switch (nm->code) {
    case TVN_SELCHANGEDW:
    case TVN_SELCHANGEDA: {
        auto* tv = reinterpret_cast<NMTREEVIEW*>(nm);
        int n = int(tv->itemNew.lParam);
        // The root and an empty selection have no page to go to.
        if (n && n != root_ && outline_) {
            try {
                int page = outline_->destPage(n);
                if (page >= 0 && owner_) owner_->goToPage(page);
            } catch (const std::exception& e) {
                debugOut((std::string("Error selecting bookmark - ") + e.what() + "\n").c_str());
            }
        }
        result = 0;
        return true;
    }
    case TVN_SELCHANGINGW:
    case TVN_SELCHANGINGA:
    case TVN_DELETEITEMW:
    case TVN_DELETEITEMA: result = 0; return true;
    case TVN_BEGINLABELEDITW:
    case TVN_BEGINLABELEDITA: {
        auto* info = reinterpret_cast<NMTVDISPINFO*>(nm);
        int n = int(info->item.lParam);
        // A nonzero result cancels the edit, which keeps the root's label fixed.
        result = n && n != root_ ? 0 : 1;
        return true;
    }
    case TVN_ENDLABELEDITW:
    case TVN_ENDLABELEDITA: {
        auto* info = reinterpret_cast<NMTVDISPINFO*>(nm);
        result = 0;
        // The text is null when the user cancelled. With the result still 0 the control puts the
        // old label back, and an empty title is turned down the same way.
        if (!info->item.pszText || !info->item.pszText[0] || !outline_) return true;
        TString text;
        // In the A form the pointer really leads to narrow text, so it has to be converted before
        // use.
        if (nm->code == TVN_ENDLABELEDITA)
            text = toTString(reinterpret_cast<const char*>(info->item.pszText), CP_ACP);
        else
            text = info->item.pszText;
        int n = int(info->item.lParam);
        if (!n || n == root_ || !permitted()) return true;
        try {
            document_->document()->objects.setText(n, "/Title", toU16(text).c_str());
            if (PdfObject* o = document_->document()->objects.objectAt(n)) o->modified = true;
        } catch (const std::exception& e) {
            debugOut((std::string("tvrview: renaming a bookmark - ") + e.what() + "\n").c_str());
            return true;
        }
        edited();
        // Tells the control to keep the new label, now that the document has the title.
        result = 1;
        return true;
    }
    case TVN_BEGINDRAGW:
    case TVN_BEGINDRAGA: {
        auto* tv = reinterpret_cast<NMTREEVIEW*>(nm);
        if (isRoot(tv->itemNew.hItem)) return true;
        // ptDrag is in the tree's client coordinates, as begin() expects.
        drag_.begin(tree_, tv->itemNew.hItem, tv->ptDrag, GetParent(tree_));
        result = 0;
        return true;
    }
    }
    return false;
}

bool TreeMsgHandler::onMouse(UINT message, WPARAM, LPARAM lp) {
    if (!drag_.dragging()) return false;
    if (message == WM_MOUSEMOVE) {
        POINT p;
        // mouseMove wants screen coordinates, so the cursor is asked directly and the message's
        // own position is not used.
        GetCursorPos(&p);
        return drag_.mouseMove(p);
    }
    if (message == WM_LBUTTONUP) {
        HTREEITEM dragged = nullptr;
        HTREEITEM target = drag_.buttonUp(&dragged);
        // Permission is checked only at the drop, so a drag can be started in a protected document
        // but changes nothing there.
        if (target && permitted()) onDrop(tree_, target, dragged);
        (void)lp;
        return true;
    }
    return false;
}

// Expects an outline to exist, which permitted() has confirmed in onMouse.
bool TreeMsgHandler::onDrop(HWND tree, HTREEITEM target, HTREEITEM dragged) {
    int item = itemNumber(dragged), to = itemNumber(target);
    if (!item || !to || item == root_) return true;
    try {
        // As with paste, a refused move returns before the tree is touched.
        if (!outline_->moveItem(item, to)) return true;
        insertTreeItems(item, target, tree);
        TreeView_DeleteItem(tree, dragged);
        TreeView_Expand(tree, target, TVE_EXPAND);
        edited();
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview: moving a bookmark - ") + e.what() + "\n").c_str());
    }
    return true;
}

bool TreeMsgHandler::onContextMenu(HWND window, LPARAM lp, HWND owner) {
    if (window != tree_) return false;
    HMENU menu = LoadMenu(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDR_EDITFRAME));
    if (!menu) return true;
    POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    // Both coordinates are -1 when the menu was called from the keyboard; it then opens at the
    // cursor.
    if (p.x == -1 && p.y == -1) GetCursorPos(&p);
    // The chosen entry goes to `owner` as WM_COMMAND and has to be passed to onCommand from there.
    TrackPopupMenu(GetSubMenu(menu, 2), TPM_RIGHTBUTTON, p.x, p.y, 0, owner, nullptr);
    DestroyMenu(menu);
    return true;
}
