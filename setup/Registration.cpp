/*
 * Registers and removes what the suite needs outside its own folder: the Office add-in, the
 * browser toolbar, COM DLLs, a Windows service and the archiving client. The add-in's exports are
 * called in this process, while the other DLLs go through regsvr32 and the service through its own
 * program, each with a time limit. Installing functions answer true when there is nothing to do
 * and report a failure before they answer false. Removing functions return nothing, so a failed
 * step does not stop the caller.
 */
#include "Registration.h"

#include "FileCopier.h"
#include "Handles.h"
#include "OsVersion.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "SetupApp.h"
#include "SetupMessages.h"
#include "SetupTools.h"
#include "ShellEntries.h"
#include "resource.h"

#include <objbase.h>

#include <cmath>
#include <cstdlib>

namespace {

// How long a registration program may take.
const DWORD kProgramLimitMs = 60000;
// How long the service may take to reach the state asked for.
const DWORD kServiceLimitMs = 30000;

TString systemFile(const TCHAR* name) {
    TCHAR dir[MAX_PATH] = {0};
    GetSystemDirectory(dir, MAX_PATH);
    return TString(dir) + TEXT("\\") + name;
}

TString quoted(const TString& path) { return TEXT("\"") + path + TEXT("\""); }

// The state is queried before the time is checked, so a service already in the wanted state
// answers without a pause, and even a limit of 0 gets one query. A failed query ends the wait at
// once with false.
bool waitForServiceState(SC_HANDLE service, DWORD wanted, DWORD limitMs) {
    DWORD start = GetTickCount();
    SERVICE_STATUS status = {};
    for (;;) {
        if (!QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == wanted) return true;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // it gives 0x200, or 512 ms.
        if (GetTickCount() - start >= limitMs) {
            logLine(1, "The service is in state %lu, not %lu, after %lu ms.\n", status.dwCurrentState, wanted,
                    limitMs);
            return false;
        }
        // The service manager gives no notification of a state: it is polled.
        Sleep(100);
    }
}

// Service handles must be closed with CloseServiceHandle, not CloseHandle, so they need an owner
// of their own.
struct ServiceHandleCloser {
    static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using ScopedService = ScopedOwner<SC_HANDLE, ServiceHandleCloser>;

}  // namespace

// Loads the add-in from the system directory and calls one export that takes no arguments. Nothing
// is shown to the user here: the callers report the failure under the name of their own step.
bool callAddinExport(const char* name) {
    TString path = systemFile(TEXT("tvrofice.dll"));
    if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        setErrorDetail(TEXT("tvrofice.dll was not found in the system directory."));
        return false;
    }
    HRESULT com = CoInitialize(nullptr);
    bool ok = false;
    HMODULE module = LoadLibrary(path.c_str());
    if (module) {
        using Export = HRESULT(STDAPICALLTYPE*)();
        auto fn = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        // A missing export counts as a failure, and so does any result but S_OK, S_FALSE included.
        ok = fn && fn() == S_OK;
        FreeLibrary(module);
    }
    // Only a successful CoInitialize may be balanced, and S_FALSE is one of those. When it fails,
    // for example because the thread already uses another threading model, the export is still
    // called. The module is unloaded before COM is closed.
    if (SUCCEEDED(com)) CoUninitialize();
    return ok;
}

bool registerOfficeAddin(const TCHAR* printerName) {
    if (!printerOfficeAddin(printerName)) return true;
    if (callAddinExport("DllRegisterServer")) return true;
    reportFunctionFailure(TEXT("doRegisterOfficeAddin"));
    return false;
}

// The command bars are cleaned up while the add-in is still registered. The two steps are
// independent: if the first fails, it is reported and the second still runs.
void unregisterOfficeAddin(const TCHAR* printerName) {
    if (!printerOfficeAddin(printerName)) return;
    if (!callAddinExport("CleanUpCommandBars")) reportFunctionFailure(TEXT("doCleanupCommandBars"));
    if (!callAddinExport("DllUnregisterServer")) reportFunctionFailure(TEXT("doUnregisterOfficeAddin"));
}

// Takes the text up to the second point as a decimal number: "5.50.4134.600" gives "5.50" and so
// 55, and "6.0" gives 60. A text without a point gives -1. Rounding keeps a product that falls
// just under a whole number from losing one.
int browserVersionTimesTen(const TString& version) {
    std::size_t first = version.find(TEXT('.'));
    if (first == TString::npos) return -1;
    std::size_t second = version.find(TEXT('.'), first + 1);
    std::string number = fromTString(version.substr(0, second).c_str());
    return static_cast<int>(std::lround(std::atof(number.c_str()) * 10));
}

bool registerBrowserBand(const TCHAR* printerName) {
    if (!printerOfficeAddin(printerName)) return true;
    RegistryAccesser ie;
    TString version;
    if (ie.openExisting(HKEY_LOCAL_MACHINE, TEXT("Software\\Microsoft\\Internet Explorer"), KEY_READ) ==
        ERROR_SUCCESS)
        version = ie.getText(TEXT("Version"), TEXT(""));
    // A key that can't be opened and a missing Version value both leave the text empty, and are
    // treated like a version that can't be read.
    int tenfold = version.empty() ? -1 : browserVersionTimesTen(version);
    if (tenfold < 0) {
        reportFunctionFailure(TEXT("Internet Explorer not detected, please install the latest version of I.E."));
        return false;
    }
    // 55 stands for version 5.5, so "5.01" with its 50 is refused.
    if (tenfold < 55) {
        showSetupMessage(
            TEXT("Could not install Quiremill toolbar in Internet Explorer. Please install at least Internet Explorer 5.5"));
        return false;
    }
    TString line = TEXT("regsvr32 /s ") + quoted(systemFile(TEXT("tvrtb.dll")));
    DWORD code = 0;
    // With /s regsvr32 shows no message, so its exit code is the only sign of a failed
    // registration. It counts only when the program was run and waited for successfully.
    if (!runAndWait(line.c_str(), kProgramLimitMs, &code, SW_SHOWNORMAL) || code != 0) {
        reportFunctionFailure(TEXT("installBrowserHelper - unable to install browser helper"));
        return false;
    }
    return true;
}

// A file that isn't there is passed over silently. The exit code is not asked for, and a failed
// run only goes to the debugger output, so the caller can't learn of either.
void unregisterComDll(const TCHAR* file) {
    TString path = systemFile(file);
    if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    TString line = TEXT("regsvr32 /s /u ") + quoted(path);
    if (!runAndWait(line.c_str(), kProgramLimitMs, nullptr, SW_SHOWNORMAL)) {
        TString text = TEXT("uninstallCOMDll - unable to uninstall ") + path + TEXT("\n");
        OutputDebugString(text.c_str());
    }
}

bool registerComDll(const TCHAR* file) {
    TString path = systemFile(file);
    TString line = TEXT("regsvr32 /s ") + quoted(path);
    DWORD code = 0;
    if (runAndWait(line.c_str(), kProgramLimitMs, &code, SW_SHOWNORMAL) && code == 0) return true;
    TString name = TEXT("registerCOMDll - unable to register ") + path;
    reportFunctionFailure(name.c_str());
    return false;
}

// Does nothing, and calls that success, on Windows 9x, without a shared printer or when the
// program's path can't be found. Otherwise the service program registers itself and the service is
// then started.
bool installService(const SetupConfig& config) {
    if (isWindows9x() || !config.isShared) return true;
    TCHAR path[MAX_PATH];
    if (!getProgramFilePath(path, MAX_PATH, TEXT("tvrserv.exe"))) return true;
    TString line = quoted(path) + TEXT(" /Service");
    DWORD code = 0;
    if (!runAndWait(line.c_str(), kProgramLimitMs, &code, SW_SHOWNORMAL) || code != 0) {
        reportFunctionFailure(TEXT("installService - winexec"));
        return false;
    }
    // Started only once its registration has finished.
    ScopedService manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScopedService service(manager ? OpenService(manager.get(), TEXT("tvrserv"), SERVICE_START | SERVICE_QUERY_STATUS)
                                  : nullptr);
    // GetLastError is only read when StartService has failed, so it belongs to that call. A
    // service that is already running is as good as a started one.
    bool started = service && (StartService(service.get(), 0, nullptr) ||
                               GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
    // StartService returns while the service may still be starting, so success needs the running
    // state itself.
    if (!started || !waitForServiceState(service.get(), SERVICE_RUNNING, kServiceLimitMs)) {
        reportFunctionFailure(TEXT("installService - failed to start "));
        return false;
    }
    return true;
}

void uninstallService() {
    if (isWindows9x()) return;
    TCHAR path[MAX_PATH];
    if (!getProgramFilePath(path, MAX_PATH, TEXT("tvrserv.exe"))) return;
    {
        // The block closes both handles before the program below is asked to unregister: a deleted
        // service stays in the manager's database until its last handle is closed.
        ScopedService manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT));
        ScopedService service(
            manager ? OpenService(manager.get(), TEXT("tvrserv"), SERVICE_STOP | SERVICE_QUERY_STATUS) : nullptr);
        if (service) {
            SERVICE_STATUS status = {};
            // A service that wasn't running counts as stopped, and the wait then ends at its first
            // query. The result of the wait is not used: unregistering is tried even after a
            // timeout.
            if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status) ||
                GetLastError() == ERROR_SERVICE_NOT_ACTIVE) {
                waitForServiceState(service.get(), SERVICE_STOPPED, kServiceLimitMs);
            } else {
                reportFunctionFailure(TEXT("uninstallService - failed to stop "));
            }
        }
    }
    if (GetFileAttributes(path) == INVALID_FILE_ATTRIBUTES) return;
    TString line = quoted(path) + TEXT(" /UnregServer");
    runAndWait(line.c_str(), kProgramLimitMs, nullptr, SW_HIDE);
}

// Works in three stages: registry settings, files, shortcuts. The first setting or file that fails
// ends the work with false, and what was written before it stays. A failed shortcut is only shown,
// and the answer is still true.
bool installArchivingClient(const SetupConfig& config, FileCopier& copier) {
    Registry client(TEXT("Software\\Talvora Software\\Kelpstore\\Client"), HKEY_LOCAL_MACHINE);
    TString dir = toTString(config.installDir.c_str());
    if (!client.setDword(TEXT("FirstTime"), 1)) {
        reportFunctionFailure(TEXT("WriteProfileInt(FirstTime)"));
        return false;
    }
    if (!client.setProfileString(TEXT("adminAppExe"), (dir + TEXT("\\kelpwarden.exe")).c_str())) {
        reportFunctionFailure(TEXT("WriteProfileString(adminAppExe)"));
        return false;
    }
    if (!client.setProfileString(TEXT("ServerAddress"), toTString(config.serverAddress.c_str()).c_str())) {
        reportFunctionFailure(TEXT("WriteProfileString(ServerAddress)"));
        return false;
    }
    if (!client.setDword(TEXT("portNum"), static_cast<DWORD>(config.portNum))) {
        reportFunctionFailure(TEXT("WriteProfileString(PortNumber)"));
        return false;
    }
    if (!client.setDword(TEXT("SSLportNum"), static_cast<DWORD>(config.sslPortNum))) {
        reportFunctionFailure(TEXT("WriteProfileString(SSLPortNumber)"));
        return false;
    }
    // The results are ignored, so it doesn't matter whether these values exist.
    client.deleteValue(TEXT("folderId"));
    client.deleteValue(TEXT("folder"));

    copier.setDestination(dir);
    // The list holds pointers to string literals, which live as long as the program. It has 9
    // files, or 15 with Kelppost.
    std::vector<const TCHAR*> files = {TEXT("tvrmans.dll"),      TEXT("tvrusera.exe"),     TEXT("tvrreadme.txt"),
                                       TEXT("gzip.exe"),         TEXT("COPYING_gzip"),     TEXT("README_gzip"),
                                       TEXT("pdftotext.exe"),    TEXT("COPYING_pdftotext"), TEXT("README_pdftotext")};
    if (config.installKelppost)
        for (const TCHAR* f : {TEXT("Kelp.exe"), TEXT("Kelppost.exe"), TEXT("KelppostConfigure.bat"),
                               TEXT("mimepp_core.dll"), TEXT("mimepp_net.dll"), TEXT("mimepp_util.dll")})
            files.push_back(f);
    try {
        for (const TCHAR* f : files) copier.copyFile(f);
    } catch (const FileCopyError& e) {
        showSetupMessage(setupString(IDS_ERROR_COPYING_FILE).c_str(), e.message().c_str());
        return false;
    }
    StartMenuHandler menu(!isWindows9x());
    TString group = toTString(config.startMenuName.c_str());
    bool ok = menu.addShortcut(group.c_str(), dir.c_str(), TEXT("tvrusera.exe"), TEXT("Kelpstore User Admin"), nullptr);
    if (config.installKelppost) {
        // Unlike &&, &= evaluates the call in any case, so one failed shortcut doesn't keep the
        // next from being tried, and a single message covers them all.
        ok &= menu.addShortcut(group.c_str(), dir.c_str(), TEXT("Kelppost.exe"), TEXT("Kelppost Server"), nullptr);
        ok &= menu.addShortcut(group.c_str(), dir.c_str(), TEXT("KelppostConfigure.bat"), TEXT("Kelppost Configuration"),
                               nullptr);
    }
    if (!ok) showSetupMessage(TEXT("The installation failed to insert an entry into the Start Menu."));
    return true;
}
