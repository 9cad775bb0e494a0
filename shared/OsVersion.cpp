/*
 * Answers questions about the Windows version from a replaceable source, which is asked again on
 * each call. The tests rest on getOsVersion, which reaches the hooked function through
 * getVersionInfo, so replacing the source changes all their answers together. When the source
 * fails, the platform and the major version read as 0, which makes the yes/no tests false.
 */
#include "OsVersion.h"

#include "ProcessHook.h"

#include <windows.h>

namespace {

bool systemVersion(OsVersionInfo& out) {
    OSVERSIONINFOA vi;
    ZeroMemory(&vi, sizeof vi);
    // GetVersionEx reads the size to learn which structure it got, and fails when it is not set.
    vi.dwOSVersionInfoSize = sizeof vi;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    if (!GetVersionExA(&vi)) return false;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    out.platformId = vi.dwPlatformId;
    out.major = vi.dwMajorVersion;
    out.minor = vi.dwMinorVersion;
    out.build = vi.dwBuildNumber;
    return true;
}

ProcessHook<OsVersionSource> g_source(systemVersion);

}  // namespace

OsVersionSource setOsVersionSource(OsVersionSource source) { return g_source.set(source); }

bool getVersionInfo(OsVersionInfo& out) {
    out = OsVersionInfo();
    return g_source.get()(out);
}

unsigned getOsVersion(unsigned* major, unsigned* minor) {
    OsVersionInfo vi;
    if (!getVersionInfo(vi)) {
        if (major) *major = 0;
        if (minor) *minor = 0;
        return 0;
    }
    if (major) *major = vi.major;
    if (minor) *minor = vi.minor;
    return vi.platformId;
}

unsigned getMajorVersion() {
    unsigned major = 0;
    getOsVersion(&major, nullptr);
    return major;
}

bool isWindows9x() { return getOsVersion(nullptr, nullptr) == 1; }

bool isWindowsNT4() {
    unsigned major = 0;
    // Windows 9x reports major 4 too, so the platform must match as well. The call stands on the
    // left because it fills major.
    return getOsVersion(&major, nullptr) == 2 && major == 4;
}

// Windows ME is 4.90, so a major above 4 already rules out the 9x line.
bool isWindows2000OrLater() { return getMajorVersion() > 4; }

bool supportsGlobalNames() { return getMajorVersion() > 4; }
