/*
 * Lets tests prepare and inspect the registry through direct Windows calls, so that stored types
 * and bytes can be checked as they are. The raw setters go through rawSet and the typed readers
 * through rawValue. Beside them are ready-made CurrentUserApi variants and a lock that makes test
 * processes take turns.
 */
#include "RegistryFixture.h"

#include "Handles.h"
#include "Registry.h"

#include <vector>

// The process id and the build's suffix keep test programs that run at the same time out of each
// other's keys.
TString scratchKeyPath(const char* leaf) {
    std::string path = "Software\\Quiremill\\qmtest-" + std::to_string(GetCurrentProcessId());
#ifdef UNICODE
    path += "-w";
#else
    path += "-a";
#endif
    if (leaf && *leaf) path += std::string("\\") + leaf;
    return toTString(path.c_str());
}

void deleteKeyTree(HKEY root, const TCHAR* path) {
    {
        RegistryAccesser key;
        TString name;
        // Asks for index 0 each time because deleting a subkey moves the next one down to it. The
        // inner scope closes the key before RegDeleteKey removes it, which must come last as it
        // refuses a key that still has subkeys.
        if (key.openExisting(root, path, KEY_ALL_ACCESS) == ERROR_SUCCESS)
            while (key.subkeyName(0, name) == ERROR_SUCCESS) deleteKeyTree(root, (TString(path) + TEXT("\\") + name).c_str());
    }
    RegDeleteKey(root, path);
}

bool rawValue(HKEY root, const TCHAR* path, const TCHAR* name, DWORD* type, std::string* bytes) {
    ScopedRegKey key;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    DWORD size = 0, t = 0;
    bool ok = RegQueryValueEx(key.get(), name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
        // The spare bytes keep the buffer from being empty for a value of length 0; `size` then
        // holds the true length, so they never reach `bytes`.
        std::vector<BYTE> buf(size + 2);
        ok = RegQueryValueEx(key.get(), name, nullptr, &t, buf.data(), &size) == ERROR_SUCCESS;
        if (bytes) bytes->assign(reinterpret_cast<char*>(buf.data()), size);
        if (type) *type = t;
    }
    return ok;
}

bool rawSet(HKEY root, const TCHAR* path, const TCHAR* name, DWORD type, const void* data, DWORD size) {
    ScopedRegKey key;
    // Creates the key, with missing parents, when it is not there yet.
    if (RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueEx(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool rawSetString(HKEY root, const TCHAR* path, const TCHAR* name, const TCHAR* text) {
    // The length includes the terminator: "ab" is stored as 6 bytes in a Unicode build and 3 in an
    // ANSI one.
    return rawSet(root, path, name, REG_SZ, text, static_cast<DWORD>((lstrlen(text) + 1) * sizeof(TCHAR)));
}

bool rawSetDword(HKEY root, const TCHAR* path, const TCHAR* name, DWORD value) {
    return rawSet(root, path, name, REG_DWORD, &value, sizeof value);
}

bool rawDelete(HKEY root, const TCHAR* path, const TCHAR* name) {
    ScopedRegKey key;
    LONG rc = RegOpenKeyEx(root, path, 0, KEY_SET_VALUE, key.put());
    // The goal is that the value is gone, so a missing key or value counts as success.
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return false;
    rc = RegDeleteValue(key.get(), name);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool rawKeyExists(HKEY root, const TCHAR* path) {
    ScopedRegKey key;
    return RegOpenKeyEx(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Failures come back as readable markers, so a failed comparison shows what was found instead.
// Trailing terminators are dropped, so a value compares equal with or without one.
std::string rawText(HKEY root, const TCHAR* path, const TCHAR* name) {
    DWORD type = 0;
    std::string bytes;
    if (!rawValue(root, path, name, &type, &bytes)) return "<missing>";
    if (type != REG_SZ) return "<type " + std::to_string(type) + ">";
    std::basic_string<TCHAR> text(reinterpret_cast<const TCHAR*>(bytes.data()), bytes.size() / sizeof(TCHAR));
    while (!text.empty() && text.back() == 0) text.pop_back();
#ifdef UNICODE
    return toNarrowString(text.c_str(), CP_UTF8);
#else
    return text;
#endif
}

long long rawDword(HKEY root, const TCHAR* path, const TCHAR* name) {
    DWORD type = 0;
    std::string bytes;
    // -1 cannot be mistaken for a stored value: a DWORD of 0xFFFFFFFF comes back as 4294967295 in
    // the wider type.
    if (!rawValue(root, path, name, &type, &bytes) || type != REG_DWORD || bytes.size() != 4) return -1;
    DWORD v;
    memcpy(&v, bytes.data(), 4);
    return v;
}

CurrentUserApi noAdvapiCurrentUserApi() { return CurrentUserApi(); }

CurrentUserApi nt4CurrentUserApi() {
    CurrentUserApi api;
    api.advapiLoaded = true;
    return api;
}

namespace {

LONG WINAPI failingOpenCurrentUser(REGSAM, PHKEY result) {
    *result = nullptr;
    return ERROR_ACCESS_DENIED;
}

}  // namespace

CurrentUserApi failingCurrentUserApi() {
    CurrentUserApi api = nt4CurrentUserApi();
    api.openCurrentUser = failingOpenCurrentUser;
    return api;
}

// The mutex is named, so it is shared between processes. A thread that has it must be the one to
// release it, so create and destroy the lock on the same thread.
MachineValuesLock::MachineValuesLock() : mutex_(CreateMutex(nullptr, FALSE, TEXT("qmtest-machine-values"))) {
    if (mutex_) WaitForSingleObject(mutex_.get(), INFINITE);
}

MachineValuesLock::~MachineValuesLock() {
    if (mutex_) ReleaseMutex(mutex_.get());
}
