// Where the suite's programs and the user's folders live.
#pragma once

#include "TString.h"

// GetPrinterDriverDirectory (level 1, local machine) for `environment` or the
// current one. Sizes are in bytes of TCHAR text, as in the system call. On
// Windows 9x the wide build asks the narrow call and converts the result
// (`needed` is then reported in bytes of wide text).
BOOL getDriverDirectory(const TCHAR* environment, TCHAR* out, DWORD outBytes, DWORD* needed);

// The program directory: the driver directory followed by "\3\" (Windows 2000
// and later), "\2\" (Windows NT 4.0) or "\" (Windows 9x), computed once per
// process. True when it is known and fits `outLen` characters with the
// terminator.
bool getProgramDirectory(TCHAR* out, int outLen);
bool getProgramDir(TCHAR* out, int outLen);

// Tests only: replaces the kept program directory (null forgets it, so that
// the next call asks the system again).
void setProgramDirectoryForTesting(const TCHAR* directory);

// The program directory followed by `fileName`; false when it does not fit.
bool getProgramFilePath(TCHAR* out, int outLen, const TCHAR* fileName);

// The default next-action command line: the viewer's quoted path followed by
// ` -nav="%s" -docname="%s"`; the placeholders take the file and the
// document name. False when it does not fit.
bool getViewerCommandLine(TCHAR* out, int outLen);

// The path of a shell special folder (CSIDL); the empty text on failure or
// when the buffer holds fewer than MAX_PATH characters.
bool getSpecialFolder(int folder, TCHAR* out, int outLen);

// The user's local application-data folder, else the roaming one, followed by
// "\Quiremill" and created when missing; "c:\" when neither is known.
// `out` holds MAX_PATH characters.
void getAppDataFolder(TCHAR* out);

// The user's documents folder, else "c:\".
void getDocumentsFolder(TCHAR* out, int outLen);

// True when `path` is a directory or every missing part of it was created;
// false when a part exists but is not a directory.
bool createDirectoryPath(const TCHAR* path);
