// The full installation: an earlier installation is removed first, then the
// files, the monitor, port, drivers and printers, the service, the shell
// entries and the registrations. A step that fails undoes what this run
// installed before it.
#include "AgreementDialog.h"
#include "FileCopier.h"
#include "Handles.h"
#include "Install.h"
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

namespace {

// How long the child removal of an earlier installation may take.
const DWORD kChildUninstallLimitMs = 300000;

// True only when the privilege is really in force afterwards, not merely when the calls went
// through.
bool enablePrivilege(const TCHAR* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    // Closes the token on each of the returns below.
    ScopedHandle held(token);
    TOKEN_PRIVILEGES p = {};
    p.PrivilegeCount = 1;
    p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValue(nullptr, name, &p.Privileges[0].Luid)) return false;
    if (!AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr)) return false;
    // AdjustTokenPrivileges also returns success when the account does not hold the privilege;
    // only the last error, ERROR_NOT_ALL_ASSIGNED, tells. No other call may come between the two.
    return GetLastError() == ERROR_SUCCESS;
}

// Asks before restarting; programs are not forced to close, so that they
// may save their work.
void restartComputer() {
    // Windows 9x has no privileges. The result is not needed: without the privilege ExitWindowsEx
    // fails and the computer keeps running.
    if (!isWindows9x()) enablePrivilege(TEXT("SeShutdownPrivilege"));
    ExitWindowsEx(EWX_REBOOT, 0);
}

void copyMonitorFile(FileCopier& copier, const SetupConfig& config, const TString& driverDir) {
    TString name;
    // The driver directory tells the system's kind: one that contains "\x64" gets the 64-bit
    // monitor, whatever file names the configuration gives.
    if (driverDir.find(TEXT("\\x64")) != TString::npos || driverDir.find(TEXT("\\X64")) != TString::npos)
        name = TEXT("tvrpm64.dll");
    else
        name = toTString((isWindows9x() ? config.monitorFile95 : config.monitorFileNT).c_str());
    using Disable = BOOL(WINAPI*)(PVOID*);
    using Revert = BOOL(WINAPI*)(PVOID);
    // The two functions are looked up at run time, since older Windows lacks them and a direct
    // import would keep setup from starting there.
    HMODULE kernel = GetModuleHandle(TEXT("kernel32.dll"));
    auto disable = reinterpret_cast<Disable>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection")));
    auto revert = reinterpret_cast<Revert>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection")));
    PVOID old = nullptr;
    // On 64-bit Windows a 32-bit process that writes to System32 lands in SysWOW64, where the
    // spooler would not find the monitor. The redirection is turned off only if it can be turned
    // on again.
    bool disabled = disable && revert && disable(&old);
    try {
        copier.copyFile(name.c_str());
    } catch (...) {
        // The setting holds for the whole thread and would disturb later file access and library
        // loading, so it is restored before the error goes on to runFullInstall.
        if (disabled) revert(old);
        throw;
    }
    if (disabled) revert(old);
}

// The names of the user's printers for a reinstallation: every per-user
// printer key but the configured one and the ",," network ones, then the
// configured one.
std::vector<TString> userPrinterNames(const SetupConfig& config) {
    std::vector<TString> names;
    TString configured = toTString(config.printerName.c_str());
    RegistryAccesser product;
    // Without a product key the list holds just the configured printer; it is never empty.
    if (product.openUserKey(KEY_READ, productKey())) {
        for (const TString& name : product.subkeyNames()) {
            if (name.compare(0, 2, TEXT(",,")) == 0) continue;
            // Compared without case, as Windows does with printer names. The configured printer is
            // added at the end and would otherwise be there twice.
            if (lstrcmpi(name.c_str(), configured.c_str()) == 0) continue;
            names.push_back(name);
        }
    }
    names.push_back(configured);
    return names;
}

void writeReinstalledPrinterKey(const SetupConfig& config, const TString& name) {
    PrinterOptions options(name.c_str());
    options.storePrinterName();
    options.setString(TEXT("LANG"), toTString(config.lang.c_str()).c_str());
    options.setString(TEXT("clickLink"), toTString(config.clickLink.c_str()).c_str());
    options.setString(TEXT("clickText"), toTString(config.clickText.c_str()).c_str());
    options.setString(TEXT("extraFeaturesUrl"), toTString(config.extraFeaturesUrl.c_str()).c_str());
    options.setString(TEXT("VaultryUrl"), toTString(config.vaultryUrl.c_str()).c_str());
    options.setString(TEXT("checkUpdateUrl"), toTString(config.checkUpdateUrl.c_str()).c_str());
    // Only the switched-off state is stored, as 0. When the option is on, a value left from before
    // is removed instead of being set to 1.
    if (!config.imgeco) options.setDword(TEXT("imgeco"), 0);
    else if (options.valueExists(TEXT("imgeco"))) options.deleteValue(TEXT("imgeco"));
}

}  // namespace

// Until the driver directory is ensured, a failure simply returns false; after that it goes
// through fail(), which takes back this run's work. The monitor, port, drivers and printers are
// set up in that order, because each needs the ones before it. False also comes back when the user
// declines the agreement.
bool runFullInstall(SetupRun& run) {
    SetupConfig& config = run.config;
    // This doubles as the check for an administrator: an account that cannot get the privilege
    // could not install the drivers either.
    if (!isWindows9x() && !enablePrivilege(TEXT("SeLoadDriverPrivilege"))) {
        reportSetupString(IDS_NEED_ADMINISTRATOR);
        reportSetupString(IDS_INSTALL_FAILED);
        return false;
    }
    TCHAR systemDir[MAX_PATH + 1] = {0};
    if (!GetSystemDirectory(systemDir, MAX_PATH + 1)) {
        reportFunctionFailure(TEXT("GetSystemDirectory()"));
        reportSetupString(IDS_INSTALL_FAILED);
        return false;
    }
    TCHAR driverDir[MAX_PATH + 1] = {0};
    DWORD needed = 0;
    // The size is in bytes, not characters, hence the plain sizeof.
    if (!getDriverDirectory(nullptr, driverDir, sizeof driverDir, &needed)) {
        reportFunctionFailure(TEXT("GetPrinterDriverDirectory()"));
        reportSetupString(IDS_INSTALL_FAILED);
        return false;
    }
    config.installDir = fitText(fromTString(driverDir));
    const TString source = setupProgramFolder();

    int share = config.isShared ? 1 : 0;
    if (!quietMode()) {
        CAgreementDlg agreement(config);
        agreement.share = share;
        // Declining ends here, before any file has been copied or an earlier installation touched.
        if (agreement.doModal(nullptr) != IDOK) return false;
        share = agreement.share;
    }

    repairSystemPath();
    FileCopier copier(setupString(IDS_COPYING_FILES).c_str(), 50);
    copier.setSource(source);

    if (run.productKeyFound && !config.addPort) {
        copier.step();
        TCHAR self[MAX_PATH];
        GetModuleFileName(nullptr, self, MAX_PATH);
        // The quotes keep a program path with spaces in one piece.
        TString line = TEXT("\"") + TString(self) + TEXT("\" -quietUninstall");
        // The result is not looked at: whatever the child leaves behind is found by the driver and
        // monitor check below.
        runAndWait(line.c_str(), kChildUninstallLimitMs, nullptr, 0);
        copier.step();
    }

    config.isShared = share != 0;
    copier.step();
    bool reinstall = false;
    if (!config.addPort) {
        DriverInstalled driver(config);
        iteratePrinters(driver);
        // Either sign is enough, a printer that uses the driver or the monitor alone, so remains
        // of a partial installation are cleared too.
        if (driver.found || isMonitorInstalled(config)) {
            reinstall = true;
            bool savedQuietUninstall = config.quietUninstall;
            // The removal runs as part of this installation and must not talk to the user. The
            // configuration is the caller's, so the flag is put back afterwards.
            config.quietUninstall = true;
            runUninstall(run, true);
            config.quietUninstall = savedQuietUninstall;
            // The removal works on the same configuration, so the directory is set again for the
            // steps that follow.
            config.installDir = fitText(fromTString(driverDir));
        }
    }
    copier.step();

    if (!ensureDirectory(driverDir, false)) return false;

    // A printer added beside an installation keeps that installation's
    // list of copied files: the removal still finds them all.
    if (config.addPort) copier.readList(driverDir);

    // From here on a failure takes back what this run installed; a printer
    // added beside an installation leaves that installation alone.
    auto fail = [&]() {
        reportSetupString(IDS_INSTALL_FAILED);
        // Written before the removal, so that it also finds the files copied up to the failure.
        copier.writeList(driverDir);
        if (config.addPort) return false;
        bool savedQuietUninstall = config.quietUninstall;
        config.quietUninstall = true;
        runUninstall(run, true);
        config.quietUninstall = savedQuietUninstall;
        return false;
    };

    if (config.installKelpstore && !installArchivingClient(config, copier)) return fail();

    copier.setDestination(driverDir);
    bool archiveLibrary = false;
    // A port added beside an installation uses the files that are already there.
    if (!config.addPort) {
        try {
            for (const std::string* name : {&config.driverUiFile, &config.driverFile, &config.descriptionFile})
                if (!name->empty()) copier.copyFile(toTString(name->c_str()).c_str());
        } catch (const FileCopyError& e) {
            showSetupMessage(setupString(IDS_ERROR_COPYING_DRIVER_FILES).c_str(), e.message().c_str());
            return fail();
        }
        // The driver's files went to the driver directory; the monitor and the libraries belong in
        // the system directory, so the destination has to change between the two groups.
        copier.setDestination(systemDir);
        try {
            copyMonitorFile(copier, config, driverDir);
            for (const TCHAR* name : {TEXT("tvrofice.dll"), TEXT("tvrtb.dll"), TEXT("tvrcapi.dll"), TEXT("tvrview.exe")}) {
                // The archive client's library comes with that product.
                bool archive = lstrcmpi(name, TEXT("tvrcapi.dll")) == 0;
                // Only this library may be absent from the source. Any other missing file ends in
                // a FileCopyError.
                if (archive && !copier.sourceExists(name)) continue;
                copier.copyFile(name);
                if (archive) archiveLibrary = true;
            }
        } catch (const FileCopyError& e) {
            showSetupMessage(setupString(IDS_ERROR_COPYING_MONITOR_FILE).c_str(), e.message().c_str());
            return fail();
        }
        copier.step();
    }

    if (!addMonitor(config)) return fail();
    copier.step();
    if (!addPort(config)) return fail();
    copier.step();
    std::vector<TString> driverFiles;
    // The recorder points to the local list and must be taken off again before that list goes,
    // whether or not the drivers could be added.
    setDriverFileRecorder(&driverFiles);
    bool driversAdded = addDrivers(config, source);
    setDriverFileRecorder(nullptr);
    // Recorded before the result is checked: if only some drivers could be added, their files
    // still get into the list that fail() writes.
    for (const TString& path : driverFiles) copier.record(path);
    if (!driversAdded) return fail();
    copier.step();

    // A first installation or an added port gets one printer with default options. Otherwise the
    // user's printers are set up again: with a product key found, that holds even if the child
    // removal left nothing and reinstall stayed false.
    if (!reinstall && (!run.productKeyFound || config.addPort)) {
        TString name = toTString(config.printerName.c_str());
        if (!addPrinter(config, name.c_str())) return fail();
        copier.step();
        PrinterOptions options(name.c_str());
        options.writeDefaults();
    } else {
        for (const TString& name : userPrinterNames(config)) {
            // One printer that fails ends the whole installation, and those added before it are
            // taken back too.
            if (!addPrinter(config, name.c_str())) return fail();
            copier.step();
            writeReinstalledPrinterKey(config, name);
        }
    }

    // The copying is done and the list complete. From here on nothing is undone: a missing
    // uninstall entry is only reported, and the installation still counts as successful.
    copier.writeList(driverDir);
    copier.step();
    installService(config);
    if (!writeUninstallEntry(config)) reportSetupString(IDS_UNINSTALL_ENTRY_FAILED);
    createStartMenu(config, !isWindows9x(), nullptr);
    copier.step();
    writeRunValue(config, HKEY_LOCAL_MACHINE);
    copier.step();
    TString printer = toTString(config.printerName.c_str());
    registerOfficeAddin(printer.c_str());
    registerBrowserBand(printer.c_str());
    // The removal unregisters it again.
    if (archiveLibrary) registerComDll(TEXT("tvrcapi.dll"));
    writeOpenWithVerb();
    {
        // A toolbar layout saved under this printer's name is dropped, so the toolbar does not
        // start with the state of an earlier installation.
        HKEY user = getHKCU(KEY_ALL_ACCESS);
        TString toolbar = TEXT("Software\\Quiremill\\") + printer + TEXT("\\toolbarState");
        deleteKeyTree(user, toolbar.c_str());
        closeRootKey(user);
    }
    copier.step();
    // There may be no progress display, so it is asked for first.
    if (copier.progress()) copier.progress()->complete();

    if (!copier.rebootNeeded()) {
        // The text is passed as an argument and not as the format, so a percent sign in a
        // translation does no harm.
        showSetupMessage(TEXT("%s"), setupString(IDS_INSTALL_OK).c_str());
    } else if (!quietMode()) {
        // Only a clear Yes restarts; after any other answer the files in use wait for the next
        // restart.
        if (askSetupQuestion(setupString(IDS_INSTALL_OK_REBOOT_NOW).c_str(), MB_ICONQUESTION, IDNO) == IDYES)
            restartComputer();
    } else {
        // A quiet run never restarts by itself, it only says that a restart is due.
        showSetupMessage(TEXT("%s"), setupString(IDS_INSTALL_OK_PLEASE_REBOOT).c_str());
    }
    // Also true while a restart is still to come.
    return true;
}
