// The browser the post-print window's web view hosts: the project's own page
// view behind the few calls of the browser interface that the view uses
// (navigate, busy and ready state, the document-complete event). It draws a
// PDF file's pages with the page library (fit width, scroll, zoom, page up
// and down) and shows any other address as a plain page with its link.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <ocidl.h>
#include <unknwn.h>

#include <vector>

// The message by which a frame hands its keyboard and mouse messages to a
// hosted control first (the MSG in lParam); non-zero when the control used it.
#ifndef WM_FORWARDMSG
#define WM_FORWARDMSG 0x037F
#endif

// Told when a navigation has loaded (or failed to load) its address.
class PageBrowserEvents {
public:
    virtual ~PageBrowserEvents() = default;
    virtual void documentComplete(const TString& address) = 0;
};

// {6C1E5B7A-3F21-4D8B-9A47-2E0D5C9B1F63}
extern const IID IID_IPageBrowser;

struct IPageBrowser : public IUnknown {
    // Starts loading `address` (a file path or a web address); the load
    // completes on the window's thread, after this returns.
    STDMETHOD(Navigate)(BSTR address, LONG flags) = 0;
    STDMETHOD(get_Busy)(VARIANT_BOOL* busy) = 0;
    STDMETHOD(get_ReadyState)(READYSTATE* state) = 0;
};

// The browser's window and state, for the view and the tests.
class PageBrowserInfo {
public:
    virtual ~PageBrowserInfo() = default;
    virtual HWND window() const = 0;
    virtual void setEvents(PageBrowserEvents* events) = 0;
    // Page count of the document shown (0: none or not a PDF file) and the
    // page at the top of the view (0-based).
    virtual int pageCount() const = 0;
    virtual int currentPage() const = 0;
    virtual bool showPage(int index) = 0;
    // Where the page is drawn now, in the window's client coordinates.
    virtual RECT pageRect(int index) const = 0;
    // Pixels per point; 0 means fit width (the start).
    virtual void setZoom(double zoom) = 0;
    virtual double zoom() const = 0;
    // The next load opens at the page shown now (a reload of the same
    // document) instead of the first.
    virtual void setKeepPage(bool keep) = 0;
    // The addresses navigated to, in order.
    virtual const std::vector<TString>& navigations() const = 0;
    // While held, a navigation stays loading (the busy state a slow load
    // shows); releasing it completes the waiting load.
    virtual void holdLoading(bool hold) = 0;
};

// Creates the browser as a child of `parent` filling its client area; the
// first reference is the caller's. Null when the window cannot be made.
IPageBrowser* createPageBrowser(HWND parent, const TCHAR* startAddress);
PageBrowserInfo* pageBrowserInfo(IPageBrowser* browser);
