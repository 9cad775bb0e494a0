// A window object: owns or borrows one HWND and receives its messages through
// processMessage. Windows made by create() belong to a class registered with
// registerWindowClass; any existing window can be subclassed. No exception
// leaves the window procedure: one that reaches it is reported to the
// debugger output and the message goes to the default processing.
#pragma once

#include "TString.h"

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }
    operator HWND() const { return hwnd_; }

    // Registers a class whose windows are routed to their Window object (once
    // per class name; later calls report success).
    static bool registerWindowClass(const TCHAR* className, UINT style = 0, HICON icon = nullptr,
                                    HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                                    const TCHAR* menu = nullptr, HICON smallIcon = nullptr);

    // CreateWindowEx of a registered class with this object as the target of
    // its messages from WM_NCCREATE on. Null on failure.
    HWND create(const TCHAR* className, HWND parent, const TCHAR* title, DWORD style, DWORD exStyle = 0,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT,
                HMENU menuOrId = nullptr);
    // Routes the messages of an existing window (of any class) here; the old
    // procedure stays its default processing. False when the window is
    // already taken by another object.
    bool subclass(HWND window);
    // Gives a subclassed window its own procedure back.
    void unsubclass();
    bool destroy();

    // The window's default processing: the subclassed procedure or DefWindowProc.
    LRESULT defaultProcessing(UINT message, WPARAM wp, LPARAM lp);

    // The Window object of a window, or null.
    static Window* fromHandle(HWND window);

protected:
    // True when handled, with the result in `result`.
    virtual bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) = 0;
    // After WM_NCDESTROY, when the handle has been forgotten.
    virtual void onFinalMessage() {}

private:
    static LRESULT CALLBACK routedProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
    LRESULT dispatch(UINT message, WPARAM wp, LPARAM lp);
    void detach();

    HWND hwnd_ = nullptr;
    WNDPROC previous_ = nullptr;  // set for a subclassed window
};

// Centres `window` on `over` (its owner or parent when null, else the
// screen's work area), keeping it on the screen.
void centerWindow(HWND window, HWND over = nullptr);
