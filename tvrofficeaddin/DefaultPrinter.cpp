/*
 * Reads and changes the Windows default printer by one of three routes, chosen from what
 * getOsVersion reports. Platform 1 uses the spooler's printer records, other systems with a major
 * version below 5 use the "device" entry of the "windows" profile section, and the rest use
 * functions looked up in winspool.drv. Reading and setting test the platform first and the version
 * second. A successful change ends with a broadcast to the top-level windows, while a failed one
 * goes through a shared helper that reports the step.
 */
#include "DefaultPrinter.h"

#include "Errors.h"
#include "Handles.h"
#include "OsVersion.h"

#include <winspool.h>

#include <cstdio>
#include <vector>

namespace {

struct PrinterCloser {
    static void close(HANDLE h) { ClosePrinter(h); }
};
using ScopedPrinter = ScopedOwner<HANDLE, PrinterCloser>;

// The result is false on every path, so a caller can report and leave in one statement. A format
// without %s ignores the name; a text that does not fit the 500 bytes is not shown.
bool fail(const char* format, const std::string& name = std::string()) {
    char text[500];
    int n = std::snprintf(text, sizeof text, format, name.c_str());
    if (n < 0 || n >= static_cast<int>(sizeof text)) return false;
    showLastError(nullptr, toTString(text).c_str(), MB_OK | MB_ICONEXCLAMATION);
    return false;
}

void announce(const char* section) {
    // The timeout of 1000 ms applies to each top-level window, so a hung program delays the caller
    // but does not block it for good.
    DWORD_PTR result = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(section), SMTO_NORMAL, 1000,
                        &result);
}

struct Winspool {
    // A pointer taken from this module is valid only while the object lives, so keep the object in
    // scope until the call through it has returned.
    HMODULE module = LoadLibraryA("winspool.drv");
    ~Winspool() {
        if (module) FreeLibrary(module);
    }
};

}  // namespace

bool readDefaultPrinter(std::string& name) {
    unsigned major = 0;
    unsigned platform = getOsVersion(&major, nullptr);
    if (platform == 1) {
        DWORD needed = 0, count = 0;
        // The first call has no buffer and only asks for the size. In the second, the strings of
        // the record lie inside the buffer too, so the name is copied out before the buffer goes.
        EnumPrintersA(PRINTER_ENUM_DEFAULT, nullptr, 2, nullptr, 0, &needed, &count);
        if (!needed) return false;
        std::vector<BYTE> buffer(needed);
        if (!EnumPrintersA(PRINTER_ENUM_DEFAULT, nullptr, 2, buffer.data(), needed, &needed, &count) || count < 1)
            return false;
        name = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data())->pPrinterName;
        return true;
    }
    if (major < 5) {
        char device[520] = {};
        if (!GetProfileStringA("windows", "device", "", device, sizeof device)) return false;
        name = device;
        // The entry reads "name,driver,port": "Laser,winspool,LPT1:" is cut at the first comma and
        // gives "Laser".
        std::size_t comma = name.find(',');
        if (comma != std::string::npos) name.resize(comma);
        return !name.empty();
    }
    Winspool spool;
    auto get = reinterpret_cast<BOOL(WINAPI*)(LPSTR, LPDWORD)>(
        reinterpret_cast<void*>(spool.module ? GetProcAddress(spool.module, "GetDefaultPrinterA") : nullptr));
    if (!get) return false;
    char buffer[520];
    DWORD length = sizeof buffer;
    if (!get(buffer, &length)) return false;
    name = buffer;
    return true;
}

bool setDefaultPrinter(const std::string& name) {
    if (name.empty()) return fail("DPSetDefaultPrinter - null printername");
    unsigned major = 0;
    unsigned platform = getOsVersion(&major, nullptr);
    if (platform == 1) {
        HANDLE printer = nullptr;
        if (!OpenPrinterA(const_cast<char*>(name.c_str()), &printer, nullptr))
            return fail("DPSetDefaultPrinter - open printer [%s] failed", name);
        ScopedPrinter holder(printer);
        DWORD needed = 0, count = 0;
        EnumPrintersA(PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed ? needed : 1);
        if (!EnumPrintersA(PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed,
                           &count))
            return fail("DPSetDefaultPrinter - EnumPrintersA failed");
        // The name must match exactly one record, ignoring case; none or several is a failure,
        // because info would not point to a certain printer.
        PRINTER_INFO_2A* info = nullptr;
        auto* all = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
        int found = 0;
        for (DWORD i = 0; i < count; ++i)
            if (lstrcmpiA(all[i].pPrinterName, name.c_str()) == 0) info = &all[i], ++found;
        if (found != 1) return fail("DPSetDefaultPrinter - EnumPrintersA failed");
        // Level 2 writes the whole record back, so the enumerated one is reused with just this
        // flag added.
        info->Attributes |= PRINTER_ATTRIBUTE_DEFAULT;
        if (!SetPrinterA(printer, 2, reinterpret_cast<LPBYTE>(info), 0))
            return fail("DPSetDefaultPrinter - SetPrinter failed");
        announce("windows");
        return true;
    }
    if (major < 5) {
        HANDLE printer = nullptr;
        if (!OpenPrinterA(const_cast<char*>(name.c_str()), &printer, nullptr))
            return fail("DPSetDefaultPrinter - OpenPrinter nt4 failed");
        ScopedPrinter holder(printer);
        DWORD needed = 0;
        GetPrinterA(printer, 2, nullptr, 0, &needed);
        if (!needed) return fail("DPSetDefaultPrinter - GetPrinter nt4 failed");
        std::vector<BYTE> buffer(needed);
        if (!GetPrinterA(printer, 2, buffer.data(), needed, &needed))
            return fail("DPSetDefaultPrinter - GetPrinter nt4 failed");
        auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
        // Builds the same "name,driver,port" form that readDefaultPrinter cuts at the first comma.
        std::string device = name + "," + info->pDriverName + "," + info->pPortName;
        if (!WriteProfileStringA("windows", "device", device.c_str()))
            return fail("DPSetDefaultPrinter - WriteProfileString failed");
        announce(nullptr);
        return true;
    }
    Winspool spool;
    if (!spool.module) return fail("DPSetDefaultPrinter - LoadLibrary failed");
    auto set = reinterpret_cast<BOOL(WINAPI*)(LPCSTR)>(
        reinterpret_cast<void*>(GetProcAddress(spool.module, "SetDefaultPrinterA")));
    if (!set) return fail("DPSetDefaultPrinter - GetProcAddress failed");
    if (!set(name.c_str())) return fail("DPSetDefaultPrinter - fnSetDefaultPrinter failed");
    announce(nullptr);
    return true;
}
