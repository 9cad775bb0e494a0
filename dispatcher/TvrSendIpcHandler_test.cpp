// The messages of channel tvrsend and the "stopprint" action in process: what
// the dispatcher starts (through the recording starter), whether it waits for
// the viewer, when its window closes, and the bad input it survives.
#include "TvrSendIpcHandler.h"

#include "HandOffValues.h"
#include "InterProcessComms.h"
#include "SetupQueue.h"
#include "testing/DispatcherTest.h"

namespace {

// Puts a real file's path into lastfile before each test, so a "stopprint" has something to hand
// over. Tests of bad paths overwrite it.
class Handler : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        setOption(handoff::kLastFile, jobFile.c_str());
    }
    // "startprint" then "stopprint", as the hand-off sends them.
    void printOneJob(TvrSendIpcHandler& handler) {
        // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on
        // with its own checks.
        ASSERT_TRUE(handler.processMsg(TEXT("startprint")));
        ASSERT_TRUE(handler.processMsg(TEXT("stopprint")));
    }
};


// Follows one job from start to end: the window must be up while the viewer starts and gone once
// "stopprint" has been handled. All of it runs in the test's own process, so its windows are found
// under the current process id.
TEST_F(Handler, StopPrintStartsTheViewerWithTheWindowUpAndWaitsForIt) {
    TvrSendIpcHandler handler;
    ASSERT_TRUE(handler.processMsg(TEXT("startprint")));
    ASSERT_NE(handler.progressThread(), nullptr);
    EXPECT_NE(progressDialogOf(GetCurrentProcessId()), nullptr);
    EXPECT_EQ(productDword(handoff::kProgressDialog), 1);

    ASSERT_TRUE(handler.processMsg(TEXT("stopprint")));
    std::vector<Started> started = starter.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].commandLine, viewerLine("-useRegistryParams"));
    EXPECT_FALSE(started[0].waitedFor);
    EXPECT_TRUE(started[0].waitingEventExists);
    EXPECT_TRUE(started[0].dialogShown);
    // Comparing the whole list also proves that there was no second wait.
    EXPECT_EQ(clock.asked(), std::vector<DWORD>{24000});
    EXPECT_EQ(handler.progressThread(), nullptr);
    EXPECT_EQ(progressDialogOf(GetCurrentProcessId()), nullptr);
    // productDword gives -1 for an absent value, so the entry that was 1 must be removed, not set
    // to 0.
    EXPECT_EQ(productDword(handoff::kProgressDialog), -1);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Handler, NextActionDecidesTheWaitAndWhenTheWindowCloses) {
    struct Case {
        DWORD next;
        const TCHAR* exec;
        const TCHAR* email;
        bool wait;
        bool shownAtStart;
    };
    // The two results are independent. The wait follows NextAction, and for 3 also the command
    // line: the one naming tvrview.exe waits, notepad.exe does not. A one-shot e-mail address
    // closes the window before the start but leaves the wait alone, as the last row shows: still
    // waited for, no window.
    const Case cases[] = {
        {0, TEXT(""), TEXT(""), true, true},
        {1, TEXT(""), TEXT(""), false, true},   // save only
        {2, TEXT(""), TEXT(""), false, true},   // the default PDF program
        {3, TEXT("\"c:\\q\\tvrview.exe\" -nav=\"%s\""), TEXT(""), true, true},
        {3, TEXT("notepad.exe %s"), TEXT(""), false, true},
        {4, TEXT(""), TEXT(""), false, false},  // e-mail
        {5, TEXT(""), TEXT(""), false, false},  // ask for a name
        {1, TEXT(""), TEXT("a@b.c"), false, false},
        {0, TEXT(""), TEXT("a@b.c"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "NextAction " << c.next << " ExecCmdLine " << utf8(c.exec)
                                        << " EmailOneShot " << utf8(c.email));
        setOption(TEXT("NextAction"), c.next);
        setOption(TEXT("ExecCmdLine"), c.exec);
        setOption(TEXT("EmailOneShot"), c.email);
        starter.clear();
        // A new handler for each row, so no window or job count carries over from the row before.
        TvrSendIpcHandler handler;
        printOneJob(handler);
        std::vector<Started> started = starter.started();
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].commandLine, viewerLine("-useRegistryParams"));
        EXPECT_EQ(started[0].waitingEventExists, c.wait);
        EXPECT_EQ(started[0].dialogShown, c.shownAtStart);
        EXPECT_EQ(handler.progressThread(), nullptr);
    }
}

TEST_F(Handler, AViewerThatNeverAnswersCostsOneWaitAndTheWindowClosesAllTheSame) {
    // The start itself succeeds, but the viewer's answer never comes, so the job has to run
    // through the time-out path.
    starter.answerViewer = false;
    TvrSendIpcHandler handler;
    printOneJob(handler);
    EXPECT_EQ(clock.asked(), std::vector<DWORD>{24000});
    EXPECT_EQ(handler.progressThread(), nullptr);
    EXPECT_NE(debug.text().find("tvrmsnd: the viewer did not say it is up"), std::string::npos);

    // One that cannot be started at all is not waited for.
    starter.result = false;
    starter.clear();
    printOneJob(handler);
    EXPECT_EQ(starter.started().size(), 1u);
    // The clock's list is not cleared between the two jobs: the one entry is the first job's wait,
    // and the failed start added none. The attempt itself is recorded, hence the one start above.
    EXPECT_EQ(clock.asked().size(), 1u);
    EXPECT_EQ(handler.progressThread(), nullptr);
}

TEST_F(Handler, ARunningViewerIsToldToAppendUnlessAutoAppendIsOff) {
    // Listening on channel tvrview is enough to pass for a running viewer; the recorder keeps what
    // it is told.
    ChannelRecorder viewer(TEXT("tvrview"));
    ASSERT_TRUE(viewer.start());
    {
        TvrSendIpcHandler handler;
        printOneJob(handler);
        EXPECT_TRUE(starter.started().empty());
        EXPECT_EQ(viewer.heard(), std::vector<std::string>{"append"});
        EXPECT_EQ(handler.progressThread(), nullptr);
    }
    // Unreadable counts as on.
    DWORD bytes = 0x01020304;
    // Three bytes of binary data cannot be read as a number, which brings the default into play.
    ASSERT_TRUE(rawSet(HKEY_CURRENT_USER, keyPath(kPrinter).c_str(), TEXT("AutoAppend"), REG_BINARY, &bytes, 3));
    {
        TvrSendIpcHandler handler;
        printOneJob(handler);
        EXPECT_TRUE(starter.started().empty());
        // The recorder lives through all three blocks, so 2 means one "append" from each of the
        // first two jobs. It must stay 2 in the third, where a viewer is started although one is
        // listening.
        EXPECT_EQ(viewer.heard().size(), 2u);
    }
    setOption(TEXT("AutoAppend"), 0);
    {
        TvrSendIpcHandler handler;
        printOneJob(handler);
        EXPECT_EQ(starter.started().size(), 1u);
        EXPECT_EQ(viewer.heard().size(), 2u);
    }
}

TEST_F(Handler, StopPrintWithoutAWindow) {
    TvrSendIpcHandler handler;
    // A job this dispatcher never saw start, while progress windows are on.
    EXPECT_TRUE(handler.processMsg(TEXT("stopprint")));
    // Without an open job a "stopprint" is ignored as long as progress windows are on, because a
    // "startprint" should have come first.
    EXPECT_TRUE(starter.started().empty());
    // With them off the hand-off sends no "startprint": the viewer starts.
    setOption(handoff::kShowStatusWindow, 0);
    EXPECT_TRUE(handler.processMsg(TEXT("stopprint")));
    EXPECT_EQ(starter.started().size(), 1u);
}

TEST_F(Handler, OverlappingJobsEachReachTheViewerOnce) {
    TvrSendIpcHandler handler;
    // Two programs print at once: the first end closes the window.
    handler.processMsg(TEXT("startprint"));
    handler.processMsg(TEXT("startprint"));
    EXPECT_EQ(visibleWindowsOf(GetCurrentProcessId()).size(), 1u);  // one window for both
    // The window goes with the first end, but one of the two open jobs is left. The second end
    // must still start a viewer without a window, which makes two starts.
    handler.processMsg(TEXT("stopprint"));
    EXPECT_EQ(handler.progressThread(), nullptr);
    handler.processMsg(TEXT("stopprint"));
    EXPECT_EQ(starter.started().size(), 2u);
    // Both done: a stray end is again a job never seen.
    handler.processMsg(TEXT("stopprint"));
    // The open jobs are back at zero, so the third end adds nothing and the count stays at 2.
    EXPECT_EQ(starter.started().size(), 2u);
}

TEST_F(Handler, EmptyOrMissingLastfileStartsNothingAndClosesTheWindow) {
    const TCHAR* values[] = {TEXT(""), TEXT("c:\\no such folder\\gone.pdf")};
    for (const TCHAR* value : values) {
        SCOPED_TRACE(utf8(value));
        // The handler reads lastfile when "stopprint" comes, so changing the value between jobs is
        // enough to choose the outcome.
        setOption(handoff::kLastFile, value);
        TvrSendIpcHandler handler;
        printOneJob(handler);
        EXPECT_TRUE(starter.started().empty());
        EXPECT_EQ(handler.progressThread(), nullptr);
    }
    EXPECT_NE(debug.text().find("tvrmsnd: lastfile names no file: [c:\\no such folder\\gone.pdf]"),
              std::string::npos);
    // Longer than its 780 characters: unreadable.
    setOption(handoff::kLastFile, TString(800, TEXT('x')).c_str());
    TvrSendIpcHandler handler;
    printOneJob(handler);
    EXPECT_TRUE(starter.started().empty());
    // The next good job goes through.
    setOption(handoff::kLastFile, jobFile.c_str());
    // The same handler serves this job: the failed one before it must have closed its window and
    // left no open job or cancel behind.
    printOneJob(handler);
    EXPECT_EQ(starter.started().size(), 1u);
}

TEST_F(Handler, AMissingPrinterKeyIsLoggedAndNotMade) {
    setProductText(handoff::kPrinterName, TEXT("Quiremill Nowhere"));
    // Removes a key left from elsewhere, so the name is stored as the current printer but has no
    // settings.
    deleteKeyTree(HKEY_CURRENT_USER, keyPath(TEXT("Quiremill Nowhere")).c_str());
    TvrSendIpcHandler handler;
    printOneJob(handler);
    EXPECT_TRUE(starter.started().empty());
    EXPECT_EQ(handler.progressThread(), nullptr);
    EXPECT_NE(debug.text().find("tvrmsnd: the printer key of Quiremill Nowhere is missing"), std::string::npos);
    // Asked after the job: handling the unknown printer must not have created its key on the way.
    EXPECT_FALSE(isourprinter(TEXT("Quiremill Nowhere")));
    // Back to a printer that has its key: served.
    PrinterOptions(kPrinter).storePrinterName();
    printOneJob(handler);
    EXPECT_EQ(starter.started().size(), 1u);
}

// The result of processMsg says whether to go on receiving. Unknown text gives true and changes
// nothing, so a good job still works afterwards; only the null text, which stands for the quit
// message, gives false.
TEST_F(Handler, MessagesItDoesNotKnowAreLoggedAndTheQuitMessageEnds) {
    TvrSendIpcHandler handler;
    EXPECT_TRUE(handler.processMsg(TEXT("Startprint")));  // exact words only
    EXPECT_TRUE(handler.processMsg(TEXT("stopprint now")));
    EXPECT_TRUE(handler.processMsg(TEXT("Empty")));
    EXPECT_EQ(handler.progressThread(), nullptr);
    EXPECT_TRUE(starter.started().empty());
    const std::string& log = debug.text();
    EXPECT_NE(log.find("tvrmsnd: a message it does not know: [Startprint]"), std::string::npos);
    EXPECT_NE(log.find("tvrmsnd: a message it does not know: [stopprint now]"), std::string::npos);
    printOneJob(handler);
    EXPECT_EQ(starter.started().size(), 1u);
    EXPECT_FALSE(handler.processMsg(nullptr));
}

// --- idle work --------------------------------------------------------------

TEST_F(Handler, WeeklyCheck) {
    const long long now = clock.seconds;
    struct Case {
        long long stored;  // CheckVerTime, -1: absent
        long long weekly;  // WeeklyVersionCheck, -1: absent
        bool runs;
        long long storedAfter;
    };
    // A week is 7 * 86400 = 604800 seconds, and the check is due only when more than that has
    // passed: at 604800 nothing happens, at 604801 it runs. A stored time in the future is neither
    // due nor corrected.
    const Case cases[] = {
        {-1, -1, true, now},
        {now - 3600, -1, false, now - 3600},
        {now - 604800, 1, false, now - 604800},  // a week, not more
        {now - 604801, 1, true, now},
        {now - 604801, 0, false, now},  // switched off: the time still moves on
        {now + 1000, 1, false, now + 1000},  // the clock went back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CheckVerTime " << c.stored << " WeeklyVersionCheck " << c.weekly);
        // Both values are removed first, or a row with -1 would still see the values of the row
        // before.
        deleteOption(TEXT("CheckVerTime"));
        deleteOption(TEXT("WeeklyVersionCheck"));
        if (c.stored >= 0) setOption(TEXT("CheckVerTime"), static_cast<DWORD>(c.stored));
        if (c.weekly >= 0) setOption(TEXT("WeeklyVersionCheck"), static_cast<DWORD>(c.weekly));
        starter.clear();
        // The handler remembers the last check in memory, so each row needs a new one to make it
        // read the stored time.
        TvrSendIpcHandler handler;
        EXPECT_TRUE(handler.idle());
        std::vector<Started> started = starter.started();
        ASSERT_EQ(started.size(), c.runs ? 1u : 0u);
        if (c.runs) {
            EXPECT_EQ(started[0].commandLine, viewerLine("-checkUpdates"));
        }
        EXPECT_EQ(rawDword(HKEY_CURRENT_USER, keyPath(kPrinter).c_str(), TEXT("CheckVerTime")), c.storedAfter);
    }

    // The time kept in memory: the next check a week after the last one.
    deleteOption(TEXT("CheckVerTime"));
    deleteOption(TEXT("WeeklyVersionCheck"));
    starter.clear();
    TvrSendIpcHandler handler;
    // No time is stored, so this call runs the first check. Exactly one week later the count is
    // still 1; one second more makes it 2.
    handler.idle();
    clock.seconds += 604800;
    handler.idle();
    EXPECT_EQ(starter.started().size(), 1u);
    clock.seconds += 1;
    handler.idle();
    EXPECT_EQ(starter.started().size(), 2u);
    EXPECT_EQ(rawDword(HKEY_CURRENT_USER, keyPath(kPrinter).c_str(), TEXT("CheckVerTime")), clock.seconds.load());
    // Takes back the 604800 + 1 seconds added above.
    clock.seconds -= 604801;
}

TEST_F(Handler, InactivityEndsTheDispatcherAfterItsLimit) {
    // Marks the weekly check as just done, so it stays out of this test. Even the longest jump
    // below, 100000 seconds, is well under a week.
    setOption(TEXT("CheckVerTime"), static_cast<DWORD>(clock.seconds.load()));
    const long long start = clock.seconds;
    TvrSendIpcHandler handler(60);
    // The limit must be exceeded, not just reached: 60 idle seconds go on, 61 end the dispatcher.
    clock.seconds = start + 60;
    EXPECT_TRUE(handler.idle());
    clock.seconds = start + 61;
    EXPECT_FALSE(handler.idle());
    // A message counts as activity, whatever it says.
    clock.seconds = start + 100;
    handler.processMsg(TEXT("no such message"));
    // The message at 100 restarted the count, so the end moves to 100 + 61 = 161.
    clock.seconds = start + 160;
    EXPECT_TRUE(handler.idle());
    clock.seconds = start + 161;
    EXPECT_FALSE(handler.idle());

    TvrSendIpcHandler unlimited(0);
    clock.seconds = start + 100000;
    EXPECT_TRUE(unlimited.idle());
    clock.seconds = start;
}

// Holds the job lock "umdriver" on a thread of its own.
class JobLockHolder {
public:
    // Returns when the thread reports that it has the lock, so the caller can rely on the lock
    // being taken; the wait gives up after ten seconds.
    JobLockHolder() {
        release_.reset(CreateEvent(nullptr, TRUE, FALSE, nullptr));
        held_.reset(CreateEvent(nullptr, TRUE, FALSE, nullptr));
        thread_.reset(CreateThread(nullptr, 0, hold, this, 0, nullptr));
        WaitForSingleObject(held_.get(), 10000);
    }
    // Waits for the thread to finish, so the lock is free again when the block ends and the thread
    // no longer uses this object's handles.
    ~JobLockHolder() {
        SetEvent(release_.get());
        WaitForSingleObject(thread_.get(), 10000);
    }

private:
    // A separate thread is needed because a Windows mutex does not block the thread that already
    // owns it: held by the test's thread, it would not stop idle() there. The same thread has to
    // release it too.
    static DWORD WINAPI hold(LPVOID param) {
        auto* self = static_cast<JobLockHolder*>(param);
        GlobalMutex lock(TEXT("umdriver"));
        lock.lock();
        SetEvent(self->held_.get());
        WaitForSingleObject(self->release_.get(), INFINITE);
        lock.unlock();
        return 0;
    }
    ScopedHandle release_, held_, thread_;
};

// Gives the test printer a watched file that does not exist yet and an output folder for the
// copies. The handler collects its watched files when it is constructed, so each test makes it
// after these options are set.
class WatchedFile : public Handler {
protected:
    void SetUp() override {
        Handler::SetUp();
        // A weekly check that was due would start a viewer of its own and upset the counts of
        // starts.
        setOption(TEXT("CheckVerTime"), static_cast<DWORD>(clock.seconds.load()));
        watched = tempPath(TEXT("qmwatched.pdf"));
        DeleteFile(watched.c_str());
        saveDir = tempPath(TEXT("qmwatched-out\\"));
        CreateDirectory(saveDir.c_str(), nullptr);
        // A copy left from an earlier run would occupy the name that the first job is expected to
        // get.
        for (const TCHAR* name : {TEXT("thedoc.pdf")}) DeleteFile((saveDir + name).c_str());
        setOption(TEXT("checkfile"), watched.c_str());
        setOption(TEXT("DefaultSaveDir"), saveDir.c_str());
        setOption(TEXT("SaveFilenameAction"), 0);
        // Another printer was the current one.
        setProductText(handoff::kPrinterName, TEXT("Quiremill Somewhere Else"));
    }
    void TearDown() override {
        DeleteFile(watched.c_str());
        WIN32_FIND_DATA fd;
        // Later copies get names the test does not know in advance, so every PDF in the output
        // folder is removed.
        HANDLE h = FindFirstFile((saveDir + TEXT("*.pdf")).c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do DeleteFile((saveDir + fd.cFileName).c_str());
            while (FindNextFile(h, &fd));
            FindClose(h);
        }
        deleteKeyTree(HKEY_CURRENT_USER, keyPath(TEXT("Quiremill Somewhere Else")).c_str());
        Handler::TearDown();
    }
    void write(const std::string& text) {
        // The stream is a temporary and closes at the end of this statement, which the exclusive
        // open below depends on.
        std::ofstream(utf8(watched), std::ios::binary) << text;
        // A new last-write time even on a coarse clock.
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        // A FILETIME counts units of 100 ns, so 10000000 is one second. The first write adds one
        // second, the second adds two, which keeps writes within one clock tick apart.
        ft.dwLowDateTime += ++bump * 10000000u;
        ScopedHandle f(CreateFile(watched.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        SetFileTime(f.get(), nullptr, nullptr, &ft);
    }
    // A file that cannot be opened gives an empty string, so comparing with the expected text also
    // tests that the file exists.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TString watched, saveDir;
    unsigned bump = 0;
};

TEST_F(WatchedFile, AChangedFileReachesTheViewerAsACopyUnderAFreshName) {
    TvrSendIpcHandler handler;
    ASSERT_EQ(handler.polls().size(), 1u);
    EXPECT_TRUE(handler.hasWatchedFiles());
    EXPECT_TRUE(handler.idle());  // not there yet
    EXPECT_TRUE(starter.started().empty());

    write("%PDF first");
    // The stored time was 0 for the missing file, so its first appearance already counts as a
    // change.
    EXPECT_TRUE(handler.idle());
    std::vector<Started> started = starter.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].commandLine, viewerLine("-useRegistryParams"));
    EXPECT_TRUE(started[0].dialogShown);
    std::string copy = utf8(saveDir) + "thedoc.pdf";
    EXPECT_EQ(option(handoff::kLastFile), copy);
    EXPECT_EQ(option(handoff::kDocName), "thedoc");
    EXPECT_EQ(contents(copy), "%PDF first");
    EXPECT_EQ(contents(utf8(watched)), "%PDF first");  // the watched file stays
    RegistryAccesser product;
    product.openUserKey(KEY_READ, productKey());
    // The job has also made the watching printer the current one, in place of the name stored by
    // SetUp.
    EXPECT_EQ(utf8(product.getText(handoff::kPrinterName, TEXT(""))), utf8(kPrinter));
    EXPECT_EQ(handler.progressThread(), nullptr);

    EXPECT_TRUE(handler.idle());  // unchanged
    EXPECT_EQ(starter.started().size(), 1u);

    // Written twice between two idle calls: one job, the last contents.
    write("%PDF second");
    write("%PDF third");
    // Only the last-write time is compared, so the state in between is never seen and both writes
    // make one job.
    EXPECT_TRUE(handler.idle());
    ASSERT_EQ(starter.started().size(), 2u);
    std::string second = option(handoff::kLastFile);
    // The first copy is still in the folder and must not be overwritten, as a viewer may have it
    // open.
    EXPECT_NE(second, copy);
    EXPECT_EQ(contents(second), "%PDF third");
}

TEST_F(WatchedFile, WhileAJobHoldsTheLockTheFileWaitsForTheNextIdleCall) {
    TvrSendIpcHandler handler;
    write("%PDF locked out");
    {
        JobLockHolder job;
        // The lock is not released until the block ends, so idle() has to give up and return;
        // waiting without limit would hang the test here.
        EXPECT_TRUE(handler.idle());
        EXPECT_TRUE(starter.started().empty());
        EXPECT_EQ(option(handoff::kLastFile), utf8(jobFile));  // the job's own, untouched
    }
    // Nobody has written the file since, so this works only if the failed try did not leave the
    // new time stored as handled.
    EXPECT_TRUE(handler.idle());
    EXPECT_EQ(starter.started().size(), 1u);
    EXPECT_EQ(contents(option(handoff::kLastFile)), "%PDF locked out");
}

TEST_F(WatchedFile, AFileBeingWrittenOrTooLongANameIsNotTaken) {
    write("%PDF");
    TvrSendIpcHandler handler;
    {
        // Open for writing elsewhere: not readable, so unchanged.
        write("%PDF still being written");
        // Share mode 0 makes every other open fail, so hasChanged() gives false and keeps the old
        // time. When the handle closes, the time still differs and the next idle() takes the file.
        ScopedHandle writer(CreateFile(watched.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_TRUE(handler.idle());
        EXPECT_TRUE(starter.started().empty());
    }
    EXPECT_TRUE(handler.idle());
    EXPECT_EQ(starter.started().size(), 1u);

    // The path has 3 + 300 = 303 characters. It is refused at construction, so there is nothing to
    // poll.
    setOption(TEXT("checkfile"), (TEXT("c:\\") + TString(300, TEXT('w'))).c_str());
    TvrSendIpcHandler tooLong;
    EXPECT_FALSE(tooLong.hasWatchedFiles());
    EXPECT_NE(debug.text().find("is too long to watch"), std::string::npos);
}

TEST(ReceiveTimeout, FollowsWatchedFilesThenTheInactivityLimit) {
    EXPECT_EQ(receiveTimeout(true, 0), 555u);
    // With both present the watched files win, so that a changed file is noticed quickly.
    EXPECT_EQ(receiveTimeout(true, 60), 555u);
    EXPECT_EQ(receiveTimeout(false, 60), 11000u);
    EXPECT_EQ(receiveTimeout(false, 0), 33000u);
}

}  // namespace
