// The editor window's speed under Wine, on a 100-page document (the five-page
// test file appended to itself): every thumbnail drawn once, scrolling
// through the thumbnail pane from the top with nothing kept, against
// pdftoppm -scale-to 128 of the same 100 pages (medians of 5 runs side by side); and the main view scrolled to
// each page in turn, each repaint against pdftoppm of that page at the same
// pixel size. Run it in the build's prefix under a display:
//   tools/wine-run.sh build/win32/tvrview/tvrview_editor_bench.exe
// (WINEPREFIX and QM_SOURCE_DIR as ctest sets them). A PDF file named on the
// command line (a Windows path) is used in place of the five-page file,
// appended to itself until it has at least 100 pages.
#include "App.h"
#include "DocumentFiles.h"
#include "MessageLoop.h"
#include "PdfBridge.h"
#include "editor/EditFrame.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

}  // namespace

int main(int argc, char** argv) {
    TString printer = TEXT("qmeditor-bench-") + decimalText<TCHAR>(GetCurrentProcessId());
    TString key = TString(TEXT("Software\\Quiremill\\")) + printer;
    App& a = appForPrinter(printer);
    MessageLoop loop;
    loop.registerForCurrentThread();

    // The 100-page document.
    TString five = argc > 1 ? toTString(argv[1]) : testDocument("five-pages.pdf");
    a.workingFile = makeTempPdfName(five.c_str());
    CopyFile(five.c_str(), a.workingFile.c_str(), FALSE);
    if (!a.loadDocument(a.document(), a.workingFile)) return 1;
    int filePages = a.document().getPageCount();
    if (filePages <= 0) return 1;
    for (int n = filePages; n < 100; n += filePages) a.document().appendFile(toU16(five).c_str(), nullptr, nullptr);
    a.edited = true;
    a.saveTemp();
    a.loadDocument(a.document(), a.workingFile, true);
    int pages = a.document().getPageCount();

    std::vector<double> pageTimes, theirPage;
    double thumbs = 0, theirThumbs = 0, cachedThumbs = 0;
    long thumbsDrawn = 0;
    int w = 0, h = 0;
    {
        EditFrame frame;
        RECT r = {40, 40, 1040, 800};
        if (!frame.createFrame(r)) {
            std::printf("the editor window could not be made (%lu)\n", GetLastError());
            return 2;
        }
        a.editorWindow = frame.hwnd();
        ShowWindow(frame.hwnd(), SW_SHOW);
        frame.setViewsDocument();
        pump();
        CTvrviewView& t = frame.thumbView();
        RECT client = {};
        GetClientRect(t.hwnd(), &client);
        // The pane scrolled a screen at a time from the top until the last
        // thumbnail is shown, the scroll bars' catching up included.
        auto scrollThrough = [&] {
            double t0 = now();
            for (int y = 0;; y += int(client.bottom / t.zoom())) {
                t.scrollTo(0, y);
                UpdateWindow(t.hwnd());
                if (t.scrollY() + client.bottom / t.zoom() >= t.layoutHeight() || y > t.layoutHeight()) break;
            }
            pump();
            return now() - t0;
        };
        // Every thumbnail once, nothing kept from before; then again with the
        // thumbnails the pane keeps.
        std::vector<double> fresh, kept, theirs;
        for (int run = 0; run < 5; ++run) {
            t.scrollTo(0, 0);
            UpdateWindow(t.hwnd());
            pump();
            frame.setViewsDocument();
            long drawnBefore = t.pagesDrawn();
            fresh.push_back(scrollThrough());
            thumbsDrawn = t.pagesDrawn() - drawnBefore;
            kept.push_back(scrollThrough());
            double p0 = now();
            runTool("pdftoppm -scale-to 128 '" + unixPath(a.workingFile) + "' '" + scratchDir() + "/thumb'");
            theirs.push_back(now() - p0);
        }
        thumbs = median(fresh);
        cachedThumbs = median(kept);
        theirThumbs = median(theirs);
        {
            // The drawing alone, no window: 100 pages at thumbnail scale.
            std::vector<unsigned char> pixels(size_t(64 * 3 + 4) * 80, 255);
            qm::render::Gfx g;
            g.attach(pixels.data(), 64, 80, 64 * 3 + 4);
            qm::render::DrawPdf d(a.document().document(), &g);
            for (int pass = 0; pass < 2; ++pass) {
                double d0 = now();
                for (int i = 0; i < pages; ++i) d.drawPage(i, 0.15, 2, 2);
                double d1 = now();
                for (int i = 0; i < pages; ++i) {
                    g.reset();
                    g.push(agg::trans_affine(0.15, 0, 0, -0.15, 2, 62));
                    const double blue[4] = {0, 0, 1, 1};
                    g.setGamma(0.5);
                    g.strokeRect(0, 0, 300, 400, blue, 1);
                    g.setGamma(1);
                    g.drawLabel("12", 140, -75, 60);
                }
                std::printf("pass %d: pages drawn alone %.1f ms, frames and numbers %.1f ms\n", pass, d1 - d0, now() - d1);
            }
        }

        // The main view: each page scrolled to and repainted, from cached records
        // after the first pass.
        CTvrviewView& m = frame.mainView();
        RECT page = m.pageClientRect(0);
        w = page.right - page.left;
        h = page.bottom - page.top;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < pages; ++i) {
                m.scrollToPage(i);
                double s0 = now();
                UpdateWindow(m.hwnd());
                if (pass == 1) pageTimes.push_back(now() - s0);
            }
        for (int i = 1; i <= pages; i += 10) {
            double s0 = now();
            runTool("pdftoppm -f " + std::to_string(i) + " -l " + std::to_string(i) + " -scale-to-x " +
                    std::to_string(w) + " -scale-to-y " + std::to_string(h) + " '" + unixPath(a.workingFile) +
                    "' > /dev/null");
            theirPage.push_back(now() - s0);
        }
        a.editorWindow = nullptr;
    }
    a.deleteWorkingFile();
    loop.unregister();
    deleteKeyTree(HKEY_CURRENT_USER, key.c_str());
    std::printf("thumbnails of %d pages, nothing kept (median of 5): %.1f ms, %ld pages drawn; pdftoppm -scale-to 128 "
                "of them: %.1f ms; ratio %.3f\n",
                pages, thumbs, thumbsDrawn, theirThumbs, thumbs / theirThumbs);
    std::printf("thumbnails again from the kept ones: %.1f ms\n", cachedThumbs);
    std::printf("main view repaint per page (%d x %d): median %.2f ms, worst %.2f ms; pdftoppm of a page at that "
                "size: median %.1f ms; ratio %.3f\n",
                w, h, median(pageTimes), *std::max_element(pageTimes.begin(), pageTimes.end()), median(theirPage),
                median(pageTimes) / median(theirPage));
    return 0;
}
