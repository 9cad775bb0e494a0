// IDispatch of a dual interface from the module's own type library, so that
// a COM class implements only its interface's methods.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <oleauto.h>

// The type information of one interface in type library `index` (1 when 0)
// of `module`; null when the library or the interface cannot be found.
ITypeInfo* loadModuleTypeInfo(HMODULE module, REFIID iid, UINT index = 1);

// `Interface` derives from IDispatch; `Iid` is its identifier. The type
// information is loaded on first use and kept for the object's life.
template <class Interface, const IID* Iid>
class DispatchImpl : public Interface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = typeInfo() ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        if (!typeInfo()) return TYPE_E_ELEMENTNOTFOUND;
        info_->AddRef();
        *out = info_.get();
        return S_OK;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!typeInfo()) return TYPE_E_ELEMENTNOTFOUND;
        return DispGetIDsOfNames(info_.get(), names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override {
        if (!typeInfo()) return TYPE_E_ELEMENTNOTFOUND;
        return DispInvoke(static_cast<Interface*>(this), info_.get(), id, flags, params, result, exception, argError);
    }

protected:
    ITypeInfo* typeInfo() {
        if (!info_) info_.reset(loadModuleTypeInfo(moduleOfThisCode(), *Iid));
        return info_.get();
    }

private:
    static HMODULE moduleOfThisCode() {
        HMODULE module = nullptr;
        GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCTSTR>(&DispatchImpl::moduleOfThisCode), &module);
        return module;
    }
    ScopedComPtr<ITypeInfo> info_;
};
