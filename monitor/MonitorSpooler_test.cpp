// The monitor under Wine's own spooler: installed with AddMonitor, its ports
// made, listed, written to and deleted through the spooler's calls, and a
// printer on one of its ports printing a job end to end through the job
// hand-off (the project's test driver with tvrumpd2k).
#include "HandOffValues.h"
#include "Registry.h"
#include "TString.h"
#include "testing/ChildProcess.h"
#include "testing/DebugStrings.h"
#include "testing/JobTesting.h"
#include "testing/RegistryFixture.h"
#include "testing/TestPrinter.h"

#include <winspool.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

// winspool has it; mingw's header does not declare it.
extern "C" BOOL WINAPI AddPortExW(LPWSTR server, DWORD level, LPBYTE info, LPWSTR monitor);

namespace {

const TCHAR kMonitor[] = TEXT("PDF Port Monitor");
const TCHAR kMonitorKey[] = TEXT("System\\CurrentControlSet\\Control\\Print\\Monitors\\PDF Port Monitor");

std::string narrow(const TCHAR* s) { return s ? fromTString(s) : std::string("<null>"); }

struct SpoolerPort {
    std::string monitor;
    std::string description;
    DWORD type;
};

// EnumPorts of the spooler at level 2: every port of every monitor by name.
std::map<std::string, SpoolerPort> spoolerPorts() {
    std::map<std::string, SpoolerPort> ports;
    DWORD needed = 0, count = 0;
    EnumPorts(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed);
    if (!EnumPorts(nullptr, 2, buf.data(), needed, &needed, &count)) return ports;
    const PORT_INFO_2* p = reinterpret_cast<const PORT_INFO_2*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        ports[narrow(p[i].pPortName)] = {narrow(p[i].pMonitorName), narrow(p[i].pDescription), p[i].fPortType};
    return ports;
}

std::vector<std::string> spoolerPortNames(DWORD level) {
    std::vector<std::string> names;
    DWORD needed = 0, count = 0;
    EnumPorts(nullptr, level, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed);
    if (!EnumPorts(nullptr, level, buf.data(), needed, &needed, &count)) return names;
    for (DWORD i = 0; i < count; ++i)
        names.push_back(level == 1 ? narrow(reinterpret_cast<const PORT_INFO_1*>(buf.data())[i].pName)
                                   : narrow(reinterpret_cast<const PORT_INFO_2*>(buf.data())[i].pPortName));
    return names;
}

bool ourPortKey(const TCHAR* port) {
    return rawKeyExists(HKEY_LOCAL_MACHINE, (TString(kMonitorKey) + TEXT("\\Ports\\") + port).c_str());
}

class MonitorInSpooler : public ::testing::Test {
protected:
    // Installed once, the way setup installs it: the library into the
    // system folder, then AddMonitor.
    static void SetUpTestSuite() {
        TCHAR system[MAX_PATH];
        GetSystemDirectory(system, MAX_PATH);
        ASSERT_TRUE(CopyFile((testProgramFolder() + TEXT("TVRPMNT.dll")).c_str(),
                             (TString(system) + TEXT("\\TVRPMNT.dll")).c_str(), FALSE))
            << GetLastError();
        DeleteMonitor(nullptr, nullptr, const_cast<LPTSTR>(kMonitor));
        TString name = kMonitor, dll = TEXT("TVRPMNT.dll");
        MONITOR_INFO_2 info = {&name[0], nullptr, &dll[0]};
        ASSERT_TRUE(AddMonitor(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    }
};

TEST_F(MonitorInSpooler, PortsAreMadeListedAndDeletedThroughTheSpooler) {
    DWORD needed = 0, count = 0;
    EnumMonitors(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> monitors(needed);
    ASSERT_TRUE(EnumMonitors(nullptr, 1, monitors.data(), needed, &needed, &count));
    bool listed = false;
    for (DWORD i = 0; i < count; ++i)
        listed |= narrow(reinterpret_cast<const MONITOR_INFO_1*>(monitors.data())[i].pName) == "PDF Port Monitor";
    EXPECT_TRUE(listed);

    EXPECT_TRUE(AddPort(nullptr, nullptr, const_cast<LPTSTR>(kMonitor))) << GetLastError();
    EXPECT_TRUE(AddPort(nullptr, nullptr, const_cast<LPTSTR>(kMonitor))) << GetLastError();
    // AddPortEx: a free name of the monitor's form is made as asked, another
    // name gets the next free number.
    TCHAR seven[] = TEXT("PDFPORT7:"), lpt[] = TEXT("LPT9:");
    PORT_INFO_1 asked = {seven}, other = {lpt};
    EXPECT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&asked), const_cast<LPTSTR>(kMonitor)));
    EXPECT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&other), const_cast<LPTSTR>(kMonitor)));
    for (const TCHAR* p : {TEXT("PDFPORT1:"), TEXT("PDFPORT2:"), TEXT("PDFPORT3:"), TEXT("PDFPORT7:")})
        EXPECT_TRUE(ourPortKey(p)) << narrow(p);
    EXPECT_FALSE(ourPortKey(TEXT("LPT9:")));

    std::map<std::string, SpoolerPort> ports = spoolerPorts();
    for (const char* p : {"PDFPORT1:", "PDFPORT2:", "PDFPORT3:", "PDFPORT7:"}) {
        ASSERT_TRUE(ports.count(p)) << p;
        EXPECT_EQ(ports[p].monitor, "PDF Port Monitor");
        EXPECT_EQ(ports[p].description, "");
        EXPECT_EQ(ports[p].type, static_cast<DWORD>(PORT_TYPE_WRITE));
    }
    std::vector<std::string> level1 = spoolerPortNames(1);
    EXPECT_EQ(level1, spoolerPortNames(2));
    EXPECT_TRUE(contains(level1, "PDFPORT7:"));

    EXPECT_TRUE(DeletePort(nullptr, nullptr, seven)) << GetLastError();
    EXPECT_FALSE(ourPortKey(seven));
    EXPECT_FALSE(spoolerPorts().count("PDFPORT7:"));
    // The spooler finds no monitor for a port that is gone.
    EXPECT_FALSE(DeletePort(nullptr, nullptr, seven));

    // No box inside the spooler.
    DebugStrings debug;
    TCHAR one[] = TEXT("PDFPORT1:");
    EXPECT_TRUE(ConfigurePort(nullptr, nullptr, one));
    EXPECT_TRUE(contains(debug.calls(), "Nothing to configure!\n"));
}

TEST_F(MonitorInSpooler, APortTakesAndDropsWhatTheSpoolerWrites) {
    if (!ourPortKey(TEXT("PDFPORT1:"))) ASSERT_TRUE(AddPort(nullptr, nullptr, const_cast<LPTSTR>(kMonitor)));
    HANDLE port = nullptr;
    TCHAR name[] = TEXT("PDFPORT1:, Port");
    ASSERT_TRUE(OpenPrinter(name, &port, nullptr)) << GetLastError();
    TCHAR doc[] = TEXT("port job"), raw[] = TEXT("RAW");
    DOC_INFO_1 info = {doc, nullptr, raw};
    EXPECT_TRUE(StartDocPrinter(port, 1, reinterpret_cast<LPBYTE>(&info)));
    std::vector<char> data(10000, 'q');
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(port, data.data(), 10000, &written));
    EXPECT_EQ(written, 10000u);
    // Only the monitor takes a length far beyond the buffer, since it never
    // reads the bytes: the spooler handed the write to it.
    EXPECT_TRUE(WritePrinter(port, data.data(), 0x7FFFFFFF, &written));
    EXPECT_EQ(written, 0x7FFFFFFFu);
    EXPECT_TRUE(EndDocPrinter(port));
    EXPECT_TRUE(ClosePrinter(port));
}

TEST_F(MonitorInSpooler, APrinterOnAPortPrintsThroughTheHandOff) {
    if (!ourPortKey(TEXT("PDFPORT1:"))) ASSERT_TRUE(AddPort(nullptr, nullptr, const_cast<LPTSTR>(kMonitor)));
    const TCHAR printer[] = TEXT("Quiremill Monitor Port");
    ASSERT_TRUE(installTestPrinter(printer, TEXT("PDFPORT1:"))) << GetLastError();
    {
        // The printer's port as the spooler keeps it.
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinter(const_cast<LPTSTR>(printer), &h, nullptr));
        DWORD needed = 0;
        GetPrinter(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buf(needed);
        ASSERT_TRUE(GetPrinter(h, 2, buf.data(), needed, &needed));
        EXPECT_EQ(narrow(reinterpret_cast<const PRINTER_INFO_2*>(buf.data())->pPortName), "PDFPORT1:");
        ClosePrinter(h);
    }
    TCHAR tmp[MAX_PATH];
    GetTempPath(MAX_PATH, tmp);
    TString outDir = TString(tmp) + TEXT("qmmonitor\\");
    CreateDirectory(outDir.c_str(), nullptr);
    TString out = outDir + TEXT("monitored.pdf");
    DeleteFile(out.c_str());
    prepareJobOptions(printer, outDir);
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + i / 255);
    TString in = TString(tmp) + TEXT("qmmonitor.in");
    std::ofstream(fromTString(in.c_str()), std::ios::binary) << data;

    RecordingReceiver receiver;
    ASSERT_TRUE(receiver.start());
    TString log = TString(tmp) + TEXT("qmmonitor.log");
    DeleteFile(log.c_str());
    // The driver's folder beside this one in the build tree.
    TString driver = testProgramFolder() + TEXT("..\\umpd\\qmtestdrv.exe");
    std::vector<std::string> lines =
        runDriver(driver, log, printer, "doc=monitored \"in=" + fromTString(in.c_str()) + "\" chunk=700");
    receiver.stop();
    EXPECT_TRUE(contains(lines, "start ok"));
    EXPECT_TRUE(contains(lines, "end 1"));
    // The spooler sent its own copy of the job through the port.
    EXPECT_TRUE(contains(lines, "spooler end 1"));
    EXPECT_EQ(countOf(lines, "box "), 0);
    EXPECT_EQ(readAll(out), data);
    EXPECT_EQ(printerOption(printer, handoff::kLastFile), fromTString(out.c_str()));
    EXPECT_EQ(printerOption(printer, handoff::kDocName), "monitored");
    EXPECT_EQ(receiver.messages(), (std::vector<std::string>{"startprint", "stopprint"}));
    removeTestPrinter(printer);
}

}  // namespace
