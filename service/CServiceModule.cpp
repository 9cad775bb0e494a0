/*
 * Supplies what is particular to this service to the ServiceModule base: its configuration, its
 * port and its two worker threads. startWork reads the port, starts the SOAP thread and then the
 * cleanup thread; a failed start is only reported, so the other thread can still run. stopWork
 * signals both before it waits for either.
 */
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

ServiceConfig tvrservConfig() {
    ServiceConfig c = {};
    c.nameResource = IDS_SERVICENAME;
    c.appId = &kAppId;
    c.scripts = kScripts;
    c.scriptCount = 1;
    c.typeLibrary = true;
    // The explicit \0 plus the literal's own terminator give the double null that ends a service
    // dependency list.
    c.dependencies = TEXT("RPCSS\0");
    c.parameters = TEXT("-Service");
    c.stopWaitHint = kServiceStopWaitMs;
    return c;
}

}  // namespace

CServiceModule::CServiceModule(HINSTANCE instance, DWORD stopWaitMs)
    : ServiceModule(instance, tvrservConfig()), stopWaitMs_(stopWaitMs) {}

CServiceModule::~CServiceModule() = default;

int CServiceModule::soapPort() {
    PrinterOptions ini(TEXT(""));
    ini.applyIniSection(false, TEXT("init"));
    int port = ini.getInt(TEXT("SoapPortNum"), kDefaultSoapPort);
    // For example, 70000 or 0 is logged and replaced by 29127, while 65535 is accepted.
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
    // One bound for both. A thread still running after it (a spooler call
    // that hangs) is left: the service reports its stop, and the process then
    // ends with the thread when its object is destroyed (WorkerThread).
    const DWORD start = GetTickCount();
    // With a limit of 15000 ms and 4000 spent on the first wait, the second gets 11000. The
    // unsigned subtraction stays right when the tick count wraps.
    auto left = [&] {
        DWORD spent = GetTickCount() - start;
        return spent < stopWaitMs_ ? stopWaitMs_ - spent : 0;
    };
    bool ended = cleanup_.waitForEnd(left());
    // The wait stands left of && so that it runs even when the cleanup thread has already timed
    // out.
    if (soap_) ended = soap_->waitForEnd(left()) && ended;
    if (!ended) logFailure(TEXT("The service's threads did not end in time; the process ends without them"));
}
