// Screenshots of windows on the test display: pixels to check, and BMP files
// kept beside the build for a person to look at.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct Screenshot {
    int width = 0;
    int height = 0;
    // 24-bit BGR rows, the bottom row first, each padded to 4 bytes (the
    // layout of a BMP file's pixel data).
    std::vector<unsigned char> pixels;

    bool empty() const { return pixels.empty(); }
    // The colour at (x, y), y counted from the top; black outside.
    COLORREF pixel(int x, int y) const;
    // Through the system's file calls: in winelib the C library is Linux's
    // and does not know drive paths.
    bool writeBmp(const std::string& path) const;
};

// The window's client area, from its own device context.
Screenshot captureClientArea(HWND window);
// The window's whole rectangle (frame and caption too) as the screen shows it.
Screenshot captureWindowOnScreen(HWND window);

// Where a test keeps a file for people to look at: the build folder
// (QM_BUILD_DIR, a Unix path that Wine shows as drive Z:), else the current folder.
std::string artifactPath(const char* name);
