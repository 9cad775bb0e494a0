// A named file mapping backed by the paging file, with a read-write view of
// the whole. The name gets the "Global\" prefix where the system has it; a
// mapping this process creates gets the descriptor of getNullDaclSecurity.
#pragma once

#include "TString.h"

class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the mapping of that name, else creates it with `size` bytes; true
    // when a view of at least `size` bytes is mapped. A mapping too small
    // (made by someone else) or a failed view is closed again.
    bool open(const TCHAR* name, DWORD size);
    void close();

    bool isOpen() const { return mapping_ && view_; }
    void* data() const { return view_; }
    // This process made the mapping (it did not exist before).
    bool created() const { return created_; }

private:
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
    bool created_ = false;
};
