// The operations that the start-up chooses.
#include "Install.h"
#include "SetupApp.h"
#include "SetupMessages.h"

void runSetupOperation(SetupOperation op, SetupRun& run) {
    switch (op) {
    case SetupOperation::fullInstall:
        runFullInstall(run);
        return;
    case SetupOperation::uninstall:
        runUninstall(run, false);
        return;
    default:
        logLine(0, "The operation %s is not available in this build.\n", setupOperationName(op));
    }
}
