// The SOAP thread and the service's work in this process: answers from
// tvrconf.ini in a program directory of the test's own, asked by curl; a port
// that cannot be bound; stopping within the bound, and in a child process a
// thread that does not end.
#include "CServiceModule.h"
#include "SoapServerThread.h"

#include "ProgramDirectory.h"
#include "SoapClient.h"
#include "testing/ChildProcess.h"
#include "testing/DebugCapture.h"
#include "testing/FakeClock.h"
#include "testing/FakeSpooler.h"
#include "testing/RecordingReporter.h"

#include "VersionServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A program directory of the test's own with a tvrconf.ini that tests rewrite.
class IniFixture : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running side by side out of each other's
    // directory. The trailing backslash is part of dir_, so ini() can append the file name
    // directly. The redirection happens here, before the test body creates a thread or module that
    // reads the ini.
    void SetUp() override {
        TCHAR temp[MAX_PATH];
        GetTempPath(MAX_PATH, temp);
        dir_ = TString(temp) + TEXT("qmservice-") + toTString(std::to_string(GetCurrentProcessId()).c_str()) +
               TEXT("\\");
        CreateDirectory(dir_.c_str(), nullptr);
        setProgramDirectoryForTesting(dir_.c_str());
    }
    // RemoveDirectory takes only an empty directory, so the ini goes first; a test that has
    // deleted it already just makes DeleteFile fail, which is ignored.
    void TearDown() override {
        DeleteFile(ini().c_str());
        RemoveDirectory(dir_.c_str());
        setProgramDirectoryForTesting(nullptr);
    }
    TString ini() const { return dir_ + TEXT("tvrconf.ini"); }
    const TString& dir() const { return dir_; }
    // CREATE_ALWAYS empties an existing file, so each call replaces the whole ini and no key of an
    // earlier text survives. A failed ASSERT returns from this helper only; the test itself
    // carries on.
    void writeIni(const std::string& text) {
        HANDLE h = CreateFile(ini().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(h);
    }

    RecordingReporter boxes_;

private:
    TString dir_;
};

// The SOAP thread writes here while the test thread reads, so both go through cs_. The prefix
// keeps apart which of the two calls a line came through.
class RecordingLog : public ServiceLog {
public:
    void logEvent(const TCHAR* text) override { add("event: " + fromTString(text)); }
    void logFailure(const TCHAR* text) override { add("failure: " + fromTString(text)); }
    // Returns a copy made under the lock, which the caller can walk while the thread goes on
    // logging.
    std::vector<std::string> lines() {
        CsLock lock(cs_);
        return lines_;
    }

private:
    void add(const std::string& line) {
        CsLock lock(cs_);
        lines_.push_back(line);
    }
    CriticalSection cs_;
    std::vector<std::string> lines_;
};

// Folds a transport error or any status but 200 into a text in angle brackets, so a failed request
// can't pass for the empty version that some tests expect, and the failed comparison prints the
// body.
std::string curlVersion(int port) {
    std::string body;
    int status = 0;
    if (curlPost(port, versionGetEnvelope(), &body, &status) != 0 || status != 200) return "<curl: " + body + ">";
    return responseVersion(body);
}

using SoapServerThreadTest = IniFixture;

TEST_F(SoapServerThreadTest, AnswersTheIniDriverVersionAsItIsAtEachRequest) {
    // The second section holds the same key with another value: an answer of 9.9 would mean that
    // the section was ignored.
    writeIni("[init]\r\nDriverVersion=2.5.1.7\r\n[Talvora Quiremill]\r\nDriverVersion=9.9\r\n");
    RecordingLog log;
    SoapServerThread soap(freePort(), log);
    ASSERT_TRUE(soap.start());
    EXPECT_EQ(curlVersion(soap.port()), "2.5.1.7");

    writeIni("[init]\r\nDriverVersion=2.6 beta\r\n");
    {
        // The capture begins before the request and ends with the block, so the line found must
        // come from this answer and not from the one before.
        DebugCapture capture;
        EXPECT_EQ(curlVersion(soap.port()), "2.6 beta");
        EXPECT_NE(DebugCapture::text().find("version_get is returning [2.6 beta]"), std::string::npos);
    }
    writeIni("[init]\r\nSoapPortNum=1\r\n");
    {
        DebugCapture capture;
        // A missing key is still a successful answer with an empty version; a fault would come
        // back from curlVersion as a text in angle brackets.
        EXPECT_EQ(curlVersion(soap.port()), "");
        EXPECT_NE(DebugCapture::text().find("Driver version not in ini file"), std::string::npos);
    }
    DeleteFile(ini().c_str());
    EXPECT_EQ(curlVersion(soap.port()), "");

    std::string body;
    int status = 0;
    // curl's own result is 0 because the exchange succeeded; the refusal shows in the HTTP status
    // and the fault in the body.
    ASSERT_EQ(curlPost(soap.port(), envelopeWithBody("<version:put/>"), &body, &status), 0);
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(isSoapFault(body)) << body;

    // The stop is noticed between requests. With the default limits that takes at most 1 s for the
    // accept plus 10 s for a transfer, 11 s in all, which the 15 s wait covers. The log is read
    // only after the thread has ended, so nothing can be added later.
    soap.requestStop();
    EXPECT_EQ(WaitForSingleObject(soap.handle(), 15000), WAIT_OBJECT_0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(boxes_.boxes.empty());
}

// The port is bound on the thread itself, so start() still succeeds and the failure shows only in
// the log. No stop is requested: the thread has to end by itself.
TEST_F(SoapServerThreadTest, APortInUseEndsTheThreadWithAFailureAndNoBox) {
    VersionServer holder([](void*) { return std::string(); });
    ASSERT_TRUE(holder.bind(0));
    RecordingLog log;
    SoapServerThread soap(holder.port(), log);
    ASSERT_TRUE(soap.start());
    ASSERT_EQ(WaitForSingleObject(soap.handle(), 15000), WAIT_OBJECT_0);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("failure: The SOAP server cannot listen on port " + std::to_string(holder.port())),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(boxes_.boxes.empty());
}

// tvrserv's module in this process, its event log recorded.
class RecordingModule : public CServiceModule {
public:
    explicit RecordingModule(DWORD stopWaitMs = kServiceStopWaitMs)
        : CServiceModule(GetModuleHandle(nullptr), stopWaitMs) {}
    std::vector<std::string> events() {
        CsLock lock(cs_);
        return events_;
    }

protected:
    // Called from the module's threads as well as the test's, hence the lock. Any type other than
    // an error is recorded as info.
    void writeEvent(WORD type, const TCHAR* text) override {
        CsLock lock(cs_);
        events_.push_back((type == EVENTLOG_ERROR_TYPE ? "error: " : "info: ") + fromTString(text));
    }
    // Goes into the same list as the events, so the tests see one sequence whichever way the
    // module reports. The lock is taken in writeEvent.
    void writeOutput(const TCHAR* text) override { writeEvent(EVENTLOG_INFORMATION_TYPE, text); }

private:
    CriticalSection cs_;
    std::vector<std::string> events_;
};

using ServiceWorkTest = IniFixture;

TEST_F(ServiceWorkTest, SoapPortNumIsReadOnceWithTheDefaultForMissingOrBadValues) {
    // A missing key, or one in another section, gives the default silently; a value that is
    // present but unusable gives the default and one event. 0 is no port to listen on, and 70000
    // is above 65535, the highest port number.
    struct Case {
        const char* ini;
        int port;
        bool failure;
    } cases[] = {
        {"[init]\r\nDriverVersion=1\r\n", 29127, false},
        {"[init]\r\nSoapPortNum=31000\r\n", 31000, false},
        {"[init]\r\nSoapPortNum=0\r\n", 29127, true},
        {"[init]\r\nSoapPortNum=70000\r\n", 29127, true},
        {"[init]\r\nSoapPortNum=port\r\n", 29127, true},
        {"[other]\r\nSoapPortNum=31000\r\n", 29127, false},
    };
    // The port is read once per module, so each case needs a module created after its ini was
    // written.
    for (const Case& c : cases) {
        writeIni(c.ini);
        RecordingModule module;
        EXPECT_EQ(module.soapPort(), c.port) << c.ini;
        EXPECT_EQ(module.events().size(), c.failure ? 1u : 0u) << c.ini;
    }
}

DWORD WINAPI runModule(void* module) {
    static_cast<RecordingModule*>(module)->run();
    return 0;
}

TEST_F(ServiceWorkTest, WithoutItsPortTheCleanupGoesOnAndAStopEndsBothThreads) {
    VersionServer holder([](void*) { return std::string(); });
    ASSERT_TRUE(holder.bind(0));
    writeIni("[init]\r\nSoapPortNum=" + std::to_string(holder.port()) + "\r\n");
    FakeSpooler spooler;
    spooler.printers.resize(1);
    spooler.printers[0].name = "Quiremill";
    spooler.printers[0].driver = "Talvora Quiremill";
    // A job already printed, which the cleanup pass has to remove although the SOAP thread has
    // failed.
    spooler.printers[0].jobs = {FakeJob{1, "doc", JOB_STATUS_PRINTED, 1}};

    // Only the cleanup thread waits on the clock. Its first pass comes after
    // its first sleep: once the clock has moved on by one, the pass is done.
    // The fake spooler is read once the threads have ended.
    FakeClock clock;
    const DWORD start = clock.now();
    ScopedHandle passed(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    // Set before the module's thread exists, so the first wait already passes through it. At that
    // wait the difference is 0 and it returns; at the next the clock has moved by kSleepMs, so the
    // pass between them is over. The unsigned subtraction stays right even if the clock wraps.
    clock.beforeWait = [&](FakeClock& c) {
        if (c.now() - start < KillPrintJobThread::kSleepMs) return;
        SetEvent(passed.get());
        Sleep(10);  // no spinning through the later passes until the stop
    };
    RecordingModule module;
    ScopedHandle thread(CreateThread(nullptr, 0, &runModule, &module, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(WaitForSingleObject(passed.get(), 20000), WAIT_OBJECT_0);
    module.handleControl(SERVICE_CONTROL_STOP);
    ASSERT_EQ(WaitForSingleObject(thread.get(), 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(spooler.printers[0].jobs.empty());

    std::vector<std::string> events = module.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "info: Service started");
    // The failure comes from another thread, so its place after the first event is not fixed and
    // the whole list is searched.
    bool bindFailure = false;
    for (const std::string& e : events)
        bindFailure = bindFailure || e.find("error: The SOAP server cannot listen on port") == 0;
    EXPECT_TRUE(bindFailure);
    for (const std::string& e : events) EXPECT_EQ(e.find("did not end in time"), std::string::npos) << e;
    EXPECT_TRUE(boxes_.boxes.empty());
}

// The child of the test below: the service's work in a program directory
// of the parent's, with a spooler whose calls never return. What it sees goes
// to the record file as it happens, for the process is to end abruptly.
HANDLE g_record = INVALID_HANDLE_VALUE;

// Debug texts may bring their own newline and events don't; stripping it first gives one line
// each. WriteFile without a buffer in this process means that a line written survives
// TerminateProcess.
void record(std::string line) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line += "\n";
    DWORD n = 0;
    WriteFile(g_record, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
}

void recordDebugLine(const char* text) { record(std::string("debug: ") + text); }

const DWORD kChildStopWaitMs = 3000;

// Takes the program directory and the record file as its two words. The return codes 2 to 5 tell
// the parent which step went wrong; even 5, the end of the function, is a failure, since
// destroying the module should end the process first.
int hungSpoolerChild(const std::string& args) {
    setProgramDirectoryForTesting(toTString(childArgWord(args, 0).c_str()).c_str());
    g_record = CreateFile(toTString(childArgWord(args, 1).c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, 0, nullptr);
    if (g_record == INVALID_HANDLE_VALUE) return 2;
    setDebugSink(&recordDebugLine);
    // Nothing sets this event, so a spooler call waiting for it stays held.
    ScopedHandle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    FakeSpooler spooler;
    spooler.printers.resize(1);
    spooler.printers[0].name = "Quiremill";
    spooler.printers[0].driver = "Talvora Quiremill";
    spooler.hangUntil = never.get();
    {
        RecordingModule module(kChildStopWaitMs);
        ScopedHandle thread(CreateThread(nullptr, 0, &runModule, &module, 0, nullptr));
        // The first cleanup pass, two seconds after the start, hangs.
        if (!thread || !waitUntil([&] { return spooler.held > 0; }, 20000)) return 3;
        module.handleControl(SERVICE_CONTROL_STOP);
        if (WaitForSingleObject(thread.get(), kChildStopWaitMs + 10000) != WAIT_OBJECT_0) return 4;
        // The events exist only in memory and would be lost with the process, so they are written
        // out before the module is destroyed. The marker tells the parent where they begin.
        record("the work has stopped");
        for (const std::string& e : module.events()) record(e);
    }
    record("the module was destroyed");
    return 5;
}

// The initializer runs before main, so the role is known when the child starts; the comma
// expression only supplies a value to initialize with.
const bool g_roles = (registerChildRole("hung-spooler", hungSpoolerChild), true);

TEST_F(ServiceWorkTest, AThreadHungInTheSpoolerDoesNotOutliveTheStopNorKeepTheProcess) {
    // A free port keeps a bind failure out of the events, which are compared exactly below.
    writeIni("[init]\r\nSoapPortNum=" + std::to_string(freePort()) + "\r\n");
    TString recordFile = tempPath(TEXT("qmservice-hung.txt"));
    DeleteFile(recordFile.c_str());
    DWORD code = finishChild(startChild(nullptr, TEXT("--child=hung-spooler ") + dir() + TEXT(" ") + recordFile), 60000);
    std::vector<std::string> lines = readRecord(recordFile);
    DeleteFile(recordFile.c_str());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    // Stopping ended within its bound and said why; destroying the module,
    // whose cleanup thread was still in the spooler, ended the process there.
    EXPECT_EQ(code, WorkerThread::kThreadLeftExitCode) << all;
    auto stopped = std::find(lines.begin(), lines.end(), "the work has stopped");
    ASSERT_NE(stopped, lines.end()) << all;
    // Takes what lies between the marker and the last line, which is the destructor's debug line
    // and is checked separately.
    std::vector<std::string> events(stopped + 1, lines.end() - 1);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "info: Service started",
                          "error: The service's threads did not end in time; the process ends without them"}))
        << all;
    EXPECT_EQ(lines.back(), "debug: tvrserv: a service thread did not end; the process ends with it") << all;
}

}  // namespace
