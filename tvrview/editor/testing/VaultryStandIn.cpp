// Stand-in for the Vaultry product's in-process COM server, registered for
// its class in the test prefix: each archive call is a line "archive PATH
// present|absent" of the file QM_VAULTRY_RECORD (whether the file exists at
// the call), and the last release of an object a line "released".
#include "../Vaultry.h"
#include "testing/StandInRecord.h"

#include <windows.h>

#include <string>

namespace {

// Live Archive objects: raised in the constructor, lowered at the last Release, and read by
// DllCanUnloadNow.
volatile LONG g_objects = 0;

std::string utf8(BSTR text) {
    if (!text) return std::string();
    // With length -1 the count includes the terminating null, so "abc" gives 4. A result of 1 is
    // an empty text and 0 a failed conversion; both return an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    // Drops the terminating null that the conversion wrote, so that text appended after the path
    // is not cut off by it.
    out.resize(size_t(n - 1));
    return out;
}

class Archive : public IVaultryArchive {
public:
    Archive() { InterlockedIncrement(&g_objects); }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kVaultryInterfaceId)) {
            *out = static_cast<IVaultryArchive*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) {
            appendStandInRecord("QM_VAULTRY_RECORD", "released");
            InterlockedDecrement(&g_objects);
            delete this;
        }
        return ULONG(n);
    }
    // No type information and no names are offered, so ArchiveDocument is reached only through the
    // vtable, not through Invoke.
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    STDMETHODIMP ArchiveDocument(BSTR path) override {
        std::string p = utf8(path);
        // The file is looked up by the original wide path; the UTF-8 copy is only for the record.
        // A null path counts as absent.
        bool present = path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
        appendStandInRecord("QM_VAULTRY_RECORD", "archive " + p + (present ? " present" : " absent"));
        return S_OK;
    }

private:
    // Starts at 1, the reference that belongs to whoever made the object.
    volatile LONG refs_ = 1;
};

class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The one factory is a static object that is never deleted, so the counts are constants and
    // QueryInterface adds no reference.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new object has count 1, QueryInterface makes it 2, and the smart pointer's release
        // on return leaves the caller's 1. With an unsupported iid the count falls to 0, so the
        // object goes and a "released" line is written.
        ScopedComPtr<Archive> a(new Archive);
        return a->QueryInterface(iid, out);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kVaultryClassId)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
