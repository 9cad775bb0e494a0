/*
 * Runs real loops on posted messages and checks the order in which filters, window procedure and
 * idle handlers are reached. The helpers write to one shared log, and the tests that read it first
 * clear it and drain the thread's queue, since both outlive a single test. Helper threads are used
 * where a message must arrive while the loop waits, or where a second thread's registration
 * matters.
 */
#include "MessageLoop.h"

#include "Handles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

// Logs messages from WM_APP up by their distance from it, so WM_APP + 1 reads "newer 1". With the
// default of 0 it takes none of the messages posted here.
struct Filter : MessageFilter {
    std::string name;
    UINT takes;
    explicit Filter(std::string n, UINT t = 0) : name(std::move(n)), takes(t) {}
    bool preTranslateMessage(MSG* msg) override {
        if (msg->message >= WM_APP) g_log.push_back(name + " " + std::to_string(msg->message - WM_APP));
        return msg->message == takes;
    }
};

struct Idle : IdleHandler {
    int calls = 0;
    bool onIdle() override {
        ++calls;
        g_log.push_back("idle");
        return false;
    }
};

LRESULT CALLBACK recordProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Everything outside this range must reach DefWindowProc: an answer of 0 to WM_NCCREATE, for
    // one, would make CreateWindow fail.
    if (m >= WM_APP && m < WM_APP + 100) {
        g_log.push_back("dispatched " + std::to_string(m - WM_APP));
        return 0;
    }
    return DefWindowProc(w, m, wp, lp);
}

HWND recordWindow() {
    WNDCLASS wc = {};
    wc.lpfnWndProc = recordProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = TEXT("QmLoopTest");
    // The result is not looked at because later tests register the same class again; that call
    // fails and the class of the first one is used.
    RegisterClass(&wc);
    return CreateWindow(TEXT("QmLoopTest"), TEXT(""), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

// Removes messages without dispatching them, so leftovers of an earlier test, a quit included, do
// not reach the next loop.
void drain() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(MessageLoop, FiltersNewestFirstAndATakenMessageIsNotDispatched) {
    g_log.clear();
    drain();
    HWND w = recordWindow();
    MessageLoop loop;
    Filter older("older"), newer("newer", WM_APP + 1);
    loop.addMessageFilter(&older);
    loop.addMessageFilter(&newer);
    PostMessage(w, WM_APP + 0, 0, 0);
    PostMessage(w, WM_APP + 1, 0, 0);
    // The quit is delivered only once the posted messages are gone, so both are seen before run
    // returns 17. Message 0 passes both filters and is dispatched; message 1 is taken by the newer
    // filter, so the older one is not asked.
    PostQuitMessage(17);
    EXPECT_EQ(loop.run(), 17);
    std::vector<std::string> expected = {"newer 0", "older 0", "dispatched 0", "newer 1"};
    std::vector<std::string> seen;
    for (auto& s : g_log)
        if (s != "idle") seen.push_back(s);
    EXPECT_EQ(seen, expected);
    DestroyWindow(w);
}

// Ends the loop of `thread` once its timer message has been seen: first a
// message sent to `window`, which that thread takes only from within its
// next wait for messages (so an idle pass the timer wrongly asked for comes
// before it), then the quit.
struct QuitAfterTimer {
    DWORD thread;
    HWND window;
    ScopedHandle timerSeen;
};

DWORD WINAPI quitAfterTimer(LPVOID param) {
    auto* q = static_cast<QuitAfterTimer*>(param);
    WaitForSingleObject(q->timerSeen.get(), 60000);  // a loop that never gets there still ends
    // SendMessage returns only after the window's thread has run recordProc, so the quit is posted
    // after "dispatched 50" is logged. The log itself is written on the loop's thread alone.
    SendMessage(q->window, WM_APP + 50, 0, 0);
    PostThreadMessage(q->thread, WM_QUIT, 0, 0);
    return 0;
}

TEST(MessageLoop, IdleHandlersRunWhenTheQueueEmptiesAfterARealMessage) {
    g_log.clear();
    drain();
    HWND w = recordWindow();
    MessageLoop loop;
    Idle idle;
    loop.addIdleHandler(&idle);
    // The first idle pass posts a timer message, which alone asks for no
    // further pass; another thread ends the loop once it has been seen.
    struct Later : IdleHandler {
        HWND w;
        int n = 0;
        bool onIdle() override {
            if (++n == 1) PostMessage(w, WM_TIMER, 77, 0);
            return false;
        }
    } later;
    later.w = w;
    // Added after the plain handler, so "idle" is in the log before the timer message is posted.
    loop.addIdleHandler(&later);
    QuitAfterTimer quit = {GetCurrentThreadId(), w, ScopedHandle(CreateEvent(nullptr, TRUE, FALSE, nullptr))};
    ASSERT_TRUE(quit.timerSeen.valid());
    struct TimerSeen : MessageFilter {
        HANDLE seen = nullptr;
        bool preTranslateMessage(MSG* msg) override {
            if (msg->message == WM_TIMER && msg->wParam == 77) {
                g_log.push_back("timer");
                SetEvent(seen);
            }
            // Timer messages are taken whatever their id, but only number 77 is logged and sets
            // the event, so a stray timer cannot end the test early.
            return msg->message == WM_TIMER;
        }
    } timerSeen;
    timerSeen.seen = quit.timerSeen.get();
    loop.addMessageFilter(&timerSeen);
    PostMessage(w, WM_APP + 2, 0, 0);
    PostMessage(w, WM_APP + 3, 0, 0);
    ScopedHandle t(CreateThread(nullptr, 0, quitAfterTimer, &quit, 0, nullptr));
    ASSERT_TRUE(t.valid());
    loop.run();
    // The thread works on quit, which lies on this stack, so it must have ended before the test
    // returns.
    EXPECT_EQ(WaitForSingleObject(t.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Both messages come before the queue is empty: one idle pass for both.
    EXPECT_EQ(g_log, (std::vector<std::string>{"dispatched 2", "dispatched 3", "idle", "timer", "dispatched 50"}));
    // The sent message is handled inside GetMessage without making it return, so it does not ask
    // for a second pass.
    EXPECT_EQ(idle.calls, 1);
    DestroyWindow(w);
}

// Removal nulls the slot during the walk, so the handler after it is still called in the same
// pass. The second pass finds only that one: 1 call against 2.
TEST(MessageLoop, HandlersMayRemoveThemselvesWhileCalled) {
    MessageLoop loop;
    struct Once : IdleHandler {
        MessageLoop* loop;
        int calls = 0;
        bool onIdle() override {
            ++calls;
            loop->removeIdleHandler(this);
            return false;
        }
    } once;
    once.loop = &loop;
    Idle other;
    loop.addIdleHandler(&once);
    loop.addIdleHandler(&other);
    loop.idle();
    loop.idle();
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(other.calls, 2);
}

TEST(MessageLoop, ModalLoopEndsWithItsFlagAndPassesAQuitOn) {
    drain();
    HWND w = recordWindow();
    MessageLoop loop;
    // Static because the local struct below cannot use the function's automatic variables.
    static volatile LONG running;
    running = 1;
    struct Clear : MessageFilter {
        bool preTranslateMessage(MSG* msg) override {
            if (msg->message == WM_APP + 5) running = 0;
            // The message is not taken, so it is still dispatched; runWhile sees the cleared flag
            // when that step is done.
            return false;
        }
    } clear;
    loop.addMessageFilter(&clear);
    PostMessage(w, WM_APP + 5, 0, 0);
    loop.runWhile(running);
    EXPECT_EQ(running, 0);

    // A quit inside the modal loop ends it and stays for the outer loop.
    running = 1;
    PostQuitMessage(23);
    loop.runWhile(running);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 23u);
    DestroyWindow(w);
}

DWORD WINAPI otherThread(LPVOID arg) {
    auto* seen = static_cast<MessageLoop**>(arg);
    seen[0] = MessageLoop::forCurrentThread();
    MessageLoop own;
    own.registerForCurrentThread();
    // The address is handed out only to be compared with null, as own is gone when the thread
    // ends; its destructor also removes the registration.
    seen[1] = MessageLoop::forCurrentThread() == &own ? &own : nullptr;
    return 0;
}

TEST(MessageLoop, EachThreadFindsItsOwnLoop) {
    MessageLoop loop;
    EXPECT_EQ(MessageLoop::forCurrentThread(), nullptr);
    ASSERT_TRUE(loop.registerForCurrentThread());
    MessageLoop second;
    EXPECT_FALSE(second.registerForCurrentThread());
    EXPECT_EQ(MessageLoop::forCurrentThread(), &loop);
    // Both slots start with the opposite of what is expected, so a thread that wrote nothing would
    // fail both checks.
    MessageLoop* seen[2] = {&loop, nullptr};
    ScopedHandle t(CreateThread(nullptr, 0, otherThread, seen, 0, nullptr));
    ASSERT_TRUE(t.valid());
    EXPECT_EQ(WaitForSingleObject(t.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(seen[0], nullptr);
    EXPECT_NE(seen[1], nullptr);
    loop.unregister();
    EXPECT_EQ(MessageLoop::forCurrentThread(), nullptr);
}

}  // namespace
