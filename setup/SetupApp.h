// The setup program's application object: all of its work is done in the
// start-up routine, which chooses one operation from the command line.
#pragma once

#include "SetupCommandLine.h"
#include "SetupConfig.h"
#include "TString.h"

#include <string>
#include <vector>

// The process's configuration, filled from tvrconf.ini in the setup
// program's own folder at first use.
SetupConfig& setupConfig();
// Rebuilds it from the ini file at `iniPath` (tests; the program uses its own).
void loadSetupConfig(SetupConfig& config, const TString& iniPath);
// The setup program's own folder, with a trailing "\".
TString setupProgramFolder();

// Section "init" of tvrconf.ini through the system's private-profile reader.
class PrivateProfileIni : public IniSource {
public:
    explicit PrivateProfileIni(const TString& path) : path_(path) {}
    bool read(const char* section, const char* key, std::string& out) const override;

private:
    TString path_;
};

class Registry;
// The port's key below the monitor's "Ports" key (machine root), made at
// first use; the monitor's name in its path is the fixed one.
Registry& setupPortKey();

// The per-printer reads of the installed tvrconf.ini (program directory):
// section "init", then the printer's own section over it.
TString printerIniValue(const TCHAR* printerName, const TCHAR* name, const TCHAR* def);
// "OfficeAddin" read so (default "1"): on unless a number equal to 0.
bool printerOfficeAddin(const TCHAR* printerName);

// What the operation of a run is given.
struct SetupRun {
    SetupConfig& config;
    bool productKeyFound;
    // Start-menu entries in the all-users folders (else the user's own).
    bool allUsers;
};

class CSetupApp {
public:
    CSetupApp() = default;
    virtual ~CSetupApp() = default;
    // Runs the chosen operation; always false, so that the process ends.
    virtual bool InitInstance(const std::vector<std::string>& args);
    // 0, or -1 when "addport" found no free port.
    int exitCode() const { return exitCode_; }

private:
    int exitCode_ = 0;
};

// The operations of the start-up's list.
void runSetupOperation(SetupOperation op, SetupRun& run);
