/*
 * Creates and removes the suite's traces in the Windows shell: Start menu shortcuts, the Run
 * value, the Uninstall entry and the verb on Acrobat documents; it also puts the Wbem folder back
 * into the machine's Path. StartMenuHandler looks up the Programs folder once, when constructed,
 * and builds its group and shortcut paths from it. Removal finds a shortcut by forming its title
 * again from the same configuration and string resources, so creation and removal must change
 * together. Failed shortcuts do not stop the others, while the functions for the Run value, the
 * Uninstall entry and the verb report failure to their caller.
 */
#include "ShellEntries.h"

#include "Handles.h"
#include "LauncherProxy.h"
#include "OsVersion.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "RunProgram.h"
#include "SetupMessages.h"
#include "SetupTools.h"
#include "resource.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace {

// The closing backslash lets an entry's name be appended directly.
const TCHAR kUninstallRoot[] = TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const TCHAR kVerbKey[] = TEXT("AcroExch.Document\\shell\\open with Quiremill");
const TCHAR kVerbCommandKey[] = TEXT("AcroExch.Document\\shell\\open with Quiremill\\command");

// A missing key and a missing value both give an empty string, so the caller has one case to test.
TString readShellFolder(HKEY root, const TCHAR* path, const TCHAR* name) {
    RegistryAccesser key;
    if (key.openExisting(root, path, KEY_READ) != ERROR_SUCCESS) return TString();
    return key.getText(name, TEXT(""));
}

bool exists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder that cannot be searched counts as empty. The caller's RemoveDirectory still refuses a
// folder that holds something.
bool folderIsEmpty(const TString& folder) {
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile((folder + TEXT("\\*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        // A folder's listing includes "." and "..", which do not count as content. The first other
        // entry ends the loop.
        if (lstrcmp(data.cFileName, TEXT(".")) != 0 && lstrcmp(data.cFileName, TEXT("..")) != 0) empty = false;
    } while (empty && FindNextFile(find, &data));
    FindClose(find);
    return empty;
}

// The string resource must hold exactly one %s, as one text argument is passed.
TString formatString(unsigned id, const TCHAR* argument) {
    TString format = setupString(id);
    TCHAR out[1024];
    wsprintf(out, format.c_str(), argument);
    return out;
}

// The system folder the viewer's registration runs in: the 32-bit one on
// 64-bit Windows.
TString viewerSystemDirectory() {
    using Wow64Dir = UINT(WINAPI*)(LPTSTR, UINT);
    TCHAR dir[MAX_PATH] = {0};
    HMODULE kernel = GetModuleHandle(TEXT("kernel32.dll"));
    // The function is looked up at run time because older versions of Windows do not export it,
    // and a direct import would keep the program from loading there.
    auto wow = reinterpret_cast<Wow64Dir>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemWow64DirectoryA")));
    // On 32-bit Windows the call exists but returns 0, so both cases end with the ordinary system
    // folder.
    if (!wow || wow(dir, MAX_PATH) == 0) GetSystemDirectory(dir, MAX_PATH);
    return dir;
}

TString quoted(const TString& path) { return TEXT("\"") + path + TEXT("\""); }

}  // namespace

StartMenuHandler::StartMenuHandler(bool allUsers) {
    // A thread that already had COM initialised gets S_FALSE, which also counts as success and
    // also needs its CoUninitialize. A real failure must not be balanced by one, hence the flag.
    comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
    if (allUsers) {
        const TCHAR path[] = TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\");
        programs_ = readShellFolder(HKEY_LOCAL_MACHINE, path, TEXT("Common Programs"));
        second_ = readShellFolder(HKEY_LOCAL_MACHINE, path, TEXT("Common Startup"));
    } else {
        const TCHAR path[] = TEXT("Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
        programs_ = readShellFolder(HKEY_CURRENT_USER, path, TEXT("Programs"));
        second_ = readShellFolder(HKEY_CURRENT_USER, path, TEXT("Start Menu"));
    }
    // For all users the Startup folder lies inside Programs, so its parent will do:
    // "C:\Menu\Programs\Startup" gives "C:\Menu\Programs". With both values missing programs_
    // stays empty, and adding and removing shortcuts then return false.
    if (programs_.empty()) {
        std::size_t slash = second_.rfind(TEXT('\\'));
        if (slash != TString::npos) programs_ = second_.substr(0, slash);
    }
}

StartMenuHandler::~StartMenuHandler() {
    if (comInitialised_) CoUninitialize();
}

TString StartMenuHandler::groupFolder(const TCHAR* group) const { return programs_ + TEXT("\\") + group; }

// A printer name may be part of the title, and a backslash in it would be taken for a folder:
// "\\srv\laser" becomes "  srv laser". An asterisk passes unchanged, which removeStartMenuGroup
// needs for its search pattern.
TString StartMenuHandler::shortcutPath(const TCHAR* group, const TCHAR* title) const {
    TString name(title);
    for (TCHAR& c : name)
        if (c == TEXT('<') || c == TEXT('>') || c == TEXT('\\')) c = TEXT(' ');
    return groupFolder(group) + TEXT("\\") + name + TEXT(".lnk");
}

bool StartMenuHandler::ensureGroup(const TCHAR* group) {
    if (programs_.empty()) return false;
    TString folder = groupFolder(group);
    DWORD attrs = GetFileAttributes(folder.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) return true;
    DWORD error = GetLastError();
    // Only a folder that is really missing is created. Any other error, such as denied access,
    // ends the attempt.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    if (!createDirectoryPath(folder.c_str())) return false;
    // Tells the shell about the new folder so that open menus and windows can show it.
    SHChangeNotify(SHCNE_MKDIR, SHCNF_PATH, folder.c_str(), nullptr);
    return true;
}

// Needs COM on the calling thread, which the constructor set up. The target file is not checked
// for existence, and a shortcut of the same title is overwritten.
bool StartMenuHandler::addShortcut(const TCHAR* group, const TCHAR* directory, const TCHAR* file, const TCHAR* title,
                                   const TCHAR* arguments) {
    if (!ensureGroup(group)) return false;
    ScopedComPtr<IShellLinkA> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.putVoid())))
        return false;
    TString target = TString(directory) + TEXT("\\") + file;
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(directory);
    if (arguments) link->SetArguments(arguments);
    ScopedComPtr<IPersistFile> persist;
    // The link object is filled through IShellLink but can be written to disk only through its
    // IPersistFile interface.
    if (FAILED(link->QueryInterface(IID_IPersistFile, persist.putVoid()))) return false;
    TString path = shortcutPath(group, title);
    WCHAR wide[MAX_PATH];
    // IPersistFile takes wide characters even where the rest works with ANSI text. The length of
    // -1 converts the terminating null as well.
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    if (FAILED(persist->Save(wide, TRUE))) {
        logLine(1, "Error saving shortcut : %s.\n", fromTString(path.c_str()).c_str());
        return false;
    }
    return true;
}

// With a title, deletes that shortcut and then the group folder if nothing is left in it; with a
// null title, only tries the folder. A shortcut that does not exist returns false before the
// folder is looked at, so an already empty group goes only through the call with null.
bool StartMenuHandler::removeShortcut(const TCHAR* title, const TCHAR* group) {
    if (programs_.empty()) return false;
    TString folder = groupFolder(group);
    bool removed = false;
    if (title) {
        TString path = shortcutPath(group, title);
        if (!exists(path)) return false;
        removed = DeleteFile(path.c_str()) != 0;
    }
    if (exists(folder) && folderIsEmpty(folder) && RemoveDirectory(folder.c_str())) {
        SHChangeNotify(SHCNE_RMDIR, SHCNF_PATH, folder.c_str(), nullptr);
        // With a title the result tells about the shortcut alone; the folder's removal counts only
        // when that was all that was asked.
        if (!title) removed = true;
    }
    return removed;
}

// The programs lie in a subfolder by system: an install folder "C:\Q" gives "C:\Q\2" on Windows NT
// 4, "C:\Q\3" on later NT-based systems and stays "C:\Q" on Windows 9x.
TString shortcutProgramDirectory(const SetupConfig& config) {
    TString dir = toTString(config.installDir.c_str());
    if (isWindowsNT4()) dir += TEXT("\\2");
    else if (!isWindows9x()) dir += TEXT("\\3");
    return dir;
}

void createStartMenu(const SetupConfig& config, bool allUsers, const TCHAR* printerName) {
    TString viewer = viewerSystemDirectory() + TEXT("\\tvrview.exe");
    // The viewer registers itself even when the configuration wants no Start menu, so this has to
    // stay ahead of the check for it.
    if (exists(viewer)) {
        TString line = quoted(viewer) + TEXT(" -RegServer");
        runProgram(line.c_str(), nullptr, false, nullptr, 0);
    }
    if (!config.startMenuEnabled) return;
    StartMenuHandler menu(allUsers);
    TString group = toTString(config.startMenuName.c_str());
    TString dir = shortcutProgramDirectory(config);
    TString product = toTString(config.productName.c_str());
    TString printer = printerName ? TString(printerName) : toTString(config.printerName.c_str());
    menu.addShortcut(group.c_str(), dir.c_str(), TEXT("tvrview.exe"), product.c_str(), nullptr);
    menu.addShortcut(group.c_str(), dir.c_str(), TEXT("tvrhelp.chm"),
                     formatString(IDS_HELP_SHORTCUT, product.c_str()).c_str(), nullptr);
    // The quotes keep a name with blanks in one argument: -printer="Office Printer" -config.
    TString options = TEXT("-printer=\"") + printer + TEXT("\" -config");
    menu.addShortcut(group.c_str(), dir.c_str(), TEXT("tvrview.exe"),
                     formatString(IDS_OPTIONS_SHORTCUT, printer.c_str()).c_str(), options.c_str());
    if (!isWindows9x() && !config.addPort)
        menu.addShortcut(group.c_str(), dir.c_str(), TEXT("tvrscan.exe"), setupString(IDS_SCAN_SHORTCUT).c_str(),
                         nullptr);
    menu.addShortcut(group.c_str(), dir.c_str(), TEXT("tvrsetup.exe"),
                     formatString(IDS_UNINSTALL_SHORTCUT, product.c_str()).c_str(), TEXT("-uninstall"));
}

namespace {

// Must cover each fixed title createStartMenu uses, or that shortcut stays behind and keeps the
// group folder alive. Titles without a shortcut cost nothing, as removeShortcut just returns
// false. The options shortcut is absent because its title depends on the printer; the callers
// handle it.
std::vector<TString> standardShortcutTitles(const SetupConfig& config) {
    TString product = toTString(config.productName.c_str());
    return {TEXT("kelpwarden"),
            TEXT("Kelppost"),
            TEXT("KelppostConfigure"),
            TEXT("QuiremillHelp"),
            TEXT("help"),
            TEXT("Quiremill"),
            TEXT("Kelpstore User Admin"),
            // The archive's mail shortcuts under the titles they are made with.
            TEXT("Kelppost Server"),
            TEXT("Kelppost Configuration"),
            setupString(IDS_SCAN_SHORTCUT),
            formatString(IDS_HELP_SHORTCUT, product.c_str()),
            formatString(IDS_UNINSTALL_SHORTCUT, product.c_str()),
            product};
}

}  // namespace

void removeStartMenu(const SetupConfig& config, bool allUsers) {
    TCHAR viewer[MAX_PATH];
    // The viewer is looked for along the system's search path, and when it is not found the step
    // is skipped.
    if (SearchPath(nullptr, TEXT("tvrview.exe"), nullptr, MAX_PATH, viewer, nullptr)) {
        TString line = quoted(viewer) + TEXT(" -UnRegServer");
        runProgram(line.c_str(), nullptr, false, nullptr, 0);
    }
    StartMenuHandler menu(allUsers);
    TString group = toTString(config.startMenuName.c_str());
    for (const TString& title : standardShortcutTitles(config)) menu.removeShortcut(title.c_str(), group.c_str());
    // Takes the options shortcut of the configured printer only. Those of other printers remain,
    // and with them the group folder, until removeStartMenuGroup runs.
    menu.removeShortcut(formatString(IDS_OPTIONS_SHORTCUT, toTString(config.printerName.c_str()).c_str()).c_str(),
                        group.c_str());
}

void removeStartMenuGroup(const SetupConfig& config) {
    TString group = toTString(config.startMenuName.c_str());
    // Shortcuts may have been made for all users or for the current one, so both menus are gone
    // through, each with its own handler.
    for (bool allUsers : {true, false}) {
        StartMenuHandler menu(allUsers);
        for (const TString& title : standardShortcutTitles(config)) menu.removeShortcut(title.c_str(), group.c_str());
        // Every printer's options shortcut the suite made in this group.
        TString pattern = menu.shortcutPath(group.c_str(), formatString(IDS_OPTIONS_SHORTCUT, TEXT("*")).c_str());
        WIN32_FIND_DATA data;
        HANDLE find = FindFirstFile(pattern.c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            // The names are gathered first and the search is closed before anything is deleted, so
            // the deletions do not disturb the listing and no open handle holds the folder.
            std::vector<TString> names;
            do names.push_back(data.cFileName);
            while (FindNextFile(find, &data));
            FindClose(find);
            for (const TString& name : names) DeleteFile((menu.groupFolder(group.c_str()) + TEXT("\\") + name).c_str());
        }
        // Removes the group folder if it is empty now; anything else the user keeps in it makes it
        // stay.
        menu.removeShortcut(nullptr, group.c_str());
    }
}

// The printer's options are stored and the launcher started before the Run value is tried, so a
// false result does not mean that nothing was changed.
bool writeRunValue(const SetupConfig& config, HKEY root) {
    {
        PrinterOptions options(toTString(config.printerName.c_str()).c_str());
        options.storePrinterName();
        options.setDword(TEXT("dummy"), 1);
    }
    if (config.installerStartBgProcess) {
        LauncherProxy launcher;
        launcher.startLauncher();
    }
    TCHAR path[MAX_PATH];
    if (!getProgramFilePath(path, MAX_PATH, TEXT("tvrmsnd.exe"))) return false;
    HKEY base = root == HKEY_CURRENT_USER ? getHKCU(KEY_ALL_ACCESS) : root;
    ScopedRegKey key;
    LONG rc = RegCreateKeyEx(base, TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"), 0, nullptr, 0,
                             KEY_SET_VALUE, nullptr, key.put(), nullptr);
    // Only the root obtained from getHKCU is given back; one passed in by the caller stays open.
    // The new key's handle does not depend on its parent's and remains usable.
    if (root == HKEY_CURRENT_USER) closeRootKey(base);
    if (rc != ERROR_SUCCESS) return false;
    // Quoted: the suite's folder may hold blanks.
    TString value = quoted(path);
    return RegSetValueEx(key.get(), TEXT("tvrmsnd.exe"), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(TCHAR))) == ERROR_SUCCESS;
}

// One fixed name for the whole suite, so repeated installations rewrite the same entry.
// writeUninstallEntry also uses it to spare this entry when it removes the older ones.
const TCHAR* uninstallEntryName() { return TEXT("Talvora Quiremill"); }

bool writeUninstallEntry(const SetupConfig& config) {
    // An entry that is not wanted counts as success, not as failure.
    if (!config.addRemoveProgsEnabled) return true;
    Registry entry((TString(kUninstallRoot) + uninstallEntryName()).c_str(), HKEY_LOCAL_MACHINE);
    if (!entry.setProfileString(TEXT("DisplayName"), TEXT("Talvora Quiremill"))) {
        setErrorDetail(TEXT("WriteProfileString DisplayName failed."));
        return false;
    }
    TCHAR dir[MAX_PATH];
    if (!getProgramDir(dir, MAX_PATH)) dir[0] = 0;
    TString program(dir);
    // The backslash is added only where it is missing: "C:\Q" and "C:\Q\" both lead to
    // "C:\Q\tvrsetup.exe" -uninstall.
    if (!program.empty() && program.back() != TEXT('\\')) program += TEXT('\\');
    TString command = quoted(program + TEXT("tvrsetup.exe")) + TEXT(" -uninstall");
    if (!entry.setProfileString(TEXT("UninstallString"), command.c_str())) {
        setErrorDetail(TEXT("WriteProfileString UninstallString failed."));
        return false;
    }
    // Entries of older generations, one per printer.
    RegistryAccesser all;
    if (all.openExisting(HKEY_LOCAL_MACHINE, kUninstallRoot, KEY_READ) == ERROR_SUCCESS) {
        std::vector<TString> old;
        for (const TString& name : all.subkeyNames()) {
            if (lstrcmpi(name.c_str(), uninstallEntryName()) == 0) continue;
            RegistryAccesser sub;
            if (sub.openExisting(all.key(), name.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
            TString text = sub.getText(TEXT("UninstallString"), TEXT(""));
            // Both marks are required, because this is the list other programs' entries share. The
            // command written above has no "-printer=" and would not match either.
            if (text.find(TEXT("tvrsetup.exe")) != TString::npos && text.find(TEXT("-printer=")) != TString::npos)
                old.push_back(name);
        }
        // The deletions start only after the listing is complete and its handle closed, as
        // deleting subkeys during an enumeration can make it skip some.
        all.close();
        for (const TString& name : old) deleteKeyTree(HKEY_LOCAL_MACHINE, (TString(kUninstallRoot) + name).c_str());
    }
    return true;
}

bool writeOpenWithVerb() {
    TCHAR viewer[MAX_PATH];
    if (!getProgramFilePath(viewer, MAX_PATH, TEXT("tvrview.exe"))) return false;
    TString title = setupString(IDS_OPEN_WITH_VERB);
    // The shell puts the document's path in place of %1; the quotes keep a path with blanks in one
    // argument.
    TString command = quoted(viewer) + TEXT(" \"%1\"");
    ScopedRegKey verb, cmd;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, kVerbKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, verb.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    // A null name writes the key's default value, which the shell shows as the menu text. Only the
    // command decides the function's result.
    RegSetValueEx(verb.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(title.c_str()),
                  static_cast<DWORD>(title.size() + 1));
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, kVerbCommandKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, cmd.put(),
                       nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueEx(cmd.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
}

void removeOpenWithVerb() {
    // On NT-based systems RegDeleteKey refuses a key that has subkeys, so the command key has to
    // go before the verb.
    RegDeleteKey(HKEY_CLASSES_ROOT, kVerbCommandKey);
    RegDeleteKey(HKEY_CLASSES_ROOT, kVerbKey);
    // The class's keys when the verb was all they held.
    for (const TCHAR* path : {TEXT("AcroExch.Document\\shell"), TEXT("AcroExch.Document")})
        deleteKeyIfEmpty(HKEY_CLASSES_ROOT, path);
}

void repairSystemPath() {
    if (isWindows9x()) return;
    const TCHAR wbem[] = TEXT("%SystemRoot%\\System32\\Wbem");
    ScopedRegKey key;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, TEXT("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"),
                       0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    DWORD type = 0, size = 0;
    TString value;
    // The first query passes no buffer and only asks for the size in bytes. If it fails, the value
    // is taken as missing and a complete default is written.
    if (RegQueryValueEx(key.get(), TEXT("Path"), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        value = TEXT("%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem");
    } else {
        // The two extra zeroed characters end the text even when the stored data has no
        // terminating null, which the registry does not guarantee.
        std::vector<TCHAR> buf(size / sizeof(TCHAR) + 2, 0);
        RegQueryValueEx(key.get(), TEXT("Path"), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
        TString current(buf.data());
        if (current.empty()) return;
        TString lower = current;
        // Only the copy is lowered for the search, so the user's Path keeps its spelling. The text
        // searched for must therefore be in lower case.
        CharLowerBuff(&lower[0], static_cast<DWORD>(lower.size()));
        if (lower.find(TEXT("%systemroot%\\system32\\wbem")) != TString::npos) return;
        // Appended at the end, so the existing folders keep their precedence: "C:\Tools" becomes
        // "C:\Tools;%SystemRoot%\System32\Wbem". A second run finds the entry and changes nothing.
        value = current + TEXT(";") + wbem;
    }
    // The type must be REG_EXPAND_SZ, or %SystemRoot% would stay in the Path as plain text. A Path
    // stored as REG_SZ changes its type here.
    RegSetValueEx(key.get(), TEXT("Path"), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>((value.size() + 1) * sizeof(TCHAR)));
}
