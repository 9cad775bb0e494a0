/*
 * Answers the OLE calls a container makes on an embedded control that draws itself and has no
 * saved state. The container sets the site and the extent and reads them back, while the class id
 * and the status bits stay as constructed. Painting goes from Draw to the derived class's onDraw.
 * Calls without support clear the out pointer, if one was passed, and return a code that says so.
 */
#include "ControlBase.h"

// The pointer comes back without a reference; ComObject::QueryInterface adds it. Each cast picks
// the base whose vtable the caller will use. IUnknown always takes the IOleObject one, since COM
// compares IUnknown pointers to tell whether two are the same object.
void* ControlBase::controlInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleObject)) return static_cast<IOleObject*>(this);
    if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2)) return static_cast<IViewObject2*>(this);
    if (IsEqualIID(iid, IID_IPersistStreamInit) || IsEqualIID(iid, IID_IPersist))
        return static_cast<IPersistStreamInit*>(this);
    return nullptr;
}

STDMETHODIMP ControlBase::SetClientSite(IOleClientSite* site) {
    // The new site is held before the old one is let go, so setting the same site twice cannot
    // release it in between.
    if (site) site->AddRef();
    site_.reset(site);
    return S_OK;
}

STDMETHODIMP ControlBase::GetClientSite(IOleClientSite** site) {
    if (!site) return E_POINTER;
    *site = site_.get();
    if (*site) (*site)->AddRef();
    return S_OK;
}

STDMETHODIMP ControlBase::Close(DWORD) {
    site_.reset();
    return S_OK;
}

STDMETHODIMP ControlBase::GetMoniker(DWORD, DWORD, IMoniker** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP ControlBase::GetClipboardData(DWORD, IDataObject** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP ControlBase::EnumVerbs(IEnumOLEVERB** out) {
    if (out) *out = nullptr;
    return OLEOBJ_E_NOVERBS;
}

STDMETHODIMP ControlBase::GetUserClassID(CLSID* out) {
    if (!out) return E_POINTER;
    *out = clsid_;
    return S_OK;
}

STDMETHODIMP ControlBase::GetUserType(DWORD form, LPOLESTR* out) {
    if (!out) return E_POINTER;
    // The name comes from the registry entry of the class; the caller frees the string with
    // CoTaskMemFree.
    return OleRegGetUserType(clsid_, form, out);
}

STDMETHODIMP ControlBase::SetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    extent_ = *size;
    return S_OK;
}

STDMETHODIMP ControlBase::GetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    *size = extent_;
    return S_OK;
}

STDMETHODIMP ControlBase::Advise(IAdviseSink*, DWORD* cookie) {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
}

STDMETHODIMP ControlBase::EnumAdvise(IEnumSTATDATA** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP ControlBase::GetMiscStatus(DWORD, DWORD* status) {
    if (!status) return E_POINTER;
    *status = miscStatus_;
    return S_OK;
}

STDMETHODIMP ControlBase::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                               BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!dc || !bounds) return E_INVALIDARG;
    RECT r = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    return onDraw(dc, r);
}

STDMETHODIMP ControlBase::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** out) {
    if (out) *out = nullptr;
    return S_FALSE;
}

STDMETHODIMP ControlBase::GetAdvise(DWORD*, DWORD*, IAdviseSink** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

// Both interfaces report the one extent, so a SetExtent through IOleObject shows here too.
STDMETHODIMP ControlBase::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
    return GetExtent(aspect, size);
}

STDMETHODIMP ControlBase::GetClassID(CLSID* out) {
    if (!out) return E_POINTER;
    *out = clsid_;
    return S_OK;
}

STDMETHODIMP ControlBase::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // Zero, because Save writes nothing.
    size->QuadPart = 0;
    return S_OK;
}
