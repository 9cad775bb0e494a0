// Setup's command line: switches after "-" or "/", compared without regard
// to case, written into the configuration; and the choice of the one
// operation a run performs.
#pragma once

#include "SetupConfig.h"

#include <functional>
#include <string>
#include <vector>

// The lowest "PDFPORT%d:" from 1 to 999 for which `inUse` answers false; the
// empty text when all are used.
std::string chooseUniquePortName(const std::function<bool(const std::string& port)>& inUse);

// The parser. The C run time splits the command line; each parameter is
// handed to ParseParam, a switch without its "-" or "/".
class MyCCommandLineInfo {
public:
    using PortInUse = std::function<bool(const std::string& port)>;
    MyCCommandLineInfo(SetupConfig& config, PortInUse portInUse) : config_(config), portInUse_(std::move(portInUse)) {}
    virtual ~MyCCommandLineInfo() = default;

    void ParseParam(const char* param, bool isSwitch, bool last);
    // True when "addport" found no free port name.
    bool noUniquePort() const { return noUniquePort_; }

private:
    SetupConfig& config_;
    PortInUse portInUse_;
    bool noUniquePort_ = false;
};

// Hands every argument after the program's own (argv[1] on) to the parser,
// a leading "-" or "/" taken off as the switch mark. Stops early when the
// port choice failed.
void parseSetupArguments(MyCCommandLineInfo& info, const std::vector<std::string>& args);

enum class SetupOperation {
    uninstall,
    removePrinter,
    removePrinterStartMenu,
    uninstallStartMenu,
    installStartMenu,
    checkServerVersion,
    renamePrinter,
    connectNetworkPrinter,
    fullInstall,
};

// The first operation whose flag the configuration holds, else the full
// installation.
SetupOperation chooseSetupOperation(const SetupConfig& config);
const char* setupOperationName(SetupOperation op);
