// The images the test source hands over, made the same way on both sides of
// the test: a packed DIB (BITMAPINFOHEADER, colour table, rows bottom first)
// of four quadrants in colours of their own, so that a rendering of the page
// can be compared with the source at the quadrants' centres.
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

namespace qm::scan::testing {

struct Rgb {
    unsigned char r, g, b;
};

// The quadrants' colours (top left, top right, bottom left, bottom right) for
// each depth. One-bit images are black on the left and white on the right.
inline Rgb quadrantColour(int bitCount, int quadrant) {
    static const Rgb c24[4] = {{220, 30, 30}, {30, 170, 40}, {40, 60, 210}, {240, 200, 40}};
    static const Rgb c8[4] = {{30, 30, 30}, {100, 100, 100}, {170, 170, 170}, {240, 240, 240}};
    static const Rgb c4[4] = {{128, 0, 0}, {0, 128, 0}, {0, 0, 128}, {128, 128, 0}};
    static const Rgb c1[4] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}};
    switch (bitCount) {
    case 24: return c24[quadrant];
    case 8: return c8[quadrant];
    case 4: return c4[quadrant];
    default: return c1[quadrant];
    }
}

inline int quadrantOf(int x, int yFromTop, int w, int h) { return (x >= w / 2 ? 1 : 0) + (yFromTop >= h / 2 ? 2 : 0); }

// compression other than BI_RGB (BI_RLE8) marks an image the program must refuse.
inline std::vector<unsigned char> makeScanDib(int w, int h, int bitCount, DWORD compression = BI_RGB) {
    int entries = bitCount == 24 ? 0 : 1 << bitCount;
    size_t stride = ((static_cast<size_t>(w) * bitCount + 31) / 32) * 4;
    std::vector<unsigned char> out(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD) + stride * h, 0);
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(bitCount);
    bih.biCompression = compression;
    bih.biSizeImage = static_cast<DWORD>(stride * h);
    bih.biXPelsPerMeter = bih.biYPelsPerMeter = 11811;  // 300 dpi
    bih.biClrUsed = static_cast<DWORD>(entries);
    std::memcpy(out.data(), &bih, sizeof bih);
    auto* table = reinterpret_cast<RGBQUAD*>(out.data() + sizeof bih);
    // Palette index q is quadrant q's colour (1 bit: 0 black, 1 white).
    int used = bitCount == 1 ? 2 : (bitCount == 24 ? 0 : 4);
    for (int q = 0; q < used; ++q) {
        Rgb c = quadrantColour(bitCount, q);
        table[q] = RGBQUAD{c.b, c.g, c.r, 0};
    }
    unsigned char* bits = out.data() + sizeof bih + entries * sizeof(RGBQUAD);
    for (int row = 0; row < h; ++row) {
        int yFromTop = h - 1 - row;
        unsigned char* line = bits + stride * row;
        for (int x = 0; x < w; ++x) {
            int q = quadrantOf(x, yFromTop, w, h);
            switch (bitCount) {
            case 24: {
                Rgb c = quadrantColour(24, q);
                line[3 * x] = c.b;
                line[3 * x + 1] = c.g;
                line[3 * x + 2] = c.r;
                break;
            }
            case 8: line[x] = static_cast<unsigned char>(q); break;
            case 4: line[x / 2] |= static_cast<unsigned char>(x % 2 ? q : q << 4); break;
            default:
                if (q & 1) line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                break;
            }
        }
    }
    return out;
}

}  // namespace qm::scan::testing
