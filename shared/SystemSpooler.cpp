// The system's spooler, winspool: the spooler of every process that sets no
// other. In a file of its own so that a library that must not link winspool
// (it runs inside the spooler) can bring its own defaultSpooler instead.
#include "OsVersion.h"
#include "Spooler.h"
#include "TString.h"

#include <vector>

namespace {

class SystemSpooler : public Spooler {
public:
    BOOL enumPrinters(DWORD flags, LPTSTR name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                      LPDWORD returned) override {
        return EnumPrinters(flags, name, level, buf, cb, needed, returned);
    }
    BOOL openPrinterW(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) override {
        return OpenPrinterW(name, printer, defaults);
    }
    BOOL closePrinter(HANDLE printer) override { return ClosePrinter(printer); }
    BOOL getPrinter(HANDLE printer, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override {
        return GetPrinter(printer, level, buf, cb, needed);
    }
    BOOL enumJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                  LPDWORD returned) override {
        return EnumJobs(printer, first, count, level, buf, cb, needed, returned);
    }
    BOOL getJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override {
        return GetJob(printer, jobId, level, buf, cb, needed);
    }
    BOOL setJob(HANDLE printer, DWORD jobId, DWORD command) override {
        return SetJob(printer, jobId, 0, nullptr, command);
    }
    BOOL writePrinter(HANDLE printer, LPVOID buf, DWORD cb, LPDWORD written) override {
        return WritePrinter(printer, buf, cb, written);
    }
    BOOL getPrinterDriverDirectory(LPTSTR environment, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override {
#ifdef UNICODE
        if (isWindows9x()) {
            // Windows 9x has only the narrow call; sizes stay in bytes of wide text.
            std::string env = environment ? toNarrowString(environment) : std::string();
            DWORD narrowBytes = cb / sizeof(WCHAR);
            std::vector<char> narrow(narrowBytes ? narrowBytes : 1, 0);
            DWORD narrowNeeded = 0;
            BOOL ok = GetPrinterDriverDirectoryA(nullptr, environment ? &env[0] : nullptr, level,
                                                 narrowBytes ? reinterpret_cast<BYTE*>(narrow.data()) : nullptr,
                                                 narrowBytes, &narrowNeeded);
            if (needed) *needed = narrowNeeded * sizeof(WCHAR);
            if (ok && buf && cb >= sizeof(WCHAR))
                toWide(reinterpret_cast<WCHAR*>(buf), narrow.data(), static_cast<int>(cb / sizeof(WCHAR)));
            return ok;
        }
#endif
        return GetPrinterDriverDirectory(nullptr, environment, level, buf, cb, needed);
    }
};

}  // namespace

Spooler& defaultSpooler() {
    static SystemSpooler system;
    return system;
}
