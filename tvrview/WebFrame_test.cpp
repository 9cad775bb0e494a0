// The post-print window as real windows under Wine: the first page drawn
// against pdftoppm, the copies its view is given and the retry timer, the
// arrival of a printed document, closing with and without the question,
// the window placement, toggling the viewer, the printers submenu, the
// custom buttons against a COM handler of the test's own and the banner.
#include "App.h"
#include "DocumentFiles.h"
#include "HandOffValues.h"
#include "MessageLoop.h"
#include "ObjModel.h"
#include "PdfBridge.h"
#include "ProgramDirectory.h"
#include "WebFrame.h"
#include "resource.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/Screenshot.h"
#include "testing/TestPrinter.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the thread's messages until `done` holds or `ms` pass; false then.
template <class F>
bool pumpUntil(F done, DWORD ms = 10000) {
    // GetTickCount values are unsigned, so now minus start stays right when the counter wraps
    // during the wait.
    DWORD start = GetTickCount();
    // The condition is tested before the clock, so one that already holds succeeds even with ms at
    // 0. It can run twice in a round and must therefore be harmless to repeat.
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            MessageLoop* loop = MessageLoop::forCurrentThread();
            // The registered loop sees each message first, as in the running program, so
            // accelerators and other filters work in the tests. A message the loop takes must not
            // be dispatched a second time.
            if (loop && loop->preTranslate(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // Sleeps until a message arrives, for 20 ms at the longest, so that a condition changed by
        // something other than a message is still noticed. The second test of the condition avoids
        // sleeping when the messages just run have met it.
        if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

// Runs the messages already queued.
void pumpPending() {
    MSG msg;
    // Messages posted by the handlers while this runs are taken too; the loop ends when the queue
    // is found empty. It does not wait, so a timer that is not yet due is not seen, and the loop's
    // filters are not asked.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

// Counts the view's loads and notes the last address.
struct LoadCounter : PageBrowserEvents {
    // Counts from the start of the test and is not reset by a reload or a second window. A test
    // therefore waits for a total: 1 for the first page load, 2 after one reload.
    int loads = 0;
    TString last;
    void documentComplete(const TString& address) override {
        ++loads;
        last = address;
    }
};

std::string windowText(HWND w) {
    TCHAR text[512] = {};
    GetWindowText(w, text, 512);
    return N(text);
}

std::string statusText(HWND status) {
    TCHAR text[512] = {};
    // SB_GETTEXT carries no buffer length, so the buffer has to be larger than any text the status
    // bar shows. The 0 in wParam picks the first part.
    SendMessage(status, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return N(text);
}

// The browser copies that exist now.
int existingBrowserCopies() {
    int n = 0;
    // A slot can be empty, or can name a copy that has been deleted since. Both are left out, so
    // the result is the number of files on disk and not the number of slots.
    for (const TString& c : app().browserCopies) n += !c.empty() && fileExists(c) ? 1 : 0;
    return n;
}

// --- pictures ------------------------------------------------------------------

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Brightness from 0 (black) to 255 (white). The weights add up to 1000, so white gives 255 *
    // 1000 / 1000 = 255, and pure red gives 299 * 255 / 1000 = 76. There is no range check: x and
    // y must lie inside the picture.
    int luma(int x, int y) const {
        const unsigned char* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
    }
};

// Copies a rectangle of the capture into packed rows of three bytes, red first, the layout that
// readPpmFile produces as well. x0 and y0 count from the top left corner of the captured window,
// not of the screen.
Picture fromScreenshot(const Screenshot& s, int x0, int y0, int w, int h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.rgb.resize(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            COLORREF c = s.pixel(x0 + x, y0 + y);
            unsigned char* o = &p.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            o[0] = GetRValue(c);
            o[1] = GetGValue(c);
            o[2] = GetBValue(c);
        }
    return p;
}

Picture readPpmFile(const std::string& path) {
    Picture p;
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    // When the file is missing or the header is cut short, the extractions fail and the test below
    // returns an empty picture, whose width of 0 the caller can check.
    f >> magic >> p.width >> p.height >> maxValue;
    // One whitespace byte separates the header from the pixels. If it were left in the stream,
    // every channel would be shifted by one byte.
    f.get();
    if (magic != "P6" || maxValue != 255 || p.width <= 0 || p.height <= 0) return Picture();
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    f.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
    return p;
}

// pdftoppm's picture of one page at exactly w by h pixels.
Picture pdftoppmPage(const TString& file, int page, int w, int h) {
    const std::string& dir = scratchDir();
    std::string out = dir + "/page";
    // The two scale options set width and height separately, so the picture gets exactly the size
    // the view drew. With -singlefile the output name has no page number added, which is why
    // page.ppm can be read back below. Pages count from 1 here, while the view's pageRect counts
    // from 0.
    ToolRun run = runTool("pdftoppm -f " + std::to_string(page) + " -l " + std::to_string(page) + " -scale-to-x " +
                          std::to_string(w) + " -scale-to-y " + std::to_string(h) + " -singlefile '" + unixPath(file) +
                          "' '" + out + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    return readPpmFile(out + ".ppm");
}

// The page library's own measure against pdftoppm: ink (255 minus luma)
// summed over cells of 8 x 8 pixels, and the correlation of the two maps.
double inkSimilarity(const Picture& a, const Picture& b) {
    // The pictures are compared over the area they share, from the top left corner. Cells that do
    // not fit whole at the right or bottom are dropped: 20 x 17 pixels give 2 x 2 cells.
    int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    const int cell = 8;
    std::vector<double> x, y;
    for (int cy = 0; cy + cell <= h; cy += cell)
        for (int cx = 0; cx + cell <= w; cx += cell) {
            double sa = 0, sb = 0;
            for (int j = cy; j < cy + cell; ++j)
                for (int i = cx; i < cx + cell; ++i) {
                    // Summing the ink of 64 pixels evens out differences in how two renderers
                    // smooth the edges of letters, while text in a wrong place still moves ink
                    // into other cells.
                    sa += 255 - a.luma(i, j);
                    sb += 255 - b.luma(i, j);
                }
            x.push_back(sa);
            y.push_back(sb);
        }
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        mx += x[i];
        my += y[i];
    }
    // Pictures smaller than one cell leave nothing to compare; returning here avoids dividing by a
    // count of zero.
    if (x.empty()) return 0;
    mx /= double(x.size());
    my /= double(y.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    // The correlation is 1 when the ink is spread alike and near 0 when the pictures are
    // unrelated. A picture with the same ink in every cell, such as a blank page, has no variance;
    // it gives 0 instead of a division by zero, so a blank view fails the comparison.
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

// The MIME key of PDF files, held or removed for one test and put back.
class PdfMimeKey {
public:
    // The state is noted before the test changes anything, so that the destructor can put it back
    // even when an assertion leaves the test early.
    PdfMimeKey() { had_ = rawKeyExists(HKEY_CLASSES_ROOT, kPath); }
    ~PdfMimeKey() { set(had_); }
    void set(bool present) {
        if (present) {
            RegistryAccesser key(HKEY_CLASSES_ROOT, kPath, KEY_WRITE);
        } else {
            // RegDeleteKey removes a key only when it has no subkeys.
            RegDeleteKey(HKEY_CLASSES_ROOT, kPath);
        }
    }

private:
    static constexpr const TCHAR* kPath = TEXT("MIME\\Database\\Content Type\\application/pdf");
    bool had_ = false;
};

// --- the fixture ------------------------------------------------------------------

class PostPrintWindow : public ::testing::Test {
protected:
    // Gives each test a printer name with the process id in it, so test programs running at once
    // do not share a registry key. A key left under that name is deleted first. The placement of
    // 640 by 480 at 60, 40 is what later tests expect to find again.
    void SetUp() override {
        printer_ = TEXT("qmpostprint-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        App& a = appForPrinter(printer_);
        a.viewerShown = false;
        a.xpos = 60;
        a.ypos = 40;
        a.cx = 640;
        a.cy = 480;
        // Keeps the banner out of the toolbar; the banner's own test turns it on before it opens
        // the window.
        a.setIntOption(TEXT("ToolbarAdd"), 0);
        loop_.registerForCurrentThread();
    }
    // The window goes first, while the App, the files and the message loop it works with are still
    // in place. After that the files left by the test can be deleted and the printer's key
    // removed.
    void TearDown() override {
        frame_.reset();
        App& a = app();
        if (!a.workingFile.empty()) a.deleteWorkingFile();
        a.workingFile.clear();
        for (TString& c : a.browserCopies) {
            if (!c.empty()) DeleteFile(c.c_str());
            // Empties the names but keeps the slots, because browserCopies is also read by index.
            c.clear();
        }
        loop_.unregister();
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    }
    // Into the key and the option map; the rest of the App stays as it is.
    void setOption(const TCHAR* name, const TCHAR* value) {
        // The registry is written first and the map read from it afterwards; in the other order
        // the App would go on with the old value.
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), name, value);
        app().options()->readAll();
    }
    // A document as a printed one: a copy in the application-data folder
    // that is the working file.
    TString printedCopy(const char* name) {
        TString copy = makeTempPdfName(testDocument(name).c_str());
        // FALSE lets CopyFile write over a file of that name, so it does not matter whether
        // makeTempPdfName has created one already.
        EXPECT_TRUE(CopyFile(testDocument(name).c_str(), copy.c_str(), FALSE));
        return copy;
    }
    // Puts the App in the state it has after a print job and must run before openFrame, so that
    // the window opens with the document. A failed ASSERT here leaves this helper and not the
    // calling test.
    void openPrinted(const char* name) {
        App& a = app();
        a.workingFile = printedCopy(name);
        ASSERT_TRUE(a.loadDocument(a.document(), a.workingFile));
        a.documentName = TEXT("printed job");
        a.setIntOption(TEXT("showViewer"), 1);
    }
    WebFrame& openFrame(WebFrame* frame = nullptr) {
        // Takes ownership of a frame passed in, so a test may hand over a derived class. A window
        // still open from before is destroyed here.
        frame_.reset(frame ? frame : new WebFrame);
        // Set before the window is created, so that the first load cannot be missed.
        frame_->loaded = &loads_;
        EXPECT_NE(frame_->createFrame(), nullptr);
        frame_->placeAndShow();

        return *frame_;
    }
    bool waitForLoads(int n, DWORD ms = 10000) {
        // The condition is "at least n", because more loads may complete in the same round of
        // messages. The failure names the count reached, which tells a missing load from a wrong
        // expectation.
        bool ok = pumpUntil([&] { return loads_.loads >= n; }, ms);
        if (!ok) ADD_FAILURE() << "the view loaded " << loads_.loads << " pages, not " << n;
        return ok;
    }
    // Null until openFrame has made a window. The pointer belongs to the view, so it must not be
    // used after frame_ is reset.
    PageBrowserInfo* browser() { return frame_ ? frame_->view().browserInfo() : nullptr; }

    MessageLoop loop_;
    std::unique_ptr<WebFrame> frame_;
    LoadCounter loads_;
    TString printer_, key_;
    // Receives the check box state from a dialog callback; see the test of PromptForSaveOnExit.
    bool seenChecked_ = false;
};

TEST_F(PostPrintWindow, TheFirstPageMatchesPdftoppmWithTitleStatusAndPageCount) {
    openPrinted("five-pages.pdf");
    WebFrame& frame = openFrame();
    ASSERT_TRUE(waitForLoads(1));
    PageBrowserInfo* info = browser();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pageCount(), 5);
    EXPECT_EQ(info->currentPage(), 0);
    EXPECT_EQ(windowText(frame.hwnd()), "Quiremill - printed job");
    EXPECT_EQ(statusText(frame.statusBar()), "Page 1 of 5");
    EXPECT_TRUE(IsWindowVisible(frame.hwnd()));

    // The page's place in the view: fit width between 8-pixel margins.
    RECT client = {};
    GetClientRect(info->window(), &client);
    RECT page = info->pageRect(0);
    int w = page.right - page.left, h = page.bottom - page.top;
    int left = page.left, top = page.top;
    EXPECT_EQ(top, 8);
    EXPECT_GE(left, 8);
    // Two margins of 8 pixels take 16 off the client width. One pixel of difference is allowed for
    // rounding.
    EXPECT_LE(std::abs(int(client.right) - 16 - w), 1) << "fit width";
    // The page may reach below the window's edge, so the comparison covers just the rows on the
    // screen.
    int visible = std::min(h, int(client.bottom) - top);
    ASSERT_GT(visible, 50);
    // As the screen shows it: the view's client area inside the window.
    Screenshot shot = captureWindowOnScreen(frame.hwnd());
    ASSERT_FALSE(shot.empty());
    shot.writeBmp(artifactPath("postprint-first-page.bmp"));
    RECT outer = {};
    GetWindowRect(frame.hwnd(), &outer);
    POINT origin = {0, 0};
    ClientToScreen(info->window(), &origin);
    // The capture starts at the window's outer corner, while pageRect counts from the view's
    // client area. This offset, with title bar, menu and toolbar in it, turns one into the other.
    int dx = origin.x - outer.left, dy = origin.y - outer.top;
    left += dx;
    top += dy;
    Picture ours = fromScreenshot(shot, left, top, w, visible);
    Picture theirs = pdftoppmPage(app().workingFile, 1, w, h);
    ASSERT_EQ(theirs.width, w);
    // Rows are stored from the top down, so lowering the height cuts off the bottom of the picture
    // without touching the pixel data.
    theirs.height = visible;
    double similarity = inkSimilarity(ours, theirs);
    EXPECT_GE(similarity, 0.85) << "the view's first page against pdftoppm's at " << w << " x " << h;
    // The grey margin left of the page and white on it.
    EXPECT_EQ(shot.pixel(dx + 2, dy + 100), RGB(0x80, 0x80, 0x80));
    EXPECT_EQ(shot.pixel(left + 3, top + 3), RGB(255, 255, 255));
}

TEST_F(PostPrintWindow, TheViewGetsOnlyCopiesAtMostTwoAtATime) {
    openPrinted("two-pages.pdf");
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    std::vector<TString> seen;
    for (int i = 0; i < 4; ++i) {
        frame_->reloadDocument();
        // The opening was load 1, so the reload of round 0 is load 2. Waiting each time keeps the
        // browser ready, and the retry timer does not come into play.
        ASSERT_TRUE(waitForLoads(2 + i));
        EXPECT_LE(existingBrowserCopies(), 2);
    }
    const std::vector<TString>& navigated = browser()->navigations();
    // The first display and four reloads make at least five. Entry 0 is not checked itself and
    // serves only as the predecessor of entry 1.
    ASSERT_GE(navigated.size(), 5u);
    for (size_t i = 1; i < navigated.size(); ++i) {
        EXPECT_FALSE(samePath(navigated[i], app().workingFile)) << "the working file itself went to the browser";
        EXPECT_TRUE(isTempFileName(baseFileName(navigated[i]))) << N(navigated[i]);
        EXPECT_NE(navigated[i], navigated[i - 1]) << "each navigation gets a fresh copy";
    }
    // The older copies are gone; the one shown stays.
    for (size_t i = 1; i + 2 < navigated.size(); ++i) EXPECT_FALSE(fileExists(navigated[i])) << N(navigated[i]);
    EXPECT_TRUE(fileExists(navigated.back()));
    // The copy on show must match the working file byte for byte, so what the user sees is the
    // current document.
    EXPECT_EQ(fileBytes(navigated.back()), fileBytes(app().workingFile));
}

TEST_F(PostPrintWindow, ADocumentArrivingWhileTheViewIsBusyIsShownOnTheTimer) {
    openPrinted("two-pages.pdf");
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    PageBrowserInfo* info = browser();
    // Keeps the browser in its loading state for as long as the test needs it, so that being busy
    // does not depend on how fast a page loads.
    info->holdLoading(true);
    frame_->reloadDocument();  // navigates; the load is held
    // Taken after the first reload has navigated. Any growth from here on comes from the second
    // reload or from the timer.
    size_t afterFirst = info->navigations().size();
    frame_->reloadDocument();  // arrives while busy: the timer takes over
    EXPECT_EQ(info->navigations().size(), afterFirst) << "no navigation while the browser is busy";
    EXPECT_TRUE(frame_->view().reloadTimerRunning());
    // Still busy after two ticks: no navigation, the timer goes on.
    int ticks = frame_->view().reloadTicks();
    ASSERT_TRUE(pumpUntil([&] { return frame_->view().reloadTicks() >= ticks + 2; }, 5000))
        << "the timer ticked " << frame_->view().reloadTicks() - ticks << " times";
    EXPECT_EQ(info->navigations().size(), afterFirst);
    EXPECT_TRUE(frame_->view().reloadTimerRunning());
    DWORD released = GetTickCount();
    info->holdLoading(false);
    ASSERT_TRUE(pumpUntil([&] { return info->navigations().size() > afterFirst; }, 3000))
        << "the waiting document was not shown after the browser became ready";
    DWORD took = GetTickCount() - released;
    EXPECT_LT(took, 1700u) << "shown " << took << " ms after the browser became ready";
    // The timer may need another tick after the navigation before it stops, so this waits for it
    // instead of testing at once.
    ASSERT_TRUE(pumpUntil([&] { return !frame_->view().reloadTimerRunning(); }, 3000));
    // The view remembers the working file it stands for, not the name of the temporary copy it
    // navigated to.
    EXPECT_EQ(frame_->view().shownFile(), app().workingFile);
    EXPECT_LE(existingBrowserCopies(), 2);
}

TEST_F(PostPrintWindow, WithShowViewerZeroNoCopyIsMadeAndTheTimerStops) {
    openPrinted("two-pages.pdf");
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    PageBrowserInfo* info = browser();
    info->holdLoading(true);
    frame_->reloadDocument();
    // The second reload finds the browser held by the first, which starts the timer that browseTo
    // must stop further down.
    frame_->reloadDocument();
    EXPECT_TRUE(frame_->view().reloadTimerRunning());
    // The newest copy is in slot 0. If the name there is unchanged at the end, no further copy was
    // made.
    TString current = app().browserCopies[0];
    size_t navigated = info->navigations().size();
    app().setIntOption(TEXT("showViewer"), 0);
    frame_->view().browseTo(app().workingFile);
    EXPECT_FALSE(frame_->view().reloadTimerRunning());
    // The held load completes; nothing comes after it.
    int before = loads_.loads;
    info->holdLoading(false);
    ASSERT_TRUE(pumpUntil([&] { return loads_.loads > before; }));
    // Lets anything the completed load has posted run as well, so that a late navigation would
    // show in the count below.
    pumpPending();
    EXPECT_EQ(info->navigations().size(), navigated);
    EXPECT_EQ(app().browserCopies[0], current) << "no new copy";
    // Automation mode likewise.
    app().setIntOption(TEXT("showViewer"), 1);
    app().automationMode = true;
    frame_->view().browseTo(app().workingFile);
    EXPECT_FALSE(frame_->view().reloadTimerRunning());
    EXPECT_EQ(app().browserCopies[0], current);
    // The App outlives this window and is used by later tests, so the mode is switched back.
    app().automationMode = false;
}

TEST_F(PostPrintWindow, AppendGrowsTheDocumentAndReloadsAtTheSamePage) {
    openPrinted("five-pages.pdf");
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    // Page numbers count from 0 here: page 1 is the second page, which the status bar calls "Page
    // 2 of 7" after the append.
    ASSERT_TRUE(browser()->showPage(1));
    ASSERT_EQ(browser()->currentPage(), 1);
    TString printed = printedCopy("two-pages.pdf");
    // Puts the name where the channel's receiver leaves it. The command carries no file name, so
    // the window has to fetch it through its arrival object.
    setOption(handoff::kLastFile, printed.c_str());
    EXPECT_EQ(N(frame_->arrival->lastPrintedFile()), N(printed));
    LRESULT r = SendMessage(frame_->hwnd(), WM_COMMAND, ID_APPEND_DOCUMENT, 0);
    EXPECT_EQ(r, 0);
    // The command returns once the document has the pages.
    EXPECT_EQ(app().document().getPageCount(), 7);
    EXPECT_TRUE(app().modified);
    // A second Pdf object reads the file from disk, because the count above would also be right if
    // the pages had been added in memory alone.
    Pdf check;
    ASSERT_TRUE(check.open(toU16(app().workingFile).c_str(), nullptr));
    EXPECT_EQ(check.getPageCount(), 7) << "the working copy is rewritten";
    check.close();
    ASSERT_TRUE(waitForLoads(2));
    EXPECT_EQ(browser()->pageCount(), 7);
    EXPECT_EQ(browser()->currentPage(), 1) << "the view reloads at the page shown";
    EXPECT_EQ(statusText(frame_->statusBar()), "Page 2 of 7");
    DeleteFile(printed.c_str());
}

TEST_F(PostPrintWindow, AppendWithNoDocumentOpensThePrintedFile) {
    // Starts in the state of a window without a document, showing the toolbar only. The append has
    // to switch the viewer on and bring the window back to its height of 480.
    app().setIntOption(TEXT("showViewer"), 0);
    openFrame();
    EXPECT_FALSE(frame_->commandEnabled(ID_FILE_SAVE_AS));
    TString printed = printedCopy("two-pages.pdf");
    setOption(handoff::kLastFile, printed.c_str());
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_APPEND_DOCUMENT, 0);
    EXPECT_EQ(app().document().getPageCount(), 2);
    EXPECT_FALSE(app().workingFile.empty());
    EXPECT_EQ(app().getIntOption(TEXT("showViewer"), 0), 1);
    EXPECT_TRUE(frame_->commandEnabled(ID_FILE_SAVE_AS));
    ASSERT_TRUE(waitForLoads(1));
    RECT r = {};
    GetWindowRect(frame_->hwnd(), &r);
    EXPECT_EQ(r.bottom - r.top, 480) << "the full window";
    EXPECT_TRUE(IsWindowVisible(frame_->hwnd()));
    DeleteFile(printed.c_str());
}

TEST_F(PostPrintWindow, OpenReplacesThePrintedDocumentAndCloseEmptiesTheWindow) {
    PdfMimeKey mime;
    mime.set(true);
    openPrinted("two-pages.pdf");
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    TString printed = app().workingFile;
    // A file that cannot be opened: told, and the document shown stays.
    {
        // The watcher has to exist before the call, since openChosenFile does not return until its
        // message box has been answered.
        DialogWatch error(TEXT("File Open Error"), 0xFFFF, IDOK, true);
        EXPECT_FALSE(frame_->openChosenFile(testDocument("damaged.pdf")));
        error.stop();
        EXPECT_EQ(error.answered, 1);
    }
    // The failed open must leave all three as they were: the working file's name, the file on disk
    // and the loaded pages. The old document may therefore be given up only after the new one has
    // opened.
    EXPECT_EQ(app().workingFile, printed);
    EXPECT_TRUE(fileExists(printed));
    EXPECT_EQ(app().document().getPageCount(), 2);

    ASSERT_TRUE(frame_->openChosenFile(testDocument("five-pages.pdf")));
    EXPECT_NE(app().workingFile, printed) << "the user's file gets a working copy of its own";
    EXPECT_FALSE(fileExists(printed)) << "the printed document's file goes as Close would remove it";
    EXPECT_EQ(N(app().openedFromPath), N(testDocument("five-pages.pdf")));
    ASSERT_TRUE(waitForLoads(2));
    EXPECT_EQ(browser()->pageCount(), 5);
    EXPECT_EQ(windowText(frame_->hwnd()), "Quiremill - " + N(testDocument("five-pages.pdf")));
    EXPECT_TRUE(frame_->commandEnabled(ID_FILE_CLOSE));

    // The name is kept because the close empties workingFile, and the file it named must be
    // checked afterwards.
    TString working = app().workingFile;
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_FILE_CLOSE, 0);
    EXPECT_FALSE(fileExists(working));
    EXPECT_TRUE(app().workingFile.empty());
    EXPECT_EQ(windowText(frame_->hwnd()), "Quiremill");
    EXPECT_EQ(app().getIntOption(TEXT("showViewer"), 1), 0);
    for (UINT id : {ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_FILE_EMAIL, ID_EDIT_EDIT, ID_TOGGLE_VIEWER})
        EXPECT_FALSE(frame_->commandEnabled(id)) << id;
    // The state recorded for a command and the state of its toolbar button are separate things;
    // this checks that the button followed.
    EXPECT_FALSE(SendMessage(frame_->toolbar().window, TB_ISBUTTONENABLED, ID_FILE_SAVE_AS, 0));
    // Commands that need a document do nothing now.
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_FILE_SAVE_AS, 0);
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_TOGGLE_VIEWER, 0);
    EXPECT_EQ(app().getIntOption(TEXT("showViewer"), 1), 0);
}

TEST_F(PostPrintWindow, AboutShowsItsPageWithTheInstalledVersion) {
    app().driverVersion = TEXT("4.2.1");
    openFrame();
    for (const TCHAR* lang : {TEXT(""), TEXT("DE")}) {
        setOption(TEXT("LANG"), lang);
        std::string argument;
        // The callback reads the second field while the dialog is open, since its controls are
        // gone once the dialog has been answered.
        DialogWatch about(TEXT("Web page"), IDC_URL_ADDRESS, IDCANCEL, true,
                          [](HWND d, void* out) {
                              TCHAR text[100] = {};
                              GetDlgItemText(d, IDC_URL_ARGUMENT, text, 100);
                              *static_cast<std::string*>(out) = N(text);
                          },
                          &argument);
        SendMessage(frame_->hwnd(), WM_COMMAND, ID_APP_ABOUT, 0);
        about.stop();
        ASSERT_EQ(about.answered, 1);
        EXPECT_EQ(about.text.rfind("res://", 0), 0u) << about.text;
        // The language picks the resource: 2027 for DE, 2023 otherwise. Only the end of the
        // address is compared, because the part before it holds the path of the running program.
        std::string id = *lang ? "/2027" : "/2023";
        EXPECT_EQ(about.text.substr(about.text.size() - id.size()), id) << about.text;
        EXPECT_EQ(argument, "4.2.1");
    }
    EXPECT_NE(FindResource(nullptr, MAKEINTRESOURCE(IDR_ABOUT), RT_HTML), nullptr);
    EXPECT_NE(FindResource(nullptr, MAKEINTRESOURCE(IDR_ABOUT_DE), RT_HTML), nullptr);
}

TEST_F(PostPrintWindow, HelpOpensTheHelpFileAndVaultryItsPageWithoutTheProduct) {
    app().driverVersion = TEXT("4.2.1");
    openFrame();
    {
        HelpCalls help;
        SendMessage(frame_->hwnd(), WM_COMMAND, ID_HELP_HELP, 0);
        TCHAR file[MAX_PATH * 2] = {};
        ASSERT_TRUE(getProgramFilePath(file, MAX_PATH * 2, TEXT("tvrhelp.chm")));
        // Comparing the whole list also proves that help was opened exactly once.
        EXPECT_EQ(help.lines(), std::vector<std::string>{"desktop 0 " + N(file)});
    }
    setOption(TEXT("LANG"), TEXT("DE"));
    DialogWatch page(TEXT("Web page"), IDC_URL_ADDRESS, IDCANCEL, true);
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_VAULTRY, 0);
    page.stop();
    ASSERT_EQ(page.answered, 1);
    EXPECT_EQ(page.text.substr(page.text.size() - 5), "/2175") << page.text;
}

TEST_F(PostPrintWindow, ClosingAsksUnlessToldNotToAndNeverDropsAnUnsavedDocument) {
    openPrinted("two-pages.pdf");
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    TString working = app().workingFile;
    {
        // Cancel: the window and the document stay.
        DialogWatch question(TEXT("Save?"), 0, IDCANCEL, true);
        SendMessage(frame_->hwnd(), WM_CLOSE, 0, 0);
        question.stop();
        EXPECT_EQ(question.answered, 1);
        EXPECT_TRUE(IsWindow(frame_->hwnd()));
        EXPECT_TRUE(fileExists(working));
    }
    {
        // Yes, and Save As cancelled: the close stops too.
        DialogWatch question(TEXT("Save?"), 0, IDYES, true);
        // Both watchers are set up before WM_CLOSE is sent, because the second dialog opens inside
        // the same call after the first one is answered.
        DialogWatch saveAs(TEXT("Save As"), 0, IDCANCEL, true);
        SendMessage(frame_->hwnd(), WM_CLOSE, 0, 0);
        question.stop();
        saveAs.stop();
        EXPECT_EQ(question.answered, 1);
        EXPECT_EQ(saveAs.answered, 1);
        EXPECT_TRUE(IsWindow(frame_->hwnd()));
        EXPECT_TRUE(fileExists(working)) << "the only copy of the document was deleted";
    }
    {
        // "Don't show this window again" and No: the value is written, the
        // window closes and the working file goes.
        DialogWatch question(
            TEXT("Save?"), 0, IDNO, true,
            [](HWND d, void*) { SendDlgItemMessage(d, IDC_DONT_SHOW_AGAIN, BM_SETCHECK, BST_CHECKED, 0); });
        // The box is ticked before No is pressed. The ticked box writes the value, and No lets the
        // window close and its working file be deleted.
        SendMessage(frame_->hwnd(), WM_CLOSE, 0, 0);
        question.stop();
        EXPECT_EQ(question.answered, 1);
        EXPECT_FALSE(IsWindow(frame_->hwnd()));
        EXPECT_FALSE(fileExists(working));
        EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("PromptForSaveOnExit")), 0);
    }
    // The toolbar's layout and the placement: written on close.
    EXPECT_TRUE(rawKeyExists(HKEY_CURRENT_USER, (key_ + TEXT("\\toolbarState")).c_str()));
    // The window was not moved or sized in this test, so the size written is the one given in
    // SetUp.
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("cx")), 640);
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("cy")), 480);
}

TEST_F(PostPrintWindow, WithPromptForSaveOnExitZeroTheWindowClosesAtOnce) {
    openPrinted("two-pages.pdf");
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("PromptForSaveOnExit"), 0);
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    TString working = app().workingFile;
    // The watcher would answer Cancel, which keeps the window open. Had the question appeared, the
    // checks on the window and on its file would fail too.
    DialogWatch question(TEXT("Save?"), 0, IDCANCEL, true);
    SendMessage(frame_->hwnd(), WM_CLOSE, 0, 0);
    question.stop();
    EXPECT_FALSE(question.found);
    EXPECT_FALSE(IsWindow(frame_->hwnd()));
    EXPECT_FALSE(fileExists(working));

    // The dialog starts checked then, and an unchecked answer removes the value.
    DialogWatch dialog(
        TEXT("Save?"), 0, IDNO, true, [](HWND d, void* seen) {
            *static_cast<bool*>(seen) = IsDlgButtonChecked(d, IDC_DONT_SHOW_AGAIN) == BST_CHECKED;
            SendDlgItemMessage(d, IDC_DONT_SHOW_AGAIN, BM_SETCHECK, BST_UNCHECKED, 0);
        }, &seenChecked_);
    EXPECT_EQ(runExitSaveDialog(nullptr), IDNO);
    dialog.stop();
    EXPECT_TRUE(seenChecked_);
    // Clearing the box deletes the value instead of writing 1, so having no value stands for
    // asking.
    EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("PromptForSaveOnExit")), "<missing>");
}

TEST_F(PostPrintWindow, PlacementTable) {
    // The rows below use the screen's own size: a position of screenW is the first one past the
    // right edge, whatever display the test runs on.
    int screenW = GetSystemMetrics(SM_CXVIRTUALSCREEN), screenH = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct Case {
        int x, y, cx, cy, showViewer;
        RECT expected;
    } cases[] = {
        {100, 120, 600, 400, 1, {100, 120, 700, 520}},
        {-20, 10, 600, 400, 1, {-20, 10, 580, 410}},  // a negative position is accepted
        {screenW, 10, 600, 400, 1, {50, 50, 600, 400}},
        {10, screenH, 600, 400, 1, {50, 50, 600, 400}},
        {-1, 10, 600, 400, 1, {50, 50, 600, 400}},
        {100, 120, 600, 400, 0, {100, 120, 700, 243}},  // toolbar only: 123 before the window exists
    };
    for (const Case& c : cases) {
        App& a = app();
        a.xpos = c.x;
        a.ypos = c.y;
        a.cx = c.cx;
        a.cy = c.cy;
        a.setIntOption(TEXT("showViewer"), c.showViewer);
        // The frame has no window yet, so its toolbar height is still the initial 123. With the
        // viewer off, a top of 120 gives a bottom of 120 + 123 = 243; with it on, the stored
        // height of 400 gives 520.
        WebFrame frame;
        RECT r = frame.computeWindowRect();
        EXPECT_EQ(r.left, c.expected.left) << c.x << "," << c.y;
        EXPECT_EQ(r.top, c.expected.top) << c.x << "," << c.y;
        EXPECT_EQ(r.right, c.expected.right) << c.x << "," << c.y;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.x << "," << c.y;
    }
}

TEST_F(PostPrintWindow, ToggleViewerShrinksToTheToolbarAndBackOrTellsThereIsNoViewer) {
    PdfMimeKey mime;
    mime.set(true);
    openPrinted("two-pages.pdf");
    openFrame();
    ASSERT_TRUE(waitForLoads(1));
    RECT full = {}, shrunk = {}, again = {};
    GetWindowRect(frame_->hwnd(), &full);
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_TOGGLE_VIEWER, 0);
    EXPECT_EQ(app().getIntOption(TEXT("showViewer"), 1), 0);
    GetWindowRect(frame_->hwnd(), &shrunk);
    RECT view = {};
    GetWindowRect(frame_->view().hwnd(), &view);
    RECT bar = {};
    GetWindowRect(frame_->rebar(), &bar);
    // With the viewer off, the window's height is the distance from its own top to the top of the
    // view, so title bar, menu and toolbar remain.
    EXPECT_EQ(shrunk.bottom - shrunk.top, view.top - shrunk.top)
        << "the window ends at the view's top; bar " << bar.top << "-" << bar.bottom << " window " << shrunk.top;
    // It cannot be made taller by hand.
    MINMAXINFO info = {};
    // A limit far above the toolbar height, so that the check below can tell whether the window
    // lowered it.
    info.ptMaxTrackSize.y = 2000;
    SendMessage(frame_->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMaxTrackSize.y, view.top - shrunk.top);
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_TOGGLE_VIEWER, 0);
    EXPECT_EQ(app().getIntOption(TEXT("showViewer"), 0), 1);
    GetWindowRect(frame_->hwnd(), &again);
    // The full height has to be remembered across the shrinking, since the window's own rectangle
    // no longer holds it.
    EXPECT_EQ(again.bottom - again.top, full.bottom - full.top) << "the full height comes back";

    mime.set(false);
    // 0xFFFF is the control id that a message box gives its text, so error.text receives the
    // message.
    DialogWatch error(TEXT("Error"), 0xFFFF, IDOK, true);
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_TOGGLE_VIEWER, 0);
    error.stop();
    EXPECT_EQ(error.answered, 1);
    EXPECT_EQ(error.text.rfind("No PDF viewer was detected", 0), 0u) << error.text;
    // Toggling without a PDF handler reports the error and also leaves the viewer switched off,
    // which brings the window down to the toolbar.
    EXPECT_EQ(app().getIntOption(TEXT("showViewer"), 1), 0);
    GetWindowRect(frame_->hwnd(), &shrunk);
    GetWindowRect(frame_->view().hwnd(), &view);
    EXPECT_EQ(shrunk.bottom - shrunk.top, view.top - shrunk.top) << "toolbar only";
}

// The options sheet as the window runs it: which printer and options were
// current while it ran.
struct SheetRecordingFrame : WebFrame {
    std::vector<std::string> printers, optionsPrinters;
    // The pointers are compared for identity, to tell whether the same options object stayed in
    // use or another took its place.
    std::vector<PrinterOptions*> options;
    // Takes the place of the modal sheet. It notes what the App holds at that moment, since the
    // window puts the current printer back once this returns.
    void runOptionsSheet() override {
        printers.push_back(N(app().printerName));
        optionsPrinters.push_back(N(app().options()->printerName()));
        options.push_back(app().options());
    }
};

TEST_F(PostPrintWindow, ThePrintersSubmenuListsTheSuitesPrinters) {
    const TCHAR* names[] = {TEXT("qm postprint A"), TEXT("qm postprint B")};
    for (const TCHAR* n : names) ASSERT_TRUE(installTestPrinter(n, TEXT("FILE:")));
    // openFrame takes ownership; this pointer stays good for as long as frame_ holds the window
    // and gives access to the recorded lists.
    SheetRecordingFrame* frame = new SheetRecordingFrame;
    openFrame(frame);
    HMENU menu = GetMenu(frame_->hwnd());
    HMENU edit = GetSubMenu(menu, 1);
    ASSERT_NE(edit, nullptr);
    // The submenu is filled when its parent menu opens, so the message is sent by hand. Position 1
    // in the menu bar is this menu, and its own item 1 holds the printers.
    SendMessage(frame_->hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(edit), 1);
    HMENU printers = GetSubMenu(edit, 1);
    ASSERT_NE(printers, nullptr);
    std::vector<std::string> listed;
    for (int i = 0; i < GetMenuItemCount(printers); ++i) {
        TCHAR text[260] = {};
        GetMenuString(printers, static_cast<UINT>(i), text, 260, MF_BYPOSITION);
        // A command's id is ID_PRINTER_FIRST plus the item's position. The window finds the
        // printer from that number, so ids and list must keep the same order.
        EXPECT_EQ(GetMenuItemID(printers, i), static_cast<UINT>(ID_PRINTER_FIRST + i));
        listed.push_back(N(text));
    }
    for (const TCHAR* n : names)
        EXPECT_NE(std::find(listed.begin(), listed.end(), N(n)), listed.end()) << N(n);

    // Another printer's sheet runs with that printer's options; the current
    // printer comes back afterwards.
    PrinterOptions* own = app().options();
    int index = static_cast<int>(std::find(listed.begin(), listed.end(), N(names[0])) - listed.begin());
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_PRINTER_FIRST + index, 0);
    ASSERT_EQ(frame->printers.size(), 1u);
    EXPECT_EQ(frame->printers[0], N(names[0]));
    EXPECT_EQ(frame->optionsPrinters[0], N(names[0]));
    EXPECT_EQ(N(app().printerName), N(printer_));
    EXPECT_EQ(N(app().options()->printerName()), N(printer_));
    (void)own;

    // The current printer (named in another case): its options are not loaded again.
    installTestPrinter(printer_.c_str(), TEXT("FILE:"));
    listed.clear();
    // Opens the menu again so that the printer just installed is listed. The submenu handle from
    // before is used again below, so the list has to be refilled in place.
    SendMessage(frame_->hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(edit), 1);
    int self = -1;
    for (int i = 0; i < GetMenuItemCount(printers); ++i) {
        TCHAR text[260] = {};
        GetMenuString(printers, static_cast<UINT>(i), text, 260, MF_BYPOSITION);
        // Printer names are compared without regard to case, under rules that do not change with
        // the user's language.
        if (CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, text, -1, printer_.c_str(), -1) == CSTR_EQUAL) self = i;
    }
    ASSERT_GE(self, 0);
    PrinterOptions* current = app().options();
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_PRINTER_FIRST + self, 0);
    ASSERT_EQ(frame->printers.size(), 2u);
    // The same pointer means that running the sheet for the current printer kept its options
    // object.
    EXPECT_EQ(frame->options[1], current) << "the current printer's options were loaded again";
    EXPECT_EQ(app().options(), current);
    // An index past the list does nothing.
    SendMessage(frame_->hwnd(), WM_COMMAND, ID_PRINTER_LAST, 0);
    EXPECT_EQ(frame->printers.size(), 2u);
    for (const TCHAR* n : names) removeTestPrinter(n);
    removeTestPrinter(printer_.c_str());
}

// --- custom buttons -----------------------------------------------------------

// The COM handler of the custom buttons and the automation object, both
// the test's own: the handler notes each "clicked" call.
struct ClickLog {
    std::vector<std::string> texts;
    std::vector<bool> withObject;
};
// Global because the handler is created through COM, where the test has no pointer to the object
// it could ask.
ClickLog g_clicks;

// One class plays both parts. With isHandler true it knows the name "clicked"; with false it is a
// bare object to be passed along as the automation object. It deletes itself when its count
// reaches zero, so it must be made with new.
class Handler : public IDispatch {
public:
    explicit Handler(bool isHandler) : handler_(isHandler) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local variable because the object may be gone by the time it is
        // returned.
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!handler_ || count != 1 || lstrcmpW(names[0], reinterpret_cast<LPCWSTR>(TEXT("clicked"))) != 0)
            return DISP_E_UNKNOWNNAME;
        // The number is this class's own choice. Invoke has to accept the same one, so the two
        // must be changed together.
        ids[0] = 7;
        return S_OK;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        // Accepts just a method call with two arguments, so a button that passes more or fewer
        // leaves nothing in the log and fails the test.
        if (id != 7 || !(flags & DISPATCH_METHOD) || !p || p->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
        // Reverse order: the text is the last argument.
        g_clicks.texts.push_back(V_VT(&p->rgvarg[1]) == VT_BSTR ? N(V_BSTR(&p->rgvarg[1])) : "<not text>");
        // IDispatch passes arguments last to first: for clicked(text, object), rgvarg[0] is the
        // object and rgvarg[1] the text.
        g_clicks.withObject.push_back(V_VT(&p->rgvarg[0]) == VT_DISPATCH && V_DISPATCH(&p->rgvarg[0]) != nullptr);
        return S_OK;
    }

private:
    bool handler_;
    volatile LONG refs_ = 1;
};

// Hands out a new Handler for each request. The factories are local variables of a test, so AddRef
// and Release return fixed numbers and do not delete; the test has to revoke the registration
// before the variables go out of scope.
class Factory : public IClassFactory {
public:
    explicit Factory(bool isHandler) : handler_(isHandler) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        // The objects cannot become part of an outer object, and COM has its own error code for
        // refusing that.
        if (outer) return CLASS_E_NOAGGREGATION;
        ScopedComPtr<Handler> h(new Handler(handler_));
        return h->QueryInterface(iid, out);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    bool handler_;
};

const CLSID kHandlerClsid = {0x2b8f7c11, 0x5d3e, 0x4a90, {0x8e, 0x41, 0x73, 0x0c, 0x9a, 0x1d, 0x55, 0x02}};
const TCHAR kHandlerProgId[] = TEXT("QuiremillTest.ButtonHandler");

// A ProgID in the test prefix's classes for the run of one test.
void setProgId(const TCHAR* progId, const CLSID& clsid) {
    // A class id in text form takes 38 characters and the final zero, so 64 is enough.
    TCHAR text[64] = {};
    StringFromGUID2(clsid, reinterpret_cast<LPOLESTR>(text), 64);
    TString path = TString(progId) + TEXT("\\CLSID");
    // COM finds the class id for a ProgID in this CLSID subkey. The caller removes the key again
    // with deleteKeyTree.
    rawSetString(HKEY_CLASSES_ROOT, path.c_str(), TEXT(""), text);
}

TEST_F(PostPrintWindow, CustomButtonsTakeTheirImagesAndStopAtTheTablesEnd) {
    const TString bmp = appDataFolderForTests() + TEXT("qm custom button.bmp");
    ASSERT_TRUE(writeFileBytes(bmp, fileBytes(drivePath(std::string(QM_SOURCE_DIR) + "/res/tb232.bmp"))));
    // Four names against three image references: the shorter list decides, so "Four" gets no
    // button and the toolbar ends at 7 + 3 = 10.
    setOption(TEXT("extraButtons"), TEXT("One,Two,Three,Four"));
    setOption(TEXT("extraButtonsImageIds"), (TEXT("c:\\no such image.bmp,3,") + bmp).c_str());
    openFrame();
    Toolbar& tb = frame_->toolbar();
    // 7 fixed buttons (no archive buttons), then as many custom ones as references.
    ASSERT_EQ(tb.buttonCount, 10);
    EXPECT_EQ(tb.buttons[7].idCommand, ID_CUSTOM_FIRST);
    EXPECT_EQ(tb.buttons[8].idCommand, ID_CUSTOM_FIRST + 1);
    EXPECT_EQ(tb.buttons[9].idCommand, ID_CUSTOM_FIRST + 2);
    EXPECT_EQ(tb.buttons[7].iBitmap, 7) << "the missing image keeps its place";
    EXPECT_EQ(tb.buttons[8].iBitmap, 3) << "\"3\" is the Edit image";
    EXPECT_EQ(tb.buttons[9].iBitmap, 8) << "a later file image is not shifted";
    // The 7 fixed images, a place for the missing file and the bitmap's own image make 9. The
    // reference "3" uses an image already there and adds none. All three lists must keep the same
    // count, since one index serves them all.
    EXPECT_EQ(ImageList_GetImageCount(tb.normal), 9);
    EXPECT_EQ(ImageList_GetImageCount(tb.hot), 9);
    EXPECT_EQ(ImageList_GetImageCount(tb.disabled), 9);
    EXPECT_EQ(SendMessage(tb.window, TB_BUTTONCOUNT, 0, 0), 10);
    // The customize dialog's source: every button, nothing past them.
    NMTOOLBAR nm = {};
    nm.hdr.code = TBN_GETBUTTONINFO;
    nm.iItem = 9;
    // Item 9 is the last of ten. The customize dialog asks for items by rising index until it is
    // refused, so item 10 must return false.
    EXPECT_TRUE(tb.getButtonInfo(&nm.hdr));
    EXPECT_EQ(nm.tbButton.idCommand, ID_CUSTOM_FIRST + 2);
    nm.iItem = 10;
    EXPECT_FALSE(tb.getButtonInfo(&nm.hdr));
    frame_.reset();

    // More names than the toolbar holds: the table ends at 20 buttons.
    TString many, refs;
    // Builds the names b0 to b24 and the same number of references, so that the toolbar's table is
    // the limit and not the reference list.
    for (int i = 0; i < 25; ++i) {
        many += (i ? TEXT(",b") : TEXT("b")) + decimalText<TCHAR>(i);
        refs += i ? TEXT(",1") : TEXT("1");
    }
    setOption(TEXT("extraButtons"), many.c_str());
    setOption(TEXT("extraButtonsImageIds"), refs.c_str());
    openFrame();
    EXPECT_EQ(frame_->toolbar().buttonCount, 20);
    EXPECT_EQ(SendMessage(frame_->toolbar().window, TB_BUTTONCOUNT, 0, 0), 20);
    // Of the 20 places 7 are fixed, which leaves 13 custom buttons with offsets 0 to 12.
    EXPECT_EQ(frame_->toolbar().buttons[19].idCommand, ID_CUSTOM_FIRST + 12);
    DeleteFile(bmp.c_str());
}

TEST_F(PostPrintWindow, ACustomButtonCallsClickedOnItsHandler) {
    setOption(TEXT("extraButtons"), TEXT("Archive it,Other"));
    setOption(TEXT("extraButtonsImageIds"), TEXT("1,2"));
    openFrame();
    // The log is global, so calls left from an earlier run are cleared.
    g_clicks = ClickLog();
    HWND tb = frame_->toolbar().window;

    // No handler configured: told, nothing called.
    app().automationMode = true;
    // Sent as the toolbar itself would send it, with the notification code in the high word and
    // the toolbar's handle in lParam. Automation mode puts the message into lastReport, where the
    // test can read it without answering a dialog.
    SendMessage(frame_->hwnd(), WM_COMMAND, MAKEWPARAM(ID_CUSTOM_FIRST, BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    EXPECT_EQ(N(app().lastReport).rfind("No custom button handler specified", 0), 0u) << N(app().lastReport);

    // A handler whose class is not there.
    setOption(TEXT("extraButtonsComHandler"), kHandlerProgId);
    app().lastReport.clear();
    SendMessage(frame_->hwnd(), WM_COMMAND, MAKEWPARAM(ID_CUSTOM_FIRST, BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    EXPECT_EQ(N(app().lastReport).rfind("CoCreateInstance [QuiremillTest.ButtonHandler] failed", 0), 0u)
        << N(app().lastReport);

    // The handler registered but no automation object: reported, not called with nothing.
    setProgId(kHandlerProgId, kHandlerClsid);
    // The automation class's ProgID as registration leaves it (kept when the
    // program's registration made it already).
    const bool hadAutomationProgId = rawKeyExists(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill\\CLSID"));
    if (!hadAutomationProgId) setProgId(TEXT("ObjModel.Quiremill"), CLSID_Quiremill);
    Factory handlers(true), automation(false);
    DWORD cookie = 0, cookie2 = 0;
    // Registers the class inside this process, so creating it needs no server program and the
    // handler's calls end up in g_clicks.
    ASSERT_EQ(CoRegisterClassObject(kHandlerClsid, &handlers, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    app().lastReport.clear();
    SendMessage(frame_->hwnd(), WM_COMMAND, MAKEWPARAM(ID_CUSTOM_FIRST, BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    // The handler can be created by now, so the report names the second object, and the empty log
    // shows that "clicked" was not called without it.
    EXPECT_EQ(N(app().lastReport).rfind("CoCreateInstance [ObjModel.Quiremill] failed", 0), 0u)
        << N(app().lastReport);
    EXPECT_TRUE(g_clicks.texts.empty());

    // Both there: "clicked" with the button's text and the automation object.
    ASSERT_EQ(CoRegisterClassObject(CLSID_Quiremill, &automation, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie2),
              S_OK);
    // The second button comes first, so the log proves that the text follows the command's offset:
    // offset 1 is "Other", offset 0 "Archive it".
    SendMessage(frame_->hwnd(), WM_COMMAND, MAKEWPARAM(ID_CUSTOM_FIRST + 1, BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    SendMessage(frame_->hwnd(), WM_COMMAND, MAKEWPARAM(ID_CUSTOM_FIRST, BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    ASSERT_EQ(g_clicks.texts.size(), 2u);
    EXPECT_EQ(g_clicks.texts[0], "Other");
    EXPECT_EQ(g_clicks.texts[1], "Archive it");
    EXPECT_TRUE(g_clicks.withObject[0]);
    EXPECT_TRUE(g_clicks.withObject[1]);
    CoRevokeClassObject(cookie);
    CoRevokeClassObject(cookie2);
    app().automationMode = false;
    deleteKeyTree(HKEY_CLASSES_ROOT, kHandlerProgId);
    // A ProgID that was there before the test belongs to the program's registration and is left
    // alone.
    if (!hadAutomationProgId) deleteKeyTree(HKEY_CLASSES_ROOT, TEXT("ObjModel.Quiremill"));
}

TEST_F(PostPrintWindow, TheBannerSitsAtTheRightEdgeOnlyWhenThereIsRoom) {
    app().setIntOption(TEXT("ToolbarAdd"), 1);
    openPrinted("two-pages.pdf");
    openFrame();
    // The banner may appear some time after the window, so the test runs messages until there is
    // one.
    ASSERT_TRUE(pumpUntil([&] { return frame_->banner() != nullptr; }));
    AdvertBanner* banner = frame_->banner();
    ASSERT_NE(banner->hwnd(), nullptr);
    EXPECT_EQ(GetDlgCtrlID(banner->hwnd()), IDC_ADVERT_BANNER);
    ASSERT_EQ(banner->entries.size(), 13u);
    EXPECT_EQ(banner->entries[0].bitmapId, IDB_BANNER_FIRST);
    EXPECT_EQ(banner->entries[12].bitmapId, IDB_BANNER_FIRST + 12);
    EXPECT_EQ(banner->entries[0].seconds, 17);
    EXPECT_EQ(N(banner->clickAddress()), N(kDefaultVaultryUrl));

    auto check = [&](int windowWidth) {
        SetWindowPos(frame_->hwnd(), nullptr, 0, 0, windowWidth, 480, SWP_NOMOVE | SWP_NOZORDER);
        pumpPending();  // the banner's own layout message
        RECT tb = {}, b = {};
        GetClientRect(frame_->toolbar().window, &tb);
        GetWindowRect(banner->hwnd(), &b);
        // Both corners are converted from screen to toolbar coordinates, hence the 2, so they can
        // be compared with the toolbar's client width.
        MapWindowPoints(nullptr, frame_->toolbar().window, reinterpret_cast<POINT*>(&b), 2);
        // There is room when the buttons end left of the banner's place with its 5-pixel gap. In a
        // toolbar 990 wide with a banner of 200, the buttons must end before 990 - 200 - 5 = 785.
        bool room = banner->buttonsRight < tb.right - banner->width - 5;
        EXPECT_EQ(banner->shown, room) << windowWidth;
        EXPECT_EQ(IsWindowVisible(banner->hwnd()) != FALSE, room) << windowWidth;
        if (room) EXPECT_EQ(b.right, tb.right - 5) << "5 pixels from the right edge at " << windowWidth;
        return room;
    };
    EXPECT_FALSE(check(300)) << "too narrow for the buttons and the banner";
    EXPECT_TRUE(check(1000));
    Screenshot shot = captureWindowOnScreen(frame_->hwnd());
    shot.writeBmp(artifactPath("postprint-toolbar-banner.bmp"));
    // Narrow and wide are tried again, so that both hiding a visible banner and showing a hidden
    // one are covered.
    EXPECT_FALSE(check(300));
    EXPECT_TRUE(check(1000)) << "widening shows it again";

    // After the 13th entry the first comes again.
    unsigned start = banner->counter;
    for (int i = 0; i < 13; ++i) banner->showNext();
    EXPECT_EQ(banner->counter % 13, start % 13);
}

TEST(PostPrintNames, FileNamePartAndPdfExtension) {
    struct Case {
        const TCHAR* path;
        const char* name;
        const char* pdf;
    } cases[] = {
        {TEXT("c:\\out\\report.ps"), "report.ps", "c:\\out\\report.pdf"},
        {TEXT("c:/out/a.b.txt"), "a.b.txt", "c:/out/a.b.pdf"},
        {TEXT("plain"), "plain", "plain.pdf"},
        {TEXT("dir\\"), "", "dir\\.pdf"},
    };
    // Only the last dot counts, so a.b.txt becomes a.b.pdf. A path without a dot gets the ending
    // added: "plain" becomes "plain.pdf", and "dir\", whose name part is empty, becomes
    // "dir\.pdf".
    for (const Case& c : cases) {
        EXPECT_EQ(N(fileNamePart(c.path)), c.name) << N(c.path);
        EXPECT_EQ(N(withPdfExtension(c.path)), c.pdf) << N(c.path);
    }
}

TEST_F(PostPrintWindow, TheAttachmentPromptStartsWithItsTextAndGivesTheAnswer) {
    DialogWatch prompt(TEXT("Enter attachment name"), IDC_GET_TEXT_EDIT, IDOK, true,
                       [](HWND d, void*) { SetDlgItemText(d, IDC_GET_TEXT_EDIT, TEXT("renamed.pdf")); });
    AskForAttachment ask(TEXT("job 12.pdf"));
    EXPECT_EQ(ask.doModal(nullptr), IDOK);
    prompt.stop();
    // The watcher's text holds what the edit showed before the callback replaced it, so this
    // checks the starting text and the next line the answer.
    EXPECT_EQ(prompt.text, "job 12.pdf");
    EXPECT_EQ(N(ask.text), "renamed.pdf");
    DialogWatch cancelled(TEXT("Enter attachment name"), 0, IDCANCEL, true);
    AskForAttachment again(TEXT("x"));
    EXPECT_EQ(again.doModal(nullptr), IDCANCEL);
    cancelled.stop();
    // Cancel leaves the member as it was given, so a caller must go by the dialog's result and not
    // by the text.
    EXPECT_EQ(N(again.text), "x");
}

TEST_F(PostPrintWindow, TheMenuAndStringsExistInTheFourLanguages) {
    const LANGID langs[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN),
                            MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MEXICAN)};
    for (LANGID lang : langs) {
        // Adds the language id to any failure below, since the checks are the same for all four.
        SCOPED_TRACE(lang);
        EXPECT_NE(FindResourceEx(nullptr, RT_MENU, MAKEINTRESOURCE(IDR_WEBFRAME), lang), nullptr);
        EXPECT_NE(FindResourceEx(nullptr, RT_DIALOG, MAKEINTRESOURCE(IDD_EXIT_SAVE), lang), nullptr);
        EXPECT_NE(FindResourceEx(nullptr, RT_DIALOG, MAKEINTRESOURCE(IDD_URL_PAGE), lang), nullptr);
        // The strings' block of 61440..61455 (labels) and of 57344..57359.
        EXPECT_NE(FindResourceEx(nullptr, RT_STRING, MAKEINTRESOURCE(61449 / 16 + 1), lang), nullptr);
        EXPECT_NE(FindResourceEx(nullptr, RT_STRING, MAKEINTRESOURCE(57345 / 16 + 1), lang), nullptr);
    }
    EXPECT_NE(FindResource(nullptr, MAKEINTRESOURCE(IDR_WEBFRAME), RT_ACCELERATOR), nullptr);
    // A sample of the bitmaps, with the first banner picture and the last of the German set, which
    // ends 12 after its first. Loading them also shows that they can be decoded, where
    // FindResource would only find them.
    for (int id : {IDB_OPEN, IDB_SAVE_AS_OFF, IDB_VAULTRY_OFF, IDB_BANNER_FIRST, IDB_BANNER_DE_FIRST + 12})
        EXPECT_NE(LoadImage(GetModuleHandle(nullptr), MAKEINTRESOURCE(id), IMAGE_BITMAP, 0, 0, 0), nullptr) << id;
}

}  // namespace
