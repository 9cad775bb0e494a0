// The dispatcher's start-up and receive loop in process, on threads of the
// test: a newer dispatcher ends the older, "-exit" ends it, the receive
// time-out follows the configuration, inactivity ends the loop, and shared
// printers ask setup to check the server's version.
#include "Dispatcher.h"

#include "Identity.h"
#include "LauncherProxy.h"
#include "testing/DispatcherTest.h"
#include "testing/VersionSeams.h"

namespace {

DWORD WINAPI dispatcherThread(LPVOID) { return static_cast<DWORD>(runDispatcher(TEXT(""))); }

// runDispatcher on a thread of its own, as the main thread of a process.
class DispatcherRun {
public:
    DispatcherRun() : thread_(CreateThread(nullptr, 0, dispatcherThread, nullptr, 0, nullptr)) {}
    // A dispatcher left running would take the next test's messages, clock
    // and boxes: it fails the test that started it.
    ~DispatcherRun() {
        EXPECT_TRUE(endDispatcher()) << "the dispatcher did not take the quit message";
        EXPECT_TRUE(ended(60000)) << "the dispatcher still runs";
    }
    bool receiving() {
        return waitUntil([] { return LauncherProxy().isLauncherRunning(); }, 20000);
    }
    bool ended(DWORD ms) { return WaitForSingleObject(thread_.get(), ms) == WAIT_OBJECT_0; }

private:
    ScopedHandle thread_;
};

class Dispatcher : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        deleteProductValue(TEXT("TvrMsndTimeToRunSecs"));
        setOption(TEXT("CheckVerTime"), static_cast<DWORD>(clock.seconds.load()));
    }
    void TearDown() override {
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].caption << ": " << boxes.boxes[0].text;
        deleteProductValue(TEXT("TvrMsndTimeToRunSecs"));
        DispatcherTest::TearDown();
    }
    // Whether the loop asked for a receive time-out of `ms`.
    bool asked(DWORD ms) {
        return waitUntil(
            [&] {
                for (DWORD a : clock.asked())
                    if (a == ms) return true;
                return false;
            },
            10000);
    }
};

TEST_F(Dispatcher, ANewerDispatcherEndsTheOlderAndExitEndsIt) {
    DispatcherRun first;
    ASSERT_TRUE(first.receiving()) << debug.text();
    DispatcherRun second;
    EXPECT_TRUE(first.ended(20000)) << debug.text();
    ASSERT_TRUE(second.receiving()) << debug.text();
    EXPECT_FALSE(second.ended(0));

    EXPECT_EQ(runDispatcher(TEXT("-exit")), 0);
    EXPECT_TRUE(second.ended(20000)) << debug.text();
    EXPECT_FALSE(LauncherProxy().isLauncherRunning());
    EXPECT_EQ(runDispatcher(TEXT("-exit")), 0);  // none running: nothing to do
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Dispatcher, ReceiveTimeoutFollowsTheWatchedFilesAndTheInactivityLimit) {
    {
        DispatcherRun run;
        ASSERT_TRUE(run.receiving()) << debug.text();
        EXPECT_TRUE(asked(33000)) << debug.text();
    }
    {
        RegistryAccesser product;
        product.openUserKey(KEY_READ | KEY_WRITE, productKey());
        product.setDword(TEXT("TvrMsndTimeToRunSecs"), 60);
    }
    {
        DispatcherRun run;
        ASSERT_TRUE(run.receiving()) << debug.text();
        EXPECT_TRUE(asked(11000)) << debug.text();
        // Past the limit without a message: the loop ends by itself.
        EXPECT_FALSE(run.ended(0));
        clock.seconds += 61;
        EXPECT_TRUE(run.ended(20000)) << debug.text();
        EXPECT_FALSE(LauncherProxy().isLauncherRunning());
        clock.seconds -= 61;
    }
    setOption(TEXT("checkfile"), tempPath(TEXT("qmdispatcher watched.pdf")).c_str());
    {
        DispatcherRun run;
        ASSERT_TRUE(run.receiving()) << debug.text();
        EXPECT_TRUE(asked(555)) << debug.text();
    }
}

TEST_F(Dispatcher, SharedPrintersAskSetupToCheckTheServersVersion) {
    {
        DispatcherRun run;
        ASSERT_TRUE(run.receiving()) << debug.text();
    }
    for (const Started& s : starter.started()) EXPECT_EQ(s.commandLine.find("tvrsetup.exe"), std::string::npos);

    setOption(TEXT("PrinterShareName"), TEXT("QuiremillShare"));
    starter.clear();
    {
        DispatcherRun run;
        ASSERT_TRUE(run.receiving()) << debug.text();
    }
    std::vector<Started> started = starter.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].commandLine, "\"" + utf8(programDirectory()) + "tvrsetup.exe\" -installCheckServerVersion");
    EXPECT_TRUE(started[0].waitedFor);  // one setup at a time
}

volatile LONG g_dcLookups = 0;
bool countedDcLookup(WString& name, bool* netapiPresent) {
    InterlockedIncrement(&g_dcLookups);
    if (netapiPresent) *netapiPresent = true;
    name = toWideString("\\\\qm-dc");
    return true;
}

// Windows NT 4.0: the domain controller's name goes into the shared cache at
// start, and no inactivity limit is read.
TEST_F(Dispatcher, OnWindowsNT4TheDomainControllerIsCachedAndNoInactivityLimitHolds) {
    {
        RegistryAccesser product;
        product.openUserKey(KEY_READ | KEY_WRITE, productKey());
        product.setDword(TEXT("TvrMsndTimeToRunSecs"), 60);
    }
    DcNameSource oldSource = setDcNameSource(countedDcLookup);
    setDcCacheName(TEXT("qm_dispatcher_dc_cache"));
    g_dcLookups = 0;
    {
        VersionOverride nt4(nt4Version);
        DispatcherRun run;
        ASSERT_TRUE(run.receiving()) << debug.text();
        EXPECT_TRUE(asked(33000)) << debug.text();
        EXPECT_TRUE(waitUntil([] { return g_dcLookups > 0; }, 10000));
    }
    EXPECT_EQ(g_dcLookups, 1);
    setDcCacheName(nullptr);
    setDcNameSource(oldSource);
}

}  // namespace
