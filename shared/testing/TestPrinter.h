// A real printer in the test's Wine prefix: the suite's driver name
// registered with Wine's own PostScript driver files, and a printer on a port.
#pragma once

#include "TString.h"

// Registers the driver (once) and adds the printer; true when it exists afterwards.
bool installTestPrinter(const TCHAR* printerName, const TCHAR* portName,
                        const TCHAR* driverName = TEXT("Talvora Quiremill"));
bool removeTestPrinter(const TCHAR* printerName);
// A job with that document name, left in the queue; its id, or 0.
DWORD startTestJob(const TCHAR* printerName, const TCHAR* document, HANDLE* printerOut);
