// Reference counting and QueryInterface for a COM class, so that a class only
// names its interfaces. `T` derives from its interfaces and provides
//     void* findInterface(REFIID iid);
// which returns the interface pointer for `iid` (IUnknown included) or null.
// Each live object holds a lock on the module (ComModule.h).
#pragma once

#include "ComModule.h"

#include <new>
#include <utility>

template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
        comModule().lock();
    }
    ~ComObject() { comModule().unlock(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = T::findInterface(iid);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    // The class factory's CreateFn for a class that cannot be aggregated.
    static HRESULT create(IUnknown* outer, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ComObject* object = nullptr;
        try {
            object = new ComObject();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        object->refs_ = 1;
        // The first reference goes once QueryInterface has taken its own.
        ScopedComPtr<ComObject> held(object);
        return held->QueryInterface(iid, out);
    }

private:
    volatile LONG refs_ = 0;
};
