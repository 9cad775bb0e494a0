/*
 * Callers put items in a deque under lock_ and signal wake_; one worker thread takes them from the
 * front and runs each outside the lock. Only the front item is looked at, so a delayed rename
 * holds back everything behind it. busy_ is set under the same lock that takes an item out, so an
 * empty deque with busy_ clear means no work is left. draining_ cancels the delays and lets the
 * worker return once the deque is empty.
 */
#include "SetupQueue.h"

#include "DispatcherSeams.h"
#include "PrinterAccess.h"
#include "PrinterOptions.h"
#include "Registry.h"
#include "RunProgram.h"

namespace {

// How often a delayed run looks at the clock again.
const DWORD kDelayPollMs = 100;
// How long the end of the dispatcher waits for the setups still queued.
const DWORD kDrainLimitMs = 60000;

}  // namespace

bool isourprinter(const TString& keyName) {
    TString path = TString(productKey()) + keyName;
    HKEY root = getHKCU(KEY_READ);
    if (!root) return false;
    bool found = RegistryAccesser().openExisting(root, path.c_str(), KEY_READ) == ERROR_SUCCESS;
    closeRootKey(root);
    return found;
}

// Any failure to open counts as gone, a refused access as much as a missing printer.
bool printerStillExists(const TString& name) {
    HANDLE printer = nullptr;
    if (!openPrinterFor(name.c_str(), PRINTER_ACCESS_USE, &printer)) return false;
    spooler().closePrinter(printer);
    return true;
}

TString keyNameOf(const TString& printerName) {
    TString key = printerName;
    // A backslash separates levels in a registry path, so \\printsrv\Quiremill becomes
    // ,,printsrv,Quiremill and stays a single key.
    for (TCHAR& c : key)
        if (c == TEXT('\\')) c = TEXT(',');
    return key;
}

bool execSetupProg(const TString& arguments, bool wait) {
    TString line;
    if (!buildProgramCommandLine(line, TEXT("tvrsetup.exe"), arguments.c_str(), MAX_PATH, 780)) {
        dispatcherLog(TEXT("tvrsetup.exe cannot be named for: ") + arguments);
        return false;
    }
    return programStarter().start(line.c_str(), wait);
}

SetupQueue::SetupQueue() {
    // Auto-reset, and created before the thread that waits on it: a signal set while the worker is
    // busy stays until its next wait, so no wake-up is lost.
    wake_.reset(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    worker_.reset(CreateThread(nullptr, 0, workerMain, this, 0, nullptr));
    if (!worker_) dispatcherLog(TEXT("no thread for the setup runs; they run where they are asked for"));
}

SetupQueue::~SetupQueue() {
    {
        CsLock hold(lock_);
        draining_ = true;
    }
    if (!worker_) return;
    SetEvent(wake_.get());
    if (WaitForSingleObject(worker_.get(), kDrainLimitMs) != WAIT_OBJECT_0) {
        // The process ends without them; better than never ending.
        dispatcherLog(TEXT("setup runs still queued at the end are left"));
        // The members are destroyed right after this, and a worker still running would go on using
        // them.
        TerminateThread(worker_.get(), 1);
    }
}

void SetupQueue::run(const TString& arguments) { add({Kind::plain, arguments, TString(), false, 0}); }

void SetupQueue::removePrinter(const TString& keyName) { add({Kind::remove, keyName, TString(), false, 0}); }

void SetupQueue::renamePrinter(const TString& oldKeyName, const TString& newName, bool delayed, DWORD notBefore) {
    add({Kind::rename, oldKeyName, newName, delayed, notBefore});
}

void SetupQueue::add(Item item) {
    // Without a worker the item runs in the caller's thread, at once and with its delay ignored.
    if (!worker_) {
        execute(item);
        return;
    }
    {
        CsLock hold(lock_);
        items_.push_back(std::move(item));
    }
    SetEvent(wake_.get());
}

bool SetupQueue::waitIdle(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        {
            CsLock hold(lock_);
            if (items_.empty() && !busy_) return true;
        }
        // Real ticks, not activeClock(), so the limit runs out even while a test holds its clock
        // still.
        if (GetTickCount() - start >= ms) return false;
        Sleep(20);
    }
}

DWORD WINAPI SetupQueue::workerMain(LPVOID param) {
    try {
        static_cast<SetupQueue*>(param)->work();
    } catch (...) {
        // nothing leaves a thread routine
    }
    return 0;
}

void SetupQueue::work() {
    for (;;) {
        Item item;
        bool have = false;
        DWORD wait = INFINITE;
        {
            CsLock hold(lock_);
            if (!items_.empty()) {
                const Item& next = items_.front();
                // The signed difference survives a wrap of the tick counter: at 503000 an item for
                // 510000 gives -7000 and waits, at 510000 it gives 0 and is due.
                bool due = !next.delayed || draining_ ||
                           static_cast<LONG>(activeClock().now() - next.notBefore) >= 0;
                if (due) {
                    item = items_.front();
                    items_.pop_front();
                    busy_ = true;
                    have = true;
                } else {
                    wait = kDelayPollMs;
                }
            } else if (draining_) {
                return;
            }
        }
        if (!have) {
            WaitForSingleObject(wake_.get(), wait);
            continue;
        }
        // Outside the lock, so that add() does not block for as long as tvrsetup runs.
        execute(item);
        CsLock hold(lock_);
        busy_ = false;
    }
}

void SetupQueue::execute(const Item& item) {
    switch (item.kind) {
    case Kind::plain:
        execSetupProg(item.a, true);
        return;
    case Kind::remove:
        if (!isourprinter(item.a) || printerStillExists(item.a)) return;
        if (!checkSetupPrinterName(item.a.c_str())) return;
        execSetupProg(TEXT("-removePrinterStartMenu -printer=\"") + item.a + TEXT("\""), true);
        return;
    case Kind::rename:
        if (!isourprinter(item.a)) return;
        // Asked after the ownership test, so a foreign printer's name is not checked at all; a
        // refused new name skips the check of the old one.
        if (!checkSetupPrinterName(item.b.c_str()) || !checkSetupPrinterName(item.a.c_str())) return;
        execSetupProg(TEXT("-newprinter=\"") + item.b + TEXT("\" -printer=\"") + item.a + TEXT("\""), true);
        return;
    }
}
