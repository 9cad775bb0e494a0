// The full installation and the uninstallation of the suite.
#pragma once

#include "SetupApp.h"

// Removes what the installation made. Quiet: no question, no final message.
bool runUninstall(SetupRun& run, bool quiet);
// Installs the suite from the setup program's folder.
bool runFullInstall(SetupRun& run);
