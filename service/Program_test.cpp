// tvrserv.exe under Wine's real service control manager: registration,
// installation, start and stop through "net", re-creation and removal, and
// its answers to curl, which reads nothing of this program. The answers come
// from tvrconf.ini in the real program directory, which the service reads.
#include "ProgramDirectory.h"
#include "RunProgram.h"
#include "TString.h"

#include "SoapClient.h"
#include "testing/ChildProcess.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const WCHAR* text) { return text ? toNarrowString(text, CP_UTF8) : std::string(); }

const TCHAR kAppIdKey[] = TEXT("AppID\\{161E0E05-7FE9-44F2-8DC4-D01E67485C0B}");
const char kAppId[] = "{161E0E05-7FE9-44F2-8DC4-D01E67485C0B}";
const TCHAR kTypeLibKey[] = TEXT("TypeLib\\{45056EDB-A0D0-400F-953D-ED7C88BC02E3}");

DWORD tvrserv(const TCHAR* args) { return finishChild(startChild(TEXT("tvrserv.exe"), args), 60000); }

// Wine's net.exe waits on the service manager without a limit of its own:
// bounded here, so a service start that never ends fails with what was asked.
DWORD net(const TCHAR* verb) {
    TString line = TString(TEXT("net ")) + verb + TEXT(" tvrserv");
    PROCESS_INFORMATION info = {};
    if (!startProcess(line.c_str(), nullptr, true, SW_HIDE, info)) {
        ADD_FAILURE() << fromTString(line.c_str()) << " did not start: error " << GetLastError();
        return 0xDEAD;
    }
    ScopedHandle thread(info.hThread);
    DWORD code = finishChild(ScopedHandle(info.hProcess), 120000);
    if (code == 0xDEAD) ADD_FAILURE() << fromTString(line.c_str()) << " did not end within 120 s";
    return code;
}

class Scm {
public:
    Scm() : scm_(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT)) {}
    ~Scm() {
        if (scm_) CloseServiceHandle(scm_);
    }
    // The service's state, 0 when it does not exist.
    DWORD state(DWORD* pid = nullptr) {
        SC_HANDLE s = OpenService(scm_, TEXT("tvrserv"), SERVICE_QUERY_STATUS);
        if (!s) return 0;
        SERVICE_STATUS_PROCESS status = {};
        DWORD needed = 0;
        BOOL ok = QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                       &needed);
        CloseServiceHandle(s);
        if (pid) *pid = status.dwProcessId;
        return ok ? status.dwCurrentState : 0;
    }
    bool waitFor(DWORD state) {
        return waitUntil([&] { return this->state() == state; }, 30000);
    }
    // QueryServiceConfig: "type|start type|dependencies|account|path|display name".
    std::string config() {
        // The wide record: not every system header set has the text-neutral name.
        WCHAR name[] = {'t', 'v', 'r', 's', 'e', 'r', 'v', 0};
        SC_HANDLE s = OpenServiceW(scm_, name, SERVICE_QUERY_CONFIG);
        if (!s) return "<no service>";
        std::vector<BYTE> buf(8192);
        DWORD needed = 0;
        std::string text = "<unreadable>";
        if (QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), 8192, &needed)) {
            auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
            std::string deps;
            for (const WCHAR* d = c->lpDependencies; d && *d; d += lstrlenW(d) + 1) deps += utf8(d) + ";";
            text = std::to_string(c->dwServiceType) + "|" + std::to_string(c->dwStartType) + "|" + deps + "|" +
                   utf8(c->lpServiceStartName) + "|" + utf8(c->lpBinaryPathName) + "|" + utf8(c->lpDisplayName);
        }
        CloseServiceHandle(s);
        return text;
    }

private:
    SC_HANDLE scm_;
};

std::string askVersion(int port) { return responseVersion(sendRaw(port, httpPost(versionGetEnvelope()))); }

std::string curlVersion(int port) {
    std::string body;
    int status = 0;
    if (curlPost(port, versionGetEnvelope(), &body, &status) != 0 || status != 200) return "<curl: " + body + ">";
    return responseVersion(body);
}

struct ClientSlot {
    int port;
    BadRequest request;
    std::string answer;
};

DWORD WINAPI askFromThread(void* slot) {
    auto* s = static_cast<ClientSlot*>(slot);
    s->answer = sendRaw(s->port, s->request.bytes, 120, s->request.sendLimit);
    return 0;
}

// The service's tvrconf.ini and port, and no service before or after a test.
class ServiceProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TCHAR dir[MAX_PATH];
        ASSERT_TRUE(getProgramDirectory(dir, MAX_PATH));
        ASSERT_TRUE(createDirectoryPath(dir));
        iniPath_ = TString(dir) + TEXT("tvrconf.ini");
        // A port free at run time, never the default: two runs on one
        // machine (or a real service) must not meet on it.
        port_ = freePort();
        ASSERT_NE(port_, 0) << "no free loopback port";
        std::printf("service port %d\n", port_);
    }
    void SetUp() override {
        tvrserv(TEXT("-UnregServer"));
        writeIni("DriverVersion=2.5.1.7\r\n");
    }
    void TearDown() override {
        tvrserv(TEXT("-UnregServer"));
        DeleteFile(iniPath_.c_str());
    }
    // The [init] section with the test's port.
    void writeIni(const std::string& lines) {
        std::string text = "[init]\r\n" + lines + "SoapPortNum=" + std::to_string(port_) + "\r\n";
        HANDLE h = CreateFile(iniPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(h);
    }
    bool answering() {
        return waitUntil([] { return askVersion(port_) != "<no response>"; }, 30000);
    }
    // A service reports itself stopped before its process has ended and
    // closed its socket: the port refuses connections soon after.
    ::testing::AssertionResult refusedSoon() {
        std::string answer;
        if (waitUntil([&] { return (answer = sendRaw(port_, httpPost(versionGetEnvelope()))) == "<no connection>"; },
                      10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the port still answers: " << answer;
    }

    static TString iniPath_;
    static int port_;
    Scm scm_;
};

TString ServiceProgram::iniPath_;
int ServiceProgram::port_ = 0;

TEST_F(ServiceProgram, RegServerWritesTheAppIdAloneAndUnregServerRemovesIt) {
    ASSERT_EQ(tvrserv(TEXT("-RegServer")), 0u);
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kAppIdKey, nullptr), "tvrserv");
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kAppIdKey, TEXT("LocalService")), "<missing>");
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("AppID\\tvrserv.EXE"), TEXT("AppID")), kAppId);
    EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, (TString(kTypeLibKey) + TEXT("\\1.0")).c_str()));
    EXPECT_EQ(scm_.state(), 0u);

    ASSERT_EQ(tvrserv(TEXT("/unregserver")), 0u);
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("AppID\\tvrserv.EXE")));
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
    EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("AppID")));
}

TEST_F(ServiceProgram, ServiceInstallsRunsAnswersCurlFromTheIniAndStops) {
    ASSERT_EQ(tvrserv(TEXT("-Service")), 0u);
    std::string config = scm_.config();
    // Wine's service manager leaves the dependencies out of its answer; they
    // are read from its service database instead.
    std::string expected = std::to_string(SERVICE_WIN32_OWN_PROCESS) + "|" + std::to_string(SERVICE_AUTO_START) +
                           "||LocalSystem|\"";
    EXPECT_EQ(config.compare(0, expected.size(), expected), 0) << config;
    std::string deps;
    DWORD type = 0;
    const TCHAR* key = TEXT("System\\CurrentControlSet\\Services\\tvrserv");
    ASSERT_TRUE(rawValue(HKEY_LOCAL_MACHINE, key, TEXT("DependOnService"), &type, &deps));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // Wine's service manager stores what follows the list's first name
    // from a 32-bit program with bytes of its own memory after it (the
    // list's end is lost): the first name is checked.
    EXPECT_EQ(deps.substr(0, 6), std::string("RPCSS\0", 6));
    // The program's own path, quoted, without arguments; named as the service.
    EXPECT_NE(config.find("\\tvrserv.exe"), std::string::npos) << config;
    EXPECT_EQ(config.substr(config.size() - 9), "\"|tvrserv") << config;
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kAppIdKey, TEXT("LocalService")), "tvrserv");
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kAppIdKey, TEXT("ServiceParameters")), "-Service");
    EXPECT_EQ(scm_.state(), static_cast<DWORD>(SERVICE_STOPPED));

    ASSERT_EQ(net(TEXT("start")), 0u);
    ASSERT_TRUE(scm_.waitFor(SERVICE_RUNNING));
    ASSERT_TRUE(answering());
    EXPECT_EQ(listeningAddress(port_), "0.0.0.0");
    EXPECT_EQ(curlVersion(port_), "2.5.1.7");

    // The ini is read for every request.
    writeIni("DriverVersion=2.6.0.1 (network)\r\n");
    EXPECT_EQ(curlVersion(port_), "2.6.0.1 (network)");
    writeIni("OtherKey=1\r\n");
    EXPECT_EQ(curlVersion(port_), "");

    std::string body;
    int status = 0;
    ASSERT_EQ(curlPost(port_, envelopeWithBody("<version:getAll/>"), &body, &status), 0);
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(isSoapFault(body)) << body;

    writeIni("DriverVersion=3.0\r\n");
    for (const BadRequest& bad : badRequests()) {
        std::string answer = sendRaw(port_, bad.bytes, 30, bad.sendLimit);
        EXPECT_TRUE(refused(answer)) << bad.name << ":\n" << answer.substr(0, 400);
        EXPECT_EQ(askVersion(port_), "3.0") << "after " << bad.name;
    }

    // Twenty clients at once, every other one with a bad request.
    std::vector<BadRequest> bad = badRequests();
    std::vector<ClientSlot> slots(20);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 20; ++i) {
        BadRequest good = {"good", httpPost(versionGetEnvelope()), static_cast<size_t>(-1)};
        slots[i] = {port_, i % 2 == 0 ? good : bad[i / 2 % bad.size()], std::string()};
        threads.push_back(CreateThread(nullptr, 0, &askFromThread, &slots[i], 0, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(20, threads.data(), TRUE, 300000), WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0)
            EXPECT_EQ(responseVersion(slots[i].answer), "3.0") << "client " << i;
        else
            EXPECT_TRUE(refused(slots[i].answer)) << slots[i].request.name;
    }
    EXPECT_EQ(curlVersion(port_), "3.0");

    ASSERT_EQ(net(TEXT("stop")), 0u);
    EXPECT_TRUE(scm_.waitFor(SERVICE_STOPPED));
    EXPECT_TRUE(refusedSoon());
}

TEST_F(ServiceProgram, ServiceAgainRecreatesTheRunningService) {
    ASSERT_EQ(tvrserv(TEXT("-Service")), 0u);
    ASSERT_EQ(net(TEXT("start")), 0u);
    DWORD firstPid = 0;
    ASSERT_TRUE(scm_.waitFor(SERVICE_RUNNING));
    scm_.state(&firstPid);
    std::string config = scm_.config();

    ASSERT_EQ(tvrserv(TEXT("/Service")), 0u);
    EXPECT_EQ(scm_.state(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(scm_.config(), config);
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, kAppIdKey, TEXT("LocalService")), "tvrserv");

    ASSERT_EQ(net(TEXT("start")), 0u);
    ASSERT_TRUE(scm_.waitFor(SERVICE_RUNNING));
    DWORD secondPid = 0;
    scm_.state(&secondPid);
    EXPECT_NE(secondPid, firstPid);
    ASSERT_TRUE(answering());
    EXPECT_EQ(curlVersion(port_), "2.5.1.7");
}

TEST_F(ServiceProgram, UnregServerStopsAndRemovesTheService) {
    ASSERT_EQ(tvrserv(TEXT("-Service")), 0u);
    ASSERT_EQ(net(TEXT("start")), 0u);
    ASSERT_TRUE(scm_.waitFor(SERVICE_RUNNING));
    ASSERT_TRUE(answering());

    ASSERT_EQ(tvrserv(TEXT("-UnregServer")), 0u);
    EXPECT_TRUE(waitUntil([&] { return scm_.state() == 0; }, 30000));
    EXPECT_EQ(scm_.config(), "<no service>");
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("AppID\\tvrserv.EXE")));
    EXPECT_TRUE(refusedSoon());
    // Nothing left to remove is no failure.
    EXPECT_EQ(tvrserv(TEXT("-UnregServer")), 0u);
}

TEST_F(ServiceProgram, StartedFromACommandLineItRunsAsAPlainProcess) {
    // Unregistered, and registered as a service but not started by the
    // service control manager: both serve as a plain process.
    for (bool registered : {false, true}) {
        if (registered) ASSERT_EQ(tvrserv(TEXT("-Service")), 0u);
        ScopedHandle process = startChild(TEXT("tvrserv.exe"), TEXT(""));
        ASSERT_TRUE(process);
        EXPECT_TRUE(answering()) << registered;
        EXPECT_EQ(curlVersion(port_), "2.5.1.7") << registered;
        if (registered) EXPECT_EQ(scm_.state(), static_cast<DWORD>(SERVICE_STOPPED));
        // A plain process without COM clients runs until it is ended.
        EXPECT_EQ(finishChild(std::move(process), 500, 7), 7u);
        EXPECT_TRUE(waitUntil([] { return sendRaw(port_, httpPost(versionGetEnvelope())) == "<no connection>"; },
                              10000));
    }
}

}  // namespace
