/*
 * Ties a window handle to an object through a window property: one shared procedure looks the
 * object up and passes the message to it, and what it leaves unhandled goes to the subclassed
 * procedure or DefWindowProc. A window being created has no property yet, so a thread-local
 * pointer names the object until the first message claims it. Detaching clears the property and
 * the handle together, so either the window or the object may go first.
 */
#include "Window.h"

#include "DebugOutput.h"

#include <exception>

namespace {

const TCHAR kObjectProperty[] = TEXT("QmWindowObject");

// The object whose window the current thread is creating: the first messages
// arrive before CreateWindowEx returns.
thread_local Window* t_creating = nullptr;

}  // namespace

Window::~Window() {
    if (hwnd_) {
        // The object goes before its window: the window keeps working with its
        // own procedure and no longer reaches this object.
        detach();
    }
}

bool Window::registerWindowClass(const TCHAR* className, UINT style, HICON icon, HCURSOR cursor, HBRUSH background,
                                 const TCHAR* menu, HICON smallIcon) {
    HINSTANCE instance = GetModuleHandle(nullptr);
    WNDCLASSEX existing = {};
    existing.cbSize = sizeof existing;
    // A name already registered succeeds only when it uses routedProc; its first style, icons and
    // brush stay and the new arguments are ignored.
    if (GetClassInfoEx(instance, className, &existing)) return existing.lpfnWndProc == routedProc;
    WNDCLASSEX wc = {};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = routedProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = cursor ? cursor : LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszMenuName = menu;
    wc.lpszClassName = className;
    wc.hIconSm = smallIcon;
    return RegisterClassEx(&wc) != 0;
}

HWND Window::create(const TCHAR* className, HWND parent, const TCHAR* title, DWORD style, DWORD exStyle, int x, int y,
                    int cx, int cy, HMENU menuOrId) {
    if (hwnd_) return nullptr;
    // Creations nest: a WM_CREATE handler may create another Window, so the outer pointer is put
    // back afterwards instead of being cleared.
    Window* outer = t_creating;
    t_creating = this;
    HWND w = CreateWindowEx(exStyle, className, title, style, x, y, cx, cy, parent, menuOrId, GetModuleHandle(nullptr),
                            nullptr);
    t_creating = outer;
    if (!w) {
        hwnd_ = nullptr;
        return nullptr;
    }
    // A null hwnd_ here means that routedProc never ran: the messages sent during creation went to
    // the other procedure and do not reach processMessage.
    if (!hwnd_) {
        // A class of another procedure: take the window over as a subclass.
        subclass(w);
    }
    return hwnd_;
}

bool Window::subclass(HWND window) {
    if (!window || hwnd_ || GetProp(window, kObjectProperty)) return false;
    // The property goes in before the procedure is switched, because routedProc finds the object
    // through it.
    if (!SetProp(window, kObjectProperty, this)) return false;
    hwnd_ = window;
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::routedProc)));
    return true;
}

void Window::unsubclass() {
    if (hwnd_ && previous_) detach();
}

void Window::detach() {
    if (!hwnd_) return;
    // Without the property, a window of a registered class still enters routedProc, which then
    // falls back to DefWindowProc.
    RemoveProp(hwnd_, kObjectProperty);
    if (previous_) SetWindowLongPtr(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    previous_ = nullptr;
    hwnd_ = nullptr;
}

bool Window::destroy() { return hwnd_ && DestroyWindow(hwnd_); }

Window* Window::fromHandle(HWND window) {
    return window ? static_cast<Window*>(GetProp(window, kObjectProperty)) : nullptr;
}

LRESULT Window::defaultProcessing(UINT message, WPARAM wp, LPARAM lp) {
    if (previous_) return CallWindowProc(previous_, hwnd_, message, wp, lp);
    return DefWindowProc(hwnd_, message, wp, lp);
}


LRESULT CALLBACK Window::routedProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    Window* self = fromHandle(w);
    // The hwnd_ test lets the object claim one window; others made during the same creation are
    // not mistaken for it.
    if (!self && t_creating && !t_creating->hwnd_) {
        self = t_creating;
        self->hwnd_ = w;
        SetProp(w, kObjectProperty, self);
    }
    if (!self) return DefWindowProc(w, m, wp, lp);
    return self->dispatch(m, wp, lp);
}

LRESULT Window::dispatch(UINT message, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    bool handled = false;
    try {
        handled = processMessage(message, wp, lp, result);
    } catch (const std::exception& ex) {
        debugOut("window procedure: exception: ");
        debugOut(ex.what());
        debugOut("\n");
        handled = false;
    } catch (...) {
        debugOut("window procedure: unknown exception\n");
        handled = false;
    }
    if (!handled && hwnd_) result = defaultProcessing(message, wp, lp);
    // Detaching waits until default processing has used hwnd_ and previous_. onFinalMessage comes
    // last because it may delete this object; only the local result is read afterwards.
    if (message == WM_NCDESTROY && hwnd_) {
        detach();
        onFinalMessage();
    }
    return result;
}

void centerWindow(HWND window, HWND over) {
    if (!over) over = GetWindow(window, GW_OWNER);
    if (!over && (GetWindowLong(window, GWL_STYLE) & WS_CHILD)) over = GetParent(window);
    RECT work;
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    RECT target = work;
    if (over && IsWindowVisible(over) && !IsIconic(over)) GetWindowRect(over, &target);
    RECT r;
    GetWindowRect(window, &r);
    int cx = r.right - r.left, cy = r.bottom - r.top;
    int x = target.left + ((target.right - target.left) - cx) / 2;
    int y = target.top + ((target.bottom - target.top) - cy) / 2;
    // Right and bottom are clamped first, so an oversized window keeps its top left corner
    // visible: width 1200 in a work area from 0 to 1000 gives x = -100, then -200, then 0.
    if (x + cx > work.right) x = work.right - cx;
    if (y + cy > work.bottom) y = work.bottom - cy;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    // SetWindowPos takes a child's position in its parent's client coordinates, while x and y are
    // screen coordinates so far.
    if (GetWindowLong(window, GWL_STYLE) & WS_CHILD) {
        POINT p = {x, y};
        ScreenToClient(GetParent(window), &p);
        x = p.x;
        y = p.y;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
