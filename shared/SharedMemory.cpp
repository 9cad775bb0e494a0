#include "SharedMemory.h"

#include "Errors.h"
#include "OsVersion.h"

bool SharedMemory::open(const TCHAR* name, DWORD size) {
    close();
    if (!name || !*name || !size) return false;
    TString full;
    makeGlobalName(full, name);
    mapping_ = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, full.c_str());
    if (!mapping_) {
        ObjectSecurity security;
        mapping_ = CreateFileMapping(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, 0, size, full.c_str());
        if (!mapping_) return false;
        created_ = GetLastError() != ERROR_ALREADY_EXISTS;
    }
    view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    MEMORY_BASIC_INFORMATION info;
    if (view_ && (VirtualQuery(view_, &info, sizeof info) != sizeof info || info.RegionSize < size)) {
        UnmapViewOfFile(view_);
        view_ = nullptr;
    }
    if (!view_) {
        close();
        return false;
    }
    return true;
}

void SharedMemory::close() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
    created_ = false;
}
