// The editor's bookmarks tree: the tree pane, its message handler (the
// bookmark commands, label editing, selection, cut and paste, drag and
// drop) and the dialog that edits a bookmark's title and page. Every change
// goes straight into the document's outline.
#pragma once

#include "Dialog.h"
#include "TString.h"
#include "Window.h"

#include "PdfOutlineTree.h"

#include <commctrl.h>

#include <memory>

class SetFocusEventListener;

namespace qm::pdf {
class Pdf;
}

// What the tree asks of the editor.
class BookmarkTreeOwner {
public:
    virtual ~BookmarkTreeOwner() = default;
    virtual void goToPage(int index) = 0;
    virtual int currentPage() = 0;
    virtual void bookmarksEdited() = 0;
    virtual void setPasteEnabled(bool on) = 0;
};

class CMyTreeView : public Window {
public:
    ~CMyTreeView() override;
    HWND createTree(HWND parent, int id);
    SetFocusEventListener* focusListener = nullptr;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

class EditBookmarkDlg : public Dialog {
public:
    EditBookmarkDlg(const TString& caption, const TString& title, int page, int pageCount);
    TString caption, title;
    int page, pageCount;

protected:
    BOOL onInitDialog() override;
    void onOk() override;
};

class TreeDragDrop {
public:
    void begin(HWND tree, HTREEITEM item, POINT at, HWND owner);
    // True while a drag runs (the messages were taken).
    bool mouseMove(POINT screen);
    // The target of the drop, null when nothing is to happen.
    HTREEITEM buttonUp(HTREEITEM* dragged);
    bool dragging() const { return dragging_; }

private:
    HTREEITEM item_ = nullptr, target_ = nullptr;
    HWND tree_ = nullptr, owner_ = nullptr;
    HIMAGELIST image_ = nullptr;
    bool dragging_ = false;
};

class TreeMsgHandler {
public:
    TreeMsgHandler();
    virtual ~TreeMsgHandler();

    // Binds the tree to the document and fills it.
    void start(HWND tree, qm::pdf::Pdf* document, BookmarkTreeOwner* owner);
    // The tree emptied and filled again from the outline.
    void refill();
    void insertTreeItems(int item, HTREEITEM parent, HWND tree);
    virtual bool onDrop(HWND tree, HTREEITEM target, HTREEITEM dragged);

    // The editor's command, notification or mouse message; true when taken.
    bool onCommand(UINT id);
    bool onNotify(NMHDR* nm, LRESULT& result);
    bool onMouse(UINT message, WPARAM wp, LPARAM lp);
    bool onContextMenu(HWND window, LPARAM lp, HWND owner);

    int cutItem() const { return cut_; }
    bool pastePending() const { return cut_ != 0; }
    bool bookmarksChanged = false;
    HWND tree() const { return tree_; }
    // The object number of a tree item (0 none).
    int itemNumber(HTREEITEM item) const;
    HTREEITEM findItem(int number, HTREEITEM from = nullptr) const;

private:
    bool permitted();
    void edited();
    HTREEITEM selected() const;
    bool isRoot(HTREEITEM item) const;
    HTREEITEM insertOne(HTREEITEM parent, int item, const TString& text);

    int cut_ = 0;
    HTREEITEM cutTreeItem_ = nullptr;
    TreeDragDrop drag_;
    HIMAGELIST images_ = nullptr;
    std::unique_ptr<qm::pdf::PdfOutlineTree> outline_;
    qm::pdf::Pdf* document_ = nullptr;
    BookmarkTreeOwner* owner_ = nullptr;
    HWND tree_ = nullptr;
    int root_ = 0;
};
