// tvrserv's service module: the service "tvrserv" with its AppID, whose work
// is the SOAP version server and the job-cleanup thread.
#pragma once

#include "KillPrintJobThread.h"
#include "ServiceModule.h"
#include "SoapServerThread.h"

#include <memory>

// The SOAP server's port when tvrconf.ini's [init] has no SoapPortNum.
const int kDefaultSoapPort = 29127;

class CServiceModule : public ServiceModule {
public:
    explicit CServiceModule(HINSTANCE instance);
    ~CServiceModule() override;

    // [init] SoapPortNum, or the default when it is missing or not a port.
    int soapPort();

protected:
    void startWork() override;
    void stopWork() override;

private:
    std::unique_ptr<SoapServerThread> soap_;
    KillPrintJobThread cleanup_;
};
