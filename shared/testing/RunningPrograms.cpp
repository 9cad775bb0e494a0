/*
 * Looks up programs by file name and windows by process, and puts test copies of programs into the
 * program directory. visibleWindowOfProgram chains the two lookups: the process ids from a
 * snapshot, then the visible windows of each id. Both installProgram and removeProgram go through
 * programDirectory and return false when it gives an empty path.
 */
#include "RunningPrograms.h"

#include "ChildProcess.h"
#include "Handles.h"
#include "ProgramDirectory.h"

#include <tlhelp32.h>

// File names match whole but without regard to case. A failed snapshot gives the same empty list
// as a program that does not run.
std::vector<DWORD> processesNamed(const TCHAR* exe) {
    std::vector<DWORD> ids;
    ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return ids;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snap.get(), &entry); more; more = Process32Next(snap.get(), &entry))
        if (lstrcmpi(entry.szExeFile, exe) == 0) ids.push_back(entry.th32ProcessID);
    return ids;
}

namespace {

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK collectVisible(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window)) search->found.push_back(window);
    // TRUE keeps EnumWindows going; a process may own several matching windows.
    return TRUE;
}

}  // namespace

std::vector<HWND> visibleWindowsOf(DWORD pid) {
    WindowSearch search = {pid, {}};
    EnumWindows(collectVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND visibleWindowOfProgram(const TCHAR* exe, const TCHAR* windowClass) {
    for (DWORD pid : processesNamed(exe))
        for (HWND window : visibleWindowsOf(pid)) {
            TCHAR cls[128] = {};
            GetClassName(window, cls, 128);
            if (lstrcmp(cls, windowClass) == 0) return window;
        }
    return nullptr;
}

TString programDirectory() {
    TCHAR dir[MAX_PATH] = {};
    if (!getProgramDirectory(dir, MAX_PATH)) return TString();
    TString path = dir;
    if (path.empty()) return path;
    if (path.back() != TEXT('\\')) path += TEXT('\\');
    // The directory is created under its name without the trailing "\": "C:\Apps\" is passed on as
    // "C:\Apps".
    createDirectoryPath(path.substr(0, path.size() - 1).c_str());
    return path;
}

bool installProgram(const TCHAR* file, const TCHAR* as) {
    TString dir = programDirectory();
    // A copy that still runs keeps its file for a moment.
    return !dir.empty() && copyWhenFree(testProgramFolder() + file, dir + as);
}

bool removeProgram(const TCHAR* name) {
    TString dir = programDirectory();
    return !dir.empty() && deleteWhenFree(dir + name);
}
