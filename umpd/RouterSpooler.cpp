// The NT 4.0 build runs inside the spooler process: it calls the spooler
// through the spooler's own router library spoolss, bound at the first call,
// and links nothing of winspool.
#include "Spooler.h"

#ifndef UNICODE
#error "the router speaks wide text only"
#endif

namespace {

// The router's entry points, bound once; a missing one fails its calls.
struct Router {
    // The pointers start out null and stay so when the library or the entry point is not there;
    // the calls below test for that. Each signature is written out by hand and has to match the
    // system's, WINAPI included, since the cast in bind hides a mismatch from the compiler.
    BOOL(WINAPI* enumPrinters)(DWORD, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) = nullptr;
    BOOL(WINAPI* openPrinter)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW) = nullptr;
    BOOL(WINAPI* closePrinter)(HANDLE) = nullptr;
    BOOL(WINAPI* getPrinter)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD) = nullptr;
    BOOL(WINAPI* enumJobs)(HANDLE, DWORD, DWORD, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) = nullptr;
    BOOL(WINAPI* getJob)(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) = nullptr;
    BOOL(WINAPI* setJob)(HANDLE, DWORD, DWORD, LPBYTE, DWORD) = nullptr;
    BOOL(WINAPI* writePrinter)(HANDLE, LPVOID, DWORD, LPDWORD) = nullptr;
    BOOL(WINAPI* getDriverDirectory)(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD) = nullptr;

    // Without the library every pointer stays null, and each call fails on its own instead of the
    // build failing to load. The library is not released, because the pointers are used until the
    // process ends.
    Router() {
        HMODULE spoolss = LoadLibrary(TEXT("spoolss.dll"));
        if (!spoolss) return;
        bind(spoolss, "EnumPrintersW", enumPrinters);
        bind(spoolss, "OpenPrinterW", openPrinter);
        bind(spoolss, "ClosePrinter", closePrinter);
        bind(spoolss, "GetPrinterW", getPrinter);
        bind(spoolss, "EnumJobsW", enumJobs);
        bind(spoolss, "GetJobW", getJob);
        bind(spoolss, "SetJobW", setJob);
        bind(spoolss, "WritePrinter", writePrinter);
        bind(spoolss, "GetPrinterDriverDirectoryW", getDriverDirectory);
    }
    template <class Fn>
    static void bind(HMODULE module, const char* name, Fn& fn) {
        // Goes through void* because compilers may warn about a direct cast between unlike
        // function types.
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

const Router& router() {
    // Built at the first call, so the library is loaded only when a spooler call is really made.
    // Later calls reuse the same table.
    static Router r;
    return r;
}

// The result of a call whose entry point was not bound. Only the last error is set: counts such as
// needed and returned stay as the caller left them, so a caller that reads them afterwards must
// set them to zero first.
BOOL missing() {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

class RouterSpooler : public Spooler {
public:
    // LPTSTR is LPWSTR here, which the UNICODE check at the top ensures, so names pass to the
    // router without conversion.
    BOOL enumPrinters(DWORD flags, LPTSTR name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                      LPDWORD returned) override {
        auto fn = router().enumPrinters;
        return fn ? fn(flags, name, level, buf, cb, needed, returned) : missing();
    }
    BOOL openPrinterW(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) override {
        auto fn = router().openPrinter;
        return fn ? fn(name, printer, defaults) : missing();
    }
    BOOL closePrinter(HANDLE printer) override {
        auto fn = router().closePrinter;
        return fn ? fn(printer) : missing();
    }
    BOOL getPrinter(HANDLE printer, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override {
        auto fn = router().getPrinter;
        return fn ? fn(printer, level, buf, cb, needed) : missing();
    }
    BOOL enumJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                  LPDWORD returned) override {
        auto fn = router().enumJobs;
        return fn ? fn(printer, first, count, level, buf, cb, needed, returned) : missing();
    }
    BOOL getJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override {
        auto fn = router().getJob;
        return fn ? fn(printer, jobId, level, buf, cb, needed) : missing();
    }
    BOOL setJob(HANDLE printer, DWORD jobId, DWORD command) override {
        auto fn = router().setJob;
        // Level 0 with no job data asks for the command alone, such as a delete, and leaves the
        // job's settings as they are.
        return fn ? fn(printer, jobId, 0, nullptr, command) : missing();
    }
    BOOL writePrinter(HANDLE printer, LPVOID buf, DWORD cb, LPDWORD written) override {
        auto fn = router().writePrinter;
        return fn ? fn(printer, buf, cb, written) : missing();
    }
    BOOL getPrinterDriverDirectory(LPTSTR environment, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override {
        auto fn = router().getDriverDirectory;
        // The router's call takes a server name first, which this interface does not offer: null
        // means the local machine.
        return fn ? fn(nullptr, environment, level, buf, cb, needed) : missing();
    }
};

}  // namespace

// In place of the system's: this library runs inside the spooler.
Spooler& defaultSpooler() {
    // Inside this function the name hides the router() function above. The object holds no data of
    // its own; the bound pointers live in that function's table.
    static RouterSpooler router;
    return router;
}
