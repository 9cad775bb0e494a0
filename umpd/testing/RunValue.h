// The per-user Run value "tvrmsnd.exe" that the hand-off's upgrade check
// reads, written directly (not through the code under test).
#pragma once

#include "testing/RegistryFixture.h"

// Sets the value to `path`, or removes it for null.
inline void setRunValue(const TCHAR* path) {
    const TCHAR* run = TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    if (path)
        rawSetString(HKEY_CURRENT_USER, run, TEXT("tvrmsnd.exe"), path);
    else
        rawDelete(HKEY_CURRENT_USER, run, TEXT("tvrmsnd.exe"));
}
