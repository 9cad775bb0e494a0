/*
 * Answers SOAP version requests on one port until a stop is requested or the server fails. serve
 * binds the port and loops over single steps, and driverVersion is the callback it hands to
 * VersionServer.
 */
#include "SoapServerThread.h"

#include "DebugOutput.h"
#include "Format.h"
#include "PrinterOptions.h"
#include "VersionServer.h"

void SoapServerThread::serve() {
    VersionServer server(&SoapServerThread::driverVersion);
    if (!server.bind(port_)) {
        // The service goes on without its SOAP server.
        std::string text = formatString("The SOAP server cannot listen on port %d: %s %s", port_,
                                        server.faultString().c_str(), server.faultDetail().c_str());
        log_.logFailure(toTString(text.c_str()).c_str());
        return;
    }
    // The stop flag is read only between steps, so a stop takes effect once the current serveOne
    // returns.
    while (!thread_.stopRequested()) {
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
    // A zero result is only noted in the debug output; the buffer's text is returned all the same.
    if (readIniSectionValue(TEXT("DriverVersion"), version, 260, TEXT("")) == 0)
        debugOut("Driver version not in ini file\n");
    std::string text = fromTString(version);
    debugOut(formatString("version_get is returning [%s]\n", text.c_str()).c_str());
    return text;
}
