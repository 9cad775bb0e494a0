// The message the send action hands to its routes: the texts as read from
// the e-mail settings (narrow, in `codePage`), the recipients already split,
// and the files to attach.
#pragma once

#include "TString.h"

#include <string>
#include <vector>

namespace mail {

struct EmailInfo {
    std::string subject;
    std::string body;  // plain text or HTML
    std::string to, cc, bcc;     // the recipient settings as stored
    std::string addressSuffix;   // read with the others; no route applies it
    std::vector<std::string> toList, ccList, bccList;
    std::string smtpServer;  // host name or address, optionally ":" and a port
    std::string smtpFrom;
    std::string smtpUser;
    std::string smtpPassword;  // as stored: never trimmed, never logged
    TString pdfPath;           // the file to attach
    TString attachmentName;    // the name recipients see for it
    std::vector<std::string> attachments;  // further files (narrow paths)
    // The code page of the narrow texts and paths (CP_ACP: the ANSI code page).
    UINT codePage = CP_ACP;
    HWND parentWindow = nullptr;  // owner of a route's dialogs
    HKEY settings = nullptr;      // the key the values came from (not owned)
};

}  // namespace mail
