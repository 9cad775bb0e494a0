// The editor window as real windows under Wine, on its own thread: pages and
// thumbnails against pdftoppm, page selection, deleting, rotating, moving
// by dragging, appending an arriving document, bookmarks, sticky notes and
// their windows, closing with and without saving; the saved working file
// judged by qpdf (its check, its JSON) and pdftoppm. Also the note dates
// and the printer chooser's lists and dialogs.
#include "App.h"
#include "DocumentFiles.h"
#include "HandOffValues.h"
#include "MessageLoop.h"
#include "PdfBridge.h"
#include "Registry.h"
#include "RegistryText.h"
#include "WebFrame.h"
#include "ProgramDirectory.h"
#include "editor/ArchiveUpload.h"
#include "editor/EditFrame.h"
#include "editor/EditorResources.h"
#include "editor/PrinterChooser.h"
#include "editor/StickyNotes.h"
#include "editor/Vaultry.h"

#include "Annot.h"
#include "resource.h"
#include "testing/DebugCapture.h"
#include "testing/OutsideTools.h"
#include "testing/Raster.h"
#include "testing/RegistryFixture.h"
#include "testing/Screenshot.h"
#include "testing/TestPrinter.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <richedit.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the thread's messages until `done` holds or `ms` pass; false then.
template <class F>
bool pumpUntil(F done, DWORD ms = 15000) {
    // The elapsed time is an unsigned difference, so it stays right when the tick count wraps: a
    // start of 0xFFFFFFF0 and a reading of 0x10 give 32 ms.
    DWORD start = GetTickCount();
    while (!done()) {
        // The limit is looked at only after the condition has failed once more, so a condition
        // that is already true succeeds whatever the time. A long run of messages in the inner
        // loop isn't cut short by it.
        if (GetTickCount() - start > ms) return false;
        MSG msg;
        // The null window takes the messages of every window of this thread. The queue is emptied
        // before the condition is asked again.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // Asking again here spares a wait when the messages just handled made the condition true.
        // The 20 ms limit matters for conditions that the editor's thread changes: they put no
        // message into this thread's queue, so only the next round sees them.
        if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

// The facts of a saved document (see testing/pdffacts.py), one line each.
std::vector<std::string> pdfFacts(const TString& file) {
    // Without QM_SOURCE_DIR the script is looked for below the current directory.
    const char* source = std::getenv("QM_SOURCE_DIR");
    ToolRun run = runTool(std::string("python3 '") + (source ? source : ".") +
                          "/tvrview/editor/testing/pdffacts.py' '" + unixPath(file) + "'");
    // An EXPECT, because an ASSERT returns without a value and can't stand in a function that
    // returns one. After a failed run the caller still gets whatever lines were printed, error
    // text included.
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines;
    std::istringstream s(run.output);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// Keeps the lines whose first word is exactly the kind, in their order. The space is part of the
// comparison: "page" takes "page 1 rotate 0" but would not take a line starting with "pages". No
// match gives an empty list.
std::vector<std::string> factsOf(const std::vector<std::string>& facts, const std::string& kind) {
    std::vector<std::string> out;
    for (const std::string& f : facts)
        if (f.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(f);
    return out;
}

// A window's client area as a colour raster.
Raster rasterOf(const Screenshot& shot, const RECT& r) {
    // The right and bottom edges of the rectangle are outside it, as usual with RECT. Pixels are
    // stored row by row, three bytes each in the order red, green, blue, so 100 by 50 pixels make
    // 15000 bytes. The rectangle has to be in the coordinates of the shot.
    Raster out;
    out.channels = 3;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            COLORREF c = shot.pixel(x, y);
            out.pixels += char(GetRValue(c));
            out.pixels += char(GetGValue(c));
            out.pixels += char(GetBValue(c));
        }
    return out;
}

// pdftoppm's picture of one page at exactly w by h pixels.
Raster pdftoppmPage(const TString& file, int page, int w, int h) {
    // The counter gives each call its own output file, so a picture left by an earlier call can't
    // be read in place of one that was not written.
    static int counter = 0;
    std::string out = scratchDir() + "/editor-page" + std::to_string(++counter);
    // Pages count from 1 here, while the views count from 0, so callers add one to a view's index.
    // Both scales are given, which forces the exact size even if the proportions differ slightly.
    // With -singlefile no page number is added to the name, so the result is found under the plain
    // name plus .ppm.
    ToolRun run = runTool("pdftoppm -f " + std::to_string(page) + " -l " + std::to_string(page) + " -scale-to-x " +
                          std::to_string(w) + " -scale-to-y " + std::to_string(h) + " -singlefile '" + unixPath(file) +
                          "' '" + out + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    return Raster::parse(readBytesFrom(out + ".ppm"));
}

// Packs a client point the way mouse messages carry it, x in the low and y in the high word. Only
// 16 bits of each survive.
LPARAM at(POINT p) { return MAKELPARAM(p.x, p.y); }

// Whole-number division: the rectangle 10, 20, 15, 40 gives the point 12, 30.
POINT centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The text is taken as UTF-8, so titles outside ASCII can be written in the tests as bytes.
void setEditText(HWND dialog, int id, const char* text) {
    SetDlgItemText(dialog, id, toTString(text, CP_UTF8).c_str());
}

// Gives each test a working copy of a five-page document and drives the editor, which runs on a
// thread of its own. A test calls startEditor first, then uses the helpers that work through
// frame_, and may end with closeEditor to look at what was saved or asked; TearDown closes an
// editor that is still open. Test and editor share the state in app(), so the test reads it after
// sent messages have returned or after pumpUntil.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the registry key of one run apart from that of another running at
        // the same time.
        printer_ = TEXT("qmeditor-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        // Cleared before the App is fetched, so values left by a run that ended early under the
        // same process id are gone by then.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        App& a = appForPrinter(printer_);
        // The printer name is the same for all tests of a process, so fields an earlier test may
        // have changed are set again by hand.
        a.edited = false;
        a.postPrintWindow = nullptr;
        a.cx = 900;
        a.cy = 640;
        loop_.registerForCurrentThread();
        // The editor saves over its working file, so it gets a copy and the test document itself
        // stays unchanged. FALSE lets CopyFile write over a file that already has the name.
        a.workingFile = makeTempPdfName(testDocument("five-pages.pdf").c_str());
        ASSERT_TRUE(CopyFile(testDocument("five-pages.pdf").c_str(), a.workingFile.c_str(), FALSE));
        ASSERT_TRUE(a.loadDocument(a.document(), a.workingFile));
        // The archive tests expect this name back in the recorded session start, "start printed
        // job 0".
        a.documentName = TEXT("printed job");
    }
    void TearDown() override {
        // An ASSERT that fails in a test leaves the editor running. It has to end before the
        // working file is deleted below, and No discards its changes so that nothing is written on
        // the way.
        if (app().editorWindow) closeEditor(IDNO);
        App& a = app();
        if (!a.workingFile.empty()) a.deleteWorkingFile();
        a.workingFile.clear();
        // The copies a post-print window showed.
        for (TString& c : a.browserCopies) {
            if (!c.empty()) DeleteFile(c.c_str());
            c.clear();
        }
        loop_.unregister();
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    }

    // Starts the editor's thread, waits until its window handle appears in app(), and finds the
    // C++ object for that handle. The first paints of both views are awaited, so a test starts
    // with views that have been drawn. Sets frame_, which command, clickThumbnail, chooseZoom and
    // keep all use.
    EditFrame& startEditor() {
        EXPECT_TRUE(startEditFrameThread());
        EXPECT_TRUE(pumpUntil([] { return app().editorWindow != nullptr; })) << "no editor window";
        frame_ = dynamic_cast<EditFrame*>(Window::fromHandle(app().editorWindow));
        EXPECT_NE(frame_, nullptr);
        EXPECT_TRUE(waitForPaint(frame_->mainView()));
        EXPECT_TRUE(waitForPaint(frame_->thumbView()));
        return *frame_;
    }
    // Both a paint after now and an idle editor.
    bool waitForPaint(CTvrviewView& view) {
        // The count is read before the view is invalidated. Read afterwards, it could already
        // include the paint that was asked for, and the wait would run into its time limit.
        LONG before = view.paints;
        InvalidateRect(view.hwnd(), nullptr, FALSE);
        bool ok = pumpUntil([&] { return view.paints > before; });
        if (!ok) ADD_FAILURE() << "the view painted " << view.paints << " times, none after " << before;
        return ok;
    }
    // SendMessage returns when the editor's thread has dealt with the command, so its effects can
    // be checked on the next line. A command that opens a modal dialog doesn't return until the
    // dialog closes, so the DialogWatch that answers it must be set up before this call.
    void command(UINT id) { SendMessage(frame_->hwnd(), WM_COMMAND, id, 0); }
    // Closes the editor; a question about changes is answered with `answer`.
    bool closeEditor(WPARAM answer) {
        // With no editor window there is nothing to close, and asked_ keeps its former value.
        HWND w = app().editorWindow;
        if (!w) return true;
        DialogWatch watch(TEXT("Quiremill"), 0xFFFF, answer, true);
        // Posted rather than sent, so this thread goes on running its messages while the editor
        // asks its question and ends. Windows on this thread, such as a post-print window, can
        // respond meanwhile.
        PostMessage(w, WM_CLOSE, 0, 0);
        // Waits for the thread itself and not just for its window to vanish, so work the thread
        // does after closing the window is finished when the test looks at the files. A wait of 0
        // ms only polls the handle.
        bool ended = pumpUntil([] { return WaitForSingleObject(editFrameThreadHandle(), 0) == WAIT_OBJECT_0; });
        watch.stop();
        asked_ = watch.found;
        EXPECT_TRUE(ended) << "the editor's thread did not end";
        // The views belong to the ended editor. Helpers that go through frame_ can be used again
        // only after the next startEditor.
        frame_ = nullptr;
        return ended;
    }
    // As with a real mouse, the button flag is set in the press and absent from the release. Keys
    // such as MK_CONTROL go into both messages; the keyboard's real state isn't touched.
    void click(CTvrviewView& view, POINT p, WPARAM keys = 0) {
        SendMessage(view.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON | keys, at(p));
        SendMessage(view.hwnd(), WM_LBUTTONUP, keys, at(p));
    }
    // The page counts from 0, so clickThumbnail(3) clicks page 4. Its place is asked for at each
    // call, because deleting, turning or scrolling moves the thumbnails.
    void clickThumbnail(int page, WPARAM keys = 0) {
        click(frame_->thumbView(), centre(frame_->thumbView().pageClientRect(page)), keys);
    }
    // The drop-down's entry chosen as a user does.
    void chooseZoom(int index) {
        // CB_SETCURSEL changes the selection without notifying the parent window, so the
        // CBN_SELCHANGE that a user's choice causes is sent separately. Without it the list would
        // show the entry and the zoom would stay as it was.
        SendMessage(frame_->zoomList(), CB_SETCURSEL, WPARAM(index), 0);
        SendMessage(frame_->hwnd(), WM_COMMAND, MAKEWPARAM(IDC_ZOOM_LIST, CBN_SELCHANGE),
                    reinterpret_cast<LPARAM>(frame_->zoomList()));
    }
    // Leaves a picture of the window among the test's artifacts for a person to look at; nothing
    // is compared with it.
    void keep(const char* name) {
        Screenshot shot = captureWindowOnScreen(frame_->hwnd());
        shot.writeBmp(artifactPath(name));
    }

    MessageLoop loop_;
    // Borrowed from the editor's thread: set by startEditor, or by a test that starts the editor
    // another way, and null again after closeEditor.
    EditFrame* frame_ = nullptr;
    TString printer_, key_;
    // Whether the last closeEditor met the question about unsaved changes.
    bool asked_ = false;
};

TEST_F(EditorWindow, PagesAndThumbnailsAreDrawnAsPdftoppmDrawsThem) {
    EditFrame& frame = startEditor();
    CTvrviewView& main = frame.mainView();
    CTvrviewView& thumbs = frame.thumbView();
    EXPECT_EQ(main.zoom(), 2.0);
    EXPECT_EQ(main.pagesPerRow(), 1);
    EXPECT_EQ(thumbs.pagesPerRow(), 2);
    // The spacing is in page units: about 133.33 units at a scale of 0.15 come to 20 pixels.
    EXPECT_NEAR(thumbs.spacing(), 20 / 0.15, 1e-9) << "20 pixels between thumbnails";
    ASSERT_EQ(thumbs.pages().size(), 5u);
    // The left margin of the thumbnails is half the spacing.
    double x = 0, y = 0;
    ASSERT_TRUE(thumbs.pageLayoutRect(0, &x, &y));
    EXPECT_NEAR(x, thumbs.spacing() / 2, 1e-9);
    EXPECT_NEAR(y, thumbs.spacing(), 1e-9);
    EXPECT_EQ(frame.splitterPosition(), 300);
    int zoomIndex = int(SendMessage(frame.zoomList(), CB_GETCURSEL, 0, 0));
    EXPECT_EQ(zoomIndex, 5) << "80% is chosen at the start";
    keep("editor-start.bmp");

    // A thumbnail inside its frame against pdftoppm's page of that size.
    for (int page : {0, 1}) {
        RECT r = thumbs.pageClientRect(page);
        // Two pixels on each side leave out the frame drawn around the page. The reference is
        // rendered at the full size and then cropped by the same two pixels; rendering it at the
        // smaller size would scale the page differently. A thumbnail 100 pixels wide is compared
        // over 96.
        RECT inner = {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        Screenshot shot = captureClientArea(thumbs.hwnd());
        ASSERT_FALSE(shot.empty());
        Raster ours = rasterOf(shot, inner);
        Raster theirs = pdftoppmPage(app().workingFile, page + 1, r.right - r.left, r.bottom - r.top)
                            .crop(2, 2, inner.right - inner.left, inner.bottom - inner.top);
        EXPECT_LT(blockDifference(ours, theirs, 8), 12) << "thumbnail " << page + 1;
        EXPECT_GT(ours.mean(), 200) << "a white page with little ink";
    }
    // The main view at 100%: the visible part of page 1.
    chooseZoom(4);
    EXPECT_EQ(main.zoom(), 1.0);
    ASSERT_TRUE(waitForPaint(main));
    RECT r = main.pageClientRect(0);
    RECT client = {};
    GetClientRect(main.hwnd(), &client);
    // At 100% the page can be larger than the pane, so the compared part ends at whichever edge
    // comes first. The crop below starts at 2, 2, which holds as long as the page's top left
    // corner is in view.
    RECT visible = {r.left + 2, r.top + 2, std::min(r.right, client.right) - 2, std::min(r.bottom, client.bottom) - 2};
    Screenshot shot = captureClientArea(main.hwnd());
    shot.writeBmp(artifactPath("editor-main-view.bmp"));
    Raster theirs = pdftoppmPage(app().workingFile, 1, r.right - r.left, r.bottom - r.top)
                        .crop(2, 2, visible.right - visible.left, visible.bottom - visible.top);
    EXPECT_LT(blockDifference(rasterOf(shot, visible), theirs, 8), 10);
    // A thumbnail click scrolls the main view to that page.
    clickThumbnail(3);
    // One byte per page, 1 for selected; index 3 is page 4.
    EXPECT_EQ(thumbs.selection, (std::vector<unsigned char>{0, 0, 0, 1, 0}));
    RECT fourth = main.pageClientRect(3);
    // At zoom 1.0 the gap of 20 units above a page is 20 pixels. Two pixels are allowed for
    // rounding.
    EXPECT_LE(std::abs(fourth.top - 20), 2) << "page 4 is at the top of the main view, at " << fourth.top;
    // One wheel notch scrolls 30 units.
    int before = main.scrollY();
    // The wheel's turn is a signed number in the high word, and a negative one means towards the
    // user, so the view moves down and scrollY grows.
    SendMessage(main.hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), 0);
    EXPECT_EQ(main.scrollY() - before, 30);
    EXPECT_TRUE(closeEditor(IDNO));
    EXPECT_FALSE(asked_) << "nothing changed, nothing asked";
}

TEST_F(EditorWindow, ThumbnailsAreKeptUntilTheLayoutChangesAndAPartPaintedAloneMatches) {
    EditFrame& frame = startEditor();
    CTvrviewView& thumbs = frame.thumbView();
    ASSERT_TRUE(waitForPaint(thumbs));
    // pagesDrawn counts pages really rendered, while paints counts paint messages. The difference
    // between the two shows whether the kept pictures are used.
    long drawn = thumbs.pagesDrawn();
    // At least 5 and not exactly 5, since earlier paints may have drawn some pages more than once.
    ASSERT_GE(drawn, 5) << "every thumbnail drawn";
    ASSERT_TRUE(waitForPaint(thumbs));
    EXPECT_EQ(thumbs.pagesDrawn(), drawn) << "a repaint copies the kept thumbnails";
    Screenshot whole = captureClientArea(thumbs.hwnd());
    ASSERT_FALSE(whole.empty());
    // A part across the first thumbnail's lower half, its number and the
    // edge of its neighbour, painted alone, shows what the whole paint did.
    RECT r = thumbs.pageClientRect(0);
    // For a thumbnail at 10, 20, 60, 90 this is the part 15, 55, 90, 115: it cuts through the
    // page, passes its right edge and reaches below it.
    RECT part = {r.left + 5, (r.top + r.bottom) / 2, r.right + 30, r.bottom + 25};
    // waitForPaint would invalidate the whole view and so hide a mistake in painting a part; here
    // only the part is made invalid.
    LONG before = thumbs.paints;
    InvalidateRect(thumbs.hwnd(), &part, FALSE);
    ASSERT_TRUE(pumpUntil([&] { return thumbs.paints > before; }));
    Screenshot again = captureClientArea(thumbs.hwnd());
    int differing = 0;
    for (int y = 0; y < whole.height; ++y)
        for (int x = 0; x < whole.width; ++x) differing += whole.pixel(x, y) != again.pixel(x, y) ? 1 : 0;
    // No tolerance: both pictures come from the same view in the same state, so a shift of a
    // single pixel at the edge of the part counts.
    EXPECT_EQ(differing, 0) << "pixels that differ after painting the part alone";
    // A turned page is drawn anew, the others as well (a new layout).
    clickThumbnail(0);
    command(ID_ROTATE_PAGE_RIGHT);
    ASSERT_TRUE(waitForPaint(thumbs));
    // Turning one page changes the layout, and all five kept pictures are dropped with it, hence
    // five more drawings at the least.
    EXPECT_GE(thumbs.pagesDrawn(), drawn + 5);
    RECT turned = thumbs.pageClientRect(0);
    EXPECT_GT(turned.right - turned.left, turned.bottom - turned.top);
    // The scroll bar follows the view once the steps are done.
    CTvrviewView& main = frame.mainView();
    SendMessage(main.hwnd(), WM_VSCROLL, SB_PAGEDOWN, 0);
    SendMessage(main.hwnd(), WM_VSCROLL, SB_PAGEDOWN, 0);
    // Ensures that the view has really moved. With both values still 0 the comparison below would
    // hold without the scroll bar having followed anything.
    ASSERT_GT(main.scrollY(), 0);
    EXPECT_TRUE(pumpUntil([&] { return GetScrollPos(main.hwnd(), SB_VERT) == main.scrollY(); }))
        << "the bar is at " << GetScrollPos(main.hwnd(), SB_VERT) << ", the view at " << main.scrollY();
    EXPECT_TRUE(closeEditor(IDNO));
}

TEST_F(EditorWindow, SelectedPagesAreDeletedRotatedAndMovedAndSaveWritesThem) {
    EditFrame& frame = startEditor();
    CTvrviewView& thumbs = frame.thumbView();
    // Ctrl-clicks add pages; Shift-click above the selection selects down to it.
    clickThumbnail(1);
    clickThumbnail(3, MK_CONTROL);
    // The second click adds page 4 to page 2 because of MK_CONTROL; a plain click would have
    // replaced the selection.
    EXPECT_EQ(thumbs.selection, (std::vector<unsigned char>{0, 1, 0, 1, 0}));
    command(ID_PAGES_DELETE);
    ASSERT_EQ(app().document().getPageCount(), 3);
    EXPECT_TRUE(app().edited);
    ASSERT_EQ(thumbs.pages().size(), 3u) << "the views have the new pages";
    // Pages 1 3 5 are left; rotate the new first page right, then the
    // whole document flipped.
    clickThumbnail(0);
    command(ID_ROTATE_PAGE_RIGHT);
    EXPECT_EQ(thumbs.pages()[0].rotation, 90);
    EXPECT_GT(thumbs.pages()[0].width, thumbs.pages()[0].height) << "a turned page is laid out landscape";
    // Adds 180 degrees to every page: the first page goes from 90 to 270, the other two from 0 to
    // 180. The facts of the saved file below show these values.
    command(ID_ROTATE_DOC_FLIP);
    // Drag the last page to the start: dropped left of x = 40 over the first page.
    clickThumbnail(2);
    POINT from = centre(thumbs.pageClientRect(2));
    RECT first = thumbs.pageClientRect(0);
    // Two pixels inside the thumbnail's left edge, but not less than 1 so that the point stays
    // inside the pane. The ASSERT makes sure that the point lies in the strip that counts as
    // "before this page".
    POINT to = {std::max(1, int(first.left) + 2), (first.top + first.bottom) / 2};
    ASSERT_LT(to.x, 40);
    // Set up before the drag, because sending the release returns only when the question has been
    // answered.
    DialogWatch question(TEXT("Move Pages"), 0xFFFF, IDYES, true);
    SendMessage(thumbs.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(from));
    // A short move first and then the jump to the target, so the drag begins near the pressed
    // point as it does with a real mouse.
    SendMessage(thumbs.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, at(POINT{from.x - 5, from.y - 5}));
    SendMessage(thumbs.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, at(to));
    SendMessage(thumbs.hwnd(), WM_LBUTTONUP, 0, at(to));
    question.stop();
    // The number in brackets is the page's present position. The page now third is the original
    // page 5, since pages 2 and 4 were deleted.
    EXPECT_EQ(question.text, "Do you wish to move pages [3] to the start of the document?");
    keep("editor-pages-moved.bmp");
    command(ID_FILE_SAVE);
    EXPECT_FALSE(app().edited);
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    // After the deletion the order was 1, 3, 5, and moving the last page to the start gives 5, 1,
    // 3. The texts show which page is where, the rotations that each page kept its own when it
    // moved.
    EXPECT_EQ(factsOf(facts, "page"), (std::vector<std::string>{"page 1 rotate 180 text Page 5 of five",
                                                               "page 2 rotate 270 text Page 1 of five",
                                                               "page 3 rotate 180 text Page 3 of five"}));
    EXPECT_TRUE(closeEditor(IDNO));
    EXPECT_FALSE(asked_) << "saved: nothing to ask";
}

TEST_F(EditorWindow, ARubberBandSelectsThePagesItMeetsAndTheZoomListSetsTheZoom) {
    EditFrame& frame = startEditor();
    CTvrviewView& thumbs = frame.thumbView();
    // A press near a page (within 100 page units) is a click on it: the band
    // starts far from every page, at the pane's bottom right, and ends in
    // the fourth page.
    RECT client = {};
    GetClientRect(thumbs.hwnd(), &client);
    POINT from = {client.right - 5, client.bottom - 5}, to = centre(thumbs.pageClientRect(3));
    SendMessage(thumbs.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(from));
    EXPECT_FALSE(thumbs.anySelected);
    // One move is enough to draw the band from the corner to the middle of page 4. With two
    // thumbnails in a row page 5 stands in the left column, outside the band, which covers only
    // the right half of page 4 and what lies beside and below it.
    SendMessage(thumbs.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, at(to));
    SendMessage(thumbs.hwnd(), WM_LBUTTONUP, 0, at(to));
    EXPECT_EQ(thumbs.selection, (std::vector<unsigned char>{0, 0, 0, 1, 0}));
    EXPECT_TRUE(thumbs.anySelected);
    // A click outside every page clears the selection.
    click(thumbs, from);
    EXPECT_FALSE(thumbs.anySelected);
    // Every zoom entry lies in 6..2000%; "10%" gives 0.1.
    const double zooms[] = {8, 4, 2, 1.5, 1, 0.8, 0.5, 0.4, 0.2, 0.1};
    for (int i = 0; i < 10; ++i) {
        chooseZoom(i);
        EXPECT_DOUBLE_EQ(frame.mainView().zoom(), zooms[i]) << "entry " << i;
    }
}

TEST_F(EditorWindow, DraggingOnePageOntoItselfAsksNothing) {
    EditFrame& frame = startEditor();
    CTvrviewView& thumbs = frame.thumbView();
    clickThumbnail(1);
    POINT from = centre(thumbs.pageClientRect(1));
    // Answers No if the question should appear against expectation, so the test fails on found and
    // doesn't hang in the release.
    DialogWatch question(TEXT("Move Pages"), 0xFFFF, IDNO, true);
    SendMessage(thumbs.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(from));
    // Three pixels leave the pointer well inside the same thumbnail, so the drop target is the
    // dragged page itself.
    SendMessage(thumbs.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, at(POINT{from.x + 3, from.y + 3}));
    SendMessage(thumbs.hwnd(), WM_LBUTTONUP, 0, at(POINT{from.x + 3, from.y + 3}));
    question.stop();
    EXPECT_FALSE(question.found);
    EXPECT_FALSE(app().edited);
}

TEST_F(EditorWindow, ClosingWithChangesAsksAndNoReadsTheWorkingFileAgain) {
    // Read before the editor starts, to show at the end that answering No left the file unchanged
    // byte for byte.
    std::string original = fileBytes(app().workingFile);
    startEditor();
    clickThumbnail(0);
    command(ID_PAGES_DELETE);
    ASSERT_EQ(app().document().getPageCount(), 4);
    // Cancel keeps the window and the change.
    {
        DialogWatch watch(TEXT("Quiremill"), 0xFFFF, IDCANCEL, true);
        // closeEditor can't be used here: it waits for the thread to end, which Cancel prevents.
        PostMessage(frame_->hwnd(), WM_CLOSE, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return watch.answered > 0; }));
        watch.stop();
        EXPECT_EQ(watch.text, "The PDF file has changed.\r\nDo you want to save the changes?");
    }
    // The wait for the thread's handle has to run out, which means that the thread is still alive
    // 300 ms later. Had it ended, the handle would be signalled each time and pumpUntil would
    // report failure.
    ASSERT_TRUE(pumpUntil([] { return WaitForSingleObject(editFrameThreadHandle(), 300) == WAIT_TIMEOUT; }));
    EXPECT_NE(app().editorWindow, nullptr);
    EXPECT_TRUE(closeEditor(IDNO));
    EXPECT_TRUE(asked_);
    // The document in memory had 4 pages after the deletion; 5 means that it was read from the
    // file again and the change is gone from memory too.
    EXPECT_EQ(app().document().getPageCount(), 5) << "the document as the working file holds it";
    EXPECT_EQ(fileBytes(app().workingFile), original);
    EXPECT_FALSE(app().edited);
}

TEST_F(EditorWindow, ClosingWithChangesAndYesSavesThemAndThePostPrintWindowReloads) {
    WebFrame post;
    ASSERT_NE(post.createFrame(), nullptr);
    // The post-print window's Edit command starts the editor.
    SendMessage(post.hwnd(), WM_COMMAND, ID_EDIT_EDIT, 0);
    ASSERT_TRUE(pumpUntil([] { return app().editorWindow != nullptr; }));
    // startEditor would start the thread itself, and here the post-print window has done that, so
    // the frame is looked up by hand. The helpers need frame_.
    frame_ = dynamic_cast<EditFrame*>(Window::fromHandle(app().editorWindow));
    ASSERT_NE(frame_, nullptr);
    ASSERT_TRUE(waitForPaint(frame_->thumbView()));
    RECT editorRect = {}, postRect = {};
    GetWindowRect(frame_->hwnd(), &editorRect);
    GetWindowRect(post.hwnd(), &postRect);
    EXPECT_EQ(editorRect.left, postRect.left) << "the editor takes the post-print window's place";
    EXPECT_EQ(editorRect.top, postRect.top);
    EXPECT_FALSE(IsWindowEnabled(post.hwnd())) << "the post-print window is disabled while the editor runs";
    clickThumbnail(4);
    command(ID_PAGES_DELETE);
    // Counted before closing, so that a navigation from the window's first showing isn't taken for
    // the reload. Without browser information the count starts at 0.
    size_t navigations = post.view().browserInfo() ? post.view().browserInfo()->navigations().size() : 0;
    EXPECT_TRUE(closeEditor(IDYES));
    EXPECT_TRUE(asked_);
    EXPECT_TRUE(IsWindowEnabled(post.hwnd()));
    ASSERT_TRUE(pumpUntil([&] {
        return post.view().browserInfo() && post.view().browserInfo()->navigations().size() > navigations;
    })) << "the post-print window shows the saved document again";
    // closeEditor has seen the thread end, so the save is complete before the outside tools open
    // the file.
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    EXPECT_EQ(factsOf(facts, "page").size(), 4u);
}

TEST_F(EditorWindow, SaveAsWritesTheChosenFileAndClosingThenReloadsThePostPrintWindow) {
    WebFrame post;
    ASSERT_NE(post.createFrame(), nullptr);
    startEditor();
    clickThumbnail(0);
    command(ID_PAGES_DELETE);
    // The name is given without an extension; the saved file is expected under the same name with
    // .pdf added.
    TString chosen = drivePath(scratchDir()) + TEXT("\\edited by the editor");
    DialogWatch dialog(TEXT("Save As"), 0, IDOK, true, typeFileName, &chosen);
    command(ID_FILE_SAVE_AS);
    dialog.stop();
    ASSERT_TRUE(dialog.found);
    TString file = chosen + TEXT(".pdf");
    // The chosen path becomes the one the document counts as opened from. The archive and hand-off
    // code go by this path as well.
    EXPECT_EQ(N(app().openedFromPath), N(file));
    EXPECT_FALSE(app().edited);
    std::vector<std::string> facts = pdfFacts(file);
    EXPECT_EQ(facts[0], "check ok");
    EXPECT_EQ(factsOf(facts, "page").size(), 4u);
    EXPECT_EQ(factsOf(pdfFacts(app().workingFile), "page").size(), 4u) << "the working file too";
    // Counted after Save As and before closing, so the navigation awaited below is one that
    // closing causes. It has to come although nothing is unsaved and no question is asked.
    size_t navigations = post.view().browserInfo() ? post.view().browserInfo()->navigations().size() : 0;
    EXPECT_TRUE(closeEditor(IDNO));
    EXPECT_FALSE(asked_);
    EXPECT_TRUE(pumpUntil([&] {
        return post.view().browserInfo() && post.view().browserInfo()->navigations().size() > navigations;
    })) << "the post-print window shows the saved document again";
    // SetUp doesn't reset this path, so the test clears it and a later test doesn't start with a
    // document that counts as opened.
    app().openedFromPath.clear();
    DeleteFile(file.c_str());
}

TEST_F(EditorWindow, AnArrivingDocumentIsAppended) {
    TString arriving = makeTempPdfName(testDocument("two-pages.pdf").c_str());
    ASSERT_TRUE(CopyFile(testDocument("two-pages.pdf").c_str(), arriving.c_str(), FALSE));
    // The arriving file is announced by its path in the printer's registry key. The options are
    // read again afterwards, since the App was set up before the value existed.
    rawSetString(HKEY_CURRENT_USER, key_.c_str(), handoff::kLastFile, arriving.c_str());
    app().options()->readAll();
    EditFrame& frame = startEditor();
    SendMessage(frame.hwnd(), WM_COMMAND, ID_APPEND_DOCUMENT, 0);
    // Five pages and the two that arrived. The command was sent, so the appending is finished when
    // this is checked.
    EXPECT_EQ(app().document().getPageCount(), 7);
    EXPECT_EQ(frame.thumbView().pages().size(), 7u);
    EXPECT_TRUE(app().edited);
    command(ID_FILE_SAVE);
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    EXPECT_EQ(factsOf(facts, "page").size(), 7u);
    EXPECT_TRUE(closeEditor(IDNO));
    DeleteFile(arriving.c_str());
}

TEST_F(EditorWindow, PagesAreInsertedAndAppendedFromTheOpenDialog) {
    EditFrame& frame = startEditor();
    TString two = testDocument("two-pages.pdf");
    // Nothing selected: before the first page.
    {
        DialogWatch open(TEXT("Open"), 0, IDOK, true, typeFileName, &two);
        command(ID_PAGES_INSERT);
        open.stop();
        ASSERT_TRUE(open.found);
    }
    // The document is now the two inserted pages followed by the original five, so index 3 is the
    // original page 2.
    ASSERT_EQ(app().document().getPageCount(), 7);
    // Before the first selected page (the fourth now: "Page 2 of five").
    clickThumbnail(3);
    {
        DialogWatch open(TEXT("Open"), 0, IDOK, true, typeFileName, &two);
        command(ID_PAGES_INSERT);
        open.stop();
    }
    ASSERT_EQ(app().document().getPageCount(), 9);
    {
        DialogWatch open(TEXT("Open"), 0, IDOK, true, typeFileName, &two);
        command(ID_PAGES_APPEND);
        open.stop();
    }
    ASSERT_EQ(app().document().getPageCount(), 11);
    EXPECT_EQ(frame.thumbView().pages().size(), 11u);
    // A file that is no PDF: the error with its path, the document unchanged.
    TString damaged = testDocument("damaged.pdf");
    // Both watches exist before the command is sent, because the error box follows the Open dialog
    // within that one command.
    DialogWatch error(TEXT("File Open Error"), 0xFFFF, IDOK, true);
    {
        DialogWatch open(TEXT("Open"), 0, IDOK, true, typeFileName, &damaged);
        command(ID_PAGES_APPEND);
        open.stop();
    }
    error.stop();
    EXPECT_TRUE(error.found);
    EXPECT_NE(error.text.find("damaged.pdf"), std::string::npos) << error.text;
    // A file that can't be opened must leave the document as it was, without a partly appended
    // page.
    EXPECT_EQ(app().document().getPageCount(), 11);
    command(ID_FILE_SAVE);
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    std::vector<std::string> pages = factsOf(facts, "page");
    ASSERT_EQ(pages.size(), 11u);
    // Two pages inserted at the start, two before page 2 and two appended. The empty entries are
    // the pages of the two-page document, for which no text is reported.
    const char* expected[] = {"", "", "Page 1 of five", "", "", "Page 2 of five", "Page 3 of five",
                              "Page 4 of five", "Page 5 of five", "", ""};
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i], "page " + std::to_string(i + 1) + " rotate 0 text " + expected[i]);
    EXPECT_TRUE(closeEditor(IDNO));
}

// Answers the bookmark dialog with a title and page.
struct BookmarkAnswer {
    const char* title;
    const char* page;
    // Called with the open dialog and the pointer given to the DialogWatch. That pointer is to an
    // object on the test's stack, so the watch has to be stopped before the object goes out of
    // scope.
    static void fill(HWND dialog, void* self) {
        auto* a = static_cast<BookmarkAnswer*>(self);
        setEditText(dialog, IDC_BOOKMARK_TITLE, a->title);
        setEditText(dialog, IDC_BOOKMARK_PAGE, a->page);
    }
};

TEST_F(EditorWindow, BookmarksAreAddedRenamedNestedDeletedAndLeadToTheirPages) {
    EditFrame& frame = startEditor();
    HWND tree = frame.treeWindow();
    HTREEITEM root = TreeView_GetRoot(tree);
    ASSERT_NE(root, nullptr);
    TCHAR text[100] = {};
    TVITEM item = {};
    item.mask = TVIF_TEXT;
    item.hItem = root;
    item.pszText = text;
    item.cchTextMax = 100;
    TreeView_GetItem(tree, &item);
    EXPECT_EQ(N(text), "Bookmarks");
    // The message is sent directly because SetFocus works only on windows of the calling thread,
    // and the tree belongs to the editor's thread.
    SendMessage(tree, WM_SETFOCUS, 0, 0);
    EXPECT_TRUE(frame.treeHasFocus());
    // Adds a bookmark below the given item, which is selected first because the command works on
    // the selection. The check on found catches a dialog that never opened.
    auto add = [&](HTREEITEM under, const char* title, const char* page) {
        TreeView_SelectItem(tree, under);
        BookmarkAnswer answer{title, page};
        DialogWatch watch(TEXT("Add Bookmark"), 0, IDOK, true, BookmarkAnswer::fill, &answer);
        command(ID_BOOKMARK_ADD);
        watch.stop();
        EXPECT_TRUE(watch.found) << title;
    };
    add(root, "Intro", "2");
    add(root, "Details", "4");
    add(root, "Gone", "5");
    HTREEITEM intro = TreeView_GetChild(tree, root);
    HTREEITEM details = TreeView_GetNextSibling(tree, intro);
    HTREEITEM gone = TreeView_GetNextSibling(tree, details);
    ASSERT_TRUE(intro && details && gone);
    // Selecting a bookmark shows its page.
    TreeView_SelectItem(tree, details);
    RECT fourth = frame.mainView().pageClientRect(3);
    // The view is still at its starting zoom of 2.0, so the gap of 20 units above the page is 40
    // pixels here, and the tolerance is doubled as well.
    EXPECT_LE(std::abs(fourth.top - 40), 4) << "page 4 at the top of the main view, at " << fourth.top;
    // Rename in place.
    TreeView_SelectItem(tree, intro);
    command(ID_BOOKMARK_RENAME);
    HWND edit = TreeView_GetEditControl(tree);
    ASSERT_NE(edit, nullptr);
    SetWindowText(edit, TEXT("Introduction"));
    // FALSE keeps the text typed into the label; TRUE would cancel the renaming.
    TreeView_EndEditLabelNow(tree, FALSE);
    // Nest "Details" under "Introduction": cut and paste.
    TreeView_SelectItem(tree, details);
    command(ID_EDIT_CUT);
    TreeView_SelectItem(tree, intro);
    command(ID_EDIT_PASTE);
    // The root cannot be renamed, cut or deleted.
    TreeView_SelectItem(tree, root);
    command(ID_BOOKMARK_RENAME);
    EXPECT_EQ(TreeView_GetEditControl(tree), nullptr);
    command(ID_BOOKMARK_DELETE);
    EXPECT_NE(TreeView_GetRoot(tree), nullptr);
    // The Delete key's command with the tree focused deletes the bookmark, not a page.
    gone = TreeView_GetNextSibling(tree, TreeView_GetChild(tree, TreeView_GetRoot(tree)));
    ASSERT_NE(gone, nullptr);
    // The handle was fetched anew above because cut and paste changed the tree. The root's
    // children are now "Introduction" and "Gone", so "Gone" is the one after the first.
    TreeView_SelectItem(tree, gone);
    command(ID_BOOKMARK_DELETE);
    EXPECT_EQ(app().document().getPageCount(), 5);
    EXPECT_TRUE(app().edited);
    keep("editor-bookmarks.bmp");
    command(ID_FILE_SAVE);
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    // The number after "outline" is the depth: "Details" at 1 lies below "Introduction" at 0.
    // "Gone" is missing, as it was deleted.
    EXPECT_EQ(factsOf(facts, "outline"), (std::vector<std::string>{"outline 0 title Introduction page 2",
                                                                  "outline 1 title Details page 4"}));
    // Deleting a page deletes the bookmarks that lead to it.
    SendMessage(frame.thumbView().hwnd(), WM_SETFOCUS, 0, 0);
    // Page 4 is the page "Details" leads to.
    clickThumbnail(3);
    command(ID_PAGES_DELETE);
    command(ID_FILE_SAVE);
    facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    // "Introduction" keeps page 2, since the deleted page came after it.
    EXPECT_EQ(factsOf(facts, "outline"), (std::vector<std::string>{"outline 0 title Introduction page 2"}));
    EXPECT_TRUE(closeEditor(IDNO));
}

TEST_F(EditorWindow, ABookmarkDroppedOnAnotherBecomesItsChildButNeverBelowItself) {
    EditFrame& frame = startEditor();
    HWND tree = frame.treeWindow();
    // The tree shown, so that its items have places on the screen.
    TabCtrl_SetCurSel(frame.pane().tabControl(), 1);
    // TabCtrl_SetCurSel doesn't send TCN_SELCHANGE, so the pane is told separately; it needs that
    // notice to show the tree in place of the thumbnails.
    NMHDR change = {frame.pane().tabControl(), 0, UINT(TCN_SELCHANGE)};
    SendMessage(frame.pane().hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
    ASSERT_TRUE(IsWindowVisible(tree));
    HTREEITEM root = TreeView_GetRoot(tree);
    for (auto [title, page] : {std::pair<const char*, const char*>{"Alpha", "2"}, {"Beta", "3"}}) {
        TreeView_SelectItem(tree, root);
        BookmarkAnswer answer{title, page};
        DialogWatch watch(TEXT("Add Bookmark"), 0, IDOK, true, BookmarkAnswer::fill, &answer);
        command(ID_BOOKMARK_ADD);
        watch.stop();
    }
    HTREEITEM alpha = TreeView_GetChild(tree, root), beta = TreeView_GetNextSibling(tree, alpha);
    ASSERT_TRUE(alpha && beta);
    // Plays a drag in three messages to the pane: the tree's notice that a drag begins, a mouse
    // move and the release. The notice is filled as the tree control would fill it, with the
    // item's handle, its number and the starting point.
    auto drag = [&](HTREEITEM item, HTREEITEM onto) {
        RECT from = {}, to = {};
        TreeView_GetItemRect(tree, item, &from, TRUE);
        TreeView_GetItemRect(tree, onto, &to, TRUE);
        NMTREEVIEW nm = {};
        nm.hdr = {tree, UINT_PTR(GetDlgCtrlID(tree)), UINT(TVN_BEGINDRAGW)};
        nm.itemNew.hItem = item;
        nm.itemNew.mask = TVIF_HANDLE | TVIF_PARAM;
        nm.itemNew.lParam = frame.treeHandler().itemNumber(item);
        nm.ptDrag = centre(from);
        SendMessage(frame.pane().hwnd(), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
        POINT target = centre(to);
        ClientToScreen(tree, &target);
        // The move and the release below carry no position, so the drop target has to come from
        // the real cursor, which is placed on the label of the target item in screen coordinates.
        SetCursorPos(target.x, target.y);
        SendMessage(frame.pane().hwnd(), WM_MOUSEMOVE, MK_LBUTTON, 0);
        SendMessage(frame.pane().hwnd(), WM_LBUTTONUP, 0, 0);
    };
    drag(beta, alpha);
    HTREEITEM child = TreeView_GetChild(tree, alpha);
    ASSERT_NE(child, nullptr) << "Beta is below Alpha now";
    EXPECT_EQ(TreeView_GetNextSibling(tree, alpha), nullptr);
    // An item below a closed parent has no rectangle, and the next drag needs one for its target.
    TreeView_Expand(tree, alpha, TVE_EXPAND);
    // Alpha onto its own child: nothing moves.
    drag(alpha, child);
    // If the move were allowed, Alpha would hang below its own child and the whole branch would
    // lose its connection to the root.
    EXPECT_EQ(TreeView_GetChild(tree, root), alpha);
    EXPECT_NE(TreeView_GetChild(tree, alpha), nullptr);
    command(ID_FILE_SAVE);
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    EXPECT_EQ(factsOf(facts, "outline"), (std::vector<std::string>{"outline 0 title Alpha page 2",
                                                                  "outline 1 title Beta page 3"}));
    keep("editor-bookmarks-dropped.bmp");
    EXPECT_TRUE(closeEditor(IDNO));
}

TEST_F(EditorWindow, APageOutsideTheDocumentKeepsTheBookmarkDialogOpen) {
    EditFrame& frame = startEditor();
    HWND tree = frame.treeWindow();
    TreeView_SelectItem(tree, TreeView_GetRoot(tree));
    struct Type {
        static void act(HWND dialog, void*) {
            setEditText(dialog, IDC_BOOKMARK_TITLE, "Nowhere");
            // The two numbers just outside the valid range of 1 to 5. After each OK the error box
            // must be closed before the send returns, which the other watch sees to.
            for (const char* page : {"0", "6"}) {
                setEditText(dialog, IDC_BOOKMARK_PAGE, page);
                SendMessage(dialog, WM_COMMAND, IDOK, 0);
            }
        }
    };
    DialogWatch error(TEXT("Error"), 0xFFFF, IDOK, true);
    DialogWatch add(TEXT("Add Bookmark"), 0, IDCANCEL, true, Type::act, nullptr);
    command(ID_BOOKMARK_ADD);
    add.stop();
    error.stop();
    EXPECT_TRUE(add.found);
    // One box for each wrong number. The second could come only because the dialog was still open
    // after the first.
    EXPECT_EQ(error.answered, 2);
    EXPECT_EQ(error.text, "Invalid page number");
    EXPECT_EQ(TreeView_GetChild(tree, TreeView_GetRoot(tree)), nullptr) << "nothing added";
    EXPECT_FALSE(app().edited);
}

TEST_F(EditorWindow, NotesArePlacedMovedEditedAndDeletedAndPdftoppmDrawsThem) {
    // Collects debug output from the start, so that a note which could not be placed is reported
    // together with what was written.
    DebugCapture debug;
    EditFrame& frame = startEditor();
    CTvrviewView& main = frame.mainView();
    chooseZoom(4);  // 100%: one pixel per point
    ASSERT_TRUE(waitForPaint(main));
    // The page point (150, 300) of page 1 (300 by 400 points) in the view.
    RECT page = main.pageClientRect(0);
    ASSERT_EQ(main.pages()[0].height, 400);
    // Page coordinates grow upwards and pixels downwards: y = 300 on a page 400 high lies 100
    // pixels below its top edge.
    POINT p = {page.left + 150, page.top + 400 - 300};
    CTvrviewView& thumbs = frame.thumbView();
    ASSERT_TRUE(waitForPaint(thumbs));
    long thumbsDrawn = thumbs.pagesDrawn();
    // The command only prepares the placing; the next click in the main view sets the note.
    command(ID_NOTE_NEW);
    click(main, p);
    EXPECT_TRUE(app().edited);
    AnnotationDrawer* notes = main.notes();
    ASSERT_TRUE(waitForPaint(main));
    ASSERT_TRUE(waitForPaint(thumbs));
    EXPECT_GT(thumbs.pagesDrawn(), thumbsDrawn) << "the thumbnails are drawn again with the note";
    ASSERT_NE(notes, nullptr);
    // The note's object number in the document, with 0 for no selection.
    int note = notes->selectedNote;
    ASSERT_NE(note, 0) << DebugCapture::text();
    CNoteDlg* window = notes->windowOf(note);
    ASSERT_NE(window, nullptr) << "a new note's popup is open";
    HWND editor = GetDlgItem(window->hwnd(), IDC_NOTE_EDIT);
    ASSERT_NE(editor, nullptr);
    keep("editor-note-window.bmp");
    // Replaces the whole text of the rich edit control. 1200 is the code page number for UTF-16,
    // the form in which the text is passed.
    SETTEXTEX set = {ST_DEFAULT, 1200};
    SendMessage(editor, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&set),
                reinterpret_cast<LPARAM>(toTString("Call M\xc3\xbcller", CP_UTF8).c_str()));
    // Closing the window puts its text into the note, as the contents of the saved annotation show
    // below.
    SendMessage(window->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(notes->windowOf(note), nullptr);
    // Drag the note 10 pixels right and 10 down.
    POINT icon = {p.x - 30, p.y - 30};
    SendMessage(main.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(icon));
    SendMessage(main.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, at(POINT{icon.x + 10, icon.y + 10}));
    SendMessage(main.hwnd(), WM_LBUTTONUP, 0, at(POINT{icon.x + 10, icon.y + 10}));
    // The release opened the popup again: close it once more.
    ASSERT_TRUE(waitForPaint(main));
    // An open popup would be saved as open, and the facts below expect "open false".
    if (CNoteDlg* again = notes->windowOf(note)) SendMessage(again->hwnd(), WM_CLOSE, 0, 0);
    // A second note, deleted with the Comments menu.
    command(ID_NOTE_NEW);
    // Far enough from the first note that the click doesn't land on its icon, which would select
    // it and not place a new one.
    click(main, POINT{p.x + 100, p.y + 100});
    int second = notes->selectedNote;
    ASSERT_NE(second, 0);
    ASSERT_NE(second, note);
    command(ID_NOTE_DELETE);
    EXPECT_EQ(notes->selectedNote, 0);
    command(ID_FILE_SAVE);
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    std::vector<std::string> annots = factsOf(facts, "annot");
    ASSERT_EQ(annots.size(), 2u) << "the note and its popup";
    // The drag moved the icon 10 units right and, as page coordinates grow upwards, 10 units less
    // in y: from 90, 360, 150, 300 to 100, 350, 160, 290.
    EXPECT_EQ(annots[0], "annot 1 /Text rect 100 350 160 290 name /Note open false color 1 1 0 contents Call M\xc3\xbcller");
    // Only the type of the popup is compared, as the first 13 characters; its position is left
    // open.
    EXPECT_EQ(annots[1].substr(0, 13), "annot 1 /Popu");
    // pdftoppm draws the note's icon where it is.
    Raster picture = pdftoppmPage(app().workingFile, 1, 300, 400);
    ASSERT_EQ(picture.width, 300);
    // At 300 by 400 pixels one pixel is one point. The crop covers x from 105 to 155 and y from
    // 345 down to 295, five units inside the icon on each side; plain white paper would have a
    // mean of 255.
    Raster icon1 = picture.crop(105, 400 - 345, 50, 50);
    EXPECT_LT(icon1.mean(), 245) << "the note's icon is drawn";
    EXPECT_TRUE(closeEditor(IDNO));
}

TEST_F(EditorWindow, NotePropertiesChangeAuthorAndIcon) {
    EditFrame& frame = startEditor();
    CTvrviewView& main = frame.mainView();
    chooseZoom(4);
    ASSERT_TRUE(waitForPaint(main));
    RECT page = main.pageClientRect(0);
    POINT p = {page.left + 150, page.top + 150};
    command(ID_NOTE_NEW);
    click(main, p);
    int note = main.notes()->selectedNote;
    ASSERT_NE(note, 0);
    struct Answer {
        static void fill(HWND dialog, void*) {
            setEditText(dialog, IDC_NOTE_AUTHOR, "Ada");
            setEditText(dialog, IDC_NOTE_SUBJECT, "Review");
            SendDlgItemMessage(dialog, IDC_NOTE_ICON_LIST, CB_SETCURSEL, 1, 0);  // "Check"
        }
    };
    // The same values again change nothing, not even /M.
    PdfMem* before = app().document().document();
    noteedit::touch(*std::unique_ptr<Annot>(new Annot(&before->objects, note)));
    // A date far in the past, so a note stamped anew by the dialog can't have the same value by
    // chance.
    std::u16string stamp = u"D:19990101000000Z";
    before->objects.setText(note, "/M", stamp.c_str());
    {
        // The dialog is confirmed without any field being filled, so it hands back the values it
        // was opened with.
        DialogWatch same(TEXT("Note Properties"), 0, IDOK, true);
        SendMessage(main.hwnd(), WM_COMMAND, ID_NOTE_PROPERTIES, 0);
        same.stop();
        EXPECT_TRUE(same.found);
    }
    EXPECT_EQ(N(fromU16(before->objects.getText(note, "/M"))), "D:19990101000000Z");
    // A note window sized below twice its close box is held at 32 x 32.
    ASSERT_TRUE(waitForPaint(main));
    if (CNoteDlg* w = main.notes()->windowOf(note)) {
        // A proposed size of 20 by 20 pixels. WM_SIZING lets the window correct this rectangle in
        // place, so the result is read from the same variable.
        RECT r = {10, 10, 30, 30};
        SendMessage(w->hwnd(), WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&r));
        EXPECT_EQ(r.right - r.left, 32);
        EXPECT_EQ(r.bottom - r.top, 32);
    } else {
        ADD_FAILURE() << "the new note's window is not open";
    }
    DialogWatch watch(TEXT("Note Properties"), 0, IDOK, true, Answer::fill, nullptr);
    SendMessage(main.hwnd(), WM_COMMAND, ID_NOTE_PROPERTIES, 0);
    watch.stop();
    EXPECT_TRUE(watch.found);
    PdfMem* doc = app().document().document();
    EXPECT_EQ(N(fromU16(doc->objects.getText(note, "/T"))), "Ada");
    EXPECT_EQ(N(fromU16(doc->objects.getText(note, "/Subj"))), "Review");
    EXPECT_EQ(N(fromU16(doc->objects.getName(note, "/Name"))), "/Check");
    ASSERT_TRUE(waitForPaint(main));
    keep("editor-note-properties.bmp");
    command(ID_FILE_SAVE);
    std::vector<std::string> facts = pdfFacts(app().workingFile);
    EXPECT_EQ(facts[0], "check ok");
    ASSERT_FALSE(factsOf(facts, "annot").empty());
    EXPECT_NE(factsOf(facts, "annot")[0].find("name /Check"), std::string::npos) << factsOf(facts, "annot")[0];
    EXPECT_TRUE(closeEditor(IDNO));
}

TEST_F(EditorWindow, HelpOpensTheHelpFileOfTheProgramDirectory) {
    // Created before the editor starts, so the call made by the help command is recorded.
    HelpCalls help;
    startEditor();
    command(ID_HELP_HELP);
    TCHAR file[MAX_PATH * 2] = {};
    ASSERT_TRUE(getProgramFilePath(file, MAX_PATH * 2, TEXT("tvrhelp.chm")));
    // On the desktop window, HH_DISPLAY_TOPIC (0), no topic.
    EXPECT_EQ(help.lines(), std::vector<std::string>{"desktop 0 " + N(file)});
}

// --- archive upload ---------------------------------------------------------------

class ArchiveUpload : public EditorWindow {
protected:
    void SetUp() override {
        EditorWindow::SetUp();
        TString base = appDataFolderForTests() + TEXT("qmarchive-") + decimalText<TCHAR>(GetCurrentProcessId());
        program_ = base + TEXT("-program");
        client_ = base + TEXT("-client");
        last_ = base + TEXT("-last");
        for (const TString& f : {program_, client_, last_}) CreateDirectory(f.c_str(), nullptr);
        ASSERT_TRUE(CopyFile(drivePath(QM_ARCHIVE_STANDIN).c_str(), (program_ + TEXT("\\tvrmans.dll")).c_str(), FALSE));
        ASSERT_TRUE(CopyFile(drivePath(QM_PDFTOTEXT_STANDIN).c_str(), (client_ + TEXT("\\pdftotext.exe")).c_str(), FALSE));
        setProgramDirectoryForTesting((program_ + TEXT("\\")).c_str());
        app().archiveClientDirectory = client_;
        app().setStringOption(TEXT("LastDir"), last_.c_str());
        record_ = base + TEXT("-record.txt");
        DeleteFile(record_.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), record_.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_NO_SESSION"), nullptr);
    }
    void TearDown() override {
        setProgramDirectoryForTesting(nullptr);
        app().archiveClientDirectory.clear();
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), nullptr);
        SetEnvironmentVariable(TEXT("QM_STANDIN_NO_SESSION"), nullptr);
        for (const TString& f : {program_, client_, last_}) {
            // Deletes the files of one folder. For "." and ".." and for subfolders DeleteFile
            // simply fails, so a test that makes a subfolder has to remove it itself, or
            // RemoveDirectory finds the folder not empty.
            WIN32_FIND_DATA data;
            HANDLE h = FindFirstFile((f + TEXT("\\*")).c_str(), &data);
            if (h != INVALID_HANDLE_VALUE) {
                do DeleteFile((f + TEXT("\\") + data.cFileName).c_str());
                while (FindNextFile(h, &data));
                // The search handle is closed first, because an open one can keep the folder from
                // being removed.
                FindClose(h);
            }
            RemoveDirectory(f.c_str());
        }
        DeleteFile(record_.c_str());
        // Last, since the steps above still use the App.
        EditorWindow::TearDown();
    }
    // One line per recorded call, in the order of the calls. The record isn't emptied between two
    // uploads of one test, so counts add up.
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream s(fileBytes(record_));
        for (std::string line; std::getline(s, line);) lines.push_back(line);
        return lines;
    }
    TString program_, client_, last_, record_;
};

TEST_F(ArchiveUpload, APrintedDocumentIsSavedIntoLastDirAndSentWithItsText) {
    archiveDocument(nullptr);
    TString name = app().getSuggestedName();
    TString copy = last_ + TEXT("\\") + name;
    EXPECT_TRUE(fileExists(copy));
    EXPECT_TRUE(fileExists(copy + TEXT(".key"))) << "the text lies beside the copy";
    // The order matters: the text is extracted first, in LastDir and with bare file names, so that
    // it lies there when the document is sent. Start and end of the session enclose the sending.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "pdftotext in " + N(last_) + " | \"" + N(client_) + "\\pdftotext.exe\" \"" + N(name) +
                               "\" \"" + N(name) + ".key\"",
                           "start printed job 0", "send " + N(copy) + " key", "end"}));
    std::vector<std::string> facts = pdfFacts(copy);
    EXPECT_EQ(facts[0], "check ok");
}

TEST_F(ArchiveUpload, AnOpenedDocumentIsSentFromItsOwnPathWithoutASave) {
    TString opened = last_ + TEXT("\\opened.pdf");
    ASSERT_TRUE(CopyFile(testDocument("two-pages.pdf").c_str(), opened.c_str(), FALSE));
    // A path here makes the document count as opened, and it is then sent from that path.
    app().openedFromPath = opened;
    archiveDocument(nullptr);
    std::vector<std::string> lines = calls();
    // The same four calls as for a printed document: the text extraction, the start, the sending
    // and the end.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "send " + N(opened) + " key");
    EXPECT_FALSE(fileExists(last_ + TEXT("\\") + fileNamePart(app().workingFile))) << "no new save";
    app().openedFromPath.clear();
}

TEST_F(ArchiveUpload, NoSessionSendsNothingAndAMissingModuleSaysSo) {
    SetEnvironmentVariable(TEXT("QM_STANDIN_NO_SESSION"), TEXT("1"));
    archiveDocument(nullptr);
    std::vector<std::string> lines = calls();
    // When the session isn't opened, neither a send nor an end may follow.
    ASSERT_EQ(lines.size(), 2u) << "pdftotext and SessionStart only";
    EXPECT_EQ(lines[1], "start printed job 0");
    DeleteFile((program_ + TEXT("\\tvrmans.dll")).c_str());
    DialogWatch box(TEXT("The Kelpstore Archiving module is not installed."), 0xFFFF, IDOK, true);
    archiveDocument(nullptr);
    box.stop();
    EXPECT_TRUE(box.found);
    // Still the two lines of the first attempt, so the missing module was noticed before pdftotext
    // was run a second time.
    EXPECT_EQ(calls().size(), 2u) << "nothing more ran";
}

// --- the Vaultry hand-off ------------------------------------------------------------

// The product's class registered in the prefix for the test's run, served by
// the project's stand-in (its calls in a record of their own).
class VaultryHandOff : public ArchiveUpload {
protected:
    void SetUp() override {
        ArchiveUpload::SetUp();
        // The hand-off is called on the test's own thread, which therefore needs COM. This makes
        // it a single-threaded apartment, and TearDown has the matching CoUninitialize.
        CoInitialize(nullptr);
        TCHAR clsid[64] = {};
        // The buffer size is counted in characters; a class id in braces takes 39 with its end
        // mark.
        StringFromGUID2(kVaultryClassId, reinterpret_cast<LPOLESTR>(clsid), 64);
        classKey_ = TString(TEXT("CLSID\\")) + clsid;
        vaultryRecord_ = record_ + TEXT(".vaultry");
        DeleteFile(vaultryRecord_.c_str());
        SetEnvironmentVariable(TEXT("QM_VAULTRY_RECORD"), vaultryRecord_.c_str());
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CLASSES_ROOT, classKey_.c_str());
        SetEnvironmentVariable(TEXT("QM_VAULTRY_RECORD"), nullptr);
        DeleteFile(vaultryRecord_.c_str());
        CoFreeUnusedLibraries();
        CoUninitialize();
        ArchiveUpload::TearDown();
    }
    // Not part of SetUp, so a test can also run as if the product were absent.
    void installVaultry() {
        TString server = classKey_ + TEXT("\\InprocServer32");
        ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, server.c_str(), TEXT(""), drivePath(QM_VAULTRY_STANDIN).c_str()));
        // Fits the apartment made by CoInitialize in SetUp, so the object lives on the calling
        // thread and is called directly.
        ASSERT_TRUE(rawSetString(HKEY_CLASSES_ROOT, server.c_str(), TEXT("ThreadingModel"), TEXT("Apartment")));
    }
    std::vector<std::string> vaultryCalls() {
        std::vector<std::string> lines;
        std::istringstream s(fileBytes(vaultryRecord_));
        for (std::string line; std::getline(s, line);) lines.push_back(line);
        return lines;
    }
    TString classKey_, vaultryRecord_;
};

TEST_F(VaultryHandOff, ThePrintedOrOpenedDocumentIsSavedIntoLastDirAndItsPathHandedOver) {
    installVaultry();
    // A printed document: the working file's name in LastDir.
    TString printed = last_ + TEXT("\\") + fileNamePart(app().workingFile);
    handToVaultry();
    // "present" shows that the file was already there when the path was handed over, so the save
    // came first.
    EXPECT_EQ(vaultryCalls(), (std::vector<std::string>{"archive " + N(printed) + " present", "released"}));
    EXPECT_EQ(pdfFacts(printed)[0], "check ok");
    // An opened document: its own name, saved anew into LastDir.
    TString folder = last_ + TEXT("\\elsewhere");
    // A folder below LastDir, so that the copy can have the original's name without being the same
    // file.
    CreateDirectory(folder.c_str(), nullptr);
    TString opened = folder + TEXT("\\opened report.pdf");
    ASSERT_TRUE(CopyFile(testDocument("two-pages.pdf").c_str(), opened.c_str(), FALSE));
    app().openedFromPath = opened;
    // Emptied, so that the second comparison sees only the second hand-off.
    DeleteFile(vaultryRecord_.c_str());
    handToVaultry();
    TString copy = last_ + TEXT("\\opened report.pdf");
    EXPECT_EQ(vaultryCalls(), (std::vector<std::string>{"archive " + N(copy) + " present", "released"}));
    EXPECT_EQ(pdfFacts(copy)[0], "check ok");
    app().openedFromPath.clear();
    DeleteFile(opened.c_str());
    // The TearDown of the archive tests removes files only, so this folder must go here for
    // LastDir to be removable.
    RemoveDirectory(folder.c_str());
}

TEST_F(VaultryHandOff, AFailedSaveHandsNothingOver) {
    installVaultry();
    app().setStringOption(TEXT("LastDir"), (last_ + TEXT("\\no such folder")).c_str());
    DialogWatch error(TEXT("Unable to save file"), 0xFFFF, IDOK, true);
    handToVaultry();
    error.stop();
    EXPECT_TRUE(error.found) << "the save failure is reported";
    // The object was created and let go again without receiving a path, so it is made before the
    // save is tried.
    EXPECT_EQ(vaultryCalls(), (std::vector<std::string>{"released"}));
}

// Without the product its page: general, German, or the German edition's.
TEST_F(VaultryHandOff, WithoutTheProductItsPageIsShownForTheLanguageAndEdition) {
    app().driverVersion = TEXT("4.2.1");
    // The clickLink is decisive: with the German host the result is 2176 for "DE" too, which
    // otherwise gives 2175. Upper and lower case make no difference in either option, as "de" and
    // the address in capitals show.
    struct Case {
        const TCHAR* lang;
        const TCHAR* clickLink;
        int resource, width, height;
    } cases[] = {
        {TEXT(""), TEXT(""), 2174, 600, 610},
        {TEXT("EN"), TEXT("http://www.example.com/"), 2174, 600, 610},
        {TEXT("DE"), TEXT(""), 2175, 600, 610},
        {TEXT("de"), TEXT("http://www.example.com/"), 2175, 600, 610},
        {TEXT(""), TEXT("http://www.quiremill.de/click"), 2176, 700, 650},
        {TEXT("DE"), TEXT("HTTPS://WWW.QUIREMILL.DE/"), 2176, 700, 650},
    };
    for (const Case& c : cases) {
        app().setStringOption(TEXT("LANG"), c.lang);
        app().setStringOption(TEXT("clickLink"), c.clickLink);
        struct Seen {
            std::string argument;
            int width = 0, height = 0;
        } seen;
        // The lambda captures nothing, so that it can be passed as a plain function; its results
        // go out through the pointer to seen. It reads the dialog while it is open, before Cancel
        // closes it.
        DialogWatch page(TEXT("Web page"), IDC_URL_ADDRESS, IDCANCEL, true,
                         [](HWND d, void* out) {
                             Seen* s = static_cast<Seen*>(out);
                             TCHAR text[100] = {};
                             GetDlgItemText(d, IDC_URL_ARGUMENT, text, 100);
                             s->argument = N(text);
                             RECT r = {};
                             GetWindowRect(d, &r);
                             s->width = r.right - r.left;
                             s->height = r.bottom - r.top;
                         },
                         &seen);
        handToVaultry();
        page.stop();
        std::string what = N(c.lang) + " " + N(c.clickLink);
        ASSERT_EQ(page.answered, 1) << what;
        // The address of a page stored in a program ends in its resource number, so only the
        // beginning and the end are compared; between them stands the module's path.
        std::string id = "/" + std::to_string(c.resource);
        EXPECT_EQ(page.text.rfind("res://", 0), 0u) << page.text;
        EXPECT_EQ(page.text.substr(page.text.size() - id.size()), id) << what << ": " << page.text;
        EXPECT_EQ(seen.argument, "4.2.1") << what;
        EXPECT_EQ(seen.width, c.width) << what;
        EXPECT_EQ(seen.height, c.height) << what;
    }
    // Not even a "released": without the registered class no object was made.
    EXPECT_TRUE(vaultryCalls().empty());
    EXPECT_FALSE(fileExists(last_ + TEXT("\\") + fileNamePart(app().workingFile))) << "nothing saved";
    for (int id : {IDR_VAULTRY_INFO, IDR_VAULTRY_INFO_DE, IDR_VAULTRY_EDITION_DE}) {
        // A null module means the running program, so the test program needs these pages linked in
        // as well.
        HRSRC r = FindResource(nullptr, MAKEINTRESOURCE(id), RT_HTML);
        ASSERT_NE(r, nullptr) << id;
        // The resource has no end mark, so its length is given explicitly. The string copies it.
        std::string html(static_cast<const char*>(LockResource(LoadResource(nullptr, r))), SizeofResource(nullptr, r));
        EXPECT_NE(html.find("dialogArguments"), std::string::npos) << id << " shows the version it is given";
    }
}

// --- note dates ------------------------------------------------------------------

TEST(NoteDates, PdfDatesBecomeTimes) {
    time_t t = 0;
    // Six characters are too few, while the shortest accepted form tested here, "D:20060215", has
    // ten.
    EXPECT_FALSE(pdfDateToTime("D:2006", &t)) << "more than 9 characters are needed";
    EXPECT_FALSE(pdfDateToTime("X:20060215", &t));
    ASSERT_TRUE(pdfDateToTime("D:20060215", &t));
    // Midnight of 15 February 2006 in UTC: 13194 days of 86400 seconds. A date without a zone is
    // thus not moved by the computer's own time zone.
    EXPECT_EQ(t, time_t(1139961600));
    time_t a = 0, b = 0;
    // The offset says how far local time is ahead of UTC, so it is subtracted: 10:30 at +01'00' is
    // 09:30 in UTC, the same moment as the second date.
    ASSERT_TRUE(pdfDateToTime("D:20060215103000+01'00'", &a));
    ASSERT_TRUE(pdfDateToTime("D:20060215093000Z", &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, time_t(1139961600 + 9 * 3600 + 30 * 60));
    // Only checks that there is a text; a date that can't be read gives an empty one.
    EXPECT_FALSE(formatNoteDate("D:20060215093000Z").empty());
    EXPECT_TRUE(formatNoteDate("nonsense").empty());
}

// --- the printer chooser ------------------------------------------------------------

class PrinterChooser : public ::testing::Test {
protected:
    void SetUp() override {
        // Upper and lower case are mixed on purpose, as two tests look for the name in another
        // case. The process id keeps it apart from the printers of other runs.
        name_ = TEXT("QM Editor Chooser ") + decimalText<TCHAR>(GetCurrentProcessId());
        ASSERT_TRUE(installTestPrinter(name_.c_str(), TEXT("FILE:")));
    }
    void TearDown() override { removeTestPrinter(name_.c_str()); }
    TString name_;
};

// Records the setup runs instead of starting setup, and names the new printer.
class RecordingPrintersDlg : public PrintersListDlg {
public:
    std::vector<std::string> runs;
    TString answer;
    void runSetup(const TString& arguments) override { runs.push_back(N(arguments)); }
    // An empty answer stands for a cancelled name dialog: the function returns false, as it does
    // when the user gives no name.
    bool askPrinterName(TString& name) override {
        name = answer;
        return !answer.empty();
    }
};

TEST_F(PrinterChooser, ListsTheSuitesPrintersAndRunsSetupForAddAndRemove) {
    QuiremillPrinterList suite;
    EXPECT_TRUE(suite.contains(name_));
    AllPrinterList all;
    EXPECT_TRUE(all.contains(name_));
    TString upper = name_;
    // Changes the copy in place, so name_ keeps its spelling for the later steps and for the
    // removal.
    CharUpperBuff(&upper[0], DWORD(upper.size()));
    EXPECT_TRUE(all.contains(upper)) << "case ignored";
    // A job on a listed printer reaches the spooler.
    HANDLE printer = nullptr;
    DWORD job = startTestJob(name_.c_str(), TEXT("chooser job"), &printer);
    EXPECT_NE(job, 0u);
    // The handle comes from startTestJob and is closed here; it stays null if the printer could
    // not be opened.
    if (printer) ClosePrinter(printer);

    RecordingPrintersDlg dialog;
    struct Drive {
        RecordingPrintersDlg* dialog;
        TString name;
        static void act(HWND w, void* self) {
            auto* d = static_cast<Drive*>(self);
            HWND list = GetDlgItem(w, IDC_PRINTER_LIST);
            // Remove without a selection starts nothing.
            SendMessage(w, WM_COMMAND, IDC_PRINTER_REMOVE, 0);
            // Starting at -1 searches the whole list. If the name is missing the result is -1 too,
            // which clears the selection, so the next Remove records nothing and the comparison of
            // the runs fails.
            int index = int(SendMessage(list, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(d->name.c_str())));
            SendMessage(list, LB_SETCURSEL, WPARAM(index), 0);
            SendMessage(w, WM_COMMAND, IDC_PRINTER_REMOVE, 0);
            // Set just before Add, as the dialog asks for the name within that command.
            d->dialog->answer = TEXT("New Printer");
            SendMessage(w, WM_COMMAND, IDC_PRINTER_ADD, 0);
        }
    } drive{&dialog, name_};
    // doModal returns only when the dialog is closed, so the watch that works it and presses OK
    // has to exist before.
    DialogWatch watch(TEXT("Add / Remove Quiremill Printers"), 0, IDOK, true, Drive::act, &drive);
    dialog.doModal(nullptr);
    watch.stop();
    ASSERT_TRUE(watch.found);
    // Exactly two runs: the Remove without a selection left none. The names are in quotes because
    // they contain spaces.
    EXPECT_EQ(dialog.runs, (std::vector<std::string>{"-removePrinter -printer=\"" + N(name_) + "\"",
                                                    "-quiet -addPort -printer=\"New Printer\""}));
}

TEST_F(PrinterChooser, ANameTakenInAnotherCaseKeepsTheNameDialogOpen) {
    PrinterNameDlg dialog;
    // OK with the taken name in lower case, then Cancel: the dialog was
    // still open for it.
    struct Type {
        TString name;
        static void act(HWND w, void* self) {
            TString lower = static_cast<Type*>(self)->name;
            // The same name with other letters, so a comparison that minds the case would accept
            // it as new.
            CharLowerBuff(&lower[0], DWORD(lower.size()));
            SetDlgItemText(w, IDC_PRINTER_NEW_NAME, lower.c_str());
            SendMessage(w, WM_COMMAND, IDOK, 0);
        }
    } type{name_};
    // A watch of its own for the error box: the OK sent from the other watch doesn't return until
    // this box is closed.
    DialogWatch error(TEXT("Error"), 0xFFFF, IDOK, true);
    DialogWatch name(TEXT("New Printer Name"), 0, IDCANCEL, true, Type::act, &type);
    INT_PTR result = dialog.doModal(nullptr);
    name.stop();
    error.stop();
    EXPECT_TRUE(error.found);
    EXPECT_EQ(error.text, "There is already a printer with that name.\nPlease enter another name.");
    // Had the taken name been accepted, OK would have closed the dialog and the result would be
    // another one.
    EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
