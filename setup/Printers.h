// The spooler steps of setup: the port monitor, its port, the printer
// drivers of every environment the machine serves, the suite's printers,
// and their removal.
#pragma once

#include "PrinterAccess.h"
#include "SetupConfig.h"
#include "TString.h"

#include <winspool.h>

#include <string>
#include <vector>

// The spooler's installation calls, replaceable by tests for failures
// Wine's spooler does not produce.
struct SpoolerInstallCalls {
    BOOL(WINAPI* addPort)(LPSTR server, HWND window, LPSTR monitor);
    BOOL(WINAPI* addPrinterDriver)(LPSTR server, DWORD level, LPBYTE info);
    BOOL(WINAPI* deletePrinterDriver)(LPSTR server, LPSTR environment, LPSTR driver);
    BOOL(WINAPI* deleteMonitor)(LPSTR server, LPSTR environment, LPSTR monitor);
    BOOL(WINAPI* deletePrinterConnection)(LPSTR name);
};
SpoolerInstallCalls systemSpoolerInstallCalls();
// Null restores the system's; returns the calls in use before.
SpoolerInstallCalls setSpoolerInstallCalls(const SpoolerInstallCalls* calls);

// --- Printer iterators (names compared without regard to case) ----------------

class PrinterInstalled : public PrinterIteratorCallback {
public:
    explicit PrinterInstalled(const TCHAR* name) : name_(name) {}
    bool callback(const PRINTER_INFO_2* p) override;
    bool found = false;

private:
    TString name_;
};

class DriverInstalled : public PrinterIteratorCallback {
public:
    explicit DriverInstalled(const SetupConfig& config) : config_(config) {}
    bool callback(const PRINTER_INFO_2* p) override;
    bool found = false;

private:
    const SetupConfig& config_;
};

class UniquePortName : public PrinterIteratorCallback {
public:
    UniquePortName(const SetupConfig& config, const TCHAR* port) : config_(config), port_(port) {}
    bool callback(const PRINTER_INFO_2* p) override;
    bool inUse = false;

private:
    const SetupConfig& config_;
    TString port_;
};

class PrinterShareNameIterator : public PrinterIteratorCallback {
public:
    explicit PrinterShareNameIterator(const SetupConfig& config) : config_(config) {}
    bool callback(const PRINTER_INFO_2* p) override;
    TString output;

private:
    const SetupConfig& config_;
};

class FindPrinterNameFromShareNameIterator : public PrinterIteratorCallback {
public:
    explicit FindPrinterNameFromShareNameIterator(const TCHAR* wanted) : wanted_(wanted) {}
    bool callback(const PRINTER_INFO_2* p) override;
    TString output;

private:
    TString wanted_;
};

class CheckPrinterNameIterator : public PrinterIteratorCallback {
public:
    explicit CheckPrinterNameIterator(SetupConfig& config) : config_(config) {}
    bool callback(const PRINTER_INFO_2* p) override;

private:
    SetupConfig& config_;
};

class NamedPrinterDeleter : public PrinterIteratorCallback {
public:
    NamedPrinterDeleter(SetupConfig& config, const TCHAR* wanted);
    bool callback(const PRINTER_INFO_2* p) override;
    bool deleted = false;

private:
    SetupConfig& config_;
    TString wanted_;
    bool network_;
};

// Whether a printer of the suite (by driver name) uses `port`.
bool portInUse(const SetupConfig& config, const std::string& port);

// --- Drivers ------------------------------------------------------------------

// One driver to add: its environment, level, folder and files.
struct DriverFileSet {
    TString environment;
    DWORD level = 3;
    // The environment's driver folder with a trailing "\"; empty when the
    // spooler does not know it.
    TString directory;
    TString driverPath, configPath, dataPath, helpPath;
    // The names to copy: the driver's own files and the dependent files.
    std::vector<TString> fileNames;
    // NUL-separated, ending in two NULs.
    std::basic_string<TCHAR> dependentFiles;
    DRIVER_INFO_3 info3 = {};
    DRIVER_INFO_4 info4 = {};
};
void buildDriverFileSet(DriverFileSet& set, const SetupConfig& config, const TCHAR* environment, DWORD level,
                        const TCHAR* driver, const TCHAR* configFile, const TCHAR* data, bool withHelp);

// The machine's own environment, from its driver folder.
TString machineEnvironment();
bool isWindows64();

// --- Spooler steps ----------------------------------------------------------

bool isMonitorInstalled(const SetupConfig& config);
bool addMonitor(const SetupConfig& config);
bool addPort(const SetupConfig& config);
// Copies each set's files from `sourceDir` and adds the drivers the machine
// serves (all of them for a shared printer).
bool addDrivers(const SetupConfig& config, const TString& sourceDir);
// While set, the driver files that adding drivers makes (setup's copies and
// the spooler's) are appended to `list`, for the uninstallation's record.
void setDriverFileRecorder(std::vector<TString>* list);
bool addPrinter(SetupConfig& config, const TCHAR* name);
bool deletePrinter(SetupConfig& config, const PRINTER_INFO_2* printer);
// Deletes the suite's printers, the monitor and the driver; a driver the
// spooler still holds is removed at setup's next start.
bool removePrintersDriversMonitor(SetupConfig& config, const TCHAR* driverName, const TCHAR* environment,
                                  const TCHAR* monitorName);
// Removes the drivers left for this start; true when none is left.
bool removePendingDrivers();

// The default device mode of a new printer: A4 or Letter by the user's country.
DEVMODEA defaultDevMode(const SetupConfig& config);
bool userPaperIsA4();
// Notes the local style words of bold and italic faces in the configured
// printer's key (values "bold" and "italic").
void recordFontStyles(const SetupConfig& config);
