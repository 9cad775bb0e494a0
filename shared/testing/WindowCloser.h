// Closes, on a thread of its own until stop(), every top-level window of the
// class that another process shows (WM_CLOSE, once each): the post-print
// window of a viewer that a test started and lets end.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <windows.h>

class WindowCloser {
public:
    explicit WindowCloser(const TCHAR* className);
    ~WindowCloser();
    WindowCloser(const WindowCloser&) = delete;
    WindowCloser& operator=(const WindowCloser&) = delete;
    void stop();

    int closed = 0;

private:
    static DWORD WINAPI run(LPVOID self);
    TString className_;
    ScopedHandle stop_;  // set by stop()
    ScopedHandle thread_;
};
