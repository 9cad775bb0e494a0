/*
 * Walks printers, reads printer and job records, removes jobs and switches the thread between the
 * spooler's identity and the client's. Lists and records take two spooler calls: the first asks
 * for the size, the second fills a byte buffer that holds the structures together with the strings
 * they point to. Such a buffer is freed as one block, so a text must be copied out before that.
 * The job queries and cancelAllJobs build on getAllJobs, which first reads the printer's own
 * record for its job count.
 */
#include "PrinterAccess.h"

#include "Errors.h"
#include "OsVersion.h"
#include "PrinterOptions.h"

#include <vector>

const TCHAR kSuiteDriverName[] = TEXT("Talvora Quiremill");

namespace {

// Cuts the text to len - 1 characters and terminates it. Null text gives the empty one; a null or
// zero-length target is left alone.
void copyText(TCHAR* out, std::size_t len, const TCHAR* text) {
    if (!out || len == 0) return;
    lstrcpyn(out, text ? text : TEXT(""), static_cast<int>(len));
}

// The invariant locale keeps the result independent of the user's language settings. A failed
// comparison returns 0, which counts as different.
bool sameText(const TCHAR* a, const TCHAR* b) {
    return CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

}  // namespace

bool iteratePrinters(PrinterIteratorCallback& cb) {
    DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // With no buffer this call can only report the size, so its result is ignored and needed is
    // what counts.
    spooler().enumPrinters(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> buf(needed);
    if (!spooler().enumPrinters(flags, nullptr, 2, buf.data(), needed, &needed, &count)) return false;
    const PRINTER_INFO_2* printers = reinterpret_cast<const PRINTER_INFO_2*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (cb.callback(&printers[i])) return true;
    return false;
}

// Keeps the pointers, not copies, so the port text and the buffer must outlive the walk. The
// buffer is emptied here, so it reads as empty when no printer matches.
FindPort::FindPort(const TCHAR* port, TCHAR* out, std::size_t outLen) : port_(port), out_(out), outLen_(outLen) {
    copyText(out_, outLen_, TEXT(""));
}

bool FindPort::callback(const PRINTER_INFO_2* printer) {
    if (!printer || !printer->pDriverName || !printer->pPortName || !port_) return false;
    if (!sameText(printer->pDriverName, kSuiteDriverName)) return false;
    // Turns the printer's port into its comma form: "\\srv\P1:" becomes ",,srv,P1:". The wanted
    // port may equal either form.
    TString commas = printer->pPortName;
    for (TCHAR& c : commas)
        if (c == TEXT('\\')) c = TEXT(',');
    if (!sameText(printer->pPortName, port_) && !sameText(commas.c_str(), port_)) return false;
    copyText(out_, outLen_, printer->pPrinterName);
    return true;
}

bool openPrinterFor(const TCHAR* name, DWORD access, HANDLE* out) {
    if (!out) return false;
    *out = nullptr;
    if (!name || !*name) return false;
#ifdef UNICODE
    WString wide = name;
#else
    WString wide = toWideString(name);
#endif
    DEVMODEW dm;
    PrinterOptions::fillDefaultDevMode(dm, name);
    // The datatype field is a pointer to non-const characters, so the text lives in a writable
    // array instead of a literal.
    WCHAR raw[] = {'R', 'A', 'W', 0};
    PRINTER_DEFAULTSW defaults = {raw, &dm, access};
    HANDLE h = nullptr;
    if (!spooler().openPrinterW(&wide[0], &h, &defaults) || !h) return false;
    *out = h;
    return true;
}

// The old record is freed before anything can fail, so a pointer from an earlier call is dead even
// when this one returns null.
PRINTER_INFO_2* PrinterInfoContainer::readPrinterInfo2() {
    freeInfo();
    if (!printer_) return nullptr;
    DWORD needed = 0;
    spooler().getPrinter(printer_, 2, nullptr, 0, &needed);
    if (needed == 0) return nullptr;
    info_ = new BYTE[needed];
    if (!spooler().getPrinter(printer_, 2, info_, needed, &needed)) {
        freeInfo();
        return nullptr;
    }
    return reinterpret_cast<PRINTER_INFO_2*>(info_);
}

// Reads the record anew, which also ends the life of a pointer that readPrinterInfo2 returned
// before.
void PrinterInfoContainer::getPrinterName(TCHAR* out, std::size_t len) {
    PRINTER_INFO_2* info = readPrinterInfo2();
    copyText(out, len, info && info->pPrinterName ? info->pPrinterName : TEXT(""));
}

void PrinterInfoContainer::freeInfo() {
    delete[] info_;
    // Makes a second call, or the destructor after it, delete null, which does nothing.
    info_ = nullptr;
}

PRINTER_INFO_2* PrinterInfoContainer::getPrinterInfo2(const TCHAR* name) {
    HANDLE h;
    if (!openPrinterFor(name, PRINTER_ACCESS_USE, &h)) return nullptr;
    PrinterInfoContainer reader(h);
    PRINTER_INFO_2* copy = nullptr;
    if (reader.readPrinterInfo2()) {
        copy = reinterpret_cast<PRINTER_INFO_2*>(reader.info_);
        reader.info_ = nullptr;  // the caller owns it now
    }
    // The container does not close its handle. The record is memory of its own and stays valid
    // after the close.
    spooler().closePrinter(h);
    return copy;
}

// The record was allocated as an array of BYTE and must be deleted as one.
void freePrinterInfo2(PRINTER_INFO_2* info) { delete[] reinterpret_cast<BYTE*>(info); }

JOB_INFO_2* getAllJobs(HANDLE printer, DWORD* count) {
    if (count) *count = 0;
    PrinterInfoContainer reader(printer);
    PRINTER_INFO_2* info = reader.readPrinterInfo2();
    if (!info || info->cJobs == 0) return nullptr;
    DWORD jobs = info->cJobs;
    DWORD needed = 0, returned = 0;
    // Asks for one job more than the printer counted. The count handed out is the smaller of the
    // two: 3 counted and 2 listed gives 2, and so does 2 counted and 3 listed.
    spooler().enumJobs(printer, 0, jobs + 1, 2, nullptr, 0, &needed, &returned);
    if (needed == 0) return nullptr;
    BYTE* buf = new BYTE[needed];
    if (!spooler().enumJobs(printer, 0, jobs + 1, 2, buf, needed, &needed, &returned)) {
        delete[] buf;
        return nullptr;
    }
    // The printer's count can run ahead of the list; only listed jobs count.
    if (count) *count = returned < jobs ? returned : jobs;
    return reinterpret_cast<JOB_INFO_2*>(buf);
}

void freeJobs(JOB_INFO_2* jobs) { delete[] reinterpret_cast<BYTE*>(jobs); }

bool jobCompleted(HANDLE printer, DWORD jobId) {
    DWORD count = 0;
    JOB_INFO_2* jobs = getAllJobs(printer, &count);
    // A list that cannot be read gives the same answer as an empty queue.
    if (!jobs) return true;
    bool completed = true;
    for (DWORD i = 0; i < count; ++i)
        if (jobs[i].JobId == jobId) {
            completed = (jobs[i].Status & kJobFailedMask) == 0;
            break;
        }
    freeJobs(jobs);
    return completed;
}

DWORD getCurrentPrintJobDocName(HANDLE printer, TCHAR* out, std::size_t len) {
    copyText(out, len, TEXT(""));
    DWORD count = 0;
    JOB_INFO_2* jobs = getAllJobs(printer, &count);
    if (!jobs) return 0;
    DWORD best = 0, id = 0;
    const TCHAR* doc = nullptr;
    for (DWORD i = 0; i < count; ++i)
        if (i == 0 || jobs[i].Position > best) {
            best = jobs[i].Position;
            id = jobs[i].JobId;
            doc = jobs[i].pDocument;
        }
    // doc points into the job buffer, so it is copied before freeJobs.
    copyText(out, len, doc);
    freeJobs(jobs);
    return id;
}

bool deletePrintJob(HANDLE printer, DWORD jobId) {
    return spooler().setJob(printer, jobId, isWindows9x() ? JOB_CONTROL_CANCEL : JOB_CONTROL_DELETE) != FALSE;
}

// Works on a list taken beforehand, so deleting does not disturb the loop. True says only that
// there were jobs to look at, not that one matched or was removed.
bool cancelAllJobs(HANDLE printer, DWORD filter, const TCHAR* user) {
    DWORD count = 0;
    JOB_INFO_2* jobs = getAllJobs(printer, &count);
    if (!jobs) return false;
    for (DWORD i = 0; i < count; ++i) {
        if (filter != 0 && (jobs[i].Status & filter) == 0) continue;
        if (user && (!jobs[i].pUserName || lstrcmpi(jobs[i].pUserName, user) != 0)) continue;
        deletePrintJob(printer, jobs[i].JobId);
    }
    freeJobs(jobs);
    return true;
}

// Releases the library only; going back to the client's identity takes a call of
// impersonatePrinterClient.
SpoolerIdentity::~SpoolerIdentity() {
    if (spoolss_) FreeLibrary(spoolss_);
}

bool SpoolerIdentity::revertToPrinterSelf() {
    // spoolss_ stays null here, which turns the later impersonatePrinterClient into a no-op that
    // succeeds.
    if (isWindows9x()) return true;
    if (!spoolss_) spoolss_ = LoadLibrary(TEXT("spoolss.dll"));
    if (!spoolss_) {
        showLastErrorBox(TEXT("LoadLibrary spoolss.dll"), MB_OK);
        return false;
    }
    using Revert = HANDLE(WINAPI*)();
    Revert revert = reinterpret_cast<Revert>(reinterpret_cast<void*>(GetProcAddress(spoolss_, "RevertToPrinterSelf")));
    if (!revert) {
        showLastErrorBox(TEXT("GetProcAddress RevertToPrinterSelf"), MB_OK);
        FreeLibrary(spoolss_);
        spoolss_ = nullptr;
        return false;
    }
    // On success the library stays loaded and the token is kept, since impersonatePrinterClient
    // needs both. The failure paths reset spoolss_, so nothing is left to undo.
    token_ = revert();
    if (!token_) {
        // Going on would write with whatever identity the thread has now.
        showLastErrorBox(TEXT("RevertToPrinterSelf"), MB_OK);
        FreeLibrary(spoolss_);
        spoolss_ = nullptr;
        return false;
    }
    return true;
}

bool SpoolerIdentity::impersonatePrinterClient() {
    if (!spoolss_) return true;
    using Impersonate = BOOL(WINAPI*)(HANDLE);
    Impersonate impersonate = reinterpret_cast<Impersonate>(
        reinterpret_cast<void*>(GetProcAddress(spoolss_, "ImpersonatePrinterClient")));
    bool ok = true;
    if (token_) {
        ok = impersonate && impersonate(token_);
        if (!ok) showLastErrorBox(TEXT("ImpersonatePrinterClient"), MB_OK);
    }
    // Token and library are given up even when the switch failed, so a second call finds no
    // library and returns true.
    token_ = nullptr;
    FreeLibrary(spoolss_);
    spoolss_ = nullptr;
    return ok;
}
