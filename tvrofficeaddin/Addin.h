// The add-in object the host talks to: the add-in life cycle of every Office
// host, which makes and keeps the host's OfficeAddin.
#pragma once

#include "OfficeAddin.h"
#include "TvrOfficeAddin.h"

#include <memory>

class CAddin : public IAddin, public _IDTExtensibility2, public ISupportErrorInfo {
public:
    CAddin() = default;
    virtual ~CAddin();

    void* findInterface(REFIID iid);

    // IDispatch, shared by both dual interfaces (IAddin's type information).
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                        UINT* argError) override;

    STDMETHODIMP OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch* addInInst,
                              SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(ext_DisconnectMode mode, SAFEARRAY** custom) override;
    STDMETHODIMP OnAddInsUpdate(SAFEARRAY** custom) override;
    STDMETHODIMP OnStartupComplete(SAFEARRAY** custom) override;
    STDMETHODIMP OnBeginShutdown(SAFEARRAY** custom) override;

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override = 0;
    STDMETHODIMP_(ULONG) AddRef() override = 0;
    STDMETHODIMP_(ULONG) Release() override = 0;

    OfficeAddin* officeAddin() const { return addin_.get(); }

    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

private:
    ITypeInfo* typeInfo();
    std::unique_ptr<OfficeAddin> addin_;
    ScopedComPtr<ITypeInfo> info_;
};

// Windows 9x: whether the Unicode layer was loaded through our own loader.
bool unicodeLayerLoaded();
// Loads it from the printer-driver folder; false (with a box) on failure.
bool loadUnicodeLayer();
