// An event sink for one dispinterface of an event source: connects to the
// source's connection point and hands every Invoke to onEvent. Its lifetime
// is its owner's (the references it gives out do not count), as an event
// sink that is a member of a larger object needs.
#pragma once

#include "Handles.h"

#include <oaidl.h>
#include <ocidl.h>

class DispEventSink : public IDispatch {
public:
    explicit DispEventSink(const IID& events) : events_(events) {}
    virtual ~DispEventSink();
    DispEventSink(const DispEventSink&) = delete;
    DispEventSink& operator=(const DispEventSink&) = delete;

    // Connects to `source` (disconnecting from an earlier one first).
    HRESULT advise(IUnknown* source);
    // S_FALSE when not connected.
    HRESULT unadvise();
    bool connected() const { return cookie_ != 0; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override;

protected:
    // One event; arguments in DISPPARAMS order (last argument first).
    virtual HRESULT onEvent(DISPID id, DISPPARAMS* params, VARIANT* result) = 0;

private:
    IID events_;
    ScopedComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};
