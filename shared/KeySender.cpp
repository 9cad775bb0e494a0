#include "KeySender.h"

namespace {

using SendInputFn = UINT(WINAPI*)(UINT, LPINPUT, int);

const WORD kLeftShift = 42;

void pressAndRelease(SendInputFn send, WORD scanCode) {
    INPUT inputs[2];
    ZeroMemory(inputs, sizeof inputs);
    for (INPUT& in : inputs) {
        in.type = INPUT_KEYBOARD;
        in.ki.wScan = scanCode;
        in.ki.dwFlags = KEYEVENTF_SCANCODE;
    }
    inputs[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    send(2, inputs, sizeof(INPUT));
}

}  // namespace

void KeySender::pressKey(WORD scanCode, HWND window) {
    HMODULE user32 = LoadLibrary(TEXT("user32.dll"));
    if (!user32) return;
    auto send = reinterpret_cast<SendInputFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SendInput")));
    if (send) {
        if (window) {
            // A key press lets this process take the foreground.
            pressAndRelease(send, kLeftShift);
            SetForegroundWindow(window);
        }
        pressAndRelease(send, scanCode);
    }
    FreeLibrary(user32);
}
