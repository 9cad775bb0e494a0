// Stand-in for the help viewer's library (hhctrl.ocx), found beside the
// band's test program before the system's: each HtmlHelp call appends
// "desktop|other command topic" to the file named by QM_HELP_RECORD and
// shows nothing.
#include <windows.h>

#include <cstdio>

namespace {

void record(HWND caller, const char* topic, UINT command) {
    char path[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("QM_HELP_RECORD", path, MAX_PATH)) return;
    FILE* f = std::fopen(path, "ab");
    if (!f) return;
    std::fprintf(f, "%s %u %s\n", caller == GetDesktopWindow() ? "desktop" : "other", command, topic ? topic : "");
    std::fclose(f);
}

}  // namespace

extern "C" HWND WINAPI HtmlHelpA(HWND caller, LPCSTR file, UINT command, DWORD_PTR) {
    record(caller, file, command);
    return nullptr;
}

extern "C" HWND WINAPI HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR) {
    char topic[1024] = {};
    if (file) WideCharToMultiByte(CP_ACP, 0, file, -1, topic, sizeof topic, nullptr, nullptr);
    record(caller, topic, command);
    return nullptr;
}
