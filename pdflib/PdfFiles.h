// The document library's way to the file system, for the facade and the
// attachments: wide paths, whole-file reads and saves that replace a file
// only once the new one is complete. The default goes through the C library
// with UTF-8 paths; a program whose paths are the system's own (the Win32
// viewer) installs an access of its own.
#pragma once

#include "WriteBytes.h"

#include <memory>
#include <string>

namespace qm::pdf {

// A file being written; close() tells whether every byte reached it.
class FileWriter : public WriteBytes {
public:
    virtual bool close() = 0;
};

class PdfFileAccess {
public:
    virtual ~PdfFileAccess() = default;
    // The whole file into a new buffer with a zero byte after it; false for
    // a missing, empty or unreadable file, with the system's text.
    virtual bool readFile(const char16_t* path, std::unique_ptr<char[]>* bytes, long* size, std::string* error);
    // Seconds since 1970; the creation time is the modification time where
    // the file system keeps none.
    virtual bool fileTimes(const char16_t* path, long long* created, long long* modified);
    // A new file that did not exist; null with the system's text on failure.
    virtual std::unique_ptr<FileWriter> createFile(const char16_t* path, std::string* error);
    // Puts `from` in the place of `to` in one step.
    virtual bool replaceFile(const char16_t* from, const char16_t* to, std::string* error);
    virtual void removeFile(const char16_t* path);
};

// The access in use; `access` null brings back the default.
PdfFileAccess& pdfFileAccess();
void setPdfFileAccess(PdfFileAccess* access);

// Writes `write`'s bytes into a temporary file beside `path`, then puts it in
// the place of `path`: a failed or short write leaves the old file as it was.
// `write` returns false for a failed write.
bool replaceFileWith(const char16_t* path, bool (*write)(WriteBytes* sink, void* context), void* context,
                     std::string* error);

// The UTF-8 form of a UTF-16 path, as the C library's file functions take it.
std::string utf8Path(const char16_t* path);

}  // namespace qm::pdf
