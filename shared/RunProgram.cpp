#include "RunProgram.h"

#include "Errors.h"
#include "Handles.h"
#include "ProgramDirectory.h"

#include <vector>

bool startProcess(const TCHAR* commandLine, const TCHAR* workingDirectory, bool useShowMode, WORD showMode,
                  PROCESS_INFORMATION& info) {
    ZeroMemory(&info, sizeof info);
    if (!commandLine || !*commandLine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // CreateProcess may write into the command line.
    std::vector<TCHAR> line(commandLine, commandLine + lstrlen(commandLine) + 1);
    STARTUPINFO si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (useShowMode) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = showMode;
    }
    return CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | DETACHED_PROCESS,
                         nullptr, workingDirectory, &si, &info) != FALSE;
}

int runProgram(const TCHAR* commandLine, const TCHAR* workingDirectory, bool wait, DWORD* exitCode,
               WORD showMode) {
    PROCESS_INFORMATION pi;
    if (!startProcess(commandLine, workingDirectory, showMode != 0, showMode, pi)) {
        showLastError(commandLine ? commandLine : TEXT(""), TEXT("CreateProcess failed"), MB_OK);
        return 0;
    }
    ScopedHandle thread(pi.hThread), process(pi.hProcess);
    if (wait) {
        WaitForSingleObject(process.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        if (exitCode) *exitCode = code;
    }
    return 1;
}

bool buildProgramCommandLine(TString& out, const TCHAR* fileName, const TCHAR* arguments, size_t pathLimit,
                             size_t lineLimit) {
    out.clear();
    std::vector<TCHAR> path(pathLimit ? pathLimit : 1, 0);
    if (!getProgramFilePath(path.data(), static_cast<int>(path.size()), fileName)) return false;
    TString line = TEXT("\"") + TString(path.data()) + TEXT("\"");
    if (arguments && *arguments) {
        line += TEXT(' ');
        line += arguments;
    }
    if (line.size() >= lineLimit) return false;
    out = line;
    return true;
}

bool checkSetupPrinterName(const TCHAR* printer) {
    for (const TCHAR* p = printer; p && *p; ++p)
        if (*p == TEXT('"')) {
            umpdError("umpd - printer name [%s] cannot be passed to tvrsetup.exe", fromTString(printer).c_str());
            return false;
        }
    return true;
}

int runViewerAndWait(const TCHAR* arguments) {
    TString line;
    if (!buildProgramCommandLine(line, TEXT("tvrview.exe"), arguments, 780, 780)) return -999;
    PROCESS_INFORMATION pi;
    if (!startProcess(line.c_str(), nullptr, false, 0, pi)) return -998;
    ScopedHandle thread(pi.hThread), process(pi.hProcess);
    HANDLE viewer = process.get();
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Kept for the caller's own loop once the viewer has ended.
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        DWORD r = MsgWaitForMultipleObjects(1, &viewer, FALSE, 333, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    }
    DWORD code = 0;
    GetExitCodeProcess(viewer, &code);
    if (quit) PostQuitMessage(quitCode);
    return static_cast<int>(code);
}
