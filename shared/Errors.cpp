#include "Errors.h"

#include "Format.h"
#include "Handles.h"
#include "OsVersion.h"
#include "Reporter.h"


namespace {

// Spooler threads print side by side: each thread keeps its own texts.
thread_local TCHAR t_errorText[1024];
thread_local WCHAR t_wideMessage[2048];

const TCHAR kNotFound[] = TEXT("Error string not found");

}  // namespace

const TCHAR* systemErrorText(DWORD code) {
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), t_errorText,
                            sizeof t_errorText / sizeof t_errorText[0], nullptr);
    if (n == 0) lstrcpyn(t_errorText, kNotFound, sizeof t_errorText / sizeof t_errorText[0]);
    return t_errorText;
}

const TCHAR* lastErrorText() { return systemErrorText(GetLastError()); }

int showLastError(const TCHAR* extra, const TCHAR* caption, UINT style) {
    TString body = lastErrorText();
    if (extra) {
        body += TEXT("\r\n");
        body += extra;
    }
    return reportBox(nullptr, body.c_str(), caption, style);
}

int showLastErrorBox(const TCHAR* caption, UINT style) { return showLastError(nullptr, caption, style); }

int umpdError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatStringLimited(999, format, args);
    va_end(args);
    return reportBoxA(nullptr, text.c_str(), "Error", MB_OK);
}

TString formatComError(HRESULT hr) {
    // wsprintf writes at most 1024 characters; the system text is shorter.
    TCHAR buf[1100];
    wsprintf(buf, TEXT("COM Error: %d. %s"), static_cast<int>(hr), systemErrorText(static_cast<DWORD>(hr)));
    return buf;
}

int showComError(HRESULT hr, const TCHAR* caption) {
    TString text = formatComError(hr);
    return reportBox(nullptr, text.c_str(), caption, MB_ICONEXCLAMATION);
}

const WCHAR* wideMessage(const Ex& ex) {
    return toWide(t_wideMessage, ex.message(), sizeof t_wideMessage / sizeof t_wideMessage[0], CP_ACP);
}

namespace {

// The SID of the thread's token (the impersonated user) or else the process's.
PSID copyTokenUser() {
    HANDLE raw = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return nullptr;
    ScopedHandle token(raw);
    DWORD len = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &len);
    PSID copy = nullptr;
    if (len > 0) {
        auto* info = static_cast<TOKEN_USER*>(LocalAlloc(LPTR, len));
        if (info && GetTokenInformation(token.get(), TokenUser, info, len, &len)) {
            DWORD sidLen = GetLengthSid(info->User.Sid);
            copy = LocalAlloc(LPTR, sidLen);
            if (copy) CopySid(sidLen, copy, info->User.Sid);
        }
        LocalFree(info);
    }
    return copy;
}

}  // namespace

bool getNullDaclSecurity(SECURITY_ATTRIBUTES& out) {
    ZeroMemory(&out, sizeof out);
    out.nLength = sizeof out;
    out.bInheritHandle = FALSE;
    if (isWindows9x()) return true;

    // One block: the descriptor, then the DACL with its three ACEs.
    PSID user = copyTokenUser();
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID system = nullptr;
    PSID admins = nullptr;
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                             0, 0, &admins);
    PSID sids[3] = {user, system, admins};
    DWORD aclLen = sizeof(ACL);
    for (PSID s : sids)
        if (s) aclLen += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(s);

    bool ok = false;
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH + aclLen));
    if (block) {
        auto* sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(block);
        auto* acl = reinterpret_cast<PACL>(block + SECURITY_DESCRIPTOR_MIN_LENGTH);
        if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) {
            showLastErrorBox(TEXT("InitializeSecurityDescriptor failed"), MB_OK);
        } else {
            bool aclOk = InitializeAcl(acl, aclLen, ACL_REVISION) != FALSE;
            for (PSID s : sids)
                if (s && aclOk) aclOk = AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, s) != FALSE;
            if (!aclOk || !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE)) {
                showLastErrorBox(TEXT("SetSecurityDescriptorDacl failed"), MB_OK);
            } else {
                out.lpSecurityDescriptor = sd;
                ok = true;
            }
        }
        if (!ok) LocalFree(block);
    }
    if (user) LocalFree(user);
    if (system) FreeSid(system);
    if (admins) FreeSid(admins);
    return ok;
}

void freeNullDaclSecurity(SECURITY_ATTRIBUTES& attrs) {
    if (attrs.lpSecurityDescriptor) LocalFree(attrs.lpSecurityDescriptor);
    attrs.lpSecurityDescriptor = nullptr;
}
