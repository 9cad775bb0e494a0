// The COM side of one program or DLL: the module's lock count, the classes it
// serves with their class factories, and its registration.
#pragma once

#include "Handles.h"
#include "Registrar.h"
#include "TString.h"

#include <objbase.h>

#include <vector>

class ComModule {
public:
    // Makes an object of one class: CLASS_E_NOAGGREGATION when `outer` is
    // given to a class that cannot be aggregated. Must not throw.
    using CreateFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);
    struct ClassEntry {
        const CLSID* clsid;
        CreateFn create;
    };

    ComModule() = default;
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // The classes of the module (the entries are kept, not copied).
    void init(HINSTANCE instance, const ClassEntry* classes, int count);
    // Revokes what is still registered and forgets the classes.
    void term();
    HINSTANCE instance() const { return instance_; }

    // Live objects and LockServer locks. When unlock takes the count to 0 the
    // last-unlock action runs on that thread (a local server ends its loop).
    LONG lock();
    LONG unlock();
    LONG lockCount() const { return locks_; }
    using Action = void (*)(void* context);
    void setLastUnlockAction(Action action, void* context);

    // A local server's class objects: CoRegisterClassObject of every class
    // (all or none: a failure revokes the ones already registered).
    HRESULT registerClassObjects(DWORD context, DWORD flags);
    void revokeClassObjects();
    bool classObjectsRegistered() const { return !cookies_.empty(); }

    // An in-process server's exports.
    HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out);
    HRESULT canUnloadNow() const { return locks_ == 0 ? S_OK : S_FALSE; }

    // Runs the registrar scripts (resources of type "REGISTRY") with
    // %MODULE% set to the module's path besides the given replacements, and
    // registers the type library resource 1 when asked. Unregistering runs
    // the scripts in reverse order and goes on past a failure.
    bool updateRegistry(const UINT* scriptIds, int count, bool typeLibrary, bool registering,
                        const RegistrarReplacements& replacements, TString* error);

private:
    class Factory;

    HINSTANCE instance_ = nullptr;
    const ClassEntry* classes_ = nullptr;
    int count_ = 0;
    volatile LONG locks_ = 0;
    Action lastUnlock_ = nullptr;
    void* lastUnlockContext_ = nullptr;
    std::vector<DWORD> cookies_;
    std::vector<ScopedComPtr<IClassFactory>> factories_;
};

// The module object of this program or DLL.
ComModule& comModule();
