// A local-server program that runs as a Windows service: its registration
// (the AppID keys and the service control manager's entry), ServiceMain and
// the control handler, the event log, and the fallback to a plain process
// when the service control manager did not start it. A service shows no
// message boxes: failures go to the event log and the debugger output.
#pragma once

#include "ComModule.h"
#include "TString.h"

// What a service program's command line asks for.
enum class ServiceCommand { start, regServer, unregServer, service };

// The first word after a "-" or "/" that equals, without regard to case, the
// rest of the command line from there (trailing blanks aside) decides.
ServiceCommand parseServiceCommand(const TCHAR* commandLine);

// Where the service and its threads report.
class ServiceLog {
public:
    virtual ~ServiceLog() = default;
    // A note of the service's life: an information event as a service,
    // standard output as a plain process.
    virtual void logEvent(const TCHAR* text) = 0;
    // A failure: an error event and the debugger output, in every mode.
    virtual void logFailure(const TCHAR* text) = 0;
};

struct ServiceConfig {
    UINT nameResource;            // string resource: service name, display name and event source
    const GUID* appId;            // the AppID registered for the program
    const UINT* scripts;          // registrar scripts (resources "REGISTRY") with the AppID keys;
    int scriptCount;              //   %APPID% stands for the AppID in braces
    bool typeLibrary;             // the type library resource 1 is registered too
    const TCHAR* dependencies;    // services started first, a list ending in two NULs
    const TCHAR* parameters;      // the value ServiceParameters, "-Service"
    const ComModule::ClassEntry* classes;
    int classCount;
    DWORD stopWaitHint;           // what stopWork may take at most, in milliseconds
};

class ServiceModule : public ServiceLog {
public:
    ServiceModule(HINSTANCE instance, const ServiceConfig& config);
    ~ServiceModule() override;
    ServiceModule(const ServiceModule&) = delete;
    ServiceModule& operator=(const ServiceModule&) = delete;

    // WinMain's body: what the command line asks for; the exit code.
    int main(const TCHAR* commandLine);

    // Registration of the AppID keys, the classes and the type library; as a
    // service also LocalService, ServiceParameters and the service entry.
    // An installed service is removed first.
    bool registerServer(bool asService);
    // Removes everything registerServer made.
    bool unregisterServer();

    bool isInstalled() const;
    // Creates the service (automatic start, the dependencies, LocalSystem,
    // the program's quoted path) unless it exists.
    bool install();
    // Stops the service, waits a bounded time for it to stop, and deletes it.
    bool uninstall();
    // The AppID key has a LocalService value.
    bool registeredAsService() const;

    // As a service: hands ServiceMain to the dispatcher, else (or when the
    // dispatcher cannot start) runs as a plain process. The service's exit code.
    int start();
    // The service's life on the calling thread: COM and its security, the
    // class objects, startWork, the message loop until WM_QUIT, stopWork.
    void run();
    // The control handler: a stop ends the message loop; pause, continue,
    // interrogate and shutdown change nothing; others are logged.
    DWORD handleControl(DWORD control);

    const TCHAR* name() const { return name_; }
    bool runningAsService() const { return asService_; }
    DWORD state() const { return status_.dwCurrentState; }

    void logEvent(const TCHAR* text) override;
    void logFailure(const TCHAR* text) override;

protected:
    // The service's own work, started once COM is set up and ended after the
    // message loop (within the configured bound).
    virtual void startWork() {}
    virtual void stopWork() {}
    // One event of the event log, the service's name as its source; tests
    // record them instead.
    virtual void writeEvent(WORD type, const TCHAR* text);
    // One line of the plain process's standard output.
    virtual void writeOutput(const TCHAR* text);

private:
    static void WINAPI serviceMain(DWORD argc, LPTSTR* argv);
    static DWORD WINAPI controlHandler(DWORD control, DWORD type, void* data, void* context);
    void serviceMainBody();
    void setStatus(DWORD state);
    // The registrar scripts and the type library.
    bool updateRegistry(bool registering);
    bool setAppIdValues(bool asService);
    // A failure with the last error's text in the debugger output.
    void logSystemFailure(const TCHAR* text);

    HINSTANCE instance_;
    ServiceConfig config_;
    TCHAR name_[256];
    TString appIdKey_;  // "AppID\{...}"
    SERVICE_STATUS status_ = {};
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    bool asService_ = false;
    volatile DWORD loopThread_ = 0;
    volatile LONG stopRequested_ = 0;
};
