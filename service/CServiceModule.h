// tvrserv's service module: the service "tvrserv" with its AppID, whose work
// is the SOAP version server and the job-cleanup thread.
#pragma once

#include "KillPrintJobThread.h"
#include "ServiceModule.h"
#include "SoapServerThread.h"

#include <memory>

// The SOAP server's port when tvrconf.ini's [init] has no SoapPortNum.
const int kDefaultSoapPort = 29127;
// How long stopping may take: the SOAP server's accept time-out and one
// request's transfer time-out, the cleanup thread's sleep, and some slack.
const DWORD kServiceStopWaitMs = 15000;

class CServiceModule : public ServiceModule {
public:
    // Stopping waits at most `stopWaitMs` for the threads (shorter in tests).
    explicit CServiceModule(HINSTANCE instance, DWORD stopWaitMs = kServiceStopWaitMs);
    ~CServiceModule() override;

    // [init] SoapPortNum, or the default when it is missing or not a port.
    int soapPort();

protected:
    void startWork() override;
    void stopWork() override;

private:
    DWORD stopWaitMs_;
    std::unique_ptr<SoapServerThread> soap_;
    KillPrintJobThread cleanup_;
};
