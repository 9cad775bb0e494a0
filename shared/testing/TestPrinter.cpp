/*
 * Adds, removes and feeds a printer through the Windows spooler calls. installTestPrinter
 * registers the driver before it adds the printer, since AddPrinter looks the driver up by name.
 * startTestJob needs a printer that can already be opened by its name.
 */
#include "TestPrinter.h"

#include <winspool.h>

bool installTestPrinter(const TCHAR* printerName, const TCHAR* portName, const TCHAR* driverName) {
    // The spooler structures take non-const pointers, so the texts are copied into strings that
    // live until the calls are done.
    TString driver = driverName, file = TEXT("wineps.drv");
    DRIVER_INFO_3 di = {};
    di.cVersion = 3;
    di.pName = &driver[0];
    di.pDriverPath = &file[0];
    di.pDataFile = &file[0];
    di.pConfigFile = &file[0];
    AddPrinterDriver(nullptr, 3, reinterpret_cast<LPBYTE>(&di));

    HANDLE h = nullptr;
    // A printer that already has this name is kept as it is; its port and driver are not compared.
    if (OpenPrinter(const_cast<LPTSTR>(printerName), &h, nullptr)) {
        ClosePrinter(h);
        return true;
    }
    TString name = printerName, port = portName, proc = TEXT("WinPrint"), type = TEXT("RAW");
    PRINTER_INFO_2 pi = {};
    pi.pPrinterName = &name[0];
    pi.pPortName = &port[0];
    pi.pDriverName = &driver[0];
    pi.pPrintProcessor = &proc[0];
    pi.pDatatype = &type[0];
    pi.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    h = AddPrinter(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    if (!h) return false;
    ClosePrinter(h);
    return true;
}

bool removeTestPrinter(const TCHAR* printerName) {
    HANDLE h = nullptr;
    // DeletePrinter needs a handle opened with administrative rights, which the default access may
    // not include.
    PRINTER_DEFAULTS pd = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinter(const_cast<LPTSTR>(printerName), &h, &pd)) return false;
    BOOL ok = DeletePrinter(h);
    ClosePrinter(h);
    return ok != FALSE;
}

// On success the caller gets the open printer handle and must close it; the document has not been
// ended. On failure printerOut is left untouched.
DWORD startTestJob(const TCHAR* printerName, const TCHAR* document, HANDLE* printerOut) {
    HANDLE h = nullptr;
    if (!OpenPrinter(const_cast<LPTSTR>(printerName), &h, nullptr)) return 0;
    TString doc = document, type = TEXT("RAW");
    DOC_INFO_1 info = {&doc[0], nullptr, &type[0]};
    DWORD id = StartDocPrinter(h, 1, reinterpret_cast<LPBYTE>(&info));
    if (!id) {
        ClosePrinter(h);
        return 0;
    }
    DWORD written = 0;
    char bytes[] = "%!PS\n";
    // Leaves out the terminating null: 5 of the 6 bytes are sent.
    WritePrinter(h, bytes, sizeof bytes - 1, &written);
    *printerOut = h;
    return id;
}
