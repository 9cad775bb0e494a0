// The runs of tvrsetup that the dispatcher asks for, one at a time: each
// waits for the one before it to end, and the printer changes are judged
// just before their run, once the setups before them have done their work.
#pragma once

#include "Handles.h"
#include "TString.h"

#include <deque>

class SetupQueue {
public:
    SetupQueue();
    // Runs what is still queued (without the delays), each waited for.
    virtual ~SetupQueue();
    SetupQueue(const SetupQueue&) = delete;
    SetupQueue& operator=(const SetupQueue&) = delete;

    // tvrsetup with these arguments.
    void run(const TString& arguments);
    // A printer deleted in the printers folder (key-name form): its
    // start-menu entry and key go, when it is the suite's and cannot be
    // opened any more.
    void removePrinter(const TString& keyName);
    // A printer of the suite renamed (the old name in key-name form): its key
    // and entries move to the new name. Not run before `notBefore` (ticks of
    // the dispatcher's clock) when `delayed`.
    void renamePrinter(const TString& oldKeyName, const TString& newName, bool delayed, DWORD notBefore);

    // Tests: true once nothing is queued or running (at most `ms`).
    bool waitIdle(DWORD ms);

private:
    enum class Kind { plain, remove, rename };
    struct Item {
        Kind kind;
        TString a, b;
        bool delayed;
        DWORD notBefore;
    };

    void add(Item item);
    static DWORD WINAPI workerMain(LPVOID self);
    void work();
    void execute(const Item& item);

    CriticalSection lock_;
    std::deque<Item> items_;
    bool busy_ = false;
    bool draining_ = false;
    ScopedHandle wake_;
    ScopedHandle worker_;
};

// True when HKEY_CURRENT_USER "Software\Quiremill\" has a key of that name
// (a printer of the suite).
bool isourprinter(const TString& keyName);
// True when the printer of that name can be opened for use.
bool printerStillExists(const TString& name);
// "\" as ",", the name of a printer's key.
TString keyNameOf(const TString& printerName);
// tvrsetup.exe of the program directory with the arguments; false when the
// path cannot be built.
bool execSetupProg(const TString& arguments, bool wait);
