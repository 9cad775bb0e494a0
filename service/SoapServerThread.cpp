#include "SoapServerThread.h"

#include "DebugOutput.h"
#include "Format.h"
#include "PrinterOptions.h"
#include "VersionServer.h"

SoapServerThread::SoapServerThread(int port, ServiceLog& log)
    : port_(port), log_(log), stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

SoapServerThread::~SoapServerThread() {
    // The thread uses this object: it must have ended (or never started).
    requestStop();
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
}

bool SoapServerThread::start() {
    if (!stop_) return false;
    ResetEvent(stop_.get());
    thread_.reset(CreateThread(nullptr, 0, &SoapServerThread::threadMain, this, 0, nullptr));
    return static_cast<bool>(thread_);
}

void SoapServerThread::requestStop() {
    if (stop_) SetEvent(stop_.get());
}

DWORD WINAPI SoapServerThread::threadMain(void* self) {
    static_cast<SoapServerThread*>(self)->serve();
    return 0;
}

void SoapServerThread::serve() {
    VersionServer server(&SoapServerThread::driverVersion);
    if (!server.bind(port_)) {
        // The service goes on without its SOAP server.
        std::string text = formatString("The SOAP server cannot listen on port %d: %s %s", port_,
                                        server.faultString().c_str(), server.faultDetail().c_str());
        log_.logFailure(toTString(text.c_str()).c_str());
        return;
    }
    while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
        if (server.serveOne() == VersionServer::Step::failed) {
            std::string text = formatString("The SOAP server stopped accepting connections: %s %s",
                                            server.faultString().c_str(), server.faultDetail().c_str());
            log_.logFailure(toTString(text.c_str()).c_str());
            return;
        }
    }
}

std::string SoapServerThread::driverVersion(void*) {
    TCHAR version[260];
    if (readIniSectionValue(TEXT("DriverVersion"), version, 260, TEXT("")) == 0)
        debugOut("Driver version not in ini file\n");
    std::string text = fromTString(version);
    debugOut(formatString("version_get is returning [%s]\n", text.c_str()).c_str());
    return text;
}
