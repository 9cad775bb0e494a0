// The editor window: thumbnails and bookmarks on the left, the page view
// with its sticky notes on the right, the page, bookmark and note commands
// of menu 128, and Save. It runs on a user-interface thread of its own while
// the post-print window is disabled, and works on the App's document; on
// closing it keeps the changes (Save) or reads the working file again.
#pragma once

#include "BookmarkTree.h"
#include "CustomButtons.h"
#include "MessageLoop.h"
#include "PageView.h"
#include "Window.h"

#include <map>
#include <memory>

class DocumentArrival;

// The message the editor's thread posts to the post-print window when it
// ends after a save: the window shows the document again.
const UINT WM_EDITOR_SAVED = WM_APP + 2;

// The left pane: a tab control with "Thumbnails" and "Bookmarks"; its
// messages go to the bookmarks tree's handler first (the tree's
// notifications and a drag's captured mouse come here).
class MyCTabbedChildWindow : public Window {
public:
    ~MyCTabbedChildWindow() override;
    HWND createPane(HWND parent);
    void addTab(HWND page, const TString& text, int image);
    void showTab(int index);
    int activeTab() const { return active_; }
    HWND tabControl() const { return tabs_; }
    TreeMsgHandler* treeHandler = nullptr;
    HWND editor = nullptr;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void layout();
    HWND tabs_ = nullptr;
    std::vector<HWND> pages_;
    int active_ = 0;
    HIMAGELIST images_ = nullptr;
};

class EditFrame : public Window,
                  public MessageFilter,
                  public IdleHandler,
                  public SetFocusEventListener,
                  public PageViewOwner,
                  public BookmarkTreeOwner {
public:
    EditFrame();
    ~EditFrame() override;

    HWND createFrame(const RECT& r);
    void setViewsDocument();
    void refreshBookmarkTree();

    bool preTranslateMessage(MSG* msg) override;
    bool onIdle() override;
    void focusReceived(HWND window) override;

    // PageViewOwner
    void thumbnailClicked(int page) override { goToPage(page); }
    void pagesMoved() override;
    void documentChanged() override;
    HWND editorWindow() override { return hwnd(); }
    // BookmarkTreeOwner
    void goToPage(int index) override;
    int currentPage() override;
    void bookmarksEdited() override;
    void setPasteEnabled(bool on) override;

    CTvrviewView& mainView() { return main_; }
    CTvrviewView& thumbView() { return thumbs_; }
    TreeMsgHandler& treeHandler() { return tree_; }
    HWND treeWindow() const { return treeView_.hwnd(); }
    HWND zoomList() const { return zoom_; }
    HWND statusBar() const { return status_; }
    MyCTabbedChildWindow& pane() { return pane_; }
    bool commandEnabled(UINT id) const;
    bool treeHasFocus() const { return treeHasFocus_; }
    qm::render::DrawPdf* drawTarget() { return draw_.get(); }

    volatile LONG running = 1;
    bool saved = false;
    DocumentArrival* arrival = nullptr;

    // Splitter position (left pane width) in pixels.
    int splitterPosition() const { return split_; }

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    LRESULT onCreate();
    bool onClose();
    void layout();
    bool onCommand(UINT id, UINT code, HWND from);
    void onSave();
    void onSaveAs();
    void onInsertPages();
    void onAppendPages();
    void onDelete();
    void rotatePage(int degrees);
    void rotateDocument(int degrees);
    void onAppendDocument();
    void onZoomChange();
    bool choosePdfFile(TString& path);
    void setEnabled(UINT id, bool on);
    void closeNoteWindows();

    CTvrviewView main_, thumbs_;
    Toolbar toolbar_;
    MyCTabbedChildWindow pane_;
    CMyTreeView treeView_;
    TreeMsgHandler tree_;
    qm::render::Gfx drawDevice_;
    std::unique_ptr<qm::render::DrawPdf> draw_;
    HWND rebar_ = nullptr, status_ = nullptr, zoom_ = nullptr;
    HACCEL accelerators_ = nullptr;
    bool treeHasFocus_ = false;
    std::map<UINT, bool> enabled_;
    int split_ = 300;
    bool splitting_ = false;
};

// Starts the editor's thread; false (reported) when it cannot be made.
bool startEditFrameThread();
DWORD WINAPI editFrameThread(LPVOID);
// The editor's thread, for tests that wait for it to end.
HANDLE editFrameThreadHandle();
