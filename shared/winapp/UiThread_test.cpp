// The user-interface thread: windows on a thread of their own, the loop's
// dialog keyboard handling, the hidden window's messages, and an end that
// leaves no window and no thread behind. NamedEvent::waitPumping beside it.
#include "NamedObjects.h"
#include "UiThread.h"
#include "testing/RecordingReporter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const UINT kPing = WM_USER + 77;

// A dialog template in memory: no controls, one of the system's own classes.
std::vector<WORD> emptyDialogTemplate() {
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
    auto* dt = reinterpret_cast<DLGTEMPLATE*>(t.data());
    dt->style = WS_POPUP | WS_CAPTION;
    dt->cx = 100;
    dt->cy = 40;
    return t;  // menu, class and title: the three zero words after the header
}

class TestThread : public UiThread {
public:
    explicit TestThread(bool makeWindows = true) : makeWindows_(makeWindows) {}
    ~TestThread() override { stop(); }

    bool run() override {
        runThread = GetCurrentThreadId();
        if (!makeWindows_) return false;
        if (!createHiddenWindow()) return false;
        std::vector<WORD> t = emptyDialogTemplate();
        HWND dlg = CreateDialogIndirectParam(GetModuleHandle(nullptr), reinterpret_cast<DLGTEMPLATE*>(t.data()),
                                             hiddenWindow(), dialogProc, reinterpret_cast<LPARAM>(this));
        setDialog(dlg);
        return dlg != nullptr;
    }

    DWORD runThread = 0;
    volatile LONG pings = 0;
    volatile LONG cancels = 0;
    volatile LONG closes = 0;
    DWORD closeThread = 0;

protected:
    bool onHiddenMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (message != kPing) return false;
        InterlockedIncrement(&pings);
        result = static_cast<LRESULT>(wParam) + 1;
        return true;
    }

private:
    static INT_PTR CALLBACK dialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtr(dlg, DWLP_USER, lParam);
            return TRUE;
        }
        auto* self = reinterpret_cast<TestThread*>(GetWindowLongPtr(dlg, DWLP_USER));
        if (!self) return FALSE;
        if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
            InterlockedIncrement(&self->cancels);
            return TRUE;
        }
        if (message == WM_CLOSE) {
            self->closeThread = GetCurrentThreadId();
            InterlockedIncrement(&self->closes);
            DestroyWindow(dlg);
            return TRUE;
        }
        return FALSE;
    }

    bool makeWindows_;
};

template <class F>
bool eventually(F test) {
    for (int i = 0; i < 500; ++i) {
        if (test()) return true;
        Sleep(10);
    }
    return test();
}

TEST(UiThread, WindowsLiveOnTheirOwnThreadAndGoWithIt) {
    RecordingReporter boxes;
    auto t = std::make_unique<TestThread>();
    ASSERT_TRUE(t->start());
    HWND hidden = t->hiddenWindow();
    HWND dlg = t->dialog();
    ASSERT_TRUE(hidden);
    ASSERT_TRUE(dlg);
    EXPECT_NE(t->runThread, GetCurrentThreadId());
    EXPECT_EQ(GetWindowThreadProcessId(hidden, nullptr), t->runThread);
    EXPECT_EQ(GetWindowThreadProcessId(dlg, nullptr), t->runThread);
    EXPECT_FALSE(IsWindowVisible(hidden));
    TCHAR text[32], cls[32];
    GetWindowText(hidden, text, 32);
    GetClassName(hidden, cls, 32);
    EXPECT_EQ(TString(text), TString(TEXT("my win")));
    EXPECT_EQ(TString(cls), TString(TEXT("modeless")));

    // The hidden window's own messages reach the derived class.
    EXPECT_EQ(SendMessage(hidden, kPing, 41, 0), 42);
    EXPECT_EQ(t->pings, 1);

    // The loop gives the dialog its keyboard: Escape becomes IDCANCEL.
    PostMessage(dlg, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(eventually([&] { return t->cancels == 1; }));

    EXPECT_FALSE(t->cancelled());
    t->setCancelled();
    EXPECT_TRUE(t->cancelled());

    // Closing the dialog is handled on the UI thread and forgotten here.
    t->closeWaitDlg();
    EXPECT_EQ(t->closes, 1);
    EXPECT_EQ(t->closeThread, t->runThread);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(t->dialog(), nullptr);
    t->closeWaitDlg();  // nothing left to close
    EXPECT_EQ(t->closes, 1);

    t.reset();
    EXPECT_FALSE(IsWindow(hidden));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(UiThread, StopEndsTheThreadWhetherOrNotItMadeWindows) {
    TestThread failing(false);
    EXPECT_TRUE(failing.start());  // the thread was made; it ends at once
    failing.stop();
    EXPECT_EQ(failing.hiddenWindow(), nullptr);

    TestThread twice;
    ASSERT_TRUE(twice.start());
    HWND dlg = twice.dialog();
    twice.stop();
    twice.stop();
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(twice.closes, 1);
}

DWORD WINAPI setLater(LPVOID param) {
    auto* args = static_cast<std::pair<HWND, HANDLE>*>(param);
    // First a message for the waiting thread, then the event.
    SendMessage(args->first, kPing, 0, 0);
    SetEvent(args->second);
    return 0;
}

// Counts the pings it is sent.
class PingCounter : public Window {
public:
    volatile LONG pings = 0;

protected:
    bool processMessage(UINT message, WPARAM, LPARAM, LRESULT& result) override {
        if (message != kPing) return false;
        InterlockedIncrement(&pings);
        result = 0;
        return true;
    }
};

TEST(NamedEventWaitPumping, DispatchesWhileWaitingAndEndsAsItShould) {
    ASSERT_TRUE(Window::registerWindowClass(TEXT("qm_waitpumping_test")));
    PingCounter counter;
    HWND w = counter.create(TEXT("qm_waitpumping_test"), HWND_MESSAGE, TEXT(""), 0);
    ASSERT_TRUE(w);

    NamedEvent event(TEXT("qm_waitpumping_event"), false, true);
    ASSERT_TRUE(event.create());
    // Another thread needs this thread's window answered before it sets the
    // event: only a pumping wait can see the event.
    std::pair<HWND, HANDLE> args{w, event.handle()};
    ScopedHandle th(CreateThread(nullptr, 0, setLater, &args, 0, nullptr));
    ASSERT_TRUE(th.valid());
    EXPECT_TRUE(event.waitPumping(0));
    EXPECT_EQ(counter.pings, 1);
    WaitForSingleObject(th.get(), INFINITE);

    // Posted messages are dispatched too; the deadline ends the wait.
    PostMessage(w, kPing, 0, 0);
    EXPECT_FALSE(event.waitPumping(50));
    EXPECT_EQ(counter.pings, 2);

    // The quit message ends it and stays for the thread's own loop.
    PostQuitMessage(7);
    EXPECT_FALSE(event.waitPumping(INFINITE));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);

    // An event that does not exist cannot be waited for.
    NamedEvent missing(TEXT("qm_waitpumping_missing"), false, true);
    EXPECT_FALSE(missing.waitPumping(INFINITE));
    counter.destroy();
}

}  // namespace
