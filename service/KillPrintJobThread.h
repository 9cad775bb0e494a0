// The service's job-cleanup thread: 2 seconds after the start and then every
// 10 seconds it cancels, on every printer whose driver is the suite's, the
// jobs that the spooler reports as printed. Its waits go through the clock of
// the common library, so tests run its schedule without real time passing.
#pragma once

#include "PrinterAccess.h"
#include "WorkerThread.h"

class KillPrintJobThread {
public:
    // The printer callback of one pass: cancels the printed jobs of a
    // printer of the suite's driver; never stops the walk.
    class FindPrinters : public PrinterIteratorCallback {
    public:
        bool callback(const PRINTER_INFO_2* printer) override;
    };

    // Between two looks at the stop flag, and how many of them make a pass.
    static const DWORD kSleepMs = 2000;
    static const unsigned kSleepsPerPass = 5;

    KillPrintJobThread() : thread_(&KillPrintJobThread::threadMain, this) {}

    // Clears the stop flag and creates the thread.
    bool start() { return thread_.start(); }
    void requestStop() { thread_.requestStop(); }
    bool stopRequested() const { return thread_.stopRequested(); }
    HANDLE handle() const { return thread_.handle(); }
    bool waitForEnd(DWORD ms) { return thread_.waitForEnd(ms); }

    // The thread's loop, on the calling thread, until the stop flag is set.
    void run();
    // One pass over every printer and connection.
    static void cleanupPass();

private:
    static void threadMain(void* self) { static_cast<KillPrintJobThread*>(self)->run(); }

    WorkerThread thread_;
};
