// The exports of tvrumpd2k: the job hand-off the printer graphics driver
// calls, the spooler hooks of the NT 4.0 driver family, and the
// PostScript-to-PDF converter. Nothing thrown inside leaves an export.
#include "ConverterExports.h"
#include "Errors.h"
#include "UmDriver.h"

#include <new>

// Exported by name through tvrumpd2k.def (undecorated on i686 too).
#define UMPD_EXPORT extern "C"

namespace {

// The gate for the exports that work on a running job: null unless fromHandle accepts the handle
// and the started bit is set. The bit is tested alone because kWriteFailed or kAborted may have
// been added since.
UmDriver* startedJob(HANDLE handle) {
    UmDriver* d = UmDriver::fromHandle(handle);
    return d && (d->flags() & UmDriver::kStarted) ? d : nullptr;
}

// Text arguments arrive wide; the library may be built either way.
TString argText(const WCHAR* s) {
#ifdef UNICODE
    return s ? TString(s) : TString();
#else
    // Null becomes an empty string, so a caller that must tell the two apart looks at the raw
    // pointer itself.
    return s ? toNarrowString(s) : TString();
#endif
}

// Creates a job and runs `start` on it. The caller owns the returned handle until DocEnd or
// DrvSplClose deletes the job; on failure nothing is handed out.
template <class Job, class Start>
HANDLE startJob(Start start) {
    Job* job = new (std::nothrow) Job;
    if (!job) return nullptr;
    // Equality, not a bit test: a start that reports success but leaves another flag set is
    // refused and deleted too.
    if (start(*job) && job->flags() == UmDriver::kStarted) return job;
    delete job;
    return nullptr;
}

}  // namespace

UMPD_EXPORT HANDLE WINAPI DocStart2K(HANDLE printer, DWORD jobId, const WCHAR* printerName, const WCHAR* docName) {
    try {
        TString doc = argText(docName);
        // `doc` lives only until this call returns, which is long enough for initDocument itself.
        // A missing document name is passed on as null, not as an empty string.
        return startJob<UmDriver2k>(
            [&](UmDriver2k& job) { return job.initDocument(printer, jobId, docName ? doc.c_str() : nullptr); });
    } catch (...) {
        return nullptr;
    }
}

UMPD_EXPORT HANDLE WINAPI DocStart(const WCHAR* printerName) {
    try {
        if (!printerName) {
            umpdError("DocStart - invalid printer name %s\n", "(null)");
            return nullptr;
        }
        TString name = argText(printerName);
        // This way in knows only the printer's name, so there is no spooler handle and the job id
        // is 0; DrvSplStartDoc passes the handle and id and no name.
        return startJob<UmDriver>([&](UmDriver& job) { return job.init(nullptr, 0, name.c_str()); });
    } catch (...) {
        return nullptr;
    }
}

namespace {

// One write of a job; a failed write makes every later write of the job fail.
BOOL writeJob(HANDLE handle, const void* buf, DWORD len, const char* badHandleText) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("%s", badHandleText);
            return FALSE;
        }
        // If the second of three writes fails, the third returns FALSE here without reaching
        // write(), so no later bytes follow a gap.
        if (job->flags() & UmDriver::kWriteFailed) return FALSE;
        if (job->write(buf, len)) return TRUE;
        job->setFlag(UmDriver::kWriteFailed);
        return FALSE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

UMPD_EXPORT BOOL WINAPI DocWrite(HANDLE handle, const void* buf, DWORD len) {
    return writeJob(handle, buf, len, "DocWrite invalid parms");
}

// Ends the job and also frees it, whatever endDoc returned, so the handle is dead afterwards.
// DrvSplEndDoc differs: there the job lives on until DrvSplClose.
UMPD_EXPORT BOOL WINAPI DocEnd(HANDLE handle) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("DocEnd invalid parms");
            return FALSE;
        }
        BOOL ok = job->endDoc() ? TRUE : FALSE;
        delete job;
        return ok;
    } catch (...) {
        return FALSE;
    }
}

// A bad handle or an exception gives the caller's default, so the result alone doesn't tell a
// failure from a value that isn't set.
UMPD_EXPORT int WINAPI getIntVal(HANDLE handle, const WCHAR* name, int def) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("getPrinterName invalid parms");
            return def;
        }
        return job->options().getInt(argText(name).c_str(), def);
    } catch (...) {
        return def;
    }
}

UMPD_EXPORT BOOL WINAPI getStringVal(HANDLE handle, const WCHAR* name, WCHAR* buf, DWORD len, const WCHAR* def) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("getPrinterName invalid parms");
            return FALSE;
        }
        // Without room for even the terminator nothing can be returned.
        if (!buf || len == 0) return FALSE;
#ifdef UNICODE
        job->options().getString(name, buf, len, def);
#else
        // The options fill a narrow buffer first, and the text is widened from there; `len` counts
        // characters in both.
        std::string value(len, '\0');
        TString d = argText(def);
        // Keeps a null default distinct from an empty one, which argText alone would merge.
        job->options().getString(argText(name).c_str(), &value[0], len, def ? d.c_str() : nullptr);
        // Copies at most len - 1 characters and always ends the text: with len 4, "abcdef" arrives
        // as "abc".
        lstrcpynW(buf, toWideString(value.c_str()).c_str(), static_cast<int>(len));
#endif
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

UMPD_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId) {
    try {
        return startJob<UmDriver>([&](UmDriver& job) { return job.init(printer, jobId, nullptr); });
    } catch (...) {
        return nullptr;
    }
}

UMPD_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE handle, void* buf, DWORD len, DWORD* written) {
    // Only bytes that went out are reported written.
    if (written) *written = 0;
    BOOL ok = writeJob(handle, buf, len, "DrvSplWritePrinter - invalid parms");
    if (ok && written) *written = len;
    return ok;
}

namespace {

// A page hook: nothing to do for a started job.
BOOL pageHook(HANDLE handle, const char* badHandleText) {
    try {
        // Needs no more than the started bit, so the hook also succeeds after a failed write.
        if (startedJob(handle)) return TRUE;
        umpdError("%s", badHandleText);
    } catch (...) {
    }
    return FALSE;
}

}  // namespace

UMPD_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE handle) { return pageHook(handle, "DrvSplStartPage invalid parms"); }

UMPD_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE handle) { return pageHook(handle, "DrvSplEndPage invalid parms"); }

UMPD_EXPORT BOOL WINAPI DrvSplEndDoc(HANDLE handle) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("DrvSplEndDoc - invalid parms");
            return FALSE;
        }
        // The job isn't deleted here; the handle stays valid and must still go to DrvSplClose.
        return job->endDoc() ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

UMPD_EXPORT BOOL WINAPI DrvSplAbort(HANDLE handle) {
    try {
        UmDriver* job = startedJob(handle);
        if (!job) {
            umpdError("DrvSplAbort invalid parms");
            return FALSE;
        }
        // Only marks the job: it is neither ended nor freed, and DrvSplClose is still due.
        job->setFlag(UmDriver::kAborted);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

UMPD_EXPORT void WINAPI DrvSplClose(HANDLE handle) {
    try {
        // Asks fromHandle directly instead of startedJob, so the job is freed whatever its flags
        // say. The handle must not be used afterwards.
        UmDriver* job = UmDriver::fromHandle(handle);
        if (!job) {
            umpdError("DrvSplClose - invalid parms");
            return;
        }
        delete job;
    } catch (...) {
    }
}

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

// An empty class the library has always exported.
class CUmpd {
public:
    CUmpd& operator=(const CUmpd&);
};
CUmpd& CUmpd::operator=(const CUmpd&) { return *this; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
