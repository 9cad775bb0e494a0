// The exports of tvrumpd2k: the job hand-off the printer graphics driver
// calls, the spooler hooks of the NT 4.0 driver family, and the
// PostScript-to-PDF converter. Nothing thrown inside leaves an export.
#include "ConverterExports.h"
#include "JobCalls.h"
#include "TString.h"

// Exported by name through tvrumpd2k.def (undecorated on i686 too).
#define UMPD_EXPORT extern "C"

namespace {

// The hooks as this library has always run them.
const jobcalls::HookRules kHooks = {false, false, false};

// Text arguments arrive wide; the library may be built either way.
TString argText(const WCHAR* s) {
#ifdef UNICODE
    return s ? TString(s) : TString();
#else
    return s ? toNarrowString(s) : TString();
#endif
}

}  // namespace

UMPD_EXPORT HANDLE WINAPI DocStart2K(HANDLE printer, DWORD jobId, const WCHAR* printerName, const WCHAR* docName) {
    try {
        TString doc = argText(docName);
        return jobcalls::startDocument(printer, jobId, docName ? doc.c_str() : nullptr);
    } catch (...) {
        return nullptr;
    }
}

UMPD_EXPORT HANDLE WINAPI DocStart(const WCHAR* printerName) {
    try {
        TString name = argText(printerName);
        return jobcalls::startByName(printerName ? name.c_str() : nullptr);
    } catch (...) {
        return nullptr;
    }
}

UMPD_EXPORT BOOL WINAPI DocWrite(HANDLE handle, const void* buf, DWORD len) { return jobcalls::write(handle, buf, len); }

UMPD_EXPORT BOOL WINAPI DocEnd(HANDLE handle) { return jobcalls::end(handle); }

UMPD_EXPORT int WINAPI getIntVal(HANDLE handle, const WCHAR* name, int def) {
    try {
        return jobcalls::intOption(handle, argText(name).c_str(), def);
    } catch (...) {
        return def;
    }
}

UMPD_EXPORT BOOL WINAPI getStringVal(HANDLE handle, const WCHAR* name, WCHAR* buf, DWORD len, const WCHAR* def) {
    try {
#ifdef UNICODE
        return jobcalls::stringOption(handle, name, buf, len, def);
#else
        if (!buf || len == 0) return jobcalls::stringOption(handle, argText(name).c_str(), nullptr, 0, nullptr);
        std::string value(len, '\0');
        TString d = argText(def);
        BOOL ok = jobcalls::stringOption(handle, argText(name).c_str(), &value[0], len, def ? d.c_str() : nullptr);
        if (ok) lstrcpynW(buf, toWideString(value.c_str()).c_str(), static_cast<int>(len));
        return ok;
#endif
    } catch (...) {
        return FALSE;
    }
}

UMPD_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId) {
    return jobcalls::splStartDoc(kHooks, printer, jobId);
}

UMPD_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE handle, void* buf, DWORD len, DWORD* written) {
    return jobcalls::splWritePrinter(kHooks, handle, buf, len, written);
}

UMPD_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE handle) { return jobcalls::splStartPage(handle); }

UMPD_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE handle) { return jobcalls::splEndPage(handle); }

UMPD_EXPORT BOOL WINAPI DrvSplEndDoc(HANDLE handle) { return jobcalls::splEndDoc(handle); }

UMPD_EXPORT BOOL WINAPI DrvSplAbort(HANDLE handle) { return jobcalls::splAbort(kHooks, handle); }

UMPD_EXPORT void WINAPI DrvSplClose(HANDLE handle) { jobcalls::splClose(handle); }

// The converter: C functions in the C calling convention; a handle is a
// converter, checked by ConverterExports against the live ones.
UMPD_EXPORT void* __cdecl PSOpen(const float* matrix) { return psOpen(matrix); }

UMPD_EXPORT void __cdecl PSStartPage(void* handle, const float* matrix) { psStartPage(handle, matrix); }

UMPD_EXPORT const char* __cdecl PSConvertToPdf(void* handle, const char* data, int32_t* length) {
    return psConvertToPdf(handle, data, length);
}

UMPD_EXPORT PdfObjectRecord** __cdecl PSGetPdfObjects(void* handle, std::size_t* count) {
    return psGetPdfObjects(handle, count);
}

UMPD_EXPORT const char* __cdecl PSGetErrorStr(void* handle) { return psGetErrorStr(handle); }

UMPD_EXPORT void __cdecl PSClose(void* handle) { psClose(handle); }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
