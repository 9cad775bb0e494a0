// The weekly update check: a short answer fetched over HTTP from the
// printer's checkUpdateUrl, its version against the installed driver's, and
// the page about a newer version in the address dialog.
#pragma once

#include "TString.h"

#include <string>

// How long a fetch may take and how much of an answer is kept.
struct HttpLimits {
    DWORD timeoutMs = 20000;           // connect, send and each receive
    size_t maxBytes = 1024 * 1024;     // the rest of a longer answer is not read
};

// The body of a GET of `url` (ANSI text). False when the Internet functions
// could not start; an address that cannot be reached or a server that does
// not answer within the limit gives true and an empty body.
bool httpGet(const std::string& url, std::string& body, const HttpLimits& limits = HttpLimits());

// A version number at the start of `text` (leading blanks skipped): decimal
// parts separated by ".", compared part by part, so "3.10" is newer than
// "3.9"; a missing part counts as 0 and no number reads as 0.
bool isNewerVersion(const std::string& candidate, const std::string& installed);

// The address of the page to show for a server's answer, or empty: the text
// after the answer's first "," (else `clickLink`), blanks at both ends
// removed, when the answer's version is newer than `installed` and the
// address is an http or https one.
TString updatePageFor(const std::string& answer, const std::string& installed, const TString& clickLink);

// http:// or https://, without regard to case.
bool isWebAddress(const TString& address);

// The whole check with the current printer's options; shows the page when
// there is one. `shown`, when given, receives the address shown.
void checkForUpdates(const HttpLimits& limits = HttpLimits(), TString* shown = nullptr);
