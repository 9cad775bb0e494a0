// The service module without the service control manager: the command line,
// the control handler and the life of a plain process. tvrserv's tests run
// the same module under Wine's real service control manager.
#include "ServiceModule.h"

#include "Handles.h"
#include "testing/DebugCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The whole rest of the line after a dash or slash must match, so the last switch wins. In
// "-UnregServer -Service" the first dash leaves "UnregServer -Service", which equals no command,
// and the second leaves "Service". In "-Service extra" no dash leaves a bare command, so the
// result is start.
TEST(ServiceCommandLine, TheWordAfterADashOrSlashThatEndsTheLineDecides) {
    struct Case {
        const char* line;
        ServiceCommand command;
    } cases[] = {
        {"", ServiceCommand::start},
        {"-Service", ServiceCommand::service},
        {"/service", ServiceCommand::service},
        {"-SERVICE  ", ServiceCommand::service},
        {"-RegServer", ServiceCommand::regServer},
        {"/unregserver", ServiceCommand::unregServer},
        {"-x -Service", ServiceCommand::service},
        {"-UnregServer -Service", ServiceCommand::service},
        {"-Service extra", ServiceCommand::start},
        {"-Services", ServiceCommand::start},
        {"-Reg", ServiceCommand::start},
        {"Service", ServiceCommand::start},
        {"--Service", ServiceCommand::service},
        {"path-with-dash\\tvrserv.exe", ServiceCommand::start},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(parseServiceCommand(toTString(c.line).c_str())), static_cast<int>(c.command))
            << c.line;
}

// {7A1D6E0C-93B5-4D7C-9C52-3A5C8E1F4B20}
const GUID kTestAppId = {0x7a1d6e0c, 0x93b5, 0x4d7c, {0x9c, 0x52, 0x3a, 0x5c, 0x8e, 0x1f, 0x4b, 0x20}};

// Zeroing leaves no classes, no registrar scripts and no type library, so the module under test
// needs nothing but its name and AppID. The written NUL in the dependencies plus the literal's own
// terminator make the two NULs that end the list.
ServiceConfig testConfig() {
    ServiceConfig c = {};
    c.nameResource = 300;
    c.appId = &kTestAppId;
    c.dependencies = TEXT("RPCSS\0");
    c.parameters = TEXT("-Service");
    c.stopWaitHint = 5000;
    return c;
}

// Records what the module reports and when its work starts and stops.
class RecordingService : public ServiceModule {
public:
    RecordingService() : ServiceModule(GetModuleHandle(nullptr), testConfig()) {}

    // Returns a copy made under the lock, because the service's thread may still be adding lines
    // while the test compares.
    std::vector<std::string> log() {
        CsLock lock(cs_);
        return log_;
    }
    // Manual reset: once the work has started the event stays set, however late the test begins to
    // wait.
    ScopedHandle started{CreateEvent(nullptr, TRUE, FALSE, nullptr)};

protected:
    // The line is recorded before the event is set, so a test that has seen the event can count on
    // "start work" being in the log already.
    void startWork() override {
        record("start work");
        SetEvent(started.get());
    }
    void stopWork() override { record("stop work"); }
    void writeEvent(WORD type, const TCHAR* text) override {
        record((type == EVENTLOG_ERROR_TYPE ? "error event: " : "event: ") + fromTString(text));
    }
    void writeOutput(const TCHAR* text) override { record("output: " + fromTString(text)); }

private:
    // Called on the thread in run() and on the test's thread through handleControl, hence the
    // lock.
    void record(const std::string& line) {
        CsLock lock(cs_);
        log_.push_back(line);
    }
    CriticalSection cs_;
    std::vector<std::string> log_;
};

DWORD WINAPI runService(void* service) {
    static_cast<RecordingService*>(service)->run();
    return 0;
}

TEST(ServiceModule, APlainProcessRunsItsWorkUntilTheStopControl) {
    RecordingService service;
    EXPECT_STREQ(fromTString(service.name()).c_str(), "qmtestservice");
    ScopedHandle thread(CreateThread(nullptr, 0, &runService, &service, 0, nullptr));
    ASSERT_TRUE(thread);
    // Controls wait until the work has started; otherwise the report of the unknown control could
    // land before "start work" and the order expected below would not be fixed.
    ASSERT_EQ(WaitForSingleObject(service.started.get(), 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(service.runningAsService());

    // Pause, continue, interrogate and shutdown change nothing; others are reported.
    for (DWORD ignored : {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_INTERROGATE,
                          SERVICE_CONTROL_SHUTDOWN})
        EXPECT_EQ(service.handleControl(ignored), static_cast<DWORD>(NO_ERROR));
    // 200 lies in the range Windows leaves to user-defined controls (128 to 255) and the module
    // handles none of them. It accounts for the single "Bad service request" line; the four
    // controls above leave no line.
    EXPECT_EQ(service.handleControl(200), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    // Here the time-out is the success: the thread is still in its message loop 200 ms after the
    // controls that must not end it.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_EQ(service.handleControl(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOP_PENDING));
    // The log is read only after the thread has ended, so "stop work" is in it, and the service on
    // this stack frame outlives the thread that uses it.
    ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    // As a plain process the notes go to the standard output, not the event log.
    std::vector<std::string> expected = {"output: Service started", "start work", "output: Bad service request",
                                         "stop work"};
    EXPECT_EQ(service.log(), expected);
}

TEST(ServiceModule, FailuresGoToTheEventLogAndTheDebuggerOutputInEveryMode) {
    DebugCapture capture;
    RecordingService service;
    // No thread and no run() are needed: a failure is reported directly on the calling thread, and
    // even in a plain process it goes to writeEvent and not to writeOutput.
    service.logFailure(TEXT("Couldn't open service manager"));
    std::vector<std::string> expected = {"error event: Couldn't open service manager"};
    EXPECT_EQ(service.log(), expected);
    EXPECT_NE(DebugCapture::text().find("qmtestservice: Couldn't open service manager"), std::string::npos);
}

TEST(ServiceModule, WithoutItsAppIdKeyTheProgramIsNoService) {
    RecordingService service;
    EXPECT_FALSE(service.registeredAsService());
    EXPECT_FALSE(service.isInstalled());
    // Nothing to remove is no failure.
    EXPECT_TRUE(service.uninstall());
    // An empty log shows that the queries and the uninstall treat a missing key or service as an
    // ordinary answer, not as a failure to report.
    EXPECT_TRUE(service.log().empty());
}

}  // namespace
