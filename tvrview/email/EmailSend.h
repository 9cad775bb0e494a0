// The e-mail send action: the attachment prepared under its name, the
// message described from the printer's e-mail settings, handed to the
// configured route (simple MAPI, extended MAPI, Outlook or SMTP), and
// cleaned up.
#pragma once

#include "EmailInfo.h"
#include "TString.h"

#include <string>
#include <vector>

// The routes of EmailSendMethod.
enum EmailRoute { ROUTE_SIMPLE_MAPI = 181, ROUTE_EXTENDED_MAPI = 182, ROUTE_OUTLOOK = 183, ROUTE_SMTP = 184 };

// A text setting for a message: REG_SZ read from `key`; "@" and a path
// takes that file's bytes as they are; anything else in the ANSI code page.
// Missing or unreadable: empty.
std::string readEmailText(HKEY key, const TCHAR* name, UINT codePage = CP_ACP);
// Every backslash followed by "n" becomes a carriage return and line feed.
void replaceBackslashN(std::string& text);
// The pieces between blanks, ",", ";", tabs and line ends, in order. A text
// that begins with "@" names a file whose content is split instead.
std::vector<std::string> splitRecipients(const std::string& text);
// The message of the settings in `key` for the file `pdfPath`, shown to the
// recipients as `attachmentName` (the path when empty), folder dropped. The
// texts, addresses and attachment paths in `codePage` (CP_UTF8 keeps every
// character, for the routes that take it); the server and the credentials
// in the ANSI code page.
void readEmailInfo(mail::EmailInfo& info, HKEY key, const TString& pdfPath, const TString& attachmentName,
                   HWND parentWindow, UINT codePage = CP_ACP);

// The simple MAPI route: MAPISendMail of MAPI32.DLL.
class Mapi {
public:
    Mapi() = default;
    virtual ~Mapi() = default;
    // True when MAPISendMail reported success. Failures (other than the
    // user's cancel) are told in a box captioned "Error", or in LastMsg in
    // automation mode.
    bool mapiSendMail(const mail::EmailInfo& info, bool automated);
};

// The e-mail settings dialog, asked before sending when recipients are
// missing: given the printer key and the attachment name, it writes the
// settings and the chosen route; 1 when the user chose to send. Null is the
// e-mail settings dialog.
using EmailSettingsPrompt = int (*)(HKEY printerKey, const TString& attachmentName, int* route);
void setEmailSettingsPrompt(EmailSettingsPrompt prompt);

// Sends the current document (with its unsaved changes when
// `saveCurrent`): 1 when the route reported the message sent, 0 when the
// user cancelled, the attachment could not be prepared, the route failed
// (it told why) or the one-shot copy failed.
int emailDocument(bool saveCurrent);
