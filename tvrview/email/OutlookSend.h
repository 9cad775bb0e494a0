// The Outlook route: a mail item made in Outlook's outbox through its
// automation interface ("Outlook.Application"), filled from the e-mail
// settings and then sent, or shown in Outlook's own message window.
#pragma once

#include "TString.h"

#include <windows.h>

#include <string>
#include <vector>

// True when the item was sent or shown. `allowDisplay` is false in
// automation mode: the item is then sent when it has a To recipient, else
// shown. Failures are told through reportError.
bool sendWithOutlook(HKEY settings, const TString& pdfPath, const std::vector<std::string>& attachments,
                     const TString& attachmentName, bool allowDisplay);
