/*
 * Takes a thread's messages one at a time, offers them to the filters and dispatches what no
 * filter took, with an idle pass when the queue runs empty. run and runWhile both repeat step and
 * carry its doIdle flag from one message to the next. Removing a filter or handler only nulls its
 * slot; idle drops the null slots after its pass. The map from thread to loop is shared by all
 * threads and is used under its lock.
 */
#include "MessageLoop.h"

#include "Handles.h"

#include <algorithm>
#include <map>

namespace {

CriticalSection& loopsLock() {
    static CriticalSection cs;
    return cs;
}
std::map<DWORD, MessageLoop*>& loops() {
    static std::map<DWORD, MessageLoop*> m;
    return m;
}

template <class T>
void removeFrom(std::vector<T*>& list, T* item) {
    // Null instead of erase, so that a loop walking the list meanwhile stays valid.
    for (auto& p : list)
        if (p == item) p = nullptr;
}

template <class T>
void compact(std::vector<T*>& list) {
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
}

}  // namespace

MessageLoop::~MessageLoop() { unregister(); }

void MessageLoop::addMessageFilter(MessageFilter* filter) {
    if (filter) filters_.push_back(filter);
}
void MessageLoop::removeMessageFilter(MessageFilter* filter) { removeFrom(filters_, filter); }
void MessageLoop::addIdleHandler(IdleHandler* handler) {
    if (handler) idleHandlers_.push_back(handler);
}
void MessageLoop::removeIdleHandler(IdleHandler* handler) { removeFrom(idleHandlers_, handler); }

bool MessageLoop::preTranslate(MSG* msg) {
    for (size_t i = filters_.size(); i-- > 0;) {
        // A filter may run a nested loop whose idle pass compacts the list. If three filters
        // shrink to one during the call at index 2, index 1 no longer exists and is skipped.
        if (i >= filters_.size()) continue;
        MessageFilter* f = filters_[i];
        if (f && f->preTranslateMessage(msg)) return true;
    }
    return false;
}

void MessageLoop::idle() {
    // Walks by index and reads the size anew each turn, because a handler may add another and the
    // vector may then move its storage.
    for (size_t i = 0; i < idleHandlers_.size(); ++i)
        if (IdleHandler* h = idleHandlers_[i]) h->onIdle();
    compact(idleHandlers_);
    compact(filters_);
}

bool MessageLoop::isIdleMessage(const MSG& msg) {
    // Messages that change nothing the command states show.
    switch (msg.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case 0x0118:  // the caret's blink timer
    case WM_TIMER:
        return true;
    }
    return false;
}

bool MessageLoop::step(MSG& msg, bool& doIdle, int& exitCode, bool& quit) {
    // PM_NOREMOVE leaves the message for GetMessage. While messages wait, the pass is put off and
    // doIdle stays set.
    while (doIdle && !PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        idle();
        doIdle = false;
    }
    BOOL got = GetMessage(&msg, nullptr, 0, 0);
    // Must come before the test for zero: -1 is non-zero and would pass for a message.
    if (got == -1) {
        exitCode = -1;
        quit = true;
        return false;
    }
    if (!got) {
        exitCode = static_cast<int>(msg.wParam);
        quit = true;
        return false;
    }
    if (!preTranslate(&msg)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // The flag is only set here, so a mouse move after a command does not cancel the pass the
    // command asked for.
    if (!isIdleMessage(msg)) doIdle = true;
    return true;
}

int MessageLoop::run() {
    MSG msg = {};
    bool doIdle = true, quit = false;
    int exitCode = 0;
    while (step(msg, doIdle, exitCode, quit)) {
    }
    return exitCode;
}

int MessageLoop::runWhile(const volatile LONG& running) {
    MSG msg = {};
    bool doIdle = true, quit = false;
    int exitCode = 0;
    // The flag is read between messages only, and step waits in GetMessage; whoever clears it must
    // see that a message follows if none is being handled.
    while (running) {
        if (!step(msg, doIdle, exitCode, quit)) {
            // The outer loop must see the quit too.
            if (exitCode != -1) PostQuitMessage(exitCode);
            break;
        }
    }
    return exitCode;
}

MessageLoop* MessageLoop::forCurrentThread() {
    CsLock lock(loopsLock());
    auto it = loops().find(GetCurrentThreadId());
    return it == loops().end() ? nullptr : it->second;
}

bool MessageLoop::registerForCurrentThread() {
    CsLock lock(loopsLock());
    DWORD id = GetCurrentThreadId();
    auto it = loops().find(id);
    if (it != loops().end()) return it->second == this;
    loops()[id] = this;
    thread_ = id;
    return true;
}

void MessageLoop::unregister() {
    // The stored thread id is used, not the caller's, so the entry is found from whichever thread
    // the loop is destroyed on.
    if (!thread_) return;
    CsLock lock(loopsLock());
    auto it = loops().find(thread_);
    if (it != loops().end() && it->second == this) loops().erase(it);
    thread_ = 0;
}
