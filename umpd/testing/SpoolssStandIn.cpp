// Stand-in for the spooler's router library spoolss.dll, which Wine has only
// as stubs: the calls the NT 4.0 hand-off makes go on to winspool, each
// recorded as "spoolss NAME" in the file that QM_SPOOLSS_LOG names. Wine's
// own print provider imports EnumPortsW from here as well.
#include <windows.h>
#include <winspool.h>

#include <cstdio>

namespace {

// Each line is opened, written and closed on its own, so it has left this process's buffers before
// the caller's request goes on to winspool. A failure here is silent and leaves the forwarded call
// unaffected.
void record(const char* name) {
    char log[MAX_PATH];
    // With the variable unset this returns 0, and the call is forwarded without a line in the log.
    if (!GetEnvironmentVariableA("QM_SPOOLSS_LOG", log, MAX_PATH)) return;
    FILE* f = std::fopen(log, "ab");
    if (!f) return;
    std::fprintf(f, "spoolss %s\n", name);
    std::fclose(f);
}

}  // namespace

extern "C" {

BOOL WINAPI standinEnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                                 LPDWORD returned) {
    record("EnumPrintersW");
    // The winspool call comes after the recording, so the last error it sets, such as
    // ERROR_INSUFFICIENT_BUFFER on a size query, reaches the caller instead of one left by the
    // file calls.
    return EnumPrintersW(flags, name, level, buf, cb, needed, returned);
}

BOOL WINAPI standinOpenPrinterW(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
    record("OpenPrinterW");
    // The handle is winspool's own and goes out unwrapped, which is why the functions below can
    // pass their printer argument straight on.
    return OpenPrinterW(name, printer, defaults);
}

BOOL WINAPI standinClosePrinter(HANDLE printer) {
    record("ClosePrinter");
    return ClosePrinter(printer);
}

BOOL WINAPI standinGetPrinterW(HANDLE printer, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    record("GetPrinterW");
    return GetPrinterW(printer, level, buf, cb, needed);
}

BOOL WINAPI standinEnumJobsW(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buf, DWORD cb,
                             LPDWORD needed, LPDWORD returned) {
    record("EnumJobsW");
    return EnumJobsW(printer, first, count, level, buf, cb, needed, returned);
}

BOOL WINAPI standinGetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    record("GetJobW");
    return GetJobW(printer, jobId, level, buf, cb, needed);
}

BOOL WINAPI standinSetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE info, DWORD command) {
    record("SetJobW");
    return SetJobW(printer, jobId, level, info, command);
}

BOOL WINAPI standinWritePrinter(HANDLE printer, LPVOID buf, DWORD cb, LPDWORD written) {
    record("WritePrinter");
    return WritePrinter(printer, buf, cb, written);
}

BOOL WINAPI standinGetPrinterDriverDirectoryW(LPWSTR server, LPWSTR env, DWORD level, LPBYTE buf, DWORD cb,
                                              LPDWORD needed) {
    record("GetPrinterDriverDirectoryW");
    return GetPrinterDriverDirectoryW(server, env, level, buf, cb, needed);
}

BOOL WINAPI standinEnumPortsW(LPWSTR server, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed, LPDWORD returned) {
    // This call leaves no line in the log. Wine's print provider uses it too, so a line would not
    // prove that the hand-off made the call.
    return EnumPortsW(server, level, buf, cb, needed, returned);
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
