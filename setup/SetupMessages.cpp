/*
 * Shows setup's texts in a box or, in quiet mode, writes them to the log, and keeps the log file
 * and the string language. An error report joins its text with the system's words for an error
 * code, logs that at level 0 and then shows it through showSetupMessage and setupBox, which checks
 * the quiet flag. The flag, the detail and the language are shared by the whole process. A detail
 * stays in force for each later report until setErrorDetail replaces it.
 */
#include "SetupMessages.h"

#include "Errors.h"
#include "Language.h"
#include "ProgramDirectory.h"
#include "Reporter.h"
#include "SetupRules.h"
#include "resource.h"

#include <cstdarg>

namespace {

bool g_quiet = false;
TCHAR g_errorDetail[260];
// 0 means no language was chosen, and setupString then tries the thread's locale.
LANGID g_language = 0;

const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

struct LanguageCode {
    const char* code;
    LANGID id;
} const kLanguages[] = {
    {"EN", kEnglish},
    {"DE", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)},
    {"FR", MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH)},
    {"ES", MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MEXICAN)},
};

std::string narrowOf(const TCHAR* text) { return fromTString(text); }

TString vformat(const TCHAR* format, va_list args) {
    // wvsprintf writes at most 1024 characters: the message routine's texts
    // are cut at 2000 by the log anyway.
    TCHAR buf[2100];
    buf[0] = 0;
    wvsprintf(buf, format, args);
    return buf;
}

}  // namespace

void setQuietMode(bool quiet) { g_quiet = quiet; }
bool quietMode() { return g_quiet; }

void setErrorDetail(const TCHAR* detail) {
    // Cuts the detail at 259 characters. Null becomes an empty text, which reportSetupError takes
    // as "no detail".
    lstrcpyn(g_errorDetail, detail ? detail : TEXT(""), 260);
}
const TCHAR* errorDetail() { return g_errorDetail; }

void setSetupLanguage(const TCHAR* code) {
    // Cleared first, so null or an unlisted code such as "IT" ends with no chosen language.
    g_language = 0;
    if (!code) return;
    std::string c = narrowOf(code);
    for (char& ch : c)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    for (const LanguageCode& l : kLanguages)
        if (c == l.code) g_language = l.id;
}

TString setupString(unsigned id) {
    TCHAR buf[1024];
    HINSTANCE module = GetModuleHandle(nullptr);
    // The thread's locale is tried only when no language was chosen. With German chosen, a string
    // lacking in German comes in English even on a French system; an id found nowhere gives an
    // empty text.
    if (g_language && loadStringForLanguage(module, id, g_language, buf, 1024) > 0) return buf;
    LANGID user = LANGIDFROMLCID(GetThreadLocale());
    if (!g_language && loadStringForLanguage(module, id, user, buf, 1024) > 0) return buf;
    if (loadStringForLanguage(module, id, kEnglish, buf, 1024) > 0) return buf;
    return TString();
}

LogManager::~LogManager() {
    if (file_) std::fclose(file_);
}

void LogManager::setFileName(const TString& name) {
    // Ignoring a late name keeps fileName() equal to the file in use, which discard() relies on to
    // delete the right one.
    if (!file_) name_ = name;
}

const TString& LogManager::fileName() {
    if (name_.empty()) name_ = defaultLogFileName();
    return name_;
}

void LogManager::write(int level, const std::string& text) {
    if (!logLevelKept(level) || discarded_) return;
    if (!file_) {
        file_ = std::fopen(fromTString(fileName().c_str()).c_str(), "ab");
        // The line is dropped, but the next one tries to open the file again.
        if (!file_) return;
    }
    SYSTEMTIME t;
    GetLocalTime(&t);
    LogTime lt{t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond};
    std::string line = formatLogLine(lt, level, text);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing each line lets it survive an abrupt end of setup and be read while the log is still
    // open.
    std::fflush(file_);
}

void LogManager::discard() {
    // Closed first, because Windows refuses to delete a file that is open without delete sharing.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    discarded_ = true;
    DeleteFile(fileName().c_str());
}

LogManager& setupLog() {
    static LogManager log;
    return log;
}

TString defaultLogFileName() {
    TCHAR dir[MAX_PATH];
    // No separator is added, so the program directory is expected to end in a backslash.
    if (getProgramDirectory(dir, MAX_PATH) && createDirectoryPath(dir)) return TString(dir) + TEXT("errorLog.txt");
    TCHAR self[MAX_PATH];
    DWORD n = GetModuleFileName(nullptr, self, MAX_PATH);
    TString path(self, n);
    std::size_t slash = path.rfind(TEXT('\\'));
    return (slash == TString::npos ? TString() : path.substr(0, slash + 1)) + TEXT("errorLog.txt");
}

void logLine(int level, const char* format, ...) {
    char buf[2100];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    setupLog().write(level, buf);
}

int setupBox(const TCHAR* text, const TCHAR* caption, UINT style) {
    if (g_quiet) {
        setupLog().write(-1, narrowOf(text) + "\n");
        // The mask drops the icon bits: MB_YESNO | MB_ICONWARNING is 0x34, masked 0x04, so it
        // still counts as a yes/no box and is declined.
        return (style & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }
    return reportBox(nullptr, text, caption, style);
}

void showSetupMessage(const TCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    TString text = vformat(format, args);
    va_end(args);
    setupBox(text.c_str(), TEXT("Message"), MB_OK);
}

int askSetupQuestion(const TCHAR* text, UINT style, int quietAnswer) {
    if (g_quiet) {
        setupLog().write(-1, narrowOf(text) + "\n");
        // The caller picks the answer here: ensureDirectory passes IDYES where setupBox would give
        // IDNO.
        return quietAnswer;
    }
    return reportBox(nullptr, text, TEXT("Message"), MB_YESNO | style);
}

void reportSetupError(const TCHAR* text, DWORD code) {
    // Read before any other call can overwrite it. It is used only when `code` is 0, so a caller
    // that wants no system text must also clear the last error.
    DWORD last = GetLastError();
    TString system;
    if (code != 0)
        system = formatSystemErrorWithCode(code);
    else if (last != 0)
        system = formatSystemErrorWithCode(last);
    TCHAR buf[2100];
    // The level 0 line leaves the detail out and only the message carries it. In quiet mode the
    // message is logged as well, so one report gives two entries, at level 0 and level -1.
    if (!g_errorDetail[0]) {
        if (!system.empty()) {
            wsprintf(buf, setupString(IDS_ERROR_WITH_SYSTEM_TEXT).c_str(), text, system.c_str());
            logLine(0, "%s", narrowOf(buf).c_str());
            showSetupMessage(TEXT("%s Code - %s"), text, system.c_str());
        } else {
            wsprintf(buf, setupString(IDS_ERROR_ONLY).c_str(), text);
            logLine(0, "%s", narrowOf(buf).c_str());
            showSetupMessage(TEXT("%s"), text);
        }
    } else {
        if (system.empty()) {
            wsprintf(buf, setupString(IDS_ERROR_ONLY).c_str(), text);
            logLine(0, "%s", narrowOf(buf).c_str());
            showSetupMessage(TEXT("%s %s"), text, g_errorDetail);
        } else {
            wsprintf(buf, setupString(IDS_ERROR_WITH_SYSTEM_TEXT).c_str(), text, system.c_str());
            logLine(0, "%s", narrowOf(buf).c_str());
            showSetupMessage(setupString(IDS_ERROR_WITH_DETAIL).c_str(), text, g_errorDetail, system.c_str());
        }
    }
}

void reportSetupString(unsigned id) { reportSetupError(setupString(id).c_str(), 0); }

void reportFunctionFailure(const TCHAR* name) {
    // Saved first, because loading the string and formatting may change the last error.
    DWORD code = GetLastError();
    TCHAR buf[1100];
    wsprintf(buf, setupString(IDS_FUNCTION_FAILED).c_str(), name);
    reportSetupError(buf, code);
}
