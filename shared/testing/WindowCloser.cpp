/*
 * Polls for top-level windows of one class and posts WM_CLOSE to those of other processes. The
 * constructor starts the thread, and stop() signals the event and waits for the thread to finish,
 * after which closed no longer changes. The destructor calls stop(), so the thread cannot outlive
 * the object it points to.
 */
#include "testing/WindowCloser.h"

#include <vector>

WindowCloser::WindowCloser(const TCHAR* className)
    : className_(className), stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
    thread_.reset(CreateThread(nullptr, 0, run, this, 0, nullptr));
}

WindowCloser::~WindowCloser() { stop(); }

void WindowCloser::stop() {
    // A second call, such as the destructor's after an explicit stop(), finds no thread and
    // returns.
    if (!thread_) return;
    SetEvent(stop_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

DWORD WINAPI WindowCloser::run(LPVOID arg) {
    auto* self = static_cast<WindowCloser*>(arg);
    std::vector<HWND> done;
    // Windows appear without a notification to this process: it looks again
    // every 50 ms until stopped.
    do {
        HWND w = nullptr;
        while ((w = FindWindowEx(nullptr, w, self->className_.c_str(), nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            bool seen = false;
            for (HWND h : done) seen = seen || h == w;
            // A hidden window is not put into done, so a later pass still closes it once it shows.
            if (pid == GetCurrentProcessId() || seen || !IsWindowVisible(w)) continue;
            PostMessage(w, WM_CLOSE, 0, 0);
            done.push_back(w);
            ++self->closed;
        }
    } while (WaitForSingleObject(self->stop_.get(), 50) == WAIT_TIMEOUT);
    return 0;
}
