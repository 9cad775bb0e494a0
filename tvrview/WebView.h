// The web view of the post-print window: the child window that hosts the
// browser. It never shows the working file itself: each navigation goes to a
// fresh copy (getTempBrowserFile), and while the browser is busy a timer
// tries again until the wanted file is shown.
#pragma once

#include "Handles.h"
#include "PageBrowser.h"
#include "TString.h"
#include "Window.h"

const UINT_PTR RELOAD_ASAP_TIMER_ID = 1091;
const UINT kReloadPeriodMs = 800;

// Deletes the previous browser copy, makes the current one the previous and,
// for a non-empty path, copies the file to a new temporary name that becomes
// the current one (empty when the copy failed, which is told). At most two
// copies exist: App::browserCopies holds them.
TString getTempBrowserFile(const TString& path);

class CWebView : public Window, public PageBrowserEvents {
public:
    CWebView();
    ~CWebView() override;

    HWND createView(HWND parent, const RECT& r);

    // The file to show; shows it now or on the timer unless the viewer is in
    // automation mode or showViewer is 0.
    void browseTo(const TString& file);
    void reloadAsap();
    void navigate();
    bool isBusy();

    const TString& wantedFile() const { return wantedFile_; }
    const TString& shownFile() const { return shownFile_; }
    const TString& previousCopy() const { return previousCopy_; }
    IPageBrowser* browser() const { return browser_.get(); }
    PageBrowserInfo* browserInfo() const { return pageBrowserInfo(browser_.get()); }
    bool reloadTimerRunning() const { return timerRunning_; }
    // Ticks of the reload timer so far.
    int reloadTicks() const { return ticks_; }

    // Told each time the browser has loaded a page.
    PageBrowserEvents* owner = nullptr;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void documentComplete(const TString& address) override;

private:
    void onReloadTimer(UINT_PTR id);
    void stopTimer();
    bool showsPages() const;

    TString previousCopy_;
    DWORD lastTick_ = 0;
    ScopedComPtr<IPageBrowser> browser_;
    TString wantedFile_;
    TString shownFile_;
    bool timerRunning_ = false;
    TString lastNavigated_;
    int ticks_ = 0;
};
