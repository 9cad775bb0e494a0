// The DLL's entry point and COM exports.
#include "ComModule.h"
#include "Registrar.h"
#include "ToolBand.h"
#include "resource.h"

namespace {

// The entry counts are written out by hand: init gets 1 for this table and updateRegistry gets 1
// for kScripts, so a new row in either needs its count raised too.
const ComModule::ClassEntry kClasses[] = {{&CLSID_QRMToolBandObj, &CQRMToolBandObj::create}};
const UINT kScripts[] = {IDR_QRMTOOLBANDOBJ};

const TCHAR kToolbarKey[] = TEXT("Software\\Microsoft\\Internet Explorer\\Toolbar");

RegistrarReplacements replacements() {
    return {{"CLSID", guidText(CLSID_QRMToolBandObj)}, {"LIBID", guidText(LIBID_QRMTOOLBANDLib)}};
}

TString classValueName() { return toTString(guidText(CLSID_QRMToolBandObj).c_str()); }

// The shell keeps the component-category lists it has read: dropping them
// makes it read them again.
void discardCategoryCaches() {
    // The results are ignored because a list that was not cached has no key to delete, and that
    // must not stop the registration.
    RegDeleteKey(HKEY_CURRENT_USER,
                 TEXT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Discardable\\PostSetup\\Component "
                      "Categories\\{00021493-0000-0000-C000-000000000046}\\Enum"));
    RegDeleteKey(HKEY_CURRENT_USER,
                 TEXT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Discardable\\PostSetup\\Component "
                      "Categories\\{00021494-0000-0000-C000-000000000046}\\Enum"));
    RegDeleteKey(HKEY_CLASSES_ROOT, TEXT("Component Categories\\{00021492-0000-0000-C000-000000000046}\\Enum"));
    RegDeleteKey(HKEY_CLASSES_ROOT, TEXT("Component Categories\\{00021493-0000-0000-C000-000000000046}\\Enum"));
}

// Both directions use the same script and replacements, so the ids looked up for removal are the
// ones that were written.
HRESULT updateRegistry(bool registering) {
    TString error;
    bool ok = comModule().updateRegistry(kScripts, 1, true, registering, replacements(), &error);
    // SELFREG_E_CLASS
    return ok ? S_OK : static_cast<HRESULT>(0x80040201L);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The band code takes its resources and window instance from this handle, so it is set
        // before the class table can hand out objects.
        setBandModule(instance);
        comModule().init(instance, kClasses, 1);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        comModule().term();
    }
    return TRUE;
}

extern "C" HRESULT __stdcall DllRegisterServer() {
    discardCategoryCaches();
    ScopedRegKey key;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kToolbarKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) ==
        ERROR_SUCCESS) {
        static const BYTE none = 0;
        // The value's name, the class id, is what lists the band. Its data is empty: the length of
        // 0 counts, not the byte pointed to.
        RegSetValueEx(key.get(), classValueName().c_str(), 0, REG_BINARY, &none, 0);
    }
    return updateRegistry(true);
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
    ScopedRegKey key;
    // Opened rather than created, so unregistering where the key does not exist leaves none
    // behind.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kToolbarKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        RegDeleteValue(key.get(), classValueName().c_str());
    return updateRegistry(false);
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return comModule().getClassObject(clsid, iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return comModule().canUnloadNow(); }
