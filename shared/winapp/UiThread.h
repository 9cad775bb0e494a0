// A user-interface thread: its own message loop, a hidden owner window whose
// messages a derived class may take, and at most one modeless dialog whose
// keyboard the loop handles. The object is made and destroyed by one thread
// (the owner); the UI thread uses only its own object, which outlives it.
#pragma once

#include "Handles.h"
#include "MessageLoop.h"
#include "Window.h"

#include <atomic>

class UiThread {
public:
    UiThread();
    // Closes the dialog and ends the thread. A class that overrides run or
    // onHiddenMessage calls stop() in its own destructor first.
    virtual ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // On the new thread: makes the windows (the hidden window first). False
    // ends the thread at once.
    virtual bool run() = 0;

    // Starts the thread and waits (at most about a second) until run() has
    // made its windows. False, after the box "Failed to create ui thread",
    // when the thread cannot be created.
    bool start();
    // Closes the dialog, closes the hidden window (which ends the loop) and
    // waits for the thread to end. Idempotent.
    void stop();

    HWND dialog() const;
    HWND hiddenWindow() const;
    // Set on the UI thread (the user cancelled), read by the owner.
    bool cancelled() const { return cancelled_.load(); }
    void setCancelled() { cancelled_.store(true); }

    // Sends WM_CLOSE to the dialog (handled on the UI thread) and forgets it.
    void closeWaitDlg();

    // Registers the window class "modeless" and makes the hidden window
    // "my win" on the calling thread, tried as the foreground window; null,
    // after the box "CreateWindow failed", when it cannot be made.
    HWND createHiddenWindow();

protected:
    // The dialog the loop hands its keyboard messages to (null: none).
    void setDialog(HWND dialog);
    // Messages of the hidden window other than WM_DESTROY and WM_PAINT, on
    // the UI thread; true when handled, with the result in `result`.
    virtual bool onHiddenMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    class HiddenWindow : public Window {
    public:
        explicit HiddenWindow(UiThread& owner) : owner_(owner) {}

    protected:
        bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

    private:
        UiThread& owner_;
    };
    class DialogKeys : public MessageFilter {
    public:
        explicit DialogKeys(UiThread& owner) : owner_(owner) {}
        bool preTranslateMessage(MSG* msg) override;

    private:
        UiThread& owner_;
    };

    static DWORD WINAPI threadMain(LPVOID self);

    mutable CriticalSection lock_;  // guards the two window handles
    HWND dialog_ = nullptr;
    HWND hidden_ = nullptr;
    HiddenWindow hiddenWindow_;
    ScopedHandle thread_;
    DWORD threadId_ = 0;
    ScopedHandle ready_;  // set once run() has returned
    std::atomic<bool> cancelled_{false};
};
