// tvrscan end to end under Wine: the real program against Wine's own TWAIN
// manager and the tests' scripted source, a stand-in dispatcher on tvrsend
// that records what it is sent, and the written file judged by qpdf,
// pdfinfo and pdftoppm. The test plays the user: it answers the options
// dialog, the manager's selection dialog and every message box.
#include "PrinterOptions.h"
#include "InterProcessComms.h"
#include "ScanLayout.h"
#include "TString.h"
#include "core/testing/PdfTools.h"
#include "testing/ChildProcess.h"
#include "testing/RegistryFixture.h"
#include "testing/RunningPrograms.h"
#include "testing/ScanImages.h"
#include "vectrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qm::scan::testing::quadrantColour;
using qm::scan::testing::Rgb;

const char* kSourceName = "Quiremill Scripted Source";

std::string narrowFolder() { return fromTString(testProgramFolder().c_str()); }

// A Windows path (Z:\...) for a Unix one, and back.
std::string toWindows(const std::string& unix) {
    // Wine's drive Z: stands for the root of the Unix file system, so only the slashes have to be
    // turned.
    std::string out = "Z:";
    for (char c : unix) out += c == '/' ? '\\' : c;
    return out;
}
std::string toUnix(const std::string& windows) {
    // Wine maps every drive to the Unix file system; the tools run on Linux.
    using ToUnix = char*(__cdecl*)(LPCWSTR);
    // Looked up at run time because the function belongs to Wine's kernel32. Where it is not
    // found, toUnix returns an empty string.
    static const ToUnix convert = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return std::string();
    // The first call only measures; its count includes the ending null because the input length is
    // given as -1.
    int n = MultiByteToWideChar(CP_ACP, 0, windows.c_str(), -1, nullptr, 0);
    std::vector<WCHAR> wide(n > 0 ? n : 1);
    MultiByteToWideChar(CP_ACP, 0, windows.c_str(), -1, wide.data(), n);
    char* unix = convert(wide.data());
    if (!unix) return std::string();
    std::string out = unix;
    // Wine allocates the returned name on the process heap, so it has to be copied and then freed
    // there.
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

void writeText(const std::string& path, const std::string& text) {
    ScopedHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed ASSERT leaves this helper only: the test is marked as failed, but its caller goes
    // on.
    ASSERT_TRUE(f.valid()) << path;
    DWORD written = 0;
    WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "  " + l + "\n";
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// Counts by the beginning of the line, so "NATIVEXFER" covers the transfers of every outcome and
// "NATIVEXFER rc=6" those with that one code.
int countOf(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// What the user does in one run.
struct ScanRun {
    // The lines the scripted source acts on, one step a line. scan() writes them to a file and
    // names it to the child processes through the environment.
    std::string script;
    bool confirmOptions = true;
    bool cancelSelection = false;
    bool dispatcher = true;
    bool noManager = false;
    // The options dialog is set to these before it is confirmed (empty: as it opened).
    std::string pickPageSize;
};

// What one run left behind.
struct Outcome {
    // Starts as something other than 0, so that a code that was not filled in cannot pass for
    // success.
    DWORD exitCode = 0xDEAD;
    std::vector<std::string> seen;        // each window the test answered
    std::vector<std::string> boxes;       // message box texts
    std::vector<std::string> dispatcher;  // the stand-in's record
    std::vector<std::string> transcript;  // the source's
    std::string dialogPageSize;           // the options dialog's selection as it opened
    bool dialogCenter = false, dialogFit = false;
    std::vector<std::string> dialogTexts;  // the check boxes' and buttons' texts (UTF-8)
    std::string lastfile;                 // the printer key's value (Windows path) or "<missing>"
    std::string report() const {
        return "windows:\n" + joined(seen) + "boxes:\n" + joined(boxes) + "dispatcher:\n" + joined(dispatcher) +
               "source:\n" + joined(transcript) + "lastfile: " + lastfile + "\n";
    }
};

std::string windowText(HWND w) {
    char buf[2048];
    int n = GetWindowTextA(w, buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
}

// Callback of EnumChildWindows: lp points to the string that collects the texts, and TRUE asks for
// the next child. A message box keeps its message in such a static control.
BOOL CALLBACK staticTexts(HWND w, LPARAM lp) {
    char cls[64];
    GetClassNameA(w, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") == 0) {
        std::string t = windowText(w);
        if (!t.empty()) *reinterpret_cast<std::string*>(lp) += t;
    }
    return TRUE;
}

// Gives each test a printer key with fresh defaults and runs the real program through scan(). The
// tests set registry values beforehand, describe the user in a ScanRun, and then compare the
// Outcome, the registry and the written file.
class ScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The source where Wine's manager looks for it: the sources folder of
        // the prefix's Windows folder for this architecture.
        char windows[MAX_PATH];
        GetWindowsDirectoryA(windows, MAX_PATH);
        // The pointer size tells which architecture this test was built for, and with it which of
        // the two folders is meant.
        std::string folder = std::string(windows) + (sizeof(void*) == 8 ? "\\twain_64" : "\\twain_32");
        CreateDirectoryA(folder.c_str(), nullptr);
        std::string source = QM_SCAN_SOURCE;
        if (source[0] == '/') source = toWindows(source);
        // FALSE lets the copy replace one left by an earlier run.
        ASSERT_TRUE(CopyFileA(source.c_str(), (folder + "\\sane.ds").c_str(), FALSE))
            << source << " -> " << folder << ": " << GetLastError();
    }

    void SetUp() override {
        // The process id makes the names of the key and of the files differ between test
        // processes.
        printer_ = "qmscan-test-" + std::to_string(GetCurrentProcessId());
        keyPath_ = TString(TEXT("Software\\Quiremill\\")) + toTString(printer_.c_str());
        // Set before the options object is made and the program is started, because this value
        // leads the program to the key the tests look at.
        ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), TEXT("printerName"),
                                 toTString(printer_.c_str()).c_str()));
        // A key of its own with the defaults a new printer gets.
        PrinterOptions options(toTString(printer_.c_str()).c_str());
        ASSERT_TRUE(options.writeDefaults());
        files_ = narrowFolder() + "scan-" + std::to_string(GetCurrentProcessId()) + "-";
    }

    // Removes the registry traces only. The PDF files are left, which is why the tests delete what
    // "lastfile" names themselves.
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, keyPath_.c_str());
        rawDelete(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), TEXT("printerName"));
    }

    // Gives "<missing>" for a value that does not exist, which lets a test tell it from an empty
    // one.
    std::string value(const TCHAR* name) { return rawText(HKEY_CURRENT_USER, keyPath_.c_str(), name); }
    long long dword(const TCHAR* name) { return rawDword(HKEY_CURRENT_USER, keyPath_.c_str(), name); }
    void setValue(const TCHAR* name, const char* text) {
        rawSetString(HKEY_CURRENT_USER, keyPath_.c_str(), name, toTString(text).c_str());
    }
    void setDword(const TCHAR* name, DWORD v) { rawSetDword(HKEY_CURRENT_USER, keyPath_.c_str(), name, v); }

    // Answers one window of the program; false when it is none the test knows.
    bool answer(HWND w, const ScanRun& run, Outcome& out) {
        // Windows are told apart by their contents: the options dialog by its combo box, the
        // selection dialog by its caption, and anything else with static text counts as a message
        // box. The general case comes last, since a dialog may contain static texts too.
        std::string caption = windowText(w);
        HWND combo = GetDlgItem(w, 1001);
        // The caption alone is not enough, because the program also shows message boxes titled
        // "tvrscan".
        if (caption == "tvrscan" && combo) {
            // Read in wide characters: Wine hands narrow combo texts across processes cut short.
            WCHAR sel[100] = {0};
            LRESULT i = SendMessageW(combo, CB_GETCURSEL, 0, 0);
            if (i != CB_ERR) SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(sel));
            out.dialogPageSize = toNarrowString(sel);
            out.dialogCenter = IsDlgButtonChecked(w, 1002) == BST_CHECKED;
            out.dialogFit = IsDlgButtonChecked(w, 1003) == BST_CHECKED;
            out.seen.push_back("options dialog (" + out.dialogPageSize + ")");
            // The order of the ids is the order in which the language test lists its expected
            // texts: centre, fit, confirm, cancel.
            for (int id : {1002, 1003, IDOK, IDCANCEL}) {
                WCHAR text[200] = {0};
                GetWindowTextW(GetDlgItem(w, id), text, 200);
                out.dialogTexts.push_back(toNarrowString(text, CP_UTF8));
            }
            // Uses the same prefix search as the dialog. No change notice has to be sent, because
            // onOk reads the selection when the dialog is confirmed.
            if (!run.pickPageSize.empty())
                SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>(toWideString(run.pickPageSize.c_str()).c_str()));
            // Posted, so that the test does not wait while the program deals with the command.
            PostMessage(w, WM_COMMAND, run.confirmOptions ? IDOK : IDCANCEL, 0);
            return true;
        }
        if (caption == "Select Source") {
            out.seen.push_back("selection dialog");
            PostMessage(w, WM_COMMAND, run.cancelSelection ? IDCANCEL : IDOK, 0);
            return true;
        }
        std::string text;
        EnumChildWindows(w, staticTexts, reinterpret_cast<LPARAM>(&text));
        if (!text.empty()) {
            out.seen.push_back("box " + caption);
            out.boxes.push_back(caption + ": " + text);
            PostMessage(w, WM_COMMAND, IDOK, 0);
            return true;
        }
        // The caller does not list the window as answered, so it is looked at again in the next
        // round, for instance once its text has been set.
        return false;
    }

    Outcome scan(const ScanRun& run) {
        Outcome out;
        std::string script = files_ + "script.txt", transcript = files_ + "transcript.txt",
                    record = files_ + "dispatcher.txt";
        writeText(script, run.script);
        // The file names stay the same within a process, so the records of an earlier run would
        // otherwise be taken for those of this one.
        DeleteFileA(transcript.c_str());
        DeleteFileA(record.c_str());
        // Set before a child is started, because a child process receives a copy of the
        // environment as it is at its start.
        SetEnvironmentVariableA("QM_SCAN_SCRIPT", script.c_str());
        SetEnvironmentVariableA("QM_SCAN_TRANSCRIPT", transcript.c_str());
        SetEnvironmentVariableA("QM_STANDIN_RECORD", record.c_str());

        ScopedHandle standin;
        InterProcessComms channel(TEXT("tvrsend"), 1000);
        if (run.dispatcher) {
            standin = startChild(TEXT("qm_standin.exe"), TEXT(""));
            EXPECT_TRUE(standin.valid());
            EXPECT_TRUE(waitUntil([&] { return channel.isReceiverReady(); }, 20000)) << "no stand-in dispatcher";
        }
        // No manager: Wine is told to load none (an empty override disables the library).
        const TCHAR* overrides = TEXT("Software\\Wine\\DllOverrides");
        if (run.noManager) rawSetString(HKEY_CURRENT_USER, overrides, TEXT("twain_32"), TEXT(""));
        ScopedHandle process = startChild(TEXT("tvrscan.exe"), TEXT(""));
        EXPECT_TRUE(process.valid());
        DWORD pid = GetProcessId(process.get());
        // Until the program ends (at most a minute), answering what it shows.
        bool ended = waitUntil(
            [&] {
                // The end is looked for first in each round, so no windows are searched for once
                // the program has gone.
                if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return true;
                for (HWND w : visibleWindowsOf(pid)) {
                    // A window can stay visible for a while after its answer was posted; without
                    // this list it would be answered and recorded twice.
                    if (std::find(answered_.begin(), answered_.end(), w) != answered_.end()) continue;
                    if (answer(w, run, out)) answered_.push_back(w);
                }
                return false;
            },
            60000);
        // Window handles can be used again by the system, so the list must not reach into a later
        // run.
        answered_.clear();
        // Taken back whether or not the program ended in time, so that the next run finds the
        // manager again.
        if (run.noManager) rawDelete(HKEY_CURRENT_USER, overrides, TEXT("twain_32"));
        EXPECT_TRUE(ended) << "tvrscan did not end; so far:\n" << out.report();
        out.exitCode = finishChild(std::move(process), 5000);
        if (standin) {
            channel.sendMsg(TEXT("standin-exit"));
            finishChild(std::move(standin), 10000);
        }
        // Without the stand-in's own exit message.
        for (const std::string& line : readRecord(toTString(record.c_str())))
            if (line != "standin-exit") out.dispatcher.push_back(line);
        out.transcript = readRecord(toTString(transcript.c_str()));
        out.lastfile = value(TEXT("lastfile"));
        return out;
    }

    std::string printer_;
    TString keyPath_;
    // The common beginning of the paths of the script, the transcript and the dispatcher's record.
    std::string files_;
    std::vector<HWND> answered_;
};

// Device units of a page of the named size, as the program computes them.
void pageUnits(const char* size, int* W, int* H) {
    *W = MulDiv(getDeviceCapsForPage(HORZSIZE, size) * 100, getDeviceCapsForPage(LOGPIXELSX, size), 2540);
    *H = MulDiv(getDeviceCapsForPage(VERTSIZE, size) * 100, getDeviceCapsForPage(LOGPIXELSY, size), 2540);
}

// Compares the rendered page with the source image at the centre of each quadrant.
::testing::AssertionResult pageShows(const std::string& ppm, int w, int h, int bits, const char* size, bool fit,
                                     bool center) {
    qm::vectrel::Picture pic;
    if (!pic.read(ppm)) return ::testing::AssertionFailure() << "no picture " << ppm;
    int W, H;
    pageUnits(size, &W, &H);
    // The expected place comes from the same function the program uses. This therefore tests the
    // drawing and the page, while the placement rule itself has its own table of tests.
    qm::scan::Placement p = qm::scan::placeImage(w, h, W, H, fit, center);
    for (int q = 0; q < 4; ++q) {
        // Bit 0 of q chooses the right half and bit 1 the lower half, so q = 3 is sampled at 0.75
        // of the width and the height. Quadrant centres lie well away from the edges that scaling
        // blurs.
        double fx = (q & 1) ? 0.75 : 0.25, fy = (q & 2) ? 0.75 : 0.25;
        double ux = p.x + fx * p.width, uy = p.y + fy * p.height;
        if (ux >= W || uy >= H) continue;  // off the page
        // Converts page units to pixels of the rendered picture by proportion: a point at half of
        // W lands in the middle column, whatever the resolution.
        int px = static_cast<int>(ux * pic.width / W), py = static_cast<int>(uy * pic.height / H);
        const unsigned char* c = &pic.rgb[(static_cast<size_t>(py) * pic.width + px) * 3];
        Rgb want = quadrantColour(bits, q);
        // Each channel may be off by up to 40, which leaves room for the changes that scaling and
        // rendering make to a colour.
        if (std::abs(c[0] - want.r) > 40 || std::abs(c[1] - want.g) > 40 || std::abs(c[2] - want.b) > 40)
            return ::testing::AssertionFailure()
                   << "quadrant " << q << " at " << px << "," << py << " is " << int(c[0]) << "," << int(c[1]) << ","
                   << int(c[2]) << ", the image has " << int(want.r) << "," << int(want.g) << "," << int(want.b);
    }
    // Outside the image the page stays white.
    if (p.x > 2 || p.y > 2) {
        // The first pixel is the top left corner. It is tested only when the image starts more
        // than 2 units from an edge, as it may otherwise belong to the image.
        const unsigned char* c = &pic.rgb[0];
        if (c[0] < 230 || c[1] < 230 || c[2] < 230)
            return ::testing::AssertionFailure() << "the page's corner is not white";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ScanTest, SeveralImagesBecomeOnePdfHandedToTheDispatcherLikeAPrintedJob) {
    // A leftover that finishDocument has to remove; the test looks for its absence after the run.
    setValue(TEXT("DocName"), "an earlier job");
    ScanRun run;
    // Four images with a cancelled transfer between them: the run has to go on after it, and the
    // cancelled step must not leave a page.
    run.script = "image 1240 1754 24\nimage 2000 1000 8\ncancel\nimage 33 40 1\nimage 300 200 4\n";
    Outcome out = scan(run);
    ASSERT_EQ(out.exitCode, 0u) << out.report();
    EXPECT_TRUE(out.boxes.empty()) << out.report();
    // The record opens with "<start>" even in runs that send nothing, so the program's own
    // messages are the two that follow it.
    EXPECT_EQ(out.dispatcher, (std::vector<std::string>{"<start>", "startprint", "stopprint"})) << out.report();
    EXPECT_EQ(value(TEXT("DocName")), "<missing>");
    // The options as a new printer has them, and stored back on confirming.
    EXPECT_EQ(out.dialogPageSize, "A4");
    EXPECT_TRUE(out.dialogCenter);
    EXPECT_TRUE(out.dialogFit);
    EXPECT_EQ(value(TEXT("ScanPageSize")), "A4");
    EXPECT_EQ(dword(TEXT("ScanCenter")), 1);
    EXPECT_EQ(dword(TEXT("ScanFitToPage")), 1);
    // The source was driven as the protocol asks.
    EXPECT_TRUE(contains(out.transcript, "CAP SET XFERCOUNT INT16 -1")) << out.report();
    EXPECT_TRUE(contains(out.transcript, "ENABLEDS ShowUI=1")) << out.report();
    // In TWAIN, return code 6 means that a transfer is done and 3 that it was cancelled, which
    // matches the four images and the one cancel of the script.
    EXPECT_EQ(countOf(out.transcript, "NATIVEXFER rc=6"), 4) << out.report();
    EXPECT_EQ(countOf(out.transcript, "NATIVEXFER rc=3"), 1) << out.report();
    EXPECT_TRUE(contains(out.transcript, "CLOSEDS")) << out.report();

    ASSERT_NE(out.lastfile, "<missing>");
    EXPECT_NE(out.lastfile.find("\\scanned "), std::string::npos) << out.lastfile;
    std::string pdf = toUnix(out.lastfile);
    EXPECT_EQ(qm::vectrel::toolsRefuse(pdf), "");
    EXPECT_EQ(qm::vectrel::pdfinfoField(pdf, "Pages"), "4");
    EXPECT_NE(qm::vectrel::pdfinfoField(pdf, "Page size").find("(A4)"), std::string::npos);
    struct Page {
        int w, h, bits;
    } pages[] = {{1240, 1754, 24}, {2000, 1000, 8}, {33, 40, 1}, {300, 200, 4}};
    for (int i = 0; i < 4; ++i) {
        std::string prefix = toUnix(narrowFolder()) + "/scanpage";
        // Equal first and last page numbers render a single page, and -singlefile leaves the
        // number out of the file name, so each round overwrites the picture of the one before.
        std::string cmd = "pdftoppm -r 40 -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) +
                          " -singlefile '" + pdf + "' '" + prefix + "'";
        std::string said;
        ASSERT_EQ(qm::vectrel::runCommand(cmd, &said), 0) << said;
        EXPECT_TRUE(pageShows(prefix + ".ppm", pages[i].w, pages[i].h, pages[i].bits, "A4", true, true))
            << "page " << i + 1;
    }
    DeleteFileA(out.lastfile.c_str());
}

TEST_F(ScanTest, AStoredSizeIsSelectedByItsPrefixAndFitAndCentreCanBeOff) {
    // No exact match is asked for: the dialog selects "C7/6", the first name that begins with this
    // text, and confirming stores that name in its place.
    setValue(TEXT("ScanPageSize"), "C7");
    ScanRun run;
    run.script = "image 300 200 24\n";
    run.cancelSelection = true;  // the default source is scanned from
    setDword(TEXT("ScanCenter"), 0);
    setDword(TEXT("ScanFitToPage"), 0);
    Outcome first = scan(run);
    EXPECT_EQ(first.dialogPageSize, "C7/6") << first.report();
    EXPECT_FALSE(first.dialogCenter);
    EXPECT_FALSE(first.dialogFit);
    EXPECT_EQ(value(TEXT("ScanPageSize")), "C7/6");
    EXPECT_EQ(dword(TEXT("ScanCenter")), 0);
    EXPECT_EQ(dword(TEXT("ScanFitToPage")), 0);
    ASSERT_NE(first.lastfile, "<missing>") << first.report();
    DeleteFileA(first.lastfile.c_str());

    // Letter, the image at its own size in the top left corner.
    run.pickPageSize = "Letter";
    // The second run reads what the first one stored, so fit and centre are still off and the
    // image is expected at 0, 0 in its own size.
    Outcome out = scan(run);
    EXPECT_EQ(value(TEXT("ScanPageSize")), "Letter");
    ASSERT_NE(out.lastfile, "<missing>") << out.report();
    std::string pdf = toUnix(out.lastfile);
    EXPECT_EQ(qm::vectrel::toolsRefuse(pdf), "");
    // The engine's Letter is 216 x 279 mm: 612 x 791 points.
    EXPECT_NE(qm::vectrel::pdfinfoField(pdf, "Page size").find("612 x 791"), std::string::npos)
        << qm::vectrel::pdfinfoField(pdf, "Page size");
    std::string prefix = toUnix(narrowFolder()) + "/scanletter";
    ASSERT_EQ(qm::vectrel::runCommand("pdftoppm -r 40 -singlefile '" + pdf + "' '" + prefix + "'"), 0);
    EXPECT_TRUE(pageShows(prefix + ".ppm", 300, 200, 24, "Letter", false, false));
    DeleteFileA(out.lastfile.c_str());
}

// No name in the list begins with "Folio", so the combo box opens without a selection and onOk
// keeps the text. addPage then finds no such page size and uses A4.
TEST_F(ScanTest, AStoredSizeTheListLacksIsKeptAndItsPagesAreA4) {
    setValue(TEXT("ScanPageSize"), "Folio");
    ScanRun run;
    run.script = "image 40 30 24\n";
    Outcome out = scan(run);
    EXPECT_EQ(out.dialogPageSize, "") << out.report();
    EXPECT_EQ(value(TEXT("ScanPageSize")), "Folio");
    ASSERT_NE(out.lastfile, "<missing>") << out.report();
    std::string pdf = toUnix(out.lastfile);
    EXPECT_EQ(qm::vectrel::pdfinfoField(pdf, "Pages"), "1");
    EXPECT_NE(qm::vectrel::pdfinfoField(pdf, "Page size").find("(A4)"), std::string::npos);
    DeleteFileA(out.lastfile.c_str());
}

// The document is opened by the first image that arrives. None arrives in these four runs, so
// there is nothing to write, to announce or to report, yet the source must still be closed.
TEST_F(ScanTest, ARunWithoutImagesWritesNoFileAndSendsNoMessage) {
    const char* scripts[] = {"", "cancel\n", "refuse\nimage 100 100 24\n", "fail\nimage 100 100 24\n"};
    for (const char* script : scripts) {
        ScanRun run;
        run.script = script;
        Outcome out = scan(run);
        EXPECT_EQ(out.exitCode, 0u) << script << out.report();
        EXPECT_EQ(out.dispatcher, std::vector<std::string>{"<start>"}) << script << out.report();
        EXPECT_EQ(out.lastfile, "<missing>") << script;
        EXPECT_TRUE(out.boxes.empty()) << script << out.report();
        EXPECT_TRUE(contains(out.transcript, "CLOSEDS")) << script << out.report();
    }
}

TEST_F(ScanTest, ASourceThatKeepsRefusingIsGivenUpAfterAFewTries) {
    ScanRun run;
    run.script = "refuse\nimage 100 100 24\n";
    Outcome out = scan(run);
    // Return code 1 is TWAIN's general failure. Three failed questions about the image are
    // followed by a reset, and no transfer is attempted.
    EXPECT_EQ(countOf(out.transcript, "IMAGEINFO rc=1"), 3) << out.report();
    EXPECT_TRUE(contains(out.transcript, "RESET")) << out.report();
    EXPECT_EQ(countOf(out.transcript, "NATIVEXFER"), 0) << out.report();
}

// The page is opened before the image is examined. The compressed image therefore leaves an empty
// page, and with the good one after it the file has two.
TEST_F(ScanTest, AnImageFormatItCannotTakeIsReportedAndLeavesAnEmptyPage) {
    ScanRun run;
    run.script = "rle 64 64\nimage 64 64 24\n";
    Outcome out = scan(run);
    ASSERT_EQ(out.boxes.size(), 1u) << out.report();
    EXPECT_EQ(out.boxes[0], "tvrscan: An image of the scanner was left out: a compressed image.");
    ASSERT_NE(out.lastfile, "<missing>") << out.report();
    std::string pdf = toUnix(out.lastfile);
    EXPECT_EQ(qm::vectrel::pdfinfoField(pdf, "Pages"), "2");
    DeleteFileA(out.lastfile.c_str());
}

TEST_F(ScanTest, TheTwoBoxesOfAMissingManagerAndAFailedAcquire) {
    ScanRun missing;
    // The set-up fails while the frame is being created, so the program ends before the options
    // dialog and the script is not needed.
    missing.noManager = true;
    Outcome a = scan(missing);
    EXPECT_EQ(a.boxes, std::vector<std::string>{"Error: TWAIN could not be initialized - is your scanner software "
                                                "installed?"})
        << a.report();
    EXPECT_EQ(a.dispatcher, std::vector<std::string>{"<start>"});

    ScanRun refused;
    // The source refuses to be enabled, so this box comes after both dialogs have been answered,
    // and no document was opened.
    refused.script = "noenable\nimage 10 10 24\n";
    Outcome b = scan(refused);
    EXPECT_EQ(b.boxes, std::vector<std::string>{"Error: TWAIN Acquire failed - try reseting your scanner"})
        << b.report();
    EXPECT_EQ(b.lastfile, "<missing>");
}

// The options are written in onOk alone, so after a cancel the page size is still missing from the
// key. The empty transcript shows that the source was not used either.
TEST_F(ScanTest, CancellingTheOptionsEndsTheProgramWithoutScanning) {
    ScanRun run;
    run.script = "image 10 10 24\n";
    run.confirmOptions = false;
    Outcome out = scan(run);
    EXPECT_EQ(out.exitCode, 0u);
    EXPECT_EQ(out.seen, std::vector<std::string>{"options dialog (A4)"}) << out.report();
    EXPECT_EQ(value(TEXT("ScanPageSize")), "<missing>");
    EXPECT_TRUE(out.transcript.empty()) << out.report();
}

TEST_F(ScanTest, WithoutADispatcherTheUserIsToldWhereTheFileIs) {
    ScanRun run;
    run.script = "image 50 50 24\n";
    run.dispatcher = false;
    Outcome out = scan(run);
    ASSERT_EQ(out.boxes.size(), 1u) << out.report();
    ASSERT_NE(out.lastfile, "<missing>");
    // The box has to name the same path that is stored in "lastfile", since without a dispatcher
    // it is the user's way to the file.
    EXPECT_NE(out.boxes[0].find(out.lastfile), std::string::npos) << out.report();
    EXPECT_EQ(qm::vectrel::toolsRefuse(toUnix(out.lastfile)), "");
    DeleteFileA(out.lastfile.c_str());
}

// A signed 16-bit -1 and an unsigned 65535 are the same bits. After the first attempt is refused,
// the program reads the source's value and sets the count in the unsigned type, and the image must
// still arrive.
TEST_F(ScanTest, ASourceThatRefusesTheCountGetsItsOwnValueBackUnsigned) {
    ScanRun run;
    run.script = "xfercount-checkstatus\nimage 20 20 8\n";
    Outcome out = scan(run);
    EXPECT_TRUE(contains(out.transcript, "CAP SET XFERCOUNT INT16 -1")) << out.report();
    EXPECT_TRUE(contains(out.transcript, "CAP GET XFERCOUNT")) << out.report();
    EXPECT_TRUE(contains(out.transcript, "CAP SET XFERCOUNT UINT16 65535")) << out.report();
    EXPECT_EQ(countOf(out.transcript, "NATIVEXFER rc=6"), 1) << out.report();
    if (out.lastfile != "<missing>") DeleteFileA(out.lastfile.c_str());
}

// Run once per language (ctest sets the locale and the expected language).
TEST_F(ScanTest, TheOptionsDialogSpeaksTheUsersLanguage) {
    char expected[16] = "";
    // A missing variable fails the test instead of skipping it, so that a run without a language
    // cannot pass unnoticed.
    if (!GetEnvironmentVariableA("QM_EXPECT_LANGUAGE", expected, sizeof expected)) {
        GTEST_FAIL() << "run with QM_EXPECT_LANGUAGE (the ctest entries per language do)";
    }
    struct Texts {
        const char* language;
        std::vector<std::string> texts;
    } table[] = {
        {"1033", {"Center on page", "Scale to fit on page", "Next >>", "Cancel"}},
        {"1031", {"Auf Seite zentrieren", "An Seitengrösse anpassen", "Nächste >>", "Abbrechen"}},
        {"1036", {"Centrer sur la page", "Ajuster à la page", "Suivant >>", "Annuler"}},
        {"2058", {"Centrar en la página", "Ajustar a la página", "Siguiente >>", "Cancelar"}},
    };
    ScanRun run;
    // The texts are read before the dialog is answered, so cancelling is enough and nothing is
    // scanned.
    run.confirmOptions = false;
    Outcome out = scan(run);
    // Guards against a language the table lacks, for which the loop would compare nothing and the
    // test would pass.
    bool known = false;
    for (const Texts& t : table) {
        if (std::string(expected) != t.language) continue;
        known = true;
        EXPECT_EQ(out.dialogTexts, t.texts) << out.report();
    }
    EXPECT_TRUE(known) << expected;
}

}  // namespace
