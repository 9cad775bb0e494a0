// The project's Windows string aliases. Code that includes <windows.h> uses
// these, TEXT() literals and the Win32 string functions, never the C library's wide type.
#pragma once

#include <windows.h>
#include <string>

using TString = std::basic_string<TCHAR>;
using WString = std::basic_string<WCHAR>;

// Narrow text (code page `cp`) to wide; the empty text when conversion fails.
WString toWideString(const char* text, UINT cp = CP_ACP);
// Wide text to narrow (code page `cp`).
std::string toNarrowString(const WCHAR* text, UINT cp = CP_ACP);

#ifdef UNICODE
inline TString toTString(const char* text, UINT cp = CP_ACP) { return toWideString(text, cp); }
inline std::string fromTString(const TCHAR* text, UINT cp = CP_ACP) { return toNarrowString(text, cp); }
#else
inline TString toTString(const char* text, UINT = CP_ACP) { return text ? text : ""; }
inline std::string fromTString(const TCHAR* text, UINT = CP_ACP) { return text ? text : ""; }
#endif

// Converts `text` into `out` (capacity `outLen` characters, always terminated);
// the empty text when the conversion fails. Returns `out`.
WCHAR* toWide(WCHAR* out, const char* text, int outLen, UINT cp = CP_ACP);
