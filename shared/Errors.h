// Error boxes with the system's text for the last error, and the security
// descriptor of the system's named kernel objects.
#pragma once

#include "Ex.h"
#include "TString.h"

// FormatMessage's text for `code` in the user's default language, or
// "Error string not found". The text lives in a per-thread buffer that the
// next call on the same thread replaces.
const TCHAR* systemErrorText(DWORD code);
const TCHAR* lastErrorText();
// The code in decimal, " : " and the system text (0: the last error), in a
// per-thread buffer that the next call on the same thread replaces.
const TCHAR* formatSystemErrorWithCode(DWORD code);

// A box without owner: caption as given, body the system text for
// GetLastError, then CR LF and `extra` when given. Returns the box's result.
int showLastError(const TCHAR* extra, const TCHAR* caption, UINT style);
int showLastErrorBox(const TCHAR* caption, UINT style);

// The hand-off's report of bad handles and failed starts: the formatted text
// (at most 999 characters, narrow) captioned "Error" with an OK button.
int umpdError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "COM Error: %d. %s" with the error code and its message.
TString formatComError(HRESULT hr);
int showComError(HRESULT hr, const TCHAR* caption);

// Ex::message in wide characters (system code page), in a per-thread buffer.
const WCHAR* wideMessage(const Ex& ex);

// A descriptor (free with LocalFree) whose DACL grants `access` to the
// calling user (the thread's token first, else the process's), SYSTEM and
// Administrators, and nothing to anyone else; with `ownerAndGroup` its owner
// and group are the token's user and primary group, as COM's process security
// wants them. Null on failure, with the failed call in `failedCall` (null when
// memory ran out). Shows nothing.
PSECURITY_DESCRIPTOR makeRestrictedDescriptor(DWORD access, bool ownerAndGroup, const TCHAR** failedCall);

// Security attributes for creating a named object. On the NT family the
// descriptor's DACL grants full access to the calling user (the impersonated
// user inside the spooler), SYSTEM and Administrators, and nothing to anyone
// else; on Windows 9x the attributes carry no descriptor. When the descriptor
// cannot be built a box reports it and the attributes are empty (default
// security). Release with freeNullDaclSecurity after creating the object.
bool getNullDaclSecurity(SECURITY_ATTRIBUTES& out);
void freeNullDaclSecurity(SECURITY_ATTRIBUTES& attrs);

// Owns the attributes for one creation call.
class ObjectSecurity {
public:
    ObjectSecurity() { getNullDaclSecurity(sa_); }
    ~ObjectSecurity() { freeNullDaclSecurity(sa_); }
    ObjectSecurity(const ObjectSecurity&) = delete;
    ObjectSecurity& operator=(const ObjectSecurity&) = delete;
    SECURITY_ATTRIBUTES* get() { return sa_.lpSecurityDescriptor ? &sa_ : nullptr; }

private:
    SECURITY_ATTRIBUTES sa_;
};
