/*
 * Turns the shown document into a sent e-mail. emailDocument prepares a temporary PDF named after
 * the attachment, has readEmailInfo fill a mail::EmailInfo from the printer's registry key, and
 * passes both to the route picked by EmailSendMethod. Mapi carries out the simple MAPI route here;
 * the other three routes are calls into their own modules. The registry key stays open for the
 * whole action, because routes and prompt read or write settings through it. The temporary file
 * lives until the route has returned and the one-shot copy is taken from it.
 */
#include "EmailSend.h"

#include "App.h"
#include "DocumentFiles.h"
#include "ExtendedMapi.h"
#include "Handles.h"
#include "NextActionPage.h"
#include "OutlookSend.h"
#include "Registry.h"
#include "RegistryText.h"
#include "Settings.h"
#include "SmtpProtocol.h"
#include "WebFrame.h"
#include "resource.h"

#include <mapi.h>

#include <memory>

namespace {

// Shared by the whole process and never null: setEmailSettingsPrompt puts askEmailSettings back
// when it is given null.
EmailSettingsPrompt settingsPrompt = askEmailSettings;

TString formatted(const TCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    TString text = formatText(2000, format, args);
    va_end(args);
    return text;
}

// String 61412 filled with the two paths: a box, or LastMsg in automation mode.
void copyFailure(const TString& from, const TString& to) {
    // The resource text is itself the format, so its placeholders must take two TCHAR pointers in
    // this order: source, then destination.
    TString text = formatted(loadResourceString(IDS_EMAIL_COPY_FAILED).c_str(), from.c_str(), to.c_str());
    TString caption = loadResourceString(IDS_ERROR);
    if (app().automationMode)
        app().setLastMsg(caption.c_str(), text.c_str());
    else
        MessageBox(GetActiveWindow(), text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

// The whole file, or "" when it is missing or unreadable.
std::string wholeFile(const TCHAR* path) {
    // Sharing for writing lets a text be read while another program still has the file open for
    // editing.
    ScopedHandle f(CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return std::string();
    LARGE_INTEGER size = {};
    // The upper bound keeps the size within what the single ReadFile below can be asked for. An
    // empty file ends here too and looks like a missing one to the caller.
    if (!GetFileSizeEx(f.get(), &size) || size.QuadPart <= 0 || size.QuadPart > 0x7fffffff) return std::string();
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // A short read counts as a failure, so a message is not built from half a text.
    if (!ReadFile(f.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())
        return std::string();
    return bytes;
}

// Reads a REG_SZ value in two queries, first for the size, then for the data. The value is cleared
// first because several callers ignore the result and rely on an empty text after a failure. Other
// types, REG_EXPAND_SZ among them, are refused.
bool readStoredText(HKEY key, const TCHAR* name, TString& value) {
    value.clear();
    if (!key) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    // The registry does not promise a terminator, so the last element is kept out of the size
    // offered and stays zero. With two-byte characters, "ab" stored in 6 bytes gives 5 elements,
    // of which 8 bytes are offered.
    std::vector<TCHAR> buf(size / sizeof(TCHAR) + 2, 0);
    size = static_cast<DWORD>((buf.size() - 1) * sizeof(TCHAR));
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return false;
    value = buf.data();
    return true;
}

// Accepts both kinds of slash: "d:\docs/a.txt" gives "a.txt", and a text without a slash comes
// back whole.
std::string afterLastSlash(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Unlike copyFailure, the caption is fixed text and the box has no owner window.
void mapiFailure(const TString& text) {
    if (app().automationMode)
        app().setLastMsg(TEXT("Error"), text.c_str());
    else
        MessageBox(nullptr, text.c_str(), TEXT("Error"), MB_OK | MB_ICONERROR);
}

// Tests by opening the file and closing it again, with the same sharing as wholeFile.
bool readable(const TString& path) {
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(f);
}

// Shows the wait cursor for the length of a scope and puts the former one back on the way out,
// whichever way the scope is left.
class CursorHold {
public:
    CursorHold() : old_(SetCursor(LoadCursor(nullptr, IDC_WAIT))) {}
    ~CursorHold() { SetCursor(old_); }

private:
    HCURSOR old_;
};

}  // namespace

// A backslash does not escape another one: in one\ntwo\\n the second backslash of the pair joins
// the n, which leaves "two", one backslash and a line break. A lone backslash at the end is kept.
void replaceBackslashN(std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    text = out;
}

// The code page applies to text stored in the registry. The bytes of a file named with "@" go into
// the message in whatever encoding the file has.
std::string readEmailText(HKEY key, const TCHAR* name, UINT codePage) {
    TString value;
    if (!readStoredText(key, name, value)) return std::string();
    if (!value.empty() && value[0] == '@') return wholeFile(value.c_str() + 1);
    return fromTString(value.c_str(), codePage);
}

std::vector<std::string> splitRecipients(const std::string& text) {
    std::string source = text;
    if (!source.empty() && source[0] == '@') source = wholeFile(toTString(source.c_str() + 1, CP_ACP).c_str());
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : source) {
        if (c == ' ' || c == ',' || c == ';' || c == '\n' || c == '\r' || c == '\t') {
            // Neighbouring separators give no empty recipient: "b;,c" is two pieces.
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

void readEmailInfo(mail::EmailInfo& info, HKEY key, const TString& pdfPath, const TString& attachmentName,
                   HWND parentWindow, UINT codePage) {
    // Starting from a fresh value matters for the second call in emailDocument, which must not
    // keep anything from before the prompt.
    info = mail::EmailInfo();
    info.body = readEmailText(key, TEXT("EmailBody"), codePage);
    info.subject = readEmailText(key, TEXT("EmailSubject"), codePage);
    // Runs after the "@" file is read, so it reaches file text as well. The subject is left alone
    // and keeps its backslash and n.
    replaceBackslashN(info.body);
    info.to = readEmailText(key, TEXT("EmailTo"), codePage);
    info.cc = readEmailText(key, TEXT("EmailCC"), codePage);
    info.bcc = readEmailText(key, TEXT("EmailBCC"), codePage);
    info.addressSuffix = readEmailText(key, TEXT("EmailAddressSuffix"), codePage);
    // The server and the credentials as ever, in the ANSI code page.
    info.smtpServer = readEmailText(key, TEXT("EmailSmtpServer"));
    info.smtpFrom = readEmailText(key, TEXT("EmailSmtpFrom"), codePage);
    info.smtpUser = readEmailText(key, TEXT("EmailSmtpUser"));
    TString stored;
    readStoredText(key, TEXT("EmailSmtpPass"), stored);
    info.smtpPassword = fromTString(decodeStoredPassword(stored).c_str(), CP_ACP);
    // The split lists stand beside the unsplit texts, which stay in to, cc and bcc as they were
    // read.
    info.toList = splitRecipients(info.to);
    info.bccList = splitRecipients(info.bcc);
    info.ccList = splitRecipients(info.cc);
    info.pdfPath = pdfPath;
    info.attachmentName = fileNamePart(attachmentName.empty() ? pdfPath : attachmentName);
    // Attachment paths are parted at ";" alone, since blanks and commas may belong to a file name.
    // Pieces are not trimmed: ";c:\a.txt;;rel.txt;" gives two paths, but "a; b" gives "a" and "
    // b".
    for (const std::string& piece : [&] {
             std::vector<std::string> all;
             std::string list = readEmailText(key, TEXT("EmailAttachmentsList"), codePage), cur;
             for (char c : list) {
                 if (c == ';') {
                     if (!cur.empty()) all.push_back(cur);
                     cur.clear();
                 } else {
                     cur += c;
                 }
             }
             if (!cur.empty()) all.push_back(cur);
             return all;
         }())
        info.attachments.push_back(piece);
    info.parentWindow = parentWindow;
    // The key is borrowed, not owned: it must stay open as long as info is in use, for
    // mapiSendMail reads AutomatedMapiSend through it.
    info.settings = key;
    info.codePage = codePage;
}

// Checks the files first, then loads the library and makes one MAPISendMail call. The MAPI
// structures hold bare pointers into info and into the local strings, so these must stay unchanged
// until the call returns.
bool Mapi::mapiSendMail(const mail::EmailInfo& info, bool automated) {
    // A file the client cannot read would be left out without a word: the
    // send fails instead.
    for (const std::string& path : info.attachments) {
        if (!readable(toTString(path.c_str(), CP_ACP))) {
            mapiFailure(TEXT("Could not read the attachment [") + toTString(path.c_str(), CP_ACP) + TEXT("]"));
            return false;
        }
    }
    if (!info.pdfPath.empty() && !readable(info.pdfPath)) {
        mapiFailure(TEXT("Could not read the attachment [") + info.pdfPath + TEXT("]"));
        return false;
    }
    HMODULE library = LoadLibrary(TEXT("MAPI32.DLL"));
    if (!library) {
        mapiFailure(TEXT("loadlibrary mapi32.dll failed"));
        return false;
    }
    // Unloads the library on each return below, after the send has finished with it.
    struct Unload {
        HMODULE m;
        ~Unload() { FreeLibrary(m); }
    } unload{library};
    // MAPILogon and MAPILogoff are looked up but not called; a library lacking either is turned
    // down. The send passes session 0, which leaves the logon to MAPISendMail.
    FARPROC logon = GetProcAddress(library, "MAPILogon");
    auto send = reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(library, "MAPISendMail"));
    FARPROC logoff = GetProcAddress(library, "MAPILogoff");
    if (!logon) {
        mapiFailure(TEXT("getprocaddress mapiLogon failed"));
        return false;
    }
    if (!send) {
        mapiFailure(TEXT("getprocaddress MAPISendMail failed"));
        return false;
    }
    if (!logoff) {
        mapiFailure(TEXT("getprocaddress  mapiLogoff failed"));
        return false;
    }

    std::vector<MapiRecipDesc> recipients;
    // One text serves as both name and address. The order of the array is To, CC, BCC.
    auto addAll = [&](const std::vector<std::string>& list, ULONG recipClass) {
        for (const std::string& r : list) {
            MapiRecipDesc d = {};
            d.ulRecipClass = recipClass;
            d.lpszName = const_cast<char*>(r.c_str());
            d.lpszAddress = const_cast<char*>(r.c_str());
            recipients.push_back(d);
        }
    };
    addAll(info.toList, MAPI_TO);
    addAll(info.ccList, MAPI_CC);
    addAll(info.bccList, MAPI_BCC);

    std::string pdfPath = fromTString(info.pdfPath.c_str(), CP_ACP);
    if (pdfPath.size() > 259) pdfPath.resize(259);
    std::string pdfName = fromTString(info.attachmentName.c_str(), CP_ACP);
    // Filled completely before the first c_str() is taken below, because a growing vector could
    // move the strings and leave the pointers dangling.
    std::vector<std::string> names;
    for (const std::string& path : info.attachments) names.push_back(afterLastSlash(path));
    std::vector<MapiFileDesc> files;
    if (!info.pdfPath.empty()) {
        MapiFileDesc f = {};
        // Position -1 says that the attachment has no place of its own in the body text.
        f.nPosition = static_cast<ULONG>(-1);
        f.lpszPathName = const_cast<char*>(pdfPath.c_str());
        f.lpszFileName = const_cast<char*>(pdfName.c_str());
        files.push_back(f);
    }
    for (size_t i = 0; i < info.attachments.size(); ++i) {
        MapiFileDesc f = {};
        f.nPosition = static_cast<ULONG>(-1);
        f.lpszPathName = const_cast<char*>(info.attachments[i].c_str());
        f.lpszFileName = const_cast<char*>(names[i].c_str());
        files.push_back(f);
    }

    MapiMessage message = {};
    message.lpszSubject = const_cast<char*>(info.subject.c_str());
    message.lpszNoteText = const_cast<char*>(info.body.c_str());
    message.nRecipCount = static_cast<ULONG>(recipients.size());
    message.lpRecips = recipients.empty() ? nullptr : recipients.data();
    message.nFileCount = static_cast<ULONG>(files.size());
    message.lpFiles = files.empty() ? nullptr : files.data();

    bool unattended = readDwordValue(info.settings, TEXT("AutomatedMapiSend"), 0) != 0 || automated;
    // Going without the compose window takes a To recipient as well as permission: CC alone still
    // gives MAPI_DIALOG, even in automation mode.
    FLAGS flags = !recipients.empty() && !info.toList.empty() && unattended ? 0 : MAPI_DIALOG;
    ULONG code = send(0, 0, &message, flags, 0);
    if (code == SUCCESS_SUCCESS) return true;
    if (code == MAPI_USER_ABORT) return false;
    mapiFailure(TEXT("mapiSendMail failed ") + decimalText<TCHAR>(static_cast<int>(code)));
    return false;
}

void setEmailSettingsPrompt(EmailSettingsPrompt prompt) { settingsPrompt = prompt ? prompt : askEmailSettings; }

// From makeTempPdfName on, this function owns the temporary file, so a new early return after the
// loop has to delete it as the cancelled prompt does.
int emailDocument(bool saveCurrent) {
    App& a = app();
    ScopedRegKey key;
    TString keyPath = a.options() ? a.options()->getKeyPath() : TString();
    // Write access is needed by the settings prompt and for clearing SaveFileOneShot. Without a
    // key path the key stays null and readStoredText yields empty texts.
    if (!keyPath.empty())
        RegOpenKeyEx(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
    DWORD automated = readDwordValue(key.get(), TEXT("AutomatedMapiSend"), 0);
    bool confirm = readDwordValue(key.get(), TEXT("UserConfirmAttachmentName"), 1) != 0 && !a.automationMode;
    DWORD simpleOnly = readDwordValue(key.get(), TEXT("SimpleMapiOnly"), 0);
    int route = static_cast<int>(readDwordValue(key.get(), TEXT("EmailSendMethod"), ROUTE_SIMPLE_MAPI));

    TString source = a.openedFromPath.empty() ? a.workingFile : a.openedFromPath;
    TString stored;
    readStoredText(key.get(), TEXT("EmailAttachmentName"), stored);
    TString name = withPdfExtension(stored.empty() ? fileNamePart(source) : stored);

    TString temp;
    // With confirmation on, a failed copy or save leads back to the question, holding the last
    // name, until it works or the user cancels. Without it the first failure ends the action.
    for (;;) {
        if (confirm) {
            AskForAttachment ask(name);
            if (ask.doModal(GetActiveWindow()) != IDOK) return 0;
            name = withPdfExtension(ask.text);
        }
        temp = makeTempPdfName(name.c_str());
        bool ok = false;
        if (!temp.empty()) {
            if (saveCurrent) {
                ok = a.save(temp.c_str(), false);
            } else {
                ok = CopyFile(source.c_str(), temp.c_str(), FALSE) != 0;
                if (!ok) copyFailure(source, temp);
            }
        }
        if (ok) break;
        if (!confirm) return 0;
    }

    auto info = std::make_unique<mail::EmailInfo>();
    readEmailInfo(*info, key.get(), temp, name, a.postPrintWindow);

    // Extended MAPI and SMTP are the routes asked about; simple MAPI and Outlook can show a
    // message window of their own instead.
    if ((info->toList.empty() || automated == 0) && (route == ROUTE_EXTENDED_MAPI || route == ROUTE_SMTP) &&
        !a.automationMode) {
        int chosen = ROUTE_SIMPLE_MAPI;
        int answer = settingsPrompt(key.get(), name, &chosen);
        if (answer != 1) {
            DeleteFile(temp.c_str());
            return 0;
        }
        route = chosen;
        // The prompt writes its answers to the registry, so the message is described anew from
        // there.
        readEmailInfo(*info, key.get(), temp, withPdfExtension(name), a.postPrintWindow);
    }

    bool sent = false;
    if (route == ROUTE_OUTLOOK) {
        sent = sendWithOutlook(key.get(), temp, info->attachments, info->attachmentName, !a.automationMode);
    } else if (route == ROUTE_SMTP) {
        CursorHold wait;
        TString error;
        sent = mail::sendWithSmtp(*info, &error);
        if (!sent) {
            SetLastError(0);
            a.reportErrorText(error);
        }
    } else if (simpleOnly != 0 || route == ROUTE_SIMPLE_MAPI) {
        Mapi mapi;
        sent = mapi.mapiSendMail(*info, a.automationMode);
    } else if (route == ROUTE_EXTENDED_MAPI) {
        CursorHold wait;
        sent = sendWithExtendedMapi(*info);
    } else {
        SetLastError(0);
        a.reportErrorText(TEXT("unknown email method"));
    }
    int result = sent ? 1 : 0;

    TString oneShot;
    readStoredText(key.get(), TEXT("SaveFileOneShot"), oneShot);
    if (!oneShot.empty()) {
        const TCHAR empty[] = TEXT("");
        // Cleared before the copy is tried, so a path that fails is not tried again next time.
        // This step also runs after a failed send.
        RegSetValueEx(key.get(), TEXT("SaveFileOneShot"), 0, REG_SZ, reinterpret_cast<const BYTE*>(empty),
                      sizeof empty);
        if (!CopyFile(temp.c_str(), oneShot.c_str(), FALSE)) {
            copyFailure(temp, oneShot);
            result = 0;
        }
    }
    // The comparison protects the user's own document should both paths be the same.
    if (temp != source) DeleteFile(temp.c_str());
    return result;
}
