#include "KeySender.h"

#include "TString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::pair<UINT, UINT>> g_keys;  // message, scan code

LRESULT CALLBACK keyProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP)
        g_keys.push_back({msg, static_cast<UINT>((lp >> 16) & 0xFF)});
    return DefWindowProc(w, msg, wp, lp);
}

}  // namespace

TEST(KeySender, PressesShiftForTheWindowThenTheKey) {
    WNDCLASS wc = {};
    wc.lpfnWndProc = keyProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.lpszClassName = TEXT("qm_key_test");
    RegisterClass(&wc);
    HWND w = CreateWindow(TEXT("qm_key_test"), TEXT("keys"), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                          nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(w, nullptr);
    SetForegroundWindow(w);
    SetFocus(w);
    g_keys.clear();

    KeySender().pressKey(0x1E, w);  // "A"
    DWORD start = GetTickCount();
    while (g_keys.size() < 4 && GetTickCount() - start < 3000) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        Sleep(10);
    }
    std::vector<std::pair<UINT, UINT>> expected = {
        {WM_KEYDOWN, 42}, {WM_KEYUP, 42}, {WM_KEYDOWN, 0x1E}, {WM_KEYUP, 0x1E}};
    EXPECT_EQ(g_keys, expected);
    HWND front = GetForegroundWindow();
    TCHAR cls[64] = {}, caption[128] = {};
    GetClassName(front, cls, 64);
    GetWindowText(front, caption, 128);
    DWORD pid = 0;
    GetWindowThreadProcessId(front, &pid);
    EXPECT_EQ(front, w) << "the foreground is " << fromTString(cls) << " \"" << fromTString(caption)
                        << "\" of process " << pid << (pid == GetCurrentProcessId() ? " (this one)" : "");
    DestroyWindow(w);
}
