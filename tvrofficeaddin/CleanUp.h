// Removing the suite's command bar from every host when setup removes the
// add-in: each host is driven through its automation object with our own
// add-in entry set aside, so that it does not build the bar again.
#pragma once

#include "TString.h"

struct CleanUpHost {
    const TCHAR* keyName;  // below "Software\Microsoft\Office\"
    const char* progId;
};
extern const CleanUpHost kCleanUpHosts[4];

// The host's major version from "<ProgID>\CurVer" (9 ... 999), else 0.
int hostVersion(const char* progId);
int hostVersionFromCurVer(const TCHAR* curVer);

// Moves our own entry "Addins\TvrOfficeAddin.Addin" of one host below one
// root into "addinsTEMPX" and back; other add-ins' entries are never touched.
bool setAsideAddinEntry(HKEY root, const TCHAR* hostKey);
void restoreAddinEntry(HKEY root, const TCHAR* hostKey);

// Deletes the bar from one host; false when the host could not be driven.
bool removeBarFromHost(const CleanUpHost& host);

// The export CleanUpCommandBars: every host, our entries always put back.
void cleanUpCommandBars();
