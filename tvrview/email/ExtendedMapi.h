// The extended MAPI route: the message created in the outbox of the
// default store of an extended MAPI profile and submitted, without any
// window of the mail client. The library is the one the default mail client
// registers; one logon stays open for the life of the viewer.
#pragma once

#include "EmailInfo.h"
#include "Handles.h"
#include "TString.h"

#include <windows.h>

#include <mapix.h>

#include <string>
#include <vector>

// The mail clients that register an extended MAPI library, the default one first.
class MailClientList {
public:
    struct MailClient {
        std::string name;
        std::string libraryPath;
    };

    // The library to load: the first client's, else "mapi32.dll". The
    // registry is read once per object.
    std::string mapiLibraryPath();
    const std::vector<MailClient>& clients() const { return clients_; }

private:
    void detect();

    bool detected_ = false;
    std::vector<MailClient> clients_;
};

class CMapiAdmin {
public:
    CMapiAdmin() = default;
    CMapiAdmin(const CMapiAdmin&) = delete;
    CMapiAdmin& operator=(const CMapiAdmin&) = delete;
    virtual ~CMapiAdmin();

    // These raise Ex with the text the user is shown.
    void loadMapi();
    void logon(ULONG_PTR parent, const char* profile, const char* password, ULONG flags);
    void send(const mail::EmailInfo& info);
    // True when Outlook's MIME converter built the message and it was submitted.
    bool sendThroughConverter(const mail::EmailInfo& info);

    // The default profile's display name; empty when there is none.
    std::string defaultProfileName();
    bool attachFile(const TString& path, const std::string& name);
    void setHtmlBody(const std::string& html);
    // The message and the profile administration; the rest stays for the next send.
    void releaseMessage();
    // Every object released and the session ended.
    void logoff();
    // logoff, then the library uninitialised and freed.
    void shutdown();

    bool loggedOn() const { return loggedOn_; }

private:
    using LogonEx = HRESULT(WINAPI*)(ULONG_PTR, LPSTR, LPSTR, ULONG, LPMAPISESSION*);
    using AdminProfiles = HRESULT(WINAPI*)(ULONG, LPPROFADMIN*);
    using Initialize = HRESULT(WINAPI*)(LPVOID);
    using Uninitialize = void(WINAPI*)();
    using AllocateBuffer = SCODE(WINAPI*)(ULONG, LPVOID*);
    using FreeAdrList = void(WINAPI*)(LPADRLIST);
    using FreeBuffer = ULONG(WINAPI*)(LPVOID);
    using RtfSync = HRESULT(WINAPI*)(LPMESSAGE, ULONG, BOOL*);
    using WrapRtf = HRESULT(WINAPI*)(LPSTREAM, ULONG, LPSTREAM*);

    void freeRows(LPSRowSet rows);
    void openDefaultStore();

    ScopedComPtr<IMAPISession> session_;
    Uninitialize uninitialize_ = nullptr;
    bool loggedOn_ = false;
    bool initialized_ = false;
    ScopedComPtr<IMAPIFolder> outbox_;
    ScopedComPtr<IMsgStore> store_;
    ScopedComPtr<IMAPITable> storesTable_;
    ScopedComPtr<IProfAdmin> profAdmin_;
    ScopedComPtr<IMessage> message_;
    ScopedComPtr<IAddrBook> addressBook_;
    LogonEx logonEx_ = nullptr;
    AdminProfiles adminProfiles_ = nullptr;
    Initialize initialize_ = nullptr;
    AllocateBuffer allocateBuffer_ = nullptr;
    FreeAdrList freePadrlist_ = nullptr;
    FreeBuffer freeBuffer_ = nullptr;
    RtfSync rtfSync_ = nullptr;
    WrapRtf wrapCompressedRtf_ = nullptr;
    HRESULT lastResult_ = S_OK;
    HMODULE library_ = nullptr;
    MailClientList clients_;
};

// The process's one sender.
CMapiAdmin& mapiAdmin();

// Logs on when needed and sends; a failure ends the logon and is told
// through reportError. True when the message was submitted.
bool sendWithExtendedMapi(const mail::EmailInfo& info);

// At program exit: the logon ended, the library uninitialised and freed.
void shutdownMail();
