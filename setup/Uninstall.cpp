// The uninstallation: the programs of the suite must not run; then the
// dispatchers, the service, the registrations, the printers, drivers and
// monitor, the registry entries and the start-menu entries go, and last the
// files the installation recorded.
#include "FileCopier.h"
#include "Handles.h"
#include "Install.h"
#include "LauncherProxy.h"
#include "OsVersion.h"
#include "PrinterOptions.h"
#include "Printers.h"
#include "ProgramDirectory.h"
#include "Registration.h"
#include "Registry.h"
#include "SetupMessages.h"
#include "SetupTools.h"
#include "ShellEntries.h"
#include "resource.h"

#include <shlobj.h>

namespace {

// Holds the values that start the dispatcher at logon. deleteRunValues opens this path under the
// machine's root and again under the user's.
const TCHAR kRunKey[] = TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

// The port-key settings kept for the user's printers. The document
// passwords stay behind: they are never copied into a user's key.
const TCHAR* const kPortSettings[] = {
    TEXT("NextAction"), TEXT("SaveFilenameAction"), TEXT("DefaultSaveFilename"), TEXT("jpegImageQuality"),
    TEXT("imageDPI"), TEXT("TrimNameChar"), TEXT("EmailSubject"), TEXT("EmailBody"), TEXT("EmailTo"),
    TEXT("EmailCC"), TEXT("EmailBCC"), TEXT("sd_permissionFlags"), TEXT("sd_enabled"), TEXT("sd_keyLen"),
    TEXT("AutoEnable"), TEXT("AppendFile2"), TEXT("InsertFile"), TEXT("InsertPage"), TEXT("pdfTemplateOrgPath"),
    TEXT("pdfTemplateEnable"), TEXT("pdfTemplateOnTop"), TEXT("pdfTemplate"), TEXT("watermark"),
    TEXT("watermarkFontName"), TEXT("watermarkFontSize"), TEXT("DocInfoEnable"), TEXT("DocInfoTitle"),
    TEXT("DocInfoAuthor"), TEXT("DocInfoSubject"), TEXT("DocInfoKeywords"), TEXT("DocInfoCreator"),
    TEXT("DocInfoProducer"), TEXT("DocInfoCreationDate"), TEXT("DocInfoModDate"), TEXT("AutomatedMapiSend"),
    TEXT("UserConfirmAttachmentName"), TEXT("ParmParserEnabled"), TEXT("RegExp"), TEXT("ParmParserDeletePage"),
    TEXT("EmailOneShot"), TEXT("SaveFileOneShot"), TEXT("NupMargin"), TEXT("NupBorderSize"),
    TEXT("NupBorderEnabled"), TEXT("NupPageSize"), TEXT("NupNumPages"), TEXT("NupEnabled"),
    TEXT("StationeryAllPages"), TEXT("StationeryFirstPage"), TEXT("WeeklyVersionCheck"), TEXT("ToolbarAdd"),
    TEXT("StationeryEnableStationeryFirstPage"), TEXT("StationeryEnableStationeryAllPages"),
    TEXT("StationeryPathStationeryFirstPage"), TEXT("StationeryPathStationeryAllPages"),
    TEXT("StationeryOnTopStationeryFirstPage"), TEXT("StationeryOnTopStationeryAllPages"),
    TEXT("EmailAttachmentName"), TEXT("EmbedFilesList")};

// An empty directory stays empty, so it is not turned into the root "\". A trailing "/" counts as
// a separator too. "C:\drv" becomes "C:\drv\", while "C:\drv\" is returned unchanged.
TString withSlash(TString dir) {
    if (!dir.empty() && dir.back() != TEXT('\\') && dir.back() != TEXT('/')) dir += TEXT('\\');
    return dir;
}

// The directory recorded in the port key wins; the printer driver directory is asked for only when
// nothing is recorded. An empty result means that neither source gave a directory, and
// runUninstall then stops before it changes anything.
TString mainDirectory() {
    TString dir = setupPortKey().GetProfileString(TEXT("installDir"), TEXT(""));
    if (!dir.empty()) return dir;
    TCHAR driverDir[MAX_PATH] = {0};
    DWORD needed = 0;
    if (!getDriverDirectory(nullptr, driverDir, sizeof driverDir, &needed)) return TString();
    return driverDir;
}

// A program counts as running when its file exists and cannot be opened
// for writing because it is in use.
bool programRuns(const TString& path) {
    // A missing program cannot run. The test also keeps a failed open below from being judged for
    // a path where nothing is installed.
    if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    // Share mode 0 makes the open fail while another handle to the file exists, and Windows
    // refuses write access to the image of a running program. OPEN_EXISTING keeps the probe from
    // creating a file. When the open succeeds, ScopedHandle closes the file again on return.
    ScopedHandle h(CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h) return false;
    DWORD error = GetLastError();
    // These are the two errors a file in use gives. Other errors count as not running, so they do
    // not block the uninstallation.
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Windows often lets a loaded program file be renamed although it cannot be deleted. A file that
// resists deletion is therefore moved aside, for example "a.dll" to "a.dll.delme", which frees its
// old name. The attribute test leaves out files that were not there in the first place.
void deleteOrMark(const TString& path) {
    if (!DeleteFile(path.c_str()) && GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        MoveFile(path.c_str(), (path + TEXT(".delme")).c_str());
}

// Works from the bottom up: the files of the folder, then each subfolder by recursion, then the
// folder itself. RemoveDirectory takes only an empty folder, so one that still holds a ".delme"
// file stays.
void removeTree(const TString& folder) {
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile((folder + TEXT("\\*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    // The names are gathered before anything is deleted, so the listing is not disturbed by its
    // own deletions.
    std::vector<TString> files, folders;
    do {
        // Without this test the recursion would enter the folder itself and its parent.
        if (lstrcmp(data.cFileName, TEXT(".")) == 0 || lstrcmp(data.cFileName, TEXT("..")) == 0) continue;
        TString path = folder + TEXT("\\") + data.cFileName;
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).push_back(path);
    } while (FindNextFile(find, &data));
    // The search handle must be closed first, because an open one keeps the folder from being
    // removed.
    FindClose(find);
    for (const TString& f : files) deleteOrMark(f);
    for (const TString& f : folders) removeTree(f);
    RemoveDirectory(folder.c_str());
}

// The viewer's editor files in the user's application-data folder (the
// folder is not made when it is missing).
void removeEditorFiles(bool withFolder) {
    // Both the local and the roaming application-data folder are visited; one that cannot be found
    // is skipped and the other is still handled.
    for (int csidl : {CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}) {
        TCHAR dir[MAX_PATH];
        if (!getSpecialFolder(csidl, dir, MAX_PATH)) continue;
        TString folder = TString(dir) + TEXT("\\Quiremill");
        removeTree(folder + TEXT("\\htmlarea"));
        // On a removal for good the suite's folder goes with them when
        // nothing else is left.
        if (withFolder) RemoveDirectory(folder.c_str());
    }
}

// A missing product key is no error, so this may run more than once. stopOtherDispatcher calls it
// only when it found the event; runUninstall calls it in every case that gets as far as the
// registry entries.
void deleteUserPrinterName() {
    RegistryAccesser product;
    if (product.openExisting(HKEY_CURRENT_USER, productKey(), KEY_ALL_ACCESS) == ERROR_SUCCESS)
        product.deleteValue(TEXT("printerName"));
}

void stopOtherDispatcher(const SetupConfig& config) {
    // SendMessage returns only after the window has handled the command, so the steps below follow
    // the dispatcher's own reaction to it.
    if (HWND w = findWindowByTitle(TEXT("corvend"))) SendMessage(w, WM_COMMAND, 105, 0);
    // Its marker file, wherever it made it; no probe file is written.
    TCHAR temp[MAX_PATH] = {0};
    GetTempPath(MAX_PATH, temp);
    for (TString dir : {TString(TEXT("c:\\tmp\\")), TString(TEXT("c:\\temp\\")), TString(TEXT("c:\\")), TString(temp)})
        DeleteFile((withSlash(dir) + TEXT("m23apdfj.tmp")).c_str());
    // The event may have been made under a plain, a session-local or a global name, so the three
    // are tried in turn. EVENT_MODIFY_STATE is all that SetEvent needs.
    HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, TEXT("corvendEvent13"));
    if (!event) event = OpenEvent(EVENT_MODIFY_STATE, FALSE, TEXT("Local\\corvendEvent13"));
    if (!event) {
        TString global;
        makeGlobalName(global, TEXT("corvendEvent13"));
        event = OpenEvent(EVENT_MODIFY_STATE, FALSE, global.c_str());
    }
    // Without the event there is nobody to signal, and the printer's launcherAction value is left
    // alone.
    if (!event) return;
    ScopedHandle held(event);
    PrinterOptions options(toTString(config.printerName.c_str()).c_str());
    // Both values must be gone before SetEvent. A dispatcher that wakes up on the event and reads
    // its settings then finds neither the old action nor the old printer name.
    options.deleteValue(TEXT("launcherAction"));
    deleteUserPrinterName();
    SetEvent(event);
}

void deleteRunValues() {
    ScopedRegKey machine;
    // KEY_SET_VALUE is the right that deleting a value needs. The machine's key is cleared of two
    // value names, the user's key below of one.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, machine.put()) == ERROR_SUCCESS) {
        RegDeleteValue(machine.get(), TEXT("Quiremill dispatcher"));
        RegDeleteValue(machine.get(), TEXT("tvrmsnd.exe"));
    }
    HKEY user = getHKCU(KEY_ALL_ACCESS);
    ScopedRegKey run;
    if (user && RegOpenKeyEx(user, kRunKey, 0, KEY_SET_VALUE, run.put()) == ERROR_SUCCESS)
        RegDeleteValue(run.get(), TEXT("tvrmsnd.exe"));
    closeRootKey(user);
}

// The settings a port of the monitor holds go into the per-user key of the
// printer on it, so that a reinstallation finds them.
void copyPortSettings() {
    const TCHAR printersPath[] = TEXT("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers");
    const TCHAR portsPath[] = TEXT("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\PDF Port Monitor\\Ports\\");
    RegistryAccesser printers;
    // This must run before removePrintersDriversMonitor, since it reads the keys of the printers
    // and of the monitor's ports.
    if (printers.openExisting(HKEY_LOCAL_MACHINE, printersPath, KEY_READ) != ERROR_SUCCESS) return;
    for (const TString& name : printers.subkeyNames()) {
        RegistryAccesser printer;
        if (printer.openExisting(printers.key(), name.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
        // Printers are recognised by their driver and not by their name, so renamed and additional
        // printers are covered too.
        if (printer.getText(TEXT("Printer Driver"), TEXT("")) != TEXT("Talvora Quiremill")) continue;
        // The port's name is also the name of its key: a printer on "PDFPORT1:" has its settings
        // under "...\Ports\PDFPORT1:". A printer without a port, or with a port this monitor has
        // no key for, is skipped.
        TString port = printer.getText(TEXT("Port"), TEXT(""));
        RegistryAccesser portKey;
        if (port.empty() ||
            portKey.openExisting(HKEY_LOCAL_MACHINE, (TString(portsPath) + port).c_str(), KEY_READ) != ERROR_SUCCESS)
            continue;
        PrinterOptions options(name.c_str());
        for (const TCHAR* value : kPortSettings) {
            DWORD type = 0, size = 0;
            // Passing no buffer asks for the type alone. A setting the port does not hold is
            // skipped, so no default is written into the user's key as if it had been chosen.
            // Types other than text and number are not copied.
            if (RegQueryValueEx(portKey.key(), value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
            if (type == REG_SZ) options.setString(value, portKey.getText(value, TEXT("")).c_str());
            else if (type == REG_DWORD) options.setDword(value, static_cast<int>(portKey.getDwordValue(value)));
        }
    }
}

// The viewer's COM server, registered by the installation's start-menu step.
void unregisterViewer() {
    TCHAR dir[MAX_PATH] = {0};
    GetSystemDirectory(dir, MAX_PATH);
    TString viewer = TString(dir) + TEXT("\\tvrview.exe");
    // Without the viewer's file there is no program to run, and the step ends quietly.
    if (GetFileAttributes(viewer.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    // The quotes keep the path one word of the command line should the system directory contain
    // blanks.
    TString line = TEXT("\"") + viewer + TEXT("\" -UnRegServer");
    runAndWait(line.c_str(), 60000, nullptr, 0);
}

// The add-in's and the band's registrations keep the hosts' list keys they
// made; those that are left empty go.
void removeEmptyRegistrationKeys() {
    // The order matters: each key stands before its parent. "Word\Addins" must go before "Word"
    // can be empty, and the four programs' keys before "Office" can be.
    const TCHAR* const paths[] = {
        TEXT("Software\\Microsoft\\Office\\Word\\Addins"),       TEXT("Software\\Microsoft\\Office\\Word"),
        TEXT("Software\\Microsoft\\Office\\Excel\\Addins"),      TEXT("Software\\Microsoft\\Office\\Excel"),
        TEXT("Software\\Microsoft\\Office\\PowerPoint\\Addins"), TEXT("Software\\Microsoft\\Office\\PowerPoint"),
        TEXT("Software\\Microsoft\\Office\\Outlook\\Addins"),    TEXT("Software\\Microsoft\\Office\\Outlook"),
        TEXT("Software\\Microsoft\\Office"),                       TEXT("Software\\Microsoft\\Internet Explorer\\Toolbar")};
    HKEY user = getHKCU(KEY_ALL_ACCESS);
    for (HKEY root : {HKEY_LOCAL_MACHINE, user}) {
        // The user's key may not have been opened; the machine's keys are cleaned all the same.
        if (!root) continue;
        for (const TCHAR* path : paths) deleteKeyIfEmpty(root, path);
    }
    closeRootKey(user);
}

// The values the installation wrote into the archiving client's key; the
// key and its product keys go when nothing else is left in them.
void removeArchivingClientKey() {
    // Listed from the innermost key outwards, because a parent can become empty only after its
    // child has gone.
    const TCHAR* const keys[] = {TEXT("Software\\Talvora Software\\Kelpstore\\Client"),
                                 TEXT("Software\\Talvora Software\\Kelpstore"), TEXT("Software\\Talvora Software")};
    {
        // The block ends the accesser's life before the loop below tries to delete the key it was
        // opened on.
        RegistryAccesser client;
        if (client.openExisting(HKEY_LOCAL_MACHINE, keys[0], KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
        for (const TCHAR* value :
             {TEXT("FirstTime"), TEXT("adminAppExe"), TEXT("ServerAddress"), TEXT("portNum"), TEXT("SSLportNum")})
            client.deleteValue(value);
    }
    for (const TCHAR* path : keys) deleteKeyIfEmpty(HKEY_LOCAL_MACHINE, path);
}

}  // namespace

// Runs in three stages: checks that can still refuse, the removal of registrations and printers,
// and last the recorded files. A missing directory, a running program or a declined question gives
// false with nothing removed. After that, the steps go on whatever the earlier ones achieved, and
// the result is that of removePrintersDriversMonitor alone.
bool runUninstall(SetupRun& run, bool quiet) {
    SetupConfig& config = run.config;
    TString mainDir = mainDirectory();
    if (mainDir.empty()) {
        reportFunctionFailure(TEXT("getMainDir() - GetPrinterDriverDirectory()"));
        return false;
    }
    // The configured directory is replaced for the time of the run, so that the steps given
    // `config` see the directory really used. Every return from here on must put the saved text
    // back.
    std::string savedInstallDir = config.installDir;
    config.installDir = fitText(fromTString(mainDir.c_str()));
    TString printer = toTString(config.printerName.c_str());
    // The separator is added only now, after the configuration took the directory as found. The
    // file names below are appended directly and rely on it.
    mainDir = withSlash(mainDir);

    // Nothing is removed while a program of the suite runs.
    for (const TCHAR* program : {TEXT("tvrusera.exe"), TEXT("Kelppost.exe"), TEXT("Kelp.exe"), TEXT("tvrview.exe")}) {
        // Each program is looked for in the directory itself and in its subfolder "3", for example
        // "...\Kelp.exe" and "...\3\Kelp.exe".
        if (!programRuns(mainDir + program) && !programRuns(mainDir + TEXT("3\\") + program)) continue;
        TCHAR detail[512];
        wsprintf(detail, TEXT("You must shut down the [%s] program before attempting to un-install."), program);
        setErrorDetail(detail);
        reportSetupString(IDS_UNINSTALL_FAILED);
        config.installDir = savedInstallDir;
        return false;
    }

    // Either quiet flag suppresses the question. Any answer other than yes ends the run before the
    // first removal.
    if (!quiet && !config.quietUninstall) {
        TCHAR question[512];
        wsprintf(question, setupString(IDS_ASK_REMOVE).c_str(), printer.c_str());
        if (askSetupQuestion(question, MB_ICONQUESTION, IDYES) != IDYES) {
            config.installDir = savedInstallDir;
            return false;
        }
    }

    {
        LauncherProxy launcher;
        if (launcher.isLauncherRunning()) launcher.killLauncher();
    }
    uninstallService();
    unregisterOfficeAddin(printer.c_str());
    unregisterComDll(TEXT("tvrtb.dll"));
    unregisterComDll(TEXT("tvrcapi.dll"));
    removeOpenWithVerb();
    // The same condition returns below for the product keys and the log. "-quietUninstall" sets
    // both flags, so it makes the condition false and keeps the user's folder and settings; a
    // plain "-uninstall" makes it true.
    removeEditorFiles(config.uninstall && !config.quietUninstall);
    unregisterViewer();
    removeEmptyRegistrationKeys();

    stopOtherDispatcher(config);
    {
        // Asks a second time, with a new proxy, so that a launcher running again after the steps
        // above is stopped before its Run values and printers go.
        LauncherProxy launcher;
        if (launcher.isLauncherRunning()) launcher.killLauncher();
    }
    deleteRunValues();
    copyPortSettings();
    deleteKeyTree(HKEY_LOCAL_MACHINE,
                  (TString(TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\")) + uninstallEntryName()).c_str());
    // Repeated here because stopOtherDispatcher returns before its own call when it finds no
    // event.
    deleteUserPrinterName();
    if (config.uninstall && !config.quietUninstall) {
        HKEY user = getHKCU(KEY_ALL_ACCESS);
        deleteKeyTree(user, TEXT("Software\\Quiremill"));
        closeRootKey(user);
        deleteKeyTree(HKEY_LOCAL_MACHINE, TEXT("Software\\Quiremill"));
    }
    removeStartMenuGroup(config);
    if (config.installKelpstore) removeArchivingClientKey();

    // A failure is only remembered, so the recorded files are still deleted. It decides the
    // closing message, the fate of the log and the result.
    bool spoolerOk = removePrintersDriversMonitor(config, toTString(config.driverName.c_str()).c_str(),
                                                  machineEnvironment().c_str(),
                                                  toTString(config.monitorName.c_str()).c_str());

    // Quiet mode covers only the file removal. The earlier state is saved and put back, since the
    // run may have been quiet from the start.
    bool wasQuiet = quietMode();
    setQuietMode(true);
    {
        FileCopier copier(TEXT("Removing Files..."), 7);
        // The list is read from the main directory, so it must be loaded before deleteListed
        // begins to empty that place.
        copier.readList(mainDir);
        copier.deleteListed();
    }
    setQuietMode(wasQuiet);

    TCHAR ini[MAX_PATH];
    if (getProgramFilePath(ini, MAX_PATH, TEXT("tvrconf.ini"))) DeleteFile(ini);

    if (!spoolerOk) {
        reportSetupString(IDS_UNINSTALL_FAILED);
    } else if (!quiet && !config.quietUninstall) {
        TCHAR done[512];
        // The finished text is handed on as an argument of "%s", so a percent sign in the
        // printer's name is not taken for a format mark.
        wsprintf(done, setupString(IDS_REMOVED).c_str(), printer.c_str());
        showSetupMessage(TEXT("%s"), done);
    }
    config.installDir = savedInstallDir;
    // A removal for good leaves no log of its own behind; a failed one keeps
    // it for the reasons, a log file the configuration names stays.
    if (spoolerOk && config.uninstall && !config.quietUninstall && config.logFile.empty()) setupLog().discard();
    return spoolerOk;
}
