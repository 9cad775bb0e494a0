// Work that belongs to one thread, asked for from any thread: it runs at once
// on that thread, and is handed to it from any other with SendMessage through
// a message-only window, so that it never runs on two threads at once. The
// owner thread must be pumping messages (its message loop, a modal loop or a
// message box all do); the caller waits until the work has run.
#pragma once

#include "Window.h"

class ThreadCall : private Window {
public:
    ThreadCall() = default;
    ~ThreadCall() override;

    // Makes the calling thread the owner; false when its window cannot be made.
    bool bind();
    // Forgets the owner; only the owner thread may call it.
    void unbind();
    bool bound() const { return hwnd() != nullptr; }
    // True on the owner thread, and on every thread while there is no owner.
    bool onOwnerThread() const;

    // Runs `work` on the owner thread and returns once it has run; false when
    // it could not be handed over (the owner's window is gone).
    bool run(void (*work)(void* context), void* context);
    template <class F>
    bool run(F& work) {
        return run([](void* context) { (*static_cast<F*>(context))(); }, &work);
    }

private:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    DWORD owner_ = 0;
};
