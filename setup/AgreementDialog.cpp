/*
 * Draws a bitmap on a static control by replacing its window procedure, and runs the agreement
 * dialog around it. A window property leads from the control's handle back to its CBitmapPicture,
 * so that proc, which is static, can pass WM_PAINT on to paint. CAgreementDlg loads its text when
 * constructed, sets up the picture once the controls exist, and ties its values to the controls in
 * exchangeData. onOk stores a changed Office choice in the configuration and its INI file.
 */
#include "AgreementDialog.h"

#include "OsVersion.h"
#include "resource.h"

namespace {
const TCHAR kPictureProperty[] = TEXT("QmBitmapPicture");
}

// The control may outlive this object, so its old procedure comes back first; otherwise proc would
// go on using a dead pointer from the property.
CBitmapPicture::~CBitmapPicture() {
    if (control_ && previous_) {
        SetWindowLongPtr(control_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        RemoveProp(control_, kPictureProperty);
    }
}

void CBitmapPicture::subclass(HWND control) {
    control_ = control;
    // Set before the procedure is replaced, as proc looks the object up with its first message.
    SetProp(control, kPictureProperty, this);
    previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&proc)));
}

bool CBitmapPicture::setBitmap(UINT resource) {
    resource_ = resource;
    ScopedGdiObj<HBITMAP> loaded(static_cast<HBITMAP>(
        LoadImage(GetModuleHandle(nullptr), MAKEINTRESOURCE(resource), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS)));
    if (!loaded) return false;
    BITMAP info = {};
    GetObject(loaded.get(), sizeof info, &info);
    {
        // Pure white becomes the button face.
        ScopedCreatedDC dc(CreateCompatibleDC(nullptr));
        ScopedSelect select(dc.get(), loaded.get());
        COLORREF face = GetSysColor(COLOR_BTNFACE);
        for (int y = 0; y < info.bmHeight; ++y)
            for (int x = 0; x < info.bmWidth; ++x)
                if (GetPixel(dc.get(), x, y) == RGB(255, 255, 255)) SetPixel(dc.get(), x, y, face);
    }
    bitmap_ = std::move(loaded);
    size_.cx = info.bmWidth;
    size_.cy = info.bmHeight;
    if (control_) InvalidateRect(control_, nullptr, TRUE);
    return true;
}

void CBitmapPicture::paint(HDC dc) {
    RECT r;
    GetClientRect(control_, &r);
    if (bitmap_) {
        ScopedCreatedDC mem(CreateCompatibleDC(dc));
        ScopedSelect select(mem.get(), bitmap_.get());
        StretchBlt(dc, 0, 0, r.right, r.bottom, mem.get(), 0, 0, size_.cx - 1, size_.cy - 1, SRCCOPY);
    } else {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    }
    TCHAR text[256];
    if (GetWindowText(control_, text, 256) > 0) {
        LONG style = GetWindowLong(control_, GWL_STYLE);
        UINT flags = 0x930;
        if (style & SS_CENTERIMAGE) flags |= DT_VCENTER;
        if ((style & SS_TYPEMASK) == SS_CENTER) flags |= DT_CENTER;
        else if ((style & SS_TYPEMASK) == SS_RIGHT) flags |= DT_RIGHT;
        SetBkMode(dc, TRANSPARENT);
        DrawText(dc, text, -1, &r, flags);
    }
}

LRESULT CALLBACK CBitmapPicture::proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<CBitmapPicture*>(GetProp(w, kPictureProperty));
    if (!self) return DefWindowProc(w, m, wp, lp);
    switch (m) {
    // Nothing to erase: paint covers the whole client area, and erasing first would flicker.
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        self->paint(dc);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_SYSCOLORCHANGE:
        // The white pixels were overwritten with the old face colour, so only a fresh load from
        // the resource can take up the new one.
        if (self->resource_) self->setBitmap(self->resource_);
        break;
    }
    return CallWindowProc(self->previous_, w, m, wp, lp);
}

// `text` is initialised before config_, following the declaration order, so the loader gets the
// parameter and not the member.
CAgreementDlg::CAgreementDlg(SetupConfig& config)
    : Dialog(IDD_AGREEMENT), office(config.officeAddin ? 1 : 0), text(loadAgreementText(config)), config_(config) {}

TString CAgreementDlg::loadAgreementText(const SetupConfig& config) {
    UINT id = lstrcmpi(toTString(config.lang.c_str()).c_str(), TEXT("DE")) == 0 ? IDR_AGREEMENT_DE : IDR_AGREEMENT_EN;
    HMODULE module = GetModuleHandle(nullptr);
    // The type is a name in quotes, not the predefined RT_RCDATA constant, and must match the
    // resource script.
    HRSRC found = FindResource(module, MAKEINTRESOURCE(id), TEXT("RT_RCDATA"));
    if (!found) return TString();
    HGLOBAL data = LoadResource(module, found);
    const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
    if (!bytes) return TString();
    std::string raw(bytes, SizeofResource(module, found));
    // An edit control breaks lines only at CR LF.
    std::string out;
    // An existing pair is kept: "a\nb\r\nc" becomes "a\r\nb\r\nc".
    for (char c : raw) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return toTString(out.c_str());
}

BOOL CAgreementDlg::onInitDialog() {
    picture_.subclass(item(IDC_AGREEMENT_PICTURE));
    picture_.setBitmap(IDB_AGREEMENT_PICTURE);
    if (isWindows9x() || config_.installKelpstore) ShowWindow(item(IDC_AGREEMENT_SHARE), SW_HIDE);
    return TRUE;
}

void CAgreementDlg::exchangeData(DataExchange& dx) {
    dx.text(IDC_AGREEMENT_TEXT, text);
    dx.check(IDC_AGREEMENT_SHARE, share);
    dx.check(IDC_AGREEMENT_OFFICE, office);
}

void CAgreementDlg::onOk() {
    if (!doDataExchange(true)) return;
    bool wanted = office != 0;
    // An unchanged choice leaves the INI file untouched.
    if (wanted != config_.officeAddin) {
        config_.officeAddin = wanted;
        WritePrivateProfileString(TEXT("init"), TEXT("OfficeAddin"), wanted ? TEXT("1") : TEXT("0"),
                                  toTString(config_.iniPath.c_str()).c_str());
    }
    endDialog(IDOK);
}
