/*
 * Carries out the per-printer commands on three stores: the spooler's printers, the per-user
 * registry keys and the start menu. The commands take the printer from the run's configuration,
 * and some first turn a network path there into the local printer's name. A printer's registry key
 * carries its name with commas for backslashes, so a change to that rule would lose existing
 * settings. The version check walks those keys and takes its reconnect step as a function, so the
 * walk can run without the shell.
 */
#include "Maintenance.h"

#include "Handles.h"
#include "LauncherProxy.h"
#include "OsVersion.h"
#include "PrinterOptions.h"
#include "Printers.h"
#include "Registration.h"
#include "Registry.h"
#include "SetupMessages.h"
#include "SetupTools.h"
#include "ShellEntries.h"
#include "VersionCheck.h"
#include "resource.h"

#include <vector>

namespace {

// A backslash would split the registry path, so \\srv\Laser becomes ,,srv,Laser and stays one
// subkey.
TString commaName(const std::string& name) {
    TString out = toTString(name.c_str());
    for (TCHAR& c : out)
        if (c == TEXT('\\')) c = TEXT(',');
    return out;
}

void stopDispatcher() {
    LauncherProxy launcher;
    if (launcher.isLauncherRunning()) launcher.killLauncher();
}

bool printerInstalled(const TCHAR* name) {
    PrinterInstalled installed(name);
    iteratePrinters(installed);
    return installed.found;
}

// The printer's name, or the local name of a network connection to it.
void resolvePrinterName(SetupConfig& config) {
    // A name that is already a printer stays as it is. Otherwise the walk below rewrites
    // config.printerName when a connection matches, and leaves it unchanged when none does.
    if (printerInstalled(toTString(config.printerName.c_str()).c_str())) return;
    CheckPrinterNameIterator connection(config);
    iteratePrinters(connection);
}

TString optionsTitle(const TCHAR* printer) {
    TCHAR title[600];
    wsprintf(title, setupString(IDS_OPTIONS_SHORTCUT).c_str(), printer);
    return title;
}

// The shell's network printer installation, which fetches the server's driver.
bool reconnectThroughShell(const TString& networkName) {
    HMODULE shell = LoadLibrary(TEXT("shell32.dll"));
    if (!shell) {
        reportFunctionFailure(TEXT("checkAPrinterServerVersion- tvrsetup - Load Library shell32.dll"));
        return false;
    }
    using Invoke = BOOL(WINAPI*)(HWND, UINT, LPCSTR, LPCSTR, BOOL);
    // Looked up at run time, as an older shell32 may lack it; then the user is told and the answer
    // is false.
    auto invoke = reinterpret_cast<Invoke>(reinterpret_cast<void*>(GetProcAddress(shell, "SHInvokePrinterCommandA")));
    bool ok = false;
    if (!invoke)
        reportFunctionFailure(TEXT("Your version of shell32 is not current. You must perform the upgarde manually."));
    else
        ok = invoke(nullptr, 2, fromTString(networkName.c_str()).c_str(), nullptr, FALSE) != 0;
    FreeLibrary(shell);
    return ok;
}

}  // namespace

// The name is resolved first because the settings, the entries and the registrations below are all
// made under it.
void installStartMenuCommand(SetupRun& run) {
    SetupConfig& config = run.config;
    resolvePrinterName(config);
    TString printer = toTString(config.printerName.c_str());
    {
        PrinterOptions options(printer.c_str());
        options.applyIniSection(true, TEXT("init"));
        options.applyIniSection(true, nullptr);
        PrinterShareNameIterator share(config);
        iteratePrinters(share);
        TString shareName = share.output;
        // Without a server and share from the spooler, the name itself serves when it has the form
        // of a network path: ,,srv,Laser is stored, Laser is not. A printer with no
        // PrinterShareName is passed over by checkNetworkPrinters.
        if (shareName.empty() && (printer.compare(0, 2, TEXT(",,")) == 0 || printer.compare(0, 2, TEXT("\\\\")) == 0))
            shareName = printer;
        if (!shareName.empty()) options.setString(TEXT("PrinterShareName"), shareName.c_str());
    }
    writeUninstallEntry(config);
    createStartMenu(config, false, nullptr);
    writeRunValue(config, HKEY_CURRENT_USER);
    recordFontStyles(config);
    if (printerOfficeAddin(printer.c_str())) registerOfficeAddin(printer.c_str());
    registerBrowserBand(printer.c_str());
}

// Does not resolve a network name as installStartMenuCommand does, so printerName must already be
// the name the key was made under.
void uninstallStartMenuCommand(SetupRun& run) {
    SetupConfig& config = run.config;
    stopDispatcher();
    TString printer = toTString(config.printerName.c_str());
    unregisterOfficeAddin(printer.c_str());
    unregisterComDll(TEXT("tvrtb.dll"));
    removeStartMenu(config, run.allUsers);
    removePrinterKey(config);
}

// A missing key is no failure, so a second call is harmless. On NT systems RegDeleteKey refuses a
// key with subkeys; that goes to the log, and printerName is still deleted.
void removePrinterKey(const SetupConfig& config) {
    TString path = TString(TEXT("Software\\Quiremill\\")) + commaName(config.printerName);
    LONG rc = RegDeleteKey(HKEY_CURRENT_USER, path.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) logLine(1, "The printer key was not deleted (%ld).\n", rc);
    RegistryAccesser product;
    if (product.openUserKey(KEY_ALL_ACCESS, productKey())) product.deleteValue(TEXT("printerName"));
}

// The shortcut and the key go only after the printer is really deleted. A printer that is not
// found, uses another driver or resists deletion leaves both in place.
void removePrinterCommand(SetupRun& run) {
    SetupConfig& config = run.config;
    TString printer = toTString(config.printerName.c_str());
    NamedPrinterDeleter deleter(config, printer.c_str());
    iteratePrinters(deleter);
    if (!deleter.deleted) return;
    removePrinterStartMenuCommand(run);
}

void removePrinterStartMenuCommand(SetupRun& run) {
    SetupConfig& config = run.config;
    StartMenuHandler menu(run.allUsers);
    TString group = toTString(config.startMenuName.c_str());
    menu.removeShortcut(optionsTitle(toTString(config.printerName.c_str()).c_str()).c_str(), group.c_str());
    removePrinterKey(config);
}

// Moves the settings and the start menu to the new name; the spooler's printer is not touched. A
// refused move is logged and the remaining steps still run.
void renamePrinterCommand(SetupRun& run) {
    SetupConfig& config = run.config;
    TString from = TString(TEXT("Software\\Quiremill\\")) + commaName(config.printerName);
    TString to = TString(TEXT("Software\\Quiremill\\")) + commaName(config.newPrinterName);
    HKEY user = getHKCU(KEY_ALL_ACCESS);
    // A target that holds values is never emptied: the move is refused.
    bool moved = user && moveKey(user, from.c_str(), to.c_str());
    closeRootKey(user);
    if (!moved) logLine(1, "The printer key was not moved.\n");
    TString newName = toTString(config.newPrinterName.c_str());
    {
        // The stored name is there for the rebuild of the start menu only; the last lines delete
        // it again.
        PrinterOptions options(newName.c_str());
        options.storePrinterName();
    }
    // The all-users group unless the user has a group of their own.
    StartMenuHandler userMenu(false);
    // A folder found under the user's own start menu gives allUsers false, whatever run.allUsers
    // says.
    DWORD attrs = GetFileAttributes(userMenu.groupFolder(toTString(config.startMenuName.c_str()).c_str()).c_str());
    bool allUsers = attrs == INVALID_FILE_ATTRIBUTES;
    removeStartMenu(config, allUsers);
    createStartMenu(config, allUsers, newName.c_str());
    RegistryAccesser product;
    if (product.openUserKey(KEY_ALL_ACCESS, productKey())) product.deleteValue(TEXT("printerName"));
}

void connectNetworkPrinterCommand(SetupRun& run) {
    TString name = toTString(run.config.printerName.c_str());
    // A spooler that fails without an error code gets no stale system text
    // in the report.
    SetLastError(0);
    if (!AddPrinterConnection(&name[0])) reportFunctionFailure(TEXT("AddPrinterConnection()"));
}

// Answers at the first printer whose server differs, whatever the user replies, so one run asks at
// most once. A server that gives no version is skipped and the next key is tried.
TString checkNetworkPrinters(SetupConfig& config, const std::string& local, ReconnectFn reconnect) {
    RegistryAccesser product;
    if (!product.openUserKey(KEY_READ, productKey())) return TString();
    std::vector<TString> printers = product.subkeyNames();
    product.close();
    for (const TString& keyName : printers) {
        PrinterOptions options(keyName.c_str());
        TString share = options.getRegText(TEXT("PrinterShareName"), TEXT(""));
        if (share.empty()) continue;
        TString endpoint = versionEndpoint(keyName.c_str());
        std::string server;
        if (endpoint.empty() || !askServerVersion(fromTString(endpoint.c_str()), server)) continue;
        if (!versionDiffers(server, local)) continue;
        TCHAR question[600];
        wsprintf(question, setupString(IDS_ASK_INSTALL_SERVER_DRIVER).c_str(), toTString(server.c_str()).c_str());
        if (askSetupQuestion(question, MB_ICONQUESTION, IDNO) != IDYES) return share;
        stopDispatcher();
        // The local printer goes only once the new connection works.
        if (reconnect(share)) {
            // A printer named like the share is the new connection and stays. One with another
            // name, such as Laser on the port \\srv\Laser, is the local printer to delete.
            FindPrinterNameFromShareNameIterator connected(share.c_str());
            iteratePrinters(connected);
            if (!connected.output.empty() && lstrcmpi(connected.output.c_str(), share.c_str()) != 0) {
                NamedPrinterDeleter deleter(config, connected.output.c_str());
                iteratePrinters(deleter);
                if (!deleter.deleted) reportFunctionFailure(TEXT("failed to delete the printer"));
            }
        }
        return share;
    }
    return TString();
}

// With no DriverVersion in the ini, local is empty and a version from any server counts as
// different.
void checkServerVersionCommand(SetupRun& run) {
    if (!isWindows9x()) return;
    resolvePrinterName(run.config);
    TCHAR local[MAX_PATH] = {0};
    readIniSectionValue(TEXT("DriverVersion"), local, MAX_PATH, TEXT(""));
    checkNetworkPrinters(run.config, fromTString(local), reconnectThroughShell);
}
