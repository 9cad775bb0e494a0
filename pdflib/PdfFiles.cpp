/*
 * Reads whole files and replaces files through the C library, turning UTF-16 paths into UTF-8 on
 * the way. A save goes through replaceFileWith(), which creates a temporary file with the access
 * in use, hands it to the caller's function, closes it and only then renames it over the target.
 * If any of these steps fails, the temporary file is removed and the caller gets false.
 */
#include "PdfFiles.h"

#include "ProcessHook.h"
#include "Utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__MINGW32__)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qm::pdf {

// A null path gives an empty string, as an empty path does.
std::string utf8Path(const char16_t* path) {
    std::string out;
    for (const char16_t* p = path; p && *p; ++p) {
        unsigned long c = *p;
        // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Looking
        // at p[1] stays inside the string, because the terminating zero is no low surrogate. A
        // lone surrogate is passed on as it is.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        appendUtf8(out, uint32_t(c));
    }
    return out;
}

namespace {

#if defined(__MINGW32__)
// The C runtime's names of the calls; its rename never replaces a file.
int flushToDisk(std::FILE* f) { return _commit(_fileno(f)); }
std::FILE* createNew(const std::string& name) {
    // _O_EXCL makes the call fail when the name is taken, which replaceFileWith() needs to try
    // another one.
    int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    // The stream takes over the descriptor only on success, so a failure has to close it here.
    if (!f) _close(fd);
    return f;
}
int renameOver(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
    // The reason of the first rename is kept, since remove() overwrites errno and the caller
    // reports what errno holds.
    int saved = errno;
    if (std::remove(to.c_str()) != 0) {
        errno = saved;
        return -1;
    }
    return std::rename(from.c_str(), to.c_str());
}
#else
int flushToDisk(std::FILE* f) { return fsync(fileno(f)); }
// The "x" makes fopen fail when the file already exists.
std::FILE* createNew(const std::string& name) { return std::fopen(name.c_str(), "wbx"); }
int renameOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }
#endif

// Owns the stream it is given. A failure is kept: after one short write, later writes are refused
// and close() returns false, so the caller may check the result once at the end.
class StdioWriter : public FileWriter {
public:
    // The buffer must be set before anything else is done with the stream.
    explicit StdioWriter(std::FILE* f) : f_(f) { std::setvbuf(f_, nullptr, _IOFBF, 1 << 16); }
    ~StdioWriter() override { close(); }
    bool writeBytes(const void* data, int n) override {
        if (n <= 0) return true;
        if (!f_ || failed_ || std::fwrite(data, 1, size_t(n), f_) != size_t(n)) {
            failed_ = true;
            return false;
        }
        // Counts what the stream has accepted; part of it may still be in the buffer until
        // close().
        written_ += n;
        last_ = static_cast<const unsigned char*>(data)[n - 1];
        return true;
    }
    int lastByteWritten() const override { return last_; }
    long bytesWritten() const override { return written_; }
    bool close() override {
        // A second call, such as the destructor's, touches nothing and repeats the first result.
        if (!f_) return !failed_;
        // The data must be on the disk before the file takes the old one's place.
        if (std::fflush(f_) != 0 || flushToDisk(f_) != 0) failed_ = true;
        if (std::fclose(f_) != 0) failed_ = true;
        f_ = nullptr;
        return !failed_;
    }

private:
    std::FILE* f_;
    long written_ = 0;
    int last_ = 0;
    bool failed_ = false;
};

ProcessHook<PdfFileAccess*> installed(nullptr);

}  // namespace

bool PdfFileAccess::readFile(const char16_t* path, std::unique_ptr<char[]>* bytes, long* size, std::string* error) {
    std::string name = utf8Path(path);
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Only regular files have a size that can be relied on here; the upper bound keeps it within a
    // signed 32-bit number.
    bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < 0x7FFFFFFF;
    if (!ok && error) *error = st.st_size == 0 ? "the file is empty" : "not a file that can be read whole";
    std::unique_ptr<char[]> buffer;
    if (ok) {
        // One byte more than the file, for the closing zero. The nothrow form turns a lack of
        // memory into an error text instead of an exception.
        buffer.reset(new (std::nothrow) char[size_t(st.st_size) + 1]);
        ok = buffer && std::fread(buffer.get(), 1, size_t(st.st_size), f) == size_t(st.st_size);
        // A short read need not set errno, so EIO stands in when it is zero.
        if (!ok && error) *error = buffer ? std::strerror(errno ? errno : EIO) : "out of memory";
    }
    std::fclose(f);
    if (!ok) return false;
    buffer[st.st_size] = 0;
    *bytes = std::move(buffer);
    *size = long(st.st_size);
    return true;
}

bool PdfFileAccess::fileTimes(const char16_t* path, long long* created, long long* modified) {
    struct stat st;
    if (stat(utf8Path(path).c_str(), &st) != 0) return false;
    *modified = (long long)st.st_mtime;
    *created = *modified;
#if defined(STATX_BTIME)
    struct statx sx;
    // The call can succeed without a creation time, so the mask is checked too; otherwise the
    // modification time stays.
    if (statx(AT_FDCWD, utf8Path(path).c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        *created = (long long)sx.stx_btime.tv_sec;
#endif
    return true;
}

std::unique_ptr<FileWriter> PdfFileAccess::createFile(const char16_t* path, std::string* error) {
    std::FILE* f = createNew(utf8Path(path));
    if (!f) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<FileWriter>(new StdioWriter(f));
}

bool PdfFileAccess::replaceFile(const char16_t* from, const char16_t* to, std::string* error) {
    if (renameOver(utf8Path(from), utf8Path(to)) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

void PdfFileAccess::removeFile(const char16_t* path) { std::remove(utf8Path(path).c_str()); }

PdfFileAccess& pdfFileAccess() {
    static PdfFileAccess standard;
    return installed.get() ? *installed.get() : standard;
}

void setPdfFileAccess(PdfFileAccess* access) { installed.set(access); }

bool replaceFileWith(const char16_t* path, bool (*write)(WriteBytes* sink, void* context), void* context,
                     std::string* error) {
    PdfFileAccess& files = pdfFileAccess();
    // The viewer saves from two threads, each with a document of its own.
    thread_local std::random_device random;
    std::unique_ptr<FileWriter> out;
    // Another name is tried when creation fails, up to 20 times.
    std::u16string temp;
    // A name of its own in the target's folder, so that the rename stays on one file system.
    for (int attempt = 0; attempt < 20 && !out; ++attempt) {
        char suffix[32];
        // The suffix is added to the full name, as in "a.pdf.00001a2b.part"; with its closing zero
        // it takes 15 of the 32 bytes.
        std::snprintf(suffix, sizeof suffix, ".%08x.part", unsigned(random()));
        temp = std::u16string(path) + std::u16string(suffix, suffix + std::strlen(suffix));
        out = files.createFile(temp.c_str(), error);
    }
    if (!out) return false;
    bool ok = write(out.get(), context);
    // close() stands on the left so that it also runs after a failed write. Its result counts
    // because buffered bytes can still fail there.
    ok = out->close() && ok;
    out.reset();
    if (ok && files.replaceFile(temp.c_str(), path, error)) return true;
    // A failed replaceFile() reports its own reason; this text is for a failed write that left
    // none.
    if (!ok && error && error->empty()) *error = "the file could not be written";
    files.removeFile(temp.c_str());
    return false;
}

}  // namespace qm::pdf
