/*
 * Shows a document in an embedded browser by navigating to a temporary copy of the file, and keeps
 * trying until that works. browseTo records the wanted file and calls reloadAsap, which stops the
 * timer, tries navigate once and starts the timer again if the wanted file is still not the shown
 * one. Each accepted tick repeats that step. Success is signalled only by navigate setting
 * shownFile_ equal to wantedFile_. The temporary copy names are held in the application object.
 */
#include "WebView.h"

#include "App.h"
#include "DocumentFiles.h"

namespace {
const TCHAR kViewClass[] = TEXT("QuiremillWebView");
}

// Shifts the two remembered names before copying: with [B, A] and a new copy C, A is deleted and
// the result is [C, B]. An empty path still shifts them, and an empty return means there is no
// copy to show.
TString getTempBrowserFile(const TString& path) {
    TString* copies = app().browserCopies;  // [0] current, [1] previous
    if (!copies[1].empty()) DeleteFile(copies[1].c_str());
    copies[1] = copies[0];
    copies[0].clear();
    if (path.empty()) return copies[0];
    TString copy = makeTempPdfName(path.c_str());
    if (copy.empty()) return copy;
    if (!CopyFile(path.c_str(), copy.c_str(), FALSE)) {
        // Reported before the cleanup, since DeleteFile can overwrite the thread's last error
        // code.
        app().showLastErrorBox(TEXT("getTempBrowserFile CopyFile()"), path.c_str());
        DeleteFile(copy.c_str());
        return TString();
    }
    copies[0] = copy;
    return copy;
}

CWebView::CWebView() = default;

CWebView::~CWebView() {
    if (hwnd()) KillTimer(hwnd(), RELOAD_ASAP_TIMER_ID);
    // Detaches this object so the browser holds no pointer to a destroyed view.
    if (PageBrowserInfo* info = browserInfo()) info->setEvents(nullptr);
}

HWND CWebView::createView(HWND parent, const RECT& r) {
    if (!registerWindowClass(kViewClass, 0, nullptr, LoadCursor(nullptr, IDC_ARROW))) return nullptr;
    return create(kViewClass, parent, TEXT(""), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                  WS_EX_CLIENTEDGE, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

bool CWebView::showsPages() const {
    return !app().automationMode && app().getIntOption(TEXT("showViewer"), 1) != 0;
}

void CWebView::browseTo(const TString& file) {
    wantedFile_ = file;
    if (!showsPages()) {
        // Nothing is copied or retried while the view is off.
        stopTimer();
        return;
    }
    app().viewerShown = true;
    // Forces a reload even when the same file is requested again. An empty name makes both fields
    // equal, so reloadAsap only stops the timer.
    shownFile_.clear();
    reloadAsap();
}

// A failed query counts as idle, so it does not block navigation.
bool CWebView::isBusy() {
    if (!browser_) return false;
    VARIANT_BOOL busy = VARIANT_FALSE;
    READYSTATE state = READYSTATE_COMPLETE;
    if (FAILED(browser_->get_Busy(&busy)) || FAILED(browser_->get_ReadyState(&state))) return false;
    return busy != VARIANT_FALSE || state == READYSTATE_UNINITIALIZED || state == READYSTATE_LOADING;
}

void CWebView::navigate() {
    if (!browser_) {
        browser_.reset(createPageBrowser(hwnd(), TEXT("about:blank")));
        if (!browser_) return;
        browserInfo()->setEvents(this);
    }
    // Leaving early keeps shownFile_ unchanged, which makes reloadAsap schedule another try.
    if (isBusy()) return;
    // Off (automation or showViewer 0): no copy is made at all.
    if (!showsPages()) return;
    TString copy = getTempBrowserFile(wantedFile_);
    if (copy.empty()) return;
    BSTR address = SysAllocString(copy.c_str());
    // A new version of the document shown opens where the user was.
    browserInfo()->setKeepPage(!lastNavigated_.empty() && lastNavigated_ == wantedFile_);
    HRESULT hr = address ? browser_->Navigate(address, 14) : E_OUTOFMEMORY;
    SysFreeString(address);
    if (FAILED(hr)) {
        DeleteFile(copy.c_str());
        return;
    }
    // The old copy goes only once the new navigation is accepted. If this delete fails,
    // getTempBrowserFile tries that name again on a later call.
    if (!previousCopy_.empty() && previousCopy_ != copy) DeleteFile(previousCopy_.c_str());
    previousCopy_ = copy;
    shownFile_ = wantedFile_;
    lastNavigated_ = wantedFile_;
}

void CWebView::stopTimer() {
    if (hwnd()) KillTimer(hwnd(), RELOAD_ASAP_TIMER_ID);
    timerRunning_ = false;
}

void CWebView::reloadAsap() {
    stopTimer();
    if (shownFile_ == wantedFile_) return;
    navigate();
    if (shownFile_ != wantedFile_ && showsPages() && hwnd()) {
        SetTimer(hwnd(), RELOAD_ASAP_TIMER_ID, kReloadPeriodMs, nullptr);
        timerRunning_ = true;
    }
}

void CWebView::onReloadTimer(UINT_PTR id) {
    if (id != RELOAD_ASAP_TIMER_ID) return;
    ++ticks_;
    DWORD now = GetTickCount();
    // Two ticks close together (one queued behind a reload that just ran)
    // make one attempt; the margin keeps the timer's own ticks, which the
    // tick count can show a few milliseconds early, from being dropped.
    if (lastTick_ != 0 && now - lastTick_ < kReloadPeriodMs - 50) return;
    lastTick_ = now;
    if (!showsPages()) {
        stopTimer();
        return;
    }
    reloadAsap();
}

void CWebView::documentComplete(const TString& address) {
    if (owner) owner->documentComplete(address);
}

bool CWebView::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (message) {
    case WM_TIMER:
        onReloadTimer(wp);
        result = 0;
        return true;
    case WM_SIZE:
        if (PageBrowserInfo* info = browserInfo())
            MoveWindow(info->window(), 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        // False leaves the message to further handling after the browser window is resized.
        return false;
    case WM_SETFOCUS:
        if (PageBrowserInfo* info = browserInfo()) SetFocus(info->window());
        return false;
    case WM_FORWARDMSG:
        if (PageBrowserInfo* info = browserInfo()) {
            result = SendMessage(info->window(), WM_FORWARDMSG, wp, lp);
            return true;
        }
        result = 0;
        return true;
    }
    return false;
}
