/*
 * Runs a clickable strip of rotating bitmaps as a subclassed static control inside a toolbar. The
 * constructor lists the entries; createBanner makes the window, picks a random starting entry and
 * calls showNext. That loads the entry's bitmaps, has layout size and place the control, and sets
 * the timer that leads to the next showNext. layout also sets shown, which paint obeys, and WM_APP
 * makes it run again. Without a window, showNext and layout do nothing.
 */
#include "AdvertBanner.h"

#include "App.h"
#include "UrlDialog.h"
#include "resource.h"

#include <cmath>

const TCHAR kDefaultVaultryUrl[] = TEXT("https://www.quiremill.com/vaultry/");

namespace {

const UINT_PTR kNextTimer = 1001, kCursorTimer = 1002;
const int kEntries = 13;

bool isGerman() {
    TString lang = app().getStringOption(TEXT("LANG"), TEXT(""));
    // Ignores case and the user's locale: "de" counts as German, "de-AT" does not.
    return CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, lang.c_str(), -1, TEXT("DE"), -1) == CSTR_EQUAL;
}

SIZE bitmapSize(HBITMAP bitmap) {
    BITMAP info = {};
    // A missing bitmap measures 0 by 0, which showNext relies on for entries without an overlay.
    if (!bitmap || !GetObject(bitmap, sizeof info, &info)) return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

// The system C library's generator, here so that every build draws the same
// sequence from the same seed.
unsigned nextRandom(unsigned& state) {
    // From state 1, 214013 + 2531011 = 2745024, and the shift by 16 bits gives 41. Results run
    // from 0 to 32767.
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFF;
}

}  // namespace

AdvertBanner::AdvertBanner() {
    int first = isGerman() ? IDB_BANNER_DE_FIRST : IDB_BANNER_FIRST;
    // The bitmaps of each language must have 13 consecutive resource identifiers, starting at
    // first.
    for (int i = 0; i < kEntries; ++i) entries.push_back({first + i, 0, 0, 0, TString(), 17});
}

AdvertBanner::~AdvertBanner() {
    if (hwnd()) DestroyWindow(hwnd());
}

TString AdvertBanner::clickAddress() const {
    TString url = app().getStringOption(TEXT("VaultryUrl"), TEXT(""));
    return url.empty() ? TString(kDefaultVaultryUrl) : url;
}

bool AdvertBanner::createBanner(HWND toolbar, int right) {
    buttonsRight = right;
    HWND w = CreateWindowEx(0, TEXT("Static"), TEXT(""), WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_OWNERDRAW, 0, 0, 1, 1,
                            toolbar, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_ADVERT_BANNER)),
                            GetModuleHandle(nullptr), nullptr);
    if (!w || !subclass(w)) return false;
    unsigned seed = GetTickCount();
    unsigned r = nextRandom(seed);
    // Scales 0..32767 to 0..12 for the 13 entries; even the largest draw, 32767, gives 12 and
    // stays inside the list.
    counter = static_cast<unsigned>(std::lround(r / 32767.0 * (entries.size() - 1)));
    showNext();
    return true;
}

void AdvertBanner::showNext() {
    if (entries.empty() || !hwnd()) return;
    // counter only grows, and the remainder wraps it: 13 shows entry 0 again.
    const Entry& e = entries[counter % entries.size()];
    ++counter;
    HINSTANCE module = GetModuleHandle(nullptr);
    bitmap_.reset(e.bitmapId ? LoadBitmap(module, MAKEINTRESOURCE(e.bitmapId)) : nullptr);
    overlay_.reset(e.overlayId ? LoadBitmap(module, MAKEINTRESOURCE(e.overlayId)) : nullptr);
    bitmapSize_ = bitmapSize(bitmap_.get());
    overlaySize_ = bitmapSize(overlay_.get());
    // Needs the sizes measured just above, since the control takes its size from the bitmap.
    layout();
    InvalidateRect(hwnd(), nullptr, TRUE);
    // An entry with 0 seconds sets no timer and stays up.
    if (e.seconds > 0) SetTimer(hwnd(), kNextTimer, static_cast<UINT>(e.seconds) * 1000u, nullptr);
}

void AdvertBanner::layout() {
    if (!hwnd()) return;
    RECT r = {};
    GetClientRect(GetParent(hwnd()), &r);
    int w = r.right, h = r.bottom;
    // A toolbar without height leaves the last size and the shown flag as they were.
    if (h <= 0) return;
    int y = 0;
    if (bitmap_.get() && bitmapSize_.cy > 0) {
        if (h < bitmapSize_.cy) {
            height = h;
            // Keeps the proportions: a 200 x 40 bitmap in a toolbar 30 high becomes 150 x 30.
            // Multiplying first avoids losing the fraction.
            width = h * bitmapSize_.cx / bitmapSize_.cy;
        } else {
            width = bitmapSize_.cx;
            height = bitmapSize_.cy;
            y = (h - height) / 2;
        }
    } else {
        width = overlaySize_.cx;
        height = 40;
        y = (h - height) / 2;
    }
    // In a toolbar 800 wide, a banner of 200 starts at 595, so the buttons must end before 595.
    shown = buttonsRight < w - width - 5 && buttonsRight < w;
    if (shown)
        SetWindowPos(hwnd(), nullptr, w - width - 5, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    else
        ShowWindow(hwnd(), SW_HIDE);
}

void AdvertBanner::paint(const DRAWITEMSTRUCT*) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    RECT r = {};
    GetClientRect(hwnd(), &r);
    if (shown) {
        if (bitmap_.get()) {
            ScopedCreatedDC memory(CreateCompatibleDC(dc));
            // Declared after memory and so destroyed before it, while the device context still
            // exists.
            ScopedSelect select(memory.get(), bitmap_.get());
            StretchBlt(dc, 0, 0, r.right, r.bottom, memory.get(), 0, 0, bitmapSize_.cx, bitmapSize_.cy, SRCCOPY);
        } else {
            ScopedGdiObj<HBRUSH> brush(CreateSolidBrush(entries.empty() ? 0 : entries[0].from));
            FillRect(dc, &r, brush.get());
        }
    }
    // Runs even when nothing was drawn: BeginPaint and EndPaint validate the window, and without
    // them WM_PAINT would keep coming.
    EndPaint(hwnd(), &ps);
}

bool AdvertBanner::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (message) {
    case WM_PAINT:
        paint(nullptr);
        result = 0;
        return true;
    case WM_ERASEBKGND:
        // Reports the background as erased, which avoids flicker; paint covers the whole area.
        result = 1;
        return true;
    case WM_APP:
        layout();
        result = 0;
        return true;
    case WM_MOUSEMOVE:
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        // Setting the same timer again restarts its 500 ms instead of adding another.
        SetTimer(hwnd(), kCursorTimer, 500, nullptr);
        result = 0;
        return true;
    case WM_SETCURSOR:
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        result = TRUE;
        return true;
    case WM_TIMER:
        if (wp == kNextTimer) {
            // Windows timers repeat, so this one is stopped and showNext sets it afresh with the
            // new entry's own time.
            KillTimer(hwnd(), kNextTimer);
            showNext();
        } else if (wp == kCursorTimer) {
            POINT p;
            RECT r;
            GetCursorPos(&p);
            GetWindowRect(hwnd(), &r);
            // While the pointer rests on the banner the timer keeps checking; once it has left,
            // the arrow returns and the checks stop.
            if (!PtInRect(&r, p)) {
                KillTimer(hwnd(), kCursorTimer);
                SetCursor(LoadCursor(nullptr, IDC_ARROW));
            }
        }
        result = 0;
        return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Only a web address is opened; anything else in VaultryUrl is ignored.
        openWebAddress(hwnd(), clickAddress());
        result = 0;
        return true;
    }
    return false;
}
