// tvrsetup.exe itself, copied into a folder of its own with a tvrconf.ini
// beside it: the configuration it reads from there (not from the current
// folder), the switches that choose its operation, the log, and the work of
// the start-up (the install time, a driver left for this start).
#include "Printers.h"
#include "ProgramDirectory.h"
#include "SetupConfig.h"
#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps the bytes as they were written. A file that can't be opened gives an empty
// string, so a search in a missing log fails the test that makes it.
std::string readFile(const TString& path) {
    std::ifstream in(fromTString(path.c_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// program is started. The old contents are dropped.
void writeFile(const TString& path, const std::string& text) {
    std::ofstream(fromTString(path.c_str()), std::ios::binary | std::ios::trunc) << text;
}

// The operations run for real in the build's prefix: names of their own,
// so that they touch no printer, driver or monitor of the other tests.
const std::string kOwnNames =
    "printer=QmProgramTestPrinter\r\ndriverName=QmProgramTestDriver\r\nmonitor=QmProgramTestMonitor\r\n"
    "portName=QMPROGTEST1:\r\naddRemoveProgsEnabled=0\r\nstartMenuEnabled=0\r\ninstallerStartBgProcess=0\r\n";

// Both folders keep their names from test to test and are not removed, so SetUp has to bring them
// to a known state: a fresh copy of the program, no logs and a rewritten configuration. A test
// that needs another configuration overwrites the file before it calls run.
class SetupProgram : public ::testing::Test {
protected:
    void SetUp() override {
        folder = tempPath(TEXT("qmsetupprog"));
        other = tempPath(TEXT("qmsetupother"));
        CreateDirectory(folder.c_str(), nullptr);
        CreateDirectory(other.c_str(), nullptr);
        program = folder + TEXT("\\tvrsetup.exe");
        // FALSE lets the copy replace the one left by an earlier test. If this assertion fails,
        // the test body doesn't run.
        ASSERT_TRUE(CopyFile((testProgramFolder() + TEXT("tvrsetup.exe")).c_str(), program.c_str(), FALSE));
        log = folder + TEXT("\\setup.log");
        DeleteFile(log.c_str());
        DeleteFile((other + TEXT("\\other.log")).c_str());
        // kOwnNames has no section header of its own, so its keys fall under [init] as well.
        // Truncating the file also drops an installTime left by an earlier run.
        writeFile(folder + TEXT("\\tvrconf.ini"),
                  "[init]\r\nquiet=1\r\nlogfile=" + fromTString(log.c_str()) + "\r\nstartMenuName=QmNoSuchGroup\r\n" +
                      kOwnNames);
    }

    // Runs the program from `current` (the folder it is started in) and
    // answers its exit code.
    DWORD run(const TString& args, const TString& current) {
        // The quotes keep a folder with spaces in one argument. The string must be a local,
        // writable one, since CreateProcess may change the command line in place.
        TString cmd = TEXT("\"") + program + TEXT("\" ") + args;
        STARTUPINFO si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        // A program that could not be started answers a value other than 0, so the tests'
        // comparison with 0 fails.
        if (!CreateProcess(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, current.c_str(), &si, &pi))
            return 0xBAD;
        ScopedHandle thread(pi.hThread);
        return finishChild(ScopedHandle(pi.hProcess), 60000);
    }

    TString folder, other, program, log;
};

TEST_F(SetupProgram, WithoutASwitchTheFullInstallationRunsQuietlyAndTheTimeIsWritten) {
    EXPECT_EQ(run(TEXT(""), folder), 0u);
    std::string text = readFile(log);
    EXPECT_NE(text.find("operation fullInstall"), std::string::npos) << text;
    char stamp[128] = {0};
    // The full path matters, since this function looks for a bare file name in the Windows
    // directory. A missing key gives the empty default, and then both searches below fail.
    GetPrivateProfileStringA("init", "installTime", "", stamp, sizeof stamp,
                             fromTString((folder + TEXT("\\tvrconf.ini")).c_str()).c_str());
    // "%x %X": a date and a time.
    EXPECT_NE(std::string(stamp).find(':'), std::string::npos) << stamp;
    EXPECT_NE(std::string(stamp).find(' '), std::string::npos) << stamp;
}

TEST_F(SetupProgram, SwitchesChooseTheOperationWhateverTheirCase) {
    // The second row pins the precedence: with two operations on one command line, -Uninstall wins
    // over -installStartmenu. The last row shows that a word without a switch leaves the full
    // installation in place.
    struct Case {
        const TCHAR* args;
        const char* operation;
    } cases[] = {
        {TEXT("/UNINSTALL"), "operation uninstall"},
        {TEXT("-installStartmenu -Uninstall"), "operation uninstall"},
        {TEXT("-removePrinter \"-printer=Talvora Quiremill\""), "operation removePrinter"},
        {TEXT("-newprinter=\"New Name\" -printer=\"Old Name\""), "operation renamePrinter"},
        {TEXT("-quiet -addPort -printer=\"\\\\server\\share\""), "operation connectNetworkPrinter"},
        {TEXT("-installCheckServerVersion"), "operation checkServerVersion"},
        {TEXT("somefile.txt"), "operation fullInstall"},
    };
    for (const Case& c : cases) {
        // Without this, the line of an earlier row could satisfy the search: rows one and two
        // expect the same text.
        DeleteFile(log.c_str());
        EXPECT_EQ(run(c.args, folder), 0u) << fromTString(c.args);
        EXPECT_NE(readFile(log).find(c.operation), std::string::npos) << fromTString(c.args) << "\n" << readFile(log);
    }
}

TEST_F(SetupProgram, TheConfigurationBesideTheProgramIsReadNotTheOneInTheCurrentFolder) {
    TString otherLog = other + TEXT("\\other.log");
    writeFile(other + TEXT("\\tvrconf.ini"), "[init]\r\nquiet=1\r\nlogfile=" + fromTString(otherLog.c_str()) + "\r\n");
    EXPECT_EQ(run(TEXT("-uninstall"), other), 0u);
    EXPECT_NE(readFile(log).find("operation uninstall"), std::string::npos);
    // That this log was never created shows that the configuration in the current folder was not
    // used.
    EXPECT_EQ(GetFileAttributes(otherLog.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SetupProgram, WithoutALogFileNameTheLogGoesToTheSuitesFolder) {
    // This replaces the file from SetUp, leaving out the logfile key but keeping the test's own
    // printer names.
    writeFile(folder + TEXT("\\tvrconf.ini"), "[init]\r\nquiet=1\r\n" + kOwnNames);
    TCHAR dir[MAX_PATH];
    ASSERT_TRUE(getProgramDirectory(dir, MAX_PATH));
    // The name is appended without a separator, so the directory must already end in one.
    TString suiteLog = TString(dir) + TEXT("errorLog.txt");
    DeleteFile(suiteLog.c_str());
    // The removal of an upgrade keeps its log.
    EXPECT_EQ(run(TEXT("-quietUninstall"), other), 0u);
    EXPECT_NE(readFile(suiteLog).find("operation uninstall"), std::string::npos);
    EXPECT_EQ(GetFileAttributes((folder + TEXT("\\errorLog.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributes((other + TEXT("\\errorLog.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
    // A removal for good takes it with it.
    EXPECT_EQ(run(TEXT("-uninstall"), other), 0u);
    EXPECT_EQ(GetFileAttributes(suiteLog.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A driver is really installed and then listed in the registry as pending. The program is run with
// a switch that has nothing to do with drivers, so its removal can only come from the start-up.
TEST_F(SetupProgram, ADriverLeftByTheLastRemovalGoesAtTheStart) {
    SetupConfig config;
    char dir[MAX_PATH];
    DWORD needed = 0;
    GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed);
    resetSetupConfig(config, SystemFamily::nt2000, dir, "");
    config.driverName = "Quiremill Left Driver";
    ASSERT_TRUE(addDrivers(config, testProgramFolder() + TEXT("standin")));
    ScopedRegKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quiremill\\PendingDriverRemoval", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The size counts the closing zero: 14 characters of "Windows NT x86" and one more make 15.
    RegSetValueExA(key.get(), "Quiremill Left Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>("Windows NT x86"), 15);
    // The test must not hold the key open while the program is expected to delete it.
    key.reset();

    EXPECT_EQ(run(TEXT("-uninstallStartmenu"), folder), 0u);
    std::string text = readFile(log);
    EXPECT_NE(text.find("Removed the printer driver Quiremill Left Driver"), std::string::npos) << text;
    DWORD count = 0;
    // This call has no buffer and only asks for the size. The extra byte below keeps the buffer
    // from being empty when that size is 0.
    EnumPrinterDriversA(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed + 1);
    ASSERT_TRUE(EnumPrinterDriversA(nullptr, nullptr, 1, buf.data(), needed, &needed, &count));
    for (DWORD i = 0; i < count; ++i)
        EXPECT_STRNE(reinterpret_cast<DRIVER_INFO_1A*>(buf.data())[i].pName, "Quiremill Left Driver");
    // The program must remove the key itself, not just the value in it.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quiremill\\PendingDriverRemoval", 0, KEY_READ, key.put()),
              ERROR_SUCCESS);
}

}  // namespace
