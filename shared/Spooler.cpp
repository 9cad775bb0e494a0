#include "Spooler.h"

BOOL Spooler::getPrinterDriverDirectory(LPTSTR environment, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    return GetPrinterDriverDirectory(nullptr, environment, level, buf, cb, needed);
}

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
};

SystemSpooler g_system;
Spooler* g_spooler = &g_system;

}  // namespace

Spooler& spooler() { return *g_spooler; }

Spooler* setSpooler(Spooler* s) {
    Spooler* old = g_spooler;
    g_spooler = s ? s : &g_system;
    return old == &g_system ? nullptr : old;
}
