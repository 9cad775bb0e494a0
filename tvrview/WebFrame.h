// The post-print window: the main window of tvrview. It shows the current
// document in its web view (always through a fresh copy of the working
// file), offers the document commands of menu 129 and of its toolbar,
// receives a newly printed document as command 32792 ("append"), and keeps
// its placement and toolbar layout across runs.
#pragma once

#include "AdvertBanner.h"
#include "CustomButtons.h"
#include "Dialog.h"
#include "MessageLoop.h"
#include "TString.h"
#include "WebView.h"
#include "Window.h"

#include <map>

// Where a newly printed document comes from: the channel's receiver leaves
// its name (lastfile) and the App appends it. Tests put their own.
class DocumentArrival {
public:
    virtual ~DocumentArrival() = default;
    // The last printed file, or empty.
    virtual TString lastPrintedFile();
    // Appends the last printed file to the open document; true when pages were added.
    virtual bool appendLastFile();
};

class WebFrame : public Window, public MessageFilter, public IdleHandler, public PageBrowserEvents {
public:
    WebFrame();
    ~WebFrame() override;

    // Creates the window (hidden); placeAndShow shows it.
    HWND createFrame();
    void placeAndShow();
    void reloadDocument();
    void markModifiedAndReload();
    void updateCommandStates();
    void saveWindowPlacement();
    // The rectangle the window gets: see placeAndShow.
    RECT computeWindowRect();
    static bool isPdfHandlerRegistered();

    bool preTranslateMessage(MSG* msg) override;
    bool onIdle() override;

    CWebView& view() { return view_; }
    Toolbar& toolbar() { return toolbar_; }
    CustomButtons& customButtons() { return custom_; }
    AdvertBanner* banner() { return bannerCreated_ ? &banner_ : nullptr; }
    HWND statusBar() const { return status_; }
    HWND rebar() const { return rebar_; }
    // The enabled state recorded for a command (true when none recorded).
    bool commandEnabled(UINT id) const;
    bool commandChecked(UINT id) const;

    DocumentArrival* arrival = &defaultArrival_;
    // Told when a page has been loaded in the view (tests wait on it).
    PageBrowserEvents* loaded = nullptr;
    // The program was started with "-config": the placement is not saved.
    bool configMode = false;
    // The thread's loop ends with the window (the program's main window).
    bool quitOnDestroy = false;

    // Open's work after its dialog: the chosen file replaces the document.
    bool openChosenFile(const TString& path);
    // The options sheet for the current printer, modal to this window.
    virtual void runOptionsSheet();

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void onFinalMessage() override;
    void documentComplete(const TString& address) override;

private:
    LRESULT onCreate();
    bool onClose();
    void onSize();
    void onGetMinMaxInfo(MINMAXINFO* info);
    LRESULT onNotify(NMHDR* nm, bool& handled);
    void onInitMenuPopup(HMENU menu);
    bool onCommand(UINT id, HWND from);

    void onOpen();
    void onCloseDocument();
    void onSaveAs();
    void onToggleViewer();
    void onAppendDocument();
    void onAbout();
    // The Vaultry button: the document handed to that product.
    void onArchiveProduct();
    void onPrinterOptions(UINT id);
    void reportNoPdfViewer();
    // Yes/No/Cancel about a changed document; false when cancelled.
    bool askToSaveChanges();
    bool hasDocument() const;
    void createToolbar();
    void createAdvertBanner();
    void addBand(HWND child, bool lineBreak);
    void setEnabled(UINT id, bool on);
    void setChecked(UINT id, bool on);
    void layout();
    int showViewer();

    Toolbar toolbar_;
    CustomButtons custom_;
    CWebView view_;
    AdvertBanner banner_;
    bool bannerCreated_ = false;
    HWND rebar_ = nullptr;
    HWND status_ = nullptr;
    HACCEL accelerators_ = nullptr;
    RECT fullHeightRect_ = {};
    int toolbarAreaHeight_ = 123;
    int tallTrackHeight_ = 0;
    std::map<UINT, bool> enabled_, checked_;
    DocumentArrival defaultArrival_;
};

// The bars of the viewer's frame windows (the post-print window and the
// editor): a rebar for the toolbar (null when it cannot be made) and a
// status bar saying "Ready".
HWND createFrameRebar(HWND frame);
HWND createFrameStatusBar(HWND frame);
// The bars sized to the frame's client area, and the part of it left between
// them (a bar that is hidden takes no room).
RECT placeFrameBars(HWND frame, HWND rebar, HWND status);

// The part after the last "\" or "/" (the whole path when it has neither).
TString fileNamePart(const TString& path);
// The text cut at its last "." (when it has one) with ".pdf" after it.
TString withPdfExtension(const TString& path);

// The prompt for an attachment's name (dialog 205): the edit starts with
// the given text and holds the answer after OK.
class AskForAttachment : public Dialog {
public:
    explicit AskForAttachment(const TString& initial);
    TString text;

protected:
    BOOL onInitDialog() override;
    void onOk() override;
};

// Dialog 245: asked before exiting with a document that was not saved.
// "Don't show this window again" writes PromptForSaveOnExit = 0.
int runExitSaveDialog(HWND owner);

// The post-print window on the calling thread until it closes; the loop's
// exit code. The window is shown when a document is open or showViewer is 1.
int runPostPrintWindow(int showCode);
