// The DLL's entry point and COM exports.
#include "Addin.h"
#include "AddinSupport.h"
#include "CleanUp.h"
#include "ComModule.h"
#include "PrintLink.h"
#include "Registrar.h"
#include "resource.h"

namespace {

// The number of entries is passed to init() by hand in DllMain and has to change with this table.
const ComModule::ClassEntry kClasses[] = {{&CLSID_Addin, &CAddin::create},
                                          {&CLSID_QuiremillPrintLink, &CQuiremillPrintLink::create}};
// updateRegistry picks the scripts by index: 0 is the add-in, 1 the print link control.
const UINT kScripts[] = {IDR_ADDIN, IDR_PRINTLINK};

RegistrarReplacements replacements(bool control) {
    // Sixteen characters are enough: a 32-bit value has at most ten decimal digits.
    char misc[16];
    wsprintfA(misc, "%lu",
              static_cast<unsigned long>(OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                                         OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST));
    return {{"CLSID", guidText(control ? CLSID_QuiremillPrintLink : CLSID_Addin)},
            {"LIBID", guidText(LIBID_TVROFFICEADDINLib)},
            {"OLEMISC", misc}};
}

// Each script names its own class as %CLSID%.
HRESULT updateRegistry(bool registering) {
    TString error;
    ComModule& module = comModule();
    bool ok = true;
    if (registering) {
        // The add-in's script goes first, and a failure there keeps the control's script from
        // running.
        ok = module.updateRegistry(&kScripts[0], 1, true, true, replacements(false), &error) &&
             module.updateRegistry(&kScripts[1], 1, false, true, replacements(true), &error);
    } else {
        // Unregistering goes in the reverse order and tries both scripts. The second call stands
        // before "&& ok" so that a failure of the first cannot skip it, yet still shows in the
        // result.
        ok = module.updateRegistry(&kScripts[1], 1, false, false, replacements(true), &error);
        ok = module.updateRegistry(&kScripts[0], 1, true, false, replacements(false), &error) && ok;
    }
    // SELFREG_E_CLASS
    return ok ? S_OK : static_cast<HRESULT>(0x80040201L);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // The module handle is set here because resources such as captions and the button face are
    // loaded from this DLL and not from the host program.
    if (reason == DLL_PROCESS_ATTACH) {
        setAddinModule(instance);
        comModule().init(instance, kClasses, 2);
        // Nothing here reacts to threads starting or ending, so the host's threads need not call
        // in.
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        comModule().term();
    }
    return TRUE;
}

extern "C" HRESULT __stdcall DllRegisterServer() { return updateRegistry(true); }
extern "C" HRESULT __stdcall DllUnregisterServer() { return updateRegistry(false); }
extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return comModule().getClassObject(clsid, iid, out);
}
extern "C" HRESULT __stdcall DllCanUnloadNow() { return comModule().canUnloadNow(); }

// The result is 0 in every case where the clean-up returns, so a caller cannot tell from it
// whether something was removed.
extern "C" int __stdcall CleanUpCommandBars() {
    cleanUpCommandBars();
    return 0;
}
