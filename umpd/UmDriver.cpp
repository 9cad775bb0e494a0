/*
 * Carries one print job from its start to its end. A start finds the printer, the options and the
 * document's name; the first write that brings data makes sure of the dispatcher, names the file
 * and opens it; the end closes the file, keeps or deletes it, records the result and signals that
 * the job is over. Starts, writes and ends each hold one named lock, and the job's state is reset
 * at the end. A pass-through job sends its data back to the spooler and gets no file. Callers hold
 * a job as a bare pointer, checked against a list of live objects.
 */
#include "UmDriver.h"

#include "Clock.h"
#include "Errors.h"
#include "Handles.h"
#include "HandOffValues.h"
#include "LauncherProxy.h"
#include "ProgramDirectory.h"
#include "RunProgram.h"
#include "NameBuilder.h"
#include "OsVersion.h"
#include "PdfObjectList.h"
#include "Registry.h"
#include "SetFilename.h"

#include <set>

namespace {

// Job objects alive in this process: a handle is looked up here before its
// tag is read, so that a stray pointer from a caller is refused, not followed.
class LiveJobs {
public:
    void add(UmDriver* d) {
        CsLock lock(cs_);
        jobs_.insert(d);
    }
    void remove(UmDriver* d) {
        CsLock lock(cs_);
        jobs_.erase(d);
    }
    // Compares the address alone and does not read through p, so any value may be passed.
    bool contains(void* p) {
        CsLock lock(cs_);
        return jobs_.count(static_cast<UmDriver*>(p)) != 0;
    }

private:
    CriticalSection cs_;
    std::set<UmDriver*> jobs_;
};

LiveJobs& liveJobs() {
    static LiveJobs jobs;
    return jobs;
}

// Every job object opens its lock under this one name, so they all share a single lock, not one
// each.
const TCHAR kLockName[] = TEXT("umdriver");

// A dispatcher that is not running is started this many times, each start
// given this long to come up.
const int kLauncherStarts = 10;
// Ten starts of 540 ms make a wait of up to 5.4 seconds. The job lock is held meanwhile, so other
// jobs wait too.
const DWORD kLauncherStartWaitMs = 540;

}  // namespace

UmDriver::UmDriver() {
    lock_.create(kLockName);
    pdfObjectListClear();
    // Entered last, when the members are built, so a lookup cannot find a half-made job.
    liveJobs().add(this);
}

UmDriver::~UmDriver() {
    // Leaves the list first, so the handle is refused while the object is being taken down. The
    // tag is cleared after resetJob, which would set it again.
    liveJobs().remove(this);
    resetJob();
    tag_ = 0;
    file_.close();
    info_.freeInfo();
}

UmDriver* UmDriver::fromHandle(void* handle) {
    if (!handle || !liveJobs().contains(handle)) return nullptr;
    UmDriver* d = static_cast<UmDriver*>(handle);
    return d->tag_ == kTag ? d : nullptr;
}

// Brings the job's own state back to the beginning but leaves the options, the printer info, the
// pass-through choice and the open file alone. Callers that have a file must close it first, and
// must set any flag that is to last afterwards, since all flags are cleared here.
void UmDriver::resetJob() {
    tag_ = kTag;
    jobPrinter_ = nullptr;
    jobId_ = 0;
    flags_ = 0;
    outputPath_[0] = 0;
    docName_[0] = 0;
    bytes_ = 0;
    announced_ = false;
    fileOpened_ = false;
    pdfObjectListClear();
}

// A null name counts as empty. The field length includes the terminating zero, so at most 259
// characters stay.
void UmDriver::setDocName(const TCHAR* name) {
    // Longer names are cut to the field.
    lstrcpyn(docName_, name ? name : TEXT(""), kDocNameLen);
}

// The caller owns the lock and keeps it until its own scope ends; this only looks at whether it
// was had, and reports when it was not.
bool UmDriver::takesLock(GlobalMutexLock& lock) {
    if (lock.locked()) return true;
    // Running unlocked would let two jobs name and create one file.
    showLastErrorBox(TEXT("umpd - Could not take the job lock \"umdriver\""), MB_OK);
    return false;
}

void UmDriver::applyIniOverrides() {
    TCHAR value[32] = TEXT("0");
    readIniSectionValue(TEXT("overrideUserSettings"), value, 32, TEXT("0"));
    if (naming::leadingNumber(TString(value)) == 0) return;
    options_.applyIniSection(true, TEXT("init"));
    options_.applyIniSection(true, nullptr);
}

// Works from a printer handle if there is one, else from the name. Each failure returns before
// kStarted is set.
bool UmDriver::init(HANDLE printer, DWORD jobId, const TCHAR* printerName) {
    GlobalMutexLock lock(lock_);
    if (!takesLock(lock)) return false;
    options_.setName(TEXT(""));
    jobPrinter_ = printer;
    jobId_ = jobId;
    if (printer) {
        info_.setHandle(printer);
    } else {
        if (!printerName) {
            umpdError("umpd - No printer handle or name");
            return false;
        }
        options_.setPrinterName(printerName);
        if (!options_.printerHandle() && !options_.openPrinter(PRINTER_ACCESS_USE)) {
            umpdError("umpd - Could not open printer [%s]", fromTString(printerName).c_str());
            return false;
        }
        info_.setHandle(options_.printerHandle());
    }
    TCHAR name[260];
    info_.getPrinterName(name, 260);
    // An empty name means the handle led to no printer. This is the only test a handle passed in
    // by the caller gets.
    if (!name[0]) {
        HANDLE h = info_.handle();
        umpdError("umpd - Could not retrieve printer info - handle [%d](0x%x), [%s]",
                  static_cast<int>(reinterpret_cast<INT_PTR>(h)), static_cast<unsigned>(reinterpret_cast<UINT_PTR>(h)),
                  printerName ? fromTString(printerName).c_str() : "");
        return false;
    }
    // A start by handle has not named the options yet, as the name was emptied above. A start by
    // name has, and keeps what it set.
    if (!options_.portName()[0] && !options_.printerName()[0]) options_.setPrinterName(name);
    applyIniOverrides();
    options_.readAll();

    if (isWindowsNT4()) {
        // The driver's configuration file is copied as the spooler itself, then the printing
        // user's identity is taken on again for the rest of the job. A failed copy is only
        // reported, but a failed change of identity ends the start.
        if (!identity_.revertToPrinterSelf()) return false;
        if (!options_.copyNameValuesToPrinterDriverConfigFile())
            showLastErrorBox(TEXT("copyNameValuesToPrinterDriverConfigFile failed"), MB_OK);
        if (!identity_.impersonatePrinterClient()) return false;
    }

    passthru_ = options_.getInt(handoff::kPassThrough, 0) != 0;
    if (!passthru_) {
        if (jobPrinter_ && jobId_) {
            DWORD needed = 0;
            // The first call has no buffer and only asks for the size. If that stays 0 or the
            // second call fails, the job goes on without a name. The name lies inside buf, so it
            // is copied before buf goes.
            spooler().getJob(jobPrinter_, jobId_, 2, nullptr, 0, &needed);
            if (needed) {
                std::basic_string<BYTE> buf(needed, 0);
                if (spooler().getJob(jobPrinter_, jobId_, 2, &buf[0], needed, &needed)) {
                    const JOB_INFO_2* job = reinterpret_cast<const JOB_INFO_2*>(buf.data());
                    setDocName(job->pDocument);
                }
            }
        } else {
            TCHAR doc[kDocNameLen];
            // Without a handle and job number the printer's current job supplies the name, and
            // also the number that the end needs to take the job out of the queue.
            DWORD id = options_.getCurrentPrintJobDocName(doc);
            setDocName(doc);
            if (!jobId_) jobId_ = id;
        }
    } else if (!jobPrinter_) {
        // write passes data to the spooler only when jobPrinter_ is set. A pass-through job
        // started by name borrows the options' handle, or its data would end up in a file.
        jobPrinter_ = options_.printerHandle();
    }
    flags_ |= kStarted;
    return true;
}

bool UmDriver2k::initDocument(HANDLE printer, DWORD jobId, const TCHAR* docName) {
    GlobalMutexLock lock(lock_);
    if (!takesLock(lock)) return false;
    jobPrinter_ = printer;
    info_.setHandle(printer);
    jobId_ = jobId;
    TCHAR name[260];
    info_.getPrinterName(name, 260);
    if (!name[0]) {
        umpdError("umpd - Could not retrieve printer info");
        return false;
    }
    options_.setName(name);
    if (docName) setDocName(docName);
    // Comes after setName, because it passes the options' printer name to the setup program.
    checkIfUpgradeOccured();
    applyIniOverrides();
    options_.readAll();
    passthru_ = options_.getInt(handoff::kPassThrough, 0) != 0;
    flags_ |= kStarted;
    return true;
}

void UmDriver2k::checkIfUpgradeOccured() {
    RegistryAccesser run;
    run.openUserKey(KEY_READ, TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
    // Still registered from the NT 4.0 driver folder: setup moves the Run value.
    if (run.getText(TEXT("tvrmsnd.exe"), TEXT("")).find(TEXT("2\\tvrmsnd")) == TString::npos) return;
    const TCHAR* printer = options_.printerName();
    // The name goes between quotes on a command line, where a quote inside it would end the
    // argument early. Such a name is refused and the job goes on without the setup.
    if (!checkSetupPrinterName(printer)) return;
    TCHAR setup[MAX_PATH];
    if (!getProgramFilePath(setup, MAX_PATH, TEXT("tvrsetup.exe"))) return;
    TString cmd = setup;
    cmd += TEXT(" -printer=\"");
    cmd += printer;
    cmd += TEXT("\" -installStartmenu");
    DWORD code = 0;
    runProgram(cmd.c_str(), nullptr, true, &code, 0);
}

// Runs when the first data arrives, not at the start, so a job that writes nothing makes no file
// and opens no window. After a failure fileOpened_ is still false.
bool UmDriver::firstWrite() {
    int show = options_.getInt(handoff::kShowStatusWindow, 1);
    int finish = options_.getInt(handoff::kFinishEvent, 0);
    // A job that ends with the event works without the dispatcher, so it neither looks for one nor
    // announces itself.
    if (finish) show = 0;
    if (!finish) {
        LauncherProxy proxy;
        if (!proxy.isLauncherRunning()) {
            if (isWindowsNT4()) {
                showLastErrorBox(TEXT("Error:tvrmsnd.exe is not running.  Please run it before printing to Quiremill."),
                                 MB_OK);
                return false;
            }
            bool running = false;
            for (int i = 0; i < kLauncherStarts && !running; ++i) {
                proxy.startLauncher();
                activeClock().sleep(kLauncherStartWaitMs);
                running = proxy.isLauncherRunning();
            }
            if (!running) {
                showLastErrorBox(TEXT("Error:tvrmsnd.exe is not running - and attempt to start it failed."), MB_OK);
                return false;
            }
        }
        // Set before the naming and opening, which may still fail: the end then knows it has to
        // send the closing message even without a file.
        announced_ = true;
        if (show) proxy.sendStartPrint();
    }
    SetFilename naming(options_);
    if (!naming.setOutputFilename(docName_, outputPath_, kPathLen)) {
        showLastErrorBox(TEXT("setOutputFilename failed"), MB_OK);
        return false;
    }
    if (!file_.open(outputPath_, false)) {
        showLastErrorBox(outputPath_, MB_OK);
        return false;
    }
    fileOpened_ = true;
    return true;
}

bool UmDriver::write(const void* buf, DWORD len) {
    GlobalMutexLock lock(lock_);
    if (!takesLock(lock)) return false;
    if (passthru_ && jobPrinter_) {
        // Tested before the buffer, so a null buffer with length 0 succeeds here as it does for a
        // file.
        if (len == 0) return true;
        if (!buf) return false;
        DWORD written = 0;
        BOOL ok = spooler().writePrinter(jobPrinter_, const_cast<void*>(buf), len, &written);
        bytes_ += written;
        // A short write counts as failed even if the spooler reports success, though bytes_
        // includes the part that went out.
        return ok && written == len;
    }
    // A write of nothing succeeds and changes nothing.
    if (len == 0) return true;
    if (!buf) return false;
    if (!fileOpened_ && !firstWrite()) return false;
    if (!file_.write(buf, len)) return false;
    bytes_ += len;
    return true;
}

bool UmDriver::finishSpoolerJob() {
    HANDLE h = jobPrinter_ ? jobPrinter_ : options_.printerHandle();
    bool kept = true;
    // The file depends on how the spooler's job stands, but the job itself is removed from the
    // queue in both cases.
    if (h && !jobCompleted(h, jobId_)) {
        DeleteFile(outputPath_);
        kept = false;
    }
    if (h && jobId_) deletePrintJob(h, jobId_);
    return kept;
}

// Must run before resetJob, which empties both the name and the path. The stored name is decoded:
// "a%41+b" becomes "aA b".
void UmDriver::recordDocument(bool fileKept) {
    options_.storePrinterName();
    TString doc = naming::unescapeName<TCHAR>(docName_);
    options_.setString(handoff::kDocName, doc.c_str());
    options_.setString(handoff::kLastFile, fileKept ? outputPath_ : TEXT(""));
}

bool UmDriver::endDoc() { return finishJob(false); }

bool UmDriver::abortDoc() {
    flags_ |= kAborted;
    return finishJob(true);
}

bool UmDriver::finishJob(bool discard) {
    GlobalMutexLock lock(lock_);
    if (!takesLock(lock)) return false;
    int finish = options_.getInt(handoff::kFinishEvent, 0);
    bool failed = discard || (flags_ & kWriteFailed) != 0;
    // Nothing was begun that others could have seen, or the data went to the spooler: there is no
    // file to judge, nothing to record and no one to tell. A job that was announced but got no
    // file goes on below.
    if (passthru_ || (!fileOpened_ && !announced_)) {
        resetJob();
        flags_ |= kEnded;
        return !failed;
    }
    // Closed before any delete, since Windows does not remove a file that is held open without
    // delete sharing.
    file_.close();
    bool kept = fileOpened_;
    if (failed && fileOpened_) {
        // A cut file must not reach the viewer.
        DeleteFile(outputPath_);
        kept = false;
    }
    // Only a file still there needs the spooler's verdict. A job without one is just taken out of
    // the queue.
    if (!isWindows9x() && kept) kept = finishSpoolerJob();
    else if (!isWindows9x()) {
        HANDLE h = jobPrinter_ ? jobPrinter_ : options_.printerHandle();
        if (h && jobId_) deletePrintJob(h, jobId_);
    }
    LauncherProxy proxy;
    recordDocument(kept);
    if (finish) {
        NamedEvent ev(TEXT("FinishPrintEv"), false, true);
        ev.set();
    } else if (proxy.isLauncherRunning()) {
        proxy.sendStopPrint();
    }
    resetJob();
    // Set after resetJob, which would clear it.
    flags_ |= kEnded;
    return !failed;
}
