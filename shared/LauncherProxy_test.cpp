/*
 * Runs LauncherProxy against a real child process that records its start and the messages it gets
 * in a text file. The fixture copies that program to where startLauncher looks for tvrmsnd.exe,
 * and environment variables, set before the start, select how the child behaves. Since starting
 * does not wait for the receiver, the tests poll until the channel answers before they send
 * anything or read the record.
 */
#include "LauncherProxy.h"

#include "HandOffValues.h"
#include "ProgramDirectory.h"
#include "testing/ChildProcess.h"
#include "testing/FakeClock.h"
#include "testing/RegistryFixture.h"
#include "testing/RecordingReporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TString T(const std::string& s) { return toTString(s.c_str()); }

// The stand-in dispatcher as tvrmsnd.exe of the real program directory,
// recording into a file of this test.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        TCHAR dir[MAX_PATH];
        // The copy must lie in the directory from which startLauncher builds its command line.
        ASSERT_TRUE(getProgramDirectory(dir, MAX_PATH));
        ASSERT_TRUE(createDirectoryPath(dir));
        exe = TString(dir) + TEXT("tvrmsnd.exe");
        ASSERT_TRUE(copyStandIn(exe));
        record = tempPath(T("qm_launcher_" + std::to_string(GetCurrentProcessId()) + ".txt").c_str());
        // A record left by an earlier run would add to the counted starts.
        DeleteFile(record.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), record.c_str());
        ASSERT_FALSE(proxy.isLauncherRunning()) << "a dispatcher of an earlier test still runs";
    }
    void TearDown() override {
        // A separate message, because the quit message does not end a child told to ignore it. The
        // wait comes before the deletions, as a running program's file cannot be deleted.
        if (proxy.isLauncherRunning()) proxy.channel().sendMsg(TEXT("standin-exit"));
        waitUntil([&] { return !proxy.isLauncherRunning(); }, 5000);
        // The variables belong to the test process and would be inherited by children of later
        // tests.
        SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), nullptr);
        SetEnvironmentVariable(TEXT("QM_STANDIN_IGNORE_QUIT"), nullptr);
        SetEnvironmentVariable(TEXT("QM_STANDIN_HOLD"), nullptr);
        deleteWhenFree(exe);
        DeleteFile(record.c_str());
    }
    void setPrinterName() { rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill\\"), handoff::kPrinterName, TEXT("P")); }
    bool printerNameExists() {
        return rawValue(HKEY_CURRENT_USER, TEXT("Software\\Quiremill\\"), handoff::kPrinterName, nullptr, nullptr);
    }
    // Counts processes that came up, which the result of startLauncher cannot tell: it is also
    // true when nothing new was started.
    size_t starts() {
        std::vector<std::string> lines = readRecord(record);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), "<start>"));
    }
    LauncherProxy proxy;
    TString exe, record;
};

}  // namespace

TEST_F(Launcher, WithoutDispatcher) {
    RecordingReporter rec;
    EXPECT_TRUE(proxy.killLauncher()) << "nothing to stop";
    EXPECT_FALSE(proxy.sendStartPrint());
    EXPECT_FALSE(proxy.sendStopPrint());
    // With the program gone, the start has to fail, and the empty list of boxes shows that it does
    // so silently.
    DeleteFile(exe.c_str());
    EXPECT_FALSE(proxy.startLauncher()) << "no tvrmsnd.exe";
    EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(Launcher, StartNotifyAndStop) {
    RecordingReporter rec;
    ASSERT_TRUE(proxy.startLauncher());
    ASSERT_TRUE(waitUntil([&] { return proxy.isLauncherRunning(); }, 20000));
    EXPECT_TRUE(proxy.startLauncher()) << "already running";
    EXPECT_TRUE(proxy.sendStartPrint());
    EXPECT_TRUE(proxy.sendStopPrint());
    EXPECT_EQ(starts(), 1u) << "a running dispatcher starts no second one";

    // Written first, so that its absence afterwards is the work of killLauncher.
    setPrinterName();
    EXPECT_TRUE(proxy.killLauncher());
    EXPECT_FALSE(proxy.isLauncherRunning());
    EXPECT_FALSE(printerNameExists());
    std::vector<std::string> expected = {"<start>", "startprint", "stopprint", "<quit>"};
    EXPECT_EQ(readRecord(record), expected);
    EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(Launcher, ADispatcherStillComingUpIsNotStartedAgain) {
    // Held before it becomes the receiver, as a dispatcher on a slow machine.
    ScopedHandle hold(CreateEvent(nullptr, TRUE, FALSE, TEXT("qm_launcher_hold")));
    ASSERT_TRUE(hold);
    SetEnvironmentVariable(TEXT("QM_STANDIN_HOLD"), TEXT("qm_launcher_hold"));
    ASSERT_TRUE(proxy.startLauncher());
    // The child has recorded its start but waits for the event, so it runs without being a
    // receiver: only the process handle kept by the proxy can prevent a second start.
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }, 20000));
    EXPECT_FALSE(proxy.isLauncherRunning());
    EXPECT_TRUE(proxy.startLauncher()) << "the start under way counts";
    EXPECT_TRUE(proxy.startLauncher());
    SetEvent(hold.get());
    ASSERT_TRUE(waitUntil([&] { return proxy.isLauncherRunning(); }, 20000));
    SetEnvironmentVariable(TEXT("QM_STANDIN_HOLD"), nullptr);
    EXPECT_EQ(starts(), 1u) << "one dispatcher, started once";

    // Once that one has ended (its process too, a moment after its
    // receiver), starting starts one again, once.
    ASSERT_TRUE(proxy.killLauncher());
    // Calls made while the old process is still ending return true without starting anything. The
    // first call after its end starts the new one, and the later calls find that one running, so
    // the count rises by just one.
    ASSERT_TRUE(waitUntil(
        [&] {
            proxy.startLauncher();
            return proxy.isLauncherRunning();
        },
        20000));
    EXPECT_EQ(starts(), 2u);
}

TEST_F(Launcher, DispatcherThatIgnoresTheQuitMessage) {
    SetEnvironmentVariable(TEXT("QM_STANDIN_IGNORE_QUIT"), TEXT("1"));
    ASSERT_TRUE(proxy.startLauncher());
    ASSERT_TRUE(waitUntil([&] { return proxy.isLauncherRunning(); }, 20000));
    {
        FakeClock clock;
        EXPECT_FALSE(proxy.killLauncher());
        // Looked for the receiver every 150 ms until 4000 ms had passed.
        EXPECT_EQ(clock.sleeps, std::vector<DWORD>(27, 150));
    }
    EXPECT_TRUE(proxy.isLauncherRunning());
    EXPECT_EQ(readRecord(record), (std::vector<std::string>{"<start>", "<quit>"}));
}
