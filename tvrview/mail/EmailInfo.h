// The message the send action hands to the SMTP route: the texts as read
// from the e-mail settings (narrow, in `codePage`), the recipients already
// split, and the files to attach.
#pragma once

#include "TString.h"

#include <string>
#include <vector>

namespace mail {

struct EmailInfo {
    std::string subject;
    std::string body;  // plain text or HTML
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
};

}  // namespace mail
