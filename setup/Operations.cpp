// The operations that the start-up chooses. The installation, the removal
// and the maintenance commands build on the copier, the configuration and
// the spooler steps; until they are here a run names the operation it
// cannot do in the log and changes nothing.
#include "SetupApp.h"
#include "SetupMessages.h"

void runSetupOperation(SetupOperation op, SetupRun& run) {
    logLine(0, "The operation %s is not available in this build.\n", setupOperationName(op));
}
