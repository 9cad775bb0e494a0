/*
 * Appends lines to one log file and runs a background thread that finds this process's message
 * boxes, logs their caption and text and answers them. The watcher and its callers both write
 * through logLine, so a lock covers open, write and close. The path is set outside that lock, so
 * setDriverLog belongs before the first logLine and before watchBoxes.
 */
#include "DriverLog.h"

#include "Handles.h"

#include <cstdio>
#include <set>

namespace {

std::string g_logPath;
CriticalSection g_logLock;

}  // namespace

void logLine(const std::string& line) {
    CsLock lock(g_logLock);
    FILE* f = std::fopen(g_logPath.c_str(), "ab");
    if (f) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string utf8(const WCHAR* s) { return toNarrowString(s, CP_UTF8); }

namespace {

// --- message boxes of this process ------------------------------------------
struct BoxScan {
    std::set<HWND>* seen;
};

BOOL CALLBACK collectStatic(HWND child, LPARAM param) {
    WCHAR cls[32];
    GetClassNameW(child, cls, 32);
    const WCHAR staticName[] = {'S', 't', 'a', 't', 'i', 'c', 0};
    if (lstrcmpiW(cls, staticName) == 0) {
        WCHAR text[2048];
        if (GetWindowTextW(child, text, 2048) > 0) {
            std::string* out = reinterpret_cast<std::string*>(param);
            if (!out->empty()) *out += "\\n";
            *out += utf8(text);
        }
    }
    return TRUE;
}

BOOL CALLBACK findBoxes(HWND hwnd, LPARAM param) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
    WCHAR cls[32];
    GetClassNameW(hwnd, cls, 32);
    const WCHAR dialog[] = {'#', '3', '2', '7', '7', '0', 0};
    if (lstrcmpW(cls, dialog) != 0) return TRUE;
    std::set<HWND>& seen = *reinterpret_cast<BoxScan*>(param)->seen;
    // An answered box can still be visible at the next scan, 30 ms later; the set keeps it from
    // being logged and answered twice.
    if (seen.count(hwnd)) return TRUE;
    seen.insert(hwnd);
    WCHAR caption[512];
    GetWindowTextW(hwnd, caption, 512);
    std::string body;
    EnumChildWindows(hwnd, collectStatic, reinterpret_cast<LPARAM>(&body));
    // Multi-line texts are logged on one line.
    std::string flat;
    for (char c : body) {
        if (c == '\r') continue;
        if (c == '\n') flat += "\\n";
        else flat += c;
    }
    logLine("box " + utf8(caption) + "|" + flat);
    // Posted rather than sent, so the watcher does not wait for the thread that owns the box.
    PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
    return TRUE;
}

DWORD WINAPI boxWatcher(LPVOID) {
    std::set<HWND> seen;
    for (;;) {
        // Windows can reuse the handle of a destroyed window, so dead ones are dropped; otherwise
        // a later box with the same value would be passed over as seen.
        for (auto it = seen.begin(); it != seen.end();)
            it = IsWindow(*it) ? std::next(it) : seen.erase(it);
        BoxScan scan = {&seen};
        EnumWindows(findBoxes, reinterpret_cast<LPARAM>(&scan));
        Sleep(30);
    }
}

}  // namespace

void setDriverLog(const WString& path) { g_logPath = toNarrowString(path.c_str()); }

void watchBoxes() { CloseHandle(CreateThread(nullptr, 0, boxWatcher, nullptr, 0, nullptr)); }

WString programFolder() {
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    WString s = self;
    return s.substr(0, s.find_last_of('\\') + 1);
}

