#include "CServiceModule.h"

#include "DebugOutput.h"
#include "Errors.h"
#include "Format.h"
#include "PrinterOptions.h"
#include "resource.h"

namespace {

// {161E0E05-7FE9-44F2-8DC4-D01E67485C0B}
const GUID kAppId = {0x161e0e05, 0x7fe9, 0x44f2, {0x8d, 0xc4, 0xd0, 0x1e, 0x67, 0x48, 0x5c, 0x0b}};
const UINT kScripts[] = {IDR_TVRSERV};

// How long stopping may take: the SOAP server's accept time-out and one
// request's transfer time-out, the cleanup thread's sleep, and some slack.
const DWORD kStopWaitMs = 15000;

ServiceConfig tvrservConfig() {
    ServiceConfig c = {};
    c.nameResource = IDS_SERVICENAME;
    c.appId = &kAppId;
    c.scripts = kScripts;
    c.scriptCount = 1;
    c.typeLibrary = true;
    c.dependencies = TEXT("RPCSS\0");
    c.parameters = TEXT("-Service");
    c.stopWaitHint = kStopWaitMs;
    return c;
}

}  // namespace

CServiceModule::CServiceModule(HINSTANCE instance) : ServiceModule(instance, tvrservConfig()) {}

CServiceModule::~CServiceModule() = default;

int CServiceModule::soapPort() {
    PrinterOptions ini(TEXT(""));
    ini.applyIniSection(false, TEXT("init"));
    int port = ini.getInt(TEXT("SoapPortNum"), kDefaultSoapPort);
    if (port > 0 && port <= 65535) return port;
    logFailure(toTString(formatString("SoapPortNum %d is not a TCP port; the SOAP server uses %d", port,
                                      kDefaultSoapPort).c_str()).c_str());
    return kDefaultSoapPort;
}

void CServiceModule::startWork() {
    soap_.reset(new SoapServerThread(soapPort(), *this));
    if (!soap_->start()) {
        TString text = TString(TEXT("The SOAP server thread cannot be created: ")) + lastErrorText();
        logFailure(text.c_str());
    }
    if (!cleanup_.start()) debugOut("tvrserv: the job-cleanup thread cannot be created\n");
}

void CServiceModule::stopWork() {
    cleanup_.requestStop();
    if (soap_) soap_->requestStop();
    HANDLE threads[2];
    DWORD count = 0;
    if (cleanup_.handle()) threads[count++] = cleanup_.handle();
    if (soap_ && soap_->handle()) threads[count++] = soap_->handle();
    if (count && WaitForMultipleObjects(count, threads, TRUE, kStopWaitMs) == WAIT_TIMEOUT)
        logFailure(TEXT("The service's threads did not end in time"));
}
