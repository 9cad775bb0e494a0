/*
 * Runs the windows of the scanning program and steers one scan from start to end. WM_CREATE sets
 * up the TWAIN connection and posts a start message, whose handler shows the options dialog, lets
 * the user choose a source and starts the acquisition. The messages of the loop pass through
 * preTranslateMessage to the connection, and transferDone posts WM_CLOSE once the source has
 * closed. A cancelled dialog or a failed acquisition ends through WM_CLOSE as well, while a failed
 * set-up quits the loop directly.
 */
#include "MainFrm.h"

#include "Handles.h"
#include "ScanLayout.h"
#include "TString.h"
#include "res/resource.h"

#include <commctrl.h>

namespace {
// Posted to itself once the frame exists, so that the options dialog runs
// from the message loop rather than inside window creation.
constexpr UINT kStartMessage = WM_APP + 1;
}  // namespace

HWND CTvrscanView::create(HWND parent) {
    registerWindowClass(kClassName);
    return Window::create(kClassName, parent, TEXT(""), WS_CHILD | WS_VISIBLE, WS_EX_CLIENTEDGE, 0, 0, 10, 10);
}

// The body runs before bitmap_ is destroyed, so the control is let go while the picture it paints
// from still exists.
CBitmapPicture::~CBitmapPicture() { unsubclass(); }

// Loads the bitmap as a DIB section, because the recolouring needs direct access to its pixels,
// and subclasses the control last. If loading fails the control is not subclassed.
bool CBitmapPicture::attach(HWND control, UINT bitmapId) {
    bitmap_.reset(static_cast<HBITMAP>(LoadImage(GetModuleHandle(nullptr), MAKEINTRESOURCE(bitmapId), IMAGE_BITMAP,
                                                 0, 0, LR_LOADMAP3DCOLORS | LR_CREATEDIBSECTION)));
    if (!bitmap_) return false;
    // Pure white becomes the dialog's face colour.
    DIBSECTION section{};
    // GetObject fills a whole DIBSECTION only for a DIB section, and the loop below steps 3 bytes
    // a pixel, so a bitmap of another kind or depth is shown as it was loaded.
    if (GetObject(bitmap_.get(), sizeof section, &section) == sizeof section && section.dsBm.bmBitsPixel == 24 &&
        section.dsBm.bmBits) {
        COLORREF face = GetSysColor(COLOR_3DFACE);
        auto* bits = static_cast<unsigned char*>(section.dsBm.bmBits);
        for (int y = 0; y < section.dsBm.bmHeight; ++y) {
            // Rows can be padded beyond 3 bytes times the width, so the step from row to row is
            // bmWidthBytes.
            unsigned char* row = bits + static_cast<size_t>(y) * section.dsBm.bmWidthBytes;
            for (int x = 0; x < section.dsBm.bmWidth; ++x) {
                unsigned char* px = row + 3 * x;
                if (px[0] == 255 && px[1] == 255 && px[2] == 255) {
                    // The three bytes of a 24-bit pixel stand in the order blue, green, red.
                    px[0] = GetBValue(face);
                    px[1] = GetGValue(face);
                    px[2] = GetRValue(face);
                }
            }
        }
    }
    return subclass(control);
}

bool CBitmapPicture::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message != WM_PAINT || !bitmap_) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    RECT r;
    GetClientRect(hwnd(), &r);
    BITMAP bm{};
    GetObject(bitmap_.get(), sizeof bm, &bm);
    ScopedCreatedDC memory(CreateCompatibleDC(dc));
    {
        ScopedSelect select(memory.get(), bitmap_.get());
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, 0, 0, r.right, r.bottom, memory.get(), 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    }
    EndPaint(hwnd(), &ps);
    result = 0;
    return true;
}

BOOL CMainDlg::onInitDialog() {
    centerWindow(hwnd(), GetParent(hwnd()));
    HINSTANCE module = GetModuleHandle(nullptr);
    SendMessage(hwnd(), WM_SETICON, ICON_BIG,
                reinterpret_cast<LPARAM>(LoadImage(module, MAKEINTRESOURCE(IDR_MAINFRAME), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                                   LR_DEFAULTCOLOR | LR_SHARED)));
    SendMessage(hwnd(), WM_SETICON, ICON_SMALL,
                reinterpret_cast<LPARAM>(LoadImage(module, MAKEINTRESOURCE(IDR_MAINFRAME), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                   LR_DEFAULTCOLOR | LR_SHARED)));
    picture_.attach(item(IDC_PICTURE), IDB_SCANNER);
    HWND combo = item(IDC_PAGESIZE);
    for (const std::string& name : qm::scan::pageSizeNames())
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toTString(name.c_str()).c_str()));
    scan_.readOptions();
    // The combo box's own prefix search: the first name that begins with the stored text.
    TString stored = toTString(scan_.options().pageSize);
    // With "C7" stored this selects "C7/6", which comes before "C7" in the list. A text that
    // begins no name, such as "Folio", selects nothing, and onOk then leaves the stored text
    // alone.
    SendMessage(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(stored.c_str()));
    CheckDlgButton(hwnd(), IDC_CENTER, scan_.options().center ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd(), IDC_FIT, scan_.options().fit ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

void CMainDlg::onOk() {
    HWND combo = item(IDC_PAGESIZE);
    LRESULT index = SendMessage(combo, CB_GETCURSEL, 0, 0);
    if (index != CB_ERR) {
        TCHAR name[100];
        LRESULT n = SendMessage(combo, CB_GETLBTEXTLEN, index, 0);
        // The length comes without the ending null, so 99 characters are the most that fit the
        // buffer.
        if (n >= 0 && n < 100) {
            SendMessage(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(name));
            lstrcpynA(scan_.options().pageSize, fromTString(name).c_str(), sizeof scan_.options().pageSize);
        }
    }
    scan_.options().center = IsDlgButtonChecked(hwnd(), IDC_CENTER) == BST_CHECKED;
    scan_.options().fit = IsDlgButtonChecked(hwnd(), IDC_FIT) == BST_CHECKED;
    // The dialog works on the frame's own Scan2PDF, so the scan that follows uses these values
    // without reading them again.
    scan_.writeOptions();
    endDialog(IDOK);
}

bool CMainFrame::registerClass() {
    HINSTANCE module = GetModuleHandle(nullptr);
    return registerWindowClass(kClassName, 0, LoadIcon(module, MAKEINTRESOURCE(IDR_MAINFRAME)),
                               LoadCursor(nullptr, IDC_ARROW), reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
}

bool CMainFrame::preTranslateMessage(MSG* msg) { return scan_.processMessage(msg); }

// Reached from Scan2PDF::closeSource. The message is posted, not sent, so that the closing still
// in progress can return before WM_CLOSE is handled and release() is called.
bool CMainFrame::transferDone() {
    if (hwnd()) PostMessage(hwnd(), WM_CLOSE, 0, 0);
    return true;
}

void CMainFrame::startScan() {
    CMainDlg dialog(scan_);
    if (dialog.doModal(GetActiveWindow()) != IDOK) {
        PostMessage(hwnd(), WM_CLOSE, 0, 0);
        return;
    }
    scan_.setTransferDone(this);
    if (!scan_.selectSource()) {
        PostMessage(hwnd(), WM_CLOSE, 0, 0);
        return;
    }
    // The -1 becomes the source's transfer count, which in TWAIN sets no limit on the number of
    // images; true asks for the source's own window.
    if (!scan_.acquire(-1, true)) {
        MessageBox(hwnd(), TEXT("TWAIN Acquire failed - try reseting your scanner"), TEXT("Error"),
                   MB_OK | MB_ICONERROR);
        PostMessage(hwnd(), WM_CLOSE, 0, 0);
    }
}

bool CMainFrame::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (message) {
    case WM_CREATE:
        view_.create(hwnd());
        if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
            loop->addMessageFilter(this);
            loop->addIdleHandler(this);
        }
        if (!scan_.initialize(hwnd())) {
            MessageBox(hwnd(), TEXT("TWAIN could not be initialized - is your scanner software installed?"),
                       TEXT("Error"), MB_OK | MB_ICONERROR);
            PostQuitMessage(0);
        } else {
            PostMessage(hwnd(), kStartMessage, 0, 0);
        }
        result = 0;
        return true;
    case kStartMessage:
        startScan();
        result = 0;
        return true;
    case WM_SIZE: {
        RECT r;
        GetClientRect(hwnd(), &r);
        if (view_.hwnd()) MoveWindow(view_.hwnd(), 0, 0, r.right, r.bottom, TRUE);
        return false;
    }
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case ID_APP_EXIT:
            PostMessage(hwnd(), WM_CLOSE, 0, 0);
            break;
        case ID_APP_ABOUT: {
            CAboutDlg about;
            about.doModal(GetActiveWindow());
            break;
        }
        default:
            break;
        }
        result = 0;
        return true;
    case WM_CLOSE:
        // Closes an open source, and with it finishes a document still open.
        scan_.setTransferDone(nullptr);
        // The listener is cleared before this call, because closing the source would otherwise
        // reach transferDone and post another WM_CLOSE.
        scan_.release();
        return false;
    case WM_DESTROY:
        // The loop was given this frame's address in WM_CREATE, so both entries are taken back
        // while the frame still exists.
        if (MessageLoop* loop = MessageLoop::forCurrentThread()) {
            loop->removeMessageFilter(this);
            loop->removeIdleHandler(this);
        }
        PostQuitMessage(0);
        return false;
    default:
        return false;
    }
}
