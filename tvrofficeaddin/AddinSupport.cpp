/*
 * Keeps the module handle that string lookups use, applies a language for one scope, lists the
 * suite's printers and copies the clipboard. Loading a string reads g_module and the thread
 * locale, so setAddinModule has to run first, and a SetLocaleGuard in scope can change the
 * language that is found. The printer list fills itself on construction through a callback.
 * ClipboardSaver expects save, then restore; its destructor frees the copies that were not handed
 * over.
 */
#include "AddinSupport.h"

#include "Ex.h"
#include "Language.h"
#include "PrinterAccess.h"

#include <clocale>

namespace {
HINSTANCE g_module = nullptr;
}

HINSTANCE addinModule() { return g_module; }
void setAddinModule(HINSTANCE module) { g_module = module; }

TString loadAddinString(UINT id) {
    TCHAR text[1024] = {};
    LANGID language = LANGIDFROMLCID(GetThreadLocale());
    // A result of zero or less counts as missing and leads to the US English lookup. The buffer
    // starts zeroed, so the text is empty if neither call writes to it.
    if (loadStringForLanguage(g_module, id, language, text, 1024) <= 0)
        loadStringForLanguage(g_module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 1024);
    return text;
}

WString loadAddinStringWide(UINT id) {
#ifdef UNICODE
    return loadAddinString(id);
#else
    return toWideString(loadAddinString(id).c_str());
#endif
}

SetLocaleGuard::SetLocaleGuard(const TCHAR* language) { setLanguage(language, &timeLocale_, &threadLocale_); }

SetLocaleGuard::~SetLocaleGuard() {
    using SetThreadLocaleFn = BOOL(WINAPI*)(LCID);
    // A threadLocale_ of 0 or an empty timeLocale_ means there is nothing to put back, so each
    // half is restored on its own.
    if (threadLocale_ && threadLocale_ != GetThreadLocale()) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        auto set = kernel ? reinterpret_cast<SetThreadLocaleFn>(
                                reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadLocale")))
                          : nullptr;
        if (set) set(threadLocale_);
    }
    if (!timeLocale_.empty()) setlocale(LC_TIME, timeLocale_.c_str());
}

TString printerKeyName(const TCHAR* printerName, const TCHAR* portName) {
    // The port wins over the name only when it starts with two backslashes: \\server\queue gives
    // ",,server,queue". With any other port the printer name is returned unchanged, or an empty
    // string when it is null.
    if (portName && portName[0] == '\\' && portName[1] == '\\') {
        TString key = portName;
        for (TCHAR& c : key)
            if (c == '\\') c = ',';
        return key;
    }
    return printerName ? printerName : TEXT("");
}

namespace {

class FindTalvoraPrintersIterator : public PrinterIteratorCallback {
public:
    explicit FindTalvoraPrintersIterator(TvrPrintersList& list) : list_(list) {}
    bool callback(const PRINTER_INFO_2* p) override {
        const TCHAR* driver = p->pDriverName ? p->pDriverName : TEXT("");
        int n = lstrlen(kSuiteDriverName);
        // The length test comes first so that memcmp stays inside the driver name. The match is an
        // exact, case-sensitive prefix.
        if (lstrlen(driver) >= n && memcmp(driver, kSuiteDriverName, n * sizeof(TCHAR)) == 0 && p->pPrinterName) {
            // Both vectors grow together, so one index serves a name and its key name.
            list_.names.push_back(p->pPrinterName);
            list_.keyNames.push_back(printerKeyName(p->pPrinterName, p->pPortName));
        }
        return false;
    }

private:
    TvrPrintersList& list_;
};

}  // namespace

TvrPrintersList::TvrPrintersList() {
    FindTalvoraPrintersIterator it(*this);
    iteratePrinters(it);
}

ClipboardSaver::~ClipboardSaver() {
    for (Entry& e : entries_) GlobalFree(e.data);
}

bool ClipboardSaver::save() {
    if (saved_) throw Ex(__FILE__, 1, "datas is set!!");
    if (!OpenClipboard(nullptr)) return false;
    // Set only once the clipboard is open, so a save that failed to open it may be tried again.
    saved_ = true;
    // Formats the system makes on request from another come back with it.
    for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format)) {
        if (format == CF_BITMAP || format == CF_PALETTE || format == CF_METAFILEPICT || format == CF_ENHMETAFILE ||
            format == CF_OWNERDISPLAY || (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST))
            continue;  // handles, not memory
        // The handle belongs to the clipboard and must not be kept or freed here, hence the copy
        // of its bytes.
        HANDLE data = GetClipboardData(format);
        if (!data) continue;
        SIZE_T size = GlobalSize(data);
        const void* src = GlobalLock(data);
        if (!src) continue;
        // At least one byte is requested, because a movable block of size 0 cannot be locked.
        HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
        if (void* dst = copy ? GlobalLock(copy) : nullptr) {
            memcpy(dst, src, size);
            GlobalUnlock(copy);
            entries_.push_back({format, copy});
        } else if (copy) {
            GlobalFree(copy);
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return true;
}

bool ClipboardSaver::restore() {
    // With nothing saved the clipboard is left as it is instead of being emptied.
    if (entries_.empty()) return false;
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    for (Entry& e : entries_) {
        // The clipboard owns what it accepted.
        if (SetClipboardData(e.format, e.data)) e.data = nullptr;
    }
    // Entries taken by the clipboard are dropped so that the destructor does not free them;
    // refused ones stay and are freed there.
    for (auto it = entries_.begin(); it != entries_.end();)
        if (!it->data) it = entries_.erase(it);
        else ++it;
    CloseClipboard();
    return true;
}
