/*
 * Carries one hyperlink's target into the print job from inside an embedded control. The inserting
 * code parks a target with setPendingLink and then has the control created; the constructor takes
 * the target, and onDraw later turns it into a record and sends it to the printer's device
 * context. The parked target, the instance counter and the delivery mode are shared by the whole
 * process under one lock. The order is therefore set, create, clear.
 */
#include "PrintLink.h"

#include "ComObject.h"
#include "DebugOutput.h"
#include "Handles.h"

namespace {

// The pending link, the instance counter and the mode are process-wide; a
// lock keeps a marker made on another thread from reading half a link.
CriticalSection& lock() {
    // Built at the first call, so the lock exists for a caller that runs during static
    // initialisation too.
    static CriticalSection cs;
    return cs;
}
addin::LinkTarget g_pending;
bool g_pendingSet = false;
long g_instances = 0;
LinkMarkerMode g_mode = LinkMarkerMode::undecided;

// 0.27 mm on each side, which is about three quarters of a point.
const SIZEL kExtent = {27, 27};  // HIMETRIC
const DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                          OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;

}  // namespace

void setPendingLink(const addin::LinkTarget& link) {
    CsLock hold(lock());
    g_pending = link;
    g_pendingSet = true;
}

void clearPendingLink() {
    CsLock hold(lock());
    g_pending = addin::LinkTarget();
    g_pendingSet = false;
}

LinkMarkerMode linkMarkerMode() {
    CsLock hold(lock());
    if (g_mode == LinkMarkerMode::undecided) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        // Probes for the export instead of asking for a version number: a system without it gets
        // the escape. The answer is kept in g_mode, so later draws skip the probe.
        bool wow64Api = kernel && GetProcAddress(kernel, "Wow64DisableWow64FsRedirection");
        g_mode = wow64Api ? LinkMarkerMode::text : LinkMarkerMode::escape;
    }
    return g_mode;
}

void setLinkMarkerMode(LinkMarkerMode mode) {
    CsLock hold(lock());
    g_mode = mode;
}

CQuiremillPrintLink::CQuiremillPrintLink() : ControlBase(CLSID_QuiremillPrintLink, kExtent, kMiscStatus) {
    CsLock hold(lock());
    instance_ = ++g_instances;
    if (g_pendingSet) {
        link_ = g_pending;
        link_.target = addin::normaliseLinkTarget(link_.target);
        // One link, one marker.
        g_pendingSet = false;
    } else {
        // Not made by the print road (a saved document opened again): no link.
        link_.width = -1;
    }
}

void* CQuiremillPrintLink::findInterface(REFIID iid) {
    if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQuiremillPrintLink))
        return static_cast<IQuiremillPrintLink*>(this);
    return controlInterface(iid);
}

STDMETHODIMP CQuiremillPrintLink::get_width(float* value) {
    if (!value) return E_POINTER;
    *value = link_.width;
    return S_OK;
}

// A negative value also silences the marker, because onDraw reads it as no link.
STDMETHODIMP CQuiremillPrintLink::put_width(float value) {
    link_.width = value;
    return S_OK;
}

// Failures to build the record still return S_OK, so the host carries on with its page and just
// this link is missing from the job.
HRESULT CQuiremillPrintLink::onDraw(HDC dc, const RECT& bounds) {
    if (link_.width < 0) return S_OK;
    std::vector<uint8_t> record;
    try {
        record = addin::buildLinkMarkerRecord(link_);
    } catch (const std::bad_alloc&) {
        debugOut("QuiremillPrintLink OnDraw() malloc() failed!\n");
        return S_OK;
    }
    if (record.empty()) {
        debugOut("QuiremillPrintLink OnDraw(): link target too long for a record\n");
        return S_OK;
    }
    if (linkMarkerMode() == LinkMarkerMode::text) {
        std::string text = addin::linkMarkerText(record);
        ScopedSelect font(dc, GetStockObject(SYSTEM_FONT));
        TextOutA(dc, 0, 0, text.c_str(), static_cast<int>(text.size()));
    } else {
        Escape(dc, POSTSCRIPT_PASSTHROUGH, static_cast<int>(record.size()), reinterpret_cast<LPCSTR>(record.data()),
               nullptr);
    }
    BitBlt(dc, 0, 0, bounds.right, bounds.bottom, nullptr, 0, 0, BLACKNESS);
    return S_OK;
}

HRESULT CQuiremillPrintLink::create(IUnknown* outer, REFIID iid, void** out) {
    return ComObject<CQuiremillPrintLink>::create(outer, iid, out);
}
