/*
 * Carries a setup run from its arguments to one operation. InitInstance takes the configuration,
 * which setupConfig fills once from tvrconf.ini, hands it to the argument parser, applies quiet
 * mode, log file and language, and then has one operation chosen and run. The configuration is a
 * single shared object, so later steps see what parsing left in it. Order matters for the port
 * key: setupPortKey builds its path from the port name at its first call and does not follow a
 * later change of that name.
 */
#include "SetupApp.h"

#include "Language.h"
#include "OsVersion.h"
#include "PrinterOptions.h"
#include "Printers.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "Reporter.h"
#include "SetupMessages.h"
#include "SetupRules.h"

#include <memory>

#include <shlobj.h>

#include <ctime>

namespace {

// Falls through to nt2000 for every system neither test recognises, so newer Windows versions land
// there too.
SystemFamily systemFamily() {
    if (isWindows9x()) return SystemFamily::win9x;
    if (isWindowsNT4()) return SystemFamily::nt4;
    return SystemFamily::nt2000;
}

// Whether the user's own Programs folder holds the start-menu group.
bool userHasStartMenuGroup(const SetupConfig& config) {
    TCHAR programs[MAX_PATH];
    // A failed look-up counts as "no group", which InitInstance turns into allUsers = true.
    if (!getSpecialFolder(CSIDL_PROGRAMS, programs, MAX_PATH)) return false;
    TString group = TString(programs) + TEXT("\\") + toTString(config.startMenuName.c_str());
    DWORD attrs = GetFileAttributes(group.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would take a missing
    // path for a folder.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

void writeInstallTime(const SetupConfig& config) {
    char stamp[128];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%x %X", std::localtime(&now));
    WritePrivateProfileString(TEXT("init"), TEXT("installTime"), toTString(stamp).c_str(),
                              toTString(config.iniPath.c_str()).c_str());
}

}  // namespace

TString setupProgramFolder() {
    TCHAR self[MAX_PATH];
    DWORD n = GetModuleFileName(nullptr, self, MAX_PATH);
    // A truncated name makes GetModuleFileName return MAX_PATH; the path is then emptied and the
    // ".\" fallback below applies.
    TString path(self, n < MAX_PATH ? n : 0);
    std::size_t slash = path.rfind(TEXT('\\'));
    // "C:\Tools\setup.exe" has its last backslash at index 8, so the first 9 characters,
    // "C:\Tools\", are kept. The fallback is ".\" and not empty because the private-profile
    // functions look for a bare file name in the Windows directory.
    return slash == TString::npos ? TString(TEXT(".\\")) : path.substr(0, slash + 1);
}

bool PrivateProfileIni::read(const char* section, const char* key, std::string& out) const {
    // A default no ini value can hold tells a missing key from an empty one.
    const TCHAR kMissing[] = TEXT("\x01\x02missing");
    TCHAR buf[1024];
    // The buffer cuts a value at 1023 characters.
    GetPrivateProfileString(toTString(section).c_str(), toTString(key).c_str(), kMissing, buf, 1024, path_.c_str());
    if (lstrcmp(buf, kMissing) == 0) return false;
    out = fromTString(buf);
    return true;
}

void loadSetupConfig(SetupConfig& config, const TString& iniPath) {
    TCHAR dir[MAX_PATH] = {0};
    DWORD needed = 0;
    getDriverDirectory(nullptr, dir, sizeof dir, &needed);
    resetSetupConfig(config, systemFamily(), fromTString(dir), fromTString(iniPath.c_str()));
    readSetupConfig(config, PrivateProfileIni(iniPath));
}

SetupConfig& setupConfig() {
    static SetupConfig config;
    static bool loaded = false;
    if (!loaded) {
        // Set before loading, so a call made during the load gets the object instead of starting a
        // second load.
        loaded = true;
        // Beside the program, whichever folder it was started from.
        loadSetupConfig(config, setupProgramFolder() + TEXT("tvrconf.ini"));
    }
    return config;
}

Registry& setupPortKey() {
    static std::unique_ptr<Registry> key;
    if (!key) {
        TString path = TEXT("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\PDF Port Monitor\\Ports\\") +
                       toTString(setupConfig().portName.c_str());
        key.reset(new Registry(path.c_str(), HKEY_LOCAL_MACHINE));
    }
    return *key;
}

TString printerIniValue(const TCHAR* printerName, const TCHAR* name, const TCHAR* def) {
    PrinterOptions options(printerName);
    // The general section goes first; in the other order it would override the printer's own
    // values.
    options.applyIniSection(false, TEXT("init"));
    options.applyIniSection(false, nullptr);
    TCHAR buf[MAX_PATH];
    options.getString(name, buf, MAX_PATH, def);
    return buf;
}

bool printerOfficeAddin(const TCHAR* printerName) {
    return officeAddinOn(fromTString(printerIniValue(printerName, TEXT("OfficeAddin"), TEXT("1")).c_str()));
}

bool CSetupApp::InitInstance(const std::vector<std::string>& args) {
    SetupConfig& config = setupConfig();
    RegistryAccesser product;
    bool productKeyFound = product.openExisting(HKEY_CURRENT_USER, productKey(), KEY_READ) == ERROR_SUCCESS;
    product.close();

    setErrorDetail(nullptr);
    // Applied here for the ini file's value, so that messages during parsing obey it, and again
    // after parsing for a value set by an argument.
    if (config.quiet) setQuietMode(true);
    // Must precede the first log line, since LogManager ignores a new name once its file is open.
    if (!config.logFile.empty()) setupLog().setFileName(toTString(config.logFile.c_str()));

    MyCCommandLineInfo info(config, [&](const std::string& port) { return portInUse(config, port); });
    parseSetupArguments(info, args);
    if (info.noUniquePort()) {
        reportBox(nullptr, TEXT("Couldn't find a unique port name"), TEXT("Error"), MB_OK | MB_ICONSTOP);
        exitCode_ = -1;
        return false;
    }
    if (config.quiet) setQuietMode(true);

    TString lang = toTString(config.lang.c_str());
    setLanguage(lang.c_str(), nullptr, nullptr);
    setSetupLanguage(lang.c_str());

    SetupRun run = {config, productKeyFound, !userHasStartMenuGroup(config)};
    // A driver the spooler held at the last removal goes now.
    removePendingDrivers();

    SetupOperation op = chooseSetupOperation(config);
    logLine(2, "operation %s\n", setupOperationName(op));
    if (op == SetupOperation::fullInstall) {
        writeInstallTime(config);
        recordFontStyles(config);
    }
    runSetupOperation(op, run);
    return false;
}
