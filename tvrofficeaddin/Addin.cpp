/*
 * Answers the host's add-in life cycle and dispatch calls, and owns the OfficeAddin that does the
 * work. OnConnection makes it, OnStartupComplete has it build the bar, and OnDisconnection lets it
 * go. An empty addin_ means there is nothing to do, and the later steps check for it. Dispatch
 * calls go through IAddin's type information, loaded on first use. On Windows 9x a wide build
 * connects only after loadUnicodeLayer() has succeeded.
 */
#include "Addin.h"

#include "ComObject.h"
#include "DebugOutput.h"
#include "DispatchImpl.h"
#include "Errors.h"
#include "OsVersion.h"
#include "ProgramDirectory.h"
#include "Reporter.h"

namespace {
// Set once by loadUnicodeLayer() and never cleared.
bool g_unicodeLayer = false;
}

bool unicodeLayerLoaded() { return g_unicodeLayer; }

bool loadUnicodeLayer() {
    TCHAR dir[520] = {};
    DWORD needed = 0;
    if (!getDriverDirectory(nullptr, dir, sizeof dir, &needed)) {
        showLastError(TEXT("LoadUnicowsProc getDriverDirName() Error"), TEXT("TvrOfficeAddin"),
                      MB_OK | MB_SERVICE_NOTIFICATION);
        return false;
    }
    TString path = dir;
    path += TEXT("\\");
    // Outside Windows 9x the library is looked for one level down, as in <driver
    // directory>\2\tvruc.dll.
    if (!isWindows9x()) path += TEXT("2\\");
    path += TEXT("tvruc.dll");
    if (!LoadLibrary(path.c_str())) {
        showLastError(TEXT("LoadUnicowsProc LoadLibrary() Error"), TEXT("TvrOfficeAddin"),
                      MB_OK | MB_SERVICE_NOTIFICATION);
        return false;
    }
    g_unicodeLayer = true;
    return true;
}

// Members are destroyed in reverse order, which would release info_ first; the reset drops the
// OfficeAddin before that.
CAddin::~CAddin() { addin_.reset(); }

// IUnknown and IDispatch are inherited more than once, so both are answered through IAddin: COM
// identity needs one and the same IUnknown pointer. No reference is added here.
void* CAddin::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IAddin))
        return static_cast<IAddin*>(this);
    if (IsEqualIID(iid, IID__IDTExtensibility2)) return static_cast<_IDTExtensibility2*>(this);
    if (IsEqualIID(iid, IID_ISupportErrorInfo)) return static_cast<ISupportErrorInfo*>(this);
    return nullptr;
}

// A failed load leaves info_ empty, so the next call tries again.
ITypeInfo* CAddin::typeInfo() {
    if (!info_) info_.reset(loadModuleTypeInfo(addinModule(), IID_IAddin));
    return info_.get();
}

STDMETHODIMP CAddin::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = typeInfo() ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CAddin::GetTypeInfo(UINT index, LCID, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!typeInfo()) return TYPE_E_ELEMENTNOTFOUND;
    // The caller gets a reference of its own; info_ keeps the cached one.
    info_->AddRef();
    *out = info_.get();
    return S_OK;
}

STDMETHODIMP CAddin::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!typeInfo()) return TYPE_E_ELEMENTNOTFOUND;
    return DispGetIDsOfNames(info_.get(), names, count, ids);
}

STDMETHODIMP CAddin::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* info, UINT* argError) {
    if (!typeInfo()) return TYPE_E_ELEMENTNOTFOUND;
    // DispInvoke calls through the vtable that the type information describes, so it must be given
    // the IAddin pointer.
    return DispInvoke(static_cast<IAddin*>(this), info_.get(), id, flags, params, result, info, argError);
}

STDMETHODIMP CAddin::OnConnection(IDispatch* application, ext_ConnectMode, IDispatch*, SAFEARRAY**) {
    debugOut("!!!OnConnection\n");
#ifdef UNICODE
    // Only a wide build needs the Unicode layer on Windows 9x.
    if (isWindows9x() && !unicodeLayerLoaded()) {
        reportBoxA(nullptr, "Error: Unicows Load override not called", "TvrOfficeAddin", MB_OK);
        return E_FAIL;
    }
#endif
    // No exception may cross the COM boundary. A failure here still returns S_OK and shows only as
    // an empty addin_.
    try {
        addin_ = makeOfficeAddin(application);
    } catch (...) {
        addin_.reset();
    }
    return S_OK;
}

STDMETHODIMP CAddin::OnDisconnection(ext_DisconnectMode mode, SAFEARRAY**) {
    debugOut("!!!OnDisconnection\n");
    // When the host merely shuts down, the bar stays for its next start.
    if (addin_ && mode == ext_dm_UserClosed) addin_->removeBar();
    addin_.reset();
    return S_OK;
}

STDMETHODIMP CAddin::OnAddInsUpdate(SAFEARRAY**) {
    debugOut("!!!OnAddInsUpdate\n");
    return S_OK;
}

STDMETHODIMP CAddin::OnStartupComplete(SAFEARRAY**) {
    debugOut("!!!OnStartupComplete\n");
    if (!addin_) return S_OK;
    bool ok = false;
    try {
        ok = addin_->install();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        addin_.reset();
        return E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP CAddin::OnBeginShutdown(SAFEARRAY**) {
    debugOut("!!!OnBeginShutdown\n");
    return S_OK;
}

STDMETHODIMP CAddin::InterfaceSupportsErrorInfo(REFIID iid) {
    return IsEqualIID(iid, IID_IAddin) ? S_OK : S_FALSE;
}

// CAddin leaves the IUnknown methods pure, so it cannot be created directly.
HRESULT CAddin::create(IUnknown* outer, REFIID iid, void** out) { return ComObject<CAddin>::create(outer, iid, out); }
