// The main job on its built-in sample: a PostScript document printed through
// the print-job library, as far as the system goes today. It adds a printer
// of the suite to the Wine prefix, points its output at a folder, listens on
// the dispatcher's channel the way the dispatcher does, and lets the
// project's stand-in driver convert the sample with tvrumpd2k.dll's
// converter and hand the PDF to its job hand-off.
//
// qmprintsample.exe SAMPLE.ps OUTDIR
#include "Handles.h"
#include "InterProcessComms.h"
#include "PrinterOptions.h"
#include "testing/TestPrinter.h"

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

const TCHAR kPrinter[] = TEXT("Quiremill PDF");

// Plays the dispatcher's side of channel tvrsend and shows what it hears.
class DispatcherLog : public IpcCallback {
public:
    bool processMsg(const TCHAR* text) override {
        std::printf("dispatcher hears: %s\n", text ? fromTString(text).c_str() : "(quit)");
        std::fflush(stdout);
        return text != nullptr;
    }
    bool idle() override { return true; }
};

TString folderOfThisProgram() {
    TCHAR path[MAX_PATH];
    GetModuleFileName(nullptr, path, MAX_PATH);
    TString dir = path;
    return dir.substr(0, dir.find_last_of(TEXT('\\')) + 1);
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
    options.setDword(TEXT("showPrintStatusWin"), 1);

    DispatcherLog log;
    InterProcessComms channel(TEXT("tvrsend"), INFINITE);
    if (!channel.startReceiver(&log)) {
        std::printf("could not listen on tvrsend\n");
        return 1;
    }
    for (int i = 0; i < 200 && !channel.isReceiverReady(); ++i) Sleep(10);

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
    Sleep(300);  // let the last message be shown
    channel.stopReceiver();

    options.readAll();
    const TCHAR* lastfile = options.map().get(TEXT("lastfile"));
    const TCHAR* docName = options.map().get(TEXT("DocName"));
    std::printf("driver exit code: %lu\n", static_cast<unsigned long>(code));
    std::printf("DocName:  %s\n", docName ? fromTString(docName).c_str() : "(none)");
    std::printf("lastfile: %s\n", lastfile ? fromTString(lastfile).c_str() : "(none)");
    return code == 0 && lastfile && *lastfile ? 0 : 1;
}
