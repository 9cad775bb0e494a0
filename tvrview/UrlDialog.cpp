/*
 * Shows a page address and its argument text in a modal dialog and, when asked, starts the default
 * browser. Each show function builds a UrlDialog as a local and runs it to the end; the open
 * button goes through openWebAddress, which tests the address again before anything is started.
 */
#include "UrlDialog.h"

#include "App.h"
#include "UpdateCheck.h"
#include "resource.h"

#include <shellapi.h>

UrlDialog::UrlDialog(const TString& address_, const TString& argument_, int width, int height)
    : Dialog(IDD_URL_PAGE), address(address_), argument(argument_), width_(width), height_(height) {}

BOOL UrlDialog::onInitDialog() {
    setItemText(IDC_URL_ADDRESS, address.c_str());
    setItemText(IDC_URL_ARGUMENT, argument.c_str());
    // The button is live only for an address openWebAddress would accept, since both use the same
    // test.
    EnableWindow(item(IDC_URL_OPEN), isWebAddress(address));
    // The page's own size, as the HTML dialog would have it; the controls
    // keep their places at the top.
    if (width_ > 0 && height_ > 0) SetWindowPos(hwnd(), nullptr, 0, 0, width_, height_, SWP_NOMOVE | SWP_NOZORDER);
    centerWindow(hwnd());
    return TRUE;
}

bool UrlDialog::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && LOWORD(wp) == IDC_URL_OPEN) {
        openWebAddress(hwnd(), address);
        result = TRUE;
        return true;
    }
    return Dialog::processMessage(message, wp, lp, result);
}

bool openWebAddress(HWND owner, const TString& address) {
    if (!isWebAddress(address)) return false;
    HINSTANCE r = ShellExecute(owner, TEXT("open"), address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success with a value above 32; the result is a number in the form of a
    // handle.
    return reinterpret_cast<INT_PTR>(r) > 32;
}

void showUrlDialog(const TString& address) {
    UrlDialog dialog(address, TString(), 550, 610);
    dialog.doModal(nullptr);
}

TString showHtmlDialog(const TString& address, const TString& argument, int width, int height) {
    UrlDialog dialog(address, argument, width, height);
    dialog.doModal(GetActiveWindow());
    return TString();
}

void showHtmlResourceDialog(int resourceId, const TString& argument, int width, int height) {
    TCHAR module[260] = {};
    DWORD n = GetModuleFileName(GetModuleHandle(nullptr), module, 260);
    // A return equal to the buffer size means the path was cut off, and the address would then
    // name no existing module.
    if (n == 0 || n >= 260) return;
    TString address = TString(TEXT("res://")) + module + TEXT("/") + decimalText<TCHAR>(resourceId);
    UrlDialog dialog(address, argument, width, height);
    dialog.doModal(GetActiveWindow());
}
