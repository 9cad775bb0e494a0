#include "LauncherProxy.h"

#include "Clock.h"
#include "Handles.h"
#include "HandOffValues.h"
#include "Registry.h"
#include "RunProgram.h"

LauncherProxy::LauncherProxy() : channel_(TEXT("tvrsend"), InterProcessComms::kInfinite) {}

LauncherProxy::~LauncherProxy() = default;

bool LauncherProxy::isLauncherRunning() const { return channel_.isReceiverReady(); }

bool LauncherProxy::startLauncher() {
    if (channel_.isReceiverReady()) return true;
    // A dispatcher this proxy started that is still coming up is waited for,
    // not started again: the second would end the first as it comes up, and
    // a job ending between the two would find no receiver for its
    // "stopprint".
    if (started_ && WaitForSingleObject(started_.get(), 0) == WAIT_TIMEOUT) return true;
    started_.reset();
    TString line;
    if (!buildProgramCommandLine(line, TEXT("tvrmsnd.exe"), nullptr, MAX_PATH, MAX_PATH + 2)) return false;
    PROCESS_INFORMATION pi;
    if (!startProcess(line.c_str(), nullptr, true, SW_HIDE, pi)) return false;
    ScopedHandle thread(pi.hThread);
    started_.reset(pi.hProcess);
    return true;
}

bool LauncherProxy::sendStartPrint() { return channel_.sendMsg(TEXT("startprint")); }

bool LauncherProxy::sendStopPrint() { return channel_.sendMsg(TEXT("stopprint")); }

namespace {

// The per-user product value `printerName` (the printer of the last job).
void deletePrinterName() {
    RegistryAccesser key;
    if (key.openUserKey(KEY_SET_VALUE, productKey())) key.deleteValue(handoff::kPrinterName);
}

}  // namespace

bool LauncherProxy::killLauncher() {
    if (!channel_.isReceiverReady()) return true;
    deletePrinterName();
    if (!channel_.sendMsg(nullptr)) return false;
    Clock& clock = activeClock();
    DWORD start = clock.now();
    for (;;) {
        if (!channel_.isReceiverReady()) return true;
        if (clock.now() - start >= 4000) return false;
        clock.sleep(150);
    }
}
