#include "KillPrintJobThread.h"

#include "Clock.h"

namespace {

// The driver names of the suite all begin with this text, compared byte by
// byte with case.
bool isSuiteDriver(const TCHAR* driver) {
    if (!driver) return false;
    for (const TCHAR* p = kSuiteDriverName; *p; ++p, ++driver)
        if (*driver != *p) return false;
    return true;
}

}  // namespace

bool KillPrintJobThread::FindPrinters::callback(const PRINTER_INFO_2* printer) {
    if (!printer || !printer->pPrinterName || !isSuiteDriver(printer->pDriverName)) return false;
    // A printer that cannot be opened or listed waits for the next pass.
    HANDLE handle = nullptr;
    if (!openPrinterFor(printer->pPrinterName, PRINTER_ACCESS_USE, &handle)) return false;
    cancelAllJobs(handle, JOB_STATUS_PRINTED);
    spooler().closePrinter(handle);
    return false;
}

KillPrintJobThread::KillPrintJobThread() : stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

KillPrintJobThread::~KillPrintJobThread() {
    requestStop();
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
}

bool KillPrintJobThread::start() {
    if (!stop_) return false;
    ResetEvent(stop_.get());
    thread_.reset(CreateThread(nullptr, 0, &KillPrintJobThread::threadMain, this, 0, nullptr));
    return static_cast<bool>(thread_);
}

void KillPrintJobThread::requestStop() {
    if (stop_) SetEvent(stop_.get());
}

bool KillPrintJobThread::stopRequested() const {
    return !stop_ || WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0;
}

DWORD WINAPI KillPrintJobThread::threadMain(void* self) {
    static_cast<KillPrintJobThread*>(self)->run();
    return 0;
}

void KillPrintJobThread::run() {
    Clock& clock = activeClock();
    // The first pass after the first sleep, then one every fifth.
    for (unsigned r = 0;; r = (r + 1) % kSleepsPerPass) {
        clock.sleep(kSleepMs);
        if (stopRequested()) return;
        if (r == 0) cleanupPass();
    }
}

void KillPrintJobThread::cleanupPass() {
    FindPrinters finder;
    iteratePrinters(finder);
}
