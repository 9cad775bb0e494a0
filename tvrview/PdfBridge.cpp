/*
 * Connects the PDF library to the Win32 program: it converts text between TString and UTF-16 and
 * gives the library an implementation of its file interface built on system calls.
 * usePdfFilesOfTheSystem hands the library one SystemFileAccess object. Paths coming from the
 * library pass through systemPath, which converts them and lengthens the form of long ones before
 * the system sees them. Reading loads a whole file into memory, while writing goes through a
 * SystemFileWriter that buffers bytes and remembers a failure until close reports it.
 */
#include "PdfBridge.h"

#include "Errors.h"
#include "Handles.h"
#include "PdfFiles.h"

#include <new>

using namespace qm::pdf;

// The conversions below reinterpret WCHAR pointers as char16_t and back, which works only while
// both units have the same size.
static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 text both ways");

// In the UNICODE build the length is passed along, so embedded zeros survive; the other build
// converts from a C string, which ends at the first zero.
std::u16string toU16(const TString& text) {
#ifdef UNICODE
    return std::u16string(reinterpret_cast<const char16_t*>(text.c_str()), text.size());
#else
    WString wide = toWideString(text.c_str());
    return std::u16string(reinterpret_cast<const char16_t*>(wide.c_str()), wide.size());
#endif
}

TString fromU16(const std::u16string& text) {
    WString wide(reinterpret_cast<const WCHAR*>(text.c_str()), text.size());
#ifdef UNICODE
    return wide;
#else
    return toNarrowString(wide.c_str());
#endif
}

// MAX_PATH is 260 and counts the terminating zero, so 259 characters stay as they are and 260 get
// the prefix. A path that already starts with "\\?\" reaches the last return unchanged, so
// applying this twice adds nothing.
TString extendedLengthPath(const TString& path) {
    if (path.size() < MAX_PATH) return path;
    if (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return TEXT("\\\\?\\") + path;
    // The two leading backslashes are replaced, not kept: \\server\share becomes
    // \\?\UNC\server\share.
    if (path.compare(0, 2, TEXT("\\\\")) == 0 && path.compare(0, 4, TEXT("\\\\?\\")) != 0)
        return TEXT("\\\\?\\UNC\\") + path.substr(2);
    return path;
}

namespace {

// Reads the thread's last error, so it must be called right after the failing call, before another
// system call can change the value. The closing line break is cut off.
std::string lastSystemError() {
    std::string text = fromTString(systemErrorText(GetLastError()), CP_UTF8);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A null path is turned into an empty one, which the system call then refuses.
TString systemPath(const char16_t* path) { return extendedLengthPath(fromU16(path ? path : u"")); }

// Owns the file handle and collects output in a 64 KB buffer. Once failed_ is set it stays set:
// later writes are refused and close returns false.
class SystemFileWriter : public FileWriter {
public:
    explicit SystemFileWriter(HANDLE file) : file_(file) {}
    ~SystemFileWriter() override { close(); }
    bool writeBytes(const void* data, int n) override {
        if (n <= 0) return true;
        if (!file_.valid() || failed_) return false;
        const unsigned char* p = static_cast<const unsigned char*>(data);
        // The last byte and the count cover what was handed over, including bytes still in the
        // buffer.
        last_ = p[n - 1];
        written_ += n;
        // Gathered into pieces, as the writer hands over many small ones.
        while (n > 0) {
            int room = static_cast<int>(sizeof buffer_) - used_;
            // With 65,530 bytes in the buffer and 10 to write, 6 are copied, the full buffer is
            // flushed, and the remaining 4 start the next one.
            int take = n < room ? n : room;
            memcpy(buffer_ + used_, p, static_cast<size_t>(take));
            used_ += take;
            p += take;
            n -= take;
            if (used_ == static_cast<int>(sizeof buffer_) && !flush()) return false;
        }
        return true;
    }
    int lastByteWritten() const override { return last_; }
    long bytesWritten() const override { return written_; }
    // The first call releases the handle, so a second one, such as the destructor's, only repeats
    // the result.
    bool close() override {
        if (!file_.valid()) return !failed_;
        // On the disk before the file takes the old one's place.
        if (!flush() || !FlushFileBuffers(file_.get())) failed_ = true;
        if (!CloseHandle(file_.release())) failed_ = true;
        return !failed_;
    }

private:
    // A write that takes fewer bytes than asked counts as a failure. The buffer is emptied in
    // either case.
    bool flush() {
        DWORD done = 0;
        if (used_ > 0 && (!WriteFile(file_.get(), buffer_, static_cast<DWORD>(used_), &done, nullptr) ||
                          done != static_cast<DWORD>(used_)))
            failed_ = true;
        used_ = 0;
        return !failed_;
    }

    ScopedHandle file_;
    unsigned char buffer_[1 << 16];
    int used_ = 0;
    long written_ = 0;
    int last_ = 0;
    bool failed_ = false;
};

class SystemFileAccess : public PdfFileAccess {
public:
    bool readFile(const char16_t* path, std::unique_ptr<char[]>* bytes, long* size, std::string* error) override {
        // Sharing for reading and writing lets a file be read while another program has it open
        // for writing.
        ScopedHandle f(CreateFile(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.valid()) {
            if (error) *error = lastSystemError();
            return false;
        }
        LARGE_INTEGER length;
        if (!GetFileSizeEx(f.get(), &length)) {
            if (error) *error = lastSystemError();
            return false;
        }
        // The size is returned as a long, which has 32 bits on Windows, and the buffer needs one
        // byte more for the final zero.
        if (length.QuadPart <= 0 || length.QuadPart >= 0x7FFFFFFF) {
            if (error) *error = length.QuadPart == 0 ? "the file is empty" : "not a file that can be read whole";
            return false;
        }
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(length.QuadPart) + 1]);
        if (!buffer) {
            if (error) *error = "out of memory";
            return false;
        }
        DWORD want = static_cast<DWORD>(length.QuadPart), got = 0;
        // ReadFile may deliver less than asked, so reading goes on until the measured length is
        // there; zero bytes before that means the file shrank.
        for (DWORD n = 0; got < want; got += n) {
            if (!ReadFile(f.get(), buffer.get() + got, want - got, &n, nullptr) || n == 0) {
                if (error) *error = n == 0 ? "the file ended early" : lastSystemError();
                return false;
            }
        }
        // A zero follows the content but is not counted in the size.
        buffer[want] = 0;
        *bytes = std::move(buffer);
        *size = static_cast<long>(want);
        return true;
    }

    bool fileTimes(const char16_t* path, long long* created, long long* modified) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesEx(systemPath(path).c_str(), GetFileExInfoStandard, &data)) return false;
        *created = unixSeconds(data.ftCreationTime);
        *modified = unixSeconds(data.ftLastWriteTime);
        return true;
    }

    std::unique_ptr<FileWriter> createFile(const char16_t* path, std::string* error) override {
        // CREATE_NEW fails when the file exists, so nothing is overwritten here; replacing an old
        // file is left to replaceFile. No sharing is allowed while it is being written.
        HANDLE f = CreateFile(systemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            if (error) *error = lastSystemError();
            return nullptr;
        }
        return std::unique_ptr<FileWriter>(new SystemFileWriter(f));
    }

    bool replaceFile(const char16_t* from, const char16_t* to, std::string* error) override {
        // Write-through makes the call return only when the move has reached the disk. Copying is
        // not allowed, so a move to another volume fails.
        if (MoveFileEx(systemPath(from).c_str(), systemPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        if (error) *error = lastSystemError();
        return false;
    }

    void removeFile(const char16_t* path) override { DeleteFile(systemPath(path).c_str()); }

private:
    // For 116444736000000000 steps the division gives 11644473600 seconds, and the subtraction
    // leaves 0, the start of 1970.
    static long long unixSeconds(const FILETIME& t) {
        ULARGE_INTEGER v;
        v.LowPart = t.dwLowDateTime;
        v.HighPart = t.dwHighDateTime;
        // 100-nanosecond steps since 1601.
        return static_cast<long long>(v.QuadPart / 10000000ULL) - 11644473600LL;
    }
};

}  // namespace

void usePdfFilesOfTheSystem() {
    // Static, because the library keeps using the object after this function has returned.
    static SystemFileAccess access;
    setPdfFileAccess(&access);
}
