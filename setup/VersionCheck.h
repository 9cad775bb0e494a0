// The network driver-version check: where a printer's version service is,
// what the server answers, and whether the answer asks for an update.
#pragma once

#include "TString.h"

#include <string>

// The longest version text taken from a server; a longer one is refused.
constexpr std::size_t kMaxServerVersion = 259;

// "http://host:port" of the printer's version service; empty without a host.
TString versionEndpoint(const TCHAR* printerName);
// Asks the server's version:get; false when nothing usable came back (no
// answer within the time limit, a fault, an empty or too long text).
bool askServerVersion(const std::string& endpoint, std::string& version, int timeoutSeconds = 10);
// Whether the server's text asks for an update: not empty and not the
// local text exactly.
bool versionDiffers(const std::string& server, const std::string& local);
