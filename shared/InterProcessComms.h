// One-way message channels between the programs of one user: a sender writes
// a short text into the user's registry and signals the channel's event; the
// one receiver hands the text to its callback and acknowledges it.
#pragma once

#include "Handles.h"
#include "TString.h"

class IpcCallback {
public:
    virtual ~IpcCallback() = default;
    // A message: the text, or null for the quit message. False ends the loop.
    virtual bool processMsg(const TCHAR* text) = 0;
    // A receive time-out passed without a message. False ends the loop.
    virtual bool idle() = 0;
};

class InterProcessComms {
public:
    // Waits for ever (acknowledgement or message).
    static constexpr DWORD kInfinite = 0xFFFFFFFF;
    // The longest text a message may carry, in the sender's characters.
    static constexpr DWORD kMaxMessageLength = 0x7FFFF;

    InterProcessComms(const TCHAR* channel, DWORD timeout);
    virtual ~InterProcessComms();
    InterProcessComms(const InterProcessComms&) = delete;
    InterProcessComms& operator=(const InterProcessComms&) = delete;

    // ["Global\"] channel "_" user name; empty for an empty channel name.
    static TString makeBaseName(const TCHAR* channel);

    // True when the receiver's mutex exists.
    bool isReceiverReady() const;

    // Sends the text (null: the quit message) and waits for the receiver to
    // acknowledge it. Senders of one channel take turns, so each message is
    // read whole before the next is written. False without a receiver
    // (silently), when the receiver ends or fails to read the message before
    // acknowledging it, and after the boxes of a failed registry write or
    // event. An empty text is refused: its length 0 would be the quit message.
    bool sendMsg(const TCHAR* text);

    // The receive loop on this thread, with the callback already stored (or
    // given). False when it cannot start: no channel name, the objects cannot
    // be made, or another receiver runs on the channel.
    bool receiveSynchronous(IpcCallback* callback = nullptr);
    // The receive loop on a new thread.
    bool startReceiver(IpcCallback* callback);
    // Once: sets the stop flag and wakes the receive loop. The destructor
    // calls it and waits for a receiver thread of this object to end.
    void stopReceiver();

    const TCHAR* eventName() const { return eventName_.c_str(); }
    const TCHAR* ackEventName() const { return ackEventName_.c_str(); }
    const TCHAR* mutexName() const { return mutexName_.c_str(); }
    const TCHAR* msgValueName() const { return msgValueName_.c_str(); }
    const TCHAR* msgLenValueName() const { return msgLenValueName_.c_str(); }
    // The objects that keep senders apart and report an unreadable message.
    const TCHAR* senderMutexName() const { return senderMutexName_.c_str(); }
    const TCHAR* failEventName() const { return failEventName_.c_str(); }

private:
    static DWORD WINAPI receiverThread(LPVOID self);
    bool receiveLoop();
    bool handleMessage();

    TString eventName_;
    TString ackEventName_;
    TString mutexName_;
    TString msgValueName_;
    TString msgLenValueName_;
    DWORD timeout_;
    IpcCallback* callback_ = nullptr;
    volatile LONG stop_ = 1;
    TString senderMutexName_;
    TString failEventName_;
    ScopedHandle thread_;
    HANDLE volatile messageEvent_ = nullptr;  // set while the loop runs
};
