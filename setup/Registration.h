// The registration steps only setup performs: the Office add-in through its
// exports, the browser band and the archive client library with regsvr32,
// the service through its own switch and the service manager, and the
// optional archiving client.
#pragma once

#include "SetupConfig.h"
#include "TString.h"

class FileCopier;

// Calls the export `name` of tvrofice.dll in the system directory; false
// when the file is missing, the export is missing or it returns an error.
bool callAddinExport(const char* name);
bool registerOfficeAddin(const TCHAR* printerName);
void unregisterOfficeAddin(const TCHAR* printerName);
// The Internet Explorer version text as a number times ten ("5.50.4522" is
// 55); -1 when the text has no ".".
int browserVersionTimesTen(const TString& version);
bool registerBrowserBand(const TCHAR* printerName);
// "regsvr32 /s /u" on `file` of the system directory, waited for.
void unregisterComDll(const TCHAR* file);
// "regsvr32 /s" on the file in the system directory, waited for; a start
// failure or a failed registration is reported.
bool registerComDll(const TCHAR* file);

// The service registers itself, then is started and waited for until it runs.
bool installService(const SetupConfig& config);
// Stops the service (waiting for it to stop) and removes its registration.
void uninstallService();

bool installArchivingClient(const SetupConfig& config, FileCopier& copier);
