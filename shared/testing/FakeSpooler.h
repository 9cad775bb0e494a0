// Test stand-in for the print spooler: printers and jobs as the test sets
// them, including states Wine's spooler never shows (paused, paper out), and
// a record of what was asked of it. Installs itself while it lives.
#pragma once

#include "Spooler.h"
#include "TString.h"

#include <string>
#include <utility>
#include <vector>

struct FakeJob {
    DWORD id;
    TString document;
    DWORD status;
    DWORD position;
    TString user = TString();  // who printed it
};

struct FakePrinter {
    TString name;
    TString port;
    TString driver;
    std::vector<FakeJob> jobs;
    bool failGetPrinter = false;
};

class FakeSpooler : public Spooler {
public:
    FakeSpooler() : previous_(setSpooler(this)) {}
    ~FakeSpooler() override { setSpooler(previous_); }

    BOOL enumPrinters(DWORD flags, LPTSTR name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                      LPDWORD returned) override;
    BOOL openPrinterW(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) override;
    BOOL closePrinter(HANDLE printer) override;
    BOOL getPrinter(HANDLE printer, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override;
    BOOL enumJobs(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                  LPDWORD returned) override;
    BOOL getJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override;
    BOOL setJob(HANDLE printer, DWORD jobId, DWORD command) override;
    BOOL writePrinter(HANDLE printer, LPVOID buf, DWORD cb, LPDWORD written) override;
    // The system's driver folder: tests have no other.
    BOOL getPrinterDriverDirectory(LPTSTR environment, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) override {
        return defaultSpooler().getPrinterDriverDirectory(environment, level, buf, cb, needed);
    }

    // The handle a test passes for printer `index` without opening it.
    static HANDLE handleOf(std::size_t index) { return reinterpret_cast<HANDLE>(0x1000 + index); }

    std::vector<FakePrinter> printers;
    bool failEnumPrinters = false;
    bool failEnumJobs = false;
    bool failWrite = false;
    std::vector<std::pair<DWORD, DWORD>> setJobCalls;  // job id, command
    std::string written;                               // every byte WritePrinter took
    int openCount = 0;
    int closeCount = 0;
    DEVMODEW lastDevMode = {};
    WString lastDatatype;
    DWORD lastAccess = 0;
    // A spooler that hangs: while set, every call first waits until it is
    // signalled, counted in `held` as it starts to wait.
    HANDLE hangUntil = nullptr;
    volatile LONG held = 0;

private:
    FakePrinter* printerOf(HANDLE h);
    void hangIfAsked();
    Spooler* previous_;
};
