// The dispatcher end to end under Wine: the project's test printer driver
// prints through tvrumpd2k.dll with no dispatcher running, the hand-off starts
// the real tvrmsnd.exe from the program directory, and a recording stand-in
// plays tvrview.exe. The progress window is looked at from outside, the way
// a user sees it, and kept as a screenshot beside the test.
#include "DispatcherSeams.h"
#include "HandOffValues.h"
#include "Handles.h"
#include "InterProcessComms.h"
#include "LauncherProxy.h"
#include "NamedObjects.h"
#include "PrinterOptions.h"
#include "RunProgram.h"
#include "res/resource.h"
#include "testing/ChildProcess.h"
#include "testing/DebuggerOutput.h"
#include "testing/DispatcherFixture.h"
#include "testing/PrintRoadState.h"
#include "testing/TestPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// The name holds blanks, so startDriver quotes the whole "printer=" argument. SetUp installs the
// printer under this name and sets its options.
const TCHAR kPrinter[] = TEXT("Quiremill Dispatcher E2E");

// Read in binary, so that a comparison with inputData_ is byte for byte. A file that cannot be
// opened gives an empty string, which never equals the 5000 bytes or more of the input.
std::string readAll(const TString& path) {
    std::ifstream in(utf8(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The number behind `word` in the first line that starts with the word and a blank: "ended 57"
// gives 57 for "ended". The blank belongs to the comparison, so "end" does not match "ended 57".
// Without such a line the result is -1.
long long stampOf(const std::vector<std::string>& lines, const std::string& word) {
    for (const std::string& l : lines)
        if (l.compare(0, word.size() + 1, word + " ") == 0) return std::atoll(l.c_str() + word.size() + 1);
    return -1;
}

// The screen's pixels of a rectangle, 24 bits, top-down.
class Screenshot {
public:
    // Copies the rectangle from the screen into a DIB section and from there into bytes_, so no
    // GDI object outlives the constructor. What lies over the window is copied too, so a window to
    // be looked at must be on top.
    explicit Screenshot(const RECT& r) : width_(r.right - r.left), height_(r.bottom - r.top) {
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width_;
        // A negative height makes the rows run from top to bottom; at() counts y that way.
        bi.bmiHeader.biHeight = -height_;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, width_, height_, screen, r.left, r.top, SRCCOPY);
        // GDI may still hold the copy in its batch; the bits are read directly below, so it has to
        // be carried out first.
        GdiFlush();
        // Rows of a DIB are padded to a multiple of four bytes: a width of 101 gives 303 bytes of
        // pixels and a stride of 304.
        stride_ = (width_ * 3 + 3) & ~3;
        bytes_.assign(static_cast<const BYTE*>(bits), static_cast<const BYTE*>(bits) + stride_ * height_);
        // The bits belong to the bitmap and have been copied by now. The bitmap is taken out of
        // the device context first, because a selected one cannot be deleted.
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
    }
    // Coordinates count from the rectangle's upper left corner and are not checked against its
    // size. The three bytes of a pixel are stored blue, green, red.
    COLORREF at(int x, int y) const {
        const BYTE* p = &bytes_[y * stride_ + x * 3];
        return RGB(p[2], p[1], p[0]);
    }
    // The rows already have the padding and order that the two headers announce, so bytes_ goes
    // out unchanged.
    bool save(const TString& path) const {
        BITMAPFILEHEADER fh = {};
        BITMAPINFOHEADER ih = {};
        ih.biSize = sizeof ih;
        ih.biWidth = width_;
        ih.biHeight = -height_;
        ih.biPlanes = 1;
        ih.biBitCount = 24;
        ih.biSizeImage = static_cast<DWORD>(bytes_.size());
        // In little-endian order these are the letters "BM" that open a bitmap file.
        fh.bfType = 0x4D42;
        // Pixels follow the headers directly, since 24-bit images need no colour table: 14 + 40
        // bytes, so they start at 54.
        fh.bfOffBits = sizeof fh + sizeof ih;
        fh.bfSize = fh.bfOffBits + ih.biSizeImage;
        std::ofstream out(utf8(path), std::ios::binary);
        out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
        out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        return out.good();
    }

private:
    int width_, height_, stride_ = 0;
    std::vector<BYTE> bytes_;
};

// A failed comparison then prints "#1F3F7F" and not a plain number, in which a COLORREF would have
// red and blue the other way round.
std::string colour(COLORREF c) {
    char text[16];
    wsprintfA(text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}


// Every test starts with no dispatcher, an empty output folder, no old records and the three
// programs in place. The test drives the printer driver as a child process and learns what
// happened from records, registry values and windows.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(debug_.reading()) << GetLastError();
        // A dispatcher left from before would take this test's jobs with the environment it was
        // started with, and so write to other records.
        ASSERT_TRUE(endDispatcher()) << state();
        ASSERT_TRUE(installTestPrinter(kPrinter, TEXT("LPT1:"))) << GetLastError();
        outDir_ = tempPath(TEXT("qme2e\\"));
        CreateDirectory(outDir_.c_str(), nullptr);
        clearOutput();
        viewerRecord_ = tempPath(TEXT("qme2e-viewer.log"));
        driverLog_ = tempPath(TEXT("qme2e-driver.log"));
        setupLog_ = tempPath(TEXT("qme2e-setup.log"));
        for (const TString& f : {viewerRecord_, driverLog_, driverLog_ + TEXT(".2"), setupLog_})
            DeleteFile(f.c_str());
        // Set in this process before anything is started, so that the settings are inherited down
        // the line: driver, dispatcher, viewer.
        SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), viewerRecord_.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_LOG"), setupLog_.c_str());
        SetEnvironmentVariable(TEXT("QM_VIEWER_DELAY"), TEXT("300"));
        ASSERT_TRUE(installProgram(TEXT("tvrmsnd.exe"), TEXT("tvrmsnd.exe")));
        ASSERT_TRUE(installProgram(TEXT("qm_standin_viewer.exe"), TEXT("tvrview.exe")));
        ASSERT_TRUE(installProgram(TEXT("qm_standin_recorder.exe"), TEXT("tvrsetup.exe")));

        PrinterOptions options(kPrinter);
        options.setString(TEXT("DefaultSaveDir"), outDir_.c_str());
        options.setDword(TEXT("SaveFilenameAction"), 0);
        options.setDword(handoff::kShowStatusWindow, 1);
        options.setDword(TEXT("NextAction"), 0);
        // Checked just now: no weekly check among the viewer's starts.
        options.setDword(TEXT("CheckVerTime"), static_cast<int>(static_cast<DWORD>(activeClock().secondsSince1970())));
        // What an earlier test wrote must not decide this one: ARunningViewerIsToldToAppend, for
        // one, sets AutoAppend to 0 and does not take it back.
        for (const TCHAR* name : {handoff::kFinishEvent, handoff::kPassThrough, TEXT("AutoAppend"), TEXT("checkfile")})
            options.deleteValue(name);
        for (const TCHAR* name :
             {handoff::kProgressDialog, handoff::kProgressDialogCancelled, TEXT("TvrMsndTimeToRunSecs")})
            deleteProductValue(name);
        input_ = tempPath(TEXT("qme2e-input.pdf"));
        std::string data = "%PDF-1.3\n";
        // The text passes 5000 bytes, so chunks of 1000 need several writes and a pause after the
        // first one falls inside the job. Numbered lines make a lost or swapped chunk show in the
        // comparison.
        for (int i = 0; data.size() < 5000; ++i) data += "% line " + std::to_string(i) + "\n";
        std::ofstream(utf8(input_), std::ios::binary) << data;
        inputData_ = data;
    }
    // The process has to be gone before its program file is removed, so the quit message alone is
    // not enough.
    void TearDown() override {
        EXPECT_TRUE(endDispatcher()) << state();
        EXPECT_TRUE(waitUntil([] { return processesNamed(TEXT("tvrmsnd.exe")).empty(); }, 20000)) << state();
        for (const TCHAR* name : {TEXT("tvrmsnd.exe"), TEXT("tvrview.exe"), TEXT("tvrsetup.exe")}) removeProgram(name);
    }
    // Deletes the files directly in the folder and passes over directories, "." and ".." among
    // them. outDir_ ends with a backslash, so names are simply appended.
    void clearOutput() {
        WIN32_FIND_DATA fd;
        HANDLE h = FindFirstFile((outDir_ + TEXT("*")).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return;
        do
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFile((outDir_ + fd.cFileName).c_str());
        while (FindNextFile(h, &fd));
        FindClose(h);
    }
    // Starts the driver without waiting for it. Each argument that may hold blanks is quoted as a
    // whole; `extra` goes in as it is, so the caller quotes there. On failure the handle is empty
    // and the error code is kept in startError_, since later calls would overwrite the thread's
    // last error.
    ScopedHandle startDriver(const TString& doc, const TString& extra, const TString& log) {
        TString args = TEXT("\"log=") + log + TEXT("\" \"printer=") + kPrinter + TEXT("\" \"doc=") + doc +
                       TEXT("\" \"in=") + input_ + TEXT("\" chunk=1000 stamp=1 ") + extra;
        ScopedHandle driver = startChild(TEXT("qmtestdrv.exe"), args);
        if (!driver) startError_ = GetLastError();
        return driver;
    }
    // Prints to the end before it reads the record. If the driver fails to start, expectEnds
    // reports it and the record is read all the same.
    std::vector<std::string> runDriver(const TString& doc, const TString& extra = TString()) {
        expectEnds(startDriver(doc, extra, driverLog_), 120000);
        return readRecord(driverLog_);
    }
    // Waits for a driver to end with 0; a driver that does not end in time is
    // described while it still runs, then ended.
    void expectEnds(ScopedHandle driver, DWORD ms) {
        ASSERT_TRUE(driver) << "the driver did not start: error " << startError_ << "\n" << state();
        // Not a fatal failure: finishChild below still has to deal with the process.
        if (WaitForSingleObject(driver.get(), ms) != WAIT_OBJECT_0)
            ADD_FAILURE() << "a driver did not end within " << ms << " ms\n" << state();
        // The waiting is done, so finishChild gets no further time.
        EXPECT_EQ(finishChild(std::move(driver), 0), 0u) << state();
    }
    // Waits for exactly one process, because two may exist for a moment while a newer dispatcher
    // takes over. Returns 0, after a failure, when it stays at none or several.
    DWORD dispatcherProcess() {
        std::vector<DWORD> ids;
        waitUntil([&] { return (ids = processesNamed(TEXT("tvrmsnd.exe"))).size() == 1; }, 20000);
        EXPECT_EQ(ids.size(), 1u) << "one dispatcher runs\n" << state();
        return ids.size() == 1 ? ids[0] : 0;
    }
    // How the road stood: for the message of a wait that gave up.
    std::string state() const {
        return printRoadState({driverLog_, driverLog_ + TEXT(".2"), viewerRecord_, setupLog_}, &debug_);
    }
    // The assertion leaves only this method. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
    // that the test stops too.
    void waitForPause() {
        ASSERT_TRUE(waitUntil([&] { return hasLine(readRecord(driverLog_), "paused"); }, 60000))
            << "the driver did not pause after its first write\n" << state();
    }
    // Null, with a failure noted, when no window appears in ten seconds; the caller asserts before
    // using it.
    HWND progressDialog(DWORD pid) {
        HWND dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (dialog = progressDialogOf(pid)) != nullptr; }, 10000))
            << "no progress window\n" << state();
        return dialog;
    }

    // Made together with the fixture, so it already listens when SetUp begins.
    DebuggerOutput debug_;
    DWORD startError_ = 0;

    TString outDir_, viewerRecord_, driverLog_, setupLog_, input_;
    std::string inputData_;
};

// The job is held after its first write, so the window can be examined for as long as needed; then
// the rest runs and the records must show the right order.
TEST_F(EndToEnd, TheHandOffStartsTheDispatcherWhoseWindowShowsUntilTheViewerIsUp) {
    ASSERT_TRUE(processesNamed(TEXT("tvrmsnd.exe")).empty());
    // The driver is given only the event's name, so the event is created before the driver starts.
    NamedEvent pause(TEXT("qm_e2e_pause"), true, false);
    ASSERT_TRUE(pause.create());
    ScopedHandle driver = startDriver(TEXT("E2E report.txt"), TEXT("pause=qm_e2e_pause"), driverLog_);
    ASSERT_TRUE(driver);
    ASSERT_NO_FATAL_FAILURE(waitForPause());

    // The job is being written: the dispatcher runs and shows its window.
    DWORD pid = dispatcherProcess();
    ASSERT_NE(pid, 0u);
    HWND dialog = progressDialog(pid);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(productDword(handoff::kProgressDialog), 1);
    std::vector<std::string> texts = childTexts(dialog);
    // Each child is given as id, window class and text; -1 is the id of a static control that
    // needs none.
    EXPECT_TRUE(hasLine(texts, "-1:Static:Your PDF file is being generated...")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(hasLine(texts, "2:Button:Cancel"));
    EXPECT_TRUE(hasLine(texts, "1002:SysAnimate32:"));

    LauncherProxy proxy;
    // The test speaks to the dispatcher as a printing program would. The next line reads the
    // control without waiting, so the message must have been dealt with when sendMsg returns.
    ASSERT_TRUE(proxy.channel().sendMsg(TEXT("progresstext Page 1 of 3")));
    EXPECT_EQ(windowText(GetDlgItem(dialog, IDC_PROGRESS_TEXT)), "Page 1 of 3");

    // The window as it looks, kept beside the test.
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RECT window, clip;
    GetWindowRect(dialog, &window);
    GetWindowRect(GetDlgItem(dialog, IDC_ANIMATION), &clip);
    // Both rectangles are in screen coordinates, so the difference is the clip's place within the
    // shot: a window at 100 and a clip at 111 give cx = 11.
    int cx = clip.left - window.left, cy = clip.top - window.top;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // The clip plays: the lit dot runs from the cog to the page.
    std::set<int> litDots;
    // One lit dot could come from a clip that stands still, so the set gathers positions over many
    // shots until it has two. The dots are looked for at x = 41, 47, 53 and 59 of the clip.
    bool drawn = waitUntil(
        [&] {
            Screenshot shot(window);
            // Without the hub's colour the clip is not drawn yet, and the shot says nothing about
            // the dots.
            if (shot.at(cx + 20, cy + 20) != RGB(0x1F, 0x3F, 0x7F)) return false;
            for (int d = 0; d < 4; ++d)
                if (shot.at(cx + 41 + d * 6, cy + 20) == RGB(0x2F, 0x6F, 0xBF)) litDots.insert(d);
            return litDots.size() >= 2;
        },
        10000);
    // A fresh shot, taken and saved even when the wait gave up, so that the picture shows what was
    // wrong.
    Screenshot shot(window);
    TString artifact = testProgramFolder() + TEXT("progress-window.bmp");
    EXPECT_TRUE(shot.save(artifact)) << utf8(artifact);
    EXPECT_TRUE(drawn) << "lit dots seen: " << litDots.size();
    EXPECT_EQ(colour(shot.at(cx + 20, cy + 20)), colour(RGB(0x1F, 0x3F, 0x7F))) << "the cog's hub";
    EXPECT_EQ(colour(shot.at(cx + 66, cy + 22)), colour(RGB(0xFF, 0xFF, 0xFF))) << "the page";
    EXPECT_EQ(colour(shot.at(cx + 74, cy + 28)), colour(RGB(0xC0, 0x30, 0x30))) << "the page's band";
    EXPECT_EQ(colour(shot.at(cx + 1, cy + 1)), colour(face)) << "the clip's background is see-through";
    // The shot includes caption and frame. A point of the client area therefore goes to screen
    // coordinates and then back by the window's corner.
    POINT inside = {8, 8};
    ClientToScreen(dialog, &inside);
    EXPECT_EQ(colour(shot.at(inside.x - window.left, inside.y - window.top)), colour(face)) << "the dialog";

    // The rest of the job: the viewer starts, says it is up, the window goes.
    SetEvent(pause.handle());
    expectEnds(std::move(driver), 120000);
    std::vector<std::string> log = readRecord(driverLog_);
    EXPECT_TRUE(hasLine(log, "end 1"));
    std::vector<ViewerRun> runs = viewerRuns(viewerRecord_);
    // One run of the viewer leaves two records: its start, and the moment it is up.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].kind, "start");
    EXPECT_EQ(runs[0].args, "-useRegistryParams");
    EXPECT_EQ(runs[0].lastfile, utf8(outDir_) + "E2E report.pdf");
    EXPECT_EQ(runs[0].docName, "E2E report.txt");
    EXPECT_EQ(readAll(toTString(runs[0].lastfile.c_str())), inputData_);
    // The hand-off's "stopprint" was answered only once the viewer was up.
    EXPECT_EQ(runs[1].kind, "up");
    EXPECT_LT(runs[1].counter, stampOf(log, "ended"));
    // The two comparisons give the whole order: document finished, viewer started, viewer up,
    // driver ended.
    EXPECT_LT(stampOf(log, "docend"), runs[0].counter);

    // No wait is needed: the driver has ended, and it ends only after the "stopprint" that takes
    // the window away.
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(visibleWindowsOf(pid).empty());
    EXPECT_EQ(productDword(handoff::kProgressDialog), -1);
    EXPECT_TRUE(LauncherProxy().isLauncherRunning());  // it stays for the next job
}

// Cancel comes in the middle of a job. The driver still finishes with "end 1"; what must not
// happen is a start of the viewer.
TEST_F(EndToEnd, CancelStopsTheJobFromReachingTheViewer) {
    NamedEvent pause(TEXT("qm_e2e_pause"), true, false);
    ASSERT_TRUE(pause.create());
    ScopedHandle driver = startDriver(TEXT("cancelled"), TEXT("pause=qm_e2e_pause"), driverLog_);
    ASSERT_NO_FATAL_FAILURE(waitForPause());
    DWORD pid = dispatcherProcess();
    HWND dialog = progressDialog(pid);
    ASSERT_NE(dialog, nullptr);
    SendMessage(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(dialog); }, 10000)) << "the window stayed\n" << state();
    // Both values can be read at once, because onCancel writes them before it destroys the window.
    EXPECT_EQ(productDword(handoff::kProgressDialogCancelled), 1);
    EXPECT_EQ(productDword(handoff::kProgressDialog), -1);

    SetEvent(pause.handle());
    expectEnds(std::move(driver), 120000);
    EXPECT_TRUE(hasLine(readRecord(driverLog_), "end 1"));
    EXPECT_TRUE(viewerRuns(viewerRecord_).empty());

    // The next job is the viewer's again.
    runDriver(TEXT("after"));
    // The mark of the cancelled job goes when the next job's ProgressThread is constructed.
    EXPECT_EQ(productDword(handoff::kProgressDialogCancelled), -1);
    // The one start is that of "after"; the cancelled job has not been made up for.
    EXPECT_EQ(viewerStarts(viewerRecord_).size(), 1u);
}

// The test itself listens on the viewer's channel. The first job must arrive there as "append"
// without a viewer being started; with AutoAppend at 0 the second must start one although the
// channel still answers.
TEST_F(EndToEnd, ARunningViewerIsToldToAppend) {
    ChannelRecorder viewer(TEXT("tvrview"));
    ASSERT_TRUE(viewer.start());
    std::vector<std::string> log = runDriver(TEXT("appended"));
    EXPECT_TRUE(hasLine(log, "end 1"));
    EXPECT_EQ(viewer.heard(), std::vector<std::string>{"append"});
    EXPECT_TRUE(viewerRuns(viewerRecord_).empty());

    PrinterOptions(kPrinter).setDword(TEXT("AutoAppend"), 0);
    runDriver(TEXT("not appended"));
    // Still the one message of the first job.
    EXPECT_EQ(viewer.heard().size(), 1u);
    std::vector<ViewerRun> starts = viewerStarts(viewerRecord_);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].docName, "not appended");
}

TEST_F(EndToEnd, ANewerDispatcherEndsTheOlderAndExitEndsIt) {
    TString program = TEXT("\"") + programDirectory() + TEXT("tvrmsnd.exe\"");
    // `args` follows the closing quote directly, so one that is not empty brings its own blank.
    // The caller owns the process handle it gets back.
    auto start = [&](const TCHAR* args) {
        PROCESS_INFORMATION pi;
        TString line = program + args;
        EXPECT_TRUE(startProcess(line.c_str(), nullptr, false, 0, pi));
        CloseHandle(pi.hThread);
        return ScopedHandle(pi.hProcess);
    };
    ScopedHandle first = start(TEXT(""));
    // The first must be receiving before the second starts, or it would not be settled which of
    // them is the older.
    ASSERT_TRUE(waitUntil([] { return LauncherProxy().isLauncherRunning(); }, 20000)) << state();
    ScopedHandle second = start(TEXT(""));
    EXPECT_EQ(finishChild(std::move(first), 20000), 0u) << state();
    // The first process has ended by now, so the answer can only come from the second.
    ASSERT_TRUE(waitUntil([] { return LauncherProxy().isLauncherRunning(); }, 20000)) << state();
    // A wait of 0 only asks: WAIT_TIMEOUT means that the process still runs.
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // This third process only passes the order on and must end by itself with 0, as must the one
    // it stops.
    EXPECT_EQ(finishChild(start(TEXT(" -exit")), 20000), 0u) << state();
    EXPECT_EQ(finishChild(std::move(second), 20000), 0u) << state();
    EXPECT_FALSE(LauncherProxy().isLauncherRunning());
    EXPECT_TRUE(processesNamed(TEXT("tvrmsnd.exe")).empty());
}

// Two drivers print ten jobs each under the same document names at the same time. No job may be
// lost, doubled or written over another's file.
TEST_F(EndToEnd, TwentyJobsFromTwoDriversEachReachTheViewerOnce) {
    SetEnvironmentVariable(TEXT("QM_VIEWER_DELAY"), TEXT("0"));
    NamedEvent go(TEXT("qm_e2e_go"), true, false);
    ASSERT_TRUE(go.create());
    // Each driver says through the semaphore that it waits for the signal:
    // both jobs then start together.
    ScopedHandle ready(CreateSemaphore(nullptr, 0, 100, TEXT("qm_e2e_ready")));
    ASSERT_TRUE(ready);
    TString secondLog = driverLog_ + TEXT(".2");
    const TCHAR* args = TEXT("count=10 go=qm_e2e_go ready=qm_e2e_ready");
    ScopedHandle a = startDriver(TEXT("many"), args, driverLog_);
    ScopedHandle b = startDriver(TEXT("many"), args, secondLog);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Each wait takes one count from the semaphore, so after two of them both drivers stand at the
    // signal.
    for (int waiting = 0; waiting < 2; ++waiting)
        ASSERT_EQ(WaitForSingleObject(ready.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0))
            << waiting << " drivers wait for the signal\n" << state();
    SetEvent(go.handle());
    expectEnds(std::move(a), 200000);
    expectEnds(std::move(b), 200000);
    int ended = 0;
    for (const TString& log : {driverLog_, secondLog})
        for (const std::string& line : readRecord(log)) ended += line == "end 1";
    EXPECT_EQ(ended, 20);

    std::vector<ViewerRun> starts = viewerStarts(viewerRecord_);
    EXPECT_EQ(starts.size(), 20u);
    // File names go into a set, where a name used twice would bring the size below 20. Document
    // names go into a multiset, since "many 1" to "many 10" must each occur twice, once per
    // driver.
    std::set<std::string> files;
    std::multiset<std::string> docs;
    for (const ViewerRun& run : starts) {
        EXPECT_EQ(run.args, "-useRegistryParams");
        EXPECT_EQ(readAll(toTString(run.lastfile.c_str())), inputData_) << run.lastfile;
        files.insert(run.lastfile);
        docs.insert(run.docName);
    }
    EXPECT_EQ(files.size(), 20u) << "each job its own file";
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(docs.count("many " + std::to_string(i)), 2u) << i;

    // The burst must leave a single dispatcher, with no window and no value left over.
    DWORD pid = dispatcherProcess();
    EXPECT_TRUE(visibleWindowsOf(pid).empty());
    EXPECT_EQ(productDword(handoff::kProgressDialog), -1);
}

}  // namespace
