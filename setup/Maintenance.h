// The per-printer commands other programs of the suite start: start-menu
// repair and removal, printer removal and renaming, a network printer's
// connection and the network driver-version check.
#pragma once

#include "SetupApp.h"

#include <string>

void installStartMenuCommand(SetupRun& run);
void uninstallStartMenuCommand(SetupRun& run);
void removePrinterCommand(SetupRun& run);
void removePrinterStartMenuCommand(SetupRun& run);
// The per-user key of the printer and the per-user `printerName`.
void removePrinterKey(const SetupConfig& config);
void renamePrinterCommand(SetupRun& run);
void connectNetworkPrinterCommand(SetupRun& run);
// Windows 9x only; elsewhere the command does nothing.
void checkServerVersionCommand(SetupRun& run);

// The check over every per-user printer key with a `PrinterShareName`,
// against the local driver version `local`:
// the first printer whose server has another version is offered the
// update, and reconnected when the user agrees. `reconnect` connects to
// the network name (true when the connection works); the local printer
// is deleted only after that. Answers the network name offered, if any.
using ReconnectFn = bool (*)(const TString& networkName);
TString checkNetworkPrinters(SetupConfig& config, const std::string& local, ReconnectFn reconnect);
