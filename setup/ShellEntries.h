// The entries through which the user and the system reach the suite: the
// start-menu group, the Run value of the dispatcher, the uninstall entry,
// the "Open with" verb of PDF files and the system search path.
#pragma once

#include "SetupConfig.h"
#include "TString.h"

#include <vector>

// The start-menu folders of one scope (all users or the current user).
class StartMenuHandler {
public:
    explicit StartMenuHandler(bool allUsers);
    ~StartMenuHandler();
    StartMenuHandler(const StartMenuHandler&) = delete;
    StartMenuHandler& operator=(const StartMenuHandler&) = delete;

    const TString& programsFolder() const { return programs_; }
    TString groupFolder(const TCHAR* group) const;
    // The shortcut file of `title`: "<", ">" and "\" become blanks.
    TString shortcutPath(const TCHAR* group, const TCHAR* title) const;
    bool ensureGroup(const TCHAR* group);
    bool addShortcut(const TCHAR* group, const TCHAR* directory, const TCHAR* file, const TCHAR* title,
                     const TCHAR* arguments);
    // Deletes the shortcut of `title`, then the group folder when it has
    // become empty. The group itself is never removed with what it holds.
    bool removeShortcut(const TCHAR* title, const TCHAR* group);

private:
    TString programs_;
    TString second_;
    bool comInitialised_;
};

// The program directory of the shortcuts: the installation directory and
// the system generation's subfolder.
TString shortcutProgramDirectory(const SetupConfig& config);

// "tvrview.exe -RegServer" and the standard shortcuts of the configured group.
void createStartMenu(const SetupConfig& config, bool allUsers, const TCHAR* printerName);
// The standard shortcuts (those of every generation of the suite) and the
// printer's options shortcut.
void removeStartMenu(const SetupConfig& config, bool allUsers);
// The suite's own shortcuts in both scopes; the group folder goes only
// when nothing else is left in it.
void removeStartMenuGroup(const SetupConfig& config);

// The dispatcher's start at logon under `root` (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER, the latter through getHKCU).
bool writeRunValue(const SetupConfig& config, HKEY root);
// The uninstall entry's key name below "...\Uninstall\".
const TCHAR* uninstallEntryName();
bool writeUninstallEntry(const SetupConfig& config);
bool writeOpenWithVerb();
void removeOpenWithVerb();
void repairSystemPath();
