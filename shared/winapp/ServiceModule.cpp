/*
 * Runs a COM server as a Windows service or as a plain process, and registers or removes it.
 * main() picks the action from the command line; without a switch, start() looks for LocalService
 * in the AppID key and enters the service dispatcher or calls run() directly. Both ways lead to
 * run(), which sets up COM, registers the class objects and pumps messages until WM_QUIT. The
 * control handler and the module's last unlock end that loop through loopThread_, with
 * stopRequested_ covering a stop that comes before it.
 */
#include "ServiceModule.h"

#include "Clock.h"
#include "DebugOutput.h"
#include "Errors.h"
#include "Handles.h"
#include "MessageLoop.h"
#include "Registry.h"

// Not in every system header set.
#ifndef COM_RIGHTS_EXECUTE
#define COM_RIGHTS_EXECUTE 1
#define COM_RIGHTS_EXECUTE_LOCAL 2
#define COM_RIGHTS_EXECUTE_REMOTE 4
#define COM_RIGHTS_ACTIVATE_LOCAL 8
#define COM_RIGHTS_ACTIVATE_REMOTE 16
#endif

namespace {

// The one service of this process, for ServiceMain (which has no context).
ServiceModule* g_service = nullptr;

// How long uninstalling waits for a running service to stop, and installing
// for the old entry to go, polling every 250 ms.
const DWORD kScmWaitMs = 20000;
const DWORD kScmPollMs = 250;

bool sameWord(const TCHAR* text, int length, const TCHAR* word) {
    return CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, text, length, word, -1) == CSTR_EQUAL;
}

std::string narrowLine(const TCHAR* text) {
    std::string line = fromTString(text);
    line += '\n';
    return line;
}

// Closes the handle on every path out. Copying is barred, as two owners would close it twice.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_) CloseServiceHandle(h_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

}  // namespace

ServiceCommand parseServiceCommand(const TCHAR* commandLine) {
    if (!commandLine) return ServiceCommand::start;
    for (const TCHAR* p = commandLine; *p; ++p) {
        // All that follows the dash or slash, less trailing blanks, must be the switch, so it has
        // to come last: "/RegServer  " matches, "/RegServer x" does not. A dash inside a path
        // merely fails to match and the scan goes on.
        if (*p != TEXT('-') && *p != TEXT('/')) continue;
        const TCHAR* rest = p + 1;
        int n = lstrlen(rest);
        while (n > 0 && (rest[n - 1] == TEXT(' ') || rest[n - 1] == TEXT('\t'))) --n;
        if (sameWord(rest, n, TEXT("UnregServer"))) return ServiceCommand::unregServer;
        if (sameWord(rest, n, TEXT("RegServer"))) return ServiceCommand::regServer;
        if (sameWord(rest, n, TEXT("Service"))) return ServiceCommand::service;
    }
    return ServiceCommand::start;
}

ServiceModule::ServiceModule(HINSTANCE instance, const ServiceConfig& config) : instance_(instance), config_(config) {
    name_[0] = 0;
    if (LoadString(instance, config.nameResource, name_, 256) <= 0) name_[0] = 0;
    std::string guid = guidText(*config.appId);
    appIdKey_ = TEXT("AppID\\") + toTString(guid.c_str());
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = SERVICE_STOPPED;
    comModule().init(instance, config.classes, config.classCount);
    g_service = this;
}

ServiceModule::~ServiceModule() {
    comModule().term();
    if (g_service == this) g_service = nullptr;
}

int ServiceModule::main(const TCHAR* commandLine) {
    switch (parseServiceCommand(commandLine)) {
    case ServiceCommand::unregServer:
        unregisterServer();
        return 0;
    case ServiceCommand::regServer:
        return registerServer(false) ? 0 : 1;
    case ServiceCommand::service:
        return registerServer(true) ? 0 : 1;
    case ServiceCommand::start:
        break;
    }
    return start();
}

// The old service entry goes first, so that registering as a plain server also ends an earlier
// service setup. The later steps stop at the first failure, and install() comes only once the
// registry is written. CoUninitialize() is paired with success alone; S_FALSE, for COM already
// initialised on this thread, is a success and needs it too.
bool ServiceModule::registerServer(bool asService) {
    HRESULT co = CoInitialize(nullptr);
    uninstall();
    bool ok = updateRegistry(true);
    if (ok) ok = setAppIdValues(asService);
    if (ok && asService) ok = install();
    if (SUCCEEDED(co)) CoUninitialize();
    return ok;
}

bool ServiceModule::updateRegistry(bool registering) {
    RegistrarReplacements replacements;
    replacements["APPID"] = guidText(*config_.appId);
    TString error;
    bool ok = comModule().updateRegistry(config_.scripts, config_.scriptCount, config_.typeLibrary, registering,
                                         replacements, &error);
    const TCHAR* what = registering ? TEXT("Registration failed: ") : TEXT("Unregistration failed: ");
    if (!ok) logFailure((what + error).c_str());
    return ok;
}

bool ServiceModule::setAppIdValues(bool asService) {
    RegistryAccesser key(HKEY_CLASSES_ROOT, appIdKey_.c_str(), KEY_READ | KEY_WRITE);
    if (!key.isOpen()) {
        logSystemFailure(TEXT("Couldn't open the AppID key"));
        return false;
    }
    // Deleted in both cases: its presence is what registeredAsService() tests, so a plain
    // registration must not leave it behind.
    key.deleteValue(TEXT("LocalService"));
    if (!asService) return true;
    if (!key.setString(TEXT("LocalService"), name_) || !key.setString(TEXT("ServiceParameters"), config_.parameters)) {
        logSystemFailure(TEXT("Couldn't write the AppID's service values"));
        return false;
    }
    return true;
}

bool ServiceModule::unregisterServer() {
    HRESULT co = CoInitialize(nullptr);
    bool ok = updateRegistry(false);
    // uninstall() stands first in the expression so that it runs even when the registry step
    // failed.
    ok = uninstall() && ok;
    if (SUCCEEDED(co)) CoUninitialize();
    return ok;
}

// False also when the service manager or the entry cannot be opened, for lack of rights for
// example, not just when no entry exists.
bool ServiceModule::isInstalled() const {
    ScHandle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return false;
    ScHandle service(OpenService(scm.get(), name_, SERVICE_QUERY_CONFIG));
    return static_cast<bool>(service);
}

bool ServiceModule::install() {
    if (isInstalled()) return true;
    ScHandle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) {
        logSystemFailure(TEXT("Couldn't open service manager"));
        return false;
    }
    // Quoted, so that a folder with blanks cannot start another program.
    TCHAR module[MAX_PATH];
    DWORD n = GetModuleFileName(nullptr, module, MAX_PATH);
    // A return of MAX_PATH means the path was cut off.
    if (n == 0 || n >= MAX_PATH) {
        logSystemFailure(TEXT("Couldn't create service"));
        return false;
    }
    TString path = TEXT("\"") + TString(module) + TEXT("\"");
    // A service just deleted stays marked for deletion until its last
    // handle closes.
    Clock& clock = activeClock();
    DWORD start = clock.now();
    for (;;) {
        // name_ is both service name and display name; the null account makes the service run as
        // LocalSystem. Only the marked-for-deletion error is retried, about 80 times at most
        // (20000 ms / 250 ms); any other ends the loop at once.
        ScHandle service(CreateService(scm.get(), name_, name_, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                       config_.dependencies, nullptr, nullptr));
        if (service) return true;
        if (GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE || clock.now() - start >= kScmWaitMs) break;
        clock.sleep(kScmPollMs);
    }
    logSystemFailure(TEXT("Couldn't create service"));
    return false;
}

bool ServiceModule::uninstall() {
    if (!isInstalled()) return true;
    ScHandle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) {
        logSystemFailure(TEXT("Couldn't open service manager"));
        return false;
    }
    ScHandle service(OpenService(scm.get(), name_, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        logSystemFailure(TEXT("Couldn't open service"));
        return false;
    }
    // A running service is only marked for deletion, and a new entry of the
    // same name cannot be made until it has stopped: let it stop first.
    SERVICE_STATUS status = {};
    // Fails when the service is not running, and the wait is then skipped. The wait ends on
    // STOPPED, a failed query or the time limit, and deletion is tried in each case.
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        Clock& clock = activeClock();
        DWORD start = clock.now();
        while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
               clock.now() - start < kScmWaitMs)
            clock.sleep(kScmPollMs);
    }
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        logSystemFailure(TEXT("Service could not be deleted"));
        return false;
    }
    return true;
}

bool ServiceModule::registeredAsService() const {
    ScopedRegKey key;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, appIdKey_.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    return RegQueryValueEx(key.get(), TEXT("LocalService"), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

int ServiceModule::start() {
    status_.dwWin32ExitCode = 0;
    asService_ = registeredAsService();
    if (asService_) {
        // The dispatcher blocks until the service has stopped, with serviceMain() on another
        // thread. When it succeeds, asService_ stays true and keeps run() from being called again
        // below.
        SERVICE_TABLE_ENTRY table[] = {{name_, &ServiceModule::serviceMain}, {nullptr, nullptr}};
        // Started from a command line rather than by the service control
        // manager: the dispatcher cannot connect, and the program runs plainly.
        if (!StartServiceCtrlDispatcher(table)) asService_ = false;
    }
    if (!asService_) run();
    return static_cast<int>(status_.dwWin32ExitCode);
}

void WINAPI ServiceModule::serviceMain(DWORD, LPTSTR*) {
    if (g_service) g_service->serviceMainBody();
}

void ServiceModule::serviceMainBody() {
    status_.dwCurrentState = SERVICE_START_PENDING;
    // Needed before the first report, as setStatus() sends nothing without this handle. The object
    // itself travels as the context for controlHandler().
    statusHandle_ = RegisterServiceCtrlHandlerEx(name_, &ServiceModule::controlHandler, this);
    if (!statusHandle_) {
        logFailure(TEXT("Handler not installed"));
        return;
    }
    status_.dwWin32ExitCode = 0;
    setStatus(SERVICE_START_PENDING);
    run();
    // Reported after run() has returned, so stopWork() is finished by then.
    setStatus(SERVICE_STOPPED);
    logEvent(TEXT("Service stopped"));
}

DWORD WINAPI ServiceModule::controlHandler(DWORD control, DWORD, void*, void* context) {
    return static_cast<ServiceModule*>(context)->handleControl(control);
}

DWORD ServiceModule::handleControl(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        setStatus(SERVICE_STOP_PENDING);
        // Set before the post: if the loop is not running yet, run() still sees the flag and skips
        // it. Handler and run() are on different threads, hence the interlocked access.
        InterlockedExchange(&stopRequested_, 1);
        if (loopThread_) PostThreadMessage(loopThread_, WM_QUIT, 0, 0);
        return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
        return NO_ERROR;
    default:
        logEvent(TEXT("Bad service request"));
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void ServiceModule::setStatus(DWORD state) {
    status_.dwCurrentState = state;
    // Stop is accepted only while running, so the service manager refuses stop requests during
    // start and once a stop is under way.
    status_.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status_.dwCheckPoint = 0;
    status_.dwWaitHint = state == SERVICE_STOP_PENDING ? config_.stopWaitHint : 0;
    if (statusHandle_) SetServiceStatus(statusHandle_, &status_);
}

namespace {

// Gets the address of loopThread_, not its value, so a call while no run() is active reads 0 and
// posts nothing.
void quitLoop(void* context) {
    DWORD thread = *static_cast<volatile DWORD*>(context);
    if (thread) PostThreadMessage(thread, WM_QUIT, 0, 0);
}

}  // namespace

void ServiceModule::run() {
    // The queue exists before anyone can post the quit message to it.
    MSG msg;
    PeekMessage(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    loopThread_ = GetCurrentThreadId();
    // Makes this thread a single-threaded apartment: incoming COM calls are delivered by the
    // message loop below.
    HRESULT co = CoInitialize(nullptr);

    // COM calls only from the user, SYSTEM and Administrators.
    const TCHAR* failed = nullptr;
    PSECURITY_DESCRIPTOR sd = makeRestrictedDescriptor(
        COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL | COM_RIGHTS_EXECUTE_REMOTE | COM_RIGHTS_ACTIVATE_LOCAL |
            COM_RIGHTS_ACTIVATE_REMOTE,
        true, &failed);
    if (!sd) logFailure(failed ? failed : TEXT("Out of memory for the COM security descriptor"));
    // Has to precede the class objects: COM otherwise settles its process-wide security at the
    // first marshalling, and this call would then fail as too late.
    HRESULT hr = CoInitializeSecurity(sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                      nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr)) logFailure(formatComError(hr).c_str());
    // Installed before the registration, so that no client's last release can come too early to be
    // noticed.
    comModule().setLastUnlockAction(&quitLoop, const_cast<DWORD*>(&loopThread_));
    hr = comModule().registerClassObjects(CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE);
    if (FAILED(hr)) logFailure(formatComError(hr).c_str());

    logEvent(TEXT("Service started"));
    if (asService_) setStatus(SERVICE_RUNNING);
    startWork();

    // A stop can arrive as soon as RUNNING is reported, while startWork() is still busy.
    // Exchanging 0 for 0 is just an atomic read.
    if (!InterlockedCompareExchange(&stopRequested_, 0, 0)) {
        MessageLoop loop;
        loop.run();
    }

    // Revoked first so that no new client gets in; then the unlock action is cleared so that late
    // releases post nothing. stopWork() follows CoUninitialize() and cannot count on COM on this
    // thread.
    comModule().revokeClassObjects();
    comModule().setLastUnlockAction(nullptr, nullptr);
    if (SUCCEEDED(co)) CoUninitialize();
    if (sd) LocalFree(sd);
    stopWork();
    // Zero tells handleControl() and quitLoop() that there is no loop to post to.
    loopThread_ = 0;
    InterlockedExchange(&stopRequested_, 0);
}

void ServiceModule::logEvent(const TCHAR* text) {
    if (asService_)
        writeEvent(EVENTLOG_INFORMATION_TYPE, text);
    else
        writeOutput(text);
}

// Unlike logEvent(), writes to the event log in both modes, and to the debug output as well.
void ServiceModule::logFailure(const TCHAR* text) {
    writeEvent(EVENTLOG_ERROR_TYPE, text);
    debugOut((fromTString(name_) + ": " + narrowLine(text)).c_str());
}

void ServiceModule::logSystemFailure(const TCHAR* text) {
    // Read first, since the calls below may overwrite it. The event log gets the text alone, the
    // debug line also the system's wording of the error.
    DWORD code = GetLastError();
    writeEvent(EVENTLOG_ERROR_TYPE, text);
    TString line = TString(name_) + TEXT(": ") + text + TEXT(" (") + systemErrorText(code) + TEXT(")");
    debugOut(narrowLine(line.c_str()).c_str());
}

void ServiceModule::writeEvent(WORD type, const TCHAR* text) {
    HANDLE source = RegisterEventSource(nullptr, name_);
    if (!source) return;
    const TCHAR* strings[] = {text};
    ReportEvent(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

void ServiceModule::writeOutput(const TCHAR* text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A program without a console can have a null handle here; the line is then dropped.
    if (!out || out == INVALID_HANDLE_VALUE) return;
    std::string line = narrowLine(text);
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
