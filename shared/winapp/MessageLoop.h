// A thread's message loop with pre-translation filters (accelerators, dialog
// keys) and idle handlers (command states), and the registry of the loop of
// each thread, through which windows find the loop of the thread they run on.
#pragma once

#include <windows.h>

#include <vector>

class MessageFilter {
public:
    virtual ~MessageFilter() = default;
    // True when the message was taken (it is then neither translated nor dispatched).
    virtual bool preTranslateMessage(MSG* msg) = 0;
};

class IdleHandler {
public:
    virtual ~IdleHandler() = default;
    // Called when the queue has become empty after a message that can change
    // what is shown; the result is not used.
    virtual bool onIdle() = 0;
};

class MessageLoop {
public:
    MessageLoop() = default;
    virtual ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Filters are asked newest first; a filter or handler may be removed
    // while the loop runs, also from inside a call.
    void addMessageFilter(MessageFilter* filter);
    void removeMessageFilter(MessageFilter* filter);
    void addIdleHandler(IdleHandler* handler);
    void removeIdleHandler(IdleHandler* handler);

    // Until WM_QUIT: its exit code. -1 when GetMessage fails.
    int run();
    // The modal form: runs while `running` is non-zero. A WM_QUIT that
    // arrives meanwhile is posted again for the outer loop and ends this one.
    int runWhile(const volatile LONG& running);

    // Offers a message to the filters; true when one took it.
    bool preTranslate(MSG* msg);
    // Calls every idle handler once.
    void idle();

    // The loop registered for the calling thread, or null.
    static MessageLoop* forCurrentThread();
    // Registers this loop for the calling thread (replacing none: false when
    // the thread has one already); unregister removes it again.
    bool registerForCurrentThread();
    void unregister();

private:
    static bool isIdleMessage(const MSG& msg);
    bool step(MSG& msg, bool& doIdle, int& exitCode, bool& quit);

    std::vector<MessageFilter*> filters_;
    std::vector<IdleHandler*> idleHandlers_;
    DWORD thread_ = 0;
};
