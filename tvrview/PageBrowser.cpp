/*
 * Hosts a child window that shows a PDF as one scrolling column of pages, or a web address as a
 * clickable link. Navigate only records the address and posts a message; load() later opens the
 * file, collects page sizes in points, lays them out and reports completion. Scroll, zoom, size
 * and key handling all work through layout(), which sets the zoom and total height, and
 * setScroll(), which clamps the offset and asks for a repaint. After a change of zoom or pages,
 * layout() has to run before setScroll(), whose limit comes from the total height.
 */
#include "PageBrowser.h"

// The COM headers' "small" (a type of the IDL compiler) is a member name of
// the page library.
#undef small
#include "DrawPdf.h"
#include "Gfx.h"

#include "App.h"
#include "ComObject.h"
#include "PdfBridge.h"
#include "UrlDialog.h"
#include "UpdateCheck.h"
#include "Window.h"
#include "WindowsFonts.h"
#include "resource.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace qm::render;

const IID IID_IPageBrowser = {0x6c1e5b7a, 0x3f21, 0x4d8b, {0x9a, 0x47, 0x2e, 0x0d, 0x5c, 0x9b, 0x1f, 0x63}};

namespace {

const TCHAR kClassName[] = TEXT("QuiremillPageBrowser");
// Posted to itself by Navigate: the load runs after the call returns, as a
// browser's does.
const UINT kLoadMessage = WM_APP + 1;
const int kGap = 8;       // grey pixels around and between pages
const double kMinZoom = 0.05, kMaxZoom = 8.0;

bool endsWithPdf(const TString& address) { return endsWithNoCase(address, TEXT(".pdf")); }

// Page tops are pixels measured from the top of the whole column at the current zoom; subtracting
// scroll_ turns them into client coordinates.
class PageBrowserImpl : public IPageBrowser, public PageBrowserInfo, public Window {
public:
    ~PageBrowserImpl() override {
        // Destroying the window here, while the members still exist, lets messages sent during
        // destruction reach a complete object.
        if (hwnd()) DestroyWindow(hwnd());
    }

    void* findInterface(REFIID iid) {
        // The result leaves as void*, so the cast must pick the IPageBrowser base first; a plain
        // this could point at another part of the object.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPageBrowser)) return static_cast<IPageBrowser*>(this);
        return nullptr;
    }

    bool make(HWND parent, const TCHAR* start) {
        // The static initializer runs the font setup once per process, however many browsers are
        // made.
        static bool fonts = (useWindowsFonts(), true);
        (void)fonts;
        if (!registerWindowClass(kClassName, CS_HREDRAW | CS_VREDRAW, nullptr, LoadCursor(nullptr, IDC_ARROW)))
            return false;
        RECT r = {};
        GetClientRect(parent, &r);
        if (!create(kClassName, parent, TEXT(""), WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPSIBLINGS, 0, 0, 0,
                    r.right, r.bottom))
            return false;
        address_ = start ? start : TEXT("");
        state_ = READYSTATE_COMPLETE;
        return true;
    }

    // --- IPageBrowser ---
    STDMETHODIMP Navigate(BSTR address, LONG) override {
        if (!address) return E_INVALIDARG;
        if (!hwnd()) return E_FAIL;
        // Only pending_ changes here, so the old content stays on view until load(). Two quick
        // calls post two messages: the first loads the newer address, and the second finds the
        // state complete and does nothing.
        pending_ = TString(address);
        navigations_.push_back(pending_);
        state_ = READYSTATE_LOADING;
        if (!hold_) PostMessage(hwnd(), kLoadMessage, 0, 0);
        return S_OK;
    }
    STDMETHODIMP get_Busy(VARIANT_BOOL* busy) override {
        if (!busy) return E_POINTER;
        *busy = state_ == READYSTATE_LOADING ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP get_ReadyState(READYSTATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }

    // --- PageBrowserInfo ---
    HWND window() const override { return hwnd(); }
    void setEvents(PageBrowserEvents* events) override { events_ = events; }
    int pageCount() const override { return static_cast<int>(pages_.size()); }
    int currentPage() const override {
        // The current page is the first whose bottom edge lies below the scroll offset. With
        // 800-pixel pages, page 0 spans 8 to 808 and page 1 starts at 816; showPage(1) scrolls to
        // 808, where page 0 no longer counts and page 1 is reported.
        for (size_t i = 0; i < pages_.size(); ++i)
            if (pageTop(static_cast<int>(i)) + pageHeight(static_cast<int>(i)) > scroll_) return static_cast<int>(i);
        return pages_.empty() ? 0 : static_cast<int>(pages_.size()) - 1;
    }
    bool showPage(int index) override {
        if (index < 0 || index >= pageCount()) return false;
        // Stops one gap above the page. setScroll() clamps, so a short last page may not reach the
        // top of the view.
        setScroll(pageTop(index) - kGap);
        return true;
    }
    RECT pageRect(int index) const override {
        if (index < 0 || index >= pageCount()) return RECT{0, 0, 0, 0};
        int left = pageLeft(index), top = pageTop(index) - scroll_;
        return RECT{left, top, left + pageWidth(index), top + pageHeight(index)};
    }
    void setZoom(double zoom) override {
        // The page must be read before layout() changes zoom_, because page positions depend on
        // it. Zero or less goes back to fit width, and the view returns to the top of that page.
        int page = currentPage();
        zoomSet_ = zoom <= 0 ? 0 : std::min(kMaxZoom, std::max(kMinZoom, zoom));
        layout();
        showPage(page);
    }
    double zoom() const override { return zoom_; }
    void setKeepPage(bool keep) override { keepPage_ = keep; }
    const std::vector<TString>& navigations() const override { return navigations_; }
    void holdLoading(bool hold) override {
        hold_ = hold;
        // A load message that arrives during a hold is dropped, so releasing the hold has to post
        // a new one.
        if (!hold && state_ == READYSTATE_LOADING && hwnd()) PostMessage(hwnd(), kLoadMessage, 0, 0);
    }

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override {
        switch (message) {
        case kLoadMessage:
            if (state_ == READYSTATE_LOADING && !hold_) load();
            result = 0;
            return true;
        case WM_SIZE:
            // setScroll() updates the scroll bar, which can send another WM_SIZE; the flag stops
            // that from re-entering the layout.
            if (!sizing_) {
                sizing_ = true;
                layout();
                setScroll(scroll_);
                sizing_ = false;
            }
            return false;
        case WM_ERASEBKGND:
            // Claims the background as erased, since paint() covers the whole client area from an
            // off-screen bitmap; erasing first would flicker.
            result = 1;
            return true;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            paint(dc);
            EndPaint(hwnd(), &ps);
            result = 0;
            return true;
        }
        case WM_VSCROLL:
            onScroll(LOWORD(wp));
            result = 0;
            return true;
        case WM_MOUSEWHEEL: {
            int delta = GET_WHEEL_DELTA_WPARAM(wp);
            // Zoom steps start from the effective zoom, so the first one leaves fit width for a
            // fixed zoom. Otherwise one notch of 120 moves 60 pixels; multiplying before dividing
            // keeps fine steps, so a delta of 30 gives 15.
            if (GET_KEYSTATE_WPARAM(wp) & MK_CONTROL)
                setZoom(zoom_ * (delta > 0 ? 1.25 : 0.8));
            else
                setScroll(scroll_ - delta * 60 / WHEEL_DELTA);
            result = 0;
            return true;
        }
        case WM_KEYDOWN:
            if (onKey(static_cast<UINT>(wp))) {
                result = 0;
                return true;
            }
            return false;
        case WM_LBUTTONDOWN:
            SetFocus(hwnd());
            if (pages_.empty() && isWebAddress(address_)) openWebAddress(GetParent(hwnd()), address_);
            result = 0;
            return true;
        case WM_FORWARDMSG: {
            // Keys the frame hands on: the view's own paging keys.
            const MSG* msg = reinterpret_cast<const MSG*>(lp);
            result = msg && msg->message == WM_KEYDOWN && onKey(static_cast<UINT>(msg->wParam)) ? 1 : 0;
            return true;
        }
        }
        return false;
    }

private:
    struct PageSize {
        int width, height;  // points
    };

    void load() {
        // Has to be read before the pages are cleared. The keep request serves one load only and
        // is reset at once.
        int keep = keepPage_ ? currentPage() : 0;
        keepPage_ = false;
        address_ = pending_;
        pages_.clear();
        // The drawer was built on the document that pdf_ owns, so it goes first.
        draw_.reset();
        pdf_.reset();
        scroll_ = 0;
        if (endsWithPdf(address_)) {
            std::unique_ptr<Pdf> pdf(new Pdf);
            // The view gets copies that open without a password; one that
            // does not shows as an empty page.
            if (pdf->open(toU16(address_).c_str(), nullptr) && pdf->document()) {
                pdf_ = std::move(pdf);
                draw_.reset(new DrawPdf(pdf_->document(), &gfx_));
                int n = draw_->getPageCount();
                for (int i = 0; i < n; ++i) {
                    int w = 0, h = 0, x = 0, y = 0;
                    // A page whose size can't be read still gets an entry of 1 by 1 point, which
                    // keeps the indexes in step with the document.
                    if (!draw_->getPageSize(i, &w, &h, &x, &y)) w = h = 0;
                    pages_.push_back({std::max(w, 1), std::max(h, 1)});
                }
            }
        }
        // State, layout and scroll are settled before the event at the end, so a handler that asks
        // sees a finished load.
        state_ = READYSTATE_COMPLETE;
        layout();
        setScroll(0);
        // The reloaded document may be shorter, hence the limit to its last page. With no pages
        // the index is -1, which showPage() refuses.
        if (keep > 0) showPage(std::min(keep, pageCount() - 1));
        InvalidateRect(hwnd(), nullptr, FALSE);
        if (events_) events_->documentComplete(address_);
    }

    int clientWidth() const {
        RECT r = {};
        GetClientRect(hwnd(), &r);
        return r.right;
    }
    int clientHeight() const {
        RECT r = {};
        GetClientRect(hwnd(), &r);
        return r.bottom;
    }
    // Fit width: the widest page fills the view between its margins.
    void layout() {
        double widest = 1;
        for (const PageSize& p : pages_) widest = std::max(widest, double(p.width));
        // A 616-pixel client and a widest page of 600 points give (616 - 16) / 600 = 1.0. The
        // lower bound also covers a client narrower than its margins, where the quotient is zero
        // or negative.
        double fit = std::max(kMinZoom, (clientWidth() - 2 * kGap) / widest);
        zoom_ = zoomSet_ > 0 ? zoomSet_ : fit;
        total_ = kGap;
        for (size_t i = 0; i < pages_.size(); ++i) total_ += pageHeight(static_cast<int>(i)) + kGap;
    }
    int pageWidth(int i) const { return static_cast<int>(std::lround(pages_[size_t(i)].width * zoom_)); }
    int pageHeight(int i) const { return static_cast<int>(std::lround(pages_[size_t(i)].height * zoom_)); }
    // Adds up the same rounded heights as layout(), so page positions and total_ agree to the
    // pixel.
    int pageTop(int i) const {
        int y = kGap;
        for (int k = 0; k < i; ++k) y += pageHeight(k) + kGap;
        return y;
    }
    // Centres the page but never starts left of the margin; a page wider than the view runs off
    // the right edge.
    int pageLeft(int i) const { return std::max(kGap, (clientWidth() - pageWidth(i)) / 2); }

    void setScroll(int y) {
        // With total_ 1624 and a client height of 600 the limit is 1024. The bar's range of 0 to
        // 1623 with a page of 600 ends at the same 1024.
        int limit = std::max(0, total_ - clientHeight());
        scroll_ = std::max(0, std::min(y, limit));
        // The bar always stays (disabled when all fits): a bar that came and
        // went would change the width, the fit and so the height again.
        SCROLLINFO si = {sizeof si, SIF_ALL | SIF_DISABLENOSCROLL, 0, std::max(0, total_ - 1),
                         static_cast<UINT>(clientHeight()), scroll_, 0};
        SetScrollInfo(hwnd(), SB_VERT, &si, TRUE);
        InvalidateRect(hwnd(), nullptr, FALSE);
    }
    void onScroll(UINT code) {
        // A page step keeps 40 pixels of the previous view in sight.
        int line = 40, pageStep = std::max(1, clientHeight() - line);
        switch (code) {
        case SB_LINEUP: setScroll(scroll_ - line); break;
        case SB_LINEDOWN: setScroll(scroll_ + line); break;
        case SB_PAGEUP: setScroll(scroll_ - pageStep); break;
        case SB_PAGEDOWN: setScroll(scroll_ + pageStep); break;
        case SB_TOP: setScroll(0); break;
        case SB_BOTTOM: setScroll(total_); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            // The scroll message carries just 16 bits of position; nTrackPos gives the full value
            // for long documents.
            SCROLLINFO si = {sizeof si, SIF_TRACKPOS};
            GetScrollInfo(hwnd(), SB_VERT, &si);
            setScroll(si.nTrackPos);
            break;
        }
        }
    }
    bool onKey(UINT key) {
        switch (key) {
        // Paging keys count as handled even when showPage() refuses because there are no pages.
        case VK_NEXT: return showPage(std::min(currentPage() + 1, pageCount() - 1)) || true;
        case VK_PRIOR: return showPage(std::max(currentPage() - 1, 0)) || true;
        case VK_HOME: setScroll(0); return true;
        case VK_END: setScroll(total_); return true;
        case VK_DOWN: setScroll(scroll_ + 40); return true;
        case VK_UP: setScroll(scroll_ - 40); return true;
        case VK_ADD:
        case VK_OEM_PLUS: setZoom(zoom_ * 1.25); return true;
        case VK_SUBTRACT:
        case VK_OEM_MINUS: setZoom(zoom_ * 0.8); return true;
        }
        return false;
    }

    void paint(HDC dc) {
        int w = clientWidth(), h = clientHeight();
        if (w <= 0 || h <= 0) return;
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;  // top row first, as the device draws
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        ScopedGdiObj<HBITMAP> dib(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (!dib.get() || !bits) return;
        // DIB rows are padded to four bytes: 101 pixels take 303 bytes, so the stride is 304.
        int stride = (w * 3 + 3) & ~3;
        unsigned char* pixels = static_cast<unsigned char*>(bits);
        bool document = !pages_.empty();
        std::fill(pixels, pixels + size_t(stride) * size_t(h), document ? 0x80 : 0xFF);
        if (document) {
            // The bitmap lives only for this paint, so the drawing surface is attached anew each
            // time.
            gfx_.attach(pixels, w, h, stride);
            for (int i = 0; i < pageCount(); ++i) {
                int top = pageTop(i) - scroll_, height = pageHeight(i);
                // Pages run downwards, so the first one below the view ends the loop, while pages
                // above it are merely skipped.
                if (top >= h) break;
                if (top + height <= 0) continue;
                int left = pageLeft(i), width = pageWidth(i);
                for (int y = std::max(0, top); y < std::min(h, top + height); ++y) {
                    unsigned char* row = pixels + size_t(y) * size_t(stride);
                    // Clips the white sheet to the bitmap in byte offsets, three per pixel;
                    // without this a page partly out of view would write outside its row.
                    int x0 = std::max(0, left) * 3, x1 = std::min(w, left + width) * 3;
                    if (x1 > x0) std::fill(row + x0, row + x1, 0xFF);
                }
                draw_->drawPage(i, zoom_, left, top);
            }
        }
        ScopedCreatedDC memory(CreateCompatibleDC(dc));
        if (!memory.get()) return;
        {
            // The inner scope deselects the bitmap before the memory DC and the bitmap are
            // deleted.
            ScopedSelect select(memory.get(), dib.get());
            if (!document && isWebAddress(address_)) drawLinkPage(memory.get(), w);
            BitBlt(dc, 0, 0, w, h, memory.get(), 0, 0, SRCCOPY);
        }
    }

    // A web page: its address as a link the user can open in the browser.
    void drawLinkPage(HDC dc, int width) {
        SetBkMode(dc, TRANSPARENT);
        RECT r = {16, 16, width - 16, 40};
        TString intro = loadResourceString(IDS_VIEW_LINK);
        DrawText(dc, intro.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        SetTextColor(dc, RGB(0, 0, 204));
        r = {16, 44, width - 16, 68};
        // DT_NOPREFIX keeps an & in the address from being taken as an underline mark.
        DrawText(dc, address_.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    }

    // Not owned: the listener must outlive the browser or be cleared through setEvents(nullptr).
    PageBrowserEvents* events_ = nullptr;
    READYSTATE state_ = READYSTATE_UNINITIALIZED;
    bool hold_ = false;
    bool keepPage_ = false;
    bool sizing_ = false;
    TString address_, pending_;
    std::vector<TString> navigations_;
    // Declared before gfx_ and draw_, so it is destroyed after both; the drawer uses both.
    std::unique_ptr<Pdf> pdf_;
    Gfx gfx_;
    std::unique_ptr<DrawPdf> draw_;
    std::vector<PageSize> pages_;
    // zoom_ is the scale in effect; zoomSet_ is the requested one, with 0 for fit width.
    double zoom_ = 1, zoomSet_ = 0;
    int scroll_ = 0, total_ = 0;
};

}  // namespace

IPageBrowser* createPageBrowser(HWND parent, const TCHAR* startAddress) {
    ComObject<PageBrowserImpl>* object = new (std::nothrow) ComObject<PageBrowserImpl>();
    if (!object) return nullptr;
    IPageBrowser* browser = nullptr;
    object->QueryInterface(IID_IPageBrowser, reinterpret_cast<void**>(&browser));
    ScopedComPtr<IPageBrowser> held(browser);
    if (!object->make(parent, startAddress)) return nullptr;
    return held.release();
}

PageBrowserInfo* pageBrowserInfo(IPageBrowser* browser) {
    // The downcast is unchecked, so the pointer must come from createPageBrowser(). No reference
    // is added; the result is valid only while the browser lives.
    return browser ? static_cast<PageBrowserImpl*>(browser) : nullptr;
}
