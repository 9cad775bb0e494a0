// The user's language (option LANG): C run-time time locale and thread locale.
#pragma once

#include "TString.h"

#include <string>

// "EN", "DE", "FR" or "ES" (case ignored) set LC_TIME to "English", "German",
// "French" or "Spanish" and the thread locale to 1033, 1031, 1036 or 2058;
// other codes change nothing, an empty or null code does nothing at all. The
// previous values are handed out when asked.
void setLanguage(const TCHAR* code, std::string* previousTimeLocale, LCID* previousThreadLocale);

// A string of the module's string table in the given language (0 when absent).
int loadStringForLanguage(HINSTANCE module, UINT id, LANGID language, TCHAR* out, int outLen);
