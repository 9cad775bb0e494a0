#include "testing/WindowCloser.h"

#include <vector>

WindowCloser::WindowCloser(const TCHAR* className) : className_(className) {
    thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
}

WindowCloser::~WindowCloser() { stop(); }

void WindowCloser::stop() {
    if (!thread_) return;
    InterlockedExchange(&stop_, 1);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI WindowCloser::run(LPVOID arg) {
    auto* self = static_cast<WindowCloser*>(arg);
    std::vector<HWND> done;
    while (!InterlockedCompareExchange(&self->stop_, 0, 0)) {
        HWND w = nullptr;
        while ((w = FindWindowEx(nullptr, w, self->className_.c_str(), nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            bool seen = false;
            for (HWND h : done) seen = seen || h == w;
            if (pid == GetCurrentProcessId() || seen || !IsWindowVisible(w)) continue;
            PostMessage(w, WM_CLOSE, 0, 0);
            done.push_back(w);
            ++self->closed;
        }
        Sleep(50);
    }
    return 0;
}
