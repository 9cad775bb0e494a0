// A thread of the service with its stop flag, a manual-reset event that the
// thread's loop looks at. The thread uses this object and its owner for as
// long as it runs, so neither may be freed before it has ended: an owner
// declares it after everything the thread uses, and a thread that does not
// end in time (a spooler call that hangs) ends with the process instead.
#pragma once

#include "DebugOutput.h"
#include "Handles.h"

class WorkerThread {
public:
    using Body = void (*)(void* context);
    // How long destroying it waits for a thread that was not waited for.
    static constexpr DWORD kEndWaitMs = 15000;
    // The exit code of a process ended with a thread that would not end.
    static constexpr UINT kThreadLeftExitCode = ERROR_TIMEOUT;

    WorkerThread(Body body, void* context)
        : body_(body), context_(context), stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    // Asks the thread to stop and waits a bounded time. Still running then,
    // it may use this object and its owner at any moment: nothing of them may
    // be freed, so the process ends here (in the service, after it has
    // reported its stop). Not ExitProcess: the thread may hold a lock (the loader's, the
    // heap's) that the libraries' detach and the runtime's exit would wait for.
    ~WorkerThread() {
        requestStop();
        if (!waitForEnd(overdue_ ? 0 : kEndWaitMs)) {
            debugOut("tvrserv: a service thread did not end; the process ends with it\n");
            TerminateProcess(GetCurrentProcess(), kThreadLeftExitCode);
        }
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Clears the stop flag and creates the thread; false with the system's
    // last error when it cannot be made.
    bool start() {
        if (!stop_) return false;
        ResetEvent(stop_.get());
        overdue_ = false;
        thread_.reset(CreateThread(nullptr, 0, &WorkerThread::main, this, 0, nullptr));
        return static_cast<bool>(thread_);
    }
    void requestStop() {
        if (stop_) SetEvent(stop_.get());
    }
    bool stopRequested() const { return !stop_ || WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }
    // Waits at most `ms` for the thread's end: true once it has ended (or
    // when there is none). One that has not is overdue: its time was given,
    // and destroying this object waits no longer for it.
    bool waitForEnd(DWORD ms) {
        if (!thread_ || WaitForSingleObject(thread_.get(), ms) == WAIT_OBJECT_0) return true;
        overdue_ = true;
        return false;
    }
    // Null before start; signalled once the thread has ended.
    HANDLE handle() const { return thread_.get(); }

private:
    static DWORD WINAPI main(void* self) {
        auto* t = static_cast<WorkerThread*>(self);
        // No exception leaves a thread start routine.
        try {
            t->body_(t->context_);
        } catch (...) {
            debugOut("tvrserv: a service thread ended on an exception\n");
            return 1;
        }
        return 0;
    }

    Body body_;
    void* context_;
    ScopedHandle stop_;
    ScopedHandle thread_;
    bool overdue_ = false;
};
