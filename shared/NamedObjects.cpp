/*
 * Wraps named Windows mutexes, events and file mappings in objects that reach their kernel object
 * by name. A mutex or event keeps its name and at most one handle. Its create makes or opens the
 * object, while wait, set and release open it by name when no handle is held, so one process can
 * use what another created. GlobalMutex adds the prefix rule to a NamedMutex, and SharedMemory
 * opens or creates a mapping and maps it in one call. An empty name means no object: create and
 * open fail on it, and so does whatever relies on them.
 */
#include "NamedObjects.h"

#include "Errors.h"
#include "OsVersion.h"

// --- NamedMutex -------------------------------------------------------------

NamedMutex::NamedMutex(const TCHAR* name) { setName(name); }

NamedMutex::~NamedMutex() { close(); }

void NamedMutex::setName(const TCHAR* name) {
    // Without this, create and open would find the old handle and report success for the new name.
    close();
    name_ = name ? name : TEXT("");
}

bool NamedMutex::create(bool initiallyOwned) {
    if (handle_) return true;
    if (name_.empty()) return false;
    ObjectSecurity security;
    // The ownership flag counts only when this call makes the mutex. If the name already exists,
    // the caller gets a handle but not ownership and has to wait for it.
    handle_.reset(CreateMutex(security.get(), initiallyOwned ? TRUE : FALSE, name_.c_str()));
    return handle_.valid();
}

bool NamedMutex::open() {
    if (handle_) return true;
    if (name_.empty()) return false;
    handle_.reset(OpenMutex(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name_.c_str()));
    return handle_.valid();
}

bool NamedMutex::wait(DWORD milliseconds) {
    if (!open()) return false;
    DWORD r = WaitForSingleObject(handle_.get(), milliseconds);
    // After WAIT_ABANDONED the caller owns the mutex and must release it as usual.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

bool NamedMutex::release() {
    if (!open()) return false;
    // Fails when the calling thread is not the owner: ownership belongs to the thread, not to the
    // handle.
    return ReleaseMutex(handle_.get()) != FALSE;
}

void NamedMutex::close() { handle_.reset(); }

bool NamedMutex::exists(const TCHAR* name) {
    if (!name || !*name) return false;
    return ScopedHandle(OpenMutex(SYNCHRONIZE, FALSE, name)).valid();
}

// --- NamedEvent -------------------------------------------------------------

NamedEvent::NamedEvent() = default;

NamedEvent::NamedEvent(const TCHAR* name, bool manualReset, bool globalPrefix) {
    init(name, manualReset, globalPrefix);
}

NamedEvent::~NamedEvent() { close(); }

void NamedEvent::init(const TCHAR* name, bool manualReset, bool globalPrefix) {
    close();
    manualReset_ = manualReset;
    if (globalPrefix)
        makeGlobalName(name_, name ? name : TEXT(""));
    else
        name_ = name ? name : TEXT("");
    // With the prefix rule an empty name could end up as the bare prefix, which create and open
    // would take for a real name.
    if (!name || !*name) name_.clear();
}

void NamedEvent::initGlobal(const TCHAR* name) { init(name, manualReset_, true); }

bool NamedEvent::create() {
    if (handle_) return true;
    if (name_.empty()) return false;
    ObjectSecurity security;
    // For an event that already exists Windows ignores both flags, so manualReset_ has to agree
    // with what its creator chose.
    handle_.reset(CreateEvent(security.get(), manualReset_ ? TRUE : FALSE, FALSE, name_.c_str()));
    return handle_.valid();
}

bool NamedEvent::open() {
    if (handle_) return true;
    if (name_.empty()) return false;
    handle_.reset(OpenEvent(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name_.c_str()));
    return handle_.valid();
}

bool NamedEvent::set() {
    if (!open()) return false;
    if (!SetEvent(handle_.get())) return false;
    if (manualReset_) ResetEvent(handle_.get());
    return true;
}

DWORD NamedEvent::wait(DWORD milliseconds) {
    if (!open()) return kCannotOpen;
    return WaitForSingleObject(handle_.get(), milliseconds);
}

bool NamedEvent::waitPumping(DWORD milliseconds) {
    if (!open()) return false;
    const bool forever = milliseconds == 0 || milliseconds == INFINITE;
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD left = INFINITE;
        if (!forever) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // gives 0x20, so 32 ms.
            DWORD spent = GetTickCount() - start;
            if (spent >= milliseconds) return false;
            left = milliseconds - spent;
        }
        HANDLE event = handle_.get();
        DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) return true;
        if (r != WAIT_OBJECT_0 + 1) return false;  // the deadline, or a failed wait
        MSG msg;
        // Empties the queue before waiting again, because MsgWaitForMultipleObjects wakes for new
        // input only and would sleep over messages left behind.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
}

void NamedEvent::close() { handle_.reset(); }

// --- GlobalMutex ------------------------------------------------------------

bool GlobalMutex::create(const TCHAR* name) {
    if (created_) return mutex_.handle() != nullptr;
    // Set before the attempt, so a failed creation is not repeated by a second call. lock can
    // still open the mutex by name later.
    created_ = true;
    TString global;
    makeGlobalName(global, name ? name : TEXT(""));
    if (!name || !*name) global.clear();
    mutex_.setName(global.c_str());
    return mutex_.create(false);
}

bool GlobalMutex::lock() { return mutex_.wait(INFINITE); }

bool GlobalMutex::tryLock(DWORD milliseconds) { return mutex_.wait(milliseconds); }

bool GlobalMutex::unlock() { return mutex_.release(); }

// --- SharedMemory -----------------------------------------------------------

bool SharedMemory::open(const TCHAR* name, DWORD size) {
    close();
    if (!name || !*name || size == 0) return false;
    TString global;
    makeGlobalName(global, name);
    mapping_.reset(OpenFileMapping(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, global.c_str()));
    if (!mapping_) {
        ObjectSecurity security;
        HANDLE made = CreateFileMapping(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, 0, size, global.c_str());
        // Another process may have won the race between the open and the create.
        created_ = made && GetLastError() != ERROR_ALREADY_EXISTS;
        // The last error has been read by now; a call placed before that check could overwrite it.
        mapping_.reset(made);
    }
    if (!mapping_) return false;
    // A length of 0 maps up to the end of the mapping. Its creator fixed that length, so `size`
    // has no effect for a process that merely opens it.
    view_ = MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view_) {
        close();
        return false;
    }
    return true;
}

void SharedMemory::close() {
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    mapping_.reset();
    created_ = false;
}
