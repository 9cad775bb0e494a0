/*
 * Builds paths to the suite's programs from the printer driver directory, looks up shell folders
 * for the user's files and creates missing directories. The program directory is worked out on the
 * first successful call and kept in one process-wide pointer, from which the path and command-line
 * getters copy into the caller's buffer. Those getters fail with the empty text, not a cut one,
 * when the buffer is too short. The folder lookups keep nothing and ask the shell on each call.
 */
#include "ProgramDirectory.h"

#include "Handles.h"
#include "OsVersion.h"
#include "Spooler.h"

#include <shlobj.h>

#include <vector>

BOOL getDriverDirectory(const TCHAR* environment, TCHAR* out, DWORD outBytes, DWORD* needed) {
    DWORD dummy = 0;
    return spooler().getPrinterDriverDirectory(const_cast<TCHAR*>(environment), 1, reinterpret_cast<BYTE*>(out),
                                               outBytes, needed ? needed : &dummy);
}

namespace {

// Published once; concurrent first calls compute the same text and one wins.
TString* volatile g_programDirectory = nullptr;

// Asks twice: without a buffer to learn the size, then for the text itself. Gives null when either
// step yields nothing; otherwise the caller owns the new string.
TString* computeProgramDirectory() {
    DWORD needed = 0;
    getDriverDirectory(nullptr, nullptr, 0, &needed);
    if (needed == 0) return nullptr;
    // Converts bytes to characters with ten to spare: 80 bytes of two-byte TCHAR give 40 + 10 = 50
    // characters, passed on as 100 bytes.
    DWORD chars = needed / sizeof(TCHAR) + 10;
    std::vector<TCHAR> buf(chars, 0);
    if (!getDriverDirectory(nullptr, buf.data(), chars * sizeof(TCHAR), &needed) || buf[0] == 0) return nullptr;
    auto* dir = new TString(buf.data());
    if (isWindowsNT4())
        *dir += TEXT("\\2\\");
    else if (isWindows2000OrLater())
        *dir += TEXT("\\3\\");
    else
        *dir += TEXT("\\");
    return dir;
}

// A failure is not kept, so a later call asks the system again. The string belongs to the global
// pointer and callers must not delete it.
const TString* programDirectory() {
    TString* dir = g_programDirectory;
    if (dir) return dir;
    TString* fresh = computeProgramDirectory();
    if (!fresh) return nullptr;
    // Stores the new string only while the pointer is still null. A thread that comes second gets
    // the first one's string back, deletes its own and returns the kept one.
    void* previous = InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_programDirectory),
                                                       fresh, nullptr);
    if (previous) {
        delete fresh;
        return static_cast<TString*>(previous);
    }
    return fresh;
}

bool copyFits(TCHAR* out, int outLen, const TString& text) {
    if (!out || outLen <= 0) return false;
    // size() leaves out the terminator, so a text of 10 characters needs outLen 11; with 10 the
    // caller gets the empty text and false.
    if (static_cast<int>(text.size()) >= outLen) {
        out[0] = 0;
        return false;
    }
    lstrcpyn(out, text.c_str(), outLen);
    return true;
}

}  // namespace

bool getProgramDirectory(TCHAR* out, int outLen) {
    const TString* dir = programDirectory();
    if (!dir) {
        if (out && outLen > 0) out[0] = 0;
        return false;
    }
    return copyFits(out, outLen, *dir);
}

bool getProgramDir(TCHAR* out, int outLen) { return getProgramDirectory(out, outLen); }

// Deletes the string that the getters read from, so no other thread may be inside one of them
// during this call.
void setProgramDirectoryForTesting(const TCHAR* directory) {
    TString* old = g_programDirectory;
    g_programDirectory = directory ? new TString(directory) : nullptr;
    delete old;
}

bool getProgramFilePath(TCHAR* out, int outLen, const TCHAR* fileName) {
    const TString* dir = programDirectory();
    if (!dir) {
        if (out && outLen > 0) out[0] = 0;
        return false;
    }
    return copyFits(out, outLen, *dir + (fileName ? fileName : TEXT("")));
}

bool getViewerCommandLine(TCHAR* out, int outLen) {
    const TString* dir = programDirectory();
    if (!dir) {
        if (out && outLen > 0) out[0] = 0;
        return false;
    }
    // Quoted, so that a directory with blanks still starts the viewer.
    return copyFits(out, outLen,
                    TEXT("\"") + *dir + TEXT("tvrview.exe\" -nav=\"%s\" -docname=\"%s\""));
}

bool getSpecialFolder(int folder, TCHAR* out, int outLen) {
    if (!out || outLen <= 0) return false;
    out[0] = 0;
    // SHGetPathFromIDList is not told the buffer's size and may write up to MAX_PATH characters,
    // so a shorter buffer is refused before the shell is asked.
    if (outLen < MAX_PATH) return false;
    LPITEMIDLIST items = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, folder, &items)) || !items) return false;
    BOOL ok = SHGetPathFromIDList(items, out);
    ScopedComPtr<IMalloc> shellMalloc;
    // The shell allocated the item list, so its own allocator frees it, whether or not the path
    // conversion worked.
    if (SUCCEEDED(SHGetMalloc(shellMalloc.put())) && shellMalloc) shellMalloc->Free(items);
    if (!ok) out[0] = 0;
    return ok && out[0] != 0;
}

void getAppDataFolder(TCHAR* out) {
    const int folders[] = {CSIDL_LOCAL_APPDATA, CSIDL_APPDATA};
    for (int folder : folders) {
        TCHAR path[MAX_PATH];
        if (!getSpecialFolder(folder, path, MAX_PATH)) continue;
        TString full = TString(path) + TEXT("\\Quiremill");
        // A path of MAX_PATH characters or more would be cut by lstrcpyn, so the next folder is
        // tried.
        if (full.size() >= MAX_PATH) continue;
        lstrcpyn(out, full.c_str(), MAX_PATH);
        createDirectoryPath(out);
        return;
    }
    lstrcpyn(out, TEXT("c:\\"), MAX_PATH);
}

void getDocumentsFolder(TCHAR* out, int outLen) {
    if (!out || outLen <= 0) return;
    // 12 is the user's documents folder of the shell's namespace.
    if (getSpecialFolder(12, out, outLen) || getSpecialFolder(CSIDL_PERSONAL, out, outLen)) return;
    // Also reached when outLen is below MAX_PATH, since getSpecialFolder then refuses both tries.
    lstrcpyn(out, TEXT("c:\\"), outLen);
}

namespace {

bool isDirectory(const TString& path) {
    DWORD attrs = GetFileAttributes(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSeparator(TCHAR c) { return c == TEXT('\\') || c == TEXT('/'); }

}  // namespace

bool createDirectoryPath(const TCHAR* path) {
    if (!path || !*path) return false;
    TString text(path);
    // The root stays as written: "\\server\share", a leading "/" or "\".
    TString built;
    size_t pos = 0;
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        size_t parts = 0;
        pos = 2;
        built = TEXT("//");
        // Takes server and share into the root so that neither is passed to CreateDirectory: for
        // "\\srv\pub\a" built becomes "//srv/pub", and "//srv/pub/a" is the first path tested
        // below.
        while (pos < text.size() && parts < 2) {
            size_t end = pos;
            while (end < text.size() && !isSeparator(text[end])) ++end;
            if (end > pos) {
                if (parts) built += TEXT('/');
                built += text.substr(pos, end - pos);
                ++parts;
            }
            pos = end + 1;
        }
    } else if (isSeparator(text[0])) {
        built = TEXT("/");
        pos = 1;
    }
    // After "/" or an empty root the first part is joined without a separator; after a share it
    // needs one.
    bool first = built.empty() || built == TEXT("/");
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        if (end > pos) {
            if (!first) built += TEXT('/');
            built += text.substr(pos, end - pos);
            first = false;
            // A drive ("c:") is never created; it is tested with the next part.
            bool drive = built.size() == 2 && built[1] == TEXT(':');
            if (!drive) {
                DWORD attrs = GetFileAttributes(built.c_str());
                if (attrs == INVALID_FILE_ATTRIBUTES) {
                    // CreateDirectory also fails when someone else made the directory since the
                    // attributes were read, so an existing directory counts as success.
                    if (!CreateDirectory(built.c_str(), nullptr) && !isDirectory(built)) return false;
                } else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                    return false;
                }
            }
        }
        // Steps over one separator; a doubled one gives an empty part, which the test above skips.
        // At the end of the text pos becomes size() + 1, which ends the loop.
        pos = end + 1;
    }
    return isDirectory(built.empty() ? text : built);
}
