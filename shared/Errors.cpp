/*
 * Turns Win32 and COM error codes into text, shows them in boxes and builds the access list for
 * kernel objects. The box functions compose a body and pass it to reportBox or reportBoxA, whose
 * result they return. The system texts come from systemErrorText and share one buffer per thread,
 * so a text that must outlast the next call has to be copied. The descriptor half copies SIDs out
 * of a token, packs them into one block and hands it out through getNullDaclSecurity, to be freed
 * by freeNullDaclSecurity.
 */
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
    // System messages may hold inserts such as %1, and no arguments are passed to fill them, so
    // they are left as they stand.
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), t_errorText,
                            sizeof t_errorText / sizeof t_errorText[0], nullptr);
    if (n == 0) lstrcpyn(t_errorText, kNotFound, sizeof t_errorText / sizeof t_errorText[0]);
    return t_errorText;
}

// Call it right after the failing call, before another API call can replace the thread's last
// error.
const TCHAR* lastErrorText() { return systemErrorText(GetLastError()); }

const TCHAR* formatSystemErrorWithCode(DWORD code) {
    static thread_local TCHAR text[1100];
    if (code == 0) code = GetLastError();
    wsprintf(text, TEXT("%lu : "), static_cast<unsigned long>(code));
    int n = lstrlen(text);
    // The text gets what the prefix leaves: for code 5 the prefix "5 : " takes 4 of the 1100
    // characters, so 1096 remain, terminator included.
    lstrcpyn(text + n, systemErrorText(code), static_cast<int>(sizeof text / sizeof text[0]) - n);
    return text;
}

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
    // The code prints as a signed number: E_ACCESSDENIED, 0x80070005, appears as -2147024891.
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

// One SID of the thread's token (the impersonated user) or else the process's:
// the user or the primary group. Free with LocalFree.
PSID copyTokenSid(TOKEN_INFORMATION_CLASS which) {
    HANDLE raw = nullptr;
    // A thread that impersonates no one has no token, and then the process's token is used. TRUE
    // has the access check made as the process, since the impersonated user may lack the right to
    // open the token.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return nullptr;
    ScopedHandle token(raw);
    DWORD len = 0;
    // Asks only for the size: the call fails for want of a buffer but sets len.
    GetTokenInformation(token.get(), which, nullptr, 0, &len);
    PSID copy = nullptr;
    if (len > 0) {
        void* info = LocalAlloc(LPTR, len);
        if (info && GetTokenInformation(token.get(), which, info, len, &len)) {
            PSID sid = which == TokenUser ? static_cast<TOKEN_USER*>(info)->User.Sid
                                          : static_cast<TOKEN_PRIMARY_GROUP*>(info)->PrimaryGroup;
            // The SID lies inside info, so it needs its own copy before info is freed.
            DWORD sidLen = GetLengthSid(sid);
            copy = LocalAlloc(LPTR, sidLen);
            if (copy) CopySid(sidLen, copy, sid);
        }
        LocalFree(info);
    }
    return copy;
}

}  // namespace

PSECURITY_DESCRIPTOR makeRestrictedDescriptor(DWORD access, bool ownerAndGroup, const TCHAR** failedCall) {
    const TCHAR* dummy = nullptr;
    // Lets the code below set the failed call without testing whether the caller wants it.
    const TCHAR*& failed = failedCall ? *failedCall : dummy;
    failed = nullptr;

    // One block: the descriptor, the DACL with its three ACEs, then owner and group.
    PSID user = copyTokenSid(TokenUser);
    PSID group = ownerAndGroup ? copyTokenSid(TokenPrimaryGroup) : nullptr;
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID system = nullptr;
    PSID admins = nullptr;
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                             0, 0, &admins);
    PSID sids[3] = {user, system, admins};
    DWORD aclLen = sizeof(ACL);
    // An ACE already counts the first DWORD of its SID, hence the subtraction. With 12 bytes for
    // SYSTEM, 16 for Administrators and 28 for a user, the list takes 8 + 20 + 24 + 36 = 88 bytes.
    for (PSID s : sids)
        if (s) aclLen += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(s);
    aclLen = (aclLen + 3) & ~3u;
    DWORD userLen = ownerAndGroup && user ? GetLengthSid(user) : 0;
    DWORD groupLen = group ? GetLengthSid(group) : 0;

    PSECURITY_DESCRIPTOR result = nullptr;
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH + aclLen + userLen + groupLen));
    if (block) {
        // The descriptor is in absolute form and points into its own block, so the block must not
        // be moved or copied bytewise, and one LocalFree releases it all.
        auto* sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(block);
        auto* acl = reinterpret_cast<PACL>(block + SECURITY_DESCRIPTOR_MIN_LENGTH);
        PSID owner = block + SECURITY_DESCRIPTOR_MIN_LENGTH + aclLen;
        PSID primary = block + SECURITY_DESCRIPTOR_MIN_LENGTH + aclLen + userLen;
        if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) {
            failed = TEXT("InitializeSecurityDescriptor failed");
        } else {
            bool aclOk = InitializeAcl(acl, aclLen, ACL_REVISION) != FALSE;
            for (PSID s : sids)
                if (s && aclOk) aclOk = AddAccessAllowedAce(acl, ACL_REVISION, access, s) != FALSE;
            if (!aclOk || !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE)) {
                failed = TEXT("SetSecurityDescriptorDacl failed");
            } else if (ownerAndGroup &&
                       (!userLen || !groupLen || !CopySid(userLen, owner, user) || !CopySid(groupLen, primary, group) ||
                        !SetSecurityDescriptorOwner(sd, owner, FALSE) ||
                        !SetSecurityDescriptorGroup(sd, primary, FALSE))) {
                failed = TEXT("SetSecurityDescriptorOwner failed");
            } else {
                result = sd;
            }
        }
        if (!result) LocalFree(block);
    }
    // The block holds copies of the SIDs by now. Those from LocalAlloc and those from
    // AllocateAndInitializeSid each need their own release call.
    if (user) LocalFree(user);
    if (group) LocalFree(group);
    if (system) FreeSid(system);
    if (admins) FreeSid(admins);
    return result;
}

bool getNullDaclSecurity(SECURITY_ATTRIBUTES& out) {
    ZeroMemory(&out, sizeof out);
    out.nLength = sizeof out;
    out.bInheritHandle = FALSE;
    // True here comes with a null descriptor, so callers must test the pointer, as
    // ObjectSecurity::get does.
    if (isWindows9x()) return true;
    const TCHAR* failed = nullptr;
    out.lpSecurityDescriptor = makeRestrictedDescriptor(GENERIC_ALL, false, &failed);
    if (!out.lpSecurityDescriptor && failed) showLastErrorBox(failed, MB_OK);
    return out.lpSecurityDescriptor != nullptr;
}

void freeNullDaclSecurity(SECURITY_ATTRIBUTES& attrs) {
    if (attrs.lpSecurityDescriptor) LocalFree(attrs.lpSecurityDescriptor);
    attrs.lpSecurityDescriptor = nullptr;
}
