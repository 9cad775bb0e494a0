/*
 * Translates the program's arguments into flags and names of the configuration, then derives from
 * them the single operation to run. parseSetupArguments strips the switch marks and feeds
 * ParseParam one argument at a time; chooseSetupOperation is meant for the finished configuration.
 * Several flags may be set together, and the order of its tests settles which one wins.
 */
#include "SetupCommandLine.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

std::string lower(const char* s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The length must exceed the prefix, so "printer=" without a name does not match and the earlier
// name stays.
bool startsLonger(const std::string& lowered, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return lowered.size() > n && lowered.compare(0, n, prefix) == 0;
}

}  // namespace

std::string chooseUniquePortName(const std::function<bool(const std::string& port)>& inUse) {
    char name[32];
    for (int i = 1; i <= 999; ++i) {
        std::snprintf(name, sizeof name, "PDFPORT%d:", i);
        if (!inUse(name)) return name;
    }
    return std::string();
}

void MyCCommandLineInfo::ParseParam(const char* param, bool isSwitch, bool last) {
    // Words without a switch mark (and a null parameter) change nothing.
    if (!param || !isSwitch) return;
    // Only the comparison uses the lowered copy. Names are cut from `param` itself, which keeps
    // their case; the offsets 8 and 11 are the lengths of the prefixes.
    const std::string p = lower(param);
    SetupConfig& c = config_;
    if (p == "uninstall") {
        c.uninstall = true;
    } else if (p == "quietuninstall") {
        c.uninstall = true;
        c.quietUninstall = true;
    } else if (startsLonger(p, "monitor=")) {
        c.monitorName = fitText(param + 8);
    } else if (startsLonger(p, "printer=")) {
        c.printerName = fitText(param + 8);
    } else if (p == "installstartmenu") {
        c.installStartMenu = true;
    } else if (p == "uninstallstartmenu") {
        c.uninstallStartMenu = true;
    } else if (p == "installcheckserverversion") {
        c.checkServerVersion = true;
    } else if (startsLonger(p, "newprinter=")) {
        c.newPrinterName = fitText(param + 11);
    } else if (p.find("addport") != std::string::npos) {
        // The word may stand anywhere in the switch, but the name switches are tested earlier, so
        // "printer=addport" remains a printer name. When no port is free, portName keeps its old
        // value.
        c.addPort = true;
        std::string port = chooseUniquePortName(portInUse_);
        if (port.empty())
            noUniquePort_ = true;
        else
            c.portName = port;
    } else if (p == "quiet") {
        c.quiet = true;
    } else if (p == "removeprinter") {
        c.removePrinter = true;
    } else if (p == "removeprinterstartmenu") {
        c.removePrinterStartMenu = true;
    }
}

void parseSetupArguments(MyCCommandLineInfo& info, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size() && !info.noUniquePort(); ++i) {
        const char* a = args[i].c_str();
        // An empty argument has the terminator as its first character and so counts as a plain
        // word.
        bool isSwitch = a[0] == '-' || a[0] == '/';
        info.ParseParam(isSwitch ? a + 1 : a, isSwitch, i + 1 == args.size());
    }
}

SetupOperation chooseSetupOperation(const SetupConfig& c) {
    // Removal is tested before installation, so "-installStartmenu -uninstall" uninstalls.
    if (c.uninstall) return SetupOperation::uninstall;
    if (c.removePrinter) return SetupOperation::removePrinter;
    if (c.removePrinterStartMenu) return SetupOperation::removePrinterStartMenu;
    if (c.uninstallStartMenu) return SetupOperation::uninstallStartMenu;
    if (c.installStartMenu) return SetupOperation::installStartMenu;
    if (c.checkServerVersion) return SetupOperation::checkServerVersion;
    if (!c.newPrinterName.empty()) return SetupOperation::renamePrinter;
    // The literal is two backslashes: "\\srv\share" is connected as a network printer, while a
    // local name with "addport" falls through to the full installation.
    if (c.addPort && c.printerName.compare(0, 2, "\\\\") == 0) return SetupOperation::connectNetworkPrinter;
    return SetupOperation::fullInstall;
}

const char* setupOperationName(SetupOperation op) {
    switch (op) {
    case SetupOperation::uninstall: return "uninstall";
    case SetupOperation::removePrinter: return "removePrinter";
    case SetupOperation::removePrinterStartMenu: return "removePrinterStartMenu";
    case SetupOperation::uninstallStartMenu: return "uninstallStartMenu";
    case SetupOperation::installStartMenu: return "installStartMenu";
    case SetupOperation::checkServerVersion: return "checkServerVersion";
    case SetupOperation::renamePrinter: return "renamePrinter";
    case SetupOperation::connectNetworkPrinter: return "connectNetworkPrinter";
    case SetupOperation::fullInstall: return "fullInstall";
    }
    // Reached only by a value outside the enumeration.
    return "";
}
