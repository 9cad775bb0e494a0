#include "SetFilename.h"

#include "Handles.h"
#include "ProgramDirectory.h"

#include <cstdio>

namespace {

// One generator per process, seeded from the thread and the clock.
unsigned long g_random = 0;
bool g_seeded = false;

}  // namespace

SetFilename::SetFilename(PrinterOptions& options) : options_(options), builder_(*this) {}

bool SetFilename::setOutputFilename(const TCHAR* docName, TCHAR* out, std::size_t length) {
    if (!out || length == 0) return false;
    TString path;
    bool ok = builder_.setOutputFilename(docName, path, length);
    lstrcpyn(out, path.c_str(), static_cast<int>(length));
    return ok;
}

bool SetFilename::makeFilename(const TCHAR* docName, TCHAR* out, std::size_t length, int action) {
    if (!out || length == 0) return false;
    TString path = out;
    builder_.makeFilename(docName, path, length, action);
    lstrcpyn(out, path.c_str(), static_cast<int>(length));
    return true;
}

bool SetFilename::option(const char* name, TString& value) const {
    TString key = toTString(name);
    const TCHAR* v = options_.map().get(key.c_str());
    if (!v) return false;
    value = v;
    return true;
}

bool SetFilename::fileExists(const TString& path) const {
    return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SetFilename::readFirstLine(const TString& path, TString& line) const {
    ScopedHandle h(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return false;
    char buf[521] = {};
    DWORD got = 0;
    ReadFile(h.get(), buf, 520, &got, nullptr);
    buf[got] = 0;
    for (DWORD i = 0; i < got; ++i)
        if (buf[i] == '\n') {
            buf[i + 1] = 0;
            break;
        }
    line = toTString(buf);
    return true;
}

TString SetFilename::appDataFolder() const {
    TCHAR path[MAX_PATH] = {};
    getAppDataFolder(path);
    return path;
}

void SetFilename::seedRandom() {
    g_random = static_cast<unsigned long>(GetCurrentThreadId()) * GetTickCount();
    g_seeded = true;
}

unsigned SetFilename::nextRandom() {
    if (!g_seeded) seedRandom();
    g_random = g_random * 1103515245UL + 12345UL;
    return static_cast<unsigned>((g_random >> 16) & 0x7fff);
}

TString unescapeName(const TCHAR* text) { return naming::unescapeName<TCHAR>(text); }

bool isFilenameChar(TCHAR c) { return naming::isFilenameChar<TCHAR>(c); }
