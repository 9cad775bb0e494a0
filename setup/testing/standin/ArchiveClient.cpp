// A stand-in for the archiving product's client library (tvrcapi.dll), which
// comes with that product: the two exports regsvr32 calls. Registering
// writes one class key naming the library; unregistering deletes it, so a
// test sees both in the registry.
#include "Handles.h"

#include <windows.h>

namespace {

const char kClassKey[] = "Software\\Classes\\QmStandIn.ArchiveClient";
HINSTANCE self = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) self = instance;
    return TRUE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(self, path, MAX_PATH);
    ScopedRegKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return E_FAIL;
    LONG rc = RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), lstrlenA(path) + 1);
    return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kClassKey);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}
