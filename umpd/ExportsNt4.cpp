// The exports of tvrumpd, the hand-off for the printer graphics driver of
// Windows NT 4.0: the job calls in the standard-call convention under their
// C++ names (tvrumpd.def gives each its decorated name and ordinal) and the
// spooler hooks the NT 4.0 spooler calls for each job. The job handle travels
// as a 32-bit number. Wide text; no converter in this build.
#include "DebuggerReporter.h"
#include "JobCalls.h"

#define NT4_EXPORT extern "C"

namespace {

// This build reports every refused hook and ends an aborted job.
const jobcalls::HookRules kHooks = {true, true, true};

HANDLE handleOf(unsigned long job) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(job)); }
unsigned long jobOf(HANDLE h) { return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(h)); }

}  // namespace

// ?DocStart2K@@YGKPAXKPA_W1@Z
NT4_EXPORT unsigned long WINAPI Nt4DocStart2K(void* printer, unsigned long jobId, WCHAR* printerName,
                                              WCHAR* docName) {
    return jobOf(jobcalls::startDocument(printer, jobId, docName));
}

// ?DocStart@@YGKPA_W@Z
NT4_EXPORT unsigned long WINAPI Nt4DocStart(WCHAR* printerName) { return jobOf(jobcalls::startByName(printerName)); }

// ?DocWrite@@YGKKPAXH@Z
NT4_EXPORT unsigned long WINAPI Nt4DocWrite(unsigned long job, void* buf, int len) {
    return jobcalls::write(handleOf(job), buf, static_cast<DWORD>(len));
}

// ?DocEnd@@YGKK@Z
NT4_EXPORT unsigned long WINAPI Nt4DocEnd(unsigned long job) { return jobcalls::end(handleOf(job)); }

NT4_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId) {
    return jobcalls::splStartDoc(kHooks, printer, jobId);
}

NT4_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE job, LPVOID buf, DWORD len, LPDWORD written) {
    return jobcalls::splWritePrinter(kHooks, job, buf, len, written);
}

NT4_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE job) { return jobcalls::splStartPage(job); }

NT4_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE job) { return jobcalls::splEndPage(job); }

NT4_EXPORT BOOL WINAPI DrvSplEndDoc(HANDLE job) { return jobcalls::splEndDoc(job); }

NT4_EXPORT void WINAPI DrvSplAbort(HANDLE job) { jobcalls::splAbort(kHooks, job); }

NT4_EXPORT void WINAPI DrvSplClose(HANDLE job) { jobcalls::splClose(job); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Inside the spooler the debugger output takes what would be boxes
        // (printers and jobs go through the router: RouterSpooler.cpp).
        reportToDebugger();
    }
    return TRUE;
}
