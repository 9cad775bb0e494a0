/*
 * Finds installed fonts through the registry and reads font files whole into memory. The lookup
 * walks the machine-wide Fonts key and gives the first entry fontEntryMatches accepts, with the
 * file text as stored there and no folder added. useWindowsFonts hands one static instance to
 * setFontPlatform.
 */
#include "WindowsFonts.h"

#include "Handles.h"
#include "OsVersion.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "TString.h"

#include <shlobj.h>
#include <windows.h>

namespace qm::render {

std::string WindowsFonts::fontsFolder() {
    TCHAR path[MAX_PATH];
    if (getSpecialFolder(CSIDL_FONTS, path, MAX_PATH)) return fromTString(path);
    TCHAR root[MAX_PATH];
    DWORD n = GetEnvironmentVariable(TEXT("SystemRoot"), root, MAX_PATH);
    // 0 means no usable variable, MAX_PATH or more a buffer too small; both fall to the fixed
    // path.
    if (n > 0 && n < MAX_PATH) return fromTString(root) + "\\fonts";
    return "c:\\windows\\fonts";
}

bool WindowsFonts::findSystemFont(const char* name, char* valueName, int valueNameSize, char* file, int fileSize) {
    const TCHAR* key = getOsVersion(nullptr, nullptr) == 2 ? TEXT("Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts")
                                                           : TEXT("Software\\Microsoft\\Windows\\CurrentVersion\\Fonts");
    RegistryAccesser fonts(HKEY_LOCAL_MACHINE, key, KEY_READ);
    if (!fonts.isOpen()) return false;
    for (DWORD i = 0;; ++i) {
        TCHAR entry[260];
        BYTE data[520];
        // RegEnumValue overwrites both lengths, so each round sets them anew. One TCHAR of data is
        // held back for the terminator: with 2-byte TCHARs at most 518 bytes arrive, and index 259
        // is the last.
        DWORD entryLength = 260, dataLength = sizeof data - sizeof(TCHAR), type = 0;
        LONG r = RegEnumValue(fonts.key(), i, entry, &entryLength, nullptr, &type, data, &dataLength);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) continue;  // a value too long for the buffers
        entry[entryLength < 260 ? entryLength : 259] = 0;
        std::string entryText = fromTString(entry);
        if (!fontEntryMatches(name, entryText.c_str())) continue;
        // The data as text, terminated even when the value was not.
        TCHAR* text = reinterpret_cast<TCHAR*>(data);
        text[dataLength / sizeof(TCHAR)] = 0;
        copyCut(valueName, valueNameSize, entryText.c_str());
        copyCut(file, fileSize, fromTString(text).c_str());
        return true;
    }
    return false;
}

bool WindowsFonts::readFile(const std::string& path, std::string* bytes) {
    ScopedHandle f(CreateFile(toTString(path.c_str()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    bytes->clear();
    char chunk[65536];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadFile(f.get(), chunk, sizeof chunk, &n, nullptr) != 0) && n > 0) bytes->append(chunk, n);
    // A successful read of 0 bytes is the end of the file and gives true; a failed read gives
    // false, with the earlier chunks left in bytes.
    return ok;
}

void useWindowsFonts() {
    static WindowsFonts windows;
    setFontPlatform(&windows);
}

}  // namespace qm::render
