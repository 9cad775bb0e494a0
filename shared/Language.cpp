/*
 * Moves the C run-time's time formatting and the calling thread's locale to one of four languages,
 * and reads strings of a chosen language straight from a module's string table. Both locale values
 * come from one table row, so a code that matches no row leaves both as they were. Reading a
 * string neither uses nor changes those locales: the caller names the language.
 */
#include "Language.h"

#include <clocale>

namespace {

struct LanguageEntry {
    const char* code;
    const char* timeLocale;
    LCID threadLocale;
};

const LanguageEntry kLanguages[] = {
    {"EN", "English", 1033},
    {"DE", "German", 1031},
    {"FR", "French", 1036},
    {"ES", "Spanish", 2058},
};

const LanguageEntry* findLanguage(const TCHAR* code) {
    // Tested left to right, so nothing past the terminator is read: "D" stops at code[1], "DEU" at
    // code[2].
    if (!code || !code[0] || !code[1] || code[2]) return nullptr;
    for (const auto& e : kLanguages) {
        auto up = [](TCHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<TCHAR>(c - 32) : c; };
        if (up(code[0]) == static_cast<TCHAR>(e.code[0]) && up(code[1]) == static_cast<TCHAR>(e.code[1]))
            return &e;
    }
    return nullptr;
}

using SetThreadLocaleFn = BOOL(WINAPI*)(LCID);

}  // namespace

void setLanguage(const TCHAR* code, std::string* previousTimeLocale, LCID* previousThreadLocale) {
    if (!code || !*code) return;
    if (previousTimeLocale) {
        // Copied before the change below, because a later setlocale call may overwrite the
        // returned text.
        const char* cur = setlocale(LC_TIME, nullptr);
        *previousTimeLocale = cur ? cur : "";
    }
    const LanguageEntry* lang = findLanguage(code);
    if (lang) setlocale(LC_TIME, lang->timeLocale);

    // Windows 9x has no SetThreadLocale: look it up rather than import it.
    HMODULE kernel = GetModuleHandleA("kernel32.DLL");
    auto setThreadLocale =
        kernel ? reinterpret_cast<SetThreadLocaleFn>(
                     reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadLocale")))
               : nullptr;
    if (setThreadLocale) {
        if (previousThreadLocale) *previousThreadLocale = GetThreadLocale();
        if (lang) setThreadLocale(lang->threadLocale);
    }
}

int loadStringForLanguage(HINSTANCE module, UINT id, LANGID language, TCHAR* out, int outLen) {
    if (!out || outLen <= 0) return 0;
    out[0] = 0;
    // String tables are stored in blocks of 16, each a run of counted UTF-16 strings.
    HRSRC res = FindResourceEx(module, RT_STRING, MAKEINTRESOURCE(id / 16 + 1), language);
    if (!res) return 0;
    HGLOBAL mem = LoadResource(module, res);
    const WCHAR* p = mem ? static_cast<const WCHAR*>(LockResource(mem)) : nullptr;
    if (!p) return 0;
    // Each step skips a count and its characters; an unused slot is a lone 0. Id 35 is string 3 of
    // block 3.
    for (UINT i = 0; i < (id & 15); ++i) p += 1 + static_cast<UINT>(*p);
    int len = static_cast<int>(*p);
    if (len == 0) return 0;
    if (len > outLen - 1) len = outLen - 1;
#ifdef UNICODE
    for (int i = 0; i < len; ++i) out[i] = p[1 + i];
    out[len] = 0;
#else
    len = WideCharToMultiByte(CP_ACP, 0, p + 1, len, out, outLen - 1, nullptr, nullptr);
    out[len] = 0;
#endif
    return len;
}
