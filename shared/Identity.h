// Who prints: the user's SID text, for the per-user root on systems without
// RegOpenCurrentUser, and the machine-wide cache of the domain controller's
// name that the SID lookup asks (finding it is slow, so one process fills it
// and every other reads it).
#pragma once

#include "Handles.h"
#include "TString.h"

// The textual SID ("S-1-5-21-..."). False for an invalid SID; false with
// ERROR_INSUFFICIENT_BUFFER and the needed length in `length` when the buffer
// of `length` characters is shorter than sidTextNeededLength promises. On
// success `length` becomes the text's length.
bool sidToString(PSID sid, TCHAR* out, DWORD* length);

// The name of the user running the thread (GetUserName); empty on failure.
TString currentUserName();

// The SID text of the user running the thread (free with delete[]); null on
// Windows 9x or when the account cannot be looked up.
TCHAR* getUserSidString();

// NetGetDCName for the local machine's primary domain, from Netapi32 loaded at
// run time. True only when a name was found; `netapiPresent` tells whether the
// call could be made at all.
bool getDcNameFromNetapi(WString& name, bool* netapiPresent);

// The domain controller's name through the cache "DomainControllerData";
// false with the empty name when there is none. A reader that finds the cache
// being filled polls it (every 876 ms, at most 60000 ms).
bool getDomainControllerName(WString& name);

// Seams for tests: the lookup behind the cache and the cache's name (setting
// it closes this process's mapping; null restores). The polling runs on the
// active clock (Clock.h).
using DcNameSource = bool (*)(WString& name, bool* netapiPresent);
DcNameSource setDcNameSource(DcNameSource source);
void setDcCacheName(const TCHAR* name);

// The cache's layout: state byte, a reserved byte, the wide name.
enum : DWORD { kDcCacheSize = 522, kDcNameOffset = 2, kDcNameMax = 259 };

// Fills the cache once on a thread of its own (the dispatcher's start-up on
// Windows NT 4.0). The destructor waits for the thread; a class that
// overrides run must wait in its own destructor first.
class DomainControllerNameCacheThread {
public:
    DomainControllerNameCacheThread() = default;
    virtual ~DomainControllerNameCacheThread();
    DomainControllerNameCacheThread(const DomainControllerNameCacheThread&) = delete;
    DomainControllerNameCacheThread& operator=(const DomainControllerNameCacheThread&) = delete;

    bool start();
    // True when the thread has ended within `ms`.
    bool wait(DWORD ms);

protected:
    virtual void run();

private:
    static DWORD WINAPI entry(void* self);
    ScopedHandle thread_;
};
