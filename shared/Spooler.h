// The print spooler behind one interface: the system's spooler in use, a
// scriptable stand-in in tests for states Wine's spooler cannot produce
// (paused jobs, paper out, a failing list).
#pragma once

#include <windows.h>
#include <winspool.h>

class Spooler {
public:
    virtual ~Spooler() = default;
    virtual BOOL enumPrinters(DWORD flags, LPTSTR name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                              LPDWORD returned) = 0;
    // Opening is always wide: the default device mode is the wide record.
    virtual BOOL openPrinterW(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) = 0;
    virtual BOOL closePrinter(HANDLE printer) = 0;
    virtual BOOL getPrinter(HANDLE printer, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) = 0;
    virtual BOOL enumJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buf, DWORD cb,
                          LPDWORD needed, LPDWORD returned) = 0;
    virtual BOOL getJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) = 0;
    virtual BOOL setJob(HANDLE printer, DWORD jobId, DWORD command) = 0;
    virtual BOOL writePrinter(HANDLE printer, LPVOID buf, DWORD cb, LPDWORD written) = 0;
    // The local printer-driver folder.
    virtual BOOL getPrinterDriverDirectory(LPTSTR environment, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) = 0;
};

// The spooler every printer and job call of the process goes through.
Spooler& spooler();
// Replaces it (null: the default again); returns the one set before, null for
// the default. For tests.
Spooler* setSpooler(Spooler* s);
// The spooler of a process that sets none: the system's (SystemSpooler.cpp).
// A library that runs inside the spooler defines its own in place of it, and
// so links nothing of winspool.
Spooler& defaultSpooler();
