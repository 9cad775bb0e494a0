#include "InterProcessComms.h"

#include "Clock.h"
#include "DebugOutput.h"
#include "Errors.h"
#include "Handles.h"
#include "Identity.h"
#include "OsVersion.h"
#include "Registry.h"

#include <vector>

namespace {

// How often a waiting sender tests that the receiver still lives.
const DWORD g_aliveCheckMs = 250;

// --- the message slot in the per-user product key ---

bool writeSlot(const TCHAR* text, DWORD length, const TString& textName, const TString& lengthName) {
    RegistryAccesser key;
    if (!key.openUserKey(KEY_SET_VALUE, productKey())) return false;
    if (text) {
        // Written here rather than through setString, to keep the system's
        // error code for the box.
        LONG r = RegSetValueEx(key.key(), textName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                               (length + 1) * sizeof(TCHAR));
        if (r != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(r));
            return false;
        }
    }
    return key.setDword(lengthName.c_str(), length);
}

enum class SlotRead { text, null, failed };

// Reads the message: its length (a missing value is the null message), then
// the whole text value.
SlotRead readSlot(const TString& textName, const TString& lengthName, std::vector<TCHAR>& text) {
    RegistryAccesser key;
    if (!key.openUserKey(KEY_QUERY_VALUE, productKey())) return SlotRead::failed;
    DWORD length = 0;
    if (!key.getDword(lengthName.c_str(), &length, 0)) return SlotRead::failed;
    if (length == 0) return SlotRead::null;
    if (length > InterProcessComms::kMaxMessageLength) return SlotRead::failed;
    // The text may be longer than the length says when sender and receiver
    // count characters differently (narrow and wide builds).
    DWORD bytes = 0;
    if (!key.getValueSize(textName.c_str(), &bytes)) return SlotRead::failed;
    DWORD chars = bytes / sizeof(TCHAR);
    if (chars > InterProcessComms::kMaxMessageLength + 1) return SlotRead::failed;
    text.assign((chars > length ? chars : length) + 1, 0);
    if (!key.getString(textName.c_str(), text.data(), static_cast<DWORD>(text.size()), TEXT("")))
        return SlotRead::failed;
    return SlotRead::text;
}

void emptySlot(const TString& textName, const TString& lengthName) {
    writeSlot(TEXT("Empty"), 5, textName, lengthName);
}

// ---

HANDLE createEvent(const TString& name) {
    ObjectSecurity security;
    return CreateEvent(security.get(), FALSE, FALSE, name.c_str());
}

void setEventByName(const TString& name) {
    ScopedHandle h(OpenEvent(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (h) SetEvent(h.get());
}

void debugLine(const TString& text) { debugOut(fromTString(text.c_str()).c_str()); }

}  // namespace

TString InterProcessComms::makeBaseName(const TCHAR* channel) {
    if (!channel || !*channel) return TString();
    TString base;
    makeGlobalName(base, channel);
    base += TEXT('_');
    base += currentUserName();  // the user whose programs share the channel
    return base;
}

InterProcessComms::InterProcessComms(const TCHAR* channel, DWORD timeout) : timeout_(timeout) {
    TString base = makeBaseName(channel);
    if (base.empty()) return;  // every operation then fails
    eventName_ = base + TEXT("_event");
    ackEventName_ = eventName_ + TEXT("_end");
    mutexName_ = base + TEXT("_mutex");
    msgValueName_ = base + TEXT("_msg");
    msgLenValueName_ = base + TEXT("_msg_len");
    senderMutexName_ = base + TEXT("_sender_mutex");
    failEventName_ = eventName_ + TEXT("_fail");
}

InterProcessComms::~InterProcessComms() {
    stopReceiver();
    if (thread_) {
        // The callback may be sending to a window of this thread: keep
        // handling sent messages while waiting for the receiver to end.
        HANDLE thread = thread_.get();
        while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        }
    }
}

bool InterProcessComms::isReceiverReady() const {
    return !mutexName_.empty() && ScopedHandle(OpenMutex(SYNCHRONIZE, FALSE, mutexName_.c_str())).valid();
}

namespace {

// Holds the senders' mutex of one send, whichever way the send ends.
class SenderTurn {
public:
    ~SenderTurn() {
        if (owned_) ReleaseMutex(mutex_.get());
    }
    ScopedHandle& mutex() { return mutex_; }
    void taken() { owned_ = true; }

private:
    ScopedHandle mutex_;  // released above before it closes
    bool owned_ = false;
};

}  // namespace

bool InterProcessComms::sendMsg(const TCHAR* text) {
    if (eventName_.empty()) return false;
    DWORD length = text ? static_cast<DWORD>(lstrlen(text)) : 0;
    if (text && length == 0) {
        // A length of 0 is the quit message: an empty text would end the receiver.
        debugLine(TEXT("IPC sendMsg of an empty text refused: ") + eventName_ + TEXT("\n"));
        return false;
    }
    Clock& clock = activeClock();
    DWORD start = clock.now();
    SenderTurn turn;

    // One sender at a time, from writing the text to its acknowledgement.
    {
        ObjectSecurity security;
        turn.mutex().reset(CreateMutex(security.get(), FALSE, senderMutexName_.c_str()));
    }
    if (!turn.mutex()) {
        showLastError(nullptr, TEXT("IPC sendMsg create mutex failed"), MB_OK);
        return false;
    }
    for (;;) {
        DWORD r = clock.waitFor(turn.mutex().get(), g_aliveCheckMs);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) break;
        if (r != WAIT_TIMEOUT) return false;
        if (!isReceiverReady()) return false;
        if (timeout_ != kInfinite && clock.now() - start >= timeout_) return false;
    }
    turn.taken();

    bool written = false;
    if (length <= kMaxMessageLength)
        written = writeSlot(text, length, msgValueName_, msgLenValueName_);
    else
        SetLastError(ERROR_INVALID_DATA);

    if (!isReceiverReady()) return false;
    if (!written) {
        showLastError(nullptr, TEXT("IPC sendMsg writing to registry failed"), MB_OK);
        return false;
    }

    ScopedHandle ack(createEvent(ackEventName_));
    ScopedHandle fail(ack ? createEvent(failEventName_) : nullptr);
    if (!ack || !fail) {
        showLastError(nullptr, TEXT("IPC sendMsg create event failed"), MB_OK);
        return false;
    }
    // An answer left over from an earlier sender that gave up is not ours.
    ResetEvent(ack.get());
    ResetEvent(fail.get());

    ScopedHandle message(OpenEvent(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, eventName_.c_str()));
    // The receiver closes its mutex before its event: without the event it
    // has ended, whoever still holds the mutex's name for a moment.
    if (!message && GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    if (!message || !SetEvent(message.get())) {
        if (!isReceiverReady()) return false;  // it ended meanwhile
        showLastError(nullptr, TEXT("IPC sendMsg setting event failed"), MB_OK);
        return false;
    }

    for (;;) {
        HANDLE answers[2] = {ack.get(), fail.get()};
        DWORD r = clock.wait(2, answers, g_aliveCheckMs);
        if (r == WAIT_OBJECT_0) return true;
        if (r != WAIT_TIMEOUT) return false;  // an unreadable message, or a failed wait
        if (!isReceiverReady()) return false;
        if (timeout_ != kInfinite && clock.now() - start >= timeout_) {
            // Take the signal back unless the receiver has already picked the
            // message up; a message being handled is waited for to the end.
            if (WaitForSingleObject(message.get(), 0) == WAIT_OBJECT_0) return false;
        }
    }
}

bool InterProcessComms::receiveSynchronous(IpcCallback* callback) {
    if (callback) callback_ = callback;
    InterlockedExchange(&stop_, 0);
    return receiveLoop();
}

DWORD WINAPI InterProcessComms::receiverThread(LPVOID param) {
    auto* self = static_cast<InterProcessComms*>(param);
    try {
        return self->receiveLoop() ? 0 : 1;
    } catch (...) {
        return 1;  // nothing leaves a thread routine
    }
}

bool InterProcessComms::startReceiver(IpcCallback* callback) {
    if (thread_ && WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0)
        thread_.reset();  // an earlier loop of this object has ended
    if (!callback || eventName_.empty() || thread_) return false;
    callback_ = callback;
    // Cleared here, not in the thread, so that a stopReceiver right after
    // this call is not lost.
    InterlockedExchange(&stop_, 0);
    thread_.reset(CreateThread(nullptr, 0, receiverThread, this, 0, nullptr));
    if (!thread_) {
        InterlockedExchange(&stop_, 1);
        showLastError(nullptr, TEXT("IPC - CreateThread failed"), MB_OK);
        return false;
    }
    // Up when the receiver's mutex exists; the loop may also have refused.
    for (int i = 0; i < 500; ++i) {
        if (messageEvent_) return true;
        if (WaitForSingleObject(thread_.get(), 10) == WAIT_OBJECT_0) return false;
    }
    return messageEvent_ != nullptr;
}

void InterProcessComms::stopReceiver() {
    if (InterlockedExchange(&stop_, 1) == 1) return;
    if (!eventName_.empty()) setEventByName(eventName_);
}

bool InterProcessComms::receiveLoop() {
    if (eventName_.empty() || !callback_) {
        InterlockedExchange(&stop_, 1);
        return false;
    }
    // The event before the mutex, and the mutex closed first at the end: a
    // sender takes the mutex for a receiver that is up and signals the event
    // next, so the mutex never exists without it.
    ScopedHandle event(createEvent(eventName_));
    if (!event) {
        InterlockedExchange(&stop_, 1);
        return false;
    }
    ScopedHandle mutex;  // the name goes with the last handle
    {
        ObjectSecurity security;
        // A sender testing for the receiver holds the name for a moment; a
        // receiver that is really there keeps it.
        for (int i = 0; i < 10; ++i) {
            HANDLE made = CreateMutex(security.get(), FALSE, mutexName_.c_str());
            bool existed = made && GetLastError() == ERROR_ALREADY_EXISTS;
            mutex.reset(made);
            if (!made || !existed) break;
            mutex.reset();
            Sleep(20);
        }
    }
    if (!mutex) {
        debugLine(TEXT("IPC receiver not started: ") + mutexName_ + TEXT("\n"));
        InterlockedExchange(&stop_, 1);
        return false;
    }
    messageEvent_ = event.get();

    while (!stop_) {
        DWORD r = WaitForSingleObject(event.get(), timeout_);
        if (stop_) break;
        if (r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT) {
            bool more = false;
            try {
                more = r == WAIT_OBJECT_0 ? handleMessage() : callback_->idle();
            } catch (...) {
                // The receiver ends cleanly: its mutex goes, so waiting senders see it.
                debugLine(TEXT("IPC receiver ended by an exception: ") + eventName_ + TEXT("\n"));
            }
            if (!more) InterlockedExchange(&stop_, 1);
        } else {
            debugLine(TEXT("IPC receiver wait failed: ") + eventName_ + TEXT("\n"));
            InterlockedExchange(&stop_, 1);
        }
    }
    messageEvent_ = nullptr;
    return true;
}

bool InterProcessComms::handleMessage() {
    std::vector<TCHAR> text;
    SlotRead read = readSlot(msgValueName_, msgLenValueName_, text);
    bool more = true;
    if (read == SlotRead::failed) {
        debugLine(TEXT("IPC message could not be read: ") + msgValueName_ + TEXT("\n"));
    } else {
        more = callback_->processMsg(read == SlotRead::text ? text.data() : nullptr);
    }
    emptySlot(msgValueName_, msgLenValueName_);
    // Only a message read is acknowledged; the sender of an unreadable one
    // is told so.
    setEventByName(read == SlotRead::failed ? failEventName_ : ackEventName_);
    return more;
}
