// Presses keys through SendInput, so that a program of the suite may bring a
// window of its own to the front.
#pragma once

#include <windows.h>

class KeySender {
public:
    virtual ~KeySender() = default;
    // With a window: a press and release of the left Shift key, then the
    // window is made the foreground window. Then a press and release of
    // `scanCode`. Nothing happens without user32's SendInput.
    void pressKey(WORD scanCode, HWND window);
};
