// The service's SOAP server thread: listens on the configured port of every
// interface and answers version:get with tvrconf.ini's [init] DriverVersion,
// read again for every request. One request at a time; a stop request ends it
// within the server's accept time-out plus one request's transfer time-out.
#pragma once

#include "ServiceModule.h"
#include "WorkerThread.h"

class SoapServerThread {
public:
    SoapServerThread(int port, ServiceLog& log)
        : port_(port), log_(log), thread_(&SoapServerThread::threadMain, this) {}

    // Creates the thread; false with the system's last error when it cannot be.
    bool start() { return thread_.start(); }
    void requestStop() { thread_.requestStop(); }
    // The thread's handle (null before start); signalled once it has ended.
    HANDLE handle() const { return thread_.handle(); }
    // At most `ms` for the thread's end after a stop request (WorkerThread).
    bool waitForEnd(DWORD ms) { return thread_.waitForEnd(ms); }
    int port() const { return port_; }

    // The answer of one version request.
    static std::string driverVersion(void* context = nullptr);

private:
    static void threadMain(void* self) { static_cast<SoapServerThread*>(self)->serve(); }
    void serve();

    int port_;
    ServiceLog& log_;
    WorkerThread thread_;
};
