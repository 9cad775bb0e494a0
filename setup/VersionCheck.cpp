/*
 * Builds the address of a printer's version service, fetches the version text over SOAP and
 * compares it with the local one. The address uses the configured host or else the server in the
 * printer's share name. An empty address means there is no one to ask. The comparison is for
 * equality only, so an older server version also counts as different.
 */
#include "VersionCheck.h"

#include "PrinterOptions.h"

#include "versionclientH.h"
#include "version.nsmap"

#include <cstdlib>

TString versionEndpoint(const TCHAR* printerName) {
    PrinterOptions options(printerName);
    options.readAll();
    options.applyIniSection(false, TEXT("init"));
    // Present: its number (an empty or non-numeric text gives 0).
    const TCHAR* portText = options.map().get(TEXT("SoapPortNum"));
    int port = portText ? options.map().getInt(TEXT("SoapPortNum")) : 29127;
    TCHAR text[MAX_PATH];
    options.getString(TEXT("SoapServer"), text, MAX_PATH, TEXT(""));
    TString host = text;
    if (host.empty()) {
        TString share = options.getRegText(TEXT("PrinterShareName"), TEXT(""));
        if (share.compare(0, 2, TEXT(",,")) == 0 || share.compare(0, 2, TEXT("\\\\")) == 0) {
            // The search starts behind the two leading marks: in "\\srv\share" the next mark is at
            // 5, so three characters from 2 give "srv".
            std::size_t end = share.find_first_of(TEXT(",\\"), 2);
            host = share.substr(2, end == TString::npos ? TString::npos : end - 2);
        }
    }
    if (host.empty()) return TString();
    TCHAR endpoint[MAX_PATH + 32];
    wsprintf(endpoint, TEXT("http://%s:%d"), host.c_str(), port);
    return endpoint;
}

bool askServerVersion(const std::string& endpoint, std::string& version, int timeoutSeconds) {
    version.clear();
    struct soap* soap = soap_new();
    if (!soap) return false;
    // A server that does not answer, or answers without end, is given up.
    soap->connect_timeout = timeoutSeconds;
    soap->send_timeout = timeoutSeconds;
    soap->recv_timeout = timeoutSeconds;
    soap->recv_maxlength = 16384;
    char* answer = nullptr;
    bool ok = soap_call_version__get(soap, endpoint.c_str(), "", &answer) == SOAP_OK && answer;
    if (ok) {
        // The answer lives in the soap context's memory, so it is copied before soap_end releases
        // that memory.
        std::string text(answer);
        ok = !text.empty() && text.size() <= kMaxServerVersion;
        if (ok) version = text;
    }
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return ok;
}

bool versionDiffers(const std::string& server, const std::string& local) {
    return !server.empty() && server != local;
}
