// The operations that the start-up chooses.
#include "Install.h"
#include "Maintenance.h"
#include "SetupApp.h"

// The results of runFullInstall and runUninstall are dropped, so nothing of them reaches the
// caller from here. The uninstallation runs with its question and final message. A value without a
// case does nothing, and as there is no default, compilers can warn of a new SetupOperation left
// out.
void runSetupOperation(SetupOperation op, SetupRun& run) {
    switch (op) {
    case SetupOperation::fullInstall:
        runFullInstall(run);
        return;
    case SetupOperation::uninstall:
        runUninstall(run, false);
        return;
    case SetupOperation::removePrinter:
        removePrinterCommand(run);
        return;
    case SetupOperation::removePrinterStartMenu:
        removePrinterStartMenuCommand(run);
        return;
    case SetupOperation::uninstallStartMenu:
        uninstallStartMenuCommand(run);
        return;
    case SetupOperation::installStartMenu:
        installStartMenuCommand(run);
        return;
    case SetupOperation::checkServerVersion:
        checkServerVersionCommand(run);
        return;
    case SetupOperation::renamePrinter:
        renamePrinterCommand(run);
        return;
    case SetupOperation::connectNetworkPrinter:
        connectNetworkPrinterCommand(run);
        return;
    }
}
