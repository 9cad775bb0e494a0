// The main job on its built-in sample: a PostScript document printed through
// the print-job library, as far as the system goes today. It adds a printer
// of the suite to the Wine prefix, points its output at a folder, and lets the
// project's stand-in driver convert the sample with tvrumpd2k.dll's converter
// and hand the PDF to its job hand-off. No dispatcher runs at first: the
// hand-off starts the real tvrmsnd.exe, which shows its progress window and
// hands the file to a stand-in viewer that says what it was given.
//
// qmprintsample.exe SAMPLE.ps OUTDIR
#include "Handles.h"
#include "HandOffValues.h"
#include "LauncherProxy.h"
#include "PrinterOptions.h"
#include "ProgramDirectory.h"
#include "testing/TestPrinter.h"

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill PDF");

TString folderOfThisProgram() {
    TCHAR path[MAX_PATH];
    GetModuleFileName(nullptr, path, MAX_PATH);
    TString dir = path;
    return dir.substr(0, dir.find_last_of(TEXT('\\')) + 1);
}

// --- the dispatcher's part ------------------------------------------------------

// The real dispatcher and a stand-in viewer (dispatcher/testing) into the
// program directory, where the hand-off and the dispatcher look for them.
bool installDispatcher(const TString& viewerRecord) {
    TCHAR dir[MAX_PATH];
    if (!getProgramDirectory(dir, MAX_PATH)) return false;
    createDirectoryPath(dir);
    TString built = folderOfThisProgram() + TEXT("..\\dispatcher\\");
    LauncherProxy().killLauncher();
    DeleteFile(viewerRecord.c_str());
    SetEnvironmentVariable(TEXT("QM_VIEWER_RECORD"), viewerRecord.c_str());
    return CopyFile((built + TEXT("tvrmsnd.exe")).c_str(), (TString(dir) + TEXT("tvrmsnd.exe")).c_str(), FALSE) &&
           CopyFile((built + TEXT("qm_standin_viewer.exe")).c_str(), (TString(dir) + TEXT("tvrview.exe")).c_str(),
                    FALSE);
}

// What the viewer was started with, once it has said so; then the
// dispatcher is ended again.
bool reportViewer(const TString& viewerRecord) {
    std::string line;
    for (int i = 0; i < 300 && line.find('\n') == std::string::npos; ++i) {
        ScopedHandle f(CreateFile(viewerRecord.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
        char buf[2048] = {};
        DWORD got = 0;
        if (f) ReadFile(f.get(), buf, sizeof buf - 1, &got, nullptr);
        line.assign(buf, got);
        if (line.find('\n') == std::string::npos) Sleep(100);
    }
    line = line.substr(0, line.find('\n'));
    LauncherProxy proxy;
    bool running = proxy.isLauncherRunning();
    std::printf("dispatcher: %s\n", running ? "tvrmsnd.exe was started by the hand-off" : "not running");
    if (line.compare(0, 6, "start ") != 0) {
        std::printf("viewer: not started\n");
        return false;
    }
    // "start <counter>|<arguments>|<lastfile>|<DocName>"
    size_t bar = line.find('|');
    std::string rest = bar == std::string::npos ? std::string() : line.substr(bar + 1);
    std::string given = rest.substr(rest.find('|') + 1);
    std::printf("viewer started with: tvrview.exe %s\n", rest.substr(0, rest.find('|')).c_str());
    std::printf("viewer read lastfile: %s\n", given.substr(0, given.find('|')).c_str());
    std::printf("viewer read DocName:  %s\n", given.substr(given.find('|') + 1).c_str());
    std::printf("dispatcher ended: %s\n", proxy.killLauncher() ? "yes" : "no");
    return running;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argvW = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argvW || argc != 3) {
        std::printf("usage: qmprintsample SAMPLE.ps OUTDIR\n");
        return 2;
    }
    TString sample = argvW[1];
    TString outDir = argvW[2];
    if (outDir.back() != TEXT('\\')) outDir += TEXT('\\');
    CreateDirectory(outDir.c_str(), nullptr);

    if (!installTestPrinter(kPrinter, TEXT("LPT1:"))) {
        std::printf("could not add the printer (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    PrinterOptions options(kPrinter);
    options.setString(TEXT("DefaultSaveDir"), outDir.c_str());
    options.setDword(TEXT("SaveFilenameAction"), 0);
    options.setDword(handoff::kShowStatusWindow, 1);

    TString viewerRecord = outDir + TEXT("viewer.log");
    if (!installDispatcher(viewerRecord)) {
        std::printf("could not put tvrmsnd.exe and the stand-in viewer into the program directory\n");
        return 1;
    }

    TString cmd = TEXT("\"") + folderOfThisProgram() + TEXT("qmpsdrv.exe\" \"printer=") + kPrinter +
                  TEXT("\" \"doc=Sample - quarterly report\" \"in=") + sample + TEXT("\" chunk=4096");
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcess(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("could not start the stand-in driver (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    ScopedHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), 120000);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    bool viewed = reportViewer(viewerRecord);

    options.readAll();
    const TCHAR* lastfile = options.map().get(handoff::kLastFile);
    const TCHAR* docName = options.map().get(handoff::kDocName);
    std::printf("driver exit code: %lu\n", static_cast<unsigned long>(code));
    std::printf("DocName:  %s\n", docName ? fromTString(docName).c_str() : "(none)");
    std::printf("lastfile: %s\n", lastfile ? fromTString(lastfile).c_str() : "(none)");
    return code == 0 && lastfile && *lastfile && viewed ? 0 : 1;
}
