// A 24-bit top-down DIB section selected into a memory context: where the
// tests and the benchmark let GDI play a metafile.
#pragma once

#include "Handles.h"

#include <windows.h>

#include <cstddef>
#include <optional>

namespace qm::vectrel {

class DibCanvas {
public:
    DibCanvas(int width, int height) : width(width), height(height) {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        bi.bmiHeader.biCompression = BI_RGB;
        bitmap_.reset(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
        dcOwner_.reset(CreateCompatibleDC(nullptr));
        dc = dcOwner_.get();
        if (dc && bitmap_) selection_.emplace(dc, bitmap_.get());
    }
    DibCanvas(const DibCanvas&) = delete;
    DibCanvas& operator=(const DibCanvas&) = delete;

    bool ok() const { return dc && bitmap_ && bits; }
    void clear() { PatBlt(dc, 0, 0, width, height, WHITENESS); }
    size_t stride() const { return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3); }
    // Blue, green, red of a pixel.
    const unsigned char* pixel(int x, int y) const {
        return static_cast<const unsigned char*>(bits) + static_cast<size_t>(y) * stride() + static_cast<size_t>(x) * 3;
    }

    int width, height;
    HDC dc = nullptr;
    void* bits = nullptr;

private:
    // Given back in the reverse order: the selection, the context, the bitmap.
    ScopedGdiObj<HBITMAP> bitmap_;
    ScopedCreatedDC dcOwner_;
    std::optional<ScopedSelect> selection_;
};

}  // namespace qm::vectrel
