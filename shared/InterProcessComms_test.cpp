#include "InterProcessComms.h"

#include "Handles.h"
#include "OsVersion.h"
#include "testing/VersionSeams.h"
#include "testing/ChildProcess.h"
#include "testing/DebugCapture.h"
#include "testing/FakeClock.h"
#include "testing/RecordingReporter.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TString T(const std::string& s) { return toTString(s.c_str()); }

std::string userName() {
    TCHAR name[257];
    DWORD len = 257;
    GetUserName(name, &len);
    return fromTString(name);
}

// A channel of this process only, so that parallel runs do not meet.
std::string uniqueChannel(const char* base) {
    static int n = 0;
    return std::string("qmipc_") + base + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
}

// Values of the per-user product key.
ScopedRegKey productKey() {
    ScopedRegKey key;
    RegCreateKeyEx(HKEY_CURRENT_USER, TEXT("Software\\Quiremill\\"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                   nullptr);
    return key;
}

bool readDword(const TCHAR* name, DWORD& value, DWORD* type = nullptr) {
    DWORD t = 0, size = sizeof value;
    LONG r = RegQueryValueEx(productKey().get(), name, nullptr, &t, reinterpret_cast<BYTE*>(&value), &size);
    if (type) *type = t;
    return r == ERROR_SUCCESS;
}

std::string readText(const TCHAR* name) {
    ScopedRegKey key = productKey();
    DWORD size = 0;
    if (RegQueryValueEx(key.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
    std::vector<TCHAR> buf(size / sizeof(TCHAR) + 1, 0);
    RegQueryValueEx(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &size);
    return fromTString(buf.data());
}

// Records what arrives; optionally reads the length value while a message is
// being handled.
class Collector : public IpcCallback {
public:
    explicit Collector(const InterProcessComms* channel = nullptr) : channel_(channel) {}
    bool processMsg(const TCHAR* text) override {
        if (!text) {
            messages.push_back("<quit>");
            return false;
        }
        messages.push_back(fromTString(text));
        if (channel_) {
            DWORD len = 0;
            readDword(channel_->msgLenValueName(), len);
            lengths.push_back(len);
        }
        return true;
    }
    bool idle() override {
        InterlockedIncrement(&idles);
        return true;
    }
    std::vector<std::string> messages;
    std::vector<DWORD> lengths;
    volatile LONG idles = 0;

private:
    const InterProcessComms* channel_;
};

// send CHANNEL PREFIX COUNT: sends PREFIX-i-<filler> for i = 0..COUNT-1 and
// exits with the number of sends that failed.
std::string messageText(const std::string& prefix, int i) {
    return prefix + "-" + std::to_string(i) + "-" + std::string(static_cast<size_t>(1 + (i * 37) % 300), 'a' + i % 26);
}

int sendMany(const std::string& args) {
    InterProcessComms ipc(T(childArgWord(args, 0)).c_str(), InterProcessComms::kInfinite);
    std::string prefix = childArgWord(args, 1);
    int count = std::atoi(childArgWord(args, 2).c_str());
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (!ipc.sendMsg(T(messageText(prefix, i)).c_str())) ++failed;
    return failed;
}

const bool g_roles = (registerChildRole("send", sendMany), true);

// Starts the stand-in receiver on `channel`, recording into `record`.
ScopedHandle startStandInReceiver(const std::string& channel, const TString& record) {
    DeleteFile(record.c_str());
    SetEnvironmentVariable(TEXT("QM_STANDIN_CHANNEL"), T(channel).c_str());
    SetEnvironmentVariable(TEXT("QM_STANDIN_RECORD"), record.c_str());
    ScopedHandle p = startChild(TEXT("qm_standin.exe"), TEXT(""));
    SetEnvironmentVariable(TEXT("QM_STANDIN_CHANNEL"), nullptr);
    return p;
}

// One send on a thread of its own; `result` is -1 while it waits.
struct SendJob {
    InterProcessComms* ipc;
    const TCHAR* text;
    volatile LONG result;
};

DWORD WINAPI sendOnThread(LPVOID p) {
    auto* job = static_cast<SendJob*>(p);
    InterlockedExchange(&job->result, job->ipc->sendMsg(job->text) ? 1 : 0);
    return 0;
}

// Marks the moment a sender has waited for its answer through `rounds`
// liveness checks of the receiver.
class WaitedForAnswer {
public:
    explicit WaitedForAnswer(int rounds) : event_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
        clock_.beforeWait = [this, rounds](FakeClock& c) {
            if (c.timedOutWaits >= rounds) SetEvent(event_.get());
        };
    }
    bool wait() { return WaitForSingleObject(event_.get(), 60000) == WAIT_OBJECT_0; }

private:
    ScopedHandle event_;
    FakeClock clock_;
};

}  // namespace

TEST(InterProcessComms, NamesCarryChannelUserAndPrefix) {
    std::string user = userName();
    struct Case {
        OsVersionSource source;
        std::string prefix;
    } cases[] = {{nullptr, "Global\\"}, {nt4Version, ""}};
    for (const Case& c : cases) {
        VersionOverride v(c.source);
        InterProcessComms ipc(TEXT("tvrsend"), 1000);
        std::string base = c.prefix + "tvrsend_" + user;
        EXPECT_EQ(fromTString(ipc.eventName()), base + "_event");
        EXPECT_EQ(fromTString(ipc.ackEventName()), base + "_event_end");
        EXPECT_EQ(fromTString(ipc.mutexName()), base + "_mutex");
        EXPECT_EQ(fromTString(ipc.msgValueName()), base + "_msg");
        EXPECT_EQ(fromTString(ipc.msgLenValueName()), base + "_msg_len");
    }
}

TEST(InterProcessComms, MessagesArriveInOrderAndQuitEndsTheReceiver) {
    std::string channel = uniqueChannel("order");
    InterProcessComms receiver(T(channel).c_str(), InterProcessComms::kInfinite);
    Collector collector(&receiver);
    ASSERT_TRUE(receiver.startReceiver(&collector));
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    EXPECT_TRUE(sender.isReceiverReady());

    const char* texts[] = {"startprint", "progresstext page 1", "stopprint"};
    for (const char* t : texts) EXPECT_TRUE(sender.sendMsg(T(t).c_str())) << t;
    // An empty text would travel as the quit message: it is refused.
    EXPECT_FALSE(sender.sendMsg(TEXT("")));
    EXPECT_TRUE(sender.isReceiverReady());
    DWORD len = 0, type = 0;
    ASSERT_TRUE(readDword(sender.msgLenValueName(), len, &type));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(readText(sender.msgValueName()), "Empty");

    EXPECT_TRUE(sender.sendMsg(nullptr));
    EXPECT_TRUE(waitUntil([&] { return !sender.isReceiverReady(); }, 5000));
    EXPECT_FALSE(sender.sendMsg(TEXT("late")));

    std::vector<std::string> expected = {"startprint", "progresstext page 1", "stopprint", "<quit>"};
    EXPECT_EQ(collector.messages, expected);
    // The length value counts the sender's characters.
    EXPECT_EQ(collector.lengths, (std::vector<DWORD>{10, 19, 9}));
}

TEST(InterProcessComms, NullMessageWritesOnlyTheLength) {
    std::string channel = uniqueChannel("null");
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    RecordingReporter rec;
    EXPECT_FALSE(sender.sendMsg(nullptr)) << "no receiver";
    DWORD len = 99;
    EXPECT_TRUE(readDword(sender.msgLenValueName(), len));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(readText(sender.msgValueName()), "<missing>");
    EXPECT_TRUE(rec.boxes.empty());
}

TEST(InterProcessComms, NoReceiverFailsSilentlyAndLeavesTheValues) {
    std::string channel = uniqueChannel("none");
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    RecordingReporter rec;
    EXPECT_FALSE(sender.isReceiverReady());
    EXPECT_FALSE(sender.sendMsg(TEXT("startprint")));
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_EQ(readText(sender.msgValueName()), "startprint");
    DWORD len = 0;
    EXPECT_TRUE(readDword(sender.msgLenValueName(), len));
    EXPECT_EQ(len, 10u);

    // A receiver started later does not see the stale message.
    InterProcessComms receiver(T(channel).c_str(), 50);
    Collector collector;
    ASSERT_TRUE(receiver.startReceiver(&collector));
    EXPECT_TRUE(waitUntil([&] { return collector.idles >= 3; }, 5000));
    receiver.stopReceiver();
    EXPECT_TRUE(waitUntil([&] { return !sender.isReceiverReady(); }, 5000));
    EXPECT_TRUE(collector.messages.empty());
}

TEST(InterProcessComms, TwoSenderProcessesLoseAndMixNothing) {
    std::string channel = uniqueChannel("many");
    TString record = tempPath(T(channel + ".txt").c_str());
    ScopedHandle receiver = startStandInReceiver(channel, record);
    ASSERT_TRUE(receiver.valid());
    InterProcessComms control(T(channel).c_str(), InterProcessComms::kInfinite);
    ASSERT_TRUE(waitUntil([&] { return control.isReceiverReady(); }, 20000));

    const int kCount = 100;
    ScopedHandle a = startChild(nullptr, T("--child=send " + channel + " A " + std::to_string(kCount)));
    ScopedHandle b = startChild(nullptr, T("--child=send " + channel + " B " + std::to_string(kCount)));
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(finishChild(std::move(a), 100000), 0u) << "sends of A failed";
    EXPECT_EQ(finishChild(std::move(b), 100000), 0u) << "sends of B failed";
    EXPECT_TRUE(control.sendMsg(nullptr));
    EXPECT_EQ(finishChild(std::move(receiver), 20000), 0u);

    std::vector<std::string> lines = readRecord(record);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "<start>");
    EXPECT_EQ(lines.back(), "<quit>");
    std::map<std::string, int> seen;
    int nextA = 0, nextB = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        ++seen[line];
        if (line == messageText("A", nextA)) ++nextA;
        else if (line == messageText("B", nextB)) ++nextB;
        else ADD_FAILURE() << "mixed, repeated or out of order: " << line.substr(0, 40);
    }
    EXPECT_EQ(lines.size(), static_cast<size_t>(2 * kCount + 2));
    EXPECT_EQ(nextA, kCount);
    EXPECT_EQ(nextB, kCount);
    for (auto& s : seen) EXPECT_EQ(s.second, 1) << s.first.substr(0, 40);
    DeleteFile(record.c_str());
}

TEST(InterProcessComms, DeadReceiverEndsTheSendersWait) {
    std::string channel = uniqueChannel("dead");
    TString record = tempPath(T(channel + ".txt").c_str());
    ScopedHandle receiver = startStandInReceiver(channel, record);
    ASSERT_TRUE(receiver.valid());
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    ASSERT_TRUE(waitUntil([&] { return sender.isReceiverReady(); }, 20000));

    // The receiver hangs on the message; it is killed while the sender waits.
    RecordingReporter rec;
    WaitedForAnswer waited(2);
    SendJob job = {&sender, TEXT("standin-hang"), -1};
    ScopedHandle t(CreateThread(nullptr, 0, sendOnThread, &job, 0, nullptr));
    ASSERT_TRUE(waited.wait());
    EXPECT_EQ(job.result, -1) << "still waiting for the hung receiver";
    TerminateProcess(receiver.get(), 77);
    EXPECT_EQ(WaitForSingleObject(t.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(job.result, 0);
    EXPECT_TRUE(rec.boxes.empty());
    DeleteFile(record.c_str());
}

// The test itself plays the receiver, to answer a sender in the ways a real
// receiver never would on purpose.
class FakeReceiver {
public:
    explicit FakeReceiver(const InterProcessComms& names)
        : mutex(CreateMutex(nullptr, FALSE, names.mutexName())),
          event(CreateEvent(nullptr, FALSE, FALSE, names.eventName())) {}
    void answer(const TCHAR* eventName) {
        ScopedHandle h(OpenEvent(EVENT_MODIFY_STATE, FALSE, eventName));
        if (h) SetEvent(h.get());
    }
    ScopedHandle mutex;
    ScopedHandle event;
};

TEST(InterProcessComms, SenderReturnsOnlyTheReceiversAnswer) {
    enum Answer { ack, fail, vanish };
    for (Answer answer : {ack, fail, vanish}) {
        std::string channel = uniqueChannel("answer");
        InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
        auto* fake = new FakeReceiver(sender);
        WaitedForAnswer waited(2);
        SendJob job = {&sender, TEXT("hello"), -1};
        ScopedHandle t(CreateThread(nullptr, 0, sendOnThread, &job, 0, nullptr));
        ASSERT_EQ(WaitForSingleObject(fake->event.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(readText(sender.msgValueName()), "hello");
        ASSERT_TRUE(waited.wait());
        EXPECT_EQ(job.result, -1) << "still waiting";
        if (answer == ack) fake->answer(sender.ackEventName());
        if (answer == fail) fake->answer(sender.failEventName());
        if (answer == vanish) {
            delete fake;
            fake = nullptr;
        }
        EXPECT_EQ(WaitForSingleObject(t.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(job.result, answer == ack ? 1 : 0) << answer;
        delete fake;
    }
}

// A receiver that has just ended, its mutex's name still held for a moment
// by someone testing for it: the send fails as without a receiver.
TEST(InterProcessComms, AMutexLeftWithoutItsEventIsNoReceiver) {
    std::string channel = uniqueChannel("ended");
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    ScopedHandle held(CreateMutex(nullptr, FALSE, sender.mutexName()));
    ASSERT_TRUE(sender.isReceiverReady());
    RecordingReporter rec;
    EXPECT_FALSE(sender.sendMsg(TEXT("to nobody")));
    EXPECT_TRUE(rec.boxes.empty()) << rec.boxes[0].caption;
}

TEST(InterProcessComms, FiniteSenderTakesBackAMessageNotPickedUp) {
    std::string channel = uniqueChannel("retract");
    InterProcessComms sender(T(channel).c_str(), 300);
    FakeReceiver fake(sender);
    FakeClock clock;
    DWORD start = clock.now();
    EXPECT_FALSE(sender.sendMsg(TEXT("nobody reads")));
    // Given up at the first liveness check after the time-out.
    EXPECT_GE(clock.now() - start, 300u);
    EXPECT_LT(clock.now() - start, 300u + 250u);
    EXPECT_EQ(WaitForSingleObject(fake.event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "signal taken back";
}

TEST(InterProcessComms, ReceiverAcknowledgesOnlyMessagesItRead) {
    std::string channel = uniqueChannel("unread");
    InterProcessComms receiver(T(channel).c_str(), 40);
    Collector collector;
    ASSERT_TRUE(receiver.startReceiver(&collector));
    ScopedHandle ack(CreateEvent(nullptr, FALSE, FALSE, receiver.ackEventName()));
    ScopedHandle fail(CreateEvent(nullptr, FALSE, FALSE, receiver.failEventName()));

    // Time-outs pass: idle runs, nobody is acknowledged.
    EXPECT_TRUE(waitUntil([&] { return collector.idles >= 3; }, 5000));
    EXPECT_EQ(WaitForSingleObject(ack.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    DebugCapture debug;
    // Unreadable messages: a length of the wrong type, a text that is missing,
    // a length beyond the limit.
    struct Bad {
        const char* what;
        bool lengthAsText;
        DWORD length;
    } bad[] = {{"length as text", true, 0}, {"text missing", false, 4},
               {"length too large", false, 0xFFFFFFFF}};
    for (const Bad& b : bad) {
        {
            ScopedRegKey key = productKey();
            RegDeleteValue(key.get(), receiver.msgValueName());
            if (b.lengthAsText)
                RegSetValueEx(key.get(), receiver.msgLenValueName(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(TEXT("four")), 5 * sizeof(TCHAR));
            else
                RegSetValueEx(key.get(), receiver.msgLenValueName(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&b.length), sizeof b.length);
        }
        ScopedHandle ev(OpenEvent(EVENT_MODIFY_STATE, FALSE, receiver.eventName()));
        ASSERT_TRUE(ev.valid());
        SetEvent(ev.get());
        HANDLE answers[2] = {ack.get(), fail.get()};
        EXPECT_EQ(WaitForMultipleObjects(2, answers, FALSE, 5000), static_cast<DWORD>(WAIT_OBJECT_0 + 1)) << b.what;
        EXPECT_EQ(readText(receiver.msgValueName()), "Empty") << b.what;
    }
    std::string reported = DebugCapture::text();
    std::string line = "IPC message could not be read: " + fromTString(receiver.msgValueName()) + "\n";
    size_t lines = 0;
    for (size_t at = reported.find(line); at != std::string::npos; at = reported.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << reported;
    EXPECT_TRUE(collector.messages.empty());
    ack.reset();
    fail.reset();

    // The channel still works.
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    EXPECT_TRUE(sender.sendMsg(TEXT("after")));
    EXPECT_EQ(collector.messages, std::vector<std::string>{"after"});
}

TEST(InterProcessComms, LongestTextArrivesWholeAndLongerIsRefused) {
    std::string channel = uniqueChannel("long");
    InterProcessComms receiver(T(channel).c_str(), InterProcessComms::kInfinite);
    Collector collector;
    ASSERT_TRUE(receiver.startReceiver(&collector));
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    TString longest(InterProcessComms::kMaxMessageLength, TEXT('x'));
    longest[0] = TEXT('<');
    longest.back() = TEXT('>');
    EXPECT_TRUE(sender.sendMsg(longest.c_str()));
    ASSERT_EQ(collector.messages.size(), 1u);
    EXPECT_EQ(collector.messages[0].size(), longest.size());
    EXPECT_EQ(collector.messages[0], fromTString(longest.c_str()));

    RecordingReporter rec;
    longest += TEXT('!');
    EXPECT_FALSE(sender.sendMsg(longest.c_str()));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "IPC sendMsg writing to registry failed");
    EXPECT_EQ(collector.messages.size(), 1u);
    EXPECT_TRUE(sender.sendMsg(TEXT("still fine")));
    EXPECT_EQ(collector.messages.size(), 2u);
}

TEST(InterProcessComms, EmptyChannelNameFailsClearly) {
    RecordingReporter rec;
    InterProcessComms ipc(TEXT(""), 100);
    Collector collector;
    EXPECT_FALSE(ipc.isReceiverReady());
    EXPECT_FALSE(ipc.sendMsg(TEXT("x")));
    EXPECT_FALSE(ipc.startReceiver(&collector));
    EXPECT_FALSE(ipc.receiveSynchronous(&collector));
    EXPECT_EQ(fromTString(ipc.eventName()), "");
    InterProcessComms none(nullptr, 100);
    EXPECT_FALSE(none.sendMsg(nullptr));
    EXPECT_TRUE(rec.boxes.empty());
}

TEST(InterProcessComms, SecondReceiverIsRefusedAndStopEndsTheFirst) {
    std::string channel = uniqueChannel("second");
    auto* first = new InterProcessComms(T(channel).c_str(), InterProcessComms::kInfinite);
    Collector one, two;
    ASSERT_TRUE(first->startReceiver(&one));
    InterProcessComms second(T(channel).c_str(), InterProcessComms::kInfinite);
    EXPECT_FALSE(second.receiveSynchronous(&two));
    EXPECT_FALSE(second.startReceiver(&two));

    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    EXPECT_TRUE(sender.sendMsg(TEXT("to the first")));
    EXPECT_EQ(one.messages, std::vector<std::string>{"to the first"});
    EXPECT_TRUE(two.messages.empty());

    // Stopping from this thread wakes the receiver waiting for ever; the
    // destructor waits for its thread.
    first->stopReceiver();
    EXPECT_TRUE(waitUntil([&] { return !sender.isReceiverReady(); }, 5000));
    delete first;
    EXPECT_TRUE(second.startReceiver(&two));
    EXPECT_TRUE(sender.sendMsg(TEXT("to the second")));
    EXPECT_EQ(two.messages, std::vector<std::string>{"to the second"});
}

TEST(InterProcessComms, StopRightAfterStartIsNotLost) {
    for (int i = 0; i < 20; ++i) {
        std::string channel = uniqueChannel("quickstop");
        InterProcessComms receiver(T(channel).c_str(), InterProcessComms::kInfinite);
        Collector collector;
        ASSERT_TRUE(receiver.startReceiver(&collector));
        receiver.stopReceiver();
        // The destructor would hang if the loop missed the stop.
    }
}

namespace {

// Looks at a channel's names from another thread, over and over, until told
// to stop: counts the moments its mutex (what senders take for a receiver
// that is up) could be opened while its event (what they signal) could not.
struct ReadinessWatch {
    const InterProcessComms* names;
    volatile LONG stop;
    volatile LONG seen;    // moments the mutex was there
    volatile LONG broken;  // ... without the event
};

DWORD WINAPI watchReadiness(LPVOID p) {
    auto* w = static_cast<ReadinessWatch*>(p);
    while (!w->stop) {
        ScopedHandle mutex(OpenMutex(SYNCHRONIZE, FALSE, w->names->mutexName()));
        if (!mutex) continue;
        ScopedHandle event(OpenEvent(SYNCHRONIZE, FALSE, w->names->eventName()));
        InterlockedIncrement(&w->seen);
        if (!event) InterlockedIncrement(&w->broken);
    }
    return 0;
}

}  // namespace

// A sender that finds the receiver's mutex signals its event next: while a
// receiver starts, the mutex never exists without the event.
TEST(InterProcessComms, AReceiverIsSeenOnlyOnceItCanBeSignalled) {
    std::string channel = uniqueChannel("ready");
    InterProcessComms names(T(channel).c_str(), InterProcessComms::kInfinite);
    ReadinessWatch watch = {&names, 0, 0, 0};
    for (int i = 0; i < 100; ++i) {
        Collector collector;
        InterProcessComms receiver(T(channel).c_str(), InterProcessComms::kInfinite);
        watch.stop = 0;
        ScopedHandle watcher(CreateThread(nullptr, 0, watchReadiness, &watch, 0, nullptr));
        ASSERT_TRUE(watcher.valid());
        ASSERT_TRUE(receiver.startReceiver(&collector));
        InterlockedExchange(&watch.stop, 1);
        ASSERT_EQ(WaitForSingleObject(watcher.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    }
    EXPECT_GT(watch.seen, 0) << "the watcher never saw a receiver start";
    EXPECT_EQ(watch.broken, 0) << "of " << watch.seen << " moments the receiver was seen";
}

namespace {

class Throwing : public IpcCallback {
public:
    bool processMsg(const TCHAR*) override { throw std::runtime_error("callback failed"); }
    bool idle() override { return true; }
};

}  // namespace

TEST(InterProcessComms, CallbackExceptionEndsTheReceiverCleanly) {
    std::string channel = uniqueChannel("throw");
    InterProcessComms receiver(T(channel).c_str(), InterProcessComms::kInfinite);
    Throwing callback;
    DebugCapture debug;
    ASSERT_TRUE(receiver.startReceiver(&callback));
    InterProcessComms sender(T(channel).c_str(), InterProcessComms::kInfinite);
    EXPECT_FALSE(sender.sendMsg(TEXT("boom")));
    EXPECT_TRUE(waitUntil([&] { return !sender.isReceiverReady(); }, 5000));
    EXPECT_NE(DebugCapture::text().find("IPC receiver ended by an exception"), std::string::npos);
}
