// The maintenance commands on the user's printer keys and start menu, and
// the network version check against the suite's own service on loopback.
#include "Maintenance.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "SetupMessages.h"
#include "SetupTools.h"
#include "ShellEntries.h"
#include "VersionCheck.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingReporter.h"
#include "SoapClient.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Ends in a backslash, so an empty key name reaches the product key itself.
const TCHAR kProduct[] = TEXT("Software\\Quiremill\\");

// The two markers tell a deleted key from a deleted value, and both from an empty text.
std::string userValue(const TCHAR* key, const TCHAR* name) {
    RegistryAccesser k;
    if (k.openExisting(HKEY_CURRENT_USER, (TString(kProduct) + key).c_str(), KEY_READ) != ERROR_SUCCESS)
        return "<no key>";
    if (!k.valueExists(name)) return "<no value>";
    return fromTString(k.getText(name, TEXT("")).c_str());
}

void setUserValue(const TCHAR* key, const TCHAR* name, const TCHAR* text) {
    RegistryAccesser k(HKEY_CURRENT_USER, (TString(kProduct) + key).c_str(), KEY_ALL_ACCESS);
    k.setString(name, text);
}

TString programIni() {
    TCHAR dir[MAX_PATH];
    getProgramDirectory(dir, MAX_PATH);
    createDirectoryPath(dir);
    return TString(dir) + TEXT("tvrconf.ini");
}

// Each call replaces the whole file, so no line of an earlier case stays. Binary mode keeps the
// line ends as written; text mode would turn \r\n into \r\r\n.
void writeProgramIni(const std::string& initLines) {
    std::ofstream(fromTString(programIni().c_str()), std::ios::binary | std::ios::trunc) << "[init]\r\n" << initLines;
}

// Works on the real per-user registry and program ini, so both are cleared after a test, and the
// keys before it as well, in case an earlier run was cut short. Quiet mode is on from the start,
// and a test that needs a question turns it off around the call.
class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        setQuietMode(true);
        TCHAR dir[MAX_PATH] = {0};
        DWORD needed = 0;
        getDriverDirectory(nullptr, dir, sizeof dir, &needed);
        resetSetupConfig(config, SystemFamily::nt2000, fromTString(dir), "");
        config.startMenuName = "QmMaintenanceGroup";
        deleteKeyTree(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"));
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"));
        DeleteFile(programIni().c_str());
        setQuietMode(false);
    }
    SetupConfig config;
    RecordingReporter boxes;
};

// The first rename has a free target and moves the key. The second finds values under Taken, so
// both keys keep what they had.
TEST_F(Maintenance, ARenameMovesTheKeyButNeverEmptiesATargetThatHoldsValues) {
    setUserValue(TEXT("Old,Name"), TEXT("NextAction"), TEXT("3"));
    config.printerName = "Old\\Name";
    config.newPrinterName = "New\\Name";
    SetupRun run = {config, true, false};
    renamePrinterCommand(run);
    EXPECT_EQ(userValue(TEXT("New,Name"), TEXT("NextAction")), "3");
    EXPECT_EQ(userValue(TEXT("Old,Name"), TEXT("NextAction")), "<no key>");
    // The printer name is only held while the start menu is rebuilt.
    EXPECT_EQ(userValue(TEXT(""), TEXT("printerName")), "<no value>");

    setUserValue(TEXT("Other"), TEXT("NextAction"), TEXT("1"));
    setUserValue(TEXT("Taken"), TEXT("EmailTo"), TEXT("kept@example.invalid"));
    config.printerName = "Other";
    config.newPrinterName = "Taken";
    renamePrinterCommand(run);
    EXPECT_EQ(userValue(TEXT("Taken"), TEXT("EmailTo")), "kept@example.invalid");
    EXPECT_EQ(userValue(TEXT("Other"), TEXT("NextAction")), "1");

    // The renames built the group in the all-users menu, as the user has none of their own; it is
    // removed so that it does not stay on the machine.
    StartMenuHandler menu(true);
    removeStartMenuGroup(config);
    EXPECT_EQ(GetFileAttributes(menu.groupFolder(TEXT("QmMaintenanceGroup")).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Maintenance, RemovingAPrinterThatIsNotInstalledChangesNothing) {
    config.printerName = "Quiremill Not Installed";
    setUserValue(TEXT("Quiremill Not Installed"), TEXT("NextAction"), TEXT("2"));
    StartMenuHandler menu(true);
    TCHAR system[MAX_PATH];
    GetSystemDirectory(system, MAX_PATH);
    // The title must be the one optionsTitle builds for this printer, or the removal further down
    // would not find the shortcut.
    ASSERT_TRUE(menu.addShortcut(TEXT("QmMaintenanceGroup"), system, TEXT("tvrview.exe"),
                                 TEXT("Quiremill Not Installed options"), nullptr));
    TString shortcut = menu.shortcutPath(TEXT("QmMaintenanceGroup"), TEXT("Quiremill Not Installed options"));
    SetupRun run = {config, true, true};
    removePrinterCommand(run);
    EXPECT_NE(GetFileAttributes(shortcut.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(userValue(TEXT("Quiremill Not Installed"), TEXT("NextAction")), "2");

    // Removing the options shortcut removes the key, and the group it leaves empty.
    removePrinterStartMenuCommand(run);
    EXPECT_EQ(GetFileAttributes(shortcut.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributes(menu.groupFolder(TEXT("QmMaintenanceGroup")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(userValue(TEXT("Quiremill Not Installed"), TEXT("NextAction")), "<no key>");
}

// The host comes from SoapServer or else from the share, the port from SoapPortNum. A port that is
// not a number reads as 0, and a share that starts with neither two commas nor two backslashes
// gives no endpoint.
TEST_F(Maintenance, TheEndpointComesFromTheSettingsOrTheShareName) {
    struct Case {
        const char* ini;
        const TCHAR* share;
        const char* endpoint;
    } cases[] = {
        {"", TEXT(",,printsrv,Quiremill"), "http://printsrv:29127"},
        {"", TEXT("\\\\printsrv\\Quiremill"), "http://printsrv:29127"},
        {"SoapPortNum=4711\r\n", TEXT(",,printsrv,Quiremill"), "http://printsrv:4711"},
        {"SoapPortNum=none\r\n", TEXT(",,printsrv,Quiremill"), "http://printsrv:0"},
        {"SoapServer=other\r\n", TEXT(",,printsrv,Quiremill"), "http://other:29127"},
        {"", TEXT("printsrv\\Quiremill"), ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        deleteKeyTree(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"));
        writeProgramIni(c.ini);
        // Makes the key exist in the last case too, which then tests a missing value and not a
        // missing key.
        setUserValue(TEXT("Net Printer"), TEXT("dummy"), TEXT("1"));
        if (c.share) setUserValue(TEXT("Net Printer"), TEXT("PrinterShareName"), c.share);
        EXPECT_EQ(fromTString(versionEndpoint(TEXT("Net Printer")).c_str()), c.endpoint) << c.ini;
    }
}

// Globals, because ReconnectFn is a plain function pointer and cannot carry a test's state.
bool g_reconnectAnswer = true;
std::vector<TString> g_reconnected;
bool recordReconnect(const TString& name) {
    g_reconnected.push_back(name);
    return g_reconnectAnswer;
}

// Runs the real service on a free loopback port. The ini gives the service its version and port,
// and versionEndpoint reads the same port from it, so client and server agree without further
// setup. The server is stopped before the base TearDown deletes that ini.
class VersionCheck : public Maintenance {
protected:
    void SetUp() override {
        Maintenance::SetUp();
        port = freePort();
        ASSERT_NE(port, 0);
        endpoint = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        stopServer();
        Maintenance::TearDown();
    }
    // The service program, run as a plain process with the version given.
    void startServer(const std::string& version) {
        // The port must be free again before a second start in the same test, and the ini must
        // hold the new version before the program runs.
        stopServer();
        writeProgramIni("DriverVersion=" + version + "\r\nSoapPortNum=" + std::to_string(port) + "\r\n");
        server = startChild(TEXT("..\\service\\tvrserv.exe"), TEXT(""));
        ASSERT_TRUE(server);
        std::string answer;
        // An answer of any kind counts as started; its content is left to the tests.
        ASSERT_TRUE(waitUntil([&] { return sendRaw(port, httpPost(versionGetEnvelope())) != "<no connection>"; },
                              30000))
            << "tvrserv does not answer on port " << port;
    }
    void stopServer() {
        if (server) finishChild(std::move(server), 0, 7);
        // Left empty, so that a further call does nothing.
        server = ScopedHandle();
    }
    int port = 0;
    std::string endpoint;
    ScopedHandle server;
};

TEST_F(VersionCheck, TheServersTextIsTakenAndAnyDifferenceAsks) {
    startServer("2.5.1.7");
    std::string version;
    ASSERT_TRUE(askServerVersion(endpoint, version));
    EXPECT_EQ(version, "2.5.1.7");
    struct Case {
        const char* local;
        bool asks;
    } cases[] = {{"2.5.1.7", false}, {"2.5.1.6", true}, {"2.5.1.8", true}, {"2.5.1.70", true}, {"", true}};
    for (const Case& c : cases) EXPECT_EQ(versionDiffers(version, c.local), c.asks) << c.local;
    EXPECT_FALSE(versionDiffers("", "2.5.1.7"));
}

// No server runs at first, so the call must give up in under 15 seconds and clear the old text. A
// version of kMaxServerVersion characters is accepted; one character more is refused as a whole,
// not cut.
TEST_F(VersionCheck, NoAnswerAndATooLongAnswerGiveNoVersion) {
    std::string version = "left";
    DWORD start = GetTickCount();
    EXPECT_FALSE(askServerVersion(endpoint, version, 5));
    EXPECT_LT(GetTickCount() - start, 15000u);
    EXPECT_EQ(version, "");

    startServer(std::string(kMaxServerVersion, '9'));
    ASSERT_TRUE(askServerVersion(endpoint, version));
    EXPECT_EQ(version.size(), kMaxServerVersion);
    startServer(std::string(kMaxServerVersion + 1, '9'));
    EXPECT_FALSE(askServerVersion(endpoint, version));
    EXPECT_EQ(version, "");
}

// Both network keys are outdated, but the walk ends at Net A. The declined rows still return the
// share; only the last row, with a yes, reaches the reconnect function.
TEST_F(VersionCheck, OnlyTheFirstOutdatedPrinterIsOfferedAndKeysWithoutAShareAreNeverAsked) {
    startServer("2.6.0.1");
    // The printers' host is the share's server; the port the installed ini's.
    setUserValue(TEXT("Local Only"), TEXT("dummy"), TEXT("1"));
    setUserValue(TEXT("Net A"), TEXT("PrinterShareName"), TEXT(",,127.0.0.1,A"));
    setUserValue(TEXT("Net B"), TEXT("PrinterShareName"), TEXT(",,127.0.0.1,B"));
    struct Case {
        const char* local;
        int answer;
        std::vector<std::string> reconnected;
        const char* offered;
    } cases[] = {
        {"2.6.0.1", IDYES, {}, ""},
        {"2.6.0.10", IDNO, {}, ",,127.0.0.1,A"},
        {"2.5.1.7", IDNO, {}, ",,127.0.0.1,A"},
        {"2.5.1.7", IDYES, {",,127.0.0.1,A"}, ",,127.0.0.1,A"},
    };
    for (const Case& c : cases) {
        g_reconnected.clear();
        // Quiet mode would keep the question from the recorder, so it is off just for this call.
        setQuietMode(false);
        boxes.boxes.clear();
        boxes.answer = c.answer;
        TString offered = checkNetworkPrinters(config, c.local, recordReconnect);
        setQuietMode(true);
        EXPECT_EQ(fromTString(offered.c_str()), c.offered) << c.local;
        std::vector<std::string> got;
        for (const TString& n : g_reconnected) got.push_back(fromTString(n.c_str()));
        EXPECT_EQ(got, c.reconnected) << c.local;
        bool asked = !boxes.boxes.empty();
        EXPECT_EQ(asked, std::string(c.offered) != "") << c.local;
        if (asked) EXPECT_NE(boxes.boxes[0].text.find("'2.6.0.1'"), std::string::npos) << boxes.boxes[0].text;
    }
}

}  // namespace
