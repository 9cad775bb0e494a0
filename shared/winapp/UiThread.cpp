#include "UiThread.h"

#include "Errors.h"
#include "KeySender.h"

namespace {

const TCHAR kHiddenClass[] = TEXT("modeless");

// How long start() waits for run() before it goes on without the windows.
const DWORD kStartWaitMs = 1000;

}  // namespace

UiThread::UiThread() : hiddenWindow_(*this) {}

UiThread::~UiThread() { stop(); }

bool UiThread::start() {
    if (thread_) return true;
    ready_.reset(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    thread_.reset(CreateThread(nullptr, 0, threadMain, this, 0, &threadId_));
    if (!thread_) {
        showLastError(nullptr, TEXT("Failed to create ui thread"), MB_OK);
        return false;
    }
    if (ready_) {
        HANDLE waits[2] = {ready_.get(), thread_.get()};
        WaitForMultipleObjects(2, waits, FALSE, kStartWaitMs);
    }
    return true;
}

void UiThread::stop() {
    closeWaitDlg();
    if (thread_) {
        HANDLE thread = thread_.get();
        bool asked = false;
        for (;;) {
            if (!asked) {
                // Closing the hidden window ends the loop; a thread still in
                // run() gets the quit message once it has a queue.
                HWND hidden = hiddenWindow();
                if (hidden) {
                    SendMessage(hidden, WM_CLOSE, 0, 0);
                    asked = true;
                } else {
                    asked = PostThreadMessage(threadId_, WM_QUIT, 0, 0) != FALSE;
                }
            }
            // The UI thread may send to windows of this thread meanwhile.
            DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, asked ? INFINITE : 50, QS_SENDMESSAGE);
            if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
            if (r == WAIT_OBJECT_0 + 1) {
                MSG msg;
                PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
            }
        }
        thread_.reset();
    }
    CsLock hold(lock_);
    hidden_ = nullptr;
    dialog_ = nullptr;
}

HWND UiThread::dialog() const {
    CsLock hold(lock_);
    return dialog_;
}

HWND UiThread::hiddenWindow() const {
    CsLock hold(lock_);
    return hidden_;
}

void UiThread::setDialog(HWND dialog) {
    CsLock hold(lock_);
    dialog_ = dialog;
}

void UiThread::closeWaitDlg() {
    HWND dialog;
    {
        CsLock hold(lock_);
        dialog = dialog_;
        dialog_ = nullptr;
    }
    // Never sent with the lock held: the UI thread takes it in its loop.
    if (dialog) SendMessage(dialog, WM_CLOSE, 0, 0);
}

bool UiThread::onHiddenMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

HWND UiThread::createHiddenWindow() {
    // Every UI thread of the process shares the class.
    HWND window = nullptr;
    if (Window::registerWindowClass(kHiddenClass, CS_OWNDC | CS_HREDRAW | CS_VREDRAW, nullptr,
                                    LoadCursor(nullptr, IDC_ARROW), static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))))
        window = hiddenWindow_.create(kHiddenClass, nullptr, TEXT("my win"), WS_OVERLAPPEDWINDOW);
    if (!window) {
        showLastError(nullptr, TEXT("CreateWindow failed"), MB_OK);
        return nullptr;
    }
    {
        CsLock hold(lock_);
        hidden_ = window;
    }
    ShowWindow(window, SW_HIDE);
    if (!SetForegroundWindow(window)) {
        KeySender().pressKey(42, nullptr);
        SetForegroundWindow(window);
    }
    return window;
}

bool UiThread::HiddenWindow::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    result = 0;
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return true;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd(), &ps);
        EndPaint(hwnd(), &ps);
        return true;
    }
    default:
        return owner_.onHiddenMessage(message, wp, lp, result);
    }
}

bool UiThread::DialogKeys::preTranslateMessage(MSG* msg) {
    HWND dialog = owner_.dialog();
    return dialog && IsDialogMessage(dialog, msg);
}

DWORD WINAPI UiThread::threadMain(LPVOID param) {
    auto* self = static_cast<UiThread*>(param);
    bool ok = false;
    try {
        ok = self->run();
    } catch (...) {
        ok = false;  // nothing leaves a thread routine
    }
    if (self->ready_) SetEvent(self->ready_.get());
    if (!ok) return 0;
    MessageLoop loop;
    DialogKeys keys(*self);
    loop.registerForCurrentThread();
    loop.addMessageFilter(&keys);
    try {
        loop.run();
    } catch (...) {
        // nothing leaves a thread routine
    }
    return 0;
}
