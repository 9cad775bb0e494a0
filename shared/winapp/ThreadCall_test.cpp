/*
 * Checks that work handed to a ThreadCall runs on its owner thread, one piece at a time, and that
 * the asking thread stays responsive meanwhile. The test's thread binds the object and so becomes
 * the owner; worker threads then call run while the owner pumps messages, without which their
 * calls would not return. Workers and test share a plain struct on the test's stack, read by the
 * test after the pumping ends. The last test covers the object with no owner, before binding and
 * after unbinding.
 */
#include "ThreadCall.h"

#include "Handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pumps the calling thread's messages until every handle is signalled (or 20 s).
void pumpUntil(std::vector<HANDLE> handles) {
    // The unsigned difference of two tick counts stays right even when the counter wraps to zero
    // between them.
    DWORD start = GetTickCount();
    while (!handles.empty() && GetTickCount() - start < 20000) {
        // Wakes for one finished thread, for a message, or after a second so that the loop can
        // check its deadline.
        DWORD r = MsgWaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 1000,
                                            QS_ALLINPUT);
        // With three handles left, results 0 to 2 name an ended thread and 3 means messages. An
        // ended thread's handle is dropped, since it stays signalled and would end each later wait
        // at once.
        if (r < WAIT_OBJECT_0 + handles.size()) {
            handles.erase(handles.begin() + (r - WAIT_OBJECT_0));
            continue;
        }
        // Work from other threads arrives as a sent message, which PeekMessage delivers to the
        // window procedure itself; the loop body sees only posted ones.
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
}

// Runs `count` threads of `work` while this thread pumps its messages.
void runWorkers(int count, LPTHREAD_START_ROUTINE work, void* context) {
    // These own the handles and keep them open during the wait; the other vector holds plain
    // copies for the wait function.
    std::vector<ScopedHandle> threads;
    std::vector<HANDLE> waits;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(CreateThread(nullptr, 0, work, context, 0, nullptr));
        waits.push_back(threads.back().get());
    }
    pumpUntil(waits);
}

struct Shared {
    ThreadCall* call = nullptr;
    DWORD owner = 0;
    long counter = 0;      // changed without a lock: only the owner thread touches it
    bool inside = false;
    int overlaps = 0;
    int elsewhere = 0;
    int failed = 0;
};

DWORD WINAPI hammer(LPVOID arg) {
    auto* s = static_cast<Shared*>(arg);
    for (int i = 0; i < 50; ++i) {
        auto work = [s] {
            if (s->inside) ++s->overlaps;
            s->inside = true;
            if (GetCurrentThreadId() != s->owner) ++s->elsewhere;
            // The read and the write are split by a yield so that overlapping work would show: two
            // pieces both reading 7 would both write 8, and the total would fall short of 150.
            long v = s->counter;
            Sleep(0);
            s->counter = v + 1;
            s->inside = false;
        };
        if (!s->call->run(work)) ++s->failed;
    }
    return 0;
}

TEST(ThreadCall, WorkFromOtherThreadsRunsOnTheOwnerOneAtATime) {
    ThreadCall call;
    ASSERT_TRUE(call.bind());
    Shared s;
    s.call = &call;
    s.owner = GetCurrentThreadId();
    runWorkers(3, hammer, &s);
    EXPECT_EQ(s.counter, 150);
    EXPECT_EQ(s.overlaps, 0);
    EXPECT_EQ(s.elsewhere, 0);
    EXPECT_EQ(s.failed, 0);
    // On the owner thread the work runs at once.
    bool ran = false;
    auto here = [&ran] { ran = true; };
    EXPECT_TRUE(call.run(here));
    EXPECT_TRUE(ran);
}

// The work sends a message to a window of the thread that asked for it:
// the asking thread must answer it while it waits.
struct Reentry {
    ThreadCall* call = nullptr;
    HWND workerWindow = nullptr;
    LRESULT answered = 0;
    bool ok = false;
};

LRESULT CALLBACK answerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // 42 cannot be mistaken for the 0 that DefWindowProc returns for a message it does not know.
    if (m == WM_APP + 7) return 42;
    return DefWindowProc(w, m, wp, lp);
}

DWORD WINAPI askWithAWindow(LPVOID arg) {
    auto* r = static_cast<Reentry*>(arg);
    WNDCLASS wc = {};
    wc.lpfnWndProc = answerProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = TEXT("QmThreadCallAnswer");
    RegisterClass(&wc);
    r->workerWindow = CreateWindow(wc.lpszClassName, TEXT(""), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Runs on the owner while the worker is still blocked in run. If the worker did not answer
    // sent messages there, each thread would wait for the other.
    auto work = [r] { r->answered = SendMessage(r->workerWindow, WM_APP + 7, 0, 0); };
    r->ok = r->call->run(work);
    // A window can be destroyed only by the thread that created it, so the worker does this itself
    // once run has returned.
    DestroyWindow(r->workerWindow);
    return 0;
}

TEST(ThreadCall, TheAskingThreadAnswersMessagesWhileItWaits) {
    ThreadCall call;
    ASSERT_TRUE(call.bind());
    Reentry r;
    r.call = &call;
    runWorkers(1, askWithAWindow, &r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.answered, 42);
}

TEST(ThreadCall, WithoutAnOwnerTheCallerRunsTheWork) {
    ThreadCall call;
    EXPECT_TRUE(call.onOwnerThread());
    DWORD ranOn = 0;
    auto work = [&ranOn] { ranOn = GetCurrentThreadId(); };
    EXPECT_TRUE(call.run(work));
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    ASSERT_TRUE(call.bind());
    call.unbind();
    EXPECT_FALSE(call.bound());
    EXPECT_TRUE(call.onOwnerThread());
}

}  // namespace
