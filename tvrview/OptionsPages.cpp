/*
 * Implements pages of the printer options sheet and the sheet that holds them. A page loads its
 * settings in onInitDialog, notes what its controls then show, and in save writes the stored value
 * back where a control still shows the same, so values no control can display survive. Most
 * settings pass through the App option calls; the stationery and N-up pages work with registry
 * paths, and the document information page can edit an open document instead. save and canLeave
 * rely on what onInitDialog recorded, so it must run first. Messages a page does not handle go on
 * to OptionsPage, and the sheet's OK handler first checks that the printer key still exists.
 */
#include "OptionsPages.h"

#include "App.h"
#include "DigsigPropPage.h"
#include "Handles.h"
#include "OsVersion.h"
#include "PaperSizes.h"
#include "PdfBridge.h"
#include "PrinterAccess.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "NextActionPage.h"
#include "SecurityPages.h"
#include "resource.h"

#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

// The sheet constructed last, or null; the constructor sets it and the destructor clears it.
OptionsPropSheet* g_lastOptionsSheet = nullptr;

namespace {

void systemShellOpen(HWND owner, const TCHAR* path) {
    ShellExecute(owner, TEXT("open"), path, nullptr, nullptr, SW_SHOWNORMAL);
}

const OptionsPageHooks kSystemHooks = {&systemShellOpen};
// The hooks in force, starting with the system's own and exchanged as a whole by
// setOptionsPageHooks.
OptionsPageHooks g_hooks = kSystemHooks;

bool isBlank(TCHAR c) { return c == ' ' || c == '\t'; }
bool isWhite(TCHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// `drop` decides what counts as removable: isBlank takes only blanks and tabs, isWhite also line
// breaks. Inner characters stay, so " a b " ends with b = 1 and e = 4 and gives "a b".
TString trimmed(const TString& s, bool (*drop)(TCHAR)) {
    size_t b = 0, e = s.size();
    while (b < e && drop(s[b])) ++b;
    while (e > b && drop(s[e - 1])) --e;
    return s.substr(b, e - b);
}

TString keyPathWith(const TString& suffix) {
    PrinterOptions* options = app().options();
    return (options ? options->getKeyPath() : TString()) + suffix;
}

// Whether the file opens as a document (a protected one does not: no prompt here).
bool opensAsPdf(const TString& path) {
    if (path.empty()) return false;
    // An exception while opening counts as "not a document", so callers need to test only the
    // answer. A document without pages fails as well.
    try {
        qm::pdf::Pdf doc;
        return doc.open(toU16(path).c_str(), nullptr) && doc.getPageCount() > 0;
    } catch (...) {
        return false;
    }
}

void showNotPdf(HWND owner, const TString& path) {
    app().showMessage(owner, IDS_FILE_NOT_OPENED, IDS_FILE_OPEN_ERROR, MB_OK | MB_ICONERROR, path.c_str());
}

int CALLBACK browseCallback(HWND w, UINT message, LPARAM lp, LPARAM data) {
    // `data` is the start folder that browseForFolder put into lParam; it is selected once the
    // chooser is ready.
    if (message == BFFM_INITIALIZED && data) SendMessage(w, BFFM_SETSELECTION, TRUE, data);
    if (message == BFFM_SELCHANGED) {
        TCHAR path[MAX_PATH] = {};
        // An item without a file-system path turns the OK button off.
        BOOL isPath = SHGetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(lp), path);
        SendMessage(w, BFFM_SETSTATUSTEXT, 0, reinterpret_cast<LPARAM>(path));
        SendMessage(w, BFFM_ENABLEOK, 0, isPath);
    }
    return 0;
}

// The shell's folder chooser for file-system folders, starting in the
// current directory; true with the chosen folder.
bool browseForFolder(HWND owner, TString& out) {
    TCHAR start[MAX_PATH] = {};
    GetCurrentDirectory(MAX_PATH, start);
    TCHAR display[MAX_PATH] = {};
    BROWSEINFO bi = {};
    bi.hwndOwner = owner;
    bi.pszDisplayName = display;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_STATUSTEXT;
    bi.lpfn = &browseCallback;
    // The callback gets this address while the chooser runs, so `start` has to live until
    // SHBrowseForFolder returns.
    bi.lParam = reinterpret_cast<LPARAM>(start);
    LPITEMIDLIST chosen = SHBrowseForFolder(&bi);
    if (!chosen) return false;
    TCHAR path[MAX_PATH] = {};
    bool ok = SHGetPathFromIDList(chosen, path) != FALSE;
    // The caller owns the item list and must free it, which is done only after the path was taken
    // from it. `out` keeps its old value when there is no path.
    CoTaskMemFree(chosen);
    if (ok) out = path;
    return ok;
}

}  // namespace

OptionsPageHooks setOptionsPageHooks(const OptionsPageHooks* hooks) {
    OptionsPageHooks previous = g_hooks;
    // Null brings back the system's hooks.
    g_hooks = hooks ? *hooks : kSystemHooks;
    // viewFile calls shellOpen without testing it, so an entry left null is filled in here.
    if (!g_hooks.shellOpen) g_hooks.shellOpen = kSystemHooks.shellOpen;
    return previous;
}

// --- common page behaviour ---------------------------------------------------

void OptionsPage::help() { showHelp(hwnd(), helpTopic_); }

// 0, 1 and 2 are the unticked, ticked and undetermined states. Any other stored number shows as
// unticked, and flagToWrite keeps it from being lost.
void OptionsPage::showFlag(int id, int stored) {
    CheckDlgButton(hwnd(), id, stored >= 0 && stored <= 2 ? static_cast<UINT>(stored) : BST_UNCHECKED);
}

// Compares the box with what it showed after loading. A stored 5 shows as 0: untouched, 0 equals 0
// and 5 is written; ticked, 1 is written. A `shown` of -1 matches no state and so always gives the
// state of the box.
int OptionsPage::flagToWrite(int id, int stored, int shown) const {
    int now = static_cast<int>(IsDlgButtonChecked(hwnd(), id));
    return now == shown ? stored : now;
}

// Gives the text of the selected entry; on false `text` is unchanged. The length is asked first
// because CB_GETLBTEXT takes no buffer size, and the extra element holds the terminating zero.
bool OptionsPage::comboText(int id, TString& text) const {
    int sel = comboSelection(id);
    if (sel < 0) return false;
    LRESULT len = SendDlgItemMessage(hwnd(), id, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
    if (len == CB_ERR || len < 0) return false;
    std::vector<TCHAR> buffer(static_cast<size_t>(len) + 1, 0);
    if (SendDlgItemMessage(hwnd(), id, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buffer.data())) ==
        CB_ERR)
        return false;
    text = buffer.data();
    return true;
}

int OptionsPage::comboSelection(int id) const {
    return static_cast<int>(SendDlgItemMessage(hwnd(), id, CB_GETCURSEL, 0, 0));
}

void OptionsPage::addComboItem(int id, const TCHAR* text) {
    SendDlgItemMessage(hwnd(), id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// Beeps and moves the focus to the control at fault. WM_NEXTDLGCTL with TRUE takes a window handle
// and, unlike a bare SetFocus, keeps the dialog's default button in step.
void OptionsPage::refuse(int id) {
    MessageBeep(MB_OK);
    if (HWND control = item(id)) SendMessage(hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

// --- general page and the shared settings file -------------------------------

namespace {
// Indexed by the selection in the box: entries 0, 1 and 2 are stored as 1, 2 and 4. onInitDialog
// holds the reverse mapping, so both must change together.
const int kActionValues[] = {1, 2, 4};
const TCHAR* const kDpiItems[] = {TEXT("96"), TEXT("300"), TEXT("600"), TEXT("1400")};
const int kDpiValues[] = {96, 300, 600, 1400};
// What is stored for each quality entry. qualityIndex must lead back to the same entry: 90 to 0,
// 75 to 1, 45 to 2 and 0 to 3.
const int kQualityValues[] = {90, 75, 45, 0};
// Runs in step with kGeneralCheckNames, storedFlags_ and shownFlags_; one index means the same box
// in all four.
const int kGeneralChecks[] = {IDC_GEN_AUTO_APPEND, IDC_GEN_STATUS_WINDOW, IDC_GEN_VERSION_CHECK, IDC_GEN_TOOLBAR_AD};
const TCHAR* const kGeneralCheckNames[] = {TEXT("AutoAppend"), TEXT("showPrintStatusWin"), TEXT("WeeklyVersionCheck"),
                                           TEXT("ToolbarAdd")};

// Maps any stored quality to the nearest class of the box: 85 gives 0, 70 gives 1, 50 gives 2, and
// 0 or less gives 3. save writes a new number only if the entry changed, so a stored 70 is not
// turned into 75.
int qualityIndex(int q) { return q >= 80 ? 0 : q >= 60 ? 1 : q >= 1 ? 2 : 3; }

// Writes the current printer options into one ini section named after computer and printer.
// `report` covers only a failed write of the file; when the options, the computer name or the
// printer data are missing it returns false without a message.
bool writeSharedSettingsTo(const TCHAR* iniPath, bool useShareName, bool report) {
    PrinterOptions* options = app().options();
    if (!options) return false;
    TCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerName(computer, &size)) return false;
    PRINTER_INFO_2* info = PrinterInfoContainer::getPrinterInfo2(options->printerName());
    if (!info) return false;
    TString printer = info->pPrinterName ? info->pPrinterName : TEXT("");
    // The share name is used only if asked for and not empty; otherwise the printer name stays.
    if (useShareName && info->pShareName && info->pShareName[0]) printer = info->pShareName;
    // Both names point into this block, so `printer` had to take its copy before the block is
    // freed.
    freePrinterInfo2(info);
    TString section = TString(TEXT("\\\\")) + computer + TEXT("\\") + printer;
    // Computer PC1 with printer Laser gives "\\PC1\Laser" and, after the replacement, the section
    // ",,PC1,Laser".
    std::replace(section.begin(), section.end(), TCHAR('\\'), TCHAR(','));
    if (options->writeIniSection(section.c_str(), iniPath)) return true;
    if (report) app().reportFileError(IDS_ERROR_SAVING_FILE, iniPath, nullptr);
    return false;
}
}  // namespace

bool writeSharedSettings(const TCHAR* iniPath, bool useShareName) {
    return writeSharedSettingsTo(iniPath, useShareName, true);
}

GeneralConfigPropPage::GeneralConfigPropPage() : OptionsPage(IDD_PAGE_GENERAL, IDS_HELP_GENERAL) {}

BOOL GeneralConfigPropPage::onInitDialog() {
    App& a = app();
    for (UINT id : {IDS_SAVE_ACTION_DIRECTORY, IDS_SAVE_ACTION_TITLE, IDS_SAVE_ACTION_RANDOM})
        addComboItem(IDC_GEN_SAVE_ACTION, loadResourceString(id).c_str());
    for (UINT id : {IDS_JPEG_HIGH, IDS_JPEG_MEDIUM, IDS_JPEG_LOW, IDS_JPEG_NONE})
        addComboItem(IDC_GEN_JPEG, loadResourceString(id).c_str());
    for (const TCHAR* dpi : kDpiItems) addComboItem(IDC_GEN_DPI, dpi);

    storedAction_ = a.getIntOption(TEXT("SaveFilenameAction"), 2);
    storedQuality_ = a.getIntOption(TEXT("jpegImageQuality"), 75);
    storedDpi_ = a.getIntOption(TEXT("imageDPI"), 96);
    TString dir = a.getStringOption(TEXT("DefaultSaveDir"), TEXT(""));
    // The data folder is only shown in place of an empty value. shownDir_ and storedDirEmpty_ let
    // save recognise that the user left it alone.
    if (dir.empty()) {
        TCHAR folder[MAX_PATH] = {};
        getAppDataFolder(folder);
        dir = folder;
    }
    shownDir_ = dir;
    storedDirEmpty_ = a.getStringOption(TEXT("DefaultSaveDir"), TEXT("")).empty();
    TString name = a.getStringOption(TEXT("DefaultSaveFilename"), TEXT("tmp.pdf"));
    for (int i = 0; i < 4; ++i) storedFlags_[i] = a.getIntOption(kGeneralCheckNames[i], 1);

    // Stored 1 and 4 select the first and last entry; everything else, unknown numbers included,
    // shows as the middle one.
    shownAction_ = storedAction_ == 1 ? 0 : storedAction_ == 4 ? 2 : 1;
    shownQuality_ = qualityIndex(storedQuality_);
    // A resolution missing from the list, such as 150, shows as the first entry, while storedDpi_
    // keeps the 150 for save.
    shownDpi_ = 0;
    TString dpiText = decimalText<TCHAR>(storedDpi_);
    for (int i = 0; i < 4; ++i)
        if (dpiText == kDpiItems[i]) shownDpi_ = i;

    if (isWindows9x()) ShowWindow(item(IDC_GEN_SHARED_SETTINGS), SW_HIDE);

    struct ComboSetting {
        int id, index;
    } combos[] = {{IDC_GEN_SAVE_ACTION, shownAction_}, {IDC_GEN_DPI, shownDpi_}, {IDC_GEN_JPEG, shownQuality_}};
    for (const auto& c : combos)
        if (SendDlgItemMessage(hwnd(), c.id, CB_SETCURSEL, static_cast<WPARAM>(c.index), 0) == CB_ERR) {
            refuse(c.id);
            return FALSE;
        }
    if (!setItemText(IDC_GEN_DIRECTORY, dir.c_str())) {
        refuse(IDC_GEN_DIRECTORY);
        return FALSE;
    }
    if (!setItemText(IDC_GEN_FILENAME, name.c_str())) {
        refuse(IDC_GEN_FILENAME);
        return FALSE;
    }
    for (int i = 0; i < 4; ++i) {
        showFlag(kGeneralChecks[i], storedFlags_[i]);
        shownFlags_[i] = static_cast<int>(IsDlgButtonChecked(hwnd(), kGeneralChecks[i]));
    }
    updateEnables();
    return TRUE;
}

void GeneralConfigPropPage::updateEnables() {
    // The file name can be edited only for the first action, the one stored as 1.
    enable(IDC_GEN_FILENAME, comboSelection(IDC_GEN_SAVE_ACTION) == 0);
}

bool GeneralConfigPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND) {
        int id = LOWORD(wp), code = HIWORD(wp);
        if (id == IDC_GEN_SAVE_ACTION && code == CBN_SELCHANGE) {
            updateEnables();
            return true;
        }
        if (id == IDC_GEN_BROWSE && code == BN_CLICKED) {
            TString folder;
            // A cancelled chooser leaves the typed folder as it is.
            if (browseForFolder(hwnd(), folder)) setItemText(IDC_GEN_DIRECTORY, folder.c_str());
            return true;
        }
        if (id == IDC_GEN_SHARED_SETTINGS && code == BN_CLICKED) {
            saveSharedSettings();
            return true;
        }
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

// Checks all selections and creates the folder before the first option is written, so that answer
// 0 means nothing was changed. The options then go out in one run.
int GeneralConfigPropPage::save() {
    App& a = app();
    int combos[] = {IDC_GEN_SAVE_ACTION, IDC_GEN_DPI, IDC_GEN_JPEG};
    for (int id : combos)
        if (comboSelection(id) < 0) {
            refuse(id);
            return 0;
        }
    int action = comboSelection(IDC_GEN_SAVE_ACTION);
    int dpi = comboSelection(IDC_GEN_DPI);
    int quality = comboSelection(IDC_GEN_JPEG);

    TString typed = itemText(IDC_GEN_DIRECTORY);
    TString dir;
    if (storedDirEmpty_ && typed == shownDir_) {
        // The data folder stood in for an empty value: it stays empty.
    } else {
        // Trimmed on both sides of removing the slash, so that blanks before it go too: "C:\Out \"
        // loses the slash, then the blank, and gives "C:\Out". An emptied field is stored as
        // empty.
        dir = trimmed(typed, isBlank);
        if (!dir.empty()) {
            if (dir.back() == '\\' || dir.back() == '/') dir.pop_back();
            dir = trimmed(dir, isBlank);
            // Checked before anything is written: a page that refuses writes nothing.
            if (GetFileAttributes(dir.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectory(dir.c_str(), nullptr)) {
                a.reportError(TEXT("%s"), dir.c_str());
                refuse(IDC_GEN_DIRECTORY);
                return 0;
            }
        }
    }
    // The stored number is kept while its entry is still selected: a stored 3 shows as entry 1 and
    // stays 3, while choosing entry 2 writes 4. Quality and resolution below follow the same rule.
    a.setIntOption(TEXT("SaveFilenameAction"), action == shownAction_ ? storedAction_ : kActionValues[action]);
    a.setStringOption(TEXT("DefaultSaveDir"), dir.c_str());
    a.setStringOption(TEXT("DefaultSaveFilename"), trimmed(itemText(IDC_GEN_FILENAME), isBlank).c_str());
    a.setIntOption(TEXT("jpegImageQuality"), quality == shownQuality_ ? storedQuality_ : kQualityValues[quality]);
    a.setIntOption(TEXT("imageDPI"), dpi == shownDpi_ ? storedDpi_ : kDpiValues[dpi]);
    for (int i = 0; i < 4; ++i)
        a.setIntOption(kGeneralCheckNames[i], flagToWrite(kGeneralChecks[i], storedFlags_[i], shownFlags_[i]));
    return 1;
}

// Writes the options to the ini file beside the program and then to further driver directories.
// save comes first so that what was edited on this page is included. The first file is required;
// the others are tried without an error message and named in the closing message only if they were
// written.
void GeneralConfigPropPage::saveSharedSettings() {
    save();
    TCHAR path[MAX_PATH * 2];
    if (!getProgramFilePath(path, MAX_PATH * 2, TEXT("tvrconf.ini"))) return;
    TString message = loadResourceString(IDS_OPTIONS_SAVED_TO) + path;
    if (!writeSharedSettingsTo(path, false, true)) {
        app().reportError(TEXT("error writing options"));
        return;
    }
    TString other = path;
    // The match starts at the digit, so at is the position of the "3" and only that character is
    // replaced: "...\3\tvrconf.ini" becomes "...\2\tvrconf.ini".
    size_t at = other.find(TEXT("3\\tvrconf"));
    if (at != TString::npos) {
        // The Windows NT 4.0 driver directory beside the Windows 2000 one.
        other[at] = '2';
        if (writeSharedSettingsTo(other.c_str(), false, false)) message += TEXT("\r\n") + other;
    }
    if (!isWindows9x()) {
        // Each environment is paired with the version folder below its driver directory that gets
        // the file.
        struct Environment {
            const TCHAR* name;
            const TCHAR* version;
        } environments[] = {{TEXT("Windows 4.0"), TEXT("\\0\\")}, {TEXT("Windows x64"), TEXT("\\3\\")}};
        for (const auto& env : environments) {
            TCHAR dir[260] = {};
            DWORD needed = 0;
            // An environment whose driver directory cannot be found is passed over, and the next
            // one is still tried.
            if (!getDriverDirectory(env.name, dir, sizeof dir, &needed) || !dir[0]) continue;
            TString file = TString(dir) + env.version + TEXT("tvrconf.ini");
            // These copies name the section by the share name where the printer has one, unlike
            // the two files above.
            if (writeSharedSettingsTo(file.c_str(), true, false)) message += TEXT("\r\n") + file;
        }
    }
    MessageBox(hwnd(), message.c_str(), loadResourceString(IDS_OPTIONS_SAVED).c_str(), MB_OK);
}

// --- stationery page ----------------------------------------------------------

const StationeryPropPage::GroupControls StationeryPropPage::kGroups[2] = {
    {IDC_ST_ALL_ENABLE, IDC_ST_ALL_PATH, IDC_ST_ALL_ON_TOP, IDC_ST_ALL_SELECT, IDC_ST_ALL_VIEW},
    {IDC_ST_FIRST_ENABLE, IDC_ST_FIRST_PATH, IDC_ST_FIRST_ON_TOP, IDC_ST_FIRST_SELECT, IDC_ST_FIRST_VIEW},
};

StationeryPropPage::StationeryPropPage() : OptionsPage(IDD_PAGE_STATIONERY, IDS_HELP_STATIONERY) {}

// Loads both groups and fills their controls. Index 0 is the group for all pages and 1 the one for
// the first page, in kGroups as well as in the stored, shown and loaded arrays.
BOOL StationeryPropPage::onInitDialog() {
    settings = StationerySettings();
    // Must be set before load; save sets it again, so reading and writing use the same subkey.
    settings.subPath = keySuffix;
    settings.load(keyPathWith(TString()));
    StationeryGroup* groups[2] = {&settings.allPages, &settings.firstPage};
    for (int g = 0; g < 2; ++g) {
        const GroupControls& c = kGroups[g];
        showFlag(c.enable, groups[g]->enabled);
        shownEnable_[g] = static_cast<int>(IsDlgButtonChecked(hwnd(), c.enable));
        setItemText(c.path, groups[g]->path.c_str());
        showFlag(c.onTop, groups[g]->onTop);
        shownOnTop_[g] = static_cast<int>(IsDlgButtonChecked(hwnd(), c.onTop));
        storedEnable_[g] = groups[g]->enabled;
        storedOnTop_[g] = groups[g]->onTop;
        updateEnables(g);
        // Trimmed exactly as checkGroup trims the edit text, so stray blanks alone do not make an
        // unchanged path look new.
        loadedPaths_[g] = trimmed(groups[g]->path, isWhite);
    }
    return TRUE;
}

void StationeryPropPage::updateEnables(int group) {
    const GroupControls& c = kGroups[group];
    bool on = checked(c.enable);
    for (int id : {c.path, c.onTop, c.select, c.view}) enable(id, on);
}

// Moves the edits into `settings`. Until save calls this they live only in the controls, so
// leaving the page without saving does not touch the record.
void StationeryPropPage::readControls() {
    StationeryGroup* groups[2] = {&settings.allPages, &settings.firstPage};
    for (int g = 0; g < 2; ++g) {
        const GroupControls& c = kGroups[g];
        groups[g]->enabled = flagToWrite(c.enable, storedEnable_[g], shownEnable_[g]);
        groups[g]->path = itemText(c.path);
        groups[g]->onTop = flagToWrite(c.onTop, storedOnTop_[g], shownOnTop_[g]);
    }
}

bool StationeryPropPage::checkGroup(int group) {
    const GroupControls& c = kGroups[group];
    // A group that is switched off may hold an empty or unusable path; it does not keep the user
    // on the page.
    if (!checked(c.enable)) return true;
    TString path = trimmed(itemText(c.path), isWhite);
    if (path.empty()) {
        refuse(c.path);
        return false;
    }
    // A path chosen before is not opened again: a file deleted since does
    // not keep the user from leaving.
    if (path != loadedPaths_[group] && !opensAsPdf(path)) {
        showNotPdf(hwnd(), path);
        refuse(c.path);
        return false;
    }
    return true;
}

// The second group is not looked at once the first has refused, so the user gets one message and
// one focus change at a time.
bool StationeryPropPage::canLeave() { return checkGroup(0) && checkGroup(1); }

void StationeryPropPage::chooseFile(int group) {
    TCHAR file[260] = {};
    // Pairs of label and pattern, each ended by a zero. The literal's own terminating zero follows
    // the last one and closes the list.
    const TCHAR filter[] = TEXT("PDF Files (*.pdf)\0*.pdf\0All Files (*.*)\0*.*\0");
    OPENFILENAME ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd();
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.lpstrDefExt = TEXT("pdf");
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // A cancelled dialog returns false as well, so this leaves without a message and the old path
    // stays.
    if (!GetOpenFileName(&ofn)) return;
    if (opensAsPdf(file)) setItemText(kGroups[group].path, file);
    else showNotPdf(hwnd(), file);
}

void StationeryPropPage::viewFile(int group) {
    TString path = trimmed(itemText(kGroups[group].path), isWhite);
    // Only a document is handed to the shell: any other file would be run
    // or opened by whatever its type is bound to.
    if (!opensAsPdf(path)) {
        showNotPdf(hwnd(), path);
        return;
    }
    g_hooks.shellOpen(hwnd(), path.c_str());
}

bool StationeryPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        int id = LOWORD(wp);
        // The first control that matches handles the click and ends in the return below. An id
        // that belongs to neither group runs out of the loop and goes to the base class.
        for (int g = 0; g < 2; ++g) {
            const GroupControls& c = kGroups[g];
            if (id == c.enable) updateEnables(g);
            else if (id == c.view) viewFile(g);
            else if (id == c.select) chooseFile(g);
            else continue;
            return true;
        }
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

int StationeryPropPage::save() {
    readControls();
    settings.subPath = keySuffix;
    settings.save(keyPathWith(TString()));
    return 1;
}

// --- document information page ---------------------------------------------

namespace {
// The order must equal that of `fields` in docInfoEditField, since one index picks both the
// control and the text behind it.
const int kDocInfoEdits[] = {IDC_DI_TITLE, IDC_DI_SUBJECT, IDC_DI_AUTHOR, IDC_DI_KEYWORDS};

TString* docInfoEditField(DocInfoSettings& r, int index) {
    TString* fields[] = {&r.title, &r.subject, &r.author, &r.keywords};
    return fields[index];
}

// Compares the texts without a control too, such as creator and dates. save relies on this to
// write nothing and to leave the document unmarked when nothing differs.
bool sameRecord(const DocInfoSettings& a, const DocInfoSettings& b) {
    return a.enabled == b.enabled && a.title == b.title && a.author == b.author && a.subject == b.subject &&
           a.keywords == b.keywords && a.creator == b.creator && a.producer == b.producer &&
           a.creationDate == b.creationDate && a.modDate == b.modDate;
}
}  // namespace

DocInfoPropPage::DocInfoPropPage() : OptionsPage(IDD_PAGE_DOCINFO, IDS_HELP_DOCINFO) {}

BOOL DocInfoPropPage::onInitDialog() {
    record = DocInfoSettings();
    if (documentMode) {
        // A document set by the caller goes before the application's current one; save picks its
        // target in the same way.
        AppPdf& doc = document ? *document : app().document();
        struct Entry {
            const char* key;
            TString* text;
        } entries[] = {{"/Producer", &record.producer}, {"/Creator", &record.creator},
                       {"/Author", &record.author},     {"/Title", &record.title},
                       {"/Subject", &record.subject},   {"/Keywords", &record.keywords},
                       {"/CreationDate", &record.creationDate}, {"/ModDate", &record.modDate}};
        try {
            // A failure at one key ends the loop: the texts read before it stay, this one and the
            // later ones remain empty.
            for (auto& e : entries) *e.text = fromU16(doc.getDocInfo(e.key));
        } catch (...) {
            // A document without readable information shows empty entries.
        }
        // A document has no stored switch, so the tick is derived from the four texts that can be
        // edited; a producer or a date alone does not set it.
        record.enabled = !record.author.empty() || !record.title.empty() || !record.subject.empty() ||
                         !record.keywords.empty();
    } else if (PrinterOptions* options = app().options()) {
        loadDocInfoSettings(record, *options);
    }
    // Taken once the record is complete. save compares against this copy, so anything set later
    // would count as an edit.
    loaded_ = record;
    showFlag(IDC_DI_ENABLED, record.enabled);
    shownEnable_ = static_cast<int>(IsDlgButtonChecked(hwnd(), IDC_DI_ENABLED));
    for (int i = 0; i < 4; ++i)
        if (!setItemText(kDocInfoEdits[i], docInfoEditField(record, i)->c_str())) {
            refuse(kDocInfoEdits[i]);
            break;
        }
    updateEnables();
    return TRUE;
}

void DocInfoPropPage::updateEnables() {
    bool on = checked(IDC_DI_ENABLED);
    for (int id : kDocInfoEdits) enable(id, on);
}

bool DocInfoPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && LOWORD(wp) == IDC_DI_ENABLED && HIWORD(wp) == BN_CLICKED) {
        updateEnables();
        return true;
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

int DocInfoPropPage::save() {
    record.enabled = flagToWrite(IDC_DI_ENABLED, loaded_.enabled, shownEnable_);
    for (int i = 0; i < 4; ++i) *docInfoEditField(record, i) = itemText(kDocInfoEdits[i]);
    // An unchanged record ends here, before either target is touched.
    if (sameRecord(record, loaded_)) return 1;
    App& a = app();
    if (!documentMode) {
        a.setIntOption(TEXT("DocInfoEnable"), record.enabled);
        struct Field {
            const TCHAR* name;
            const TString* text;
        } fields[] = {{TEXT("DocInfoTitle"), &record.title},       {TEXT("DocInfoAuthor"), &record.author},
                      {TEXT("DocInfoSubject"), &record.subject},   {TEXT("DocInfoKeywords"), &record.keywords},
                      {TEXT("DocInfoCreator"), &record.creator},   {TEXT("DocInfoProducer"), &record.producer},
                      {TEXT("DocInfoCreationDate"), &record.creationDate}, {TEXT("DocInfoModDate"), &record.modDate}};
        for (const auto& f : fields) a.setStringOption(f.name, f.text->c_str());
    } else {
        AppPdf& doc = document ? *document : a.document();
        bool on = checked(IDC_DI_ENABLED);
        struct Entry {
            const char16_t* key;
            const TString* text;
        } entries[] = {{u"Author", &record.author}, {u"Title", &record.title},
                       {u"Subject", &record.subject}, {u"Keywords", &record.keywords}};
        try {
            // With the box unticked the four entries are overwritten with empty texts instead of
            // being skipped.
            for (const auto& e : entries) doc.setDocInfo(e.key, on ? toU16(*e.text).c_str() : u"", false);
            doc.setStandardDocInfo(nullptr);
        } catch (...) {
            // Returns before `modified` and loaded_ are set, so the record still differs from
            // loaded_ and another save tries the entries again.
            return 0;
        }
        a.modified = true;
    }
    // The next save compares with what has just been written, not with what was first loaded.
    loaded_ = record;
    return 1;
}

// --- embedded-commands page --------------------------------------------------

namespace {
// Finds a marker with a word and a text: in "#_ copies 2_#" the first group is "copies" and the
// second "2". The "?" makes the second group stop at the nearest "_#", so two markers on one line
// stay apart.
const TCHAR kDefaultPattern[] = TEXT("#_ (\\w+) (.+?)_#");
// The position of a button is the stored ParmParserAction, 0 to 2. radioGroupIndex counts through
// the dialog's controls, so their order there must match.
const int kParmRadios[] = {IDC_PP_REMOVE_TEXT, IDC_PP_DELETE_PAGE, IDC_PP_NO_CHANGE};
}  // namespace

ParmParserPropPage::ParmParserPropPage() : OptionsPage(IDD_PAGE_PARMPARSER, IDS_HELP_PARMPARSER) {}

// Walks from the first button through the following sibling windows and gives the position of the
// ticked one, or -1 if none is ticked. It ends at the first window that is not a radio button or
// that starts a new group. The group style is tested only after moving on, because the first
// button may carry it itself.
int ParmParserPropPage::radioGroupIndex(HWND dialog, int firstId) {
    HWND w = GetDlgItem(dialog, firstId);
    int index = 0, selected = -1;
    while (w && (SendMessage(w, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) {
        if (SendMessage(w, BM_GETCHECK, 0, 0) == BST_CHECKED) selected = index;
        w = GetWindow(w, GW_HWNDNEXT);
        if (!w || (GetWindowLong(w, GWL_STYLE) & WS_GROUP)) break;
        ++index;
    }
    return selected;
}

BOOL ParmParserPropPage::onInitDialog() {
    App& a = app();
    pattern_ = a.getStringOption(TEXT("RegExp"), kDefaultPattern);
    storedEnabled_ = a.getIntOption(TEXT("ParmParserEnabled"), 0);
    storedAction_ = a.getIntOption(TEXT("ParmParserAction"), 0);
    showFlag(IDC_PP_ENABLED, storedEnabled_);
    shownEnabled_ = static_cast<int>(IsDlgButtonChecked(hwnd(), IDC_PP_ENABLED));
    if (!setItemText(IDC_PP_PATTERN, pattern_.c_str())) refuse(IDC_PP_PATTERN);
    // A stored action outside 0 to 2 leaves all three unticked, which save later recognises by the
    // index -1.
    for (int i = 0; i < 3; ++i)
        CheckDlgButton(hwnd(), kParmRadios[i], i == storedAction_ ? BST_CHECKED : BST_UNCHECKED);
    updateEnables();
    return TRUE;
}

void ParmParserPropPage::updateEnables() {
    bool on = checked(IDC_PP_ENABLED);
    enable(IDC_PP_PATTERN, on);
    for (int id : kParmRadios) enable(id, on);
}

bool ParmParserPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && LOWORD(wp) == IDC_PP_ENABLED && HIWORD(wp) == BN_CLICKED) {
        updateEnables();
        return true;
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

int ParmParserPropPage::save() {
    App& a = app();
    a.setIntOption(TEXT("ParmParserEnabled"), flagToWrite(IDC_PP_ENABLED, storedEnabled_, shownEnabled_));
    int action = radioGroupIndex(hwnd(), IDC_PP_REMOVE_TEXT);
    // Without a selected button the stored action (one no button stands for) stays.
    if (action >= 0 && action <= 2) a.setIntOption(TEXT("ParmParserAction"), action);
    // Written exactly as typed: blanks at either end may be part of the expression.
    a.setStringOption(TEXT("RegExp"), itemText(IDC_PP_PATTERN).c_str());
    return 1;
}

// --- N-up page -----------------------------------------------------------------

namespace {
struct MarginItem {
    UINT text;
    int value;
};
// Must stay in ascending order of value; the search for the fitting entry in onInitDialog depends
// on it.
const MarginItem kMargins[] = {{IDS_MARGIN_NONE, 0}, {IDS_MARGIN_SMALL, 3}, {IDS_MARGIN_MEDIUM, 10}, {IDS_MARGIN_LARGE, 20}};
// Radio buttons in the order the pages per sheet are read.
const struct {
    int id, pages;
} kNupRadios[] = {{IDC_NUP_1UP, 1}, {IDC_NUP_2UP, 2}, {IDC_NUP_4UP, 4}, {IDC_NUP_8UP, 8}};

// A count without a button of its own shows as one page per sheet. save keeps the stored count as
// long as that button stays ticked.
int radioForPages(int pages) {
    return pages == 2 ? IDC_NUP_2UP : pages == 4 ? IDC_NUP_4UP : pages == 8 ? IDC_NUP_8UP : IDC_NUP_1UP;
}
}  // namespace

NupPropPage::NupPropPage() : OptionsPage(IDD_PAGE_NUP, IDS_HELP_NUP) {}

// Looks up the paper and fills in sheet size and list index. The lookup also takes pagesPerSheet,
// so the caller must have set that first, as loadSettings and save do.
void NupPropPage::setPageSize(NupSettings& target, const TCHAR* name) {
    std::u16string n = toU16(name ? TString(name) : TString());
    int w = 0, h = 0;
    if (!getPaperSize(n.c_str(), target.pagesPerSheet, &w, &h)) {
        target.sheetWidth = target.sheetHeight = 0;
        // An unknown paper switches N-up off in the working settings only. The stored flag is not
        // affected, since saveSettings writes from kept_.
        target.enabled = 0;
        return;
    }
    target.sheetWidth = w;
    target.sheetHeight = h;
    // The table ends with a null row. Names are compared without regard to case, so "a4" finds the
    // row "A4".
    for (int i = 0; const char16_t* row = paperSizeName(i); ++i)
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, reinterpret_cast<LPCWSTR>(row), -1,
                           reinterpret_cast<LPCWSTR>(n.c_str()), -1) == CSTR_EQUAL)
            target.sheetSizeIndex = i;
}

// Works because the box was filled from the same resource strings; a text that matches none gives
// margin 0.
int NupPropPage::marginOfText(const TString& text) {
    for (const MarginItem& m : kMargins)
        if (loadResourceString(m.text) == text) return m.value;
    return 0;
}

// Fills two records: stored_ holds the registry values as they are, `settings` the form the
// program works with. When the key cannot be opened, stored_ keeps the defaults of its type.
void NupPropPage::loadSettings() {
    stored_ = NupPageSettings();
    RegistryAccesser key;
    if (key.openUserKey(KEY_READ, keyPathWith(keySuffix).c_str())) {
        stored_.enabled = static_cast<int>(key.getDwordValue(TEXT("NupEnabled"), 0));
        stored_.borderEnabled = static_cast<int>(key.getDwordValue(TEXT("NupBorderEnabled"), 1));
        stored_.margin = static_cast<int>(key.getDwordValue(TEXT("NupMargin"), 2));
        stored_.pagesPerSheet = static_cast<int>(key.getDwordValue(TEXT("NupNumPages"), 2));
        stored_.borderSize = static_cast<int>(key.getDwordValue(TEXT("NupBorderSize"), 0));
        stored_.pageSize = key.getText(TEXT("NupPageSize"), TEXT("A4"));
    }
    settings = NupSettings();
    // Only 1 counts as on. Any other number is off here but stays as it is in stored_, from where
    // flagToWrite can return it.
    settings.enabled = stored_.enabled == 1;
    settings.borderEnabled = stored_.borderEnabled == 1;
    settings.margin = stored_.margin;
    settings.pagesPerSheet = stored_.pagesPerSheet;
    settings.borderSize = stored_.borderSize;
    settings.paperName = stored_.pageSize;
    setPageSize(settings, stored_.pageSize.c_str());
}

bool NupPropPage::saveSettings() {
    RegistryAccesser key;
    if (!key.openUserKey(KEY_WRITE, keyPathWith(keySuffix).c_str())) return false;
    setPageSize(settings, kept_.pageSize.c_str());
    bool ok = key.setDword(TEXT("NupEnabled"), static_cast<DWORD>(kept_.enabled));
    // The call stands left of "&&", so each value is still written after an earlier one failed;
    // the other way round the first failure would skip the rest.
    ok = key.setDword(TEXT("NupBorderEnabled"), static_cast<DWORD>(kept_.borderEnabled)) && ok;
    ok = key.setDword(TEXT("NupMargin"), static_cast<DWORD>(kept_.margin)) && ok;
    ok = key.setDword(TEXT("NupNumPages"), static_cast<DWORD>(kept_.pagesPerSheet)) && ok;
    ok = key.setDword(TEXT("NupBorderSize"), static_cast<DWORD>(kept_.borderSize)) && ok;
    ok = key.setString(TEXT("NupPageSize"), kept_.pageSize.c_str()) && ok;
    return ok;
}

BOOL NupPropPage::onInitDialog() {
    loadSettings();
    // stored_ remains what was loaded and is the reference for the controls; kept_ follows each
    // save and is the reference for finding changes.
    kept_ = stored_;
    changed = false;
    bool alone = sheet && sheet->pageCount() == 1;
    if (alone) {
        CheckDlgButton(hwnd(), IDC_NUP_ENABLED, BST_CHECKED);
        ShowWindow(item(IDC_NUP_ENABLED), SW_HIDE);
    } else {
        CheckDlgButton(hwnd(), IDC_NUP_ENABLED, stored_.enabled == 1 ? BST_CHECKED : BST_UNCHECKED);
    }
    // Alone (the N-up command) the page is always on: the tick is written.
    shownEnabled_ = alone ? -1 : static_cast<int>(IsDlgButtonChecked(hwnd(), IDC_NUP_ENABLED));

    shownMargin_ = 0;
    for (int i = 0; i < 4; ++i) addComboItem(IDC_NUP_MARGIN, loadResourceString(kMargins[i].text).c_str());
    // Running downwards leaves the smallest entry that is not below the stored margin: for 2 the
    // values 20, 10 and 3 match and 0 does not, so index 1 is shown. A margin above 20 matches
    // nothing and shows the first entry.
    for (int i = 3; i >= 0; --i)
        if (kMargins[i].value >= stored_.margin) shownMargin_ = i;
    if (stored_.margin > 20) shownMargin_ = 0;
    SendDlgItemMessage(hwnd(), IDC_NUP_MARGIN, CB_SETCURSEL, static_cast<WPARAM>(shownMargin_), 0);

    shownPages_ = radioForPages(stored_.pagesPerSheet);
    CheckDlgButton(hwnd(), shownPages_, BST_CHECKED);

    // Stays -1 when the stored paper is not in the list; the box is then left without a selection,
    // and save keeps the stored name until one is chosen.
    shownPaper_ = -1;
    for (int i = 0; const char16_t* row = paperSizeName(i); ++i) {
        TString name = fromU16(row);
        addComboItem(IDC_NUP_PAPER, name.c_str());
        if (name == stored_.pageSize) shownPaper_ = i;
    }
    SendDlgItemMessage(hwnd(), IDC_NUP_PAPER, CB_SETCURSEL, static_cast<WPARAM>(shownPaper_), 0);
    CheckDlgButton(hwnd(), IDC_NUP_BORDERS, stored_.borderEnabled == 1 ? BST_CHECKED : BST_UNCHECKED);
    shownBorders_ = static_cast<int>(IsDlgButtonChecked(hwnd(), IDC_NUP_BORDERS));
    updateEnables();
    return TRUE;
}

void NupPropPage::updateEnables() {
    bool on = checked(IDC_NUP_ENABLED);
    for (const auto& r : kNupRadios) enable(r.id, on);
    for (int id : {IDC_NUP_PAPER, IDC_NUP_MARGIN, IDC_NUP_BORDERS}) enable(id, on);
}

bool NupPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && LOWORD(wp) == IDC_NUP_ENABLED && HIWORD(wp) == BN_CLICKED) {
        updateEnables();
        return true;
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

// Builds the new values from kept_, replacing only what the user changed on screen, and writes to
// the registry only if the result differs.
int NupPropPage::save() {
    NupPageSettings now = kept_;
    // What a control could not show is kept as stored while it still shows
    // what it was loaded with.
    int paper = comboSelection(IDC_NUP_PAPER);
    if (paper != shownPaper_) {
        TString name;
        comboText(IDC_NUP_PAPER, name);
        now.pageSize = name;
    }
    int margin = comboSelection(IDC_NUP_MARGIN);
    // A stored margin of 2 shows as the entry for 3. Comparing the selection instead of the value
    // keeps the 2 until the user picks another entry.
    if (margin != shownMargin_) {
        TString text;
        comboText(IDC_NUP_MARGIN, text);
        now.margin = marginOfText(text);
    }
    now.enabled = flagToWrite(IDC_NUP_ENABLED, stored_.enabled, shownEnabled_);
    now.borderEnabled = flagToWrite(IDC_NUP_BORDERS, stored_.borderEnabled, shownBorders_);
    int ticked = 0;
    for (const auto& r : kNupRadios)
        if (checked(r.id)) {
            ticked = r.id;
            break;
        }
    // A ticked button counts only if it is not the one shown at loading: a stored 6 appears as one
    // page per sheet and stays 6 until another button is chosen.
    if (ticked && ticked != shownPages_)
        for (const auto& r : kNupRadios)
            if (r.id == ticked) now.pagesPerSheet = r.pages;

    // Describes this save alone: a second one without further edits sets it back to false.
    changed = now != kept_;
    if (changed) {
        kept_ = now;
        settings.enabled = now.enabled == 1;
        settings.borderEnabled = now.borderEnabled == 1;
        settings.margin = now.margin;
        settings.pagesPerSheet = now.pagesPerSheet;
        settings.borderSize = now.borderSize;
        settings.paperName = now.pageSize;
        saveSettings();
    }
    return 1;
}

// --- embedded-files page -----------------------------------------------------

EmbedFilesPropPage::EmbedFilesPropPage() : OptionsPage(IDD_PAGE_EMBEDFILES, IDS_HELP_ATTACH) {}

BOOL EmbedFilesPropPage::onInitDialog() {
    App& a = app();
    storedEnabled_ = a.getIntOption(TEXT("EmbedFilesEnabled"), 0);
    TString list = a.getStringOption(TEXT("EmbedFilesList"), TEXT(""));
    files.clear();
    size_t start = 0;
    // Splits at "|" and drops empty pieces, so "a||b" gives two entries. An empty list passes once
    // with an empty piece and adds nothing.
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == TString::npos) bar = list.size();
        TString piece = list.substr(start, bar - start);
        if (!piece.empty()) {
            files.push_back(piece);
            SendDlgItemMessage(hwnd(), IDC_EF_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(piece.c_str()));
        }
        start = bar + 1;
    }
    showFlag(IDC_EF_ENABLED, storedEnabled_);
    shownEnabled_ = static_cast<int>(IsDlgButtonChecked(hwnd(), IDC_EF_ENABLED));
    updateEnables();
    return TRUE;
}

void EmbedFilesPropPage::updateEnables() {
    bool on = checked(IDC_EF_ENABLED);
    for (int id : {IDC_EF_LIST, IDC_EF_ADD, IDC_EF_REMOVE}) enable(id, on);
}

bool EmbedFilesPropPage::chooseFiles(HWND owner, std::vector<TString>& out) {
    // One buffer receives the folder and the names of all chosen files, hence its size. It starts
    // zeroed because the dialog reads lpstrFile as the initial file name.
    std::vector<TCHAR> buffer(30000, 0);
    TCHAR lastDir[MAX_PATH] = {};
    app().getLastDir(lastDir, MAX_PATH);
    OPENFILENAME ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = lastDir[0] ? lastDir : nullptr;
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_SHAREAWARE |
                OFN_ENABLESIZING;
    if (!GetOpenFileName(&ofn)) return false;
    // Cleared only after the dialog succeeded; on cancel `out` keeps its contents.
    out.clear();
    const TCHAR* p = buffer.data();
    TString first = p;
    p += first.size() + 1;
    // The result is a row of zero-terminated texts closed by an empty one. If the closing one
    // follows the first text directly, a single file was chosen and that text is its full path.
    if (!*p) {
        out.push_back(first);
        return true;
    }
    TString dir = first;
    // With several files the first text is the folder and the rest are bare names: "C:\Docs",
    // "a.pdf", "b.pdf" give "C:\Docs\a.pdf" and "C:\Docs\b.pdf". A root such as "C:\" already ends
    // in a backslash and gets no second one.
    if (!dir.empty() && dir.back() != '\\') dir += TEXT("\\");
    while (*p) {
        TString name = p;
        out.push_back(dir + name);
        p += name.size() + 1;
    }
    return true;
}

void EmbedFilesPropPage::addFiles() {
    std::vector<TString> chosen;
    if (!chooseFiles(hwnd(), chosen)) return;
    for (const TString& path : chosen) {
        // A file that cannot be read would only fail later, at each print.
        ScopedHandle file(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            // The file is named to the user and passed over; the other chosen files are still
            // added.
            app().reportError(loadResourceString(IDS_FILE_NOT_READABLE).c_str(), path.c_str());
            continue;
        }
        files.push_back(path);
        SendDlgItemMessage(hwnd(), IDC_EF_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
    }
}

bool EmbedFilesPropPage::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        switch (LOWORD(wp)) {
        case IDC_EF_ENABLED:
            updateEnables();
            return true;
        case IDC_EF_ADD:
            addFiles();
            return true;
        case IDC_EF_REMOVE: {
            LRESULT sel = SendDlgItemMessage(hwnd(), IDC_EF_LIST, LB_GETCURSEL, 0, 0);
            // Only the list box changes here. `files` and the stored option follow when save reads
            // the box again.
            if (sel != LB_ERR) SendDlgItemMessage(hwnd(), IDC_EF_LIST, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
            return true;
        }
        default:
            break;
        }
    }
    return OptionsPage::processMessage(message, wp, lp, result);
}

// Rebuilds `files` and the stored text from the list box, which holds the current state after
// files were added or removed.
int EmbedFilesPropPage::save() {
    int enabled = flagToWrite(IDC_EF_ENABLED, storedEnabled_, shownEnabled_);
    files.clear();
    LRESULT count = SendDlgItemMessage(hwnd(), IDC_EF_LIST, LB_GETCOUNT, 0, 0);
    TString list;
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT len = SendDlgItemMessage(hwnd(), IDC_EF_LIST, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // An entry that is empty or cannot be read is left out, so the stored text gets no empty
        // pieces.
        if (len == LB_ERR || len <= 0) continue;
        std::vector<TCHAR> text(static_cast<size_t>(len) + 1, 0);
        if (SendDlgItemMessage(hwnd(), IDC_EF_LIST, LB_GETTEXT, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(text.data())) == LB_ERR)
            continue;
        TString entry = text.data();
        if (entry.empty()) continue;
        // The separator goes between entries only: two files give "a|b", a single one has no bar.
        if (!list.empty()) list += TEXT("|");
        list += entry;
        files.push_back(entry);
    }
    App& a = app();
    a.setStringOption(TEXT("EmbedFilesList"), list.c_str());
    a.setIntOption(TEXT("EmbedFilesEnabled"), enabled);
    return 1;
}

// --- the sheet -------------------------------------------------------------------

OptionsPropSheet::OptionsPropSheet(bool addAllPages)
    : nextActionPage(*new NextActionPropPage), securityPage(*new SecurityPropPage),
      watermarkPage(*new TextWatermarkPropPage), digsigPage(*new DigsigPropPage), nextActionPage_(&nextActionPage),
      securityPage_(&securityPage), watermarkPage_(&watermarkPage), digsigPage_(&digsigPage) {
    // The page objects exist in either case. Without this flag the sheet starts empty and the
    // caller adds the pages it wants; a sheet with the N-up page alone makes that page hide its
    // switch.
    if (addAllPages) {
        // If the first page cannot be added the others are not tried, so the user gets one message
        // and a sheet without pages.
        if (!addPage(&generalPage)) {
            app().reportError(TEXT("failed to create generalConfigPropPage"));
        } else {
            addPage(&nextActionPage);
            addPage(&securityPage);
            addPage(&watermarkPage);
            addPage(&stationeryPage);
            addPage(&docInfoPage);
            addPage(&parmParserPage);
            addPage(&nupPage);
            addPage(&digsigPage);
            addPage(&embedFilesPage);
        }
    }
    caption = app().getOptionsCaption();
    g_lastOptionsSheet = this;
}

OptionsPropSheet::~OptionsPropSheet() {
    // A sheet created later may have registered itself meanwhile; its entry must not be cleared by
    // an older one going away.
    if (g_lastOptionsSheet == this) g_lastOptionsSheet = nullptr;
}

void OptionsPropSheet::onOk() {
    // Writing into a printer key that was removed meanwhile would bring back
    // a key holding only this sheet's values.
    PrinterOptions* options = app().options();
    TString path = options ? options->getKeyPath() : TString();
    RegistryAccesser root(getHKCU(KEY_READ), nullptr, KEY_READ);
    RegistryAccesser key;
    // The test applies only if there is a path and the user root could be opened; otherwise OK
    // goes on as usual. Any result other than success stops it.
    if (!path.empty() && root.isOpen() && key.openExisting(root.key(), path.c_str(), KEY_READ) != ERROR_SUCCESS) {
        app().reportError(loadResourceString(IDS_OPTIONS_KEY_GONE).c_str(), path.c_str());
        // Leaves before the base class handles OK, so this handler does not go on to saving or
        // closing.
        return;
    }
    TreePropertySheet::onOk();
}
