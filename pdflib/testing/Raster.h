// Renderings as pixels, for tests that compare a region of one page with
// another rendering: binary PGM and PPM (pdftoppm's and ImageMagick's).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

struct Raster {
    int width = 0, height = 0, channels = 1;
    std::string pixels;

    // A binary P5 (grey) or P6 (colour) image; empty on anything else.
    static Raster parse(const std::string& bytes) {
        Raster r;
        std::istringstream s(bytes);
        std::string magic;
        int maxValue = 0;
        s >> magic >> r.width >> r.height >> maxValue;
        if ((magic != "P5" && magic != "P6") || maxValue != 255 || r.width <= 0 || r.height <= 0) return Raster();
        r.channels = magic == "P6" ? 3 : 1;
        s.get();
        r.pixels = bytes.substr(size_t(s.tellg()));
        if (r.pixels.size() < size_t(r.width) * r.height * r.channels) return Raster();
        return r;
    }

    int at(int x, int y, int c = 0) const {
        return (unsigned char)pixels[(size_t(y) * width + x) * channels + c];
    }

    // The part from (x, y) of that size, cut to the image.
    Raster crop(int x, int y, int w, int h) const {
        Raster r;
        r.channels = channels;
        x = std::max(0, x);
        y = std::max(0, y);
        r.width = std::max(0, std::min(w, width - x));
        r.height = std::max(0, std::min(h, height - y));
        for (int row = 0; row < r.height; ++row)
            r.pixels += pixels.substr((size_t(y + row) * width + x) * channels, size_t(r.width) * channels);
        return r;
    }

    // Mean of every channel over the image (255: all white).
    double mean() const {
        if (pixels.empty()) return 0;
        double sum = 0;
        for (unsigned char c : pixels) sum += c;
        return sum / pixels.size();
    }
};

// How far apart two renderings of one thing at slightly different sizes
// are: both are divided into the same grid of blocks and the blocks' mean
// grey compared, so that a pixel's shift or anti-aliasing counts little and
// a different drawing counts much. The mean absolute difference, 0 to 255.
inline double blockDifference(const Raster& a, const Raster& b, int blocks = 12) {
    if (a.width == 0 || b.width == 0 || a.height == 0 || b.height == 0) return 255;
    auto blockMean = [&](const Raster& r, int bx, int by) {
        int x0 = r.width * bx / blocks, x1 = std::max(x0 + 1, r.width * (bx + 1) / blocks);
        int y0 = r.height * by / blocks, y1 = std::max(y0 + 1, r.height * (by + 1) / blocks);
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1 && y < r.height; ++y)
            for (int x = x0; x < x1 && x < r.width; ++x)
                for (int c = 0; c < r.channels; ++c, ++n) sum += r.at(x, y, c);
        return n ? sum / n : 255.0;
    };
    double total = 0;
    for (int by = 0; by < blocks; ++by)
        for (int bx = 0; bx < blocks; ++bx) total += std::fabs(blockMean(a, bx, by) - blockMean(b, bx, by));
    return total / (blocks * blocks);
}
