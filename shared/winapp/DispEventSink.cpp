/*
 * Connects an IDispatch sink to a source's connection point and passes the events on to onEvent. A
 * nonzero cookie_ marks a live connection and goes together with point_. As references are not
 * counted, the owner must keep the sink alive while it is connected.
 */
#include "DispEventSink.h"

DispEventSink::~DispEventSink() { unadvise(); }

HRESULT DispEventSink::advise(IUnknown* source) {
    unadvise();
    if (!source) return E_POINTER;
    ScopedComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, container.putVoid());
    if (FAILED(hr)) return hr;
    ScopedComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(events_, point.put());
    if (FAILED(hr)) return hr;
    DWORD cookie = 0;
    hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
    if (FAILED(hr)) return hr;
    // Stored only after success, so a failed advise leaves the sink disconnected.
    point_ = std::move(point);
    cookie_ = cookie;
    return S_OK;
}

HRESULT DispEventSink::unadvise() {
    if (!cookie_) return S_FALSE;
    HRESULT hr = point_->Unadvise(cookie_);
    // Forgotten even when Unadvise fails, so a second call does nothing.
    cookie_ = 0;
    point_.reset();
    return hr;
}

STDMETHODIMP DispEventSink::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Sources often ask for the event interface itself; a dispinterface is called through
    // IDispatch, so the same pointer serves.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, events_)) {
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP DispEventSink::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP DispEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP DispEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) {
    // Gives onEvent a valid block with zero arguments when the source passes null.
    DISPPARAMS none = {};
    return onEvent(id, params ? params : &none, result);
}
