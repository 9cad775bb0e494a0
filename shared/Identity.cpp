/*
 * Finds out who is running the program: turns a binary SID into text and looks up the user's
 * account on the domain controller, whose name comes from a memory block shared between processes.
 * The block's first byte steers each caller: 'r' means the name can be taken, 'w' that somebody is
 * filling it, and another value makes the caller run the lookup and store the answer.
 * getUserSidString ties these parts together, and the thread class runs the same cached lookup
 * ahead of need.
 */
#include "Identity.h"

#include "Clock.h"
#include "OsVersion.h"
#include "NamedObjects.h"
#include "ProcessHook.h"
#include "SidText.h"

#include <cstring>
#include <vector>

namespace {

using NetGetDCNameFn = DWORD(WINAPI*)(const WCHAR* server, const WCHAR* domain, BYTE** buffer);
using NetApiBufferFreeFn = DWORD(WINAPI*)(void* buffer);

ProcessHook<DcNameSource> g_dcSource(getDcNameFromNetapi);
// A reader that finds the cache being filled looks again this often, for so long.
const DWORD kDcPollMs = 876;
// The limit is tested before each sleep: after 68 sleeps (59568 ms) one more follows, so an
// unanswered wait really ends at 60444 ms.
const DWORD kDcLimitMs = 60000;
TString g_cacheName = TEXT("DomainControllerData");

// One opened cache per process, kept for its lifetime.
struct DcCache {
    // Guards opening and closing the mapping and changes of g_cacheName within this process. The
    // contents are shared with other processes, so the state byte governs those.
    CriticalSection lock;
    SharedMemory memory;
};

DcCache& dcCache() {
    static DcCache cache;
    return cache;
}

// Opens the mapping on first use and again after setDcCacheName has closed it. The pointer
// outlives the lock, so it must not be used once the cache name has been changed.
unsigned char* openDcCache() {
    DcCache& cache = dcCache();
    CsLock lock(cache.lock);
    if (!cache.memory.isOpen()) cache.memory.open(g_cacheName.c_str(), kDcCacheSize);
    return static_cast<unsigned char*>(cache.memory.data());
}

// A name over 259 characters is cut, so with its terminator it takes at most 520 bytes: offset 2 +
// 260 * 2 = 522, the cache's size.
void writeCachedName(unsigned char* data, const WString& name) {
    WCHAR text[kDcNameMax + 1];
    lstrcpynW(text, name.c_str(), kDcNameMax + 1);
    std::memcpy(data + kDcNameOffset, text, (lstrlenW(text) + 1) * sizeof(WCHAR));
}

WString readCachedName(const unsigned char* data) {
    WCHAR text[kDcNameMax + 1];
    std::memcpy(text, data + kDcNameOffset, sizeof text);
    text[kDcNameMax] = 0;  // whatever another process left there
    return WString(text);
}

}  // namespace

DcNameSource setDcNameSource(DcNameSource source) { return g_dcSource.set(source); }

void setDcCacheName(const TCHAR* name) {
    DcCache& cache = dcCache();
    CsLock lock(cache.lock);
    cache.memory.close();
    g_cacheName = name ? name : TEXT("DomainControllerData");
}

bool getDcNameFromNetapi(WString& name, bool* netapiPresent) {
    if (netapiPresent) *netapiPresent = false;
    HMODULE netapi = LoadLibrary(TEXT("Netapi32.dll"));
    if (!netapi) return false;
    auto getDcName =
        reinterpret_cast<NetGetDCNameFn>(reinterpret_cast<void*>(GetProcAddress(netapi, "NetGetDCName")));
    auto bufferFree =
        reinterpret_cast<NetApiBufferFreeFn>(reinterpret_cast<void*>(GetProcAddress(netapi, "NetApiBufferFree")));
    bool found = false;
    // Both functions must resolve before the call is made, because the buffer it returns has to be
    // given back with NetApiBufferFree.
    if (getDcName && bufferFree) {
        if (netapiPresent) *netapiPresent = true;
        BYTE* buffer = nullptr;
        if (getDcName(nullptr, nullptr, &buffer) == 0 && buffer) {
            name = reinterpret_cast<const WCHAR*>(buffer);
            found = true;
        }
        if (buffer) bufferFree(buffer);
    }
    FreeLibrary(netapi);
    return found;
}

bool getDomainControllerName(WString& name) {
    // Cleared first, so that each early return leaves the caller an empty name.
    name.clear();
    unsigned char* data = openDcCache();
    if (!data) return false;
    volatile unsigned char* state = data;
    if (*state == 'w') {
        Clock& clock = activeClock();
        // Elapsed time is an unsigned difference, which stays right when the counter wraps: from
        // 0xFFFFFF00 to 0x100 is 512 ms.
        DWORD start = clock.now();
        while (*state == 'w' && clock.now() - start < kDcLimitMs) clock.sleep(kDcPollMs);
        // Either the limit has passed or the filler put the state back to 0. This caller gives up
        // without a lookup of its own.
        if (*state != 'r') return false;
    } else if (*state != 'r') {
        *state = 'w';
        WString found;
        bool present = false;
        bool ok = g_dcSource.get()(found, &present);
        // The name is written before 'r' is set, since readers copy it as soon as they see that
        // state. A lookup that could not be made resets the state to 0, so the next caller tries
        // again.
        if (ok || present) {
            // No domain controller is an answer too: later readers take the
            // empty name at once instead of asking again.
            writeCachedName(data, ok ? found : WString());
            *state = 'r';
        } else {
            *state = 0;
        }
        if (!ok) return false;
    }
    name = readCachedName(data);
    return !name.empty();
}

TString currentUserName() {
    TCHAR name[257];
    DWORD len = sizeof name / sizeof name[0];
    if (!GetUserName(name, &len)) return TString();
    return name;
}

bool sidToString(PSID sid, TCHAR* out, DWORD* length) {
    if (!sid || !length || !IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    // A worst case taken from the sub-authority count alone, so a buffer may be refused although
    // the finished text would fit in it.
    DWORD needed = static_cast<DWORD>(sidTextNeededLength(sidSubAuthorityCount(bytes)));
    if (!out || *length < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        *length = needed;
        return false;
    }
    std::string text;
    if (!sidBytesToText(bytes, GetLengthSid(sid), text)) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<TCHAR>(text[i]);
    out[text.size()] = 0;
    *length = static_cast<DWORD>(text.size());
    return true;
}

TCHAR* getUserSidString() {
    if (isWindows9x()) return nullptr;
    TCHAR user[257];
    DWORD userLen = 257;
    if (!GetUserName(user, &userLen)) return nullptr;
    WString dcWide;
    // The result can be ignored: on failure the name is empty, and a null system makes
    // LookupAccountName start on the local computer.
    getDomainControllerName(dcWide);
#ifdef UNICODE
    TString dc = dcWide;
#else
    TString dc = toNarrowString(dcWide.c_str());
#endif
    const TCHAR* system = dc.empty() ? nullptr : dc.c_str();
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    // Called without buffers just to learn the sizes; a SID size still 0 means the account was not
    // found.
    LookupAccountName(system, user, nullptr, &sidSize, nullptr, &domainSize, &use);
    if (!sidSize) return nullptr;
    std::vector<BYTE> sid(sidSize);
    std::vector<TCHAR> domain(domainSize + 1);
    if (!LookupAccountName(system, user, sid.data(), &sidSize, domain.data(), &domainSize, &use)) return nullptr;
    // Enough for eight sub-authorities (56 + 24 * 8 = 248); a SID with more makes sidToString fail
    // and the result null.
    TCHAR* text = new TCHAR[260];
    DWORD len = 260;
    if (!sidToString(sid.data(), text, &len)) {
        delete[] text;
        return nullptr;
    }
    return text;
}

// The thread works on this object, so the object must outlive it. A derived part is already
// destroyed when this runs, which is why an overriding class has to wait earlier.
DomainControllerNameCacheThread::~DomainControllerNameCacheThread() {
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
}

// One run per object: the handle is kept after the thread ends, so a second start returns false.
bool DomainControllerNameCacheThread::start() {
    if (thread_) return false;
    thread_.reset(CreateThread(nullptr, 0, &DomainControllerNameCacheThread::entry, this, 0, nullptr));
    return thread_.valid();
}

bool DomainControllerNameCacheThread::wait(DWORD ms) {
    return thread_ && WaitForSingleObject(thread_.get(), ms) == WAIT_OBJECT_0;
}

void DomainControllerNameCacheThread::run() {
    WString name;
    getDomainControllerName(name);
}

DWORD WINAPI DomainControllerNameCacheThread::entry(void* self) {
    // An exception must not leave a thread routine; the exit code is 0 either way.
    try {
        static_cast<DomainControllerNameCacheThread*>(self)->run();
    } catch (...) {
    }
    return 0;
}
