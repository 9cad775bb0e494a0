// Named kernel objects shared by the suite's processes: mutexes, events and
// file mappings. Every object is created with the safe descriptor of
// ObjectSecurity (the user, SYSTEM and Administrators), so that the spooler
// acting for the user and the user's own programs meet on one object.
#pragma once

#include "Handles.h"
#include "TString.h"

// A mutex by name. The name is used as given (callers apply the "Global\"
// rule). Wait and release open the mutex by name when no handle is held.
class NamedMutex {
public:
    explicit NamedMutex(const TCHAR* name = nullptr);
    virtual ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void setName(const TCHAR* name);
    const TCHAR* name() const { return name_.c_str(); }
    HANDLE handle() const { return handle_.get(); }

    // True when a handle is held or CreateMutex succeeded (an existing mutex
    // of that name is opened).
    bool create(bool initiallyOwned);
    bool open();
    // True when acquired; an abandoned mutex is acquired too.
    bool wait(DWORD milliseconds);
    bool release();
    void close();

    // True when a mutex of this name exists at this moment.
    static bool exists(const TCHAR* name);

private:
    TString name_;
    ScopedHandle handle_;
};

// An event by name, with the "Global\" prefix where the system has global
// names and the caller asks for it.
class NamedEvent {
public:
    // Returned by wait when the event cannot be opened.
    static constexpr DWORD kCannotOpen = static_cast<DWORD>(-1);

    NamedEvent();
    NamedEvent(const TCHAR* name, bool manualReset, bool globalPrefix);
    virtual ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Names the event with the prefix rule (always asked for); closes a held handle.
    void initGlobal(const TCHAR* name);
    void init(const TCHAR* name, bool manualReset, bool globalPrefix);

    const TCHAR* name() const { return name_.c_str(); }
    HANDLE handle() const { return handle_.get(); }
    bool manualReset() const { return manualReset_; }

    // CreateEvent, not signalled (an existing event is opened).
    bool create();
    bool open();
    // Opens by name when needed and sets the event; a manual-reset event is
    // reset right after, so that only the threads already waiting run.
    bool set();
    // The wait result, kCannotOpen when the event cannot be opened.
    DWORD wait(DWORD milliseconds);
    // Waits for the event while dispatching this thread's window messages;
    // true when it was signalled. False at the deadline, when the event cannot
    // be opened or the wait fails, and at WM_QUIT, which is posted again for
    // the thread's own loop. 0 (like INFINITE) waits for ever.
    bool waitPumping(DWORD milliseconds);
    void close();

private:
    TString name_;
    bool manualReset_ = false;
    ScopedHandle handle_;
};

// A mutex with the "Global\" name rule, created unowned on first use.
class GlobalMutex {
public:
    GlobalMutex() = default;
    explicit GlobalMutex(const TCHAR* name) { create(name); }
    virtual ~GlobalMutex() = default;

    // Once per object: later calls keep the first name.
    bool create(const TCHAR* name);
    // Waits without time-out; false when the mutex cannot be had at all.
    bool lock();
    // Waits at most `milliseconds`; false when the mutex was not had.
    bool tryLock(DWORD milliseconds);
    bool unlock();
    const TCHAR* name() const { return mutex_.name(); }

private:
    NamedMutex mutex_;
    bool created_ = false;
};

// Holds a GlobalMutex for the time of a scope.
class GlobalMutexLock {
public:
    explicit GlobalMutexLock(GlobalMutex& mutex) : mutex_(mutex), locked_(mutex.lock()) {}
    ~GlobalMutexLock() { unlock(); }
    GlobalMutexLock(const GlobalMutexLock&) = delete;
    GlobalMutexLock& operator=(const GlobalMutexLock&) = delete;

    // Whether the lock was had; a caller that must not run unlocked checks it.
    bool locked() const { return locked_; }
    void unlock() {
        if (locked_) mutex_.unlock();
        locked_ = false;
    }

private:
    GlobalMutex& mutex_;
    bool locked_;
};

// A named file mapping backed by the paging file, with the "Global\" name
// rule: the first process creates it zero-filled, later ones open it.
class SharedMemory {
public:
    SharedMemory() = default;
    virtual ~SharedMemory() { close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // True when mapped: opens the mapping of that name, else creates it with
    // `size` bytes, and maps a read-write view of the whole.
    bool open(const TCHAR* name, DWORD size);
    void* data() const { return view_; }
    bool isOpen() const { return mapping_ && view_; }
    // Whether this process created the mapping.
    bool created() const { return created_; }
    void close();

private:
    ScopedHandle mapping_;
    void* view_ = nullptr;
    bool created_ = false;
};
