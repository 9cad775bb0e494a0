#include "RegistryFixture.h"

#include <vector>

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
    HKEY key;
    if (RegOpenKeyEx(root, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        TCHAR name[512];
        for (;;) {
            DWORD len = 512;
            if (RegEnumKeyEx(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            TString child = TString(path) + TEXT("\\") + name;
            deleteKeyTree(root, child.c_str());
        }
        RegCloseKey(key);
    }
    RegDeleteKey(root, path);
}

bool rawValue(HKEY root, const TCHAR* path, const TCHAR* name, DWORD* type, std::string* bytes) {
    HKEY key;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0, t = 0;
    bool ok = RegQueryValueEx(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
        std::vector<BYTE> buf(size + 2);
        ok = RegQueryValueEx(key, name, nullptr, &t, buf.data(), &size) == ERROR_SUCCESS;
        if (bytes) bytes->assign(reinterpret_cast<char*>(buf.data()), size);
        if (type) *type = t;
    }
    RegCloseKey(key);
    return ok;
}

bool rawSet(HKEY root, const TCHAR* path, const TCHAR* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    if (RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool rawSetString(HKEY root, const TCHAR* path, const TCHAR* name, const TCHAR* text) {
    return rawSet(root, path, name, REG_SZ, text, static_cast<DWORD>((lstrlen(text) + 1) * sizeof(TCHAR)));
}

bool rawSetDword(HKEY root, const TCHAR* path, const TCHAR* name, DWORD value) {
    return rawSet(root, path, name, REG_DWORD, &value, sizeof value);
}

bool rawDelete(HKEY root, const TCHAR* path, const TCHAR* name) {
    HKEY key;
    LONG rc = RegOpenKeyEx(root, path, 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return false;
    rc = RegDeleteValue(key, name);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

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

MachineValuesLock::MachineValuesLock() : mutex_(CreateMutex(nullptr, FALSE, TEXT("qmtest-machine-values"))) {
    if (mutex_) WaitForSingleObject(mutex_.get(), INFINITE);
}

MachineValuesLock::~MachineValuesLock() {
    if (mutex_) ReleaseMutex(mutex_.get());
}
