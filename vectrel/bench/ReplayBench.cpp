// 100 pages of mixed shapes and paths: the engine turning their metafiles
// into PDF, against GDI's own PlayEnhMetaFile of the same metafiles into a
// 150 dpi DIB, in the same run. Run under Wine from the winelib build.
#include "emf2pdf.h"
#include "testing/DibCanvas.h"
#include "vectrel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const int kPages = 100;

HDC newPageContext() {
    HDC screen = GetDC(nullptr);
    RECT frame = {0, 0, 20991, 29704};  // A4 in 0.01 mm, as the engine records it
    HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, "AppName\0Image Description\0");
    ReleaseDC(nullptr, screen);
    return dc;
}

void drawPage(HDC dc, std::mt19937& rng) {
    auto at = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    SetGraphicsMode(dc, GM_ADVANCED);
    for (int i = 0; i < 40; ++i) {
        HBRUSH brush = CreateSolidBrush(RGB(at(256), at(256), at(256)));
        HGDIOBJ old = SelectObject(dc, brush);
        int x = at(700), y = at(1000);
        Rectangle(dc, x, y, x + 10 + at(200), y + 10 + at(150));
        DeleteObject(SelectObject(dc, old));
    }
    HPEN pen = CreatePen(PS_SOLID, 1 + at(3), RGB(at(256), 0, at(256)));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    for (int i = 0; i < 20; ++i) {
        POINT p[8];
        for (POINT& q : p) q = {at(790), at(1120)};
        Polyline(dc, p, 8);
    }
    for (int i = 0; i < 10; ++i) {
        POINT p[6];
        for (POINT& q : p) q = {at(790), at(1120)};
        Polygon(dc, p, 6);
        PolyBezier(dc, p, 4);
    }
    for (int i = 0; i < 3; ++i) {
        BeginPath(dc);
        MoveToEx(dc, at(700), at(1000), nullptr);
        for (int k = 0; k < 5; ++k) LineTo(dc, at(790), at(1120));
        Ellipse(dc, 100, 100, 100 + at(300), 100 + at(300));
        CloseFigure(dc);
        EndPath(dc);
        if (i == 0)
            FillPath(dc);
        else if (i == 1)
            StrokeAndFillPath(dc);
        else
            StrokePath(dc);
    }
    SaveDC(dc);
    IntersectClipRect(dc, 100, 100, 600, 800);
    XFORM x = {0.9f, 0.3f, -0.3f, 0.9f, 50, 20};
    SetWorldTransform(dc, &x);
    for (int i = 0; i < 10; ++i) Rectangle(dc, at(500), at(700), 550, 750);
    RestoreDC(dc, -1);
    DeleteObject(SelectObject(dc, oldPen));
}

const std::vector<HENHMETAFILE>& pages() {
    static std::vector<HENHMETAFILE> metafiles = [] {
        std::vector<HENHMETAFILE> out;
        std::mt19937 rng(2024);
        for (int i = 0; i < kPages; ++i) {
            HDC dc = newPageContext();
            drawPage(dc, rng);
            out.push_back(CloseEnhMetaFile(dc));
        }
        return out;
    }();
    return metafiles;
}

std::string outputPath() {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + "vectrel-bench.pdf";
}

void BM_EngineToPdf(benchmark::State& state) {
    const std::vector<HENHMETAFILE>& mfs = pages();
    std::string path = outputPath();
    long long bytes = 0;
    for (auto _ : state) {
        HVECTREL h = vectrelOpen(path.c_str());
        Emf2Pdf* doc = vectrelDocument(h);
        for (HENHMETAFILE mf : mfs) doc->replayMetafile(mf);
        if (!vectrelClose(h)) state.SkipWithError("the engine could not write its file");
        WIN32_FILE_ATTRIBUTE_DATA info;
        if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) bytes = info.nFileSizeLow;
    }
    state.counters["bytes_per_page"] = static_cast<double>(bytes) / kPages;
    state.counters["pages_per_s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineToPdf)->Unit(benchmark::kMillisecond);

void BM_GdiPlaybackInto150DpiDib(benchmark::State& state) {
    const std::vector<HENHMETAFILE>& mfs = pages();
    const int width = 1240, height = 1754;  // A4 at 150 dpi
    DibCanvas canvas(width, height);
    RECT target = {0, 0, width, height};
    for (auto _ : state) {
        for (HENHMETAFILE mf : mfs) {
            canvas.clear();
            PlayEnhMetaFile(canvas.dc, mf, &target);
        }
        GdiFlush();
    }
    state.counters["pages_per_s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GdiPlaybackInto150DpiDib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
