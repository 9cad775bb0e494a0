// A thread of the service with its stop flag, a manual-reset event that the
// thread's loop looks at. Destroying it asks the thread to stop and waits for
// its end, so an owner declares it after everything the thread uses.
#pragma once

#include "DebugOutput.h"
#include "Handles.h"

class WorkerThread {
public:
    using Body = void (*)(void* context);
    WorkerThread(Body body, void* context)
        : body_(body), context_(context), stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~WorkerThread() {
        requestStop();
        if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Clears the stop flag and creates the thread; false with the system's
    // last error when it cannot be made.
    bool start() {
        if (!stop_) return false;
        ResetEvent(stop_.get());
        thread_.reset(CreateThread(nullptr, 0, &WorkerThread::main, this, 0, nullptr));
        return static_cast<bool>(thread_);
    }
    void requestStop() {
        if (stop_) SetEvent(stop_.get());
    }
    bool stopRequested() const { return !stop_ || WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }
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
};
