// The post-print window's speed under Wine: from the "append" command with
// no document open (the printed five-page file arrives) to its first page
// painted, and a repaint of the page at window size against pdftoppm
// drawing that page at the same pixel size. Run it in the build's prefix:
//   tools/wine-run.sh build/win32/tvrview/tvrview_postprint_bench.exe
// (WINEPREFIX and QM_SOURCE_DIR as ctest sets them, under a display).
#include "App.h"
#include "DocumentFiles.h"
#include "HandOffValues.h"
#include "MessageLoop.h"
#include "PdfBridge.h"
#include "WebFrame.h"
#include "resource.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds from an arbitrary start, so just the difference of two calls means something.
double now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy because sorting reorders it. With an even count the upper of the two middle values
// is returned: for 30 samples v[15], the sixteenth smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Loads : PageBrowserEvents {
    int n = 0;
    void documentComplete(const TString&) override { ++n; }
};

// value is a reference because the handlers run by DispatchMessage change it while this loop
// waits. After ten seconds it returns without an error, and the sample then carries that wait.
void pumpUntil(const int& value, int wanted) {
    double start = now();
    while (value < wanted && now() - start < 10000) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // Sleeps until a message arrives but at most 5 ms, so the time limit is still checked when
        // nothing comes.
        if (value < wanted) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

}  // namespace

int main() {
    // The process id gives each run its own printer name and registry key, which can be deleted as
    // a whole at the end.
    TString printer = TEXT("qmpostprint-bench-") + decimalText<TCHAR>(GetCurrentProcessId());
    TString key = TString(TEXT("Software\\Quiremill\\")) + printer;
    App& a = appForPrinter(printer);
    a.setIntOption(TEXT("ToolbarAdd"), 0);
    a.setIntOption(TEXT("showViewer"), 0);
    rawSetDword(HKEY_CURRENT_USER, key.c_str(), TEXT("PromptForSaveOnExit"), 0);
    a.xpos = 40;
    a.ypos = 40;
    a.cx = 800;
    a.cy = 600;
    MessageLoop loop;
    loop.registerForCurrentThread();

    std::vector<double> arrival, repaint, theirs;
    int w = 0, h = 0;
    TString lastCopy;
    {
        WebFrame frame;
        Loads loads;
        frame.loaded = &loads;
        if (!frame.createFrame()) return 1;
        frame.placeAndShow();
        for (int i = 0; i < 15; ++i) {
            TString printed = makeTempPdfName(testDocument("five-pages.pdf").c_str());
            CopyFile(testDocument("five-pages.pdf").c_str(), printed.c_str(), FALSE);
            rawSetString(HKEY_CURRENT_USER, key.c_str(), handoff::kLastFile, printed.c_str());
            // Read before the command is sent, since the load may complete inside SendMessage;
            // read later, the loop would wait for a load that never comes.
            int before = loads.n;
            double t0 = now();
            SendMessage(frame.hwnd(), WM_COMMAND, ID_APPEND_DOCUMENT, 0);
            pumpUntil(loads.n, before + 1);
            HWND view = frame.view().browserInfo()->window();
            // Paints at once if anything is invalid, so the time taken next includes the first
            // paint.
            UpdateWindow(view);
            arrival.push_back(now() - t0);
            if (i == 0) {
                // The page's size on screen is taken in the first round and used for both the
                // repaints and pdftoppm, so the two draw equally many pixels.
                RECT page = frame.view().browserInfo()->pageRect(0);
                w = page.right - page.left;
                h = page.bottom - page.top;
                for (int k = 0; k < 30; ++k) {
                    double r0 = now();
                    // Marks the whole window without erasing it; UpdateWindow then returns when
                    // the painting is done.
                    InvalidateRect(view, nullptr, FALSE);
                    UpdateWindow(view);
                    repaint.push_back(now() - r0);
                }
                lastCopy = a.workingFile;
                // pdftoppm of the same page at the same pixel size, in this run.
                for (int k = 0; k < 10; ++k) {
                    double p0 = now();
                    // The time includes starting the outside process.
                    runTool("pdftoppm -f 1 -l 1 -scale-to-x " + std::to_string(w) + " -scale-to-y " +
                            std::to_string(h) + " '" + unixPath(lastCopy) + "' > /dev/null");
                    theirs.push_back(now() - p0);
                }
            }
            // Closes the document so that the next round again starts with none open.
            SendMessage(frame.hwnd(), WM_COMMAND, ID_FILE_CLOSE, 0);
        }
        a.deleteWorkingFile();
    }
    loop.unregister();
    deleteKeyTree(HKEY_CURRENT_USER, key.c_str());
    std::printf("append with no document to first page painted (5 pages): median %.1f ms over %zu\n",
                median(arrival), arrival.size());
    // A ratio below 1 means the repaint is faster than pdftoppm.
    std::printf("page repaint at window size (%d x %d page): median %.2f ms; pdftoppm of that page: median %.1f ms; "
                "ratio %.3f\n",
                w, h, median(repaint), median(theirs), median(repaint) / median(theirs));
    return 0;
}
