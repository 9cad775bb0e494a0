// The service's SOAP server thread: listens on the configured port of every
// interface and answers version:get with tvrconf.ini's [init] DriverVersion,
// read again for every request. One request at a time; a stop request ends it
// within the server's accept time-out plus one request's transfer time-out.
#pragma once

#include "Handles.h"
#include "ServiceModule.h"

class SoapServerThread {
public:
    SoapServerThread(int port, ServiceLog& log);
    ~SoapServerThread();
    SoapServerThread(const SoapServerThread&) = delete;
    SoapServerThread& operator=(const SoapServerThread&) = delete;

    // Creates the thread; false with the system's last error when it cannot be.
    bool start();
    void requestStop();
    // The thread's handle (null before start); signalled once it has ended.
    HANDLE handle() const { return thread_.get(); }
    int port() const { return port_; }

    // The answer of one version request.
    static std::string driverVersion(void* context = nullptr);

private:
    static DWORD WINAPI threadMain(void* self);
    void serve();

    int port_;
    ServiceLog& log_;
    ScopedHandle stop_;
    ScopedHandle thread_;
};
