// The options sheet of the viewer and its pages: general (with the shared
// printer settings file), stationery, document information, embedded
// commands, N-up and embedded files. Each page reads its values when its
// window is made and writes them when the sheet's OK is pressed.
#pragma once

#include "Dialog.h"
#include "Settings.h"
#include "TString.h"
#include "TreePropertySheet.h"

#include <memory>
#include <vector>

class AppPdf;

// A page of the options sheet: a child dialog of its own resource. A page
// never ends itself: OK and Cancel belong to the sheet.
class OptionsPage : public TreePropertyPage, public Dialog {
public:
    OptionsPage(UINT dialogId, UINT helpTopicId) : Dialog(dialogId), helpTopic_(helpTopicId) {}
    HWND createPage(HWND sheetWindow) override { return create(sheetWindow); }
    void help() override;

protected:
    void onOk() override {}
    void onCancel() override {}
    bool checked(int id) const { return IsDlgButtonChecked(hwnd(), id) == BST_CHECKED; }
    // A stored flag as a check box shows it: 0, 1 and 2 as such, others unchecked.
    void showFlag(int id, int stored);
    // The check box's value to write: the stored one while the box still
    // shows what it was loaded as (so a value it cannot show is kept).
    int flagToWrite(int id, int stored, int shown) const;
    void enable(int id, bool on) { EnableWindow(item(id), on ? TRUE : FALSE); }
    // The combo box's selected item's text; false without a selection.
    bool comboText(int id, TString& text) const;
    int comboSelection(int id) const;
    void addComboItem(int id, const TCHAR* text);
    // A failing control: beep and the focus on it.
    void refuse(int id);

private:
    UINT helpTopic_;
};

// The shared printer settings file: the printer's section of tvrconf.ini.
// Section name "\\computer\printer" (or the share name when asked for and
// the printer has one); the option store's in-memory values, passwords
// never. String 5 reported on a failed write.
bool writeSharedSettings(const TCHAR* iniPath, bool useShareName);

class GeneralConfigPropPage : public OptionsPage {
public:
    GeneralConfigPropPage();
    int save() override;
    // The button "Save Settings for shared printers (tvrconf.ini)".
    void saveSharedSettings();

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void updateEnables();
    int storedAction_ = 2, storedQuality_ = 75, storedDpi_ = 96;
    int shownAction_ = 1, shownQuality_ = 1, shownDpi_ = 0;
    int storedFlags_[4] = {1, 1, 1, 1};
    int shownFlags_[4] = {1, 1, 1, 1};
    TString shownDir_;
    bool storedDirEmpty_ = true;
};

class StationeryPropPage : public OptionsPage {
public:
    StationeryPropPage();
    int save() override;
    bool canLeave() override;
    // Empty for the printer's settings; "\editor default" for the post-print
    // window's stationery command. Set before the sheet is shown.
    TString keySuffix;
    StationerySettings settings;

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    struct GroupControls {
        int enable, path, onTop, select, view;
    };
    static const GroupControls kGroups[2];
    void updateEnables(int group);
    void readControls();
    bool checkGroup(int group);
    void chooseFile(int group);
    void viewFile(int group);
    TString loadedPaths_[2];
    int storedEnable_[2] = {}, shownEnable_[2] = {}, storedOnTop_[2] = {}, shownOnTop_[2] = {};
};

class DocInfoPropPage : public OptionsPage {
public:
    DocInfoPropPage();
    int save() override;
    // Set by the command that shows the page alone on the open document.
    bool documentMode = false;
    AppPdf* document = nullptr;
    DocInfoSettings record;

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void updateEnables();
    DocInfoSettings loaded_;
    int shownEnable_ = 0;
};

class ParmParserPropPage : public OptionsPage {
public:
    ParmParserPropPage();
    int save() override;
    // The index of the last selected radio button of the group that starts
    // at `firstId`, walking the following radio-button siblings up to the
    // next group; -1 when none is selected.
    static int radioGroupIndex(HWND dialog, int firstId);

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void updateEnables();
    int storedEnabled_ = 0, shownEnabled_ = 0, storedAction_ = 0;
    TString pattern_;
};

// The N-up values of the printer key (with the key suffix).
struct NupPageSettings {
    int enabled = 0;
    int borderEnabled = 1;
    int margin = 2;
    int pagesPerSheet = 2;
    int borderSize = 0;
    TString pageSize = TEXT("A4");
    bool operator==(const NupPageSettings& o) const {
        return enabled == o.enabled && borderEnabled == o.borderEnabled && margin == o.margin &&
               pagesPerSheet == o.pagesPerSheet && borderSize == o.borderSize && pageSize == o.pageSize;
    }
    bool operator!=(const NupPageSettings& o) const { return !(*this == o); }
};

class NupPropPage : public OptionsPage {
public:
    NupPropPage();
    int save() override;
    TString keySuffix;
    NupSettings settings;
    // Whether the last save wrote anything.
    bool changed = false;
    void loadSettings();
    bool saveSettings();
    // The paper-size table's row: sheet size in points (swapped for 2 and 8
    // pages per sheet); an unknown name clears the size and the enable flag.
    static void setPageSize(NupSettings& target, const TCHAR* name);
    // The margin item's value of a margin text, 0 for another text.
    static int marginOfText(const TString& text);

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void updateEnables();
    NupPageSettings stored_, kept_;
    int shownMargin_ = -1, shownPaper_ = -1, shownPages_ = 0, shownEnabled_ = 0, shownBorders_ = 0;
};

class EmbedFilesPropPage : public OptionsPage {
public:
    EmbedFilesPropPage();
    int save() override;
    // The multi-select chooser: the chosen files as full paths; false when cancelled.
    static bool chooseFiles(HWND owner, std::vector<TString>& files);
    std::vector<TString> files;

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void updateEnables();
    void addFiles();
    int storedEnabled_ = 0, shownEnabled_ = 0;
};

// The viewer's options sheet. The pages of the security, watermark,
// next-action and signature settings take their places in the tree order
// (after the general page, before stationery, and before embedded files).
class SecurityPropPage;
class TextWatermarkPropPage;
class DigsigPropPage;
class NextActionPropPage;

class OptionsPropSheet : public TreePropertySheet {
public:
    explicit OptionsPropSheet(bool addAllPages);
    ~OptionsPropSheet() override;

    GeneralConfigPropPage generalPage;
    NextActionPropPage& nextActionPage;
    SecurityPropPage& securityPage;
    TextWatermarkPropPage& watermarkPage;
    StationeryPropPage stationeryPage;
    DocInfoPropPage docInfoPage;
    ParmParserPropPage parmParserPage;
    NupPropPage nupPage;
    EmbedFilesPropPage embedFilesPage;
    DigsigPropPage& digsigPage;

protected:
    void onOk() override;

private:
    std::unique_ptr<NextActionPropPage> nextActionPage_;
    std::unique_ptr<SecurityPropPage> securityPage_;
    std::unique_ptr<TextWatermarkPropPage> watermarkPage_;
    std::unique_ptr<DigsigPropPage> digsigPage_;
};

// The most recently constructed options sheet (for the automated page test).
extern OptionsPropSheet* g_lastOptionsSheet;

// Where the pages open files with the shell's "open" verb: tests put their own.
struct OptionsPageHooks {
    void (*shellOpen)(HWND owner, const TCHAR* path);
};
// Null (or a null member) is the system's; returns the previous ones.
OptionsPageHooks setOptionsPageHooks(const OptionsPageHooks* hooks);
