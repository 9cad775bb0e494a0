/*
 * Installs and removes the print monitor, the port, the printer drivers and the printers through
 * the Windows spooler. Lookups go through iteratePrinters with small callback objects that keep
 * their result in a field and return true to end the walk. A printer needs its driver and port in
 * place, so those steps must come before addPrinter; removal starts with the printers and goes on
 * to the monitor and the driver. A driver that the spooler still holds is noted in the registry,
 * and removePendingDrivers tries it again.
 */
#include "Printers.h"

#include "Clock.h"
#include "Errors.h"
#include "FileCopier.h"
#include "Handles.h"
#include "OsVersion.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "SetupMessages.h"
#include "SetupRules.h"
#include "resource.h"

#include <algorithm>
#include <vector>

// defaultDevMode passes sizeof as dmSize, by which the record's readers know its layout, so a
// changed packing must stop the build.
static_assert(sizeof(DEVMODEA) == 156, "the default device mode is the 156-byte record");

namespace {

// Only AddPort, AddPrinterDriver and the deletions of drivers, monitors and connections go through
// this table. AddMonitor, AddPrinter, DeletePrinter and the enumerations reach the real spooler
// even when it is replaced.
SpoolerInstallCalls g_calls = systemSpoolerInstallCalls();

const TCHAR kPendingKey[] = TEXT("Software\\Quiremill\\PendingDriverRemoval");

TString T(const std::string& s) { return toTString(s.c_str()); }

// A null field matches nothing, not even an empty text. The comparison ignores case.
bool same(const TCHAR* a, const TString& b) { return a && lstrcmpi(a, b.c_str()) == 0; }
bool sameText(const TCHAR* a, const std::string& b) { return same(a, T(b)); }

bool empty(const TCHAR* s) { return !s || !*s; }

// The server name brings its own leading backslashes: \\srv and Laser give \\srv\Laser. Neither
// field may be null.
TString networkName(const PRINTER_INFO_2* p) { return TString(p->pServerName) + TEXT("\\") + p->pShareName; }

TString driverDirectoryOf(const TCHAR* environment) {
    TCHAR dir[MAX_PATH];
    DWORD needed = 0;
    if (!getDriverDirectory(environment, dir, sizeof dir, &needed)) {
        logLine(0, "GetPrinterDriverDirectory(%s) - %s", fromTString(environment).c_str(),
                fromTString(lastErrorText()).c_str());
        return TString();
    }
    return dir;
}

// The records only point into set, name and type, so all three must stay alive and unchanged until
// the spooler call returns. Level 3 is filled as driver version 2 and level 4 as version 3; the
// spooler keeps these in separate subfolders.
void fillDriverInfo(DriverFileSet& set, const SetupConfig& config, TString& name, TString& type) {
    DRIVER_INFO_3& d3 = set.info3;
    d3 = DRIVER_INFO_3();
    d3.cVersion = 2;
    d3.pName = &name[0];
    d3.pEnvironment = &set.environment[0];
    d3.pDriverPath = &set.driverPath[0];
    d3.pDataFile = &set.dataPath[0];
    d3.pConfigFile = &set.configPath[0];
    d3.pHelpFile = set.helpPath.empty() ? nullptr : &set.helpPath[0];
    d3.pDependentFiles = &set.dependentFiles[0];
    d3.pMonitorName = nullptr;
    d3.pDefaultDataType = &type[0];
    DRIVER_INFO_4& d4 = set.info4;
    d4 = DRIVER_INFO_4();
    d4.cVersion = 3;
    d4.pName = d3.pName;
    d4.pEnvironment = d3.pEnvironment;
    d4.pDriverPath = d3.pDriverPath;
    d4.pDataFile = d3.pDataFile;
    d4.pConfigFile = d3.pConfigFile;
    d4.pHelpFile = d3.pHelpFile;
    d4.pDependentFiles = d3.pDependentFiles;
    d4.pMonitorName = nullptr;
    d4.pDefaultDataType = d3.pDefaultDataType;
    // Two nulls are an empty list of names. It is static because the record still points to it
    // after the return.
    static TCHAR noNames[2] = {0, 0};
    d4.pszzPreviousNames = noNames;
}

std::vector<TString>* g_driverFileRecorder = nullptr;

bool fileExists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The files a driver set may leave: the copies in its environment's folder
// and the spooler's own in the version subfolders.
std::vector<TString> driverSetFiles(const DriverFileSet& set) {
    std::vector<TString> paths;
    for (const TString& name : set.fileNames)
        for (const TCHAR* sub : {TEXT(""), TEXT("0\\"), TEXT("2\\"), TEXT("3\\")})
            paths.push_back(set.directory + sub + name);
    return paths;
}

bool addDriverSetFiles(DriverFileSet& set, const SetupConfig& config, const TString& sourceDir);

// Compares the files before and after the attempt, so a file that was there already is never
// listed as new. A failed attempt is recorded too, since some copies may have been made.
bool addDriverSet(DriverFileSet& set, const SetupConfig& config, const TString& sourceDir) {
    std::vector<TString> before;
    if (g_driverFileRecorder)
        for (const TString& path : driverSetFiles(set))
            if (fileExists(path)) before.push_back(path);
    bool added = addDriverSetFiles(set, config, sourceDir);
    if (g_driverFileRecorder)
        for (const TString& path : driverSetFiles(set))
            if (fileExists(path) && std::find(before.begin(), before.end(), path) == before.end())
                g_driverFileRecorder->push_back(path);
    return added;
}

bool addDriverSetFiles(DriverFileSet& set, const SetupConfig& config, const TString& sourceDir) {
    {
        FileCopier copier(TEXT("Copying printer driver files"), static_cast<int>(set.fileNames.size()) + 1);
        copier.setSource(sourceDir);
        copier.setDestination(set.directory);
        // A name missing from the source folder is passed over, but a copy that fails ends the set
        // before the driver is registered.
        try {
            for (const TString& name : set.fileNames)
                if (copier.sourceExists(name.c_str())) copier.copyFile(name.c_str());
        } catch (const FileCopyError& e) {
            showSetupMessage(setupString(IDS_ERROR_COPYING_MONITOR_FILE).c_str(), e.message().c_str());
            return false;
        }
    }
    // These locals are what the info records point to, so the records are not to be used after
    // this function.
    TString name = T(config.driverName), type = TEXT("RAW");
    fillDriverInfo(set, config, name, type);
    LPBYTE info = set.level == 3 ? reinterpret_cast<LPBYTE>(&set.info3) : reinterpret_cast<LPBYTE>(&set.info4);
    SetLastError(0);
    if (g_calls.addPrinterDriver(nullptr, set.level, info)) return true;
    // Also without a last error: the driver is not there.
    TCHAR text[400];
    wsprintf(text, TEXT("AddPrinterDriver %s "), set.environment.c_str());
    reportSetupError(text, 0);
    return false;
}

}  // namespace

// Only the pointer is kept: pass null before the list is destroyed.
void setDriverFileRecorder(std::vector<TString>* list) { g_driverFileRecorder = list; }

namespace {

bool driverInEnvironment(const TCHAR* environment, const TCHAR* driver) {
    TString env = environment;
    DWORD needed = 0, count = 0;
    EnumPrinterDrivers(nullptr, &env[0], 1, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> buf(needed);
    if (!EnumPrinterDrivers(nullptr, &env[0], 1, buf.data(), needed, &needed, &count)) return false;
    for (DWORD i = 0; i < count; ++i)
        if (lstrcmpi(reinterpret_cast<DRIVER_INFO_1*>(buf.data())[i].pName, driver) == 0) return true;
    return false;
}

// Removes the driver once; true when it is gone or was never there.
bool dropDriver(const TCHAR* environment, const TCHAR* driver, DWORD* error) {
    TString env = environment, name = driver;
    SetLastError(0);
    if (g_calls.deletePrinterDriver(nullptr, &env[0], &name[0])) return true;
    *error = GetLastError();
    // Wine answers a driver it does not have with other errors as well.
    return *error == ERROR_UNKNOWN_PRINTER_DRIVER || (!isWindows9x() && !driverInEnvironment(environment, driver));
}

// The value's name is the driver and its text the environment, so a driver has one entry and a
// later note replaces it.
void rememberPendingDriver(const TCHAR* environment, const TCHAR* driver) {
    ScopedRegKey key;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kPendingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) ==
        ERROR_SUCCESS)
        RegSetValueEx(key.get(), driver, 0, REG_SZ, reinterpret_cast<const BYTE*>(environment),
                      static_cast<DWORD>((lstrlen(environment) + 1) * sizeof(TCHAR)));
}

}  // namespace

SpoolerInstallCalls systemSpoolerInstallCalls() {
    return {::AddPortA, ::AddPrinterDriverA, ::DeletePrinterDriverA, ::DeleteMonitorA, ::DeletePrinterConnectionA};
}

// Hands back the former table so that the caller can restore it; null puts the system's functions
// back.
SpoolerInstallCalls setSpoolerInstallCalls(const SpoolerInstallCalls* calls) {
    SpoolerInstallCalls old = g_calls;
    g_calls = calls ? *calls : systemSpoolerInstallCalls();
    return old;
}

// --- Iterators ----------------------------------------------------------------

bool PrinterInstalled::callback(const PRINTER_INFO_2* p) {
    // found is set anew for each printer, so the walk has to end at the match or the next printer
    // would clear it.
    found = same(p->pPrinterName, name_);
    return found;
}

// Finds the driver only through a printer that uses it; a driver without a printer counts as not
// installed.
bool DriverInstalled::callback(const PRINTER_INFO_2* p) {
    found = sameText(p->pDriverName, config_.driverName);
    return found;
}

// A printer of another driver on the same port does not make it in use.
bool UniquePortName::callback(const PRINTER_INFO_2* p) {
    inUse = sameText(p->pDriverName, config_.driverName) && same(p->pPortName, port_);
    return inUse;
}

bool PrinterShareNameIterator::callback(const PRINTER_INFO_2* p) {
    if (!sameText(p->pPrinterName, config_.printerName) || empty(p->pServerName) || empty(p->pShareName)) return false;
    output = networkName(p);
    return true;
}

bool FindPrinterNameFromShareNameIterator::callback(const PRINTER_INFO_2* p) {
    // A connection is matched by its server and share. A printer without them is matched by its
    // port, as with a local printer Laser on the port \\srv\Laser.
    bool match = (!empty(p->pServerName) && !empty(p->pShareName)) ? same(networkName(p).c_str(), wanted_)
                                                                     : same(p->pPortName, wanted_);
    if (match) output = p->pPrinterName ? p->pPrinterName : TEXT("");
    return match;
}

bool CheckPrinterNameIterator::callback(const PRINTER_INFO_2* p) {
    if (!(p->Attributes & PRINTER_ATTRIBUTE_NETWORK) || empty(p->pShareName)) return false;
    // The share name may itself be the whole path \\srv\Laser; adding the server to that would
    // double it.
    TString name = p->pShareName[0] == TEXT('\\') ? TString(p->pShareName) : networkName(p);
    if (!sameText(name.c_str(), config_.printerName)) return false;
    config_.printerName = fitText(fromTString(p->pPrinterName));
    return true;
}

NamedPrinterDeleter::NamedPrinterDeleter(SetupConfig& config, const TCHAR* wanted)
    : config_(config), wanted_(wanted), network_(wanted[0] == TEXT('\\') && wanted[1] == TEXT('\\')) {}

// The driver must match first, so a printer of another driver with the same name is not deleted. A
// network path also matches the port of a local printer, but not of a connection, whose name
// starts with a backslash. The walk ends after one attempt, even a failed one; deleted holds the
// outcome.
bool NamedPrinterDeleter::callback(const PRINTER_INFO_2* p) {
    if (!sameText(p->pDriverName, config_.driverName)) return false;
    bool byName = same(p->pPrinterName, wanted_);
    bool byPort = network_ && p->pPrinterName && p->pPrinterName[0] != TEXT('\\') && same(p->pPortName, wanted_);
    if (!byName && !byPort) return false;
    deleted = deletePrinter(config_, p);
    return true;
}

bool portInUse(const SetupConfig& config, const std::string& port) {
    UniquePortName it(config, T(port).c_str());
    iteratePrinters(it);
    return it.inUse;
}

// --- Drivers --------------------------------------------------------------------

void buildDriverFileSet(DriverFileSet& set, const SetupConfig& config, const TCHAR* environment, DWORD level,
                        const TCHAR* driver, const TCHAR* configFile, const TCHAR* data, bool withHelp) {
    // Without a driver folder only the environment and the level are filled, and fileNames stays
    // empty.
    set = DriverFileSet();
    set.environment = environment;
    set.level = level;
    TString dir = driverDirectoryOf(environment);
    if (dir.empty()) return;
    if (dir.back() != TEXT('\\')) dir += TEXT('\\');
    set.directory = dir;
    set.driverPath = dir + driver;
    set.configPath = dir + configFile;
    set.dataPath = dir + data;
    if (withHelp && !config.helpFile.empty()) set.helpPath = dir + T(config.helpFile);
    const std::string& list = lstrcmp(environment, TEXT("Windows 4.0")) == 0 ? config.fileList95 : config.fileList;
    std::string nul = dependentFilesText(list);
    // Copied by its length, because the text has nulls inside and a copy through c_str would end
    // at the first.
    set.dependentFiles.assign(nul.begin(), nul.end());
    // Names may repeat: the Windows 4.0 set gives tvrpd95.drv for all three, so it is listed three
    // times.
    for (const TCHAR* f : {driver, configFile, data}) set.fileNames.push_back(f);
    if (!set.helpPath.empty()) set.fileNames.push_back(T(config.helpFile));
    for (const std::string& f : splitFileList(list)) set.fileNames.push_back(T(f));
}

TString machineEnvironment() {
    TCHAR dir[MAX_PATH] = {0};
    DWORD needed = 0;
    getDriverDirectory(nullptr, dir, sizeof dir, &needed);
    return T(::machineEnvironment(fromTString(dir), isWindows9x()));
}

bool isWindows64() { return machineEnvironment() == TEXT("Windows x64"); }

// --- Monitor and port ------------------------------------------------------------

bool isMonitorInstalled(const SetupConfig& config) {
    DWORD needed = 0, count = 0;
    EnumMonitors(nullptr, 1, nullptr, 0, &needed, &count);
    // At least one byte, so that data() gives the second call a real address when there are no
    // monitors.
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!EnumMonitors(nullptr, 1, buf.data(), needed, &needed, &count)) {
        reportFunctionFailure(TEXT("EnumMonitors()"));
        return false;
    }
    const MONITOR_INFO_1* m = reinterpret_cast<const MONITOR_INFO_1*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (sameText(m[i].pName, config.monitorName)) return true;
    return false;
}

bool addMonitor(const SetupConfig& config) {
    if (isMonitorInstalled(config)) {
        showSetupMessage(TEXT("Print Monitor [%s] not installed as it was already installed."),
                         T(config.monitorName).c_str());
        return true;
    }
    TString name = T(config.monitorName), env = machineEnvironment();
    // The monitor is named without a path, so its file must be in the system folder before this
    // call.
    TString dll = env == TEXT("Windows x64") ? TEXT("tvrpm64.dll")
                                             : T(isWindows9x() ? config.monitorFile95 : config.monitorFileNT);
    MONITOR_INFO_2 info = {&name[0], &env[0], &dll[0]};
    if (!AddMonitor(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
        reportFunctionFailure(TEXT("AddMonitor()"));
        return false;
    }
    return true;
}

// Tries AddPort first, which is given the monitor but no port name. Only when that fails does
// AddPortEx make the port under config.portName.
bool addPort(const SetupConfig& config) {
    TString monitor = T(config.monitorName);
    SetLastError(0);
    if (g_calls.addPort(nullptr, nullptr, &monitor[0])) return true;
    // Also without a last error: no port was made.
    logLine(0, "AddPort failed %s", fromTString(lastErrorText()).c_str());
    HMODULE winspool = LoadLibraryA("winspool.drv");
    using AddPortExFn = BOOL(WINAPI*)(LPSTR, DWORD, LPBYTE, LPSTR);
    AddPortExFn addPortEx =
        winspool ? reinterpret_cast<AddPortExFn>(reinterpret_cast<void*>(GetProcAddress(winspool, "AddPortExA")))
                 : nullptr;
    if (!addPortEx) {
        logLine(0, "AddPortEx getproc failed ");
        if (winspool) FreeLibrary(winspool);
        return false;
    }
    std::string port = config.portName, mon = config.monitorName;
    PORT_INFO_1A info = {&port[0]};
    logLine(0, "AddPortEx about to call ");
    SetLastError(0);
    BOOL ok = addPortEx(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &mon[0]);
    // Read before FreeLibrary, which may change it, and set again below for the log and the
    // report.
    DWORD error = GetLastError();
    FreeLibrary(winspool);
    if (ok) {
        logLine(0, "AddPortEx worked!");
        return true;
    }
    SetLastError(error);
    logLine(0, "AddPortEx failed %s", fromTString(lastErrorText()).c_str());
    reportFunctionFailure(TEXT("AddPortEx()"));
    return false;
}

// --- Drivers ----------------------------------------------------------------------

bool addDrivers(const SetupConfig& config, const TString& sourceDir) {
    // All four sets are built first, needed or not, because the choice depends on which driver
    // folders the spooler names.
    DriverFileSet x64, w2k, nt4, w9x;
    buildDriverFileSet(w9x, config, TEXT("Windows 4.0"), 3, TEXT("tvrpd95.drv"), TEXT("tvrpd95.drv"),
                       TEXT("tvrpd95.drv"), true);
    buildDriverFileSet(nt4, config, TEXT("Windows NT x86"), 3, TEXT("tvrpdnt.dll"), TEXT("tvrpdui.dll"),
                       TEXT("tvrppd.ppd"), false);
    // Shares the environment with the NT 4 set and differs by its level, so its folder stands for
    // both when dirNtX86 is set below.
    buildDriverFileSet(w2k, config, TEXT("Windows NT x86"), 4, TEXT("tvrpd2k.dll"), TEXT("tvrpdui.dll"),
                       TEXT("tvrppd.ppd"), true);
    buildDriverFileSet(x64, config, TEXT("Windows x64"), 4, TEXT("tvrpd64.dll"), TEXT("tvrpdui64.dll"),
                       TEXT("tvrppd.ppd"), true);

    OsVersionInfo v;
    bool known = getVersionInfo(v);
    DriverSetInputs in;
    in.windows9x = isWindows9x();
    in.windows64 = isWindows64();
    in.shared = config.isShared;
    in.generationFlags = systemGenerationFlags(known, v.platformId, v.major, v.minor);
    in.majorVersion = v.major;
    in.dir9x = !w9x.directory.empty();
    in.dirNtX86 = !w2k.directory.empty();
    in.dirX64 = !x64.directory.empty();
    DriverSetChoice choice = chooseDriverSets(in);

    DriverInstalled installed(config);
    iteratePrinters(installed);
    // A printer that uses the driver already ends the work with success, and no files are copied.
    // The message is left out when config.addPort is set.
    if (installed.found) {
        if (!config.addPort)
            showSetupMessage(setupString(IDS_DRIVER_ALREADY_INSTALLED).c_str(), T(config.printerName).c_str());
        return true;
    }
    // The first failure ends the installation; sets added before it stay registered, and nothing
    // is undone here.
    if (choice.x64 && !addDriverSet(x64, config, sourceDir)) return false;
    if (choice.win2000 && !addDriverSet(w2k, config, sourceDir)) return false;
    if (choice.nt4 && !addDriverSet(nt4, config, sourceDir)) return false;
    if (choice.win9x && !addDriverSet(w9x, config, sourceDir)) return false;
    return true;
}

// --- Printers -----------------------------------------------------------------------

bool userPaperIsA4() {
    TCHAR country[16];
    // The country comes as text, such as 49, and is turned into a number. If it cannot be read,
    // paperIsA4 is told so by its first argument.
    if (!GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, country, 16)) return paperIsA4(false, 0);
    return paperIsA4(true, profileInt(fromTString(country)));
}

// dmFields names the members that count, so a member set here without its flag would be ignored.
// Paper size and form name are chosen together and must agree. A driver name of 40 characters is
// cut to 31 plus the null.
DEVMODEA defaultDevMode(const SetupConfig& config) {
    DEVMODEA dm = {};
    lstrcpynA(reinterpret_cast<char*>(dm.dmDeviceName), config.driverName.c_str(), CCHDEVICENAME);
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_FORMNAME;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    bool a4 = userPaperIsA4();
    dm.dmPaperSize = a4 ? DMPAPER_A4 : DMPAPER_LETTER;
    lstrcpynA(reinterpret_cast<char*>(dm.dmFormName), a4 ? "A4" : "Letter", CCHFORMNAME);
    return dm;
}

bool addPrinter(SetupConfig& config, const TCHAR* name) {
    PrinterInstalled installed(name);
    iteratePrinters(installed);
    if (installed.found) {
        showSetupMessage(setupString(IDS_PRINTER_ALREADY_INSTALLED).c_str(), name);
        return true;
    }
    std::string printer = fromTString(name), share, port = config.portName, driver = config.driverName;
    // Not shared leaves share empty. With addPort the printer's name is the share name; otherwise
    // it is shareName, or Quiremil when that is empty.
    if (config.isShared)
        share = config.addPort ? config.printerName : (config.shareName.empty() ? "Quiremil" : config.shareName);
    std::string empty, processor = "winprint", type = "RAW";
    DEVMODEA dm = defaultDevMode(config);
    PRINTER_INFO_2A pi = {};
    pi.pPrinterName = &printer[0];
    pi.pShareName = &share[0];
    pi.pPortName = &port[0];
    pi.pDriverName = &driver[0];
    pi.pComment = &empty[0];
    pi.pLocation = &empty[0];
    pi.pSepFile = &empty[0];
    pi.pParameters = &empty[0];
    pi.pDevMode = &dm;
    pi.pPrintProcessor = &processor[0];
    pi.pDatatype = &type[0];
    pi.Attributes = config.isShared ? (PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_LOCAL) : PRINTER_ATTRIBUTE_LOCAL;
    pi.Priority = 1;
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    if (!h) {
        reportSetupError(TEXT("AddPrinter failed"), 0);
        return false;
    }
    ClosePrinter(h);
    return true;
}

// A connection on an NT system is removed by name; every other printer, and on Windows 9x a
// connection too, is opened and deleted by handle.
bool deletePrinter(SetupConfig& config, const PRINTER_INFO_2* p) {
    bool network = (p->Attributes & PRINTER_ATTRIBUTE_NETWORK) != 0;
    if (!network || isWindows9x()) {
        std::string type = "RAW";
        DEVMODEA dm = defaultDevMode(config);
        lstrcpynA(reinterpret_cast<char*>(dm.dmDeviceName), fromTString(p->pDriverName).c_str(), CCHDEVICENAME);
        PRINTER_DEFAULTSA defaults = {&type[0], &dm, 0x10004};
        std::string name = fromTString(p->pPrinterName);
        HANDLE h = nullptr;
        if (!OpenPrinterA(&name[0], &h, &defaults)) {
            setupBox(formatSystemErrorWithCode(0), TEXT("DeletePrinter - OpenPrinter failed"), MB_ICONSTOP);
            return false;
        }
        // The share is kept in the configuration before the printer goes, so that addPrinter with
        // the same configuration can share it under the old name.
        if (p->Attributes & PRINTER_ATTRIBUTE_SHARED) {
            config.isShared = true;
            config.shareName = fitText(fromTString(p->pShareName ? p->pShareName : TEXT("")));
        }
        BOOL ok = DeletePrinter(h);
        // Read before ClosePrinter, which may change it.
        DWORD error = GetLastError();
        ClosePrinter(h);
        if (!ok) {
            setupBox(formatSystemErrorWithCode(error), TEXT("DeletePrinter - DeletePrinter failed"), MB_ICONSTOP);
            return false;
        }
        return true;
    }
    std::string name = fromTString(p->pPrinterName);
    SetLastError(0);
    if (!g_calls.deletePrinterConnection(&name[0])) {
        // A connection that stays is a failure, with or without a last error.
        setupBox(formatSystemErrorWithCode(0), TEXT("DeletePrinter - DeletePrinterConnection failed"), MB_ICONSTOP);
        return false;
    }
    return true;
}

namespace {

// Deletes nothing itself: it collects the names and returns false so that the walk sees each
// printer.
class DriverPrinterDeleter : public PrinterIteratorCallback {
public:
    DriverPrinterDeleter(SetupConfig& config, const TCHAR* driver) : config_(config), driver_(driver) {}
    bool callback(const PRINTER_INFO_2* p) override {
        if (same(p->pDriverName, driver_)) doomed.push_back(p->pPrinterName ? p->pPrinterName : TEXT(""));
        return false;
    }
    std::vector<TString> doomed;

private:
    SetupConfig& config_;
    TString driver_;
};

// Deletes one printer by name, read anew: the walk's records are gone once
// a printer is deleted.
class OnePrinterDeleter : public PrinterIteratorCallback {
public:
    OnePrinterDeleter(SetupConfig& config, const TString& name) : config_(config), name_(name) {}
    bool callback(const PRINTER_INFO_2* p) override {
        if (!same(p->pPrinterName, name_)) return false;
        ok = deletePrinter(config_, p);
        return true;
    }
    bool ok = false;

private:
    SetupConfig& config_;
    TString name_;
};

}  // namespace

// The spooler refuses a driver that a printer still uses, so the printers go first. The answer is
// false only when Windows 9x keeps the driver or the monitor is refused twice. Printers that stay
// show a message of their own, and a driver left for the next start does not count as a failure.
bool removePrintersDriversMonitor(SetupConfig& config, const TCHAR* driverName, const TCHAR* environment,
                                  const TCHAR* monitorName) {
    bool failed = false;
    DriverPrinterDeleter list(config, driverName);
    iteratePrinters(list);
    for (const TString& name : list.doomed) {
        OnePrinterDeleter one(config, name);
        iteratePrinters(one);
    }

    SetupConfig monitorConfig = config;
    monitorConfig.monitorName = fitText(fromTString(monitorName));
    TString monitor = monitorName;
    bool monitorDeleted = true;
    // A monitor that is not installed counts as deleted. A refusal here is not final; the last
    // step tries again once the driver has been dealt with.
    if (isMonitorInstalled(monitorConfig)) monitorDeleted = g_calls.deleteMonitor(nullptr, nullptr, &monitor[0]) != 0;

    DWORD error = 0;
    if (!isWindows9x() && !dropDriver(TEXT("Windows 4.0"), driverName, &error))
        logLine(1, "DeletePrinterDriver(Windows 4.0) failed %lu\n", static_cast<unsigned long>(error));
    // The 64-bit driver a shared printer was given.
    for (const TCHAR* other : {TEXT("Windows x64")}) {
        // On a 64-bit machine this is the main environment, which the loop below handles after the
        // wait.
        if (isWindows9x() || lstrcmpi(other, environment) == 0 || !driverInEnvironment(other, driverName)) continue;
        if (!dropDriver(other, driverName, &error))
            logLine(1, "DeletePrinterDriver(%s) failed %lu\n", fromTString(other).c_str(),
                    static_cast<unsigned long>(error));
    }

    // The spooler lets go of a deleted printer's driver a moment later.
    activeClock().sleep(5000);
    // Outside Windows 9x there are at most two attempts: one after 5000, and after a further 7000
    // the second, 12000 in all. On 9x the first refusal is final.
    for (int attempt = 1;; ++attempt) {
        if (dropDriver(environment, driverName, &error)) break;
        if (isWindows9x()) {
            SetLastError(error);
            setupBox(formatSystemErrorWithCode(error), TEXT("Failed to delete printer driver"), MB_ICONSTOP);
            failed = true;
            break;
        }
        if (attempt == 1) {
            activeClock().sleep(7000);
            continue;
        }
        // The spooler still holds it: never stop the machine's spooler for
        // it; the next start of setup removes it.
        rememberPendingDriver(environment, driverName);
        logLine(0, "DeletePrinterDriver(%s) failed %lu; removal left for the next start\n",
                fromTString(environment).c_str(), static_cast<unsigned long>(error));
        showSetupMessage(setupString(IDS_DRIVER_REMOVAL_PENDING).c_str(), driverName);
        break;
    }

    if (!monitorDeleted && !g_calls.deleteMonitor(nullptr, nullptr, &monitor[0])) failed = true;
    return !failed;
}

bool removePendingDrivers() {
    ScopedRegKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPendingKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return true;
    // The entries are collected first: deleting values while counting through them would shift the
    // index and skip some.
    std::vector<std::pair<TString, TString>> pending;
    for (DWORD i = 0;; ++i) {
        TCHAR name[512], env[512];
        // Set anew for each value, because the call replaces both with the lengths it found. The
        // name is counted in characters, the text in bytes.
        DWORD nameLen = 512, envSize = sizeof env, type = 0;
        if (RegEnumValue(key.get(), i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(env), &envSize) !=
            ERROR_SUCCESS)
            break;
        // Registry text need not end in a null, so a full buffer is closed here.
        env[511] = 0;
        pending.emplace_back(name, env);
    }
    bool allGone = true;
    for (const auto& p : pending) {
        DWORD error = 0;
        // A driver that has gone by other means also answers true, so its entry is cleared.
        if (dropDriver(p.second.c_str(), p.first.c_str(), &error)) {
            RegDeleteValue(key.get(), p.first.c_str());
            logLine(0, "Removed the printer driver %s left from the last run\n", fromTString(p.first.c_str()).c_str());
        } else {
            allGone = false;
        }
    }
    // One driver that stays keeps the key for the next start. The handle is closed first, or the
    // deleted key would linger until it was.
    if (allGone) {
        key.reset();
        RegDeleteKey(HKEY_LOCAL_MACHINE, kPendingKey);
    }
    return allGone;
}

// --- Font styles -------------------------------------------------------------------

namespace {

struct FontStyles {
    TString bold, italic;
};

// Weight 600 is the border: 700 upright is bold, 400 slanted is italic, and 700 slanted or 400
// upright is neither. Zero, returned once both are found, ends the enumeration.
int CALLBACK noteStyle(const LOGFONT* font, const TEXTMETRIC*, DWORD, LPARAM param) {
    FontStyles* s = reinterpret_cast<FontStyles*>(param);
    // The system passes an ENUMLOGFONTEX, whose first member is the LOGFONT, so the style name can
    // be read through the cast.
    const ENUMLOGFONTEX* e = reinterpret_cast<const ENUMLOGFONTEX*>(font);
    const TCHAR* style = reinterpret_cast<const TCHAR*>(e->elfStyle);
    if (font->lfWeight >= 600 && !font->lfItalic) s->bold = style;
    if (font->lfWeight < 600 && font->lfItalic) s->italic = style;
    return s->bold.empty() || s->italic.empty();
}

}  // namespace

void recordFontStyles(const SetupConfig& config) {
    FontStyles styles;
    ScopedWindowDC dc;
    for (const TCHAR* family : {TEXT("Arial"), TEXT("Times New Roman")}) {
        if (!styles.bold.empty() && !styles.italic.empty()) break;
        LOGFONT lf = {};
        lf.lfCharSet = DEFAULT_CHARSET;
        lstrcpyn(lf.lfFaceName, family, LF_FACESIZE);
        EnumFontFamiliesEx(dc.get(), &lf, reinterpret_cast<FONTENUMPROC>(noteStyle), reinterpret_cast<LPARAM>(&styles),
                           0);
    }
    // With nothing found the settings stay untouched; with one style found only its value is
    // written.
    if (styles.bold.empty() && styles.italic.empty()) return;
    PrinterOptions options(T(config.printerName).c_str());
    if (!styles.bold.empty()) options.setString(TEXT("bold"), styles.bold.c_str());
    if (!styles.italic.empty()) options.setString(TEXT("italic"), styles.italic.c_str());
}
