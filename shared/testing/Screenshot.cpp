/*
 * Copies window pixels into memory as 24-bit rows, reads single colours from them and writes them
 * out as BMP files. Both capture functions work out a rectangle and a source device context, and
 * capture() does the copying. A step that fails there yields an empty Screenshot, which writeBmp
 * refuses to write.
 */
#include "Screenshot.h"

#include "Handles.h"

#include <cstdlib>

namespace {

// Rounds up to a multiple of 4: width 5 needs 15 bytes and gets (15 + 3) & ~3 = 16, width 4 stays
// at 12.
int rowBytes(int width) { return (width * 3 + 3) & ~3; }

// Copies `cx` x `cy` pixels at (x, y) of `source` into a new screenshot.
Screenshot capture(HDC source, int x, int y, int cx, int cy) {
    Screenshot shot;
    if (cx <= 0 || cy <= 0) return shot;
    ScopedCreatedDC mem(CreateCompatibleDC(source));
    // Made compatible with the source, because a new memory DC holds a monochrome bitmap and would
    // give a monochrome copy.
    ScopedGdiObj<HBITMAP> bitmap(CreateCompatibleBitmap(source, cx, cy));
    {
        // The block ends the selection before GetDIBits, which requires that the bitmap is not
        // selected into a device context.
        ScopedSelect select(mem.get(), bitmap.get());
        BitBlt(mem.get(), 0, 0, cx, cy, source, x, y, SRCCOPY);
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = cx;
    // A positive height asks for the bottom row first, the order that pixel() and writeBmp count
    // on.
    info.bmiHeader.biHeight = cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> pixels(static_cast<size_t>(rowBytes(cx)) * cy);
    int lines = GetDIBits(mem.get(), bitmap.get(), 0, cy, pixels.data(), &info, DIB_RGB_COLORS);
    if (lines != cy) return shot;
    shot.width = cx;
    shot.height = cy;
    shot.pixels.swap(pixels);
    return shot;
}

}  // namespace

COLORREF Screenshot::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return RGB(0, 0, 0);
    // In a 2 x 2 image rows take 8 bytes, so (1, 0) starts at (2 - 1 - 0) * 8 + 3 = 11, with blue,
    // green and red in that order.
    const unsigned char* p = &pixels[static_cast<size_t>(height - 1 - y) * rowBytes(width) + static_cast<size_t>(x) * 3];
    return RGB(p[2], p[1], p[0]);
}

bool Screenshot::writeBmp(const std::string& path) const {
    if (empty()) return false;
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    // The pixels follow both headers directly; 24-bit images have no colour table between them.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(f, &file, sizeof file, &n, nullptr) && WriteFile(f, &header, sizeof header, &n, nullptr) &&
              WriteFile(f, pixels.data(), static_cast<DWORD>(pixels.size()), &n, nullptr);
    // CloseHandle stands first so that the file is closed after a failed write too.
    return CloseHandle(f) && ok;
}

Screenshot captureClientArea(HWND window) {
    RECT rc;
    if (!GetClientRect(window, &rc)) return Screenshot();
    // Has a pending WM_PAINT handled now, so that the copy does not miss it.
    UpdateWindow(window);
    ScopedWindowDC dc(window);
    return capture(dc.get(), 0, 0, rc.right, rc.bottom);
}

Screenshot captureWindowOnScreen(HWND window) {
    RECT rc;
    if (!GetWindowRect(window, &rc)) return Screenshot();
    // Window rectangles are in screen coordinates, so the copy is taken from the screen's context
    // and includes whatever covers the window.
    ScopedWindowDC screen;
    return capture(screen.get(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

std::string artifactPath(const char* name) {
    const char* dir = std::getenv("QM_BUILD_DIR");
    return dir ? std::string("Z:") + dir + "/" + name : std::string(name);
}
