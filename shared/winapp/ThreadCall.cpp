#include "ThreadCall.h"

namespace {

const TCHAR kClassName[] = TEXT("QmThreadCall");
// Private to the class's windows, so no other message can be taken for it.
const UINT kRunMessage = WM_APP + 0x3A1;

struct Work {
    void (*function)(void*);
    void* context;
};

}  // namespace

ThreadCall::~ThreadCall() {
    if (hwnd() && onOwnerThread()) unbind();
}

bool ThreadCall::bind() {
    if (hwnd()) return GetCurrentThreadId() == owner_;
    if (!registerWindowClass(kClassName)) return false;
    if (!create(kClassName, HWND_MESSAGE, TEXT(""), 0, 0, 0, 0, 0, 0)) return false;
    owner_ = GetCurrentThreadId();
    return true;
}

void ThreadCall::unbind() {
    destroy();
    owner_ = 0;
}

bool ThreadCall::onOwnerThread() const { return !hwnd() || GetCurrentThreadId() == owner_; }

bool ThreadCall::run(void (*work)(void*), void* context) {
    if (onOwnerThread()) {
        work(context);
        return true;
    }
    Work w{work, context};
    DWORD_PTR answer = 0;
    // No time-out: the work may show a box the user answers at leisure. Not
    // blocking: while it waits, this thread still answers messages sent to
    // its own windows, which the work may send. SendMessageTimeout tells a
    // window that is gone from one that answered.
    if (!SendMessageTimeout(hwnd(), kRunMessage, 0, reinterpret_cast<LPARAM>(&w), SMTO_NORMAL, INFINITE, &answer))
        return false;
    return answer == 1;
}

bool ThreadCall::processMessage(UINT message, WPARAM, LPARAM lp, LRESULT& result) {
    if (message != kRunMessage) return false;
    Work* w = reinterpret_cast<Work*>(lp);
    w->function(w->context);
    result = 1;
    return true;
}
