// The options sheet and its pages as real dialogs: shown modeless on the
// test's thread, driven through their control ids, the results read back
// straight from the registry and the settings file.
#include "App.h"
#include "Language.h"
#include "NextActionPage.h"
#include "EmailForm.h"
#include "OptionsPages.h"
#include "DigsigPropPage.h"
#include "OsVersion.h"
#include "SecurityPages.h"
#include "PdfBridge.h"
#include "ProgramDirectory.h"
#include "resource.h"

#include "Handles.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/Raster.h"
#include "testing/RegistryFixture.h"
#include "testing/Screenshot.h"
#include "testing/TestPrinter.h"
#include "testing/ViewerTesting.h"

#include <commctrl.h>
#include <cmath>
#include <winspool.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// GetTempPath answers with a path that ends in a backslash, so uniqueFolder below can append its
// folder name directly; adding a separator here would double it.
TString tempFolder() {
    TCHAR t[MAX_PATH];
    GetTempPath(MAX_PATH, t);
    return t;
}

// The name joins the stem, the process id and the tick count: stem "qmoptions-dir-" in process
// 1234 at tick 567890 gives "qmoptions-dir-1234-567890" below the temp folder. The process id
// keeps test programs running side by side apart, the tick count keeps successive tests of one
// process apart. The path comes back without a trailing backslash, so callers write TEXT("\\")
// before a file name, and they hand the folder to removeTree when done.
TString uniqueFolder(const char* stem) {
    TString dir = tempFolder() + toTString(stem) + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT("-") +
                  decimalText<TCHAR>(GetTickCount());
    CreateDirectory(dir.c_str(), nullptr);
    return dir;
}

// Works depth first, because RemoveDirectory succeeds only on an empty directory: the files of a
// level are deleted and its subfolders emptied by recursion before the folder itself goes. A
// folder that does not exist gives INVALID_HANDLE_VALUE and falls through to a RemoveDirectory
// that has nothing to do. A file that is still open elsewhere stays, and its folder with it, so
// tests close their handles first.
void removeTree(const TString& dir) {
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile((dir + TEXT("\\*")).c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            TString name = fd.cFileName;
            // The search lists the folder itself and its parent as entries too. Without this line
            // the recursion would enter the same folder again and again, or climb out of the test
            // folder and delete what lies beside it.
            if (name == TEXT(".") || name == TEXT("..")) continue;
            TString path = dir + TEXT("\\") + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path);
            else DeleteFile(path.c_str());
        } while (FindNextFile(h, &fd));
        // The search handle keeps the directory in use, so it is closed before RemoveDirectory is
        // tried.
        FindClose(h);
    }
    RemoveDirectory(dir.c_str());
}

std::string comboShown(HWND page, int id) {
    LRESULT sel = SendDlgItemMessage(page, id, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR) return "<none>";
    TCHAR text[512] = {};
    SendDlgItemMessage(page, id, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text));
    return N(text);
}

// Chooses an item as a user would, in two steps: the selection is set, then the parent is told.
// The search compares the whole item text without regard to case, and the start index -1 makes it
// begin at the top of the list.
void selectCombo(HWND page, int id, const TCHAR* text) {
    LRESULT at = SendDlgItemMessage(page, id, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
    // A fatal assertion in a helper returns from the helper alone. The test goes on with the old
    // selection, and the item text in the message tells which choice was not found.
    ASSERT_NE(at, CB_ERR) << N(text);
    SendDlgItemMessage(page, id, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    // CB_SETCURSEL changes the selection without notifying the parent. The page enables and
    // disables controls in answer to CBN_SELCHANGE, so the notification is sent by hand; without
    // it the file name edit of the general page would stay disabled after action 1 is chosen.
    SendMessage(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

// The buffer starts zeroed, so a control that does not exist reads as an empty text. Texts of 1024
// characters or more are cut to 1023, which is ample for the paths and labels compared here.
std::string itemText(HWND page, int id) {
    TCHAR text[1024] = {};
    GetDlgItemText(page, id, text, 1024);
    return N(text);
}

// A third state, BST_INDETERMINATE, counts as not checked here, as it does in the pages' own
// checked().
bool isChecked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
// Asks for the control's own enabled state. A control id that is not on the page gives a null
// window and reads as disabled, so an expectation of "disabled" alone does not prove that the
// control exists; the tests usually expect the same control enabled at another point.
bool isEnabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }

// The entries come back in the order of the list box, so comparing them with a written-out vector
// also checks the sorting. LB_GETCOUNT answers a negative number on failure, which leaves the loop
// unentered and the result empty.
std::vector<std::string> listEntries(HWND page, int id) {
    std::vector<std::string> out;
    LRESULT n = SendDlgItemMessage(page, id, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        TCHAR text[1024] = {};
        SendDlgItemMessage(page, id, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.push_back(N(text));
    }
    return out;
}

// Every value of a key as "name=type:value", to see that nothing changed.
std::map<std::string, std::string> keySnapshot(const TString& path) {
    std::map<std::string, std::string> out;
    HKEY key = nullptr;
    // A key that does not exist gives an empty map. Two snapshots of a missing key are therefore
    // equal, and a test that must know whether the key is there asks rawKeyExists as well.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    ScopedRegKey holder(key);
    for (DWORD i = 0;; ++i) {
        TCHAR name[512];
        // RegEnumValue uses both lengths as input and output: they go in as buffer sizes and come
        // back as the lengths of the value found. They are set again in each turn; otherwise a
        // short first value would leave too little room for the next, longer one.
        DWORD nameLen = 512, type = 0, size = 0;
        BYTE data[4096];
        size = sizeof data;
        // The end of the list, like another failure, ends the walk. Subkeys are not entered, so a
        // change below "\\editor default" or "\\merge" does not show in the snapshot of the
        // printer key.
        if (RegEnumValue(key, i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        // The type number is part of the text, so a value rewritten with another type counts as
        // changed even if it looks the same: a DWORD 1 becomes "4:" and its four bytes, while a
        // string "1" starts with "1:". The data is copied with its length, since a DWORD contains
        // zero bytes.
        out[N(name)] = std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), size);
    }
    return out;
}

// Text of a control that its rectangle cannot hold, and controls that
// overlap, on one page ("" when none).
std::string layoutProblems(HWND page) {
    // Walks the page's direct children once, measuring the text of each visible control in its own
    // font against its rectangle, and then compares the collected rectangles in pairs. Findings
    // are added as lines of text rather than reported as failures, so one run lists the problems
    // of a whole page and the caller compares the result with an empty string.
    std::string problems;
    struct Placed {
        HWND w;
        RECT r;
        std::string what;
    };
    std::vector<Placed> placed;
    RECT client;
    GetClientRect(page, &client);
    ScopedWindowDC windowDc(page);
    HDC dc = windowDc.get();
    for (HWND w = GetWindow(page, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        // The style bit of the control itself is asked, not IsWindowVisible, which also depends on
        // the parents. Hidden controls are skipped because they may share a place with visible
        // ones: the security page shows one set of permission controls for 40 bits and another for
        // 128 bits.
        if (!(GetWindowLong(w, GWL_STYLE) & WS_VISIBLE)) continue;
        TCHAR cls[64] = {};
        GetClassName(w, cls, 64);
        TString klass = cls;
        LONG style = GetWindowLong(w, GWL_STYLE);
        RECT r;
        GetWindowRect(w, &r);
        // GetWindowRect answers in screen coordinates. The rectangle is mapped as two points into
        // the page's client area, so it can be compared with the client rectangle and with the
        // other controls, wherever the window stands on the screen.
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
        TCHAR text[512] = {};
        GetWindowText(w, text, 512);
        std::string what = N(klass) + " " + std::to_string(GetDlgCtrlID(w)) + " \"" + N(text) + "\"";
        if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
            problems += what + " outside the page\n";
        HFONT font = reinterpret_cast<HFONT>(SendMessage(w, WM_GETFONT, 0, 0));
        // A control answers WM_GETFONT with zero when no font was set for it, and its text is then
        // measured with the default GUI font. The selection is undone before the next control, so
        // that the context does not hold on to a font that belongs to a window.
        ScopedSelect selected(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
        // Measures the text as one line and counts a mnemonic's ampersand as a drawn character.
        // For a single-line label the result is therefore the drawn width or slightly more, which
        // errs on the side of reporting a tight label.
        auto extent = [&](const TString& s) {
            SIZE size = {};
            GetTextExtentPoint32(dc, s.c_str(), static_cast<int>(s.size()), &size);
            return size;
        };
        int width = r.right - r.left, height = r.bottom - r.top;
        // These bits mean a button type on buttons alone; on a static or combo box the same bits
        // mean something else. That is why each use of the type below is joined with a test of the
        // class name.
        int type = style & BS_TYPEMASK;
        if (klass == TEXT("Button") && type != BS_GROUPBOX) {
            SIZE s = extent(text);
            // Check boxes and radio buttons give up the width of the check mark and 4 pixels of
            // gap, whereas a push button loses 8 pixels to its frame. A push button 75 pixels wide
            // has room for 67: a label of 67 passes and one of 68 is reported.
            bool box = type == BS_AUTOCHECKBOX || type == BS_CHECKBOX || type == BS_AUTORADIOBUTTON ||
                       type == BS_RADIOBUTTON || type == BS_AUTO3STATE || type == BS_3STATE;
            int room = box ? width - GetSystemMetrics(SM_CXMENUCHECK) - 4 : width - 8;
            if (s.cx > room || s.cy > height) problems += what + " cut off: needs " + std::to_string(s.cx) + " of " + std::to_string(room) + "\n";
        } else if (klass == TEXT("Static")) {
            SIZE s = extent(text);
            if (s.cx > width || s.cy > height) problems += what + " cut off: needs " + std::to_string(s.cx) + " of " + std::to_string(width) + "\n";
        } else if (klass == TEXT("ComboBox")) {
            LRESULT n = SendMessage(w, CB_GETCOUNT, 0, 0);
            // The closed combo box shows its text left of the drop-down arrow, which is as wide as
            // a vertical scroll bar; 6 pixels more are taken off for borders. Each item is
            // measured, not just the selected one, because the user can choose whichever is in the
            // list.
            int room = width - GetSystemMetrics(SM_CXVSCROLL) - 6;
            for (LRESULT i = 0; i < n; ++i) {
                TCHAR entry[512] = {};
                SendMessage(w, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry));
                SIZE s = extent(entry);
                if (s.cx > room) problems += what + " item \"" + N(entry) + "\" cut off: needs " + std::to_string(s.cx) + " of " + std::to_string(room) + "\n";
            }
        }
        selected.restore();
        // Group boxes are left out of the overlap check since they enclose other controls by
        // design, and their captions are not measured. Their position on the page was checked
        // above like that of the others.
        if (!(klass == TEXT("Button") && type == BS_GROUPBOX)) placed.push_back({w, r, what});
    }
    // Starting the inner index at i + 1 compares a pair once and no control with itself.
    // IntersectRect answers true only for a common area that is not empty, so controls whose edges
    // merely touch are accepted: right edge 100 and left edge 100 do not overlap.
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            RECT both;
            if (IntersectRect(&both, &placed[i].r, &placed[j].r))
                problems += placed[i].what + " overlaps " + placed[j].what + "\n";
        }
    return problems;
}

// The sheet shown modeless on this thread: OK and Cancel end it as the
// modal one would (its window goes).
class OpenSheet {
public:
    // With true the sheet adds its pages itself in tree order. With false it starts without pages:
    // the test sets the fields of a page such as keySuffix or documentMode, adds that page, and
    // then calls show, because a page reads its values when its window is made.
    explicit OpenSheet(bool all = true) : sheet(all) {}
    // Makes the sheet without an owner and shows it without a modal loop, so the test keeps
    // control and can send commands. It answers false when the window could not be made; callers
    // assert on that before they touch a page window.
    bool show() {
        if (!sheet.create(nullptr)) return false;
        ShowWindow(sheet.hwnd(), SW_SHOW);
        return true;
    }
    ~OpenSheet() {
        // A test may end early on a failed assertion with the sheet still open. The window is
        // destroyed here, in the destructor's body, while the sheet object that handles its
        // messages still exists, since members are destroyed after the body. After OK or Cancel
        // there is no window left and nothing is done.
        if (sheet.hwnd()) DestroyWindow(sheet.hwnd());
    }
    // SendMessage returns after the sheet has handled the command, so the registry can be read on
    // the next line. If a page opens a message box or a password prompt, the call waits inside it;
    // a DialogWatch that answers must therefore exist before ok() is called.
    void ok() { SendMessage(sheet.hwnd(), WM_COMMAND, IDOK, 0); }
    void cancel() { SendMessage(sheet.hwnd(), WM_COMMAND, IDCANCEL, 0); }
    // A sheet that refused OK keeps its window, so this is the test for "saved and closed" as
    // opposed to "stayed open".
    bool closed() const { return sheet.hwnd() == nullptr; }
    HWND tree() const { return GetDlgItem(sheet.hwnd(), IDC_OPTIONS_TREE); }
    // Asks the sheet to change to the page and returns the window of the page asked for, even when
    // the current page refused to be left. Tests of that refusal look at currentPage() afterwards
    // and not at the returned handle.
    HWND open(TreePropertyPage& page) {
        sheet.showPage(&page);
        return page.pageWindow;
    }
    OptionsPropSheet sheet;
};

// Gives a test a printer name of its own process and an otherwise empty key for it under
// HKEY_CURRENT_USER. The usual course is to store raw values with setDword and setString, call
// load(), open a sheet and drive its controls, press OK, and read the result with dword() and
// text(). Writing and reading go past the option store, so a fault in the store cannot hide one in
// a page.
class OptionsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        usePdfFilesOfTheSystem();
        printer_ = TEXT("qmoptions-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        // A run that was broken off may have left a key of the same name when the process id comes
        // round again. Its values would count as stored and change what the pages show.
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // An existing key: the store writes no defaults into it.
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("LANG"), TEXT(""));
        // The whole command line state is reset first and the printer name is set after it; in the
        // other order the reset would wipe the name, and the settings would not be those of key_.
        app().commandLine = cmdline::CommandLineState<TCHAR>();
        app().commandLine.printerName = printer_;
        app().automationMode = false;
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // Puts the shell's own "open" back. One test installs a hook that writes to a list of its
        // own, and later tests must not go through it.
        setOptionsPageHooks(nullptr);
    }
    // Called after the raw values are written, so that the application's settings agree with the
    // registry before a sheet is opened. Tests that save and then look through the application's
    // option store call it a second time.
    void load() { app().loadSettings(); }
    // The suffix is appended to the printer key as it stands and so begins with its own backslash:
    // "\\editor default" addresses the subkey of that name, an empty suffix the printer key
    // itself.
    void setDword(const TCHAR* name, DWORD v, const TString& suffix = TString()) {
        rawSetDword(HKEY_CURRENT_USER, (key_ + suffix).c_str(), name, v);
    }
    void setString(const TCHAR* name, const TCHAR* v, const TString& suffix = TString()) {
        rawSetString(HKEY_CURRENT_USER, (key_ + suffix).c_str(), name, v);
    }
    // The result is wider than a DWORD so that -1 can mean "no such value" without clashing with a
    // stored number: a stored -5 reads as 4294967291 and a stored 0xFFFFFFFF as 4294967295. Tests
    // of negative values cast one side to DWORD or the result to int.
    long long dword(const TCHAR* name, const TString& suffix = TString()) {
        return rawDword(HKEY_CURRENT_USER, (key_ + suffix).c_str(), name);
    }
    // An absent value reads as "<missing>" and a stored empty string as "". The difference matters
    // in many tests: the first says that a page wrote nothing, the second that it wrote an empty
    // text.
    std::string text(const TCHAR* name, const TString& suffix = TString()) {
        return rawText(HKEY_CURRENT_USER, (key_ + suffix).c_str(), name);
    }
    TString printer_, key_;
};

// --- the sheet ---------------------------------------------------------------

TEST_F(OptionsSheetTest, TreeShowsThePagesInOrderAndSelectsThem) {
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    EXPECT_TRUE(IsWindowVisible(s.tree()));
    std::vector<std::string> items;
    // The pages are siblings at the top level of the tree, so walking from the root to the next
    // sibling reaches them in the order shown. The text buffer is fresh for each item, because
    // TreeView_GetItem fills it through the pointer in the item structure.
    for (HTREEITEM it = TreeView_GetRoot(s.tree()); it; it = TreeView_GetNextSibling(s.tree(), it)) {
        TCHAR t[128] = {};
        TVITEM tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = it;
        tv.pszText = t;
        tv.cchTextMax = 128;
        TreeView_GetItem(s.tree(), &tv);
        items.push_back(N(t));
    }
    // The blanks at the end of "PDF Stationery " and "N-Up " belong to the captions and are
    // compared too. A sheet of one page takes its caption from the same text, as the test of the
    // single N-up page shows with "N-Up ".
    EXPECT_EQ(items, (std::vector<std::string>{"General", "Next Action", "Security", "Watermark", "PDF Stationery ", "Document Information",
                                               "Parameter Parser", "N-Up ", "Digital Signature", "Attach Files"}));
    EXPECT_EQ(s.sheet.currentPage(), &s.sheet.generalPage);
    EXPECT_EQ(itemText(s.sheet.hwnd(), IDOK), "OK");
    EXPECT_EQ(itemText(s.sheet.hwnd(), IDCANCEL), "Cancel");
    EXPECT_EQ(itemText(s.sheet.hwnd(), IDC_OPTIONS_HELP), "Help");
    TCHAR caption[256] = {};
    GetWindowText(s.sheet.hwnd(), caption, 256);
    EXPECT_EQ(N(caption), N(app().getOptionsCaption()));
    TreePropertyPage* pages[] = {&s.sheet.generalPage, &s.sheet.nextActionPage, &s.sheet.securityPage, &s.sheet.watermarkPage, &s.sheet.stationeryPage, &s.sheet.docInfoPage,
                                 &s.sheet.parmParserPage, &s.sheet.nupPage, &s.sheet.digsigPage, &s.sheet.embedFilesPage};
    for (TreePropertyPage* p : pages) {
        s.open(*p);
        EXPECT_EQ(s.sheet.currentPage(), p);
        // After each change the visibility of the ten pages is compared, which catches both a page
        // that did not appear and a former page that was left on the screen underneath.
        for (TreePropertyPage* q : pages)
            EXPECT_EQ(IsWindowVisible(q->pageWindow) != FALSE, q == p);
        // The caption bar is gone; the page sits right of the tree.
        EXPECT_FALSE(GetWindowLong(p->pageWindow, GWL_STYLE) & WS_CAPTION);
        RECT tr, pr;
        GetWindowRect(s.tree(), &tr);
        GetWindowRect(p->pageWindow, &pr);
        EXPECT_EQ(pr.left, tr.right + 10);
    }
    s.cancel();
    EXPECT_TRUE(s.closed());
}

TEST_F(OptionsSheetTest, HelpOpensTheCurrentPagesTopic) {
    // Set up before the first click, so that the help requests are noted here and can be read as
    // lines. The sheet is asked for help once per page in tree order, and the full list is
    // compared at the end: a page without a topic or with a wrong one shows up, and so does a
    // second call for the same click.
    HelpCalls help;
    TCHAR file[MAX_PATH * 2] = {};
    ASSERT_TRUE(getProgramFilePath(file, MAX_PATH * 2, TEXT("tvrhelp.chm")));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    for (int i = 0; i < s.sheet.pageCount(); ++i) {
        s.open(*s.sheet.page(i));
        TestHelper::clickControl(s.sheet.hwnd(), IDC_OPTIONS_HELP);
    }
    std::vector<std::string> expected;
    for (const char* topic : {"config_general", "config_nextaction", "config_security", "config_watermark", "config_pdfstationery", "config_docinfo", "config_parmparsing",
                              "config_nup", "config_digsig", "config_attach"})
        expected.push_back("desktop 0 " + N(file) + "::/" + topic + ".htm");
    EXPECT_EQ(help.lines(), expected);
}

TEST_F(OptionsSheetTest, ASheetOfOnePageHasNoTreeAndTakesThePagesCaption) {
    load();
    OpenSheet s(false);
    s.sheet.addPage(&s.sheet.nupPage);
    ASSERT_TRUE(s.show());
    EXPECT_FALSE(IsWindowVisible(s.tree()));
    TCHAR caption[256] = {};
    GetWindowText(s.sheet.hwnd(), caption, 256);
    EXPECT_EQ(N(caption), "N-Up ");
    RECT tr, pr;
    // The tree is hidden but still has its rectangle. The page must start at the tree's left edge
    // instead of 10 pixels right of it, as in the sheet with several pages, or an empty strip
    // would remain.
    GetWindowRect(s.tree(), &tr);
    GetWindowRect(s.sheet.nupPage.pageWindow, &pr);
    EXPECT_EQ(pr.left, tr.left);
    EXPECT_TRUE(IsWindowVisible(s.sheet.nupPage.pageWindow));
}

TEST_F(OptionsSheetTest, ModalRunAnswersOkOrCancel) {
    load();
    // Cancel runs first, then OK, so the values checked after the loop are those that the run with
    // OK left behind.
    for (WPARAM command : {WPARAM(IDCANCEL), WPARAM(IDOK)}) {
        OptionsPropSheet sheet(true);
        // run() does not return until the sheet is ended, so the watch that finds the sheet by its
        // caption and answers it has to be started first. The expected answers are the command ids
        // themselves, 1 for IDOK and 2 for IDCANCEL.
        DialogWatch watch(app().getOptionsCaption().c_str(), 0, command, true);
        INT_PTR r = sheet.run(nullptr);
        watch.stop();
        EXPECT_TRUE(watch.found);
        EXPECT_EQ(r, command == IDOK ? 1 : 2);
    }
    // OK on the first page wrote that page's values only.
    EXPECT_EQ(dword(TEXT("SaveFilenameAction")), 2);
    EXPECT_EQ(text(TEXT("EmbedFilesList")), "<missing>");
}

TEST_F(OptionsSheetTest, PagesNeverOpenedKeepWhatIsStored) {
    // The stored values are chosen so that a page that did save would be likely to alter them: 3
    // pages per sheet and action 5 have no radio button, the list has empty pieces and is
    // unsorted, and the stationery file does not exist.
    setDword(TEXT("NupNumPages"), 3);
    setDword(TEXT("ParmParserAction"), 5);
    setString(TEXT("EmbedFilesList"), TEXT("|C:\\b.txt||C:\\a.txt|"));
    setDword(TEXT("StationeryEnableStationeryAllPages"), 1);
    setString(TEXT("StationeryPathStationeryAllPages"), TEXT("C:\\gone.pdf"));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    auto before = keySnapshot(key_);
    s.ok();
    EXPECT_TRUE(s.closed());
    auto after = keySnapshot(key_);
    // Named values are compared instead of the whole key, because the general page is open from
    // the start and writes its own values on OK. Those of the unopened pages must be unchanged,
    // and names absent before, such as "RegExp", must stay absent.
    for (const char* name : {"NupNumPages", "ParmParserAction", "EmbedFilesList", "StationeryEnableStationeryAllPages",
                             "StationeryPathStationeryAllPages"})
        EXPECT_EQ(after[name], before[name]) << name;
    EXPECT_EQ(after.count("RegExp"), 0u) << "the embedded-commands page was never shown";
    EXPECT_EQ(after.count("NupEnabled"), 0u);
}

TEST_F(OptionsSheetTest, APageThatCannotBeLeftBlocksTheTreeAndOkButNotCancel) {
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.stationeryPage);
    // Enabling the first-page group while its path is empty is what makes the stationery page
    // refuse. The refusal is tried both ways, by changing to another page and by OK, and in both
    // cases the sheet must still show the stationery page.
    TestHelper::setCheck(page, IDC_ST_FIRST_ENABLE, true);
    EXPECT_TRUE(isEnabled(page, IDC_ST_FIRST_PATH));
    auto before = keySnapshot(key_);
    s.open(s.sheet.nupPage);
    EXPECT_EQ(s.sheet.currentPage(), &s.sheet.stationeryPage) << "an enabled group without a file";
    s.ok();
    EXPECT_FALSE(s.closed());
    EXPECT_EQ(s.sheet.currentPage(), &s.sheet.stationeryPage);
    EXPECT_EQ(keySnapshot(key_), before) << "OK blocked writes nothing";
    s.cancel();
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(keySnapshot(key_), before);
}

TEST_F(OptionsSheetTest, APrinterKeyRemovedWhileTheSheetIsOpenIsNotMadeAgain) {
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    s.open(s.sheet.docInfoPage);
    // The key goes after the pages have read it, as when the printer is deleted while the sheet is
    // open. Saving must not create it anew, since that would leave settings for a printer that no
    // longer has any.
    deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    // 0xFFFF is the control id of a message box's text, so the watch keeps the message in box.text
    // before it presses OK. The same id is passed wherever a test examines the wording of a
    // message box.
    DialogWatch box(TEXT("Error"), 0xFFFF, IDOK, true);
    s.ok();
    box.stop();
    EXPECT_TRUE(box.found);
    EXPECT_NE(box.text.find("no longer in the registry"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(N(key_)), std::string::npos) << box.text;
    EXPECT_FALSE(s.closed());
    EXPECT_FALSE(rawKeyExists(HKEY_CURRENT_USER, key_.c_str()));
    s.cancel();
}

TEST_F(OptionsSheetTest, TwoSheetsInARowEachReadAfresh) {
    load();
    {
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.docInfoPage);
        TestHelper::setCheck(page, IDC_DI_ENABLED, true);
        SetDlgItemText(page, IDC_DI_TITLE, TEXT("First sheet"));
        s.ok();
        ASSERT_TRUE(s.closed());
    }
    // No load() comes between the two sheets: the second one must find the values the first one
    // saved without the application reading its settings again.
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.docInfoPage);
    EXPECT_TRUE(isChecked(page, IDC_DI_ENABLED));
    EXPECT_EQ(itemText(page, IDC_DI_TITLE), "First sheet");
}

// --- general page ------------------------------------------------------------

TEST_F(OptionsSheetTest, GeneralPageShowsAndKeepsStoredValues) {
    // Each row gives stored values and what the controls show for them. For jpegImageQuality -1
    // means absent, so the row of a negative quality uses -5. The rows fix a border: 59 shows as
    // "Low" and 60 as "Medium", while 80 is "High" and a negative number "No JPEG". A resolution
    // of 150 is not in the list and shows as 96.
    struct Case {
        const char* what;
        int action, quality, dpi, flag;  // -1: absent
        const char* shownAction;
        const char* shownQuality;
        const char* shownDpi;
        bool flagChecked;
    } cases[] = {
        {"absent", -1, -1, -1, -1, "Use document title as filename", "Medium", "96", true},
        {"directory action", 1, 80, 600, 0, "Use the 'Default Directory' and 'Default Save Filename'", "High", "600", false},
        {"random", 4, 59, 1400, 1, "Random number as filename", "Low", "1400", true},
        {"values no control shows", 7, 60, 150, 5, "Use document title as filename", "Medium", "96", false},
        // A check box shows 2 as the system does for a two-state box.
        {"negative quality", 2, -5, 300, 2, "Use document title as filename", "No JPEG", "300", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        setString(TEXT("LANG"), TEXT(""));
        if (c.action >= 0) setDword(TEXT("SaveFilenameAction"), c.action);
        if (c.quality != -1) setDword(TEXT("jpegImageQuality"), static_cast<DWORD>(c.quality));
        if (c.dpi >= 0) setDword(TEXT("imageDPI"), c.dpi);
        if (c.flag >= 0) setDword(TEXT("ToolbarAdd"), c.flag);
        load();
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.sheet.generalPage.pageWindow;
        EXPECT_EQ(comboShown(page, IDC_GEN_SAVE_ACTION), c.shownAction);
        EXPECT_EQ(comboShown(page, IDC_GEN_JPEG), c.shownQuality);
        EXPECT_EQ(comboShown(page, IDC_GEN_DPI), c.shownDpi);
        EXPECT_EQ(isChecked(page, IDC_GEN_TOOLBAR_AD), c.flagChecked);
        // The default file name takes part in the directory action alone, so its edit is enabled
        // for stored action 1 and disabled for the other rows, including the unknown action 7 that
        // is shown as the document title action.
        EXPECT_EQ(isEnabled(page, IDC_GEN_FILENAME), c.action == 1);
        TCHAR folder[MAX_PATH] = {};
        getAppDataFolder(folder);
        EXPECT_EQ(itemText(page, IDC_GEN_DIRECTORY), N(folder)) << "an empty directory shows the data folder";
        EXPECT_EQ(itemText(page, IDC_GEN_FILENAME), "tmp.pdf");
        s.ok();
        ASSERT_TRUE(s.closed());
        // Untouched controls write back what was stored (as DWORDs).
        EXPECT_EQ(dword(TEXT("SaveFilenameAction")), c.action >= 0 ? c.action : 2);
        // This is the rule for values a control cannot show: quality 60 was displayed as "Medium",
        // whose own value is 75, yet 60 must come back because the user did not touch the box.
        // Likewise resolution 150 stays 150 though 96 was shown. The -5 returns as DWORD
        // 4294967291.
        EXPECT_EQ(dword(TEXT("jpegImageQuality")), c.quality != -1 ? static_cast<DWORD>(c.quality) : 75);
        EXPECT_EQ(dword(TEXT("imageDPI")), c.dpi >= 0 ? c.dpi : 96);
        EXPECT_EQ(dword(TEXT("ToolbarAdd")), c.flag >= 0 ? c.flag : 1);
        for (const TCHAR* name : {TEXT("AutoAppend"), TEXT("showPrintStatusWin"), TEXT("WeeklyVersionCheck")})
            EXPECT_EQ(dword(name), 1) << N(name);
        EXPECT_EQ(text(TEXT("DefaultSaveDir")), "") << "the data folder stood in for an empty value";
        EXPECT_EQ(text(TEXT("DefaultSaveFilename")), "tmp.pdf");
    }
}

TEST_F(OptionsSheetTest, GeneralPageWritesWhatTheUserChose) {
    TString dir = uniqueFolder("qmoptions-dir-");
    TString made = dir + TEXT("\\new folder");
    // 60 and 150 are shown as "Medium" and "96" without being their values. The test then chooses
    // other items, so it proves that a real choice replaces a value that an untouched control
    // would have kept.
    setDword(TEXT("jpegImageQuality"), 60);
    setDword(TEXT("imageDPI"), 150);
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.sheet.generalPage.pageWindow;
    selectCombo(page, IDC_GEN_SAVE_ACTION, loadResourceString(IDS_SAVE_ACTION_DIRECTORY).c_str());
    EXPECT_TRUE(isEnabled(page, IDC_GEN_FILENAME));
    selectCombo(page, IDC_GEN_JPEG, TEXT("Low"));
    selectCombo(page, IDC_GEN_DPI, TEXT("1400"));
    SetDlgItemText(page, IDC_GEN_DIRECTORY, (TEXT(" ") + made + TEXT("\\ ")).c_str());
    SetDlgItemText(page, IDC_GEN_FILENAME, TEXT("  out.pdf "));
    TestHelper::setCheck(page, IDC_GEN_AUTO_APPEND, false);
    TestHelper::setCheck(page, IDC_GEN_VERSION_CHECK, false);
    s.ok();
    ASSERT_TRUE(s.closed());
    EXPECT_EQ(dword(TEXT("SaveFilenameAction")), 1);
    EXPECT_EQ(dword(TEXT("jpegImageQuality")), 45);
    EXPECT_EQ(dword(TEXT("imageDPI")), 1400);
    EXPECT_EQ(text(TEXT("DefaultSaveDir")), N(made));
    EXPECT_NE(GetFileAttributes(made.c_str()), INVALID_FILE_ATTRIBUTES) << "the directory was made";
    EXPECT_EQ(text(TEXT("DefaultSaveFilename")), "out.pdf");
    EXPECT_EQ(dword(TEXT("AutoAppend")), 0);
    EXPECT_EQ(dword(TEXT("WeeklyVersionCheck")), 0);
    EXPECT_EQ(dword(TEXT("showPrintStatusWin")), 1);

    // Changing the choice back and forth: Medium and 96 are written as such.
    load();
    OpenSheet again;
    ASSERT_TRUE(again.show());
    page = again.sheet.generalPage.pageWindow;
    EXPECT_EQ(itemText(page, IDC_GEN_DIRECTORY), N(made));
    // The second sheet starts from the stored 45 and 1400. Choosing "Medium" and "96" is a change
    // from what was shown, so 75 and 96 are written, the values of the items themselves.
    selectCombo(page, IDC_GEN_JPEG, TEXT("Medium"));
    selectCombo(page, IDC_GEN_DPI, TEXT("96"));
    SetDlgItemText(page, IDC_GEN_DIRECTORY, TEXT(""));
    again.ok();
    EXPECT_EQ(dword(TEXT("jpegImageQuality")), 75);
    EXPECT_EQ(dword(TEXT("imageDPI")), 96);
    EXPECT_EQ(text(TEXT("DefaultSaveDir")), "") << "an empty directory is stored empty";
    removeTree(dir);
}

TEST_F(OptionsSheetTest, ADirectoryThatCannotBeMadeKeepsTheSheetOpenWithNothingWritten) {
    load();
    for (const TCHAR* bad : {TEXT("\\"), TEXT("Q:\\no such drive\\deeper")}) {
        SCOPED_TRACE(N(bad));
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.sheet.generalPage.pageWindow;
        // Another control is changed before the bad directory is entered. Had the page written its
        // values before trying the directory, the new action would be in the key and the snapshots
        // would differ.
        selectCombo(page, IDC_GEN_SAVE_ACTION, loadResourceString(IDS_SAVE_ACTION_RANDOM).c_str());
        SetDlgItemText(page, IDC_GEN_DIRECTORY, bad);
        auto before = keySnapshot(key_);
        DialogWatch box(TEXT("Error"), 0xFFFF, IDOK, true);
        s.ok();
        box.stop();
        EXPECT_TRUE(box.found);
        // Only the second path has a text of its own to look for in the message; a lone backslash
        // would be found in many texts.
        if (lstrcmp(bad, TEXT("\\")) != 0) {
            EXPECT_NE(box.text.find("no such drive"), std::string::npos) << box.text;
        }
        EXPECT_FALSE(s.closed());
        EXPECT_EQ(s.sheet.currentPage(), &s.sheet.generalPage);
        EXPECT_EQ(keySnapshot(key_), before);
        s.cancel();
    }
}

TEST_F(OptionsSheetTest, WindowsNineXHasNoSharedSettingsButton) {
    load();
    for (unsigned platform : {2u, 1u}) {
        // The source is a plain function pointer, so the lambda cannot capture the loop variable.
        // It reads the platform from a static instead, which is set before the source is
        // installed. Platform 2 is Windows NT, 1 is Windows 95 and its successors.
        static unsigned s_platform;
        s_platform = platform;
        OsVersionSource old = setOsVersionSource([](OsVersionInfo& v) {
            v.platformId = s_platform;
            v.major = 4;
            v.minor = 10;
            return true;
        });
        OpenSheet s;
        bool shown = s.show();
        bool buttonShown = shown && IsWindowVisible(GetDlgItem(s.sheet.generalPage.pageWindow, IDC_GEN_SHARED_SETTINGS));
        // The real version source is put back before the first assertion that can leave the test;
        // otherwise a failure here would make the following tests run with the false platform. The
        // button's visibility is taken beforehand, while the sheet exists.
        setOsVersionSource(old);
        ASSERT_TRUE(shown);
        EXPECT_EQ(buttonShown, platform == 2) << platform;
    }
}

// The folder chooser selects its start folder after it is shown: OK waits
// (up to 15 s: under load the tree fills slowly) until the tree's selected item is that folder.
struct FolderSelection {
    // The last part of the wanted folder's path, because the tree's items show folder names and
    // not full paths.
    TString leaf;
    // The last selection text that was read. It is kept when the wait runs out, so the failed
    // comparison in the test tells where the chooser had stopped.
    std::string seen;
};
// Callback for EnumChildWindows: TRUE goes on to the next child, FALSE stops. It stops at the
// first tree view and hands its window back through the parameter; without one the caller's handle
// stays null, and the caller tries again later.
BOOL CALLBACK findTree(HWND w, LPARAM out) {
    TCHAR cls[64] = {};
    GetClassName(w, cls, 64);
    if (lstrcmp(cls, WC_TREEVIEW) != 0) return TRUE;
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
}
// Runs when the watch has found the chooser and before it presses OK. It polls the tree until the
// selected item bears the wanted name. When the time runs out it returns as well, so OK is pressed
// in either case and the test does not hang; the test compares `seen` to find out which it was.
void waitForFolderSelection(HWND dialog, void* context) {
    auto* wanted = static_cast<FolderSelection*>(context);
    // The elapsed time is an unsigned difference, which stays right when the tick counter wraps to
    // zero during the wait.
    DWORD start = GetTickCount();
    do {
        HWND tree = nullptr;
        EnumChildWindows(dialog, &findTree, reinterpret_cast<LPARAM>(&tree));
        HTREEITEM sel = tree ? TreeView_GetSelection(tree) : nullptr;
        TCHAR text[MAX_PATH] = {};
        TVITEM tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = sel;
        tv.pszText = text;
        tv.cchTextMax = MAX_PATH;
        if (sel && TreeView_GetItem(tree, &tv)) wanted->seen = N(text);
        if (wanted->seen == N(wanted->leaf)) return;
        // Gives up the processor between looks for 20 milliseconds at the longest, or until a
        // message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    } while (GetTickCount() - start < 15000);
}

TEST_F(OptionsSheetTest, FolderChooserFillsTheDirectory) {
    // Right below the drive: under a busy machine Wine's chooser stopped
    // selecting at the profile folder on the way down to the temp folder.
    TString dir = TEXT("C:\\qmoptions-browse-") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT("-") +
                  decimalText<TCHAR>(GetTickCount());
    ASSERT_TRUE(CreateDirectory(dir.c_str(), nullptr));
    TCHAR previous[MAX_PATH] = {};
    GetCurrentDirectory(MAX_PATH, previous);
    // The chooser starts in the current directory, so the new folder is made the current one. It
    // is set back before the expectations; while a folder is the current directory of the process,
    // removeTree could not remove it.
    SetCurrentDirectory(dir.c_str());
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.sheet.generalPage.pageWindow;
    FolderSelection wanted{dir.substr(dir.find_last_of('\\') + 1), ""};
    DialogWatch chooser(TEXT("Browse for Folder"), 0, IDOK, true, waitForFolderSelection, &wanted);
    TestHelper::clickControl(page, IDC_GEN_BROWSE);
    chooser.stop();
    SetCurrentDirectory(previous);
    EXPECT_TRUE(chooser.found);
    EXPECT_EQ(wanted.seen, N(wanted.leaf)) << "the chooser's selection when OK was pressed";
    EXPECT_EQ(itemText(page, IDC_GEN_DIRECTORY), N(dir)) << "it starts in the current directory";
    s.cancel();
    removeTree(dir);
}

// --- shared settings file ----------------------------------------------------

class SharedSettingsTest : public OptionsSheetTest {
protected:
    void SetUp() override {
        // The base class comes first, since it forms the printer name that the test printer is
        // installed under and on which the port and the expected section name depend.
        OptionsSheetTest::SetUp();
        root_ = uniqueFolder("qmoptions-prog-");
        // Named like a driver directory: "3\tvrconf" has an NT 4.0 sibling "2".
        CreateDirectory((root_ + TEXT("\\3")).c_str(), nullptr);
        CreateDirectory((root_ + TEXT("\\2")).c_str(), nullptr);
        // From here on the program directory is the folder "3" below root_, given with its
        // trailing backslash. The settings file is expected there and in the sibling "2", so both
        // folders are made beforehand.
        setProgramDirectoryForTesting((root_ + TEXT("\\3\\")).c_str());
        port_ = TEXT("QMOPT") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT(":");
        ASSERT_TRUE(installTestPrinter(printer_.c_str(), port_.c_str()));
    }
    void TearDown() override {
        // Undone in the reverse order: the printer goes first, then the program directory is set
        // back before its folder is deleted, and the registry key is removed last by the base
        // class.
        removeTestPrinter(printer_.c_str());
        setProgramDirectoryForTesting(nullptr);
        removeTree(root_);
        OptionsSheetTest::TearDown();
    }
    // The computer name is part of the section line the tests expect. The size is given in
    // characters with the terminating zero included, hence the + 1 for both the buffer and the
    // size.
    TString computer() {
        TCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        GetComputerName(name, &size);
        return name;
    }
    TString root_, port_;
};

TEST_F(SharedSettingsTest, TheButtonWritesThePrintersSectionWithoutPasswords) {
    setDword(TEXT("NupEnabled"), 1);
    setString(TEXT("DocInfoTitle"), TEXT("Quarterly"));
    // Both passwords are in the key when the file is written. The complete text expected below has
    // no line for them, so their absence is checked along with the rest.
    setString(TEXT("sd_up"), TEXT("dp1:00ff"));
    setString(TEXT("sd_op"), TEXT("dp1:00ee"));
    // The stored command line starts the viewer with -nav. In the file it is expected as an empty
    // "ExecCmdLine=", unlike the title and the list, which are carried over as stored.
    setString(TEXT("ExecCmdLine"), TEXT("\"C:\\Program Files\\tvrview.exe\" -nav=\"%s\""));
    setString(TEXT("EmbedFilesList"), TEXT("C:\\a.txt|C:\\b.txt"));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.sheet.generalPage.pageWindow;
    // The change is made on the page and not saved with OK. "ToolbarAdd=0" in the file and 0 in
    // the registry then prove that the button saves the page before it writes the file.
    TestHelper::setCheck(page, IDC_GEN_TOOLBAR_AD, false);
    DialogWatch summary(TEXT("Options Saved"), 0xFFFF, IDOK, true);
    TestHelper::clickControl(page, IDC_GEN_SHARED_SETTINGS);
    summary.stop();
    ASSERT_TRUE(summary.found);
    TString ini = root_ + TEXT("\\3\\tvrconf.ini");
    TString nt4 = root_ + TEXT("\\2\\tvrconf.ini");
    EXPECT_EQ(summary.text.substr(0, summary.text.find("\n") + 1), "Options saved to the files:\r\n");
    EXPECT_NE(summary.text.find(N(ini)), std::string::npos) << summary.text;
    EXPECT_NE(summary.text.find(N(nt4)), std::string::npos) << summary.text;
    // The page saved first: the toolbar switch is in the file already.
    std::string section = "[,," + N(computer()) + "," + N(printer_) + "]\r\n";
    // The file is compared byte for byte: the section line, the order of the names, the line ends
    // and which values appear. A new setting that goes to the shared file needs its line here in
    // the same place. Values at their defaults, such as imageDPI=96, stand in the file because the
    // page's save stored them.
    std::string expected = section +
                           "SaveFilenameAction=2\r\n"
                           "DefaultSaveFilename=tmp.pdf\r\n"
                           "jpegImageQuality=75\r\n"
                           "imageDPI=96\r\n"
                           "DocInfoTitle=Quarterly\r\n"
                           "NupEnabled=1\r\n"
                           "WeeklyVersionCheck=1\r\n"
                           "ToolbarAdd=0\r\n"
                           "EmbedFilesList=C:\\a.txt|C:\\b.txt\r\n"
                           "ExecCmdLine=\r\n";
    EXPECT_EQ(fileBytes(ini), expected);
    EXPECT_EQ(fileBytes(nt4), expected);
    EXPECT_EQ(dword(TEXT("ToolbarAdd")), 0) << "the page's own values were saved";
    s.cancel();
}

TEST_F(SharedSettingsTest, ASettingsFileThatCannotBeWrittenIsReportedTwiceAndNoSummaryShown) {
    // A folder in the file's place: no write can succeed.
    CreateDirectory((root_ + TEXT("\\3\\tvrconf.ini")).c_str(), nullptr);
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    // Both watches run during the click. One counts and answers the error boxes, the other would
    // answer the summary, so that the test ends and fails instead of waiting, should the summary
    // appear after all.
    DialogWatch errors(TEXT("Error"), 0xFFFF, IDOK, true);
    DialogWatch summary(TEXT("Options Saved"), 0xFFFF, IDOK, true);
    TestHelper::clickControl(s.sheet.generalPage.pageWindow, IDC_GEN_SHARED_SETTINGS);
    errors.stop();
    summary.stop();
    // The same failed file is announced in two boxes in a row, and the watch answers both. A count
    // of 1 would mean that one of the messages was lost.
    EXPECT_EQ(errors.answered, 2);
    EXPECT_NE(errors.text.find("Error saving to file [" + N(root_) + "\\3\\tvrconf.ini]"), std::string::npos)
        << errors.text;
    EXPECT_FALSE(summary.found);
    EXPECT_FALSE(fileExists(root_ + TEXT("\\2\\tvrconf.ini"))) << "nothing more is written";
    s.cancel();
}

TEST_F(SharedSettingsTest, OtherDriverEnvironmentsUseTheShareName) {
    // Share the printer, and make sure the x64 driver directory's "3" exists.
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter(const_cast<TCHAR*>(printer_.c_str()), &printer, &defaults));
    DWORD needed = 0;
    // The first call with no buffer fails on purpose and reports the number of bytes needed. The
    // structure and the strings it points to lie together in that buffer, so it has to stay alive
    // until SetPrinter has read it.
    GetPrinter(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinter(printer, 2, buffer.data(), needed, &needed));
    auto* info = reinterpret_cast<PRINTER_INFO_2*>(buffer.data());
    // The share name lives in a local array, because the structure holds just a pointer to it. It
    // must still be there when SetPrinter is called below.
    TCHAR share[] = TEXT("QMSHARE");
    info->pShareName = share;
    info->Attributes |= PRINTER_ATTRIBUTE_SHARED;
    // The result is kept and asserted after ClosePrinter, so a failure does not leave the printer
    // handle open.
    bool shared = SetPrinter(printer, 2, buffer.data(), 0) != FALSE;
    ClosePrinter(printer);
    ASSERT_TRUE(shared);
    TCHAR x64[MAX_PATH] = {};
    // The size is passed in bytes, hence sizeof and not the number of characters.
    ASSERT_TRUE(getDriverDirectory(TEXT("Windows x64"), x64, sizeof x64, &needed));
    TString x64Dir = TString(x64) + TEXT("\\3");
    CreateDirectory(x64, nullptr);
    CreateDirectory(x64Dir.c_str(), nullptr);
    TString x64Ini = x64Dir + TEXT("\\tvrconf.ini");
    // This folder belongs to the system and outlives the test. A file left there by an earlier run
    // could pass for the one this click should write, so it is removed before the click and again
    // at the end.
    DeleteFile(x64Ini.c_str());

    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    DialogWatch summary(TEXT("Options Saved"), 0xFFFF, IDOK, true);
    TestHelper::clickControl(s.sheet.generalPage.pageWindow, IDC_GEN_SHARED_SETTINGS);
    summary.stop();
    ASSERT_TRUE(summary.found);
    EXPECT_NE(summary.text.find(N(x64Ini)), std::string::npos) << summary.text;
    std::string copy = fileBytes(x64Ini);
    EXPECT_EQ(copy.substr(0, copy.find("\r\n")), "[,," + N(computer()) + ",QMSHARE]");
    std::string main = fileBytes(root_ + TEXT("\\3\\tvrconf.ini"));
    EXPECT_EQ(main.substr(0, main.find("\r\n")), "[,," + N(computer()) + "," + N(printer_) + "]")
        << "the program directory's copy names the printer itself";
    DeleteFile(x64Ini.c_str());
    s.cancel();
}

// --- stationery page ---------------------------------------------------------

TEST_F(OptionsSheetTest, StationeryPageLoadsAndSavesBothGroups) {
    TString pdf = testDocument("two-pages.pdf");
    setDword(TEXT("StationeryEnableStationeryAllPages"), 1);
    // The stored path has blanks around it. The document must still be found when the page is
    // saved, and the value must come back with the blanks, so trimming applies to the use of the
    // path and not to what is stored.
    setString(TEXT("StationeryPathStationeryAllPages"), (TEXT("  ") + pdf + TEXT(" ")).c_str());
    setDword(TEXT("StationeryOnTopStationeryAllPages"), 1);
    setString(TEXT("StationeryPathStationeryFirstPage"), TEXT("C:\\kept.pdf"));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.stationeryPage);
    EXPECT_TRUE(isChecked(page, IDC_ST_ALL_ENABLE));
    EXPECT_TRUE(isChecked(page, IDC_ST_ALL_ON_TOP));
    EXPECT_FALSE(isChecked(page, IDC_ST_FIRST_ENABLE));
    for (int id : {IDC_ST_ALL_PATH, IDC_ST_ALL_ON_TOP, IDC_ST_ALL_SELECT, IDC_ST_ALL_VIEW}) EXPECT_TRUE(isEnabled(page, id));
    for (int id : {IDC_ST_FIRST_PATH, IDC_ST_FIRST_ON_TOP, IDC_ST_FIRST_SELECT, IDC_ST_FIRST_VIEW})
        EXPECT_FALSE(isEnabled(page, id));
    EXPECT_EQ(itemText(page, IDC_ST_FIRST_PATH), "C:\\kept.pdf");
    TestHelper::setCheck(page, IDC_ST_FIRST_ENABLE, true);
    EXPECT_TRUE(isEnabled(page, IDC_ST_FIRST_VIEW));
    SetDlgItemText(page, IDC_ST_FIRST_PATH, pdf.c_str());
    TestHelper::setCheck(page, IDC_ST_FIRST_ON_TOP, true);
    TestHelper::setCheck(page, IDC_ST_ALL_ON_TOP, false);
    {
        // This watch expects to find nothing. It is there so that an unwanted error box is
        // answered and its text reported, where the sheet would otherwise wait in it.
        DialogWatch box(TEXT("File Open Error"), 0xFFFF, IDOK, true);
        s.ok();
        box.stop();
        EXPECT_FALSE(box.found) << box.text;
    }
    ASSERT_TRUE(s.closed());
    EXPECT_EQ(dword(TEXT("StationeryEnableStationeryAllPages")), 1);
    EXPECT_EQ(text(TEXT("StationeryPathStationeryAllPages")), "  " + N(pdf) + " ") << "paths are stored as typed";
    EXPECT_EQ(dword(TEXT("StationeryOnTopStationeryAllPages")), 0);
    EXPECT_EQ(dword(TEXT("StationeryEnableStationeryFirstPage")), 1);
    EXPECT_EQ(text(TEXT("StationeryPathStationeryFirstPage")), N(pdf));
    EXPECT_EQ(dword(TEXT("StationeryOnTopStationeryFirstPage")), 1);

    // Disabled groups are written with enable 0 and their paths as shown.
    load();
    OpenSheet again;
    ASSERT_TRUE(again.show());
    page = again.open(again.sheet.stationeryPage);
    TestHelper::setCheck(page, IDC_ST_ALL_ENABLE, false);
    TestHelper::setCheck(page, IDC_ST_FIRST_ENABLE, false);
    again.ok();
    EXPECT_EQ(dword(TEXT("StationeryEnableStationeryAllPages")), 0);
    EXPECT_EQ(dword(TEXT("StationeryEnableStationeryFirstPage")), 0);
    EXPECT_EQ(text(TEXT("StationeryPathStationeryFirstPage")), N(pdf));
}

TEST_F(OptionsSheetTest, StationeryFilesAreCheckedOnlyWhenChanged) {
    // The all-pages group is enabled with a file that does not exist and stays so through the
    // rows. The first and last rows are accepted regardless, because that path was not changed
    // while the sheet was open; a path typed anew must name a document that can be opened.
    TString dir = uniqueFolder("qmoptions-st-");
    TString gone = dir + TEXT("\\deleted.pdf");
    TString damaged = testDocument("damaged.pdf");
    setDword(TEXT("StationeryEnableStationeryAllPages"), 1);
    setString(TEXT("StationeryPathStationeryAllPages"), gone.c_str());
    load();
    struct Case {
        const char* what;
        // An empty string leaves the first-page group alone, so the row that needs an empty path
        // uses blanks. It is refused without a message box, unlike a file that cannot be opened.
        TString firstPath;  // empty: first-page group left off
        bool accepted;
        bool message;
    } cases[] = {
        {"unchanged missing file", TString(), true, false},
        {"empty first-page path", TEXT("   "), false, false},
        {"damaged file typed", damaged, false, true},
        {"missing file typed", dir + TEXT("\\other.pdf"), false, true},
        {"good file typed", testDocument("two-pages.pdf"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.stationeryPage);
        if (!c.firstPath.empty()) {
            TestHelper::setCheck(page, IDC_ST_FIRST_ENABLE, true);
            SetDlgItemText(page, IDC_ST_FIRST_PATH, c.firstPath.c_str());
        }
        DialogWatch box(TEXT("File Open Error"), 0xFFFF, IDOK, true);
        s.ok();
        box.stop();
        EXPECT_EQ(s.closed(), c.accepted);
        EXPECT_EQ(box.found, c.message);
        if (c.message) {
            EXPECT_NE(box.text.find(" " + N(c.firstPath)), std::string::npos) << box.text;
        }
        if (!s.closed()) s.cancel();
    }
    removeTree(dir);
}

TEST_F(OptionsSheetTest, StationeryViewOpensOnlyDocuments) {
    // Static, because the hook is a plain function pointer and its lambda can capture nothing. It
    // is cleared in case the test runs more than once in a process.
    static std::vector<std::string> opened;
    opened.clear();
    OptionsPageHooks hooks = {[](HWND, const TCHAR* path) { opened.push_back(N(path)); }};
    setOptionsPageHooks(&hooks);
    TString dir = uniqueFolder("qmoptions-view-");
    TString script = dir + TEXT("\\run.bat");
    writeFileBytes(script, "echo hello\r\n");
    TString pdf = testDocument("two-pages.pdf");
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.stationeryPage);
    TestHelper::setCheck(page, IDC_ST_ALL_ENABLE, true);
    TestHelper::setCheck(page, IDC_ST_FIRST_ENABLE, true);
    // The blank after the path must not reach the shell: the list compared below holds the path
    // without it.
    SetDlgItemText(page, IDC_ST_ALL_PATH, (pdf + TEXT(" ")).c_str());
    SetDlgItemText(page, IDC_ST_FIRST_PATH, script.c_str());
    TestHelper::clickControl(page, IDC_ST_ALL_VIEW);
    DialogWatch box(TEXT("File Open Error"), 0xFFFF, IDOK, true);
    TestHelper::clickControl(page, IDC_ST_FIRST_VIEW);
    box.stop();
    EXPECT_EQ(opened, std::vector<std::string>{N(pdf)});
    EXPECT_TRUE(box.found) << "the batch file is not handed to the shell";
    s.cancel();
    removeTree(dir);
}

struct TypedName {
    TString path;
};
// Runs before the watch presses the dialog's OK. The context points to a TypedName of the calling
// test, which has to live until the watch is stopped. A dialog has one or the other of the two
// name boxes; setting the text of the absent one does nothing.
void typeIntoFileDialog(HWND dialog, void* context) {
    const TString& path = static_cast<TypedName*>(context)->path;
    // The explorer dialog's file-name box (a combo box's edit, or an edit).
    SetDlgItemText(dialog, 0x047c, path.c_str());
    SetDlgItemText(dialog, 0x0480, path.c_str());
}

TEST_F(OptionsSheetTest, StationeryChooserTakesDocumentsOnly) {
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.stationeryPage);
    TestHelper::setCheck(page, IDC_ST_ALL_ENABLE, true);
    TypedName good{testDocument("two-pages.pdf")};
    {
        DialogWatch chooser(TEXT("Open"), 0, IDOK, true, typeIntoFileDialog, &good);
        TestHelper::clickControl(page, IDC_ST_ALL_SELECT);
        chooser.stop();
        EXPECT_TRUE(chooser.found);
    }
    EXPECT_EQ(itemText(page, IDC_ST_ALL_PATH), N(good.path));
    TypedName bad{testDocument("damaged.pdf")};
    {
        // Two dialogs follow one click: the chooser, and after its OK the error box. Both watches
        // are started first, since the click does not return until both dialogs are gone.
        DialogWatch chooser(TEXT("Open"), 0, IDOK, true, typeIntoFileDialog, &bad);
        DialogWatch box(TEXT("File Open Error"), 0xFFFF, IDOK, true);
        TestHelper::clickControl(page, IDC_ST_ALL_SELECT);
        chooser.stop();
        box.stop();
        EXPECT_TRUE(box.found);
        EXPECT_NE(box.text.find(N(bad.path)), std::string::npos) << box.text;
    }
    EXPECT_EQ(itemText(page, IDC_ST_ALL_PATH), N(good.path)) << "a refused file changes nothing";
    s.cancel();
}

TEST_F(OptionsSheetTest, EditorDefaultsAreStoredApartFromThePrinters) {
    const TString editor = TEXT("\\editor default");
    TString pdf = testDocument("two-pages.pdf");
    setDword(TEXT("StationeryEnableStationeryAllPages"), 0);
    // The printer has 4 pages per sheet and the editor key has no value at all. The page must show
    // 2, the default of the record, which proves that a suffix does not fall back on the printer's
    // values.
    setDword(TEXT("NupNumPages"), 4);
    load();
    {
        OpenSheet s(false);
        // The suffix is set before the page is added and shown, because the key is read when the
        // page window is made.
        s.sheet.stationeryPage.keySuffix = editor;
        s.sheet.addPage(&s.sheet.stationeryPage);
        ASSERT_TRUE(s.show());
        HWND page = s.sheet.stationeryPage.pageWindow;
        TestHelper::setCheck(page, IDC_ST_ALL_ENABLE, true);
        SetDlgItemText(page, IDC_ST_ALL_PATH, pdf.c_str());
        s.ok();
        ASSERT_TRUE(s.closed());
    }
    {
        OpenSheet s(false);
        s.sheet.nupPage.keySuffix = editor;
        s.sheet.addPage(&s.sheet.nupPage);
        ASSERT_TRUE(s.show());
        HWND page = s.sheet.nupPage.pageWindow;
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_NUP_ENABLED))) << "alone the page is always on";
        // A single N-up page hides its enable box and keeps it checked, since the user who opened
        // the page alone has asked for N-up already. That is why NupEnabled is written as 1 below
        // without a click on the box.
        EXPECT_TRUE(isChecked(page, IDC_NUP_ENABLED));
        EXPECT_TRUE(isChecked(page, IDC_NUP_2UP)) << "the editor's own default, not the printer's 4";
        TestHelper::clickControl(page, IDC_NUP_8UP);
        s.ok();
        ASSERT_TRUE(s.closed());
        EXPECT_TRUE(s.sheet.nupPage.changed);
    }
    EXPECT_EQ(dword(TEXT("StationeryEnableStationeryAllPages"), editor), 1);
    EXPECT_EQ(text(TEXT("StationeryPathStationeryAllPages"), editor), N(pdf));
    EXPECT_EQ(dword(TEXT("NupNumPages"), editor), 8);
    EXPECT_EQ(dword(TEXT("NupEnabled"), editor), 1);
    EXPECT_EQ(dword(TEXT("StationeryEnableStationeryAllPages")), 0);
    EXPECT_EQ(text(TEXT("StationeryPathStationeryAllPages")), "<missing>");
    EXPECT_EQ(dword(TEXT("NupNumPages")), 4);
    // -1 stands for a missing value: the printer's own key did not even get an enable flag from
    // the editor's page.
    EXPECT_EQ(dword(TEXT("NupEnabled")), -1);
}

// --- document information page ----------------------------------------------

TEST_F(OptionsSheetTest, DocInfoPageWritesOnlyWhenSomethingChanged) {
    setDword(TEXT("DocInfoEnable"), 1);
    setString(TEXT("DocInfoAuthor"), TEXT("Ann"));
    load();
    {
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.docInfoPage);
        EXPECT_TRUE(isChecked(page, IDC_DI_ENABLED));
        EXPECT_EQ(itemText(page, IDC_DI_AUTHOR), "Ann");
        s.ok();
    }
    // The title is absent from the key and shown as an empty text. Had the page saved without
    // comparing, the value would now exist and be empty, and the text would be "" instead of
    // "<missing>".
    EXPECT_EQ(text(TEXT("DocInfoTitle")), "<missing>") << "OK without changes writes nothing";
    EXPECT_EQ(text(TEXT("DocInfoCreator")), "<missing>");
    {
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.docInfoPage);
        SetDlgItemText(page, IDC_DI_TITLE, TEXT("  Spaced title "));
        SetDlgItemText(page, IDC_DI_KEYWORDS, TEXT("a, b"));
        // Clearing the box disables the edits but does not discard them: the title and keywords
        // typed before are stored together with the enable flag 0.
        TestHelper::setCheck(page, IDC_DI_ENABLED, false);
        EXPECT_FALSE(isEnabled(page, IDC_DI_TITLE));
        s.ok();
    }
    EXPECT_EQ(dword(TEXT("DocInfoEnable")), 0);
    EXPECT_EQ(text(TEXT("DocInfoTitle")), "  Spaced title ") << "stored as typed";
    EXPECT_EQ(text(TEXT("DocInfoKeywords")), "a, b");
    EXPECT_EQ(text(TEXT("DocInfoAuthor")), "Ann");
    EXPECT_EQ(text(TEXT("DocInfoSubject")), "");
    EXPECT_EQ(text(TEXT("DocInfoCreator")), "") << "the texts the page does not show are written as loaded";
}

TEST_F(OptionsSheetTest, DocInfoPageInDocumentModeEditsTheOpenDocument) {
    load();
    // Cleared here so that the last line of the test proves that the page set it.
    app().modified = false;
    AppPdf doc;
    ASSERT_TRUE(doc.open(toU16(testDocument("two-pages.pdf")).c_str(), nullptr));
    // The document's own author and title are emptied and a creator is added. The enable box has
    // no stored flag in document mode; it is derived from the texts, and this state shows that the
    // creator is left out of that.
    doc.setDocInfo(u"Author", u"", true);
    doc.setDocInfo(u"Title", u"", true);
    doc.setDocInfo(u"Creator", u"Only a creator", true);
    {
        OpenSheet s(false);
        s.sheet.docInfoPage.documentMode = true;
        s.sheet.docInfoPage.document = &doc;
        s.sheet.addPage(&s.sheet.docInfoPage);
        ASSERT_TRUE(s.show());
        HWND page = s.sheet.docInfoPage.pageWindow;
        EXPECT_FALSE(isChecked(page, IDC_DI_ENABLED)) << "a creator alone does not count";
        TestHelper::setCheck(page, IDC_DI_ENABLED, true);
        SetDlgItemText(page, IDC_DI_TITLE, TEXT("New title"));
        SetDlgItemText(page, IDC_DI_AUTHOR, TEXT("Bea"));
        s.ok();
        ASSERT_TRUE(s.closed());
    }
    EXPECT_EQ(N(fromU16(doc.getDocInfo("/Title"))), "New title");
    EXPECT_EQ(N(fromU16(doc.getDocInfo("/Author"))), "Bea");
    EXPECT_EQ(text(TEXT("DocInfoTitle")), "<missing>") << "the printer's settings stay as they were";
    {
        OpenSheet s(false);
        s.sheet.docInfoPage.documentMode = true;
        s.sheet.docInfoPage.document = &doc;
        s.sheet.addPage(&s.sheet.docInfoPage);
        ASSERT_TRUE(s.show());
        HWND page = s.sheet.docInfoPage.pageWindow;
        EXPECT_TRUE(isChecked(page, IDC_DI_ENABLED));
        // Switching the information off in the second sheet must take the title and author out of
        // the document, not just leave them unwritten.
        TestHelper::setCheck(page, IDC_DI_ENABLED, false);
        s.ok();
    }
    EXPECT_EQ(N(fromU16(doc.getDocInfo("/Title"))), "");
    EXPECT_EQ(N(fromU16(doc.getDocInfo("/Author"))), "");
    EXPECT_FALSE(doc.getDocInfo("/Producer").empty()) << "the standard information was set";
    EXPECT_TRUE(app().modified) << "the document counts as changed";
}

// --- embedded-commands page --------------------------------------------------

TEST_F(OptionsSheetTest, ParmParserPageTable) {
    // The group holds three buttons with indexes 0, 1 and 2. Stored action 5 belongs to none of
    // them, so no button is selected and radioGroupIndex answers -1; OK then keeps the 5. In the
    // last row a click on the third button makes it 2.
    struct Case {
        const char* what;
        int action;          // -1: absent
        int selected;        // radio shown, -1 none
        int click;           // 0: nothing
        long long written;   // ParmParserAction afterwards
    } cases[] = {
        {"absent", -1, 0, 0, 0},
        {"delete pages", 1, 1, 0, 1},
        {"outside the group", 5, -1, 0, 5},
        {"outside, then chosen", 5, -1, IDC_PP_NO_CHANGE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        setString(TEXT("LANG"), TEXT(""));
        if (c.action >= 0) setDword(TEXT("ParmParserAction"), c.action);
        setDword(TEXT("ParmParserEnabled"), 1);
        load();
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.parmParserPage);
        EXPECT_EQ(ParmParserPropPage::radioGroupIndex(page, IDC_PP_REMOVE_TEXT), c.selected);
        EXPECT_EQ(itemText(page, IDC_PP_PATTERN), "#_ (\\w+) (.+?)_#");
        // The pattern is filled in by the page. The edit must not count as modified by that, so
        // its modify flag is expected to be clear.
        EXPECT_TRUE(SendDlgItemMessage(page, IDC_PP_PATTERN, EM_GETMODIFY, 0, 0) == 0);
        EXPECT_TRUE(GetWindowLong(GetDlgItem(page, IDC_PP_PATTERN), GWL_STYLE) & ES_READONLY);
        if (c.click) TestHelper::clickControl(page, c.click);
        s.ok();
        EXPECT_EQ(dword(TEXT("ParmParserAction")), c.written);
        // The key has no "RegExp" at first. The page shows its default pattern and OK stores it,
        // so what was displayed is from then on the stored value.
        EXPECT_EQ(text(TEXT("RegExp")), "#_ (\\w+) (.+?)_#");
    }
}

TEST_F(OptionsSheetTest, ParmParserDisabledKeepsItsValues) {
    setDword(TEXT("ParmParserEnabled"), 1);
    setDword(TEXT("ParmParserAction"), 2);
    setString(TEXT("RegExp"), TEXT("@@(\\w+)=(.*)@@"));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.parmParserPage);
    EXPECT_EQ(itemText(page, IDC_PP_PATTERN), "@@(\\w+)=(.*)@@");
    TestHelper::setCheck(page, IDC_PP_ENABLED, false);
    for (int id : {IDC_PP_PATTERN, IDC_PP_REMOVE_TEXT, IDC_PP_DELETE_PAGE, IDC_PP_NO_CHANGE})
        EXPECT_FALSE(isEnabled(page, id));
    s.ok();
    EXPECT_EQ(dword(TEXT("ParmParserEnabled")), 0);
    EXPECT_EQ(dword(TEXT("ParmParserAction")), 2);
    EXPECT_EQ(text(TEXT("RegExp")), "@@(\\w+)=(.*)@@");
}

// --- N-up page -----------------------------------------------------------------

TEST_F(OptionsSheetTest, NupPageShowsAndKeepsStoredValues) {
    // Rows with values the controls cannot show exactly: 3 pages appear as one page per sheet,
    // margin 25 as "None", an unknown paper as no selection. Margins 2, 10 and 20 show as "Small",
    // "Medium" and "Large". An enable flag of 2 shows unchecked here, while the toolbar flag of
    // the general page shows a 2 as checked.
    struct Case {
        const char* what;
        int pages, margin, enabled;
        const TCHAR* paper;
        int radio;
        const char* marginShown;
        const char* paperShown;
        bool enabledShown;
    } cases[] = {
        {"three pages", 3, 2, 1, TEXT("A4"), IDC_NUP_1UP, "Small", "A4", true},
        {"margin above the items", 8, 25, 1, TEXT("Letter"), IDC_NUP_8UP, "None", "Letter", true},
        {"unknown paper", 4, 10, 1, TEXT("Foolscap"), IDC_NUP_4UP, "Medium", "<none>", true},
        {"enabled stored as 2", 2, 20, 2, TEXT("A3"), IDC_NUP_2UP, "Large", "A3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        setString(TEXT("LANG"), TEXT(""));
        setDword(TEXT("NupNumPages"), c.pages);
        setDword(TEXT("NupMargin"), c.margin);
        setDword(TEXT("NupEnabled"), c.enabled);
        setString(TEXT("NupPageSize"), c.paper);
        load();
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.nupPage);
        EXPECT_TRUE(isChecked(page, c.radio));
        EXPECT_EQ(comboShown(page, IDC_NUP_MARGIN), c.marginShown);
        EXPECT_EQ(comboShown(page, IDC_NUP_PAPER), c.paperShown);
        EXPECT_EQ(isChecked(page, IDC_NUP_ENABLED), c.enabledShown);
        EXPECT_EQ(isEnabled(page, IDC_NUP_PAPER), c.enabledShown);
        EXPECT_TRUE(isChecked(page, IDC_NUP_BORDERS)) << "borders default on";
        s.ok();
        // `changed` compares what is to be written with what was stored, not with what is shown.
        // Though several controls display something else, nothing counts as changed, and the
        // missing NupBorderEnabled is not added.
        EXPECT_FALSE(s.sheet.nupPage.changed);
        // Nothing changed: the stored values stay, none are added.
        EXPECT_EQ(dword(TEXT("NupNumPages")), c.pages);
        EXPECT_EQ(dword(TEXT("NupMargin")), c.margin);
        EXPECT_EQ(text(TEXT("NupPageSize")), N(c.paper));
        EXPECT_EQ(dword(TEXT("NupBorderEnabled")), -1);
    }
}

TEST_F(OptionsSheetTest, NupPageWritesTheChoice) {
    setDword(TEXT("NupMargin"), 25);
    setString(TEXT("NupPageSize"), TEXT("Foolscap"));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.nupPage);
    EXPECT_FALSE(isEnabled(page, IDC_NUP_4UP));
    TestHelper::setCheck(page, IDC_NUP_ENABLED, true);
    EXPECT_TRUE(isEnabled(page, IDC_NUP_4UP));
    TestHelper::clickControl(page, IDC_NUP_4UP);
    selectCombo(page, IDC_NUP_MARGIN, TEXT("Small"));
    selectCombo(page, IDC_NUP_PAPER, TEXT("Letter"));
    TestHelper::setCheck(page, IDC_NUP_BORDERS, false);
    s.ok();
    EXPECT_TRUE(s.sheet.nupPage.changed);
    EXPECT_EQ(dword(TEXT("NupEnabled")), 1);
    EXPECT_EQ(dword(TEXT("NupNumPages")), 4);
    // "Small" writes 3, although a stored 2 is displayed as "Small" too. The old 25 is replaced
    // because the user made a choice in this box.
    EXPECT_EQ(dword(TEXT("NupMargin")), 3);
    EXPECT_EQ(dword(TEXT("NupBorderEnabled")), 0);
    EXPECT_EQ(dword(TEXT("NupBorderSize")), 0);
    EXPECT_EQ(text(TEXT("NupPageSize")), "Letter");
    // The record the N-up command lays out with.
    EXPECT_EQ(s.sheet.nupPage.settings.pagesPerSheet, 4);
    // Paper sizes are kept in millimetres and turned into points by 72 / 25.4. For Letter, 216 mm
    // gives 612.3 and so 612, and 279 mm gives 790.9 and so 791. With 4 pages per sheet the sheet
    // is not turned, so the width is the shorter side.
    EXPECT_EQ(s.sheet.nupPage.settings.sheetWidth, 612);
    EXPECT_EQ(s.sheet.nupPage.settings.sheetHeight, 791) << "the table keeps Letter as 216 x 279 mm";
    NupSettings wide;
    wide.pagesPerSheet = 2;
    // The name is given in lower case and must still be found. A4 is 210 x 297 mm, thus 595 x 842
    // points; because pagesPerSheet was set to 2 beforehand, width and height are exchanged.
    // pagesPerSheet therefore has to be set before setPageSize is called.
    NupPropPage::setPageSize(wide, TEXT("a4"));
    EXPECT_EQ(wide.sheetWidth, 842) << "2 pages per sheet turn the paper";
    EXPECT_EQ(wide.sheetHeight, 595);
    wide.enabled = 1;
    NupPropPage::setPageSize(wide, TEXT(""));
    EXPECT_EQ(wide.enabled, 0) << "an unknown name switches N-up off";
}

// --- embedded-files page -------------------------------------------------------

TEST_F(OptionsSheetTest, EmbedFilesListIsSortedAndWithoutEmptyPieces) {
    setDword(TEXT("EmbedFilesEnabled"), 1);
    setString(TEXT("EmbedFilesList"), TEXT("|C:\\b.txt||C:\\a.txt|"));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.embedFilesPage);
    EXPECT_EQ(listEntries(page, IDC_EF_LIST), (std::vector<std::string>{"C:\\a.txt", "C:\\b.txt"}));
    // Index 1 refers to the sorted list, so it is "C:\\b.txt" that is removed, although that file
    // stands first in the stored value.
    SendDlgItemMessage(page, IDC_EF_LIST, LB_SETCURSEL, 1, 0);
    TestHelper::clickControl(page, IDC_EF_REMOVE);
    EXPECT_EQ(listEntries(page, IDC_EF_LIST), std::vector<std::string>{"C:\\a.txt"});
    TestHelper::setCheck(page, IDC_EF_ENABLED, false);
    EXPECT_FALSE(isEnabled(page, IDC_EF_LIST));
    EXPECT_FALSE(isEnabled(page, IDC_EF_ADD));
    s.ok();
    EXPECT_EQ(text(TEXT("EmbedFilesList")), "C:\\a.txt") << "a disabled page keeps its list";
    EXPECT_EQ(dword(TEXT("EmbedFilesEnabled")), 0);
}

TEST_F(OptionsSheetTest, EmbedFilesChooserAddsFullPaths) {
    TString dir = uniqueFolder("qmoptions-attach-");
    for (const char* name : {"b.txt", "a.txt", "c.txt"}) writeFileBytes(dir + TEXT("\\") + toTString(name), name);
    // The chooser's start folder comes from the last directory used, which is set here from a file
    // inside the test folder. The second choice below relies on it, since its names carry no
    // folder.
    app().setLastDir(dir + TEXT("\\b.txt"));
    TCHAR last[MAX_PATH] = {};
    app().getLastDir(last, MAX_PATH);
    setDword(TEXT("EmbedFilesEnabled"), 1);
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.embedFilesPage);
    TypedName one{dir + TEXT("\\b.txt")};
    {
        DialogWatch chooser(TEXT("Open"), 0, IDOK, true, typeIntoFileDialog, &one);
        TestHelper::clickControl(page, IDC_EF_ADD);
        chooser.stop();
        EXPECT_TRUE(chooser.found);
    }
    EXPECT_EQ(listEntries(page, IDC_EF_LIST), std::vector<std::string>{N(one.path)});
    // Several names in one edit, each in quotes, is how the file dialog takes a multiple
    // selection. The names must come back joined with the chooser's folder.
    TypedName three{TEXT("\"c.txt\" \"a.txt\" \"b.txt\"")};
    {
        DialogWatch chooser(TEXT("Open"), 0, IDOK, true, typeIntoFileDialog, &three);
        TestHelper::clickControl(page, IDC_EF_ADD);
        chooser.stop();
    }
    std::string d = N(dir) + "\\";
    // The list already held b.txt and gets it again: the second entry is kept and both stand next
    // to each other in sorted order. The order in which the names were typed has no effect.
    EXPECT_EQ(listEntries(page, IDC_EF_LIST),
              (std::vector<std::string>{d + "a.txt", d + "b.txt", d + "b.txt", d + "c.txt"}))
        << "started in " << N(last);
    // A file that cannot be read (missing, or held by another without
    // sharing) is told and left out.
    TString locked = dir + TEXT("\\locked.txt");
    writeFileBytes(locked, "held");
    // A share mode of 0 makes other attempts to open the file fail while this handle exists, which
    // gives a file that is present but cannot be read. The handle is released after the loop,
    // since removeTree could not delete the file otherwise.
    ScopedHandle holder(CreateFile(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    for (const TString& path : {dir + TEXT("\\not there.txt"), locked}) {
        TypedName unreadable{path};
        DialogWatch chooser(TEXT("Open"), 0, IDOK, true, typeIntoFileDialog, &unreadable);
        DialogWatch box(TEXT("Error"), 0xFFFF, IDOK, true);
        TestHelper::clickControl(page, IDC_EF_ADD);
        chooser.stop();
        box.stop();
        EXPECT_TRUE(box.found) << N(path);
        EXPECT_NE(box.text.find("cannot be read"), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(N(path)), std::string::npos) << box.text;
    }
    holder.reset();
    EXPECT_EQ(listEntries(page, IDC_EF_LIST).size(), 4u);
    s.ok();
    // The stored value joins the entries with "|" and has no separator at the start or end, in
    // contrast to the value with empty pieces in the test above.
    EXPECT_EQ(text(TEXT("EmbedFilesList")), d + "a.txt|" + d + "b.txt|" + d + "b.txt|" + d + "c.txt");
    removeTree(dir);
}

// --- what output processing reads back ----------------------------------------

TEST_F(OptionsSheetTest, ValuesSavedAreWhatTheSettingsRecordsRead) {
    TString pdf = testDocument("two-pages.pdf");
    load();
    {
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND st = s.open(s.sheet.stationeryPage);
        TestHelper::setCheck(st, IDC_ST_ALL_ENABLE, true);
        SetDlgItemText(st, IDC_ST_ALL_PATH, pdf.c_str());
        HWND di = s.open(s.sheet.docInfoPage);
        TestHelper::setCheck(di, IDC_DI_ENABLED, true);
        SetDlgItemText(di, IDC_DI_TITLE, TEXT("Title"));
        SetDlgItemText(di, IDC_DI_AUTHOR, TEXT("Author"));
        SetDlgItemText(di, IDC_DI_SUBJECT, TEXT("Subject"));
        SetDlgItemText(di, IDC_DI_KEYWORDS, TEXT("Keywords"));
        HWND nup = s.open(s.sheet.nupPage);
        TestHelper::setCheck(nup, IDC_NUP_ENABLED, true);
        TestHelper::clickControl(nup, IDC_NUP_4UP);
        s.ok();
        ASSERT_TRUE(s.closed());
    }
    // The settings are read again, so the records below are filled from what is in the registry
    // and not from anything the closed sheet left in memory.
    load();
    StationerySettings st;
    st.load(app().options()->getKeyPath());
    EXPECT_EQ(st.allPages.enabled, 1);
    EXPECT_EQ(N(st.allPages.path), N(pdf));
    EXPECT_EQ(st.firstPage.enabled, 0);
    DocInfoSettings di;
    loadDocInfoSettings(di, *app().options());
    EXPECT_EQ(di.enabled, 1);
    EXPECT_EQ(N(di.title + TEXT("/") + di.author + TEXT("/") + di.subject + TEXT("/") + di.keywords),
              "Title/Author/Subject/Keywords");
    // A page object without a window is enough here: loadSettings fills `settings` from the
    // printer key, and that record is what the N-up command lays out with. At 4 pages per sheet A4
    // keeps its upright width of 595.
    NupPropPage reader;
    reader.loadSettings();
    EXPECT_EQ(reader.settings.enabled, 1);
    EXPECT_EQ(reader.settings.pagesPerSheet, 4);
    EXPECT_EQ(N(reader.settings.paperName), "A4");
    EXPECT_EQ(reader.settings.sheetWidth, 595);
}

// --- how the pages look ------------------------------------------------------

TEST_F(OptionsSheetTest, EveryPageFitsItsTextsInEveryLanguage) {
    load();
    // The thread's locale is kept and set back after the loop, so that the tests that follow do
    // not run in the last language tried.
    LCID previous = GetThreadLocale();
    for (const char* lang : {"EN", "DE", "FR", "ES"}) {
        SCOPED_TRACE(lang);
        setLanguage(toTString(lang).c_str(), nullptr, nullptr);
        {
            OpenSheet s;
            ASSERT_TRUE(s.show());
            // The pictures are taken from the screen, where a window in front would cover the
            // sheet, so it is brought to the foreground first.
            SetForegroundWindow(s.sheet.hwnd());
            if (std::string(lang) == "DE") {
                EXPECT_EQ(itemText(s.sheet.hwnd(), IDCANCEL), "Abbrechen");
            }
            for (int i = 0; i < s.sheet.pageCount(); ++i) {
                TreePropertyPage* p = s.sheet.page(i);
                s.open(*p);
                EXPECT_EQ(layoutProblems(p->pageWindow), "") << "page " << i;
                if (std::string(lang) == "EN" || std::string(lang) == "DE") {
                    UpdateWindow(s.sheet.hwnd());
                    // Paints the sheet and its children at once. Without it the picture could show
                    // controls that have yet to handle their paint messages after the change of
                    // page.
                    RedrawWindow(s.sheet.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                    Screenshot shot = captureWindowOnScreen(s.sheet.hwnd());
                    EXPECT_FALSE(shot.empty());
                    std::string name = std::string("options-") + lang + "-" + std::to_string(i + 1) + ".bmp";
                    EXPECT_TRUE(shot.writeBmp(artifactPath(name.c_str()))) << name;
                }
            }
            s.cancel();
        }
    }
    SetThreadLocale(previous);
}

// --- security page -----------------------------------------------------------

// What the password prompt's user types: each prompt takes the next entry
// (the prompt's text noted) and is answered with the watch's command.
struct Typing {
    // What is typed into successive prompts. One object serves a whole series, so the order of the
    // entries has to follow the order in which the page asks.
    std::vector<TString> entries;
    size_t next = 0;
    // The wording of the prompts in the order they came. Its length also tells how many prompts
    // appeared.
    std::vector<std::string> prompts;
};

// Called once for each prompt the watch finds, before the watch presses its button. When the
// entries are used up it types an empty text and keeps counting, so a prompt too many is noted and
// does not read past the end of the vector.
void typeNextPassword(HWND dialog, void* context) {
    Typing& t = *static_cast<Typing*>(context);
    TCHAR prompt[512] = {};
    GetDlgItemText(dialog, IDC_PASSWORD_PROMPT, prompt, 512);
    t.prompts.push_back(N(prompt));
    SetDlgItemText(dialog, IDC_PASSWORD, t.next < t.entries.size() ? t.entries[t.next].c_str() : TEXT(""));
    ++t.next;
}

// Clicks the control while a watch answers the password prompts with the entries.
std::vector<std::string> clickTyping(HWND page, int id, std::vector<TString> entries, WPARAM command = IDOK) {
    // Local to the function and passed to the watch by address; stop() is called before the
    // prompts are returned, so the watch no longer uses the object when it goes away.
    Typing typing;
    typing.entries = std::move(entries);
    DialogWatch watch(TEXT("Password Required"), 0, command, true, typeNextPassword, &typing);
    TestHelper::clickControl(page, id);
    watch.stop();
    return typing.prompts;
}

TEST_F(OptionsSheetTest, SecurityPageShowsTheStoredRecord) {
    struct Case {
        const char* what;
        // Key length 16 is shown as 128 bits, while 5, 7 and an absent value are shown as 40 bits.
        // Since the page can write just 5 or 16, the 7 comes back as 5. An absent length whose
        // record is otherwise unchanged stays absent.
        long long keyLen;  // -1: absent
        int permissions;
        bool bits128;
        const char* printing;
        const char* extraction;
        bool checks[4];  // 1110, 1111, 1115, 1114
        // What OK writes back: nothing when the page shows the record as it
        // is, else the key length and P the page can show.
        long long keyLenSaved;
        // For 128 bits the page builds P from -3904 and adds what its controls allow. A stored -64
        // shows extraction for accessibility (512), assembly (1024) and forms (256), so it comes
        // back as -3904 + 1792 = -2112. A stored -1852 equals -3904 + 2052 and is kept. A stored
        // -1 becomes -3904 + 2052 + 16 + 8 + 32 + 1024 + 256 = -516.
        int permissionsSaved;
    } cases[] = {
        {"5", 5, -64, false, "Not allowed", "Allowed only for accessibility", {false, false, false, false}, 5, -64},
        {"7", 7, -64, false, "Not allowed", "Allowed only for accessibility", {false, false, false, false}, 5, -64},
        {"absent", -1, -64, false, "Not allowed", "Allowed only for accessibility", {false, false, false, false}, -1, -64},
        {"16 with -64", 16, -64, true, "Not allowed", "Allowed only for accessibility", {false, false, false, false}, 16,
         -3904 | 512 | 1024 | 256},
        {"16 high quality", 16, -1852, true, "Allowed - high quality", "Not allowed", {false, false, true, false}, 16,
         -1852},
        {"16 all", 16, -1, true, "Allowed - high quality", "Allowed", {true, true, true, true}, 16, -3904 | 2052 | 16 | 8 | 32 | 1024 | 256},
        {"16 low quality", 16, -3904 | 4 | 8, true, "Allowed - low quality", "Not allowed", {true, false, true, false}, 16,
         -3904 | 4 | 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        setString(TEXT("LANG"), TEXT(""));
        setDword(TEXT("sd_enabled"), 1);
        setDword(TEXT("sd_permissionFlags"), static_cast<DWORD>(c.permissions));
        if (c.keyLen >= 0) setDword(TEXT("sd_keyLen"), static_cast<DWORD>(c.keyLen));
        load();
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.securityPage);
        EXPECT_TRUE(isChecked(page, IDC_SEC_ENABLED));
        EXPECT_EQ(isChecked(page, IDC_SEC_128BIT), c.bits128);
        EXPECT_EQ(isChecked(page, IDC_SEC_40BIT), !c.bits128);
        EXPECT_EQ(comboShown(page, IDC_SEC_PRINTING), c.printing);
        EXPECT_EQ(comboShown(page, IDC_SEC_EXTRACTION), c.extraction);
        EXPECT_EQ(isChecked(page, IDC_SEC_CHANGE), c.checks[0]);
        EXPECT_EQ(isChecked(page, IDC_SEC_COMMENT), c.checks[1]);
        EXPECT_EQ(isChecked(page, IDC_SEC_PRINT), c.checks[2]);
        EXPECT_EQ(isChecked(page, IDC_SEC_EXTRACT), c.checks[3]);
        // Which permission controls the key length shows.
        EXPECT_EQ(IsWindowVisible(GetDlgItem(page, IDC_SEC_PRINTING)) != FALSE, c.bits128);
        EXPECT_EQ(IsWindowVisible(GetDlgItem(page, IDC_SEC_ASSEMBLY)) != FALSE, c.bits128);
        EXPECT_EQ(IsWindowVisible(GetDlgItem(page, IDC_SEC_PRINT)) != FALSE, !c.bits128);
        // Without a permissions password the permissions cannot be edited.
        EXPECT_FALSE(isChecked(page, IDC_SEC_PERM_PW));
        EXPECT_FALSE(isEnabled(page, IDC_SEC_CHANGE));
        EXPECT_FALSE(isEnabled(page, IDC_SEC_PRINTING));
        // A record the page can show as it is must not be written at all, and then the password
        // value stays missing. If the length or P has to be adapted, the whole record is written,
        // and the password that is not set appears as an empty string.
        bool same = c.keyLenSaved == c.keyLen && c.permissionsSaved == c.permissions;
        s.ok();
        EXPECT_TRUE(s.closed());
        EXPECT_EQ(dword(TEXT("sd_keyLen")), c.keyLenSaved);
        // P is stored as an unsigned DWORD; the cast turns it back into the signed number that the
        // table and the PDF format use.
        EXPECT_EQ(static_cast<int>(dword(TEXT("sd_permissionFlags"))), c.permissionsSaved);
        EXPECT_EQ(text(TEXT("sd_up")), same ? "<missing>" : "") << "an unchanged record is not written";
    }
}

TEST_F(OptionsSheetTest, SecurityPageWithoutChangesWritesNothing) {
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.securityPage);
    EXPECT_FALSE(isChecked(page, IDC_SEC_ENABLED));
    EXPECT_FALSE(isEnabled(page, IDC_SEC_OPEN_PW));
    EXPECT_TRUE(isChecked(page, IDC_SEC_40BIT));
    s.ok();
    EXPECT_TRUE(s.closed());
    // The sheet was opened on this page and closed with OK, so the page did take part in the
    // saving. The missing values prove that it compared its record with the stored one first.
    EXPECT_EQ(dword(TEXT("sd_enabled")), -1);
    EXPECT_EQ(text(TEXT("sd_up")), "<missing>");
}

// A document saved with the record output processing reads back.
class SecuredDocument {
public:
    // Opens a test document, gives the application the printer's stored protection and saves it
    // under the given name in the scratch folder. load() of the application has to run before,
    // since the protection is read through it. Callers assert `saved` before they run a tool on
    // the file.
    explicit SecuredDocument(const char* name) {
        source_ = testDocument("two-pages.pdf");
        out = drivePath(scratchDir()) + TEXT("\\") + toTString(name);
        opened = app().openDocument(source_);
        // As a printed document takes the printer's protection.
        app().security.load(app());
        saved = opened && app().save(out.c_str(), false);
    }
    ~SecuredDocument() {
        // Opening may have made a working copy of the source; it is removed here so that it does
        // not remain when the test goes on to its next document.
        if (app().workingFileIsCopy()) app().deleteWorkingFile();
    }
    // Lists the encryption of the saved file as an independent program sees it. The exit status is
    // non-zero when the password does not open the document.
    ToolRun show(const std::string& password) const {
        return runTool("qpdf --show-encryption --password='" + password + "' '" + unixPath(out) + "'");
    }
    // Writes an unprotected copy beside the file, with ".plain.pdf" added to its name. The tests
    // use the status to learn whether a password opens the document, and one of them checks the
    // copy.
    ToolRun decrypt(const std::string& password) const {
        return runTool("qpdf --decrypt --password='" + password + "' '" + unixPath(out) + "' '" + unixPath(out) +
                       ".plain.pdf'");
    }
    TString source_, out;
    bool opened = false, saved = false;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(OptionsSheetTest, SecurityPagePermissionsAreWhatTheSavedDocumentCarries) {
    struct Case {
        const char* what;
        bool bits128;
        std::vector<int> checks;
        const char* printing;
        const char* extraction;
        // 40-bit permissions add to -64: printing 4 gives -60, changing 8 gives -56, extraction 16
        // gives -48, comments 32 give -32. 128-bit ones add to -3904: low quality printing 4 gives
        // -3900, high quality 2052 gives -1852, accessibility 512 gives -3392, assembly 1024 gives
        // -2880, forms 256 give -3648, and change with comments 40 gives -3864.
        int expected;
        const char* qpdfLine;  // a line qpdf shows for it
    } cases[] = {
        {"40 none", false, {}, nullptr, nullptr, -64, "print low resolution: not allowed"},
        {"40 print", false, {IDC_SEC_PRINT}, nullptr, nullptr, -60, "print low resolution: allowed"},
        {"40 extract", false, {IDC_SEC_EXTRACT}, nullptr, nullptr, -48, "extract for any purpose: allowed"},
        {"40 change", false, {IDC_SEC_CHANGE}, nullptr, nullptr, -56, "modify other: allowed"},
        {"40 comment", false, {IDC_SEC_COMMENT}, nullptr, nullptr, -32, "modify annotations: allowed"},
        {"128 high print", true, {}, "Allowed - high quality", "Not allowed", -1852, "print high resolution: allowed"},
        {"128 low print", true, {}, "Allowed - low quality", "Not allowed", -3900, "print high resolution: not allowed"},
        {"128 accessibility", true, {}, "Not allowed", "Allowed only for accessibility", -3392,
         "extract for accessibility: allowed"},
        {"128 extraction", true, {}, "Not allowed", "Allowed", -3888, "extract for any purpose: allowed"},
        {"128 assembly", true, {IDC_SEC_ASSEMBLY}, "Not allowed", "Not allowed", -2880, "modify document assembly: allowed"},
        {"128 forms", true, {IDC_SEC_FORMS}, "Not allowed", "Not allowed", -3648, "modify forms: allowed"},
        {"128 change and comment", true, {IDC_SEC_CHANGE, IDC_SEC_COMMENT}, "Not allowed", "Not allowed", -3864,
         "modify annotations: allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        setString(TEXT("LANG"), TEXT(""));
        load();
        {
            OpenSheet s;
            ASSERT_TRUE(s.show());
            HWND page = s.open(s.sheet.securityPage);
            TestHelper::setCheck(page, IDC_SEC_ENABLED, true);
            TestHelper::clickControl(page, c.bits128 ? IDC_SEC_128BIT : IDC_SEC_40BIT);
            EXPECT_EQ(clickTyping(page, IDC_SEC_OPEN_PW, {TEXT("us\x00e9r")}),
                      (std::vector<std::string>{"Please enter the new document open password"}));
            clickTyping(page, IDC_SEC_PERM_PW, {TEXT("Own3r")});
            // The permissions password must be entered before the controls below are used, since
            // the page keeps them disabled without one.
            ASSERT_TRUE(isEnabled(page, IDC_SEC_CHANGE)) << "a permissions password makes them editable";
            // The page opens with some permissions granted in 128-bit mode, as its default P
            // contains those bits. The boxes are cleared without notifications, and then the row's
            // own are set, so that the expected number holds nothing else.
            for (int id : {IDC_SEC_PRINT, IDC_SEC_EXTRACT, IDC_SEC_CHANGE, IDC_SEC_COMMENT, IDC_SEC_ASSEMBLY, IDC_SEC_FORMS})
                CheckDlgButton(page, id, BST_UNCHECKED);
            for (int id : c.checks) TestHelper::setCheck(page, id, true);
            if (c.printing) selectCombo(page, IDC_SEC_PRINTING, toTString(c.printing).c_str());
            if (c.extraction) selectCombo(page, IDC_SEC_EXTRACTION, toTString(c.extraction).c_str());
            Typing typing;
            // On OK the page asks for both passwords once more, the open password first. The
            // entries are in this order, and the prompts noted are compared afterwards.
            typing.entries = {TEXT("us\x00e9r"), TEXT("Own3r")};
            DialogWatch watch(TEXT("Password Required"), 0, IDOK, true, typeNextPassword, &typing);
            s.ok();
            watch.stop();
            EXPECT_EQ(typing.prompts, (std::vector<std::string>{"Please confirm the document open password",
                                                                "Please confirm the document permissions password"}));
            ASSERT_TRUE(s.closed());
        }
        EXPECT_EQ(static_cast<int>(dword(TEXT("sd_permissionFlags"))), c.expected);
        EXPECT_EQ(dword(TEXT("sd_keyLen")), c.bits128 ? 16 : 5);
        EXPECT_EQ(dword(TEXT("sd_enabled")), 1);
        // Stored protected, never in the clear.
        for (const TCHAR* name : {TEXT("sd_up"), TEXT("sd_op")}) {
            std::string stored = text(name);
            EXPECT_EQ(stored.substr(0, 4), "dp1:") << N(name);
            EXPECT_FALSE(has(stored, "Own3r") || has(stored, "us")) << N(name);
        }
        // The document below takes its protection from the application's settings, so these must
        // first be read again from what the sheet stored.
        load();
        SecuredDocument doc("secured.pdf");
        ASSERT_TRUE(doc.saved);
        ToolRun shown = doc.show("Own3r");
        EXPECT_TRUE(has(shown.output, "P = " + std::to_string(c.expected))) << shown.output;
        // The revision of the security handler follows the key length: 2 for 40-bit keys and 3 for
        // 128-bit keys.
        EXPECT_TRUE(has(shown.output, c.bits128 ? "R = 3" : "R = 2")) << shown.output;
        EXPECT_TRUE(has(shown.output, c.qpdfLine)) << shown.output;
        // An empty password must fail, because an open password was set. The two calls below show
        // that both the open and the permissions password do open the document.
        EXPECT_NE(doc.decrypt("").status, 0) << "opened without the open password";
        // qpdf takes the password as UTF-8.
        ToolRun plain = doc.decrypt("us\xc3\xa9r");
        EXPECT_EQ(plain.status, 0) << plain.output;
        EXPECT_EQ(doc.decrypt("Own3r").status, 0);
    }
}

TEST_F(OptionsSheetTest, SecurityWithoutAnOpenPasswordOpensWithoutOne) {
    load();
    {
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.securityPage);
        TestHelper::setCheck(page, IDC_SEC_ENABLED, true);
        TestHelper::clickControl(page, IDC_SEC_128BIT);
        clickTyping(page, IDC_SEC_PERM_PW, {TEXT("perm")});
        selectCombo(page, IDC_SEC_PRINTING, TEXT("Allowed - high quality"));
        // A single entry is enough: without an open password there is just the permissions
        // password to confirm.
        Typing typing;
        typing.entries = {TEXT("perm")};
        DialogWatch watch(TEXT("Password Required"), 0, IDOK, true, typeNextPassword, &typing);
        s.ok();
        watch.stop();
        ASSERT_TRUE(s.closed());
    }
    EXPECT_EQ(text(TEXT("sd_up")), "");
    load();
    SecuredDocument doc("no-open-password.pdf");
    ASSERT_TRUE(doc.saved);
    ToolRun shown = doc.show("");
    EXPECT_EQ(shown.status, 0) << shown.output;
    // High-quality printing with what P -64 shows in 128-bit mode: assembly,
    // forms and extraction for accessibility.
    EXPECT_TRUE(has(shown.output, "P = -60")) << shown.output;
    EXPECT_TRUE(has(shown.output, "print high resolution: allowed")) << shown.output;
    EXPECT_TRUE(has(shown.output, "R = 3")) << shown.output;
    EXPECT_TRUE(has(shown.output, "modify other: not allowed")) << shown.output;
    EXPECT_EQ(doc.decrypt("").status, 0);
    EXPECT_TRUE(qpdfCheckFile(unixPath(doc.out) + ".plain.pdf"));
}

TEST_F(OptionsSheetTest, SecurityConfirmationAsksAgainAndACancelKeepsTheSheetOpen) {
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.securityPage);
    TestHelper::setCheck(page, IDC_SEC_ENABLED, true);
    // Cancel and an empty text leave the check off.
    clickTyping(page, IDC_SEC_OPEN_PW, {TEXT("x")}, IDCANCEL);
    EXPECT_FALSE(isChecked(page, IDC_SEC_OPEN_PW));
    // An empty password counts as none, so the box goes back to unchecked although the prompt was
    // answered with OK.
    clickTyping(page, IDC_SEC_OPEN_PW, {TEXT("")});
    EXPECT_FALSE(isChecked(page, IDC_SEC_OPEN_PW));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_SEC_CHANGE_OPEN)));
    clickTyping(page, IDC_SEC_OPEN_PW, {TEXT("Secret")});
    EXPECT_TRUE(isChecked(page, IDC_SEC_OPEN_PW));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, IDC_SEC_CHANGE_OPEN)));
    {
        // A wrong confirmation (case matters) says so and asks again; a cancel
        // keeps the sheet open and writes nothing.
        Typing typing;
        // Differs from the password entered above just in the case of its first letter.
        typing.entries = {TEXT("secret")};
        DialogWatch prompt(TEXT("Password Required"), 0, IDOK, true, typeNextPassword, &typing);
        DialogWatch wrong(TEXT("Password not confirmed. Please try again."), 0xFFFF, IDOK, true);
        // The second prompt finds no entry left: it is cancelled by the
        // second watch on the same caption after the first answered.
        Typing none;
        DialogWatch cancel(TEXT("Password Required"), 0, IDCANCEL, true, typeNextPassword, &none);
        s.ok();
        prompt.stop();
        wrong.stop();
        cancel.stop();
        EXPECT_TRUE(wrong.found);
        EXPECT_FALSE(s.closed());
        // The missing value shows that the confirmation comes before the first write, not between
        // the writes of single values.
        EXPECT_EQ(dword(TEXT("sd_enabled")), -1);
    }
    {
        Typing typing;
        // The second attempt starts the confirmation from the beginning, and the right text lets
        // the sheet save and close. The refused attempt has left the password on the page intact.
        typing.entries = {TEXT("Secret")};
        DialogWatch prompt(TEXT("Password Required"), 0, IDOK, true, typeNextPassword, &typing);
        s.ok();
        prompt.stop();
        EXPECT_TRUE(s.closed());
    }
    EXPECT_EQ(dword(TEXT("sd_enabled")), 1);
    load();
    // Reads the record as output processing does and decodes the password, which shows that what
    // was stored protected can be read back as it was typed.
    SecuritySettings stored;
    ASSERT_TRUE(stored.load(app()));
    EXPECT_EQ(N(stored.userPassword), "Secret");
    EXPECT_EQ(N(stored.ownerPassword), "");
}

TEST_F(OptionsSheetTest, SecurityUncheckingTheOpenPasswordClearsIt) {
    setDword(TEXT("sd_enabled"), 1);
    setDword(TEXT("sd_keyLen"), 16);
    // Passwords are kept in an encoded form, so the test stores them through the same function the
    // page uses; a plain text in their place would not be what the page expects.
    setString(TEXT("sd_up"), encodeStoredPassword(TEXT("old")).c_str());
    setString(TEXT("sd_op"), encodeStoredPassword(TEXT("owner")).c_str());
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.securityPage);
    EXPECT_TRUE(isChecked(page, IDC_SEC_OPEN_PW));
    EXPECT_TRUE(isChecked(page, IDC_SEC_PERM_PW));
    EXPECT_TRUE(isEnabled(page, IDC_SEC_PRINTING));
    // Taking the password away asks nothing, and no watch is set up for the OK that follows
    // either: neither the removed password nor the untouched permissions password is to be
    // confirmed. A prompt at this point would hold the test.
    TestHelper::clickControl(page, IDC_SEC_OPEN_PW);
    EXPECT_FALSE(isChecked(page, IDC_SEC_OPEN_PW));
    s.ok();
    ASSERT_TRUE(s.closed());
    EXPECT_EQ(text(TEXT("sd_up")), "");
    // The permissions password is compared after decoding, since the test is about its content and
    // not about the stored bytes.
    EXPECT_EQ(N(decodeStoredPassword(toTString(text(TEXT("sd_op")).c_str()))), "owner");
    EXPECT_EQ(dword(TEXT("sd_keyLen")), 16);
}

// --- watermark page ----------------------------------------------------------

TEST(WatermarkText, ParseWideNumber) {
    // The number at the start of the text counts and reading stops at the first character that
    // does not belong to it: "0.9 g .7071" gives 0.9. A text that does not begin with a number
    // gives 0, as an empty one does. This is how the grey value is taken from a fragment.
    struct Case {
        const TCHAR* text;
        double value;
    } cases[] = {{TEXT("35"), 35}, {TEXT("0.4"), 0.4}, {TEXT("12.25"), 12.25}, {TEXT("-1.5"), -1.5},
                 {TEXT("0.9 g .7071"), 0.9}, {TEXT(""), 0}, {TEXT("x1"), 0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseWideNumber(c.text), c.value) << N(c.text);
}

TEST(WatermarkText, MeasuringFollowsTheFontAndSize) {
    // Without a device context no width can be measured, and -1 says so. An empty text on a
    // working context gives 0, so the two cases stay distinct.
    TextMeasure none(nullptr);
    none.setFont(TEXT("Arial"), 35);
    EXPECT_EQ(none.textWidth(TEXT("Sample")), -1);
    double w35 = measureTextWidth(TEXT("Arial"), 35, TEXT("Sample"));
    double w70 = measureTextWidth(TEXT("Arial"), 70, TEXT("Sample"));
    // The installed font decides the exact width, so the bounds are wide: six letters at size 35
    // must lie between 70 and 210. The following checks are closer, because doubling the size or
    // repeating a letter scales the width whatever the font.
    EXPECT_GT(w35, 35 * 2);
    EXPECT_LT(w35, 35 * 6);
    EXPECT_NEAR(w70, 2 * w35, 2);
    EXPECT_EQ(measureTextWidth(TEXT("Arial"), 35, TEXT("")), 0);
    double one = measureTextWidth(TEXT("Arial"), 35, TEXT("W"));
    EXPECT_NEAR(measureTextWidth(TEXT("Arial"), 35, TEXT("WWWW")), 4 * one, 1);
    // On a context of the caller's own the same.
    ScopedCreatedDC dc(CreateCompatibleDC(nullptr));
    TextMeasure own(dc.get());
    own.setFont(TEXT("Arial"), 35);
    EXPECT_DOUBLE_EQ(own.textWidth(TEXT("Sample")), w35);
}

TEST_F(OptionsSheetTest, WatermarkPageStoresTheFragmentAndReadsItBack) {
    // Style 0 fills the letters and writes the grey with the operator "g", style 1 outlines them
    // and uses "G". The grey is kept in tenths: 45 is written as 0.4 and read back as 40, 55 as
    // 0.6 and read back as 60. Parentheses, backslash and ampersand go into the string as octal
    // codes, so the last row's text stays inside the string although it looks like operators.
    struct Case {
        const char* text;
        const char* font;
        int size, style, grey;
        const char* greyText;
        int greyShown;
        const char* inFragment;
    } cases[] = {
        {"Sample", "Arial", 35, 0, 90, "0.9 g", 90, "(Sample)"},
        {"Sample", "Times New Roman Bold", 20, 1, 45, "0.4 G", 40, "(Sample)"},
        {"a(b)", "Arial Bold", 35, 0, 55, "0.6 g", 60, "(a\\050b\\051)"},
        {"x\\y&z) Tj 0 0 m", "Arial", 12, 1, 0, "0.0 G", 0, "(x\\134y\\046z\\051 Tj 0 0 m)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        load();
        {
            OpenSheet s;
            ASSERT_TRUE(s.show());
            HWND page = s.open(s.sheet.watermarkPage);
            SetDlgItemText(page, IDC_WM_TEXT, toTString(c.text).c_str());
            selectCombo(page, IDC_WM_FONT, toTString(c.font).c_str());
            SetDlgItemInt(page, IDC_WM_SIZE, static_cast<UINT>(c.size), TRUE);
            SendDlgItemMessage(page, IDC_WM_STYLE, CB_SETCURSEL, static_cast<WPARAM>(c.style), 0);
            SetDlgItemInt(page, IDC_WM_GREY, static_cast<UINT>(c.grey), TRUE);
            s.ok();
            ASSERT_TRUE(s.closed());
        }
        double width = measureTextWidth(toTString(c.font).c_str(), c.size, toTString(c.text));
        // The horizontal start depends on the measured width and is cut to a whole number. For a
        // width of 100 the term is 297.5 - (50 - 100) = 347.5, times 0.70710665 gives 245.7, so
        // 245 is written. The vertical start is fixed at 297.
        int x = static_cast<int>(0.70710665 * (297.5 - (width * 0.5 - 100)));
        std::string expected = std::to_string(c.style) + " Tr " + c.greyText + " .7071 .7071 -.7071 .7071 " +
                               std::to_string(x) + " 297 cm BT " + c.inFragment + "Tj ET";
        EXPECT_EQ(text(TEXT("watermark")), expected);
        EXPECT_EQ(text(TEXT("watermarkFontName")), c.font);
        EXPECT_EQ(dword(TEXT("watermarkFontSize")), c.size);
        // The sheet is opened a second time to check the way back: text, font, size, style and
        // grey must be recovered from the fragment and the two font values.
        load();
        OpenSheet again;
        ASSERT_TRUE(again.show());
        HWND page = again.open(again.sheet.watermarkPage);
        EXPECT_EQ(itemText(page, IDC_WM_TEXT), c.text);
        EXPECT_EQ(comboShown(page, IDC_WM_FONT), c.font);
        EXPECT_EQ(itemText(page, IDC_WM_SIZE), std::to_string(c.size));
        EXPECT_EQ(SendDlgItemMessage(page, IDC_WM_STYLE, CB_GETCURSEL, 0, 0), c.style);
        EXPECT_EQ(itemText(page, IDC_WM_GREY), std::to_string(c.greyShown));
        again.cancel();
    }
}

TEST_F(OptionsSheetTest, WatermarkPageKeepsWhatItDidNotChange) {
    // A fragment written by other means stays as it is after OK.
    const TCHAR* foreign = TEXT("0 Tr 0.5 g .7071 .7071 -.7071 .7071 100 297 cm BT (Other)Tj ET %extra");
    setString(TEXT("watermark"), foreign);
    // The name is stored in lower case and has to select "Times New Roman Italic". As the last
    // check of the second part shows, it is not rewritten in the spelling of the list.
    setString(TEXT("watermarkFontName"), TEXT("times new roman italic"));
    load();
    {
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.watermarkPage);
        EXPECT_EQ(itemText(page, IDC_WM_TEXT), "Other");
        EXPECT_EQ(comboShown(page, IDC_WM_FONT), "Times New Roman Italic");
        EXPECT_EQ(itemText(page, IDC_WM_SIZE), "35");
        EXPECT_EQ(itemText(page, IDC_WM_GREY), "50");
        s.ok();
        ASSERT_TRUE(s.closed());
    }
    EXPECT_EQ(text(TEXT("watermark")), N(foreign));
    // Clearing the text empties the fragment and leaves the font options.
    {
        load();
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.watermarkPage);
        // An empty text is the way to remove the watermark. The fragment is then stored as an
        // empty string rather than as a fragment that draws nothing.
        SetDlgItemText(page, IDC_WM_TEXT, TEXT(""));
        s.ok();
        ASSERT_TRUE(s.closed());
    }
    EXPECT_EQ(text(TEXT("watermark")), "");
    EXPECT_EQ(text(TEXT("watermarkFontName")), "times new roman italic");
    // A fragment without " Tr " shows no text and grey 90; nothing stored
    // shows stroke and grey 90; an unknown font shows Arial.
    for (const TCHAR* stored : {TEXT("garbage (x)Tj ET"), TEXT("")}) {
        setString(TEXT("watermark"), stored);
        setString(TEXT("watermarkFontName"), TEXT("Comic"));
        load();
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.watermarkPage);
        EXPECT_EQ(itemText(page, IDC_WM_TEXT), "");
        EXPECT_EQ(itemText(page, IDC_WM_GREY), "90");
        EXPECT_EQ(comboShown(page, IDC_WM_FONT), "Arial");
        if (!*stored) EXPECT_EQ(SendDlgItemMessage(page, IDC_WM_STYLE, CB_GETCURSEL, 0, 0), 1);
        s.cancel();
    }
}

TEST_F(OptionsSheetTest, WatermarkValuesOutOfRangeKeepTheSheetOpen) {
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.watermarkPage);
    SetDlgItemText(page, IDC_WM_TEXT, TEXT("Draft"));
    for (int grey : {-1, 101}) {
        // The grey is a percentage from 0 to 100, and the loop takes the nearest number on each
        // side. The last argument TRUE makes the value signed, so that -1 is displayed as "-1" and
        // not as a large number.
        SetDlgItemInt(page, IDC_WM_GREY, static_cast<UINT>(grey), TRUE);
        s.ok();
        EXPECT_FALSE(s.closed()) << grey;
    }
    SetDlgItemInt(page, IDC_WM_GREY, 50, TRUE);
    for (int size : {0, -5}) {
        SetDlgItemInt(page, IDC_WM_SIZE, static_cast<UINT>(size), TRUE);
        s.ok();
        EXPECT_FALSE(s.closed()) << size;
    }
    EXPECT_EQ(text(TEXT("watermark")), "<missing>");
    // With both values in range again the same sheet can be saved, so the refusals before left it
    // usable.
    SetDlgItemInt(page, IDC_WM_SIZE, 40, TRUE);
    s.ok();
    EXPECT_TRUE(s.closed());
    EXPECT_TRUE(has(text(TEXT("watermark")), "BT (Draft)Tj ET"));
}

// --- next-action page and e-mail settings ------------------------------------

TEST_F(OptionsSheetTest, NextActionPageShowsAndWritesTheAction) {
    struct Case {
        // An absent value counts as action 0, the first item, and OK stores this 0. The numbers
        // are the positions in the list, and the command edit is enabled for action 3 alone. Its
        // text is shown in the other cases too, so that a stored command is not lost from view.
        long long action;  // -1: absent
        const char* shown;
        bool commandEnabled;
    } cases[] = {{-1, "Launch Quiremill viewer", false}, {1, "No next action", false},
                 {2, "Launch default PDF viewer", false}, {3, "Execute the command line", true},
                 {4, "Launch default mail client with attached PDF", false}, {5, "Show 'Save As'  window", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        setString(TEXT("LANG"), TEXT(""));
        if (c.action >= 0) setDword(TEXT("NextAction"), static_cast<DWORD>(c.action));
        setString(TEXT("ExecCmdLine"), TEXT("notepad.exe"));
        load();
        OpenSheet s;
        ASSERT_TRUE(s.show());
        HWND page = s.open(s.sheet.nextActionPage);
        EXPECT_EQ(SendDlgItemMessage(page, IDC_NA_ACTION, CB_GETCOUNT, 0, 0), 6);
        EXPECT_EQ(comboShown(page, IDC_NA_ACTION), c.shown);
        EXPECT_EQ(isEnabled(page, IDC_NA_COMMAND), c.commandEnabled);
        EXPECT_EQ(itemText(page, IDC_NA_COMMAND), "notepad.exe");
        EXPECT_TRUE(isChecked(page, IDC_NA_CONFIRM_NAME)) << "asked by default";
        EXPECT_FALSE(isChecked(page, IDC_NA_AUTO_SEND));
        s.ok();
        ASSERT_TRUE(s.closed());
        EXPECT_EQ(dword(TEXT("NextAction")), c.action < 0 ? 0 : c.action);
        EXPECT_EQ(dword(TEXT("UserConfirmAttachmentName")), 1);
        EXPECT_EQ(dword(TEXT("AutomatedMapiSend")), 0);
    }
    // Choosing the command line enables its edit, any other item disables
    // it; the command is stored without the blanks around it.
    deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
    setString(TEXT("LANG"), TEXT(""));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.nextActionPage);
    selectCombo(page, IDC_NA_ACTION, TEXT("Execute the command line"));
    EXPECT_TRUE(isEnabled(page, IDC_NA_COMMAND));
    selectCombo(page, IDC_NA_ACTION, TEXT("No next action"));
    EXPECT_FALSE(isEnabled(page, IDC_NA_COMMAND));
    selectCombo(page, IDC_NA_ACTION, TEXT("Execute the command line"));
    // Blanks in front and a blank with a tab at the end are to be dropped. The quotes and the
    // blank between the two parts belong to the command and stay.
    SetDlgItemText(page, IDC_NA_COMMAND, TEXT("  \"c:\\tools\\stamp.exe\" \"%s\" \t"));
    TestHelper::setCheck(page, IDC_NA_CONFIRM_NAME, false);
    TestHelper::setCheck(page, IDC_NA_AUTO_SEND, true);
    s.ok();
    ASSERT_TRUE(s.closed());
    EXPECT_EQ(dword(TEXT("NextAction")), 3);
    EXPECT_EQ(text(TEXT("ExecCmdLine")), "\"c:\\tools\\stamp.exe\" \"%s\"");
    EXPECT_EQ(dword(TEXT("UserConfirmAttachmentName")), 0);
    EXPECT_EQ(dword(TEXT("AutomatedMapiSend")), 1);
}

TEST_F(OptionsSheetTest, NextActionOutOfRangeIsRefusedUntilAnItemIsChosen) {
    // 9 is beyond the six items, so nothing is selected. Unlike the N-up or general page, this
    // page does not keep such a number on OK: it refuses to be saved or left until an item is
    // chosen.
    setDword(TEXT("NextAction"), 9);
    // Flags the check boxes cannot show stay as they are while untouched.
    setDword(TEXT("UserConfirmAttachmentName"), 7);
    setDword(TEXT("AutomatedMapiSend"), 2);
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.nextActionPage);
    EXPECT_EQ(comboShown(page, IDC_NA_ACTION), "<none>");
    EXPECT_FALSE(isChecked(page, IDC_NA_CONFIRM_NAME));
    s.ok();
    EXPECT_FALSE(s.closed());
    s.open(s.sheet.generalPage);
    EXPECT_EQ(s.sheet.currentPage(), &s.sheet.nextActionPage) << "the page cannot be left";
    EXPECT_EQ(dword(TEXT("NextAction")), 9);
    selectCombo(page, IDC_NA_ACTION, TEXT("Launch default PDF viewer"));
    s.ok();
    ASSERT_TRUE(s.closed());
    EXPECT_EQ(dword(TEXT("NextAction")), 2);
    // The flags 7 and 2 have no exact picture in a check box. The boxes were not touched, so the
    // stored numbers are written back even though the action on the same page was changed.
    EXPECT_EQ(dword(TEXT("UserConfirmAttachmentName")), 7);
    EXPECT_EQ(dword(TEXT("AutomatedMapiSend")), 2);
}

TEST(EmailFormProtocol, ValuesAreEncodedAndDecoded) {
    // Letters, digits and the characters * - . / : @ _ stay as they are. Other characters up to
    // 0xFF become "%" and two hexadecimal digits, so an ampersand is "%26" and the u with
    // diaeresis "%FC"; those above become "%u" and four digits, such as "%u20AC" for the euro
    // sign. Since "&", "=" and "+" are encoded, a value cannot be taken for a separator.
    struct Case {
        const TCHAR* plain;
        const char* encoded;
    } cases[] = {
        {TEXT("Az09*-./:@_"), "Az09*-./:@_"},
        {TEXT("a+b@example.org"), "a%2Bb@example.org"},
        {TEXT("p&w=d"), "p%26w%3Dd"},
        {TEXT("\"Jo Smith\" <jo@x.org>, 'Ann'"), "%22Jo%20Smith%22%20%3Cjo@x.org%3E%2C%20%27Ann%27"},
        {TEXT("100%\r\n"), "100%25%0D%0A"},
        {TEXT("Gr\x00fc\x00df"), "Gr%FC%DF"},
        {TEXT("\x20ac \x0416"), "%u20AC%20%u0416"},
        {TEXT(""), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(N(encodeFormValue(c.plain)), c.encoded);
        EXPECT_EQ(N(decodeFormValue(toTString(c.encoded))), N(c.plain));
    }
    // These forms are accepted when reading though the encoder does not produce them: a plus sign
    // means a blank, and the hexadecimal digits may be in lower case. An incomplete or wrong code
    // such as "%4", "%u12" or "%zz" is kept as ordinary text.
    struct Decoded {
        const char* text;
        const TCHAR* value;
    } decoded[] = {{"a+b", TEXT("a b")},   {"%u20ac%e4", TEXT("\x20ac\x00e4")}, {"%zz%", TEXT("%zz%")},
                   {"%4", TEXT("%4")},      {"%u12", TEXT("%u12")},           {"50%", TEXT("50%")},
                   {"%u00e4x", TEXT("\x00e4x")}};
    for (const Decoded& d : decoded) EXPECT_EQ(N(decodeFormValue(toTString(d.text))), N(d.value)) << d.text;
    // A name that occurs twice keeps its last value, so "a" is 2. A piece is split at its first
    // equals sign, which leaves "x=y" as the value of "d". A piece without one still gives an
    // entry, and empty pieces give none, so four names remain.
    std::map<TString, TString> pieces = splitFormText(TEXT("a=1&b=&c&a=2&d=x=y&&"));
    EXPECT_EQ(pieces.size(), 4u);
    EXPECT_EQ(N(pieces[TEXT("a")]), "2");
    EXPECT_EQ(N(pieces[TEXT("b")]), "");
    EXPECT_EQ(pieces.count(TEXT("c")), 1u);
    EXPECT_EQ(N(pieces[TEXT("d")]), "x=y");
}

// The form host the tests put in: notes what the dialog gave it and
// answers the scripted result.
struct FormScript {
    std::vector<std::string> forms, arguments;
    // What the form answers. An empty string means that the user cancelled.
    TString result;
};
// The form host is a plain function without a context parameter, so it reaches the current test's
// script through this pointer. It is set in SetUp and cleared in TearDown.
FormScript* g_script = nullptr;
// Takes the place of the real form window: it notes the form's path and the argument it was given
// and returns the prepared answer at once. The tests can thus check both directions of the
// exchange without a dialog on the screen.
TString scriptedForm(HWND, const TString& formPath, const TString& argument, int width, int height) {
    EXPECT_EQ(width, 850);
    EXPECT_EQ(height, 600);
    g_script->forms.push_back(N(formPath));
    g_script->arguments.push_back(N(argument));
    return g_script->result;
}

class EmailSettingsTest : public OptionsSheetTest {
protected:
    void SetUp() override {
        OptionsSheetTest::SetUp();
        g_script = &script;
        previous_ = setEmailFormHost(scriptedForm);
        TCHAR folder[MAX_PATH] = {};
        getAppDataFolder(folder);
        dataFolder = folder;
        // The folder may come with or without a backslash at its end. It is taken off, as the
        // paths below are joined with one of their own and compared as text.
        if (!dataFolder.empty() && dataFolder.back() == '\\') dataFolder.pop_back();
        // The form is there: nothing to unpack.
        CreateDirectory((dataFolder + TEXT("\\htmlarea")).c_str(), nullptr);
        for (const TCHAR* name : {TEXT("\\htmlarea\\emailConfig.html"), TEXT("\\htmlarea\\emailConfig_de.html")})
            writeFileBytes(dataFolder + name, "<html></html>\n");
    }
    void TearDown() override {
        // The host is set back before the script pointer is cleared, so scriptedForm cannot be
        // called without a script. The base class comes last because it removes the key.
        setEmailFormHost(previous_);
        g_script = nullptr;
        app().automationMode = false;
        OptionsSheetTest::TearDown();
    }
    // Fills every e-mail value with something that is sensitive to encoding: an ampersand, quotes,
    // a percent sign, plus signs, blanks, and a password containing separators. The "\\n" in the
    // body is a backslash and the letter n, two characters, which is how line breaks are stored.
    void storeAll(const TString& suffix = TString()) {
        setDword(TEXT("EmailSendMethod"), 184, suffix);
        setString(TEXT("EmailSubject"), TEXT("Invoice & more"), suffix);
        setString(TEXT("EmailBody"), TEXT("Dear \"Jo\",\\nsee 50% off"), suffix);
        setString(TEXT("EmailTo"), TEXT("a+b@example.org"), suffix);
        setString(TEXT("EmailCC"), TEXT("c@example.org"), suffix);
        setString(TEXT("EmailBCC"), TEXT(""), suffix);
        setString(TEXT("EmailAttachmentsList"), TEXT("c:\\terms.pdf;c:\\x y.pdf"), suffix);
        setString(TEXT("EmailSmtpFrom"), TEXT("me@example.org"), suffix);
        setString(TEXT("EmailSmtpServer"), TEXT("mail.example.org"), suffix);
        setString(TEXT("EmailSmtpUser"), TEXT("me"), suffix);
        setString(TEXT("EmailSmtpPass"), encodeStoredPassword(TEXT("p&w=d+1")).c_str(), suffix);
        setString(TEXT("EmailAttachmentName"), TEXT("stored.pdf"), suffix);
    }
    FormScript script;
    TString dataFolder;

private:
    EmailFormHost previous_ = nullptr;
};

TEST_F(EmailSettingsTest, EveryFieldGoesToTheFormAndComesBack) {
    storeAll();
    load();
    // The answer mixes both ways of writing a blank, "+" and "%20", and gives a real plus sign as
    // "%2B". "EmailCC=" and "EmailAttachmentsList=" are present and empty, which clears the stored
    // values, whereas a name that is left out would keep them.
    script.result = TEXT("EmailSendMethod=182&EmailSubject=Q%u20AC+report&EmailBody=Line1%5Cnline2&")
                    TEXT("EmailTo=x%2By@example.org%2C%20%22Ann%20B%22%20%3Cann@example.org%3E&EmailCC=&EmailBCC=z@example.org&")
                    TEXT("EmailAttachmentName=out.pdf&EmailAttachmentsList=&EmailSmtpFrom=f@example.org&")
                    TEXT("EmailSmtpServer=smtp.example.org&EmailSmtpUser=%22u%22&EmailSmtpPass=n%26w%3D%2B");
    EmailConfigDialog dialog;
    EXPECT_EQ(dialog.doModal(nullptr), 1);
    ASSERT_EQ(script.arguments.size(), 1u);
    // The argument is compared as a whole, so the order of the fields is fixed here as well. The
    // password is in it as plain text in the form's encoding, not in its stored form, because the
    // form has to show and return it.
    EXPECT_EQ(script.arguments[0],
              "IsMailMergeDlg=0&ToAddressMand=0&EmailSendMethod=184&EmailSubject=Invoice%20%26%20more&"
              "EmailBody=Dear%20%22Jo%22%2C%5Cnsee%2050%25%20off&EmailTo=a%2Bb@example.org&EmailCC=c@example.org&"
              "EmailBCC=&EmailAttachmentsList=c:%5Cterms.pdf%3Bc:%5Cx%20y.pdf&EmailSmtpFrom=me@example.org&"
              "EmailSmtpServer=mail.example.org&EmailSmtpUser=me&EmailSmtpPass=p%26w%3Dd%2B1&"
              "EmailAttachmentName=stored.pdf");
    EXPECT_EQ(script.forms[0], N(dataFolder + TEXT("\\htmlarea\\emailConfig.html")));
    EXPECT_EQ(dialog.sendMethod, 182);
    EXPECT_EQ(dword(TEXT("EmailSendMethod")), 182);
    EXPECT_EQ(text(TEXT("EmailSubject")), N(TEXT("Q\x20ac report")));
    EXPECT_EQ(text(TEXT("EmailBody")), "Line1\\nline2");
    EXPECT_EQ(text(TEXT("EmailTo")), "x+y@example.org, \"Ann B\" <ann@example.org>");
    EXPECT_EQ(text(TEXT("EmailCC")), "") << "an empty field clears the value";
    EXPECT_EQ(text(TEXT("EmailBCC")), "z@example.org");
    EXPECT_EQ(text(TEXT("EmailAttachmentName")), "out.pdf");
    EXPECT_EQ(text(TEXT("EmailAttachmentsList")), "");
    EXPECT_EQ(text(TEXT("EmailSmtpFrom")), "f@example.org");
    EXPECT_EQ(text(TEXT("EmailSmtpServer")), "smtp.example.org");
    EXPECT_EQ(text(TEXT("EmailSmtpUser")), "\"u\"");
    std::string stored = text(TEXT("EmailSmtpPass"));
    EXPECT_EQ(stored.substr(0, 4), "dp1:") << "stored protected";
    EXPECT_FALSE(has(stored, "n&w"));
    EXPECT_EQ(N(decodeStoredPassword(toTString(stored.c_str()))), "n&w=+");
    // The merge copy was not touched.
    EXPECT_EQ(text(TEXT("EmailTo"), TEXT("\\merge")), "<missing>");
}

TEST_F(EmailSettingsTest, AFieldTheFormLeavesOutKeepsItsValueAndCancelWritesNothing) {
    storeAll();
    load();
    auto before = keySnapshot(key_);
    // The empty answer is the cancel: doModal gives 2 and the snapshots before and after must be
    // equal.
    script.result = TString();
    EmailConfigDialog cancelled;
    EXPECT_EQ(cancelled.doModal(nullptr), 2);
    EXPECT_EQ(keySnapshot(key_), before);
    // Only the subject comes back: the rest stays, the route too.
    script.result = TEXT("EmailSubject=New");
    EmailConfigDialog dialog;
    EXPECT_EQ(dialog.doModal(nullptr), 1);
    EXPECT_EQ(dialog.sendMethod, 184);
    EXPECT_EQ(text(TEXT("EmailSubject")), "New");
    // The new subject is copied into the old snapshot, and then the whole key is compared. That
    // way the test need not list the values that must be unchanged.
    before[N(TEXT("EmailSubject"))] = keySnapshot(key_)[N(TEXT("EmailSubject"))];
    EXPECT_EQ(keySnapshot(key_), before);
    // A route that is no number stores 0.
    script.result = TEXT("EmailSendMethod=smtp");
    EXPECT_EQ(dialog.doModal(nullptr), 1);
    EXPECT_EQ(dword(TEXT("EmailSendMethod")), 0);
}

TEST_F(EmailSettingsTest, TheMergeKeepsItsOwnCopyAndTheSendActionAsksForARecipient) {
    storeAll();
    setString(TEXT("LANG"), TEXT("DE"));
    load();
    script.result = TEXT("EmailTo=merge@example.org");
    EmailConfigDialog merge;
    // The merge reads and writes the subkey "\\merge". That subkey is empty here, so the form gets
    // empty fields and send method 182, not the printer's 184, although the printer key is filled.
    merge.mergeDialog = true;
    merge.saveButtonTextId = IDS_EMAIL_START_MERGE;
    EXPECT_EQ(merge.doModal(nullptr), 1);
    ASSERT_EQ(script.arguments.size(), 1u);
    EXPECT_EQ(script.arguments[0],
              "IsMailMergeDlg=1&ToAddressMand=0&EmailSendMethod=182&EmailSubject=&EmailBody=&EmailTo=&EmailCC=&"
              "EmailBCC=&EmailAttachmentsList=&EmailSmtpFrom=&EmailSmtpServer=&EmailSmtpUser=&EmailSmtpPass=&"
              "EmailAttachmentName=&SaveButtonName=Start%20Mail%20Merge");
    // The language decides the form: with "DE" it is the file with the suffix "_de".
    EXPECT_EQ(script.forms[0], N(dataFolder + TEXT("\\htmlarea\\emailConfig_de.html")));
    EXPECT_EQ(merge.sendMethod, 182);
    EXPECT_EQ(text(TEXT("EmailTo"), TEXT("\\merge")), "merge@example.org");
    EXPECT_EQ(text(TEXT("EmailTo")), "a+b@example.org");

    // The send action's question: recipient required, its attachment name
    // before the stored one, the "Send" button; "de" is not "DE".
    setString(TEXT("LANG"), TEXT("de"));
    load();
    script.result = TEXT("EmailSendMethod=184&EmailTo=carl@example.org");
    // Starts with another method than the form answers, so the 184 below must have been passed out
    // through the pointer.
    int route = 181;
    EXPECT_EQ(askEmailSettings(nullptr, TEXT("Invoice 7.pdf"), &route), 1);
    EXPECT_EQ(route, 184);
    ASSERT_EQ(script.arguments.size(), 2u);
    EXPECT_TRUE(has(script.arguments[1], "IsMailMergeDlg=0&ToAddressMand=1&EmailSendMethod=184&")) << script.arguments[1];
    // The name handed in with the call stands in the argument in place of the stored "stored.pdf",
    // and "Send" is the caption for the form's button.
    EXPECT_TRUE(has(script.arguments[1], "&EmailAttachmentName=Invoice%207.pdf&SaveButtonName=Send")) << script.arguments[1];
    EXPECT_EQ(script.forms[1], N(dataFolder + TEXT("\\htmlarea\\emailConfig.html")));
    EXPECT_EQ(text(TEXT("EmailTo")), "carl@example.org");
    script.result = TString();
    EXPECT_EQ(askEmailSettings(nullptr, TEXT("x.pdf"), &route), 2);
}

TEST_F(EmailSettingsTest, AKeyThatCannotBeWrittenIsReported) {
    load();
    // In automation mode the message is stored as "LastMsg" in the printer key and not shown in a
    // box, which would hold the test. An earlier message is cleared first, so the text read below
    // is from this call.
    app().automationMode = true;
    app().setLastMsg(nullptr, nullptr);
    script.result = TEXT("EmailSendMethod=184&EmailTo=t@example.org&EmailSmtpPass=x");
    EmailConfigDialog dialog;
    // A key name beyond the registry's limit of 255 characters cannot be made.
    dialog.keyPath = key_ + TEXT("\\") + TString(300, 'k');
    EXPECT_EQ(dialog.doModal(nullptr), 2);
    std::string said = rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg"));
    // The message names the fields that were in the answer and could not be stored, in this order;
    // the fields that the form did not return are not in the list.
    EXPECT_TRUE(has(said, "could not be saved: EmailSendMethod, EmailTo, EmailSmtpPass")) << said;
}

TEST_F(EmailSettingsTest, TheEmailSettingsButtonEditsThePrintersSettings) {
    storeAll();
    load();
    script.result = TEXT("EmailSendMethod=181&EmailTo=d@example.org");
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.nextActionPage);
    TestHelper::clickControl(page, IDC_NA_EMAIL_SETTINGS);
    ASSERT_EQ(script.arguments.size(), 1u);
    EXPECT_TRUE(has(script.arguments[0], "IsMailMergeDlg=0&ToAddressMand=0&EmailSendMethod=184&")) << script.arguments[0];
    EXPECT_FALSE(has(script.arguments[0], "SaveButtonName"));
    // Written straight away, before the sheet's OK.
    EXPECT_EQ(text(TEXT("EmailTo")), "d@example.org");
    EXPECT_EQ(dword(TEXT("EmailSendMethod")), 181);
    s.cancel();
    // Cancel does not take the e-mail values back, because the dialog behind the button has its
    // own OK and had saved them already.
    EXPECT_EQ(text(TEXT("EmailTo")), "d@example.org");
}

// A form that is missing is unpacked first, by the program of the program
// directory in the data folder; one that takes too long is not waited for.
TEST_F(EmailSettingsTest, AMissingFormIsUnpackedFirst) {
    TString program = uniqueFolder("qmoptions-unpack-");
    ASSERT_TRUE(CopyFile(toTString(QM_UNPACK_STANDIN).c_str(), (program + TEXT("\\tvrhtma.exe")).c_str(), FALSE));
    setProgramDirectoryForTesting((program + TEXT("\\")).c_str());
    TString record = program + TEXT("\\record.txt");
    // Passed in the environment, which the started program inherits. It writes its command line
    // and folder to this file, and the test reads them back after the dialog has ended.
    SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), record.c_str());
    TString form = dataFolder + TEXT("\\htmlarea\\emailConfig.html");
    // SetUp created the form so that the other tests need no unpacking. It is deleted here to
    // bring about the case under test, and once more below for the second run.
    DeleteFile(form.c_str());
    load();
    script.result = TEXT("EmailTo=u@example.org");
    EmailConfigDialog dialog;
    EXPECT_EQ(dialog.doModal(nullptr), 1);
    EXPECT_TRUE(fileExists(form)) << "unpacked before the form was shown";
    std::string line = fileBytes(record);
    EXPECT_TRUE(has(line, "tvrhtma.exe\" -y|")) << line;
    EXPECT_TRUE(has(line, "|" + N(dataFolder))) << line;
    EXPECT_EQ(script.forms.size(), 1u);

    // Held: the dialog goes on after its wait and the form is shown anyway.
    TString hold = TEXT("qm-unpack-hold-") + decimalText<TCHAR>(GetCurrentProcessId());
    TString done = TEXT("qm-unpack-done-") + decimalText<TCHAR>(GetCurrentProcessId());
    // The events have names so that the started program can open them, and they exist before it
    // starts. They are of the manual-reset kind and not signalled at first, so the program is held
    // until the test sets the first one.
    ScopedHandle holdEvent(CreateEvent(nullptr, TRUE, FALSE, hold.c_str()));
    ScopedHandle doneEvent(CreateEvent(nullptr, TRUE, FALSE, done.c_str()));
    SetEnvironmentVariable(TEXT("QM_UNPACK_HOLD"), hold.c_str());
    SetEnvironmentVariable(TEXT("QM_UNPACK_DONE"), done.c_str());
    DWORD previousWait = g_formUnpackWait;
    // The wait is shortened to 300 milliseconds so that the test does not spend the regular time.
    // The former value is put back below.
    g_formUnpackWait = 300;
    DeleteFile(form.c_str());
    EXPECT_EQ(dialog.doModal(nullptr), 1);
    EXPECT_EQ(script.forms.size(), 2u);
    EXPECT_FALSE(fileExists(form)) << "the program was still held";
    SetEvent(holdEvent.get());
    // The released program is given 20 seconds to report its end. The test waits for it because
    // its file and folder are removed next, and a running program's file cannot be deleted.
    EXPECT_EQ(WaitForSingleObject(doneEvent.get(), 20000), WAIT_OBJECT_0) << "the held program never ended: " << fileBytes(record);
    g_formUnpackWait = previousWait;
    SetEnvironmentVariable(TEXT("QM_UNPACK_HOLD"), nullptr);
    SetEnvironmentVariable(TEXT("QM_UNPACK_DONE"), nullptr);
    SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), nullptr);
    setProgramDirectoryForTesting(nullptr);
    // The stand-in may still be closing its files.
    DeleteFile((program + TEXT("\\tvrhtma.exe")).c_str());
    removeTree(program);
}

// --- the form host ---------------------------------------------------------------

// What the user of the form does: notes the fields shown, types new ones.
struct FormUser {
    // The texts found in the form before anything is typed, by control id.
    std::map<int, std::string> shown;
    std::string route, okText, box;
    // The texts to type, by control id. Fields that are not named keep what the argument put in
    // them, which is how the tests tell fields passed through from fields changed.
    std::map<int, TString> typed;
    int routeIndex = -1;
    // The form's window, noted on the first call, so that a later call for the warning box can
    // reach the form behind it.
    HWND form = nullptr;
    bool fillOnBox = false;  // the To field filled only after the warning
};
// The form's text fields, read by useForm in one loop. The route is a combo box and is read
// separately by its selected item.
const int kFormFields[] = {IDC_MF_TO, IDC_MF_CC, IDC_MF_BCC, IDC_MF_SUBJECT, IDC_MF_BODY, IDC_MF_ATTACHMENT_NAME,
                           IDC_MF_ATTACHMENTS, IDC_MF_SMTP_FROM, IDC_MF_SMTP_SERVER, IDC_MF_SMTP_USER, IDC_MF_SMTP_PASS};

void useForm(HWND dialog, void* context) {
    FormUser& u = *static_cast<FormUser*>(context);
    // The form and the warning box have the same caption, so one watch finds both and calls this
    // function for each. The recipient field exists in the form alone and tells them apart.
    if (!GetDlgItem(dialog, IDC_MF_TO)) {
        // The warning box over the form.
        TCHAR text[512] = {};
        GetDlgItemText(dialog, 0xFFFF, text, 512);
        u.box = N(text);
        if (u.fillOnBox && u.form) {
            SetDlgItemText(u.form, IDC_MF_TO, TEXT("late@example.org"));
            // Posted and not sent: the callback can return without waiting for the form to handle
            // its OK, and the watch gets to answer the warning box.
            PostMessage(u.form, WM_COMMAND, IDOK, 0);
        }
        return;
    }
    u.form = dialog;
    for (int id : kFormFields) u.shown[id] = itemText(dialog, id);
    u.route = comboShown(dialog, IDC_MF_ROUTE);
    u.okText = itemText(dialog, IDOK);
    for (const auto& t : u.typed) SetDlgItemText(dialog, t.first, t.second.c_str());
    if (u.routeIndex >= 0) SendDlgItemMessage(dialog, IDC_MF_ROUTE, CB_SETCURSEL, static_cast<WPARAM>(u.routeIndex), 0);
}

TEST_F(OptionsSheetTest, TheFormShowsTheArgumentAndAnswersInTheSameForm) {
    TString argument = TEXT("IsMailMergeDlg=0&ToAddressMand=0&EmailSendMethod=183&EmailSubject=Q%u20AC&")
                       TEXT("EmailBody=a%5Cnb&EmailTo=a%2Bb@example.org&EmailCC=&EmailBCC=&EmailAttachmentsList=&")
                       TEXT("EmailSmtpFrom=&EmailSmtpServer=&EmailSmtpUser=&EmailSmtpPass=p%26w&")
                       TEXT("EmailAttachmentName=x.pdf&SaveButtonName=Send");
    FormUser user;
    // The text contains a comma inside quotes, angle brackets and a plus sign. In the answer they
    // appear as codes, so the form must encode what the user typed and not pass it on as it is.
    user.typed[IDC_MF_CC] = TEXT("\"C, D\" <c+d@example.org>");
    user.typed[IDC_MF_BODY] = TEXT("one\r\ntwo");
    user.typed[IDC_MF_SMTP_PASS] = TEXT("s=e&c+r t");
    user.routeIndex = 3;
    TString result;
    {
        DialogWatch watch(TEXT("Email Settings"), 0, IDOK, true, useForm, &user);
        result = showEmailForm(nullptr, TEXT("c:\\nowhere\\emailConfig.html"), argument, 850, 600);
        watch.stop();
    }
    EXPECT_EQ(user.route, "Outlook (HTML tags in body allowed)");
    EXPECT_EQ(user.okText, "Send");
    EXPECT_EQ(user.shown[IDC_MF_TO], "a+b@example.org");
    EXPECT_EQ(user.shown[IDC_MF_SUBJECT], N(TEXT("Q\x20ac")));
    // A line break has two forms: the two characters backslash and n in the argument, and a
    // carriage return with a line feed in the edit. It is changed on the way in here and changed
    // back in the answer, where "one" and "two" are joined by "%5Cn".
    EXPECT_EQ(user.shown[IDC_MF_BODY], "a\r\nb");
    EXPECT_EQ(user.shown[IDC_MF_SMTP_PASS], "p&w");
    EXPECT_EQ(user.shown[IDC_MF_ATTACHMENT_NAME], "x.pdf");
    // The fourth entry of the route list, index 3, answers as 184. The fields have an order of
    // their own, in which the subject follows the recipients; the reader takes them by name, so it
    // need not match that of the argument.
    EXPECT_EQ(N(result),
              "EmailSendMethod=184&EmailTo=a%2Bb@example.org&EmailCC=%22C%2C%20D%22%20%3Cc%2Bd@example.org%3E&"
              "EmailBCC=&EmailSubject=Q%u20AC&EmailBody=one%5Cntwo&EmailAttachmentName=x.pdf&EmailAttachmentsList=&"
              "EmailSmtpFrom=&EmailSmtpServer=&EmailSmtpUser=&EmailSmtpPass=s%3De%26c%2Br%20t");
    // Cancel answers nothing.
    FormUser idle;
    DialogWatch watch(TEXT("Email Settings"), 0, IDCANCEL, true, useForm, &idle);
    EXPECT_EQ(N(showEmailForm(nullptr, TEXT("c:\\f.html"), argument, 850, 600)), "");
    watch.stop();
}

TEST_F(OptionsSheetTest, TheFormWantsARecipientWhenOneIsRequired) {
    FormUser user;
    // The recipient is missing at the first OK. When the warning appears, the callback fills the
    // field and presses OK again, so the answer comes from the second attempt and also proves that
    // the form stayed open after the first.
    user.fillOnBox = true;
    TString result;
    {
        DialogWatch watch(TEXT("Email Settings"), 0, IDOK, true, useForm, &user);
        result = showEmailForm(nullptr, TEXT("c:\\f.html"), TEXT("IsMailMergeDlg=0&ToAddressMand=1&EmailSendMethod=184&EmailTo="), 850, 600);
        watch.stop();
    }
    EXPECT_EQ(user.box, "Please enter at least one recipient in \"To:\".");
    EXPECT_EQ(user.okText, "OK");
    EXPECT_TRUE(has(N(result), "EmailTo=late@example.org&")) << N(result);
}

TEST_F(EmailSettingsTest, TheFormHostWritesWhatTheUserTyped) {
    storeAll();
    load();
    // Null puts the application's own form back in the place of scriptedForm, so this test runs
    // the whole way from the registry through a real dialog and back.
    setEmailFormHost(nullptr);
    FormUser user;
    user.typed[IDC_MF_TO] = TEXT("a+b@example.org; \"Q\" <q@example.org>");
    user.typed[IDC_MF_BCC] = TEXT("");
    user.typed[IDC_MF_SMTP_PASS] = TEXT("n\x00e9w+&=");
    EmailConfigDialog dialog;
    {
        DialogWatch watch(TEXT("Email Settings"), 0, IDOK, true, useForm, &user);
        EXPECT_EQ(dialog.doModal(nullptr), 1);
        watch.stop();
    }
    EXPECT_EQ(user.shown[IDC_MF_SMTP_PASS], "p&w=d+1") << "the form sees the plain password";
    EXPECT_EQ(user.shown[IDC_MF_BODY], "Dear \"Jo\",\r\nsee 50% off");
    EXPECT_EQ(text(TEXT("EmailTo")), "a+b@example.org; \"Q\" <q@example.org>");
    EXPECT_EQ(text(TEXT("EmailBody")), "Dear \"Jo\",\\nsee 50% off");
    // The subject was not typed in. It has been encoded for the form, shown, encoded again and
    // decoded, and must be the same as before, ampersand included.
    EXPECT_EQ(text(TEXT("EmailSubject")), "Invoice & more");
    EXPECT_EQ(text(TEXT("EmailAttachmentsList")), "c:\\terms.pdf;c:\\x y.pdf");
    EXPECT_EQ(text(TEXT("EmailAttachmentName")), "stored.pdf");
    EXPECT_EQ(dword(TEXT("EmailSendMethod")), 184);
    EXPECT_EQ(N(decodeStoredPassword(toTString(text(TEXT("EmailSmtpPass")).c_str()))), N(TEXT("n\x00e9w+&=")));
}

TEST_F(OptionsSheetTest, TheFormFitsItsTextsInEveryLanguage) {
    load();
    LCID previous = GetThreadLocale();
    for (const char* lang : {"EN", "DE", "FR", "ES"}) {
        SCOPED_TRACE(lang);
        setLanguage(toTString(lang).c_str(), nullptr, nullptr);
        // The long caption "Start Mail Merge" is used so that the button is checked with more than
        // a short "OK".
        EmailFormDialog form(TEXT("EmailSendMethod=184&SaveButtonName=Start%20Mail%20Merge"));
        ASSERT_TRUE(form.create(nullptr));
        ShowWindow(form.hwnd(), SW_SHOW);
        EXPECT_EQ(layoutProblems(form.hwnd()), "");
        if (std::string(lang) == "DE") EXPECT_EQ(itemText(form.hwnd(), IDCANCEL), "Abbrechen");
        SetForegroundWindow(form.hwnd());
        RedrawWindow(form.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Screenshot shot = captureWindowOnScreen(form.hwnd());
        EXPECT_TRUE(shot.writeBmp(artifactPath((std::string("email-form-") + lang + ".bmp").c_str())));
        DestroyWindow(form.hwnd());
    }
    SetThreadLocale(previous);
}

// --- the watermark as a renderer draws it ------------------------------------

// The stored fragment's bytes (its text is plain ASCII and Latin-1).
std::string fragmentBytes(const TString& fragment) {
    // Takes the low byte of each character, which is the whole character up to 0xFF. The rendering
    // test first checks that the stored text has none above that, so nothing is cut off here.
    std::string out;
    for (TCHAR c : fragment) out += static_cast<char>(static_cast<unsigned>(c) & 0xFF);
    return out;
}

// The font of the watermark as the driver's document carries it: the
// system's font file embedded, its advances (by fontTools, from the file
// itself) as the widths of the ANSI encoding's codes 32 to 255.
struct EmbeddedFont {
    std::string baseFont, file;
    // Makes three objects that follow one another from the number given: the font, its descriptor
    // and the font file. They refer to each other by number, so with 5 the font names descriptor
    // 6, which names file 7. The caller must put them at just these places in the document.
    std::vector<std::string> objects(int first) const {
        // The script prints 224 widths, one for each code from 32 to 255, in thousandths of the
        // font size: an advance of 1139 in a font of 2048 units per em gives 556. Codes that the
        // encoding leaves undefined and characters the font lacks get 0, so that the position in
        // the list still matches the code.
        std::string script =
            "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\ncmap = f.getBestCmap()\n"
            "upem = f['head'].unitsPerEm\nout = []\nfor code in range(32, 256):\n"
            "    try:\n        ch = bytes([code]).decode('cp1252')\n    except UnicodeDecodeError:\n"
            "        out.append(0)\n        continue\n    g = cmap.get(ord(ch))\n"
            "    out.append(round(f['hmtx'][g][0] * 1000 / upem) if g else 0)\nprint(' '.join(map(str, out)))\n";
        writeFileBytes(drivePath(scratchDir()) + TEXT("\\widths.py"), script);
        TCHAR windows[MAX_PATH] = {};
        GetWindowsDirectory(windows, MAX_PATH);
        TString path = TString(windows) + TEXT("\\Fonts\\") + toTString(file.c_str());
        ToolRun widths = runTool("/usr/bin/python3 '" + scratchDir() + "/widths.py' '" + unixPath(path) + "'");
        EXPECT_EQ(widths.status, 0) << widths.output;
        std::string program = fileBytes(path);
        EXPECT_FALSE(program.empty()) << N(path);
        std::string n = std::to_string(first);
        return {"<< /Type /Font /Subtype /TrueType /BaseFont /" + baseFont +
                    " /FirstChar 32 /LastChar 255 /Widths [" + widths.output + "] /Encoding /WinAnsiEncoding "
                    "/FontDescriptor " + std::to_string(first + 1) + " 0 R >>",
                "<< /Type /FontDescriptor /FontName /" + baseFont +
                    " /Flags 32 /FontBBox [-600 -300 2000 1100] /ItalicAngle 0 /Ascent 900 /Descent -220 "
                    "/CapHeight 700 /StemV 80 /FontFile2 " + std::to_string(first + 2) + " 0 R >>",
                "<< /Length " + std::to_string(program.size()) + " /Length1 " + std::to_string(program.size()) +
                    " >>\nstream\n" + program + "\nendstream"};
    }
};

// A page of the content with the font as /F1 (A4 unless wider).
std::string pageWithFont(const std::string& content, const EmbeddedFont& font, int width = 595) {
    // The first four objects are the catalogue, the page tree, the page and its content, so the
    // font starts at number 5, which the page's resources name as /F1. An object added in front
    // would shift these numbers and break the references.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                                            " 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                                        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                            "\nendstream"};
    for (const std::string& o : font.objects(5)) objects.push_back(o);
    return makePdf(objects, "/Root 1 0 R");
}

// A page with a black bar and the fragment drawn behind or over it as the
// printer driver does: in a graphics state of its own, with the font the
// page chose.
std::string watermarkedPdf(const std::string& fragment, const EmbeddedFont& font, int size, bool over,
                           const std::string& bar) {
    // The q and Q around the fragment confine its turned matrix, its grey and its text mode.
    // Without them a page drawn after the mark would be turned and grey as well. The order of the
    // two parts is the whole difference between "over" and "behind", since PDF paints later
    // content on top.
    std::string mark = "q /F1 " + std::to_string(size) + " Tf " + fragment + " Q\n";
    std::string page = bar.empty() ? "" : "q 0 0 0 rg " + bar + " re f Q\n";
    return pageWithFont(over ? page + mark : mark + page, font);
}

// pdftoppm's grey rendering of the document at `dpi`.
Raster renderedPage(const std::string& pdf, const char* name, int dpi) {
    // An empty raster with width 0 is returned when no page was rendered. Callers assert the width
    // before they look at pixels.
    std::string file = scratchDir() + "/" + name;
    EXPECT_TRUE(writeFileBytes(drivePath(scratchDir()) + TEXT("\\") + toTString(name), pdf));
    std::vector<std::string> pages = renderPages(file, "", dpi, true);
    return pages.empty() ? Raster() : Raster::parse(pages[0]);
}

// Left and right ends, in points, of the ink in the rows of a band (PDF y
// from `low` to `high`).
std::pair<double, double> inkSpan(const Raster& r, double scale, double low, double high) {
    // The start values are beyond both ends, so the first dark pixel sets them. If the band has no
    // ink, the left end stays greater than the right one, which gives a negative width and not a
    // false match.
    int first = r.width, last = -1;
    for (int y = 0; y < r.height; ++y) {
        // Image rows count from the top and PDF heights from the bottom, so the middle of the row
        // is turned over against the page height of 842. At scale 2, row 283 lies at 842 - 141.75
        // = 700.25.
        double py = 842 - (y + 0.5) / scale;
        if (py < low || py > high) continue;
        for (int x = 0; x < r.width; ++x)
            if (r.at(x, y) < 128) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    }
    return {first / scale, (last + 1) / scale};
}

TEST_F(OptionsSheetTest, TheWatermarkIsDrawnWhereAndHowThePageSays) {
    struct Case {
        const char* what;
        const TCHAR* text;
        const char* font;  // the page's font name
        const char* file;  // the system's file of it
        int size, style, grey;
        const char* extracted;  // pdftotext's UTF-8 of the text
    } cases[] = {
        {"fill", TEXT("Sample"), "Arial", "arial.ttf", 35, 0, 50, "Sample"},
        {"beyond Latin-1", TEXT("\x00dcn\x00ef") TEXT("c\x00f6") TEXT("d\x00e9 \x20acuro \x2013 \x201cZitat\x201d"), "Arial", "arial.ttf", 30, 0, 40,
         "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe2\x82\xac" "uro \xe2\x80\x93 \xe2\x80\x9cZitat\xe2\x80\x9d"},
        {"stroke", TEXT("Draft (1)"), "Arial Bold", "arialbd.ttf", 60, 1, 0, "Draft (1)"},
    };
    const double scale = 2;  // 144 dpi
    const double c = 0.70710678;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        load();
        {
            OpenSheet s;
            ASSERT_TRUE(s.show());
            HWND page = s.open(s.sheet.watermarkPage);
            SetDlgItemText(page, IDC_WM_TEXT, k.text);
            selectCombo(page, IDC_WM_FONT, toTString(k.font).c_str());
            SetDlgItemInt(page, IDC_WM_SIZE, static_cast<UINT>(k.size), TRUE);
            SendDlgItemMessage(page, IDC_WM_STYLE, CB_SETCURSEL, static_cast<WPARAM>(k.style), 0);
            SetDlgItemInt(page, IDC_WM_GREY, static_cast<UINT>(k.grey), TRUE);
            s.ok();
            ASSERT_TRUE(s.closed());
        }
        load();
        TString stored = app().getStringOption(TEXT("watermark"), TEXT(""));
        // A character in the fragment stands for one byte of the page content. A larger one would
        // lose its upper part in fragmentBytes, and the drawn text would differ from the stored
        // one.
        for (TCHAR ch : stored) EXPECT_LE(static_cast<unsigned>(ch), 0xFFu) << "one byte a character: " << N(stored);
        std::string bytes = fragmentBytes(stored);
        double w = measureTextWidth(toTString(k.font).c_str(), k.size, k.text);
        EmbeddedFont font{"Mark", k.file};
        // The start is worked out here a second time from the measured width, in the way the page
        // does it, and cut to a whole number. The drawn pixels are compared with this point
        // further down, so a fragment with another start would fail there.
        double x0 = static_cast<int>(std::cos(0.785398) * (297.5 - (w * 0.5 - 100))), y0 = 297;

        // The width: the renderer's advance of the string, from the ink of
        // the string drawn once and twice (the side bearings cancel).
        size_t open = bytes.find("BT (") + 4, close = bytes.find(")Tj ET");
        std::string str = bytes.substr(open, close - open);
        // The same string is drawn once at height 700 and twice in a row at height 500, upright
        // and far enough apart for the two bands of rows not to meet.
        std::string lines = "q BT /F1 " + std::to_string(k.size) + " Tf 20 700 Td (" + str + ") Tj ET BT /F1 " +
                            std::to_string(k.size) + " Tf 20 500 Td (" + str + str + ") Tj ET Q";
        // Wide enough for the string twice.
        std::string plain = pageWithFont(lines, font, 1400);
        Raster flat = renderedPage(plain, "watermark-width.pdf", 72 * static_cast<int>(scale));
        ASSERT_GT(flat.width, 0);
        auto once = inkSpan(flat, scale, 700 - k.size * 0.3, 700 + k.size);
        auto twice = inkSpan(flat, scale, 500 - k.size * 0.3, 500 + k.size);
        // The ink of one string is its advance less the blank margins at both ends; the ink of two
        // is twice the advance less the same margins. The difference is the advance alone: with an
        // advance of 100 and margins of 3 the spans are 97 and 197.
        double advance = (twice.second - twice.first) - (once.second - once.first);
        EXPECT_NEAR(advance, w, 1.0) << "measured " << w << ", drawn " << advance;
        ToolRun words = runTool("pdftotext -enc UTF-8 '" + scratchDir() + "/watermark-width.pdf' -");
        EXPECT_TRUE(has(words.output, k.extracted)) << words.output;

        // Where and how: every inked pixel within the text's box turned by
        // 45 degrees about (x, 297), reaching its ends and its height.
        Raster r = renderedPage(watermarkedPdf(bytes, font, k.size, true, ""), "watermark.pdf",
                                72 * static_cast<int>(scale));
        ASSERT_GT(r.width, 0);
        // The limits of the ink in the text's own directions: u runs along the baseline and n
        // upwards from it. They start at extremes so that the first inked pixel sets all four.
        double uMin = 1e9, uMax = -1e9, nMin = 1e9, nMax = -1e9;
        int darkest = 255, inked = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                int v = r.at(x, y);
                // Pixels that are nearly white are taken as paper. Counting the faint edge pixels
                // of smoothed letters would widen the measured box.
                if (v >= 250) continue;
                ++inked;
                darkest = std::min(darkest, v);
                double px = (x + 0.5) / scale - x0, py = 842 - (y + 0.5) / scale - y0;
                // Turns the pixel back by 45 degrees about the starting point. A point 10 to the
                // right and 10 up lies on the baseline: u is 20 * 0.7071 = 14.1 and n is 0.
                double u = (px + py) * c, n = (py - px) * c;
                uMin = std::min(uMin, u);
                uMax = std::max(uMax, u);
                nMin = std::min(nMin, n);
                nMax = std::max(nMax, n);
            }
        ASSERT_GT(inked, 0);
        // Together these limits fix the place and size: the ink must not leave the measured width
        // by more than 1.5 points at either end, and must fill it save for a quarter of the font
        // size, which allows for side bearings.
        EXPECT_GE(uMin, -1.5);
        EXPECT_LE(uMax, w + 1.5);
        EXPECT_GE(uMax - uMin, w - 0.25 * k.size) << "the text reaches both ends";
        EXPECT_GE(nMin, -0.35 * k.size) << "below the baseline only descenders";
        EXPECT_LE(nMax, 1.0 * k.size);
        EXPECT_GE(nMax, 0.6 * k.size) << "as tall as the size says";
        // The grey percentage is rounded to tenths, as in the fragment, and then scaled to 255: 50
        // gives 0.5 and so 128, 40 gives 102, and 0 gives black.
        int expectedGrey = static_cast<int>(std::lround(std::floor(k.grey / 10.0 + 0.5) / 10.0 * 255));
        if (k.style == 0) {
            EXPECT_NEAR(darkest, expectedGrey, 3) << "filled with the grey";
        } else {
            EXPECT_LE(darkest, expectedGrey + 90) << "outlined in the grey";
            // An outline leaves the inside of the strokes empty: far less ink
            // than the filled text of the same size.
            Raster filled = renderedPage(
                watermarkedPdf("0" + bytes.substr(1), font, k.size, true, ""), "watermark-filled.pdf",
                72 * static_cast<int>(scale));
            int filledInk = 0;
            for (int y = 0; y < filled.height; ++y)
                for (int x = 0; x < filled.width; ++x) filledInk += filled.at(x, y) < 250;
            // The comparison picture uses the same fragment with its leading text mode 1 replaced
            // by 0, so place, size and text are equal and just the drawing mode differs.
            EXPECT_LT(inked, filledInk * 0.8) << inked << " of " << filledInk;
        }

        // Behind the page's own content or over it: a black bar across the
        // middle of the text hides it or shows it.
        double mu = w / 2, mn = 0.3 * k.size;
        double bx = x0 + (mu - mn) * c, by = y0 + (mu + mn) * c;
        std::string bar = std::to_string(static_cast<int>(bx - 20)) + " " + std::to_string(static_cast<int>(by - 20)) + " 40 40";
        for (bool over : {false, true}) {
            Raster b = renderedPage(watermarkedPdf(bytes, font, k.size, over, bar), "watermark-bar.pdf",
                                    72 * static_cast<int>(scale));
            ASSERT_GT(b.width, 0);
            int lightest = 0;
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    double px = (x + 0.5) / scale, py = 842 - (y + 0.5) / scale;
                    // The search keeps 2 points away from the bar's edges, where smoothing mixes
                    // the black with the white of the page and would look like light text.
                    if (px > bx - 18 && px < bx + 18 && py > by - 18 && py < by + 18) lightest = std::max(lightest, b.at(x, y));
                }
            // Text over the bar must leave something clearly lighter than black. Black text on a
            // black bar cannot be told from it, so for grey 0 the limit is -1, and that case is
            // judged by the bar that hides the text.
            if (over) EXPECT_GT(lightest, k.grey == 0 ? -1 : 60) << "the text shows over the bar";
            else EXPECT_LT(lightest, 8) << "the bar hides the text";
        }
        // The page shows the text again as it was typed.
        OpenSheet again;
        ASSERT_TRUE(again.show());
        HWND page = again.open(again.sheet.watermarkPage);
        TCHAR shown[256] = {};
        GetDlgItemText(page, IDC_WM_TEXT, shown, 256);
        EXPECT_EQ(N(shown), N(k.text));
        again.cancel();
    }
}

TEST_F(OptionsSheetTest, AWatermarkTheFontCannotDrawIsRefused) {
    // The texts that can be drawn are those whose characters exist in the ANSI code page 1252,
    // which goes beyond Latin-1 with characters like the euro sign and the typographic quotes. The
    // Cyrillic letter and the control character 0x85 below are not in it.
    for (const TCHAR* one : {TEXT("\x00e9"), TEXT("\x20ac"), TEXT("\x2122"), TEXT("\x2013"), TEXT("\x201c"), TEXT("\x201d"),
                             TEXT("\x00dc"), TEXT(" "), TEXT("Zitat")})
        EXPECT_TRUE(watermarkTextDrawable(one)) << N(one);
    EXPECT_FALSE(watermarkTextDrawable(TEXT("\x0416")));
    EXPECT_FALSE(watermarkTextDrawable(TEXT("\x0085")));
    WatermarkFields f;
    f.text = TEXT("\x20ac(\x00e9)");
    f.style = 0;
    // The euro sign has code 0x80 in that code page and is written as octal 200. The accented
    // letter is the same in Latin-1 and stands in the fragment as it is, and the parentheses of
    // the text are written as 050 and 051 so that they do not end the string.
    EXPECT_TRUE(has(N(makeWatermarkFragment(f, 10)), "BT (\\200\\050\xc3\xa9\\051)Tj ET"));
    WatermarkFields back;
    parseWatermarkFragment(makeWatermarkFragment(f, 10), back);
    EXPECT_EQ(N(back.text), N(f.text));
    load();
    OpenSheet s;
    ASSERT_TRUE(s.show());
    HWND page = s.open(s.sheet.watermarkPage);
    SetDlgItemText(page, IDC_WM_TEXT, TEXT("\x0416\x0443\x0440"));
    // The refusal happens on OK with nothing written, and the same sheet accepts the next text
    // that can be drawn.
    s.ok();
    EXPECT_FALSE(s.closed());
    EXPECT_EQ(text(TEXT("watermark")), "<missing>");
    SetDlgItemText(page, IDC_WM_TEXT, TEXT("Ok"));
    s.ok();
    EXPECT_TRUE(s.closed());
}

TEST_F(OptionsSheetTest, DocumentSecurityProtectsTheOpenDocument) {
    load();
    TString source = testDocument("two-pages.pdf");
    ASSERT_TRUE(app().openDocument(source));
    app().modified = false;
    Typing typing;
    // The password is asked for when it is set and again to confirm it. The entries are all the
    // same, so their number and order do not matter to this test.
    typing.entries = {TEXT("Owner9"), TEXT("Owner9"), TEXT("Owner9"), TEXT("Owner9")};
    // The sheet of the one page: protect, a permissions password, printing.
    auto act = [](HWND sheet, void*) {
        // The page is a child window of the sheet. It is recognised by having the enable box among
        // its own controls, so the search does not depend on the order of the sheet's children.
        HWND page = nullptr;
        for (HWND w = GetWindow(sheet, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
            if (GetDlgItem(w, IDC_SEC_ENABLED)) page = w;
        if (!page) return;
        SendMessage(GetDlgItem(page, IDC_SEC_ENABLED), BM_CLICK, 0, 0);
        SendMessage(GetDlgItem(page, IDC_SEC_128BIT), BM_CLICK, 0, 0);
        // The prompt it opens is answered by the test's watch.
        SendMessage(GetDlgItem(page, IDC_SEC_PERM_PW), BM_CLICK, 0, 0);
        // The second entry of the printing list is selected without a notification, which is
        // enough here because the selection is read when the sheet is saved.
        SendDlgItemMessage(page, IDC_SEC_PRINTING, CB_SETCURSEL, 1, 0);
    };
    INT_PTR answer = 0;
    {
        // Both watches run before the modal sheet is opened: one finds the sheet by its caption,
        // works its controls and presses OK, the other answers the prompts that appear in the
        // meantime.
        DialogWatch confirm(TEXT("Password Required"), 0, IDOK, true, typeNextPassword, &typing);
        DialogWatch sheet(TEXT("Security"), 0, IDOK, true, act, nullptr);
        answer = runDocumentSecurity(nullptr);
        sheet.stop();
        confirm.stop();
    }
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(app().modified);
    // The protection went into the application's record of the open document. The missing printer
    // value just below shows the other half: this command does not change how later documents are
    // protected.
    EXPECT_TRUE(app().security.enabled);
    EXPECT_EQ(app().security.keyLength, 16);
    EXPECT_EQ(dword(TEXT("sd_enabled")), -1) << "the printer's settings stay as they were";
    TString out = drivePath(scratchDir()) + TEXT("\\document-security.pdf");
    ASSERT_TRUE(app().save(out.c_str(), false));
    ToolRun shown = runTool("qpdf --show-encryption --password=Owner9 '" + unixPath(out) + "'");
    EXPECT_TRUE(has(shown.output, "R = 3")) << shown.output;
    // Called without a password, this must succeed, since just a permissions password was set: it
    // restricts what may be done but is not asked for on opening.
    EXPECT_EQ(runTool("qpdf --decrypt '" + unixPath(out) + "' '" + unixPath(out) + ".plain.pdf'").status, 0)
        << "no open password";
    if (app().workingFileIsCopy()) app().deleteWorkingFile();
}

}  // namespace
