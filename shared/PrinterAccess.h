// Printers and jobs: walking the installed printers, finding the suite's
// printer on a port, opening a printer, reading its PRINTER_INFO_2, listing,
// judging and removing its jobs, and acting as the spooler itself.
// Spooler failures are quiet here: false, null, 0 or the empty text.
#pragma once

#include "Spooler.h"
#include "TString.h"

#include <cstddef>

// The driver name that marks the suite's printers.
extern const TCHAR kSuiteDriverName[];

// Job status bits that make a spooled job count as not completed.
const DWORD kJobFailedMask = JOB_STATUS_PAUSED | JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT |
                             JOB_STATUS_BLOCKED_DEVQ;

class PrinterIteratorCallback {
public:
    virtual ~PrinterIteratorCallback() = default;
    // True stops the walk.
    virtual bool callback(const PRINTER_INFO_2* printer) = 0;
};

// The local printers and the connections, in the spooler's order; true when a
// callback stopped the walk.
bool iteratePrinters(PrinterIteratorCallback& cb);

// The suite's printer on a port, the port given with "\" or with "," for "\".
class FindPort : public PrinterIteratorCallback {
public:
    FindPort(const TCHAR* port, TCHAR* out, std::size_t outLen);
    bool callback(const PRINTER_INFO_2* printer) override;

private:
    const TCHAR* port_;
    TCHAR* out_;
    std::size_t outLen_;
};

// OpenPrinter of `name` for "RAW" with the default device mode and `access`.
bool openPrinterFor(const TCHAR* name, DWORD access, HANDLE* out);

class PrinterInfoContainer {
public:
    explicit PrinterInfoContainer(HANDLE printer = nullptr) : printer_(printer) {}
    ~PrinterInfoContainer() { freeInfo(); }
    PrinterInfoContainer(const PrinterInfoContainer&) = delete;
    PrinterInfoContainer& operator=(const PrinterInfoContainer&) = delete;

    void setHandle(HANDLE printer) { printer_ = printer; }
    HANDLE handle() const { return printer_; }
    // The record of the held handle, owned by the container until the next
    // read or freeInfo; null without a handle or on failure.
    PRINTER_INFO_2* readPrinterInfo2();
    // The printer's name (`len` characters with the terminator); the empty
    // text when the record cannot be read.
    void getPrinterName(TCHAR* out, std::size_t len);
    void freeInfo();

    // A copy of the named printer's record (free with freePrinterInfo2), read
    // through a printer opened for use and closed again; null on failure.
    static PRINTER_INFO_2* getPrinterInfo2(const TCHAR* name);

private:
    HANDLE printer_;
    BYTE* info_ = nullptr;
};

void freePrinterInfo2(PRINTER_INFO_2* info);

// Every job of the printer (free with freeJobs); `count` is the printer's job
// count. Null and 0 when there are none or a call fails.
JOB_INFO_2* getAllJobs(HANDLE printer, DWORD* count);
void freeJobs(JOB_INFO_2* jobs);

// False only for a listed job with one of the kJobFailedMask bits.
bool jobCompleted(HANDLE printer, DWORD jobId);
// The id of the job with the highest position and its document name
// (`len` characters); 0 and the empty name when there are no jobs.
DWORD getCurrentPrintJobDocName(HANDLE printer, TCHAR* out, std::size_t len);
// Removes the job from the queue (Windows 9x cancels it).
bool deletePrintJob(HANDLE printer, DWORD jobId);
// Deletes every job (filter 0) or every job sharing a status bit with
// `filter`; with `user`, only that user's jobs (names compared without regard
// to case), so that a shared printer keeps other users' documents. False
// when there are no jobs.
bool cancelAllJobs(HANDLE printer, DWORD filter, const TCHAR* user = nullptr);

// Acting as the spooler while a file is written for the driver, and back.
// Each switch reports its failure; the caller fails its job then.
class SpoolerIdentity {
public:
    SpoolerIdentity() = default;
    ~SpoolerIdentity();
    SpoolerIdentity(const SpoolerIdentity&) = delete;
    SpoolerIdentity& operator=(const SpoolerIdentity&) = delete;

    bool revertToPrinterSelf();
    bool impersonatePrinterClient();

private:
    HMODULE spoolss_ = nullptr;
    HANDLE token_ = nullptr;
};
