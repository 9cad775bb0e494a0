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
