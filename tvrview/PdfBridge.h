// The PDF library as the Win32 viewer sees it: the library's UTF-16 text as
// the program's text, and its file access through the system's calls (the
// library's own goes through the C library, which in winelib is Linux's and
// knows no drive paths).
#pragma once

#include "TString.h"

#include <string>

std::u16string toU16(const TString& text);
TString fromU16(const std::u16string& text);

// Installs the system's file access for the PDF library (once per process).
void usePdfFilesOfTheSystem();

// The form of `path` the system takes beyond MAX_PATH ("\\?\" before a drive
// or UNC path); shorter and relative paths stay as they are.
TString extendedLengthPath(const TString& path);
