// The print job behind the hand-off's job handle: from the driver's start of
// a job, through its writes into the output file (or back to the spooler), to
// its end, where the dispatcher learns of the new file.
#pragma once

#include "NamedObjects.h"
#include "OutFile.h"
#include "PrinterAccess.h"
#include "PrinterOptions.h"

class UmDriver {
public:
    static const DWORD kTag = 0x54565244;  // "TVRD"
    enum Flags : DWORD { kStarted = 1, kEnded = 2, kAborted = 4, kWriteFailed = 8 };
    static const int kPathLen = 780;
    static const int kDocNameLen = 260;

    UmDriver();
    virtual ~UmDriver();
    UmDriver(const UmDriver&) = delete;
    UmDriver& operator=(const UmDriver&) = delete;

    virtual bool write(const void* buf, DWORD len);
    virtual bool endDoc();

    // The start used by DocStart (no handle) and DrvSplStartDoc (no name).
    bool init(HANDLE printer, DWORD jobId, const TCHAR* printerName);
    void resetJob();

    // True for a live job object: `handle` may be anything a caller passes.
    static UmDriver* fromHandle(void* handle);

    DWORD tag() const { return tag_; }
    DWORD flags() const { return flags_; }
    void setFlag(DWORD f) { flags_ |= f; }
    PrinterOptions& options() { return options_; }
    const TCHAR* outputPath() const { return outputPath_; }
    const TCHAR* docName() const { return docName_; }

protected:
    void applyIniOverrides();
    void setDocName(const TCHAR* name);
    bool takesLock(GlobalMutexLock& lock);
    bool firstWrite();
    // Deletes the output file when the spooler reports the job as failed,
    // then removes the spooled job; true when the file is still there.
    bool finishSpoolerJob();
    void recordDocument(bool fileKept);

    PrinterOptions options_;
    PrinterInfoContainer info_;
    DWORD tag_ = kTag;
    HANDLE jobPrinter_ = nullptr;
    DWORD jobId_ = 0;
    DWORD flags_ = 0;
    GlobalMutex lock_;
    TCHAR outputPath_[kPathLen] = {};
    TCHAR docName_[kDocNameLen] = {};
    unsigned long long bytes_ = 0;
    bool passthru_ = false;
    OutFile file_;
    SpoolerIdentity identity_;
    // "startprint" went out or the dispatcher was made sure of: the end of
    // even a failed job must then close the dispatcher's window.
    bool announced_ = false;
    bool fileOpened_ = false;
};

// The job of DocStart2K: the printer's own handle and the document's name.
class UmDriver2k : public UmDriver {
public:
    UmDriver2k() = default;
    ~UmDriver2k() override = default;

    bool initDocument(HANDLE printer, DWORD jobId, const TCHAR* docName);
    // The base start takes a printer name in that place: not for this job.
    bool init(HANDLE printer, DWORD jobId, const TCHAR* printerName) = delete;

private:
    void checkIfUpgradeOccured();
};
