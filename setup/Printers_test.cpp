// Setup's spooler steps under Wine's own spooler, each step's result read
// back through the spooler's enumeration calls (EnumMonitors, EnumPorts,
// EnumPrinterDrivers, EnumPrinters); failures Wine does not produce come
// from replaced installation calls.
#include "Handles.h"
#include "Printers.h"

#include "PrinterOptions.h"
#include "SetupCommandLine.h"
#include "SetupTools.h"
#include "SetupMessages.h"
#include "testing/ChildProcess.h"
#include "testing/FakeClock.h"
#include "testing/RecordingReporter.h"
#include "testing/VersionSeams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The fixture's clean() deletes by these two names and the tests search the spooler's lists for
// them, so both must match what resetSetupConfig puts in the config; otherwise leftovers of one
// test would reach the next.
const char kMonitor[] = "PDF Port Monitor";
const char kDriver[] = "Talvora Quiremill";

// Holds copies of the strings of a DRIVER_INFO_3 record, so it stays valid after the enumeration
// buffer is gone.
struct Driver {
    DWORD version;
    std::string driverPath, configPath, dataPath, helpPath, type;
    std::vector<std::string> dependents;
};

// Optional strings in spooler records may be null, and a std::string cannot be built from null;
// here they become empty.
std::string str(const char* s) { return s ? s : ""; }

// Asks twice: the first call has no buffer and reports the bytes needed, the second fills a buffer
// of that size. A failed second call gives an empty list, which a caller cannot tell from a
// spooler without monitors.
std::vector<std::string> monitors() {
    std::vector<std::string> out;
    DWORD needed = 0, count = 0;
    EnumMonitorsA(nullptr, 1, nullptr, 0, &needed, &count);
    // One byte more than needed, so that data() is a real pointer even when the spooler reports 0
    // bytes.
    std::vector<BYTE> buf(needed + 1);
    if (!EnumMonitorsA(nullptr, 1, buf.data(), needed, &needed, &count)) return out;
    for (DWORD i = 0; i < count; ++i) out.push_back(str(reinterpret_cast<MONITOR_INFO_1A*>(buf.data())[i].pName));
    return out;
}

// Port name to its monitor.
std::map<std::string, std::string> ports() {
    std::map<std::string, std::string> out;
    DWORD needed = 0, count = 0;
    // Level 2 is used because level 1 records carry the port name but not its monitor.
    EnumPortsA(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed + 1);
    if (!EnumPortsA(nullptr, 2, buf.data(), needed, &needed, &count)) return out;
    const PORT_INFO_2A* p = reinterpret_cast<const PORT_INFO_2A*>(buf.data());
    for (DWORD i = 0; i < count; ++i) out[str(p[i].pPortName)] = str(p[i].pMonitorName);
    return out;
}

// The suite's driver of each version in one environment.
std::map<DWORD, Driver> drivers(const char* environment) {
    std::map<DWORD, Driver> out;
    DWORD needed = 0, count = 0;
    EnumPrinterDriversA(nullptr, const_cast<LPSTR>(environment), 3, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed + 1);
    // A failed enumeration also ends in an empty map, so an empty result means either no such
    // driver or an environment the spooler refuses.
    if (!EnumPrinterDriversA(nullptr, const_cast<LPSTR>(environment), 3, buf.data(), needed, &needed, &count))
        return out;
    const DRIVER_INFO_3A* d = reinterpret_cast<const DRIVER_INFO_3A*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
        // Compared with regard to case, unlike the printer iterators under test: the driver must
        // be listed exactly as configured.
        if (str(d[i].pName) != kDriver) continue;
        Driver r{d[i].cVersion, str(d[i].pDriverPath), str(d[i].pConfigFile), str(d[i].pDataFile),
                 str(d[i].pHelpFile), str(d[i].pDefaultDataType), {}};
        // The dependent files are one block of NUL-terminated names closed by an empty name. For
        // "a.ppd\0b.ini\0\0" the step is 5 + 1 = 6 characters to "b.ini", then 6 more to the empty
        // name, which ends the loop. A null block yields no names.
        for (const char* f = d[i].pDependentFiles; f && *f; f += lstrlenA(f) + 1) r.dependents.push_back(f);
        out[d[i].cVersion] = r;
    }
    return out;
}

// The returned records are shallow copies: their strings and device modes still point into `buf`.
// The caller supplies that buffer so that it outlives the list, and must not refill it while the
// records are in use.
std::vector<PRINTER_INFO_2A> printerList(std::vector<BYTE>& buf) {
    DWORD needed = 0, count = 0;
    EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
    buf.assign(needed + 1, 0);
    std::vector<PRINTER_INFO_2A> out;
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buf.data(), needed, &needed,
                       &count))
        return out;
    const PRINTER_INFO_2A* p = reinterpret_cast<const PRINTER_INFO_2A*>(buf.data());
    return std::vector<PRINTER_INFO_2A>(p, p + count);
}

// A copy of the fields the tests compare, free of the enumeration buffer. When `found` is false
// the other fields keep their empty defaults.
struct Printer {
    bool found = false;
    std::string port, driver, share;
    DWORD attributes = 0;
    short paper = 0;
};

Printer printer(const std::string& name) {
    std::vector<BYTE> buf;
    Printer r;
    for (const PRINTER_INFO_2A& p : printerList(buf)) {
        if (str(p.pPrinterName) != name) continue;
        r.found = true;
        r.port = str(p.pPortName);
        r.driver = str(p.pDriverName);
        r.share = str(p.pShareName);
        r.attributes = p.Attributes;
        // The device mode pointer may be null; a paper size of 0 then stands for none.
        r.paper = p.pDevMode ? p.pDevMode->dmPaperSize : 0;
    }
    return r;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    for (const std::string& x : v)
        if (x == s) return true;
    return false;
}

// A file that cannot be opened reads as an empty string, so a search for a log text simply fails
// to match. Binary mode keeps line ends as they were written.
std::string readAll(const TString& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives an empty string when the spooler has no driver folder for the environment. The shared
// printer test uses that to decide whether to expect a "Windows 4.0" driver. Callers add the "\\"
// before a file name themselves.
std::string driverDir(const char* environment) {
    char dir[MAX_PATH];
    DWORD needed = 0;
    // At level 1 the result is the path string itself, not a structure with a pointer, so a plain
    // character array can receive it.
    if (!GetPrinterDriverDirectoryA(nullptr, const_cast<LPSTR>(environment), 1, reinterpret_cast<LPBYTE>(dir),
                                    sizeof dir, &needed))
        return std::string();
    return dir;
}

// True for a folder as well; any failure to read the attributes counts as absent.
bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Scripted failures of the installation calls.
struct Failing {
    // The state is static because the replaced calls are plain function pointers without a context
    // argument. CallsOverride resets `calls` and `failures` but not `error`, so a test that
    // depends on the error code sets it itself.
    static DWORD error;
    static int calls;
    static int failures;  // how many calls fail before the real call is made
    static BOOL WINAPI addPort(LPSTR, HWND, LPSTR) { return fail(); }
    static BOOL WINAPI addPrinterDriver(LPSTR, DWORD, LPBYTE) { return fail(); }
    static BOOL WINAPI deletePrinterDriver(LPSTR s, LPSTR e, LPSTR d) {
        // The old value of `calls` is compared, so with `failures` = 2 the calls numbered 0 and 1
        // fail and the third reaches the spooler. The other replacements go through fail() and
        // ignore `failures`.
        if (calls++ >= failures) return DeletePrinterDriverA(s, e, d);
        SetLastError(error);
        return FALSE;
    }
    static BOOL WINAPI deleteMonitor(LPSTR, LPSTR, LPSTR) { return fail(); }
    static BOOL WINAPI deletePrinterConnection(LPSTR) { return fail(); }
    // With `error` at 0 this imitates a spooler call that returns FALSE but leaves no reason
    // behind.
    static BOOL fail() {
        ++calls;
        SetLastError(error);
        return FALSE;
    }
};
DWORD Failing::error = 0;
int Failing::calls = 0;
// Far above the number of calls a test makes, so a deletion keeps failing until a test lowers the
// limit.
int Failing::failures = 1000;

// Installs a table of calls for the length of a scope and puts the earlier one back at its end,
// also when an ASSERT leaves the test early. The constructor resets the counters, so a test must
// set Failing::failures after creating it; a value set before would be lost.
struct CallsOverride {
    explicit CallsOverride(const SpoolerInstallCalls& c) : old(setSpoolerInstallCalls(&c)) {
        Failing::calls = 0;
        Failing::failures = 1000;
    }
    ~CallsOverride() { setSpoolerInstallCalls(&old); }
    SpoolerInstallCalls old;
};

// The tests change the real printers, drivers, ports and registry of the Wine prefix, which
// outlive a test. The fixture therefore cleans both before a test, against leftovers of an
// interrupted run, and after it.
class SetupSpooler : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The monitor library where setup's copier puts it.
        char system[MAX_PATH];
        GetSystemDirectoryA(system, MAX_PATH);
        // FALSE lets the copy replace a library left by an earlier run. The program folder is
        // joined directly to "..", so it has to end in a backslash.
        ASSERT_TRUE(CopyFileA((fromTString(testProgramFolder().c_str()) + "..\\monitor\\TVRPMNT.dll").c_str(),
                              (std::string(system) + "\\tvrpmnt.dll").c_str(), FALSE))
            << GetLastError();
    }

    void SetUp() override {
        // The settings describe a 32-bit Windows 2000 machine with the spooler's actual driver
        // folder, whatever system the test runs on.
        resetSetupConfig(config, SystemFamily::nt2000, driverDir("Windows NT x86"), "");
        // These two names account for the two dependent files that the level four test counts.
        config.fileList = "tvrppd.ppd,tvrconf.ini";
        standIns = testProgramFolder() + TEXT("standin");
        log = tempPath(TEXT("qmsetup-spooler.log"));
        // Deleted before the test logs anything, so a text found later was written by this test.
        DeleteFile(log.c_str());
        setupLog().setFileName(log);
        clean();
    }

    void TearDown() override {
        clean();
        // Quiet mode outlasts the fixture object. Tests switch it on and leave it to this line to
        // switch it off, so that the next test sees its message boxes again.
        setQuietMode(false);
    }

    // No printer, driver or monitor of the suite left from another test.
    void clean() {
        // Printers go first, as the spooler refuses to delete a driver that a printer still uses.
        // Results are ignored because there is usually nothing to delete. `buf` must live through
        // the loop, since the names passed to OpenPrinter point into it.
        std::vector<BYTE> buf;
        for (const PRINTER_INFO_2A& p : printerList(buf)) {
            if (str(p.pDriverName) != kDriver) continue;
            HANDLE h = nullptr;
            // Deleting a printer needs administrative access to it, which a handle opened with
            // default rights does not give.
            PRINTER_DEFAULTSA pd = {nullptr, nullptr, PRINTER_ALL_ACCESS};
            if (OpenPrinterA(p.pPrinterName, &h, &pd)) {
                DeletePrinter(h);
                ClosePrinter(h);
            }
        }
        // Deletion repeats until it fails, so several entries under the same name in one
        // environment are all taken.
        for (const char* env : {"Windows NT x86", "Windows x64", "Windows 4.0"})
            while (DeletePrinterDriverA(nullptr, const_cast<LPSTR>(env), const_cast<LPSTR>(kDriver))) {
            }
        DeleteMonitorA(nullptr, nullptr, const_cast<LPSTR>(kMonitor));
        // A key left here would make a later test see a removal as still pending.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Quiremill\\PendingDriverRemoval");
    }

    SetupConfig config;
    TString standIns;
    TString log;
};

TEST_F(SetupSpooler, TheMonitorIsAddedOnceAndListed) {
    RecordingReporter boxes;
    EXPECT_FALSE(isMonitorInstalled(config));
    ASSERT_TRUE(addMonitor(config)) << GetLastError();
    EXPECT_TRUE(contains(monitors(), kMonitor));
    EXPECT_TRUE(isMonitorInstalled(config));
    // No message so far, so the single box counted below can come from the second call alone.
    EXPECT_TRUE(boxes.boxes.empty());

    // A second time: a message, and nothing done.
    EXPECT_TRUE(addMonitor(config));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Print Monitor [PDF Port Monitor] not installed as it was already installed.");
    EXPECT_EQ(boxes.boxes[0].caption, "Message");
}

TEST_F(SetupSpooler, PortsAreAddedThroughTheMonitorAndListed) {
    ASSERT_TRUE(addMonitor(config));
    // Both calls use the same config yet make two different ports: AddPort is told the monitor and
    // not a port name, so the numbering is the monitor's.
    ASSERT_TRUE(addPort(config)) << readAll(log);
    ASSERT_TRUE(addPort(config)) << readAll(log);
    std::map<std::string, std::string> listed = ports();
    // Indexing the map yields an empty string for a port that is missing, which fails the
    // comparison instead of stopping the test.
    EXPECT_EQ(listed["PDFPORT1:"], kMonitor);
    EXPECT_EQ(listed["PDFPORT2:"], kMonitor);

    // AddPort failing, even without a last error, leads to AddPortEx with
    // the configured port.
    SpoolerInstallCalls calls = systemSpoolerInstallCalls();
    calls.addPort = Failing::addPort;
    CallsOverride fail(calls);
    // The fallback must follow from the FALSE result alone; code that looked at GetLastError would
    // take 0 for success.
    Failing::error = 0;
    config.portName = "PDFPORT7:";
    ASSERT_TRUE(addPort(config)) << readAll(log);
    EXPECT_EQ(ports()["PDFPORT7:"], kMonitor);
    std::string text = readAll(log);
    EXPECT_NE(text.find("AddPort failed"), std::string::npos);
    EXPECT_NE(text.find("AddPortEx about to call"), std::string::npos);
    EXPECT_NE(text.find("AddPortEx worked!"), std::string::npos);

    // The port choice of "addport" skips the ports the suite's printers use.
    ASSERT_TRUE(addDrivers(config, standIns));
    // The config still names PDFPORT7: from the fallback above; the printer has to occupy the
    // first port for the choice below to skip it.
    config.portName = "PDFPORT1:";
    ASSERT_TRUE(addPrinter(config, TEXT("Port One")));
    EXPECT_TRUE(portInUse(config, "PDFPORT1:"));
    EXPECT_FALSE(portInUse(config, "PDFPORT2:"));
    // PDFPORT1: has a printer and is passed over. PDFPORT2: already exists, but no printer uses
    // it, so it is the answer: what counts is use by the suite's printers, not existence.
    EXPECT_EQ(chooseUniquePortName([&](const std::string& p) { return portInUse(config, p); }), "PDFPORT2:");
}

TEST_F(SetupSpooler, AddPortFailsWhenNeitherCallMakesAPort) {
    setQuietMode(true);
    // An unknown monitor makes the spooler's own AddPort and AddPortEx fail, so no call needs
    // replacing here. In quiet mode the error text is looked for in the log.
    config.monitorName = "No Such Monitor";
    EXPECT_FALSE(addPort(config));
    std::string text = readAll(log);
    EXPECT_NE(text.find("AddPortEx failed"), std::string::npos);
    EXPECT_NE(text.find("The function [AddPortEx()] failed."), std::string::npos);
    for (const auto& p : ports()) EXPECT_NE(p.second, "No Such Monitor");
}

TEST_F(SetupSpooler, TheDriverIsAddedAtLevelFourWithItsFiles) {
    RecordingReporter boxes;
    ASSERT_TRUE(addDrivers(config, standIns)) << readAll(log);
    std::string dir = driverDir("Windows NT x86");
    std::map<DWORD, Driver> nt = drivers("Windows NT x86");
    ASSERT_EQ(nt.size(), 1u);
    ASSERT_TRUE(nt.count(3));
    const Driver& d = nt[3];
    // The part after the last backslash is the file name. Without a backslash rfind gives npos,
    // and npos + 1 wraps to 0, so the whole string is compared.
    EXPECT_EQ(d.driverPath.substr(d.driverPath.rfind('\\') + 1), "tvrpd2k.dll");
    EXPECT_EQ(d.configPath.substr(d.configPath.rfind('\\') + 1), "tvrpdui.dll");
    EXPECT_EQ(d.dataPath.substr(d.dataPath.rfind('\\') + 1), "tvrppd.ppd");
    EXPECT_EQ(d.helpPath.substr(d.helpPath.rfind('\\') + 1), "tvrhelp.chm");
    EXPECT_EQ(d.type, "RAW");
    EXPECT_EQ(d.dependents.size(), 2u);
    for (const char* f : {"tvrpd2k.dll", "tvrpdui.dll", "tvrppd.ppd"}) EXPECT_TRUE(fileExists(dir + "\\" + f)) << f;
    // Not shared on a 32-bit system: no other environment.
    EXPECT_TRUE(drivers("Windows x64").empty());
    EXPECT_TRUE(drivers("Windows 4.0").empty());
    EXPECT_TRUE(boxes.boxes.empty());

    // Once a printer uses the driver, nothing more is added.
    ASSERT_TRUE(addMonitor(config));
    ASSERT_TRUE(addPort(config));
    // The check for an installed driver goes through the printers, so the driver counts as
    // installed once a printer uses it.
    ASSERT_TRUE(addPrinter(config, TEXT("Talvora Quiremill")));
    // Sharing would normally bring the 64-bit driver too. Its absence below shows that addDrivers
    // stopped before adding anything.
    config.isShared = true;
    EXPECT_TRUE(addDrivers(config, standIns));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Print Driver [Talvora Quiremill] not installed as it was already installed.");
    EXPECT_TRUE(drivers("Windows x64").empty());
    // Not even the message for "addport".
    config.addPort = true;
    EXPECT_TRUE(addDrivers(config, standIns));
    // Still the one box from the call before: with `addPort` set, the skipped step is silent.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// The drivers added, in turn, as the spooler was asked.
struct AddedDriver {
    DWORD level, version;
    std::string environment, driverFile;
};
// Global because the replaced call has no context argument; a test clears it before use.
std::vector<AddedDriver> g_added;
BOOL WINAPI recordingAddPrinterDriver(LPSTR server, DWORD level, LPBYTE info) {
    // DRIVER_INFO_4 begins with the same members as DRIVER_INFO_3, so this view is valid for both
    // levels setup uses.
    const DRIVER_INFO_3A* d = reinterpret_cast<const DRIVER_INFO_3A*>(info);
    std::string path = str(d->pDriverPath);
    // Recorded before the real call, so a driver the spooler rejects is listed as well.
    g_added.push_back({level, d->cVersion, str(d->pEnvironment), path.substr(path.rfind('\\') + 1)});
    return AddPrinterDriverA(server, level, info);
}

TEST_F(SetupSpooler, ASharedPrinterBringsTheDriversOfEveryEnvironment) {
    SpoolerInstallCalls calls = systemSpoolerInstallCalls();
    calls.addPrinterDriver = recordingAddPrinterDriver;
    CallsOverride record(calls);
    g_added.clear();
    config.isShared = true;
    ASSERT_TRUE(addDrivers(config, standIns)) << readAll(log);
    // 64-bit, Windows 2000, NT 4.0, Windows 9x, each at its level.
    ASSERT_GE(g_added.size(), 3u);
    EXPECT_EQ(g_added[0].environment, "Windows x64");
    EXPECT_EQ(g_added[0].level, 4u);
    EXPECT_EQ(g_added[0].version, 3u);
    EXPECT_EQ(g_added[0].driverFile, "tvrpd64.dll");
    EXPECT_EQ(g_added[1].environment, "Windows NT x86");
    EXPECT_EQ(g_added[1].level, 4u);
    EXPECT_EQ(g_added[1].driverFile, "tvrpd2k.dll");
    // The same environment as the entry before, told apart by the version: 3 for Windows 2000 and
    // later, 2 for the NT 4.0 driver, which is added at level 3.
    EXPECT_EQ(g_added[2].environment, "Windows NT x86");
    EXPECT_EQ(g_added[2].level, 3u);
    EXPECT_EQ(g_added[2].version, 2u);
    EXPECT_EQ(g_added[2].driverFile, "tvrpdnt.dll");
    if (!driverDir("Windows 4.0").empty()) {
        ASSERT_EQ(g_added.size(), 4u);
        EXPECT_EQ(g_added[3].environment, "Windows 4.0");
        EXPECT_EQ(g_added[3].level, 3u);
        EXPECT_EQ(g_added[3].driverFile, "tvrpd95.drv");
        EXPECT_FALSE(drivers("Windows 4.0").empty());
    }
    // Each environment lists the suite's driver (Wine keeps one per
    // environment, the last one added).
    std::map<DWORD, Driver> x64 = drivers("Windows x64");
    // The version is left open and the single entry is taken with begin(), since which one stays
    // depends on the order of adding.
    ASSERT_EQ(x64.size(), 1u);
    EXPECT_EQ(x64.begin()->second.configPath.substr(x64.begin()->second.configPath.rfind('\\') + 1), "tvrpdui64.dll");
    EXPECT_TRUE(fileExists(driverDir("Windows x64") + "\\tvrpd64.dll"));
    EXPECT_FALSE(drivers("Windows NT x86").empty());
    // The listing cannot prove that the NT 4.0 set was handled, as one driver per environment is
    // kept; its copied file can.
    EXPECT_TRUE(fileExists(driverDir("Windows NT x86") + "\\tvrpdnt.dll"));
}

TEST_F(SetupSpooler, AFailedAddPrinterDriverIsAFailureEvenWithoutALastError) {
    setQuietMode(true);
    SpoolerInstallCalls calls = systemSpoolerInstallCalls();
    calls.addPrinterDriver = Failing::addPrinterDriver;
    CallsOverride fail(calls);
    // With no last error, the failure has to be taken from the return value of the call.
    Failing::error = 0;
    EXPECT_FALSE(addDrivers(config, standIns));
    EXPECT_NE(readAll(log).find("AddPrinterDriver Windows NT x86"), std::string::npos);
    EXPECT_TRUE(drivers("Windows NT x86").empty());
}

TEST_F(SetupSpooler, APrinterIsMadeOnThePortSharedAndMadeAgainUnderItsShareName) {
    RecordingReporter boxes;
    ASSERT_TRUE(addMonitor(config));
    ASSERT_TRUE(addPort(config));
    ASSERT_TRUE(addDrivers(config, standIns));
    // Set only after addDrivers, so the machine's own driver is enough for this test and the other
    // environments stay out of it.
    config.isShared = true;
    ASSERT_TRUE(addPrinter(config, TEXT("Talvora Quiremill"))) << readAll(log);
    Printer p = printer("Talvora Quiremill");
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.port, "PDFPORT1:");
    EXPECT_EQ(p.driver, kDriver);
    // Spelled with a single final l. The share remembered on deletion below must be this same
    // text.
    EXPECT_EQ(p.share, "Quiremil");
    EXPECT_TRUE(p.attributes & PRINTER_ATTRIBUTE_SHARED);
    // The expected paper follows the country of the user running the test, so it is asked for
    // instead of fixed.
    EXPECT_EQ(p.paper, userPaperIsA4() ? DMPAPER_A4 : DMPAPER_LETTER);

    // Made again: a message, nothing changed.
    EXPECT_TRUE(addPrinter(config, TEXT("Talvora Quiremill")));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Printer [Talvora Quiremill] not installed as it was already installed.");

    // Deleting it remembers the share for the printer made next.
    config.isShared = false;
    SetupConfig remembered = config;
    NamedPrinterDeleter deleter(remembered, TEXT("Talvora Quiremill"));
    iteratePrinters(deleter);
    EXPECT_TRUE(deleter.deleted);
    EXPECT_FALSE(printer("Talvora Quiremill").found);
    EXPECT_TRUE(remembered.isShared);
    EXPECT_EQ(remembered.shareName, "Quiremil");
    // A name unlike the default shows that the new printer takes its share from the config.
    remembered.shareName = "OldShare";
    ASSERT_TRUE(addPrinter(remembered, TEXT("Talvora Quiremill")));
    EXPECT_EQ(printer("Talvora Quiremill").share, "OldShare");

    // Unshared.
    ASSERT_TRUE(addPrinter(config, TEXT("Unshared One")));
    Printer u = printer("Unshared One");
    EXPECT_FALSE(u.attributes & PRINTER_ATTRIBUTE_SHARED);
    EXPECT_EQ(u.share, "");
}

TEST_F(SetupSpooler, ANetworkNameRemovesTheLocalPrinterOnThatPort) {
    ASSERT_TRUE(addMonitor(config));
    ASSERT_TRUE(addPort(config));
    ASSERT_TRUE(addDrivers(config, standIns));
    ASSERT_TRUE(addPrinter(config, TEXT("Other Name")));
    // A name that is no printer and not its port removes nothing.
    NamedPrinterDeleter none(config, TEXT("\\\\server\\share"));
    iteratePrinters(none);
    EXPECT_FALSE(none.deleted);
    EXPECT_TRUE(printer("Other Name").found);
    // The search for a share also accepts a port name, which is how a local printer is found from
    // its port.
    FindPrinterNameFromShareNameIterator byPort(TEXT("PDFPORT1:"));
    iteratePrinters(byPort);
    EXPECT_EQ(fromTString(byPort.output.c_str()), "Other Name");
    // Its port is the wanted text: removed.
    NamedPrinterDeleter byName(config, TEXT("Other Name"));
    iteratePrinters(byName);
    EXPECT_TRUE(byName.deleted);
    EXPECT_FALSE(printer("Other Name").found);
}

// The exit code tells the parent whether all pending drivers are gone: 0 when none is left. A
// process of its own imitates setup's next start and does not share the spooler state of the test
// process.
int removePendingInChild(const std::string&) { return removePendingDrivers() ? 0 : 1; }
// The comma expression registers the role as a side effect of initialising the constant, at
// program start, so the child process knows "remove-pending" as well.
const bool g_roles = (registerChildRole("remove-pending", removePendingInChild), true);

// Any failure to open the key counts as absent.
bool pendingKeyExists() {
    ScopedRegKey key;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quiremill\\PendingDriverRemoval", 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
}

TEST_F(SetupSpooler, RemovalTakesThePrintersTheMonitorAndTheDriver) {
    RecordingReporter boxes;
    FakeClock clock;
    ASSERT_TRUE(addMonitor(config));
    ASSERT_TRUE(addPort(config));
    ASSERT_TRUE(addDrivers(config, standIns));
    ASSERT_TRUE(addPrinter(config, TEXT("Talvora Quiremill")));
    // Its name differs from the driver's, so its removal shows that printers are chosen by driver
    // and not by name.
    ASSERT_TRUE(addPrinter(config, TEXT("Second Printer")));
    ASSERT_FALSE(drivers("Windows NT x86").empty());

    EXPECT_TRUE(removePrintersDriversMonitor(config, TEXT("Talvora Quiremill"), TEXT("Windows NT x86"),
                                             TEXT("PDF Port Monitor")))
        << readAll(log);
    EXPECT_FALSE(printer("Talvora Quiremill").found);
    EXPECT_FALSE(printer("Second Printer").found);
    EXPECT_FALSE(contains(monitors(), kMonitor));
    // The spooler was given its time, and never stopped.
    ASSERT_FALSE(clock.sleeps.empty());
    // Only the first wait is fixed here; a driver that is still held adds another before the
    // second try.
    EXPECT_EQ(clock.sleeps[0], 5000u);
    // Both outcomes are accepted: the driver is gone at once, or it is left for the next start and
    // the child removes it. The checks after this block hold either way.
    if (!drivers("Windows NT x86").empty()) {
        // Wine's spooler holds the driver of a printer deleted in this
        // process: it goes at setup's next start, and the user is told.
        EXPECT_TRUE(pendingKeyExists());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "The printer driver [Talvora Quiremill] is still in use. It will be removed the next time setup runs.");
        EXPECT_EQ(finishChild(startChild(nullptr, TEXT("--child=remove-pending")), 60000), 0u);
    }
    EXPECT_TRUE(drivers("Windows NT x86").empty());
    EXPECT_FALSE(pendingKeyExists());
}

TEST_F(SetupSpooler, ADriverTheSpoolerHoldsIsRemovedAtTheNextStart) {
    setQuietMode(true);
    FakeClock clock;
    // No monitor and no printer are made, yet the removal below must succeed: finding neither is
    // not a failure.
    ASSERT_TRUE(addDrivers(config, standIns));
    SpoolerInstallCalls calls = systemSpoolerInstallCalls();
    calls.deletePrinterDriver = Failing::deletePrinterDriver;
    {
        CallsOverride fail(calls);
        Failing::error = ERROR_PRINTER_DRIVER_IN_USE;
        // The "Windows 4.0" attempt and both tries of the machine's environment fail.
        Failing::failures = 3;
        EXPECT_TRUE(removePrintersDriversMonitor(config, TEXT("Talvora Quiremill"), TEXT("Windows NT x86"),
                                                 TEXT("PDF Port Monitor")));
        // Exactly three calls: after the second try in the machine's environment the driver is
        // left for later instead of being tried again.
        EXPECT_EQ(Failing::calls, 3);
    }
    // The first wait gives the spooler time before the driver is deleted, the longer one comes
    // before the second try.
    EXPECT_EQ(clock.sleeps, (std::vector<DWORD>{5000, 7000}));
    EXPECT_FALSE(drivers("Windows NT x86").empty());
    // In quiet mode the notice goes to the log instead of a box.
    EXPECT_NE(readAll(log).find("The printer driver [Talvora Quiremill] is still in use."), std::string::npos);

    EXPECT_TRUE(pendingKeyExists());
    EXPECT_EQ(finishChild(startChild(nullptr, TEXT("--child=remove-pending")), 60000), 0u);
    EXPECT_TRUE(drivers("Windows NT x86").empty());
    EXPECT_FALSE(pendingKeyExists());
}

TEST_F(SetupSpooler, TheSecondTryOfTheDriverSucceedsAfterAWait) {
    FakeClock clock;
    ASSERT_TRUE(addDrivers(config, standIns));
    SpoolerInstallCalls calls = systemSpoolerInstallCalls();
    calls.deletePrinterDriver = Failing::deletePrinterDriver;
    CallsOverride fail(calls);
    Failing::error = ERROR_PRINTER_DRIVER_IN_USE;
    // Call 0 is the "Windows 4.0" attempt and call 1 the first try in the machine's environment;
    // both fail. Call 2 is the second try and reaches the spooler.
    Failing::failures = 2;
    EXPECT_TRUE(removePrintersDriversMonitor(config, TEXT("Talvora Quiremill"), TEXT("Windows NT x86"),
                                             TEXT("PDF Port Monitor")));
    EXPECT_TRUE(drivers("Windows NT x86").empty());
    EXPECT_EQ(clock.sleeps, (std::vector<DWORD>{5000, 7000}));
}

TEST_F(SetupSpooler, OnWindows9xAHeldDriverAndAStuckMonitorAreFailures) {
    RecordingReporter boxes;
    FakeClock clock;
    ASSERT_TRUE(addMonitor(config));
    SpoolerInstallCalls calls = systemSpoolerInstallCalls();
    calls.deletePrinterDriver = Failing::deletePrinterDriver;
    calls.deleteMonitor = Failing::deleteMonitor;
    CallsOverride fail(calls);
    Failing::error = ERROR_ACCESS_DENIED;
    Failing::failures = 1000;
    // Set after the monitor was added, so only the removal takes the system for Windows 98. There
    // a held driver is an error and is not left for the next start.
    VersionOverride nine(win98Version);
    EXPECT_FALSE(removePrintersDriversMonitor(config, TEXT("Talvora Quiremill"), TEXT("Windows 4.0"),
                                              TEXT("PDF Port Monitor")));
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes[0].caption, "Failed to delete printer driver");
    // ERROR_ACCESS_DENIED is 5. Just the number and separator are compared, as the system's text
    // after them depends on the language.
    EXPECT_EQ(boxes.boxes[0].text.substr(0, 4), "5 : ");
    // Both monitor deletions were tried.
    EXPECT_TRUE(contains(monitors(), kMonitor));
}

TEST_F(SetupSpooler, AConnectionThatStaysIsAFailure) {
    setQuietMode(true);
    SpoolerInstallCalls calls = systemSpoolerInstallCalls();
    calls.deletePrinterConnection = Failing::deletePrinterConnection;
    CallsOverride fail(calls);
    Failing::error = 0;
    // Arrays rather than literals, because the record's members are pointers to writable
    // characters.
    char name[] = "\\\\server\\share";
    char driver[] = "Talvora Quiremill";
    PRINTER_INFO_2A p = {};
    p.pPrinterName = name;
    p.pDriverName = driver;
    // This attribute makes deletePrinter remove a connection, as the one counted call shows,
    // rather than open and delete a local printer.
    p.Attributes = PRINTER_ATTRIBUTE_NETWORK;
    EXPECT_FALSE(deletePrinter(config, &p));
    EXPECT_EQ(Failing::calls, 1);
    // Even an error code of 0 is reported, so the failure leaves a trace in the log.
    EXPECT_NE(readAll(log).find("0 : "), std::string::npos);
}

TEST_F(SetupSpooler, TheDefaultDeviceModeNamesTheDriverAndThePaper) {
    DEVMODEA dm = defaultDevMode(config);
    // 156 is the size of the full DEVMODEA structure; the spooler reads this field to know which
    // members are present.
    EXPECT_EQ(dm.dmSize, 156);
    EXPECT_STREQ(reinterpret_cast<const char*>(dm.dmDeviceName), kDriver);
    // The bits tell a driver which members are filled in, so they have to agree with the
    // orientation, paper and form name checked below.
    EXPECT_EQ(dm.dmFields, static_cast<DWORD>(DM_ORIENTATION | DM_PAPERSIZE | DM_FORMNAME));
    EXPECT_EQ(dm.dmOrientation, DMORIENT_PORTRAIT);
    bool a4 = userPaperIsA4();
    EXPECT_EQ(dm.dmPaperSize, a4 ? DMPAPER_A4 : DMPAPER_LETTER);
    EXPECT_STREQ(reinterpret_cast<const char*>(dm.dmFormName), a4 ? "A4" : "Letter");
}

// The iterators on records of their own: network printers, which Wine's
// spooler never lists.
struct Record {
    // Owns the strings that info() hands out as pointers, so a Record must outlive the
    // PRINTER_INFO_2A made from it and stay unchanged meanwhile.
    std::string name, server, share, port, driver;
    DWORD attributes;
    PRINTER_INFO_2A info() {
        PRINTER_INFO_2A p = {};
        p.pPrinterName = &name[0];
        // A local printer has a null server name, so an empty string becomes null here. The other
        // members point to an empty string instead.
        p.pServerName = server.empty() ? nullptr : &server[0];
        p.pShareName = &share[0];
        p.pPortName = &port[0];
        p.pDriverName = &driver[0];
        p.Attributes = attributes;
        return p;
    }
};

TEST(PrinterIterators, MatchNamesSharesAndPortsWithoutRegardToCase) {
    SetupConfig config;
    resetSetupConfig(config, SystemFamily::nt2000, "C:\\drivers", "");
    // The driver name is in lower case to show that DriverInstalled and UniquePortName ignore
    // case.
    Record local{"Talvora Quiremill", "", "", "PDFPORT3:", "talvora quiremill", PRINTER_ATTRIBUTE_LOCAL};
    Record shared{"Talvora Quiremill", "\\\\srv", "pdf", "PDFPORT1:", "Talvora Quiremill", PRINTER_ATTRIBUTE_SHARED};
    Record network{"\\\\srv\\pdf", "\\\\srv", "pdf", "PDFPORT1:", "Talvora Quiremill", PRINTER_ATTRIBUTE_NETWORK};
    Record other{"Other", "", "", "PDFPORT3:", "Other Driver", PRINTER_ATTRIBUTE_LOCAL};

    PRINTER_INFO_2A p = local.info();
    PrinterInstalled installed(TEXT("TALVORA QUIREMILL"));
    EXPECT_TRUE(installed.callback(&p));
    DriverInstalled driver(config);
    EXPECT_TRUE(driver.callback(&p));
    UniquePortName port(config, TEXT("pdfport3:"));
    EXPECT_TRUE(port.callback(&p));
    PRINTER_INFO_2A o = other.info();
    // Same port, different driver: a printer outside the suite does not make the port count as
    // used.
    UniquePortName otherDriver(config, TEXT("PDFPORT3:"));
    EXPECT_FALSE(otherDriver.callback(&o));

    PrinterShareNameIterator share(config);
    // A printer without a share is passed over, and the same iterator then takes the shared one,
    // joining server "\\\\srv" and share "pdf" with a backslash.
    EXPECT_FALSE(share.callback(&p));
    PRINTER_INFO_2A s = shared.info();
    EXPECT_TRUE(share.callback(&s));
    EXPECT_EQ(fromTString(share.output.c_str()), "\\\\srv\\pdf");

    FindPrinterNameFromShareNameIterator byShare(TEXT("\\\\SRV\\PDF"));
    EXPECT_TRUE(byShare.callback(&s));
    EXPECT_EQ(fromTString(byShare.output.c_str()), "Talvora Quiremill");
    FindPrinterNameFromShareNameIterator byPort(TEXT("PDFPORT3:"));
    EXPECT_TRUE(byPort.callback(&p));

    config.printerName = "\\\\srv\\PDF";
    CheckPrinterNameIterator check(config);
    PRINTER_INFO_2A n = network.info();
    // The shared local printer is tried first because its own name is not the configured one. The
    // connection matches apart from case, and the match rewrites the config to the spooler's
    // spelling, "PDF" becoming "pdf".
    EXPECT_FALSE(check.callback(&s));
    EXPECT_TRUE(check.callback(&n));
    EXPECT_EQ(config.printerName, "\\\\srv\\pdf");
}

int CALLBACK countFace(const LOGFONT*, const TEXTMETRIC*, DWORD, LPARAM count) {
    ++*reinterpret_cast<int*>(count);
    // A nonzero result keeps the enumeration going, so the total covers each face reported.
    return 1;
}

// Whether the system enumerates a face of `family` now.
bool familyKnown(const TCHAR* family) {
    ScopedWindowDC dc;
    LOGFONT lf = {};
    // This character set asks for the family in whatever character sets it has, so a face is not
    // missed for its script.
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpyn(lf.lfFaceName, family, LF_FACESIZE);
    int count = 0;
    EnumFontFamiliesEx(dc.get(), &lf, reinterpret_cast<FONTENUMPROC>(countFace), reinterpret_cast<LPARAM>(&count), 0);
    return count > 0;
}

TEST_F(SetupSpooler, StyleWordsAreWrittenOnlyWhenTheFamiliesAreThere) {
    // The test prefix's fonts folder holds Liberation faces under Arial's
    // file names; whether Wine names a family "Arial" or "Times New Roman"
    // depends on the substitutions other programs of the prefix have made.
    // The printer's key is made only when one of them is known.
    config.printerName = "Quiremill Style Test";
    // A key from an earlier run would look as if recordFontStyles had made it.
    deleteKeyTree(HKEY_CURRENT_USER, TEXT("Software\\Quiremill\\Quiremill Style Test"));
    bool known = familyKnown(TEXT("Arial")) || familyKnown(TEXT("Times New Roman"));
    recordFontStyles(config);
    ScopedRegKey key;
    bool made = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quiremill\\Quiremill Style Test", 0, KEY_READ,
                              key.put()) == ERROR_SUCCESS;
    // Checked in both directions: the key has to appear when a family is known and must stay
    // absent when none is.
    EXPECT_EQ(made, known);
    // Closed first, since a registry key deleted while a handle is open lingers until that handle
    // is closed.
    key.reset();
    deleteKeyTree(HKEY_CURRENT_USER, TEXT("Software\\Quiremill\\Quiremill Style Test"));
}

}  // namespace
