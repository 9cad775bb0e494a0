/*
 * Exercises the window object and the message routes with real windows on the test's own thread.
 * SendMessage and DestroyWindow run the window procedure before they return, so no message loop is
 * needed. A helper class records which handlers ran and gives some of them telling return values,
 * so that a test can check both the path of a message and its result.
 */
#include "MessageMap.h"
#include "Window.h"

#include "testing/DebugCapture.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const TCHAR kClass[] = TEXT("QmWinappTestWindow");

class Routed : public Window {
public:
    std::vector<std::string> calls;
    bool finalSeen = false;
    bool deleteOnFinal = false;

    LRESULT onSize(UINT, WPARAM, LPARAM lp, bool&) {
        calls.push_back("size " + std::to_string(LOWORD(lp)));
        return 0;
    }
    // Clearing handled makes the search go on, so the 99 must not show up as the result of the
    // message.
    LRESULT onPassOn(UINT, WPARAM, LPARAM, bool& handled) {
        calls.push_back("passed on");
        handled = false;
        return 99;
    }
    // Doubling wParam shows both that the argument arrived and that the return value got back to
    // the sender.
    LRESULT onUser(UINT, WPARAM wp, LPARAM, bool&) {
        calls.push_back("user");
        return static_cast<LRESULT>(wp) * 2;
    }
    LRESULT onOk(UINT, WPARAM, LPARAM, bool&) {
        calls.push_back("ok");
        return 0;
    }
    LRESULT onRange(UINT, WPARAM wp, LPARAM, bool&) {
        calls.push_back("range " + std::to_string(LOWORD(wp)));
        return 0;
    }
    LRESULT onChange(UINT, WPARAM, LPARAM, bool&) {
        calls.push_back("change");
        return 0;
    }
    LRESULT onClicked(UINT, WPARAM, LPARAM, bool&) {
        calls.push_back("notify");
        return 7;
    }
    LRESULT onThrow(UINT, WPARAM, LPARAM, bool&) { throw std::runtime_error("handler failed"); }

protected:
    bool processMessage(UINT m, WPARAM wp, LPARAM lp, LRESULT& result) override {
        // The order matters: two routes match WM_APP, and the first has to pass the message on
        // before onUser gets it.
        static const MessageRoute<Routed> routes[] = {
            onMessage<Routed>(WM_SIZE, &Routed::onSize),
            onMessage<Routed>(WM_APP, &Routed::onPassOn),
            onMessage<Routed>(WM_APP, &Routed::onUser),
            onCommand<Routed>(IDOK, &Routed::onOk),
            onCommandCode<Routed>(300, EN_CHANGE, &Routed::onChange),
            onCommandRange<Routed>(200, 209, &Routed::onRange),
            onNotify<Routed>(500, NM_CLICK, &Routed::onClicked),
            onMessage<Routed>(WM_APP + 1, &Routed::onThrow),
        };
        return routeMessage(this, routes, m, wp, lp, result);
    }
    void onFinalMessage() override {
        finalSeen = true;
        // Allowed only for an object made with new. The dispatching code touches no member after
        // this call.
        if (deleteOnFinal) delete this;
    }
};

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Window::registerWindowClass(kClass)); }
};

TEST_F(WindowTest, RoutesMessagesCommandsAndNotificationsToMembers) {
    Routed w;
    ASSERT_TRUE(w.create(kClass, nullptr, TEXT("routed"), WS_OVERLAPPEDWINDOW, 0, 10, 10, 300, 200));
    EXPECT_EQ(Window::fromHandle(w), &w);
    // Drops whatever creation may have recorded, so that the checks see only what follows.
    w.calls.clear();
    // The width goes from 300 to 320, and default processing of the position change then sends
    // WM_SIZE. The check compares just the prefix, since the client width depends on the frame.
    SetWindowPos(w, nullptr, 0, 0, 320, 200, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_FALSE(w.calls.empty());
    EXPECT_EQ(w.calls.back().rfind("size ", 0), 0u);

    w.calls.clear();
    // A handler that passes the message on lets the next route have it.
    EXPECT_EQ(SendMessage(w, WM_APP, 21, 0), 42);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"passed on", "user"}));

    w.calls.clear();
    SendMessage(w, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    SendMessage(w, WM_COMMAND, MAKEWPARAM(205, BN_CLICKED), 0);
    SendMessage(w, WM_COMMAND, MAKEWPARAM(210, BN_CLICKED), 0);        // outside the range
    SendMessage(w, WM_COMMAND, MAKEWPARAM(300, EN_KILLFOCUS), 0);      // another code
    SendMessage(w, WM_COMMAND, MAKEWPARAM(300, EN_CHANGE), 0);
    // NM_CLICK is a negative number while NMHDR holds an unsigned code, hence the cast.
    NMHDR nm = {w, 500, static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(SendMessage(w, WM_NOTIFY, 500, reinterpret_cast<LPARAM>(&nm)), 7);
    nm.code = static_cast<UINT>(NM_DBLCLK);
    SendMessage(w, WM_NOTIFY, 500, reinterpret_cast<LPARAM>(&nm));
    // Seven messages were sent and four are recorded: 210 lies past the end of the range at 209,
    // EN_KILLFOCUS is not EN_CHANGE, and NM_DBLCLK is not NM_CLICK.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"ok", "range 205", "change", "notify"}));

    // Messages without a route get the default processing.
    SetWindowText(w, TEXT("title"));
    TCHAR text[32] = {};
    GetWindowText(w, text, 32);
    EXPECT_EQ(lstrcmp(text, TEXT("title")), 0);
    EXPECT_TRUE(w.destroy());
    // DestroyWindow delivers WM_NCDESTROY before it returns, so by now the object has let go of
    // the handle.
    EXPECT_TRUE(w.finalSeen);
    EXPECT_EQ(w.hwnd(), nullptr);
}

TEST_F(WindowTest, ExceptionInHandlerStaysInsideTheWindowProcedure) {
    DebugCapture debug;
    Routed w;
    ASSERT_TRUE(w.create(kClass, nullptr, TEXT("x"), WS_OVERLAPPEDWINDOW));
    // The throwing handler yields no result; the 0 comes from DefWindowProc, which gets the
    // message once the exception has been caught.
    EXPECT_EQ(SendMessage(w, WM_APP + 1, 0, 0), 0);
    EXPECT_NE(DebugCapture::text().find("handler failed"), std::string::npos);
    // The window still works afterwards.
    EXPECT_EQ(SendMessage(w, WM_APP, 1, 0), 2);
    w.destroy();
}

TEST_F(WindowTest, SubclassedControlKeepsItsOwnBehaviour) {
    HWND edit = CreateWindow(TEXT("EDIT"), TEXT("abc"), WS_POPUP, 0, 0, 100, 20, nullptr, nullptr,
                             GetModuleHandle(nullptr), nullptr);
    ASSERT_TRUE(edit);
    WNDPROC own = reinterpret_cast<WNDPROC>(GetWindowLongPtr(edit, GWLP_WNDPROC));
    {
        Routed w;
        ASSERT_TRUE(w.subclass(edit));
        Routed other;
        EXPECT_FALSE(other.subclass(edit)) << "one object per window";
        EXPECT_EQ(SendMessage(edit, WM_APP, 5, 0), 10);
        // The edit control's own procedure still answers what is not routed.
        EXPECT_EQ(GetWindowTextLength(edit), 3);
        SetWindowText(edit, TEXT("hello"));
        EXPECT_EQ(GetWindowTextLength(edit), 5);
        w.unsubclass();
        EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(edit, GWLP_WNDPROC)), own);
        EXPECT_EQ(Window::fromHandle(edit), nullptr);
        // Taken again so that the end of the scope tests the destructor and not unsubclass.
        ASSERT_TRUE(w.subclass(edit));
    }
    // The object went first: the window has its own procedure again.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(edit, GWLP_WNDPROC)), own);
    // An answer of 10 would mean that onUser still ran with a wParam of 5.
    EXPECT_NE(SendMessage(edit, WM_APP, 5, 0), 10);
    DestroyWindow(edit);
}

TEST_F(WindowTest, ObjectMayDeleteItselfAtTheFinalMessage) {
    Routed* w = new Routed;
    w->deleteOnFinal = true;
    // The handle is kept in its own variable because w dangles once DestroyWindow returns.
    HWND h = w->create(kClass, nullptr, TEXT("x"), WS_OVERLAPPEDWINDOW);
    ASSERT_TRUE(h);
    DestroyWindow(h);  // deletes w; a leak or a use after free shows under the checkers
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, CenterWindowPutsTheWindowInTheMiddleOfItsOwner) {
    Routed owner, child;
    // The owner has to be visible, or centerWindow would use the work area. With the sizes asked
    // for, x = 100 + (400 - 100) / 2 = 250 and y = 100 + (300 - 50) / 2 = 225.
    ASSERT_TRUE(owner.create(kClass, nullptr, TEXT("owner"), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 100, 100, 400, 300));
    ASSERT_TRUE(child.create(kClass, owner, TEXT("child"), WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 50));
    centerWindow(child);
    RECT o, c;
    GetWindowRect(owner, &o);
    GetWindowRect(child, &c);
    // Integer halving can move the middle by a pixel, hence the tolerance.
    EXPECT_NEAR((c.left + c.right) / 2, (o.left + o.right) / 2, 1);
    EXPECT_NEAR((c.top + c.bottom) / 2, (o.top + o.bottom) / 2, 1);
    // The child goes first, since destroying an owner also destroys the windows it owns.
    child.destroy();
    owner.destroy();
}

}  // namespace
