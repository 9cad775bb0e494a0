// Pages drawn by the drawing target into small bitmaps, the same pages drawn
// by poppler's pdftoppm, and pictures of both for a person to look at.
#pragma once

#include "DrawPdf.h"
#include "Gfx.h"
#include "PdfMem.h"
#include "testing/Files.h"
#include "testing/PageDocs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace qm::pdf;

using namespace qm::render;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// Rows top first, red, green and blue.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3, 255) {}
    Rgb at(int x, int y) const {
        const unsigned char* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return Rgb{p[0], p[1], p[2]};
    }
    // Pixels darker than white by more than `tolerance` in any channel.
    int inked(int x0, int y0, int x1, int y1, int tolerance = 40) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                Rgb c = at(x, y);
                if (c.r < 255 - tolerance || c.g < 255 - tolerance || c.b < 255 - tolerance) ++n;
            }
        return n;
    }
    int inked(int tolerance = 40) const { return inked(0, 0, width, height, tolerance); }
};

// A white device of the bitmap's size and its BGR pixels.
struct Canvas {
    Bitmap out;
    std::vector<unsigned char> bgr;
    Gfx gfx;

    Canvas(int w, int h) : out(w, h), bgr(size_t(w) * size_t(h) * 3, 255) { gfx.attach(bgr.data(), w, h, w * 3); }
    const Bitmap& take() {
        for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
            out.rgb[i] = bgr[i + 2];
            out.rgb[i + 1] = bgr[i + 1];
            out.rgb[i + 2] = bgr[i];
        }
        return out;
    }
};

// Page `index` at `dpi` into a bitmap of the given size (the page's own at
// that resolution when 0).
inline Bitmap drawPage(PdfMem* doc, int index, double dpi, int width = 0, int height = 0) {
    DrawPdf probe(doc, nullptr);
    int w, h, x, y;
    if (!probe.getPageSize(index, &w, &h, &x, &y)) throw std::runtime_error("no such page");
    double zoom = dpi / 72.0;
    if (width == 0) width = int(std::ceil(w * zoom - 0.001));
    if (height == 0) height = int(std::ceil(h * zoom - 0.001));
    Canvas canvas(width, height);
    DrawPdf draw(doc, &canvas.gfx);
    draw.drawPage(index, zoom, 0, 0);
    return canvas.take();
}

// The share of pixels whose channels differ from pdftoppm's by more than
// 60 (edges anti-aliased another way differ less or on few pixels; poppler
// cuts a tile row at a pattern's box edge a pixel later).
inline double differingShare(const Bitmap& ours, const Bitmap& theirs) {
    if (ours.width != theirs.width || ours.height != theirs.height) return 1;
    long differing = 0;
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x) {
            Rgb a = ours.at(x, y), b = theirs.at(x, y);
            int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            differing += d > 60;
        }
    return double(differing) / (double(ours.width) * ours.height);
}

// A binary PPM (P6) file.
inline Bitmap readPpm(const std::string& bytes) {
    std::istringstream s(bytes);
    std::string magic;
    int w = 0, h = 0, maxValue = 0;
    s >> magic >> w >> h >> maxValue;
    s.get();
    if (magic != "P6" || w <= 0 || h <= 0 || maxValue != 255) throw std::runtime_error("not a P6 picture");
    Bitmap b(w, h);
    size_t start = size_t(s.tellg());
    if (bytes.size() < start + b.rgb.size()) throw std::runtime_error("short P6 picture");
    std::copy(bytes.begin() + long(start), bytes.begin() + long(start + b.rgb.size()), b.rgb.begin());
    return b;
}

// A fresh folder below /tmp, removed when this goes.
struct TempFolder {
    std::string path;
    TempFolder() {
        char dir[] = "/tmp/qm-render-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("no temporary folder");
        path = dir;
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// pdftoppm's pictures of every page of a file at `dpi`, in page order.
inline std::vector<Bitmap> pdftoppmPages(const std::string& pdfPath, int dpi, const std::string& password = "") {
    TempFolder dir;
    std::string command = "pdftoppm -r " + std::to_string(dpi) + (password.empty() ? "" : " -upw " + password) +
                          " '" + pdfPath + "' '" + dir.path + "/p' 2>&1";
    int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("pdftoppm failed: " + command);
    std::vector<std::string> files = filesIn(dir.path, "p-", ".ppm");
    std::vector<Bitmap> pages;
    for (const std::string& f : files) pages.push_back(readPpm(readBytes(f)));
    return pages;
}

// The same for a document in memory.
inline std::vector<Bitmap> pdftoppmBytes(const std::string& pdf, int dpi) {
    TempFolder dir;
    std::string file = dir.path + "/in.pdf";
    std::ofstream(file, std::ios::binary).write(pdf.data(), std::streamsize(pdf.size()));
    return pdftoppmPages(file, dpi);
}

// The bitmaps side by side, 8 grey pixels apart, as a PNG file.
inline void writePng(const std::string& path, const std::vector<const Bitmap*>& parts) {
    int width = 0, height = 0;
    for (const Bitmap* b : parts) {
        width += b->width + (width ? 8 : 0);
        height = std::max(height, b->height);
    }
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        bool first = true;
        for (const Bitmap* b : parts) {
            if (!first) raw.append(8 * 3, char(128));
            first = false;
            for (int x = 0; x < b->width; ++x) {
                Rgb c = y < b->height ? b->at(x, y) : Rgb{128, 128, 128};
                raw.push_back(char(c.r));
                raw.push_back(char(c.g));
                raw.push_back(char(c.b));
            }
        }
    }
    uLongf n = compressBound(uLong(raw.size()));
    std::string packed(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
              6);
    packed.resize(n);
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const char* type, const std::string& data) {
        std::string body = std::string(type, 4) + data;
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        return be32(uint32_t(data.size())) + body + be32(crc);
    };
    std::string header = be32(uint32_t(width)) + be32(uint32_t(height)) + std::string{8, 2, 0, 0, 0};
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
                      chunk("IEND", "");
    std::ofstream(path, std::ios::binary).write(png.data(), std::streamsize(png.size()));
}

// Where the tests keep pictures for a person (QM_ARTIFACTS_DIR, made when missing).
inline std::string artifactPath(const std::string& name) {
    const char* dir = std::getenv("QM_ARTIFACTS_DIR");
    std::string folder = dir ? dir : "artifacts";
    mkdir(folder.c_str(), 0755);
    return folder + "/" + name;
}

// A page of one content stream (`objects` from 5 0 R on) drawn at 72 dpi
// against pdftoppm's picture of it: less than 4 % of the pixels differ and
// pdftoppm's picture shows ink; otherwise both pictures are kept as
// "<prefix><what>.png".
inline void expectDrawnLikePdftoppm(const std::string& what, const std::string& content, const std::string& resources,
                                    const std::vector<std::string>& objects, const std::string& prefix) {
    TestDoc doc(contentDoc({content}, resources, objects));
    Bitmap ours = drawPage(doc.get(), 0, 72);
    Bitmap theirs = pdftoppmBytes(doc.bytes, 72)[0];
    double share = differingShare(ours, theirs);
    EXPECT_LT(share, 0.04) << what;
    // Each page draws something pdftoppm shows as more than white.
    EXPECT_GT(theirs.inked(), 2000) << what;
    if (share >= 0.04) writePng(artifactPath(prefix + what + ".png"), {&ours, &theirs});
}
