/*
 * Shows a progress control as a window of its own and sends it the stored range and position after
 * each change; without a window the counting goes on.
 */
#include "ProgressWindow.h"

#include <commctrl.h>

ProgressWindow::ProgressWindow(const TCHAR* title, int range) : range_(range) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    int width = GetSystemMetrics(SM_CXFULLSCREEN), height = GetSystemMetrics(SM_CYFULLSCREEN);
    int bar = GetSystemMetrics(SM_CYVSCROLL);
    window_ = CreateWindowEx(0, PROGRESS_CLASS, title, WS_POPUP | WS_CAPTION | WS_VISIBLE | PBS_SMOOTH,
                             width / 2 - 200, height / 2 - 2 * bar, 400, 4 * bar, nullptr, nullptr,
                             GetModuleHandle(nullptr), nullptr);
    send();
}

ProgressWindow::~ProgressWindow() {
    if (window_) DestroyWindow(window_);
}

void ProgressWindow::send() {
    if (!window_) return;
    // The range goes first, because the control limits a position to its current range.
    SendMessage(window_, PBM_SETRANGE32, 0, range_);
    SendMessage(window_, PBM_SETPOS, position_, 0);
}

void ProgressWindow::advance() {
    ++position_;
    // With a range of 10, the tenth step gives position 10 and range 12.
    if (position_ >= range_) range_ = position_ + 2;
    send();
}

void ProgressWindow::complete() {
    position_ = range_;
    send();
}
