// The output file a print job is written through.
#pragma once

#include "Handles.h"
#include "TString.h"

class OutFile {
public:
    OutFile() = default;
    virtual ~OutFile() { close(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // For writing, shared for reading; `append` opens or creates the file
    // and moves to its end, else the file is always created anew.
    bool open(const TCHAR* path, bool append);
    // True only when open, `buf` is not null, `len` is not 0 and every byte went out.
    bool write(const void* buf, DWORD len);
    void close();
    bool isOpen() const { return handle_.valid(); }

private:
    ScopedHandle handle_;
};
