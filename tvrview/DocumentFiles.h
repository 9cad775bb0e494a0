// Temporary names of working copies and the path helpers of the document files.
#pragma once

#include "TString.h"

// A new file name in the user's application-data folder ("c:\" when that
// folder is unknown or not writable): the source's base name cut at "__tmp"
// (or its extension, or its last "."), "__tmp", a lower-case hexadecimal
// number and the extension. Empty after 40 tries.
TString makeTempFileName(const TCHAR* source, const TCHAR* extension);
TString makeTempPdfName(const TCHAR* source);
// The part after the last "\" or "/".
TString baseFileName(const TString& path);
