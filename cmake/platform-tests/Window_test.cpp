/*
 * Opens a real window and checks that its title reads back and that a capture of its client area
 * shows what was painted and can be saved as a bitmap. Both tests create the window and then call
 * pump, which dispatches the waiting messages, so that probeProc has painted before anything is
 * read.
 */
#include "TString.h"
#include "testing/Screenshot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

LRESULT CALLBACK probeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        // FillRect leaves out the right and bottom edges, so red covers x 10 to 109 and y 10 to
        // 59. Of the pixels tested, (20, 20) is inside and (200, 100) is background.
        RECT r = {10, 10, 110, 60};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, red);
        DeleteObject(red);
        // The BeginPaint and EndPaint pair marks the area as painted; without it WM_PAINT would
        // keep coming and the inner loop of pump would not end.
        EndPaint(w, &ps);
        return 0;
    }
    return DefWindowProc(w, m, wp, lp);
}

HWND makeProbeWindow() {
    WNDCLASS wc = {};
    wc.lpfnWndProc = probeProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = TEXT("QmProbeWindow");
    RegisterClass(&wc);
    return CreateWindow(TEXT("QmProbeWindow"), TEXT("Quiremill probe"), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        0, 0, 240, 160, nullptr, nullptr, wc.hInstance, nullptr);
}

void pump() {
    MSG msg;
    // Twenty rounds with pauses, about 200 ms, because some messages arrive only after the queue
    // was first empty.
    for (int i = 0; i < 20; ++i) {
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        Sleep(10);
    }
}

}  // namespace

TEST(Platform, WindowTextReadsBack) {
    HWND w = makeProbeWindow();
    ASSERT_NE(w, nullptr) << "CreateWindow failed (is there a display?): " << GetLastError();
    pump();
    TCHAR buf[64];
    GetWindowText(w, buf, 64);
    EXPECT_EQ(toNarrowString(buf), "Quiremill probe");
    SetWindowText(w, TEXT("renamed"));
    GetWindowText(w, buf, 64);
    EXPECT_EQ(toNarrowString(buf), "renamed");
    DestroyWindow(w);
}

TEST(Platform, ScreenshotOfAWindow) {
    HWND w = makeProbeWindow();
    ASSERT_NE(w, nullptr);
    pump();
    Screenshot shot = captureClientArea(w);
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(shot.pixel(20, 20), RGB(255, 0, 0));
    EXPECT_EQ(shot.pixel(200, 100), RGB(255, 255, 255));
    std::string path = artifactPath("probe-window.bmp");
    ASSERT_TRUE(shot.writeBmp(path));
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    unsigned char magic[2] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(f, magic, 2, &n, nullptr) && n == 2);
    CloseHandle(f);
    EXPECT_EQ(magic[0], 'B');
    EXPECT_EQ(magic[1], 'M');
    DestroyWindow(w);
}
