// A stand-in for the printer graphics driver's libraries, which lie outside
// the suite: a library the spooler registers under the driver's names. As
// the configuration library it answers the spooler's two questions when a
// printer is added (its device mode and its capabilities); it never draws.
#include <windows.h>

namespace {

// The header the spooler hands to DrvDocumentPropertySheets without sheets.
struct DocumentPropertyHeader {
    WORD cbSize;
    WORD reserved;
    HANDLE printer;
    const WCHAR* printerName;
    DEVMODEW* in;
    DEVMODEW* out;
    DWORD outSize;
    DWORD mode;
};

void copyName(WCHAR* to, const WCHAR* from, int capacity) {
    int i = 0;
    for (; from && from[i] && i < capacity - 1; ++i) to[i] = from[i];
    to[i] = 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" LONG WINAPI DrvDocumentPropertySheets(void* sheets, LPARAM param) {
    DocumentPropertyHeader* h = reinterpret_cast<DocumentPropertyHeader*>(param);
    // No property sheets to show.
    if (sheets || !h) return -1;
    if (h->mode == 0 || !h->out) {
        h->outSize = sizeof(DEVMODEW);
        return static_cast<LONG>(h->outSize);
    }
    DEVMODEW dm = {};
    copyName(dm.dmDeviceName, h->printerName, CCHDEVICENAME);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmPaperSize = DMPAPER_A4;
    if ((h->mode & DM_IN_BUFFER) && h->in) {
        if (h->in->dmFields & DM_ORIENTATION) dm.dmOrientation = h->in->dmOrientation;
        if (h->in->dmFields & DM_PAPERSIZE) dm.dmPaperSize = h->in->dmPaperSize;
        if (h->in->dmFields & DM_FORMNAME) {
            copyName(dm.dmFormName, h->in->dmFormName, CCHFORMNAME);
            dm.dmFields |= DM_FORMNAME;
        }
    }
    *h->out = dm;
    return 1;
}

extern "C" DWORD WINAPI DrvDeviceCapabilities(HANDLE, const WCHAR*, WORD capability, void*, const DEVMODEW*) {
    return capability == DC_VERSION ? 0x400 : 0;
}
