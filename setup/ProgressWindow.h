// The copier's progress bar: a popup progress control in the middle of the
// screen, stepped once per file.
#pragma once

#include "TString.h"

class ProgressWindow {
public:
    ProgressWindow(const TCHAR* title, int range);
    virtual ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // One step; a range that the position reaches grows to position + 2.
    void advance();
    void complete();
    HWND window() const { return window_; }
    int position() const { return position_; }
    int range() const { return range_; }

private:
    void send();

    HWND window_ = nullptr;
    int range_;
    int position_ = 0;
};
