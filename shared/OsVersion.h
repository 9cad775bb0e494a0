// Tests of the Windows version. Each test asks the version source anew; the
// source is GetVersionEx on Windows and a seam that tests replace.
#pragma once

#include <string>

struct OsVersionInfo {
    unsigned platformId = 0;  // 1 Windows 9x, 2 NT family, 0 unknown
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
};

// Fills `out`; false when the system call fails.
using OsVersionSource = bool (*)(OsVersionInfo& out);

// Replaces the version source (null restores the system's); returns the old one.
OsVersionSource setOsVersionSource(OsVersionSource source);

bool getVersionInfo(OsVersionInfo& out);
// The platform id (0 when the call fails); major and minor when asked.
unsigned getOsVersion(unsigned* major, unsigned* minor);
unsigned getMajorVersion();

bool isWindows9x();
bool isWindowsNT4();
bool isWindows2000OrLater();
bool supportsGlobalNames();

// "Global\" followed by the name where the system has global names, else the name.
template <class Ch>
void makeGlobalName(std::basic_string<Ch>& out, const Ch* name) {
    out.clear();
    if (supportsGlobalNames())
        for (const char* p = "Global\\"; *p; ++p) out += static_cast<Ch>(*p);
    if (name) out += name;
}
