// The exports of tvrumpd9, the hand-off for the Windows 9x printer graphics
// driver: DocStart, DocWrite and DocEnd under plain names in the C calling
// convention, with narrow text. The job handle travels as a 32-bit number.
// No DocStart2K, no spooler hooks, no converter in this build.
#include "DebuggerReporter.h"
#include "JobCalls.h"

#ifdef UNICODE
#error "tvrumpd9 is the narrow build"
#endif

#define EXPORT_9X extern "C"

namespace {

HANDLE handleOf(unsigned long job) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(job)); }
unsigned long jobOf(HANDLE h) { return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(h)); }

}  // namespace

EXPORT_9X unsigned long __cdecl DocStart(char* printerName) { return jobOf(jobcalls::startByName(printerName)); }

EXPORT_9X unsigned long __cdecl DocWrite(unsigned long job, void* buf, int len) {
    return jobcalls::write(handleOf(job), buf, static_cast<DWORD>(len));
}

EXPORT_9X unsigned long __cdecl DocEnd(unsigned long job) { return jobcalls::end(handleOf(job)); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Inside the spooler there is nobody to answer a box.
    if (reason == DLL_PROCESS_ATTACH) reportToDebugger();
    return TRUE;
}
