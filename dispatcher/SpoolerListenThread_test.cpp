// The printers-folder watcher: Wine raises no printers-folder notifications,
// so these tests send the shell's message to the hidden window with item
// lists made here, and a stand-in tvrsetup.exe records what it was asked.
#include "SpoolerListenThread.h"

#include "SetupQueue.h"
#include "testing/DispatcherTest.h"
#include "testing/TestPrinter.h"

namespace {

// An item list whose display name is `name`. The shell makes such a list for
// a name without a leading "\\"; a network name is patched in afterwards.
class ItemList {
public:
    // The leading backslashes of a network name are replaced by QQ while the shell builds the list
    // and put back in its bytes afterwards. Each QQ in the first item is patched, so a network
    // name used here must not contain one of its own.
    explicit ItemList(const std::string& name) {
        bool unc = name.compare(0, 2, "\\\\") == 0;
        std::string made = unc ? "QQ" + name.substr(2) : name;
        pidl_ = SHSimpleIDListFromPath(toWideString(made.c_str()).c_str());
        if (!pidl_ || !unc) return;
        BYTE* b = reinterpret_cast<BYTE*>(pidl_);
        // An item list begins with the size of its first item; the loop bound keeps the four-byte
        // look inside that item.
        USHORT size = *reinterpret_cast<USHORT*>(b);
        for (USHORT i = 0; i + 3 < size; ++i) {
            if (b[i] == 'Q' && b[i + 1] == 'Q') b[i] = b[i + 1] = '\\';                          // narrow name
            if (b[i] == 'Q' && b[i + 1] == 0 && b[i + 2] == 'Q' && b[i + 3] == 0) b[i] = b[i + 2] = '\\';  // wide
        }
    }
    ~ItemList() {
        if (pidl_) CoTaskMemFree(pidl_);
    }
    LPCITEMIDLIST get() const { return pidl_; }

private:
    LPITEMIDLIST pidl_ = nullptr;
};

// Lets the queue start a real process: a recorder installed under the name tvrsetup.exe, which
// finds its log through an environment variable inherited from the test. The tests compare that
// log with the runs they expect.
class Watcher : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        ASSERT_TRUE(installProgram(TEXT("qm_standin_recorder.exe"), TEXT("tvrsetup.exe")));
        log_ = tempPath(TEXT("qmwatcher.log"));
        DeleteFile(log_.c_str());
        SetEnvironmentVariable(TEXT("QM_STANDIN_LOG"), log_.c_str());
        starter.runForReal = true;
        // Keys left by a run that broke off would make isourprinter() true for printers a test
        // treats as foreign.
        for (const TCHAR* key : kKeys) deleteKeyTree(HKEY_CURRENT_USER, keyPath(key).c_str());
    }
    void TearDown() override {
        for (const TCHAR* key : kKeys) deleteKeyTree(HKEY_CURRENT_USER, keyPath(key).c_str());
        removeProgram(TEXT("tvrsetup.exe"));
        DispatcherTest::TearDown();
    }
    // Only the key's existence counts for isourprinter(); the value is there to have something to
    // write.
    static void makeKey(const TCHAR* keyName) {
        ASSERT_TRUE(rawSetString(HKEY_CURRENT_USER, keyPath(keyName).c_str(), TEXT("NextAction"), TEXT("0")));
    }
    void notify(SpoolerListenThread& listener, LONG event, const std::string& first, const std::string& second = "") {
        ItemList a(first), b(second.empty() ? first : second);
        LPCITEMIDLIST items[2] = {a.get(), second.empty() ? nullptr : b.get()};
        // SendMessage returns after the window has handled the message, so the lists on this stack
        // live long enough and the items enter the queue in the order of the calls.
        SendMessage(listener.hiddenWindow(), kShellNotifyMessage, reinterpret_cast<WPARAM>(items), event);
    }
    std::vector<std::string> setupRuns() { return readRecord(log_); }
    // One run leaves a begin and an end line; overlapping runs would mix these pairs and fail the
    // comparison.
    static std::vector<std::string> run(const std::string& arguments) {
        return {"tvrsetup.exe begin " + arguments, "tvrsetup.exe end"};
    }

    // Each key a test makes has to be listed here, or it outlives the test in the registry.
    static constexpr const TCHAR* kKeys[] = {
        TEXT("Quiremill Watcher Kept"), TEXT("Quiremill Watcher Gone"), TEXT(",,printsrv,Quiremill"),
        TEXT("Quiremill Rename A"),     TEXT("Quiremill Rename B"),     TEXT("Quiremill \"Q\"")};
    TString log_;
};

TEST_F(Watcher, ADeletedPrinterOfTheSuiteThatIsGoneLosesItsEntries) {
    SetupQueue setup;
    // Declared after the queue and so destroyed before it: the listener holds a reference to
    // setup.
    SpoolerListenThread listener(setup);
    ASSERT_TRUE(listener.start());
    ASSERT_NE(listener.hiddenWindow(), nullptr);
    ASSERT_NE(listener.listener(), nullptr);
    EXPECT_TRUE(listener.listener()->registered());
    // The text after the check is evaluated only when it fails, so boxes[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].caption << ": " << boxes.boxes[0].text;

    // A printer that really opens, so that its key alone is not enough for the removal.
    ASSERT_TRUE(installTestPrinter(TEXT("Quiremill Watcher Kept"), TEXT("LPT1:")));
    makeKey(TEXT("Quiremill Watcher Kept"));
    makeKey(TEXT("Quiremill Watcher Gone"));
    makeKey(TEXT(",,printsrv,Quiremill"));

    notify(listener, SHCNE_DELETE, "Some Other Printer");      // not the suite's
    notify(listener, SHCNE_DELETE, "Quiremill Watcher Kept");  // can still be opened
    notify(listener, SHCNE_DELETE, "Quiremill Watcher Gone");
    notify(listener, SHCNE_DELETE, "\\\\printsrv\\Quiremill");  // its key and test use commas
    notify(listener, SHCNE_CREATE, "Quiremill Watcher Gone");   // not watched
    // notify() only queues; the log is complete once the queue is idle.
    ASSERT_TRUE(setup.waitIdle(60000));

    std::vector<std::string> expected = run("-removePrinterStartMenu -printer=\"Quiremill Watcher Gone\"");
    for (const std::string& line : run("-removePrinterStartMenu -printer=\",,printsrv,Quiremill\""))
        expected.push_back(line);
    EXPECT_EQ(setupRuns(), expected) << debug.text();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].caption << ": " << boxes.boxes[0].text;
    removeTestPrinter(TEXT("Quiremill Watcher Kept"));
}

TEST_F(Watcher, RenamesWithinTenSecondsWaitTheirTurnAndSetupsNeverOverlap) {
    makeKey(TEXT("Quiremill Rename A"));
    makeKey(TEXT("Quiremill Watcher Gone"));
    SetupQueue setup;
    SpoolerListenThread listener(setup);
    ASSERT_TRUE(listener.start());

    // The first rename has none before it and runs without delay, which makes 500000 the start of
    // the gap.
    clock.ticks = 500000;
    notify(listener, SHCNE_RENAMEITEM, "Quiremill Rename A", "Quiremill Rename B");
    ASSERT_TRUE(setup.waitIdle(30000));
    EXPECT_EQ(setupRuns(), run("-newprinter=\"Quiremill Rename B\" -printer=\"Quiremill Rename A\""));
    // The recorder moves no keys, and without this one the next rename would be dropped as a
    // foreign printer's.
    makeKey(TEXT("Quiremill Rename B"));  // what setup would have done

    // Three seconds on: the next rename waits for the ten seconds to pass,
    // and so does everything behind it. A rename of any printer counts.
    clock.ticks = 503000;
    // Due at 510000. The foreign rename after it gets 520000 although it will start no setup, and
    // the deletion, which has no delay of its own, waits behind both.
    notify(listener, SHCNE_RENAMEITEM, "Quiremill Rename B", "Quiremill Rename C");
    notify(listener, SHCNE_RENAMEITEM, "Not Ours", "Still Not Ours");
    notify(listener, SHCNE_DELETE, "Quiremill Watcher Gone");
    // The limit is in real milliseconds, long enough for the worker to look at the unmoved clock a
    // few times.
    EXPECT_FALSE(setup.waitIdle(300));
    EXPECT_EQ(setupRuns().size(), 2u);

    clock.ticks = 510000;  // the first one's turn; the second waits for 520000
    EXPECT_FALSE(setup.waitIdle(300));
    // The foreign rename is now taken and dropped, which frees the deletion; three runs in all,
    // six lines.
    clock.ticks = 520000;
    ASSERT_TRUE(setup.waitIdle(30000));
    std::vector<std::string> expected = run("-newprinter=\"Quiremill Rename B\" -printer=\"Quiremill Rename A\"");
    for (const char* args : {"-newprinter=\"Quiremill Rename C\" -printer=\"Quiremill Rename B\"",
                             "-removePrinterStartMenu -printer=\"Quiremill Watcher Gone\""})
        for (const std::string& line : run(args)) expected.push_back(line);
    // Each run begins after the one before it has ended.
    EXPECT_EQ(setupRuns(), expected);
}

TEST_F(Watcher, NetworkNamesTravelWithCommasAndQuotesAreRefused) {
    makeKey(TEXT(",,printsrv,Quiremill"));
    makeKey(TEXT("Quiremill \"Q\""));
    makeKey(TEXT("Quiremill Rename A"));
    SetupQueue setup;
    SpoolerListenThread listener(setup);
    ASSERT_TRUE(listener.start());
    notify(listener, SHCNE_RENAMEITEM, "\\\\printsrv\\Quiremill", "\\\\printsrv\\Quiremill 2");
    ASSERT_TRUE(setup.waitIdle(30000));
    // The old name arrives with commas, as the key is called, the new one with its backslashes.
    EXPECT_EQ(setupRuns(), run("-newprinter=\"\\\\printsrv\\Quiremill 2\" -printer=\",,printsrv,Quiremill\""));

    // More than the ten-second gap, so the rename is not delayed; otherwise it would wait for a
    // clock that only the test moves.
    clock.ticks += 20000;
    notify(listener, SHCNE_RENAMEITEM, "Quiremill \"Q\"", "Quiremill R");
    clock.ticks += 20000;
    // Between quotes on the command line, this name would end its argument early and leave
    // -uninstall as a switch of its own.
    notify(listener, SHCNE_RENAMEITEM, "Quiremill Rename A", "Quiremill \"Q\" -uninstall");
    ASSERT_TRUE(setup.waitIdle(30000));
    // Still the two lines of the first rename: neither refused name started a setup.
    EXPECT_EQ(setupRuns().size(), 2u);
    // One message for each refusal, the first for an old name and the second for a new one.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, "umpd - printer name [Quiremill \"Q\"] cannot be passed to tvrsetup.exe");
    EXPECT_EQ(boxes.boxes[1].text,
              "umpd - printer name [Quiremill \"Q\" -uninstall] cannot be passed to tvrsetup.exe");
}

}  // namespace
