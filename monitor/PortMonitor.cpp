// The port monitor "PDF Port Monitor": the spooler plug-in behind the ports
// "PDFPORT<n>:" of the suite's printers. Every byte written to a port is
// dropped (the job reaches the suite through the job hand-off); the monitor
// keeps nothing but one registry key per port below its root. Built wide as
// TVRPMNT (entry InitializePrintMonitor) and narrow as TVRPM95 (entry
// InitializeMonitorEx); it links nothing of the rest of the suite.
#include "Handles.h"
#include "MonitorTable.h"
#include "PortList.h"

#include <winspool.h>

#include <cstddef>
#include <new>
#include <set>

namespace {

using Registry = portmon::MonitorRegistry<TCHAR>;
using PortText = portmon::Text<TCHAR>;
using Record = portmon::PortRecord<TCHAR>;

// enumPorts fills the spooler's buffer with the port list's own records, and the caller reads them
// as PORT_INFO_1 and PORT_INFO_2. A difference in size or offset would make it read the wrong
// fields, so it stops the build here.
static_assert(sizeof(portmon::PortInfo1<TCHAR>) == sizeof(PORT_INFO_1), "PORT_INFO_1 layout");
static_assert(sizeof(portmon::PortInfo2<TCHAR>) == sizeof(PORT_INFO_2), "PORT_INFO_2 layout");
static_assert(offsetof(portmon::PortInfo2<TCHAR>, fPortType) == offsetof(PORT_INFO_2, fPortType),
              "PORT_INFO_2 layout");
static_assert(offsetof(portmon::PortInfo2<TCHAR>, Reserved) == offsetof(PORT_INFO_2, Reserved), "PORT_INFO_2 layout");
// finish() hands the port list's codes to SetLastError without translating them, so they must have
// the system's values.
static_assert(portmon::kErrorInvalidLevel == ERROR_INVALID_LEVEL &&
                  portmon::kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER &&
                  portmon::kErrorInvalidHandle == ERROR_INVALID_HANDLE &&
                  portmon::kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY &&
                  portmon::kErrorInvalidParameter == ERROR_INVALID_PARAMETER &&
                  portmon::kErrorAlreadyExists == ERROR_ALREADY_EXISTS &&
                  portmon::kErrorUnknownPort == ERROR_UNKNOWN_PORT &&
                  portmon::kErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
                  portmon::kRegdbKeyMissing == static_cast<DWORD>(REGDB_E_KEYMISSING),
              "the system's error codes");

HINSTANCE g_instance = nullptr;
// Written once by the entry point, before the spooler makes any other call.
TCHAR g_root[portmon::kRootChars];

// The registry below HKEY_LOCAL_MACHINE.
class SystemRegistry : public Registry {
public:
    // No parent means the path starts at HKEY_LOCAL_MACHINE. Null is the sign of failure, and only
    // then is the error written. A key handed out must go back through close().
    Key open(Key parent, const PortText& path, Access access, std::uint32_t* error) override {
        HKEY key = nullptr;
        REGSAM sam = access == Access::Full ? KEY_ALL_ACCESS : KEY_READ;
        LONG r = RegOpenKeyEx(parent ? static_cast<HKEY>(parent) : HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &key);
        if (r != ERROR_SUCCESS) {
            *error = static_cast<std::uint32_t>(r);
            return nullptr;
        }
        return key;
    }
    // Tells whether this very call made the key. The disposition comes from the system in the same
    // step, so two callers after the same port name cannot both be told New.
    Created create(Key parent, const PortText& path, std::uint32_t* error) override {
        ScopedRegKey key;
        DWORD disposition = 0;
        // RegCreateKeyEx also makes missing keys in between, so the first port can be created
        // along with its "Ports" key.
        LONG r = RegCreateKeyEx(static_cast<HKEY>(parent), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, key.put(), &disposition);
        if (r != ERROR_SUCCESS) {
            *error = static_cast<std::uint32_t>(r);
            return Created::Failed;
        }
        return disposition == REG_CREATED_NEW_KEY ? Created::New : Created::Existing;
    }
    // room counts the terminator. MoreData asks the caller to come back with a larger room for the
    // same index, while Failed covers errors other than a short buffer or the end of the list.
    Listed subkeyName(Key key, std::uint32_t index, std::size_t room, PortText& name) override {
        PortText buf(room, 0);
        DWORD chars = static_cast<DWORD>(room);
        LONG r = RegEnumKeyEx(static_cast<HKEY>(key), index, &buf[0], &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) return Listed::MoreData;
        if (r == ERROR_NO_MORE_ITEMS) return Listed::NoMore;
        if (r != ERROR_SUCCESS) return Listed::Failed;
        // On success chars no longer counts the terminator, so "PDFPORT1:" gives 9. The limit of
        // room - 1 keeps the length inside the buffer.
        name.assign(buf.c_str(), chars < room ? chars : room - 1);
        return Listed::Ok;
    }
    // Asks for the size first, then reads into a buffer of that size. If the value grows in
    // between, the second query fails and the string counts as missing.
    bool readString(Key key, const PortText& subkey, const PortText& value, PortText& out) override {
        ScopedRegKey sub;
        if (RegOpenKeyEx(static_cast<HKEY>(key), subkey.c_str(), 0, KEY_READ, sub.put()) != ERROR_SUCCESS)
            return false;
        DWORD type = 0, bytes = 0;
        bool ok = RegQueryValueEx(sub.get(), value.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
                  type == REG_SZ;
        if (ok) {
            // Registry strings need not be stored with a terminator, so one zeroed character is
            // added. "First port" stored wide with its terminator has 22 bytes, which gives 12
            // characters; the rounding down of an odd size is covered too.
            PortText buf(bytes / sizeof(TCHAR) + 1, 0);
            DWORD got = bytes;
            // The type is checked again because the value may have been replaced since the first
            // query.
            ok = RegQueryValueEx(sub.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&buf[0]), &got) ==
                     ERROR_SUCCESS &&
                 type == REG_SZ;
            // Copies up to the first null, so terminators counted in the stored size do not end up
            // in the text.
            if (ok) out.assign(buf.c_str());
        }
        return ok;
    }
    // Zero is success; other codes go back as the system gave them.
    std::uint32_t deleteSubkey(Key key, const PortText& name) override {
        return static_cast<std::uint32_t>(RegDeleteKey(static_cast<HKEY>(key), name.c_str()));
    }
    void close(Key key) override { RegCloseKey(static_cast<HKEY>(key)); }
};

// A failure with code 0, such as a call that names a server, returns FALSE and leaves the thread's
// last error as it was.
BOOL finish(portmon::Outcome r) {
    if (r.error) SetLastError(r.error);
    return r.ok ? TRUE : FALSE;
}

// The records of the open ports: a handle is looked up here before it is
// used, so that a foreign one is refused rather than followed.
class OpenPorts {
public:
    // Running out of memory in the set becomes false, because openPort calls this outside any try
    // block and no exception may reach the spooler.
    bool add(Record* r) {
        Guard g(lock_);
        try {
            records_.insert(r);
            return true;
        } catch (...) {
            return false;
        }
    }
    // Looks up and erases under one lock, so of two closes of the same handle only one gets true
    // and frees the record.
    bool remove(HANDLE h) {
        Guard g(lock_);
        return records_.erase(static_cast<Record*>(h)) != 0;
    }
    // The handle is only compared as an address here, never followed, so a value of any origin can
    // be looked up.
    Record* find(HANDLE h) {
        Guard g(lock_);
        return records_.count(static_cast<Record*>(h)) ? static_cast<Record*>(h) : nullptr;
    }

private:
    // A spin lock needs no set-up in the library's entry routine.
    class Guard {
    public:
        // InterlockedExchange returns the old value: 0 means the lock is now ours, 1 that another
        // thread has it. The lock does not nest, so a thread taking it twice would wait for itself
        // forever.
        explicit Guard(volatile LONG& l) : l_(l) {
            while (InterlockedExchange(&l_, 1)) Sleep(0);
        }
        ~Guard() { InterlockedExchange(&l_, 0); }

    private:
        volatile LONG& l_;
    };
    volatile LONG lock_ = 0;
    std::set<Record*> records_;
};

// Built on first use rather than while the library loads.
OpenPorts& openPorts() {
    static OpenPorts ports;
    return ports;
}

// Sets the last error itself, so callers only have to return FALSE on null.
Record* recordOf(HANDLE h) {
    Record* r = h ? openPorts().find(h) : nullptr;
    if (!r) SetLastError(ERROR_INVALID_HANDLE);
    return r;
}

// The spooler asks twice, first for the size and then for the data, and both calls run through
// here.
BOOL WINAPI enumPorts(LPTSTR server, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed, LPDWORD returned) {
    try {
        SystemRegistry reg;
        std::uint32_t n = 0, c = 0;
        // Counts go through local variables because DWORD and std::uint32_t are different types
        // behind a pointer. A missing output is passed on as null so that the port list can refuse
        // it.
        portmon::Outcome r = portmon::enumPorts<TCHAR>(reg, g_root, server, level, buf, cb, needed ? &n : nullptr,
                                                       returned ? &c : nullptr);
        if (needed) *needed = n;
        if (returned) *returned = c;
        return finish(r);
    } catch (...) {
        // An exception must not leave a callback, so it ends as a plain failure with both counts
        // at zero.
        if (needed) *needed = 0;
        if (returned) *returned = 0;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// The address of the record is the handle. It is written only on success, so after a failure the
// caller's variable is unchanged.
BOOL WINAPI openPort(LPTSTR port, PHANDLE handle) {
    if (!port || !handle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // GPTR zeroes the memory, so a new record starts with no job. closePort has to release it with
    // the matching GlobalFree.
    Record* r = static_cast<Record*>(GlobalAlloc(GPTR, sizeof(Record)));
    if (!r || !openPorts().add(r)) {
        // A record that exists at this point could not be entered in the set, so no handle will
        // ever lead to it and it is freed here.
        if (r) GlobalFree(r);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    portmon::openRecord<TCHAR>(*r, port);
    *handle = r;
    return TRUE;
}

BOOL WINAPI startDocPort(HANDLE port, LPTSTR printer, DWORD jobId, DWORD, LPBYTE) {
    Record* r = recordOf(port);
    if (!r) return FALSE;
    // A second job on the same handle overwrites the printer and job number of the first.
    portmon::startRecord<TCHAR>(*r, printer, jobId);
    return TRUE;
}

// The handle is checked before the output pointer, so a bad handle is what gets reported when both
// are wrong.
BOOL WINAPI writePort(HANDLE port, LPBYTE, DWORD len, LPDWORD written) {
    if (!recordOf(port)) return FALSE;
    if (!written) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The bytes go nowhere: the job reaches the suite through the hand-off.
    *written = len;
    return TRUE;
}

// Reports success with no bytes. The pause of a second keeps a caller that polls in a loop from
// using up the processor.
BOOL WINAPI readPort(HANDLE, LPBYTE, DWORD, LPDWORD read) {
    if (read) *read = 0;
    Sleep(1000);
    return TRUE;
}

// Leaves the record as it is; printer and job number stay until the next job starts or the port is
// closed.
BOOL WINAPI endDocPort(HANDLE port) { return recordOf(port) ? TRUE : FALSE; }

BOOL WINAPI closePort(HANDLE port) {
    // Memory is freed only if the handle was still in the set. An unknown or already closed handle
    // is ignored, and the call succeeds all the same.
    if (port && openPorts().remove(port)) GlobalFree(port);
    return TRUE;
}

// No window is shown and the chosen number is not asked for; the spooler learns the new name from
// its next listing.
BOOL WINAPI addPort(LPTSTR server, HWND, LPTSTR) {
    try {
        SystemRegistry reg;
        return finish(portmon::addPort<TCHAR>(reg, g_root, server));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

#ifdef UNICODE
BOOL WINAPI addPortEx(LPTSTR server, DWORD level, LPBYTE info, LPTSTR) {
    try {
        // PORT_INFO_1 and PORT_INFO_2 both start with the port name.
        const TCHAR* wanted = info && (level == 1 || level == 2) ? *reinterpret_cast<LPTSTR*>(info) : nullptr;
        SystemRegistry reg;
        return finish(portmon::addPortEx<TCHAR>(reg, g_root, server, level, wanted));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
#endif

// No box inside the spooler: the answer goes to the debugger output.
BOOL WINAPI configurePort(LPTSTR, HWND, LPTSTR) {
    OutputDebugString(TEXT("Nothing to configure!\n"));
    return TRUE;
}

BOOL WINAPI deletePort(LPTSTR server, HWND, LPTSTR port) {
    try {
        SystemRegistry reg;
        // The name goes down unchecked, as a null or empty one is answered there with the unknown
        // port error.
        return finish(portmon::deletePort<TCHAR>(reg, g_root, server, port));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL WINAPI setPortTimeOuts(HANDLE, LPCOMMTIMEOUTS, DWORD) { return TRUE; }

// The slots both tables have; the spooler's own variants stay empty.
template <class Table>
void fillTable(Table& m) {
    m.pfnEnumPorts = enumPorts;
    m.pfnOpenPort = openPort;
    // A null slot marks a function this monitor does not offer. pfnAddPortEx is not set here, as
    // only the wide entry point fills it.
    m.pfnOpenPortEx = nullptr;
    m.pfnStartDocPort = startDocPort;
    m.pfnWritePort = writePort;
    m.pfnReadPort = readPort;
    m.pfnEndDocPort = endDocPort;
    m.pfnClosePort = closePort;
    m.pfnAddPort = addPort;
    m.pfnConfigurePort = configurePort;
    m.pfnDeletePort = deletePort;
    m.pfnGetPrinterDataFromPort = nullptr;
    m.pfnSetPortTimeOuts = setPortTimeOuts;
}

// A root that does not fit with its terminator is refused rather than cut, since a shortened path
// would name a different key.
bool keepRoot(const TCHAR* root) {
    if (!root || portmon::textLength(root) + 1 > portmon::kRootChars) return false;
    portmon::copyField(g_root, portmon::kRootChars, root);
    return true;
}

}  // namespace

#ifdef UNICODE

extern "C" portmon::MonitorExNt* WINAPI InitializePrintMonitor(LPWSTR root) {
    // Static because the spooler goes on using the returned table after this call has ended.
    static portmon::MonitorExNt table;
    if (!keepRoot(root)) return nullptr;
    // The size of the inner function table, not of the whole structure around it.
    table.dwMonitorSize = sizeof(portmon::MonitorNt);
    fillTable(table.Monitor);
    table.Monitor.pfnAddPortEx = addPortEx;
    return &table;
}

#else

extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR root, portmon::Monitor9x* m) {
    // Here the caller supplies the table, and it is left untouched unless the root could be kept.
    if (!m || !keepRoot(root)) return FALSE;
    fillTable(*m);
    return TRUE;
}

#endif

// Exported as DllMain and DllEntryPoint.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    g_instance = instance;
    return TRUE;
}
