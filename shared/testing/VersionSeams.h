// Version sources for tests of the branches that the running system does not
// take, and a scoped override of the version source.
#pragma once

#include "OsVersion.h"

inline bool win98Version(OsVersionInfo& v) {
    v.platformId = 1;
    v.major = 4;
    v.minor = 10;
    return true;
}

inline bool nt4Version(OsVersionInfo& v) {
    v.platformId = 2;
    v.major = 4;
    return true;
}

struct VersionOverride {
    explicit VersionOverride(OsVersionSource s) : old(setOsVersionSource(s)) {}
    ~VersionOverride() { setOsVersionSource(old); }
    OsVersionSource old;
};
