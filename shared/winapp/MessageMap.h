// Routing of window messages to member functions: a class lists its routes
// in a table and hands each message to routeMessage, which calls the first
// route that matches. A handler gets the message and its parameters and
// clears `handled` when the message should go on to the next route or the
// default processing.
//
//     static const MessageRoute<MyWindow> routes[] = {
//         onMessage(WM_SIZE, &MyWindow::onSize),
//         onCommand(IDOK, &MyWindow::onOk),
//         onCommandRange(100, 119, &MyWindow::onButton),
//         onNotify(1095, TVN_SELCHANGED, &MyWindow::onSelChanged),
//     };
#pragma once

#include <windows.h>

template <class T>
struct MessageRoute {
    using Handler = LRESULT (T::*)(UINT message, WPARAM wp, LPARAM lp, bool& handled);
    enum class Kind { message, command, notify };
    Kind kind;
    UINT message;     // the message of Kind::message
    UINT firstId;     // WM_COMMAND / WM_NOTIFY: the control or command ids
    UINT lastId;
    UINT code;        // notification code, or kAnyCode
    Handler handler;
};

constexpr UINT kAnyCode = 0xFFFFFFFFu;

template <class T>
constexpr MessageRoute<T> onMessage(UINT message, typename MessageRoute<T>::Handler h) {
    return {MessageRoute<T>::Kind::message, message, 0, 0, kAnyCode, h};
}
// WM_COMMAND with the id (menu, accelerator or control) and any code.
template <class T>
constexpr MessageRoute<T> onCommand(UINT id, typename MessageRoute<T>::Handler h) {
    return {MessageRoute<T>::Kind::command, WM_COMMAND, id, id, kAnyCode, h};
}
template <class T>
constexpr MessageRoute<T> onCommandCode(UINT id, UINT code, typename MessageRoute<T>::Handler h) {
    return {MessageRoute<T>::Kind::command, WM_COMMAND, id, id, code, h};
}
template <class T>
constexpr MessageRoute<T> onCommandRange(UINT first, UINT last, typename MessageRoute<T>::Handler h) {
    return {MessageRoute<T>::Kind::command, WM_COMMAND, first, last, kAnyCode, h};
}
// WM_NOTIFY from the control id with the code (kAnyCode: any).
template <class T>
constexpr MessageRoute<T> onNotify(UINT id, UINT code, typename MessageRoute<T>::Handler h) {
    return {MessageRoute<T>::Kind::notify, WM_NOTIFY, id, id, code, h};
}

// True when a route handled the message; its result is in `result`.
template <class T, size_t N>
bool routeMessage(T* self, const MessageRoute<T> (&routes)[N], UINT message, WPARAM wp, LPARAM lp,
                  LRESULT& result) {
    for (const auto& r : routes) {
        bool match = false;
        switch (r.kind) {
        case MessageRoute<T>::Kind::message:
            match = r.message == message;
            break;
        case MessageRoute<T>::Kind::command:
            if (message == WM_COMMAND) {
                UINT id = LOWORD(wp), code = HIWORD(wp);
                match = id >= r.firstId && id <= r.lastId && (r.code == kAnyCode || r.code == code);
            }
            break;
        case MessageRoute<T>::Kind::notify:
            if (message == WM_NOTIFY && lp) {
                const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
                UINT id = static_cast<UINT>(nm->idFrom);
                match = id >= r.firstId && id <= r.lastId && (r.code == kAnyCode || r.code == nm->code);
            }
            break;
        }
        if (!match) continue;
        bool handled = true;
        LRESULT value = (self->*r.handler)(message, wp, lp, handled);
        if (handled) {
            result = value;
            return true;
        }
    }
    return false;
}
