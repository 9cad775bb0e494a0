#include "TString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

LRESULT CALLBACK probeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT r = {10, 10, 110, 60};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, red);
        DeleteObject(red);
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
    for (int i = 0; i < 20; ++i) {
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        Sleep(10);
    }
}

// Copies the window's client area into a 24-bit BMP file.
bool writeScreenshot(HWND w, const std::string& path, COLORREF* probePixel) {
    RECT rc;
    GetClientRect(w, &rc);
    int cx = rc.right, cy = rc.bottom;
    HDC wdc = GetDC(w);
    HDC mem = CreateCompatibleDC(wdc);
    HBITMAP bmp = CreateCompatibleBitmap(wdc, cx, cy);
    HGDIOBJ old = SelectObject(mem, bmp);
    UpdateWindow(w);
    BitBlt(mem, 0, 0, cx, cy, wdc, 0, 0, SRCCOPY);
    *probePixel = GetPixel(mem, 20, 20);
    SelectObject(mem, old);

    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cx;
    bi.bmiHeader.biHeight = cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    int stride = (cx * 3 + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * cy);
    int lines = GetDIBits(mem, bmp, 0, cy, pixels.data(), &bi, DIB_RGB_COLORS);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(w, wdc);
    if (lines != cy) return false;

    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pixels.size());
    // The system's file calls: in winelib the C library is Linux's and does
    // not know the Z: path.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(f, &fh, sizeof fh, &n, nullptr) && WriteFile(f, &bi.bmiHeader, sizeof bi.bmiHeader, &n, nullptr) &&
              WriteFile(f, pixels.data(), static_cast<DWORD>(pixels.size()), &n, nullptr);
    CloseHandle(f);
    return ok;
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
    const char* dir = std::getenv("QM_BUILD_DIR");
    std::string path = "probe-window.bmp";
    // QM_BUILD_DIR is a Unix path; Wine maps the root as drive Z:.
    if (dir) path = std::string("Z:") + dir + "/probe-window.bmp";
    COLORREF pixel = 0;
    ASSERT_TRUE(writeScreenshot(w, path, &pixel));
    EXPECT_EQ(pixel, RGB(255, 0, 0));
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
