// The function table the port monitor hands to the spooler, in the slot order
// of the spooler's port-monitor interface: 14 slots in the NT builds (wide
// text), 13 without AddPortEx in the 9x build (narrow text).
#pragma once

#include <windows.h>

namespace portmon {

using EnumPortsFn = BOOL(WINAPI*)(LPTSTR server, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                                  LPDWORD returned);
using OpenPortFn = BOOL(WINAPI*)(LPTSTR port, PHANDLE handle);
using OpenPortExFn = BOOL(WINAPI*)(LPTSTR port, LPTSTR printer, PHANDLE handle, void* monitor);
using StartDocPortFn = BOOL(WINAPI*)(HANDLE port, LPTSTR printer, DWORD jobId, DWORD level, LPBYTE docInfo);
using WritePortFn = BOOL(WINAPI*)(HANDLE port, LPBYTE buf, DWORD len, LPDWORD written);
using ReadPortFn = BOOL(WINAPI*)(HANDLE port, LPBYTE buf, DWORD len, LPDWORD read);
using EndDocPortFn = BOOL(WINAPI*)(HANDLE port);
using ClosePortFn = BOOL(WINAPI*)(HANDLE port);
using AddPortFn = BOOL(WINAPI*)(LPTSTR server, HWND window, LPTSTR monitor);
using AddPortExFn = BOOL(WINAPI*)(LPTSTR server, DWORD level, LPBYTE info, LPTSTR monitor);
using ConfigurePortFn = BOOL(WINAPI*)(LPTSTR server, HWND window, LPTSTR port);
using DeletePortFn = BOOL(WINAPI*)(LPTSTR server, HWND window, LPTSTR port);
using GetPrinterDataFromPortFn = BOOL(WINAPI*)(HANDLE port, DWORD control, LPTSTR value, LPTSTR in, DWORD inSize,
                                               LPTSTR out, DWORD outSize, LPDWORD returned);
using SetPortTimeOutsFn = BOOL(WINAPI*)(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);

// The NT builds' MONITOR (14 slots).
struct MonitorNt {
    EnumPortsFn pfnEnumPorts;
    OpenPortFn pfnOpenPort;
    OpenPortExFn pfnOpenPortEx;
    StartDocPortFn pfnStartDocPort;
    WritePortFn pfnWritePort;
    ReadPortFn pfnReadPort;
    EndDocPortFn pfnEndDocPort;
    ClosePortFn pfnClosePort;
    AddPortFn pfnAddPort;
    AddPortExFn pfnAddPortEx;
    ConfigurePortFn pfnConfigurePort;
    DeletePortFn pfnDeletePort;
    GetPrinterDataFromPortFn pfnGetPrinterDataFromPort;
    SetPortTimeOutsFn pfnSetPortTimeOuts;
};
static_assert(sizeof(MonitorNt) == 14 * sizeof(void*), "14 slots");

// What InitializePrintMonitor returns: the size of the MONITOR that follows,
// then its slots. Spoolers that know a longer MONITOR (with the Xcv slots)
// read on past the 14 slots: the tail keeps those reads inside the table and
// shows them as empty slots.
struct MonitorExNt {
    DWORD dwMonitorSize;
    MonitorNt Monitor;
    void* tail[3];
};

// The 9x build's MONITOR, filled in the caller's memory (13 slots).
struct Monitor9x {
    EnumPortsFn pfnEnumPorts;
    OpenPortFn pfnOpenPort;
    OpenPortExFn pfnOpenPortEx;
    StartDocPortFn pfnStartDocPort;
    WritePortFn pfnWritePort;
    ReadPortFn pfnReadPort;
    EndDocPortFn pfnEndDocPort;
    ClosePortFn pfnClosePort;
    AddPortFn pfnAddPort;
    ConfigurePortFn pfnConfigurePort;
    DeletePortFn pfnDeletePort;
    GetPrinterDataFromPortFn pfnGetPrinterDataFromPort;
    SetPortTimeOutsFn pfnSetPortTimeOuts;
};
static_assert(sizeof(Monitor9x) == 13 * sizeof(void*), "13 slots");

using InitializePrintMonitorFn = MonitorExNt*(WINAPI*)(LPWSTR root);
using InitializeMonitorExFn = BOOL(WINAPI*)(LPSTR root, Monitor9x* table);

}  // namespace portmon
