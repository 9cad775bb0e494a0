// Per-process scratch keys for registry tests, removed again afterwards, and
// helpers that read the registry directly (not through the code under test).
#pragma once

#include "Handles.h"
#include "Registry.h"
#include "TString.h"

#include <string>

// "Software\Quiremill\qmtest-<pid>-<build>" plus `leaf` (the builds of one
// test binary run side by side in one Wine prefix).
TString scratchKeyPath(const char* leaf = "");
// Deletes the key and everything below it.
void deleteKeyTree(HKEY root, const TCHAR* path);

bool rawValue(HKEY root, const TCHAR* path, const TCHAR* name, DWORD* type, std::string* bytes);
bool rawSet(HKEY root, const TCHAR* path, const TCHAR* name, DWORD type, const void* data, DWORD size);
bool rawSetString(HKEY root, const TCHAR* path, const TCHAR* name, const TCHAR* text);
bool rawSetDword(HKEY root, const TCHAR* path, const TCHAR* name, DWORD value);
// True when the value is gone (it may not have existed).
bool rawDelete(HKEY root, const TCHAR* path, const TCHAR* name);
// Whether the key can be opened for reading.
bool rawKeyExists(HKEY root, const TCHAR* path);
// A REG_SZ value as UTF-8 (either build), or "<missing>" / "<type N>".
std::string rawText(HKEY root, const TCHAR* path, const TCHAR* name);
// A REG_DWORD value, or -1 when missing or of another type.
long long rawDword(HKEY root, const TCHAR* path, const TCHAR* name);

// Per-user root sources (setCurrentUserApiSource) for the systems Wine is not:
// no Advapi32; Advapi32 without RegOpenCurrentUser (NT 4.0); a
// RegOpenCurrentUser that fails.
CurrentUserApi noAdvapiCurrentUserApi();
CurrentUserApi nt4CurrentUserApi();
CurrentUserApi failingCurrentUserApi();

// Holds a machine-wide lock while tests change machine values that the
// other test binaries read (HKEY_LOCAL_MACHINE "Software\Quiremill\").
class MachineValuesLock {
public:
    MachineValuesLock();
    ~MachineValuesLock();

private:
    ScopedHandle mutex_;
};
