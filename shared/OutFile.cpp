/*
 * Opens, writes and closes one file through an owned handle. Opening gives up the previous file
 * first, even when the new path is then refused.
 */
#include "OutFile.h"

bool OutFile::open(const TCHAR* path, bool append) {
    close();
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    handle_.reset(CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_) return false;
    // 0xFFFFFFFF can also be a true file position, so the returned value alone does not prove
    // failure and the last error decides.
    if (append && SetFilePointer(handle_.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        close();
        return false;
    }
    return true;
}

bool OutFile::write(const void* buf, DWORD len) {
    if (!isOpen() || !buf || len == 0) return false;
    DWORD written = 0;
    return WriteFile(handle_.get(), buf, len, &written, nullptr) && written == len;
}

void OutFile::close() { handle_.reset(); }
