/*
 * Serves a table of COM classes through factories, counts what keeps the module in use, and writes
 * or removes its registration. init() must supply the table and instance before the other calls
 * use them. A local server then publishes its factories with registerClassObjects, while an
 * in-process server hands them out one at a time through getClassObject. Either way CreateInstance
 * ends in the table's create function.
 */
#include "ComModule.h"

#include <new>

// One class's factory. Its own references do not keep the module alive (the
// system holds registered class objects); LockServer does.
class ComModule::Factory final : public IClassFactory {
public:
    Factory(ComModule& module, ComModule::CreateFn create) : module_(module), create_(create) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Aggregation hands out only IUnknown, as COM's rules say.
        if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        // An outer object that asks for IUnknown gets this far; the create function decides
        // whether its class can be aggregated.
        return create_(outer, iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) module_.lock();
        else module_.unlock();
        return S_OK;
    }

private:
    // Private, so that the factory can end only through Release.
    ~Factory() = default;
    ComModule& module_;
    ComModule::CreateFn create_;
    // Starts at 1 for the code that creates the factory; QueryInterface adds the reference of
    // whoever asks.
    volatile LONG refs_ = 1;
};

ComModule& comModule() {
    static ComModule module;
    return module;
}

void ComModule::init(HINSTANCE instance, const ClassEntry* classes, int count) {
    instance_ = instance;
    classes_ = classes;
    // A null table counts as empty, so the loops over classes_ never read it.
    count_ = classes ? count : 0;
}

void ComModule::term() {
    // Revoked before the table goes, so that COM stops handing out the factories first. The lock
    // count and the last-unlock action are left alone.
    revokeClassObjects();
    classes_ = nullptr;
    count_ = 0;
}

LONG ComModule::lock() { return InterlockedIncrement(&locks_); }

LONG ComModule::unlock() {
    LONG n = InterlockedDecrement(&locks_);
    // Tests the value this decrement returned, not locks_ again: when two threads unlock together,
    // just the one that reached 0 runs the action.
    if (n == 0 && lastUnlock_) lastUnlock_(lastUnlockContext_);
    return n;
}

void ComModule::setLastUnlockAction(Action action, void* context) {
    lastUnlock_ = action;
    lastUnlockContext_ = context;
}

HRESULT ComModule::registerClassObjects(DWORD context, DWORD flags) {
    // A repeated call keeps the first registration, with its context and flags, and still reports
    // success.
    if (!cookies_.empty()) return S_OK;
    for (int i = 0; i < count_; ++i) {
        ScopedComPtr<IClassFactory> factory(new (std::nothrow) Factory(*this, classes_[i].create));
        if (!factory) {
            revokeClassObjects();
            return E_OUTOFMEMORY;
        }
        DWORD cookie = 0;
        HRESULT hr = CoRegisterClassObject(*classes_[i].clsid, factory.get(), context, flags, &cookie);
        if (FAILED(hr)) {
            // This factory is in neither list yet, so it is dropped here; revokeClassObjects then
            // undoes the classes before it.
            factory.reset();
            revokeClassObjects();
            return hr;
        }
        cookies_.push_back(cookie);
        factories_.push_back(std::move(factory));
    }
    return S_OK;
}

void ComModule::revokeClassObjects() {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    cookies_.clear();
    factories_.clear();
}

HRESULT ComModule::getClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (int i = 0; i < count_; ++i) {
        if (!IsEqualCLSID(clsid, *classes_[i].clsid)) continue;
        ScopedComPtr<IClassFactory> factory(new (std::nothrow) Factory(*this, classes_[i].create));
        if (!factory) return E_OUTOFMEMORY;
        // The query adds the caller's reference and the local pointer gives up its own, so the
        // caller alone keeps the factory. If the interface is refused, the factory is destroyed
        // here.
        return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

bool ComModule::updateRegistry(const UINT* scriptIds, int count, bool typeLibrary, bool registering,
                               const RegistrarReplacements& replacements, TString* error) {
    RegistrarReplacements all = replacements;
    // Set after the copy, so it replaces a "MODULE" entry the caller may have passed.
    all["MODULE"] = modulePathUtf8(instance_);
    bool ok = true;
    if (registering) {
        // Registering stops at the first script that fails, and the type library is then skipped
        // too.
        for (int i = 0; i < count && ok; ++i) ok = runRegistrarResource(instance_, scriptIds[i], all, true, error);
        if (ok && typeLibrary) ok = registerTypeLibrary(instance_, 1, error);
    } else {
        if (typeLibrary) ok = unregisterTypeLibrary(instance_, 1, error);
        // The call stands before "&& ok" so that it runs even after a failure; the other way
        // round, one failed script would skip the rest. Three scripts run as 2, 1, 0.
        for (int i = count - 1; i >= 0; --i) ok = runRegistrarResource(instance_, scriptIds[i], all, false, error) && ok;
    }
    return ok;
}
