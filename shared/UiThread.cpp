/*
 * Runs a thread with its own message loop for a hidden window and an optional dialog. start()
 * creates the thread and waits briefly for run(); only when run() succeeds does threadMain enter
 * the loop. stop() closes the dialog, ends the loop and waits for the thread. Both window handles
 * are shared between threads and are read and written under lock_.
 */
#include "UiThread.h"

#include "Errors.h"
#include "KeySender.h"

namespace {

const TCHAR kHiddenClass[] = TEXT("modeless");

// How long start() waits for run(): the 100 tests 10 ms apart of old.
const DWORD kStartWaitMs = 1000;

}  // namespace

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
        // The result is not looked at: true from start() means the thread exists, not that run()
        // succeeded or has even finished.
        WaitForMultipleObjects(2, waits, FALSE, kStartWaitMs);
    }
    return true;
}

void UiThread::stop() {
    closeWaitDlg();
    if (thread_) {
        HANDLE thread = thread_.get();
        bool asked = false;
        // Until a request to end has got through, each round waits 50 ms and tries again; after
        // that the wait has no limit.
        for (;;) {
            if (!asked) {
                // Closing the hidden window ends the loop; a thread still in
                // run() gets the quit message once it has a queue.
                HWND hidden = hiddenWindow();
                if (hidden) {
                    SendMessage(hidden, WM_CLOSE, 0, 0);
                    asked = true;
                } else {
                    // Posting fails while the thread has no message queue yet; asked then stays
                    // false and the next round tries again.
                    asked = PostThreadMessage(threadId_, WM_QUIT, 0, 0) != FALSE;
                }
            }
            // The UI thread may send to windows of this thread meanwhile.
            DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, asked ? INFINITE : 50, QS_SENDMESSAGE);
            if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
            if (r == WAIT_OBJECT_0 + 1) {
                MSG msg;
                // Peeking delivers messages sent from other threads, without which the UI thread
                // could block in SendMessage while this one waits for it. PM_NOREMOVE leaves
                // posted messages for the caller's own loop.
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
        // Reading and clearing under one lock means that of two callers only one gets the handle
        // and sends the close.
        CsLock hold(lock_);
        dialog = dialog_;
        dialog_ = nullptr;
    }
    // Never sent with the lock held: the UI thread takes it in its loop.
    if (dialog) SendMessage(dialog, WM_CLOSE, 0, 0);
}

// Returning false passes the message on to DefWindowProc; an override that returns true must have
// set the result.
bool UiThread::onHiddenMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

HWND UiThread::createHiddenWindow() {
    HINSTANCE instance = GetModuleHandle(nullptr);
    WNDCLASS wc = {};
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kHiddenClass;
    // Every UI thread of the process shares the class.
    if (!RegisterClass(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        showLastError(nullptr, TEXT("CreateWindow failed"), MB_OK);
        return nullptr;
    }
    HWND window = CreateWindow(kHiddenClass, TEXT("my win"), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!window) {
        showLastError(nullptr, TEXT("CreateWindow failed"), MB_OK);
        return nullptr;
    }
    {
        CsLock hold(lock_);
        hidden_ = window;
    }
    ShowWindow(window, SW_HIDE);
    // Windows may refuse the foreground to a process without recent input, so a refusal is
    // followed by the KeySender call and one more try. A second refusal is ignored.
    if (!SetForegroundWindow(window)) {
        KeySender().pressKey(42, nullptr);
        SetForegroundWindow(window);
    }
    return window;
}

LRESULT CALLBACK UiThread::wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCT*>(lParam);
        // The object pointer given to CreateWindow arrives here. Messages that come earlier find
        // no pointer and get the default handling.
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtr(window, GWLP_USERDATA));
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint marks the window as drawn; without it Windows would keep generating WM_PAINT.
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return 0;
    }
    default:
        break;
    }
    if (self) {
        LRESULT result = 0;
        try {
            if (self->onHiddenMessage(message, wParam, lParam, result)) return result;
        } catch (...) {
            // Nothing leaves a window procedure.
            return 0;
        }
    }
    return DefWindowProc(window, message, wParam, lParam);
}

DWORD WINAPI UiThread::threadMain(LPVOID param) {
    auto* self = static_cast<UiThread*>(param);
    bool ok = false;
    try {
        ok = self->run();
    } catch (...) {
        ok = false;  // nothing leaves a thread routine
    }
    // Set after failure and exceptions too, so start() does not sit out its full wait.
    if (self->ready_) SetEvent(self->ready_.get());
    if (!ok) return 0;
    self->messageLoop();
    return 0;
}

void UiThread::messageLoop() {
    MSG msg;
    // The comparison ends the loop on WM_QUIT (0) and also on an error (-1).
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        HWND dialog = this->dialog();
        // IsDialogMessage has already dispatched what it accepts, so such a message must not be
        // dispatched again.
        if (dialog && IsDialogMessage(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}
